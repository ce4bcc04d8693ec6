// The oscilloscope trace of the WaveformRing.
#pragma once
#include "platform/gfx.h"

void DrawWaveform(ColorValue color, int thickness, int channel, int direction);
