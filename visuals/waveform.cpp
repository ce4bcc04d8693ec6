#include "visuals/waveform.h"

// The trace is drawn by a later part of the system; until then nothing shows.
void DrawWaveform(ColorValue, int, int, int) {}
