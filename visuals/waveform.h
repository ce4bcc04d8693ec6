// The oscilloscope trace of the WaveformRing.
#pragma once
#include "music/analysis.h"
#include "platform/gfx.h"

using WaveformPoint = LinePoint;

// The points of one frame's trace: point p and point p + 1 are joined by one
// segment. With two traces, left holds the left channel and right the right
// one; with one, left holds both channels summed.
struct WaveformTrace {
  int traces;  // 0 (nothing to draw), 1 or 2
  int points;  // 641 across, 481 up or down
  WaveformPoint left[641];
  WaveformPoint right[641];
};

// The trace of the ring for channel mode 1 (summed) or 2 and more (one trace
// per channel) and direction 0..3 ("←" "↑" "→" "↓"). Any other channel mode or
// direction gives no trace.
void ComputeWaveformTrace(const WaveformRingRecord& ring, int channel, int direction,
                          WaveformTrace* out);
// Draws the trace of WaveformRing on the current draw target in Opaque lines
// of the given thickness (1..10, more is drawn as 10); leaves the blend mode
// Opaque.
void DrawWaveform(ColorValue color, int thickness, int channel, int direction);
