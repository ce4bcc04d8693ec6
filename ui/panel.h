// The control panel shown while a selector key is held, and the label bar
// behind a line of text.
#pragma once

// The name shown for the current image of a layer (0..4): its list entry
// without the layer's folder, the slash after it and the extension; an
// empty name when the layer has no current entry.
void CurrentImageName(int layer, char out[256]);

// Draws the panel for PanelSelection: a knob's value as its row in the knob
// table formats it (FormatKnobValue), between arrows that mark its limits;
// leaves the blend mode Opaque.
void DrawControlPanel();
// The six rows of the Waveform settings, WaveformItem's row in white.
void DrawWaveformPanel();
// A dark strip 30 pixels high from y, width wide, centred on x = 320; the
// caller sets its blend mode again before drawing the text 5 pixels below y.
void DrawLabelBar(int y, int width);
