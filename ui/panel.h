// The control panel shown while a selector key is held, and the label bar
// behind a line of text.
#pragma once

// Where a knob's value stands; the arrows change look at the limits.
enum KnobLimit : int { WithinLimits = 0, AtMinimum = 1, AtMaximum = 2 };

// The value of knob selection 1..10 (Red .. Pitch) from Settings; 0 otherwise.
int KnobValue(int selection);
// The text the panel shows for knob selection 1..10 at the given value,
// into text (size bytes, NUL-terminated), and the value's limit state.
int FormatKnobValue(int selection, int value, char* text, int size);
// The name shown for the current image of a layer (0..4): its list entry
// without the layer's folder, the slash after it and the extension; an
// empty name when the layer has no current entry.
void CurrentImageName(int layer, char out[256]);

// Draws the panel for PanelSelection; leaves the blend mode Opaque.
void DrawControlPanel();
// The six rows of the Waveform settings, WaveformItem's row in white.
void DrawWaveformPanel();
// A dark strip 30 pixels high from y, width wide, centred on x = 320; the
// caller sets its blend mode again before drawing the text 5 pixels below y.
void DrawLabelBar(int y, int width);
