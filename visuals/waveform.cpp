#include "visuals/waveform.h"

namespace {

constexpr int RingSize = 640;

// Kept out of the stack and the heap: the draw runs every frame.
WaveformTrace FrameTrace;

// Where point p of the trace lies along it: the trace enters on the far side
// of the arrow and runs toward it.
int Along(int direction, int p) {
  switch (direction) {
    case 2: return 639 - p;
    case 3: return 479 - p;
    default: return p;
  }
}

}  // namespace

void ComputeWaveformTrace(const WaveformRingRecord& ring, int channel, int direction,
                          WaveformTrace* out) {
  out->traces = 0;
  out->points = 0;
  if (channel < 1 || direction < 0 || direction > 3) return;
  const bool across = direction == 0 || direction == 2;
  const int points = across ? 641 : 481;
  const int divisor = across ? 273 : 204;
  const int centre = across ? 240 : 320;
  // Left channel above in direction 0 and below in 2; left on the left when vertical.
  const int leftCentre = across ? (direction == 0 ? 120 : 360) : 160;
  const int rightCentre = across ? (direction == 0 ? 360 : 120) : 480;
  const int write = ((ring.ringWrite % RingSize) + RingSize) % RingSize;
  int k = ((write - points) % RingSize + RingSize) % RingSize;
  out->points = points;
  out->traces = channel == 1 ? 1 : 2;
  for (int p = 0; p < points; ++p) {
    const int along = Along(direction, p);
    // Integer division truncates toward zero, as the offsets must.
    if (channel == 1) {
      const int offset = (int)(((long long)ring.ringLeft[k] + ring.ringRight[k]) / divisor);
      out->left[p] = across ? WaveformPoint{along, centre + offset}
                            : WaveformPoint{centre + offset, along};
    } else {
      const int l = ring.ringLeft[k] / divisor, r = ring.ringRight[k] / divisor;
      out->left[p] = across ? WaveformPoint{along, leftCentre + l}
                            : WaveformPoint{leftCentre + l, along};
      out->right[p] = across ? WaveformPoint{along, rightCentre + r}
                             : WaveformPoint{rightCentre + r, along};
    }
    if (++k == RingSize) k = 0;
  }
}

void DrawWaveform(ColorValue color, int thickness, int channel, int direction) {
  SetBlendMode(BlendMode::Opaque, 0);
  // A script may name any thickness; beyond the settings' range a band would
  // only slow every frame down.
  if (thickness > 10) thickness = 10;
  ComputeWaveformTrace(Analysis.WaveformRing, channel, direction, &FrameTrace);
  // Both traces in one colour, each pixel replaced: drawing the left trace
  // and then the right one looks the same as alternating segment by segment.
  DrawPolyline(FrameTrace.left, FrameTrace.points, color, thickness);
  if (FrameTrace.traces == 2) DrawPolyline(FrameTrace.right, FrameTrace.points, color, thickness);
}
