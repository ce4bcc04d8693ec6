// The mixer: every playing voice resampled (cubic Hermite) to the device's
// rate, with its gain gliding to each new volume, summed and clipped to 16
// bits. It runs on the device's thread under mixLock, allocates nothing and
// never waits: frames not decoded yet are silence. Each voice remembers the
// stretches of output it was mixed into, so that the main thread can tell
// the position the listener hears now.
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/sound_internal.h"

namespace sound {
namespace {

float mixAccumulator[kMixBlock * 2];

}  // namespace

uint64_t StepFor(int freqHz) {
  int rate = device.rateHz > 0 ? device.rateHz : kVirtualRate;
  // Nearest step (freqHz <= 10^6: no overflow), so that a second of a song
  // at 48 kHz mixed at 44.1 kHz ends on frame 48,000, not 47,999.
  return (((uint64_t)freqHz << 32) + (uint64_t)rate / 2) / (uint64_t)rate;
}

// 50*log10(v/255) dB, floored at -100 dB: (v/255)^2.5, at least 1e-5.
float GainForVolume(int volume) {
  if (volume <= 0) return 0.0f;
  if (volume >= 255) return 1.0f;
  double g = std::pow(volume / 255.0, 2.5);
  return (float)(g < 1e-5 ? 1e-5 : g);
}

namespace {

void PushSegment(Voice& v, int64_t outStart, uint64_t src, uint64_t step) {
  v.seg[v.segNext] = Segment{outStart, src, step, v.epoch};
  v.segNext = (v.segNext + 1) % kSegments;
  if (v.segCount < kSegments) ++v.segCount;
}

}  // namespace

void RestartSegments(Voice& v) {
  ++v.epoch;
  v.segCount = 0;
  v.segNext = 0;
  v.endOut = -1;
  PushSegment(v, device.outWritten, v.pos, 0);
}

namespace {

// The device frame leaving the speakers now.
int64_t HeardOutFrame() {
  if (device.isVirtual || device.cbFrames == 0) return device.outWritten;
  uint64_t now = SDL_GetPerformanceCounter();
  double freq = (double)SDL_GetPerformanceFrequency();
  double elapsed = now > device.cbCounter ? (double)(now - device.cbCounter) * device.rateHz / freq : 0.0;
  if (elapsed > device.cbFrames) elapsed = device.cbFrames;
  return device.cbOutStart + (int64_t)elapsed - device.queuedFrames;
}

// Source position heard at device frame `out`, 32.32.
uint64_t PositionAt(const Voice& v, int64_t out, int* epoch) {
  if (v.segCount == 0) {
    *epoch = v.epoch;
    return v.pos;
  }
  for (int k = 1; k <= v.segCount; ++k) {
    const Segment& s = v.seg[(v.segNext - k + kSegments) % kSegments];
    if (s.outStart <= out || k == v.segCount) {
      *epoch = s.epoch;
      if (s.outStart >= out) return s.src;
      return s.src + (uint64_t)(out - s.outStart) * s.step;
    }
  }
  *epoch = v.epoch;
  return v.pos;
}

}  // namespace

int IsAudible(const Voice& v) {
  return v.playing || (v.endOut >= 0 && HeardOutFrame() < v.endOut);
}

uint64_t HeardPosition(Voice& v) {
  if (!IsAudible(v)) return v.pos;
  int epoch = 0;
  uint64_t p = PositionAt(v, HeardOutFrame(), &epoch);
  if (epoch == v.reportedEpoch && p < v.reported) p = v.reported;
  v.reportedEpoch = epoch;
  v.reported = p;
  return p;
}

int ClampFrame(const Voice& v, uint64_t pos) {
  uint64_t frame = pos >> 32;
  return frame > (uint64_t)v.frames ? v.frames : (int)frame;
}

namespace {

int LoopEndOf(const Voice& v) {
  return v.loopEnd > v.loopStart && v.loopEnd <= v.frames ? v.loopEnd : v.frames;
}

}  // namespace

void NoteLoopEndPassed(Voice& v) { v.beyondLoopEnd = (v.pos >> 32) >= (uint64_t)LoopEndOf(v); }

namespace {

// Where the current pass ends. Reaching the loop end by playing wraps, also
// when it falls on the first frame of a mixing pass; only a position put
// beyond it plays on to the end of the samples.
int64_t EndFrameFor(const Voice& v) {
  if (!v.looping || v.beyondLoopEnd) return v.frames;
  return LoopEndOf(v);
}

inline float Hermite(float xm1, float x0, float x1, float x2, float t) {
  float c1 = 0.5f * (x1 - xm1);
  float c2 = xm1 - 2.5f * x0 + 2.0f * x1 - 0.5f * x2;
  float c3 = 0.5f * (x2 - xm1) + 1.5f * (x0 - x1);
  return ((c3 * t + c2) * t + c1) * t + x0;
}

// Frame k as the listener should hear it around the edges: past the loop
// end the loop start follows, past the end of a sound (or of what has been
// decoded) silence.
inline const int16_t* FetchFrame(const Voice& v, int64_t k, int64_t end, int64_t avail) {
  static const int16_t silence[2] = {0, 0};
  if (k < 0) return silence;
  if (k >= end) {
    if (!v.looping || end <= v.loopStart) return silence;
    int64_t len = end - v.loopStart;
    k = v.loopStart + (k - end) % len;
  }
  if (k >= v.frames || k >= avail) return silence;
  return v.samples + k * 2;
}

void MixVoice(Voice& v, float* acc, int n, int64_t outStart) {
  if (!v.playing || !v.samples) return;
  PushSegment(v, outStart, v.pos, v.step);
  int64_t end = EndFrameFor(v);
  int64_t avail = v.ready ? v.ready->load(std::memory_order_acquire) : v.frames;
  const float inv32 = 1.0f / 4294967296.0f;
  for (int i = 0; i < n; ++i) {
    if ((v.pos >> 32) >= (uint64_t)end) {
      if (!v.looping) {
        v.playing = 0;
        v.endOut = outStart + i;
        v.pos = (uint64_t)v.frames << 32;
        PushSegment(v, outStart + i, v.pos, 0);
        return;
      }
      uint64_t endFix = (uint64_t)end << 32;
      uint64_t startFix = (uint64_t)v.loopStart << 32;
      uint64_t over = v.pos - endFix;
      uint64_t len = endFix - startFix;
      if (len == 0) {  // nothing to loop over
        v.playing = 0;
        return;
      }
      if (over >= len) over %= len;
      v.pos = startFix + over;
      v.beyondLoopEnd = 0;
      ++v.epoch;
      PushSegment(v, outStart + i, v.pos, v.step);
      end = EndFrameFor(v);
    }
    float g = v.gain;
    if (v.rampLeft > 0) {
      g += v.gainDelta;
      if (--v.rampLeft == 0) g = v.gainTarget;
      v.gain = g;
    }
    if (g == 0.0f) {  // a faded-out song still moves on
      v.pos += v.step;
      continue;
    }
    int64_t k = (int64_t)(v.pos >> 32);
    float t = (float)(uint32_t)v.pos * inv32;
    const int16_t *a, *b, *c, *d;
    if (k >= 1 && k + 2 < end && k + 2 < avail) {
      a = v.samples + (k - 1) * 2;
      b = a + 2;
      c = a + 4;
      d = a + 6;
    } else {
      a = FetchFrame(v, k - 1, end, avail);
      b = FetchFrame(v, k, end, avail);
      c = FetchFrame(v, k + 1, end, avail);
      d = FetchFrame(v, k + 2, end, avail);
    }
    float left = Hermite(a[0], b[0], c[0], d[0], t);
    float right = v.mono ? left : Hermite(a[1], b[1], c[1], d[1], t);
    acc[i * 2] += left * g;
    acc[i * 2 + 1] += right * g;
    v.pos += v.step;
  }
}

}  // namespace

void MixBlock(int16_t* out, int n) {
  std::memset(mixAccumulator, 0, sizeof(float) * 2 * (size_t)n);
  for (Voice& v : voices)
    if (v.handle) MixVoice(v, mixAccumulator, n, device.outWritten);
  for (int i = 0; i < n * 2; ++i) {
    float s = mixAccumulator[i];
    s += s >= 0 ? 0.5f : -0.5f;
    out[i] = s >= 32767.0f ? 32767 : s <= -32768.0f ? -32768 : (int16_t)s;
  }
  device.outWritten += n;
}

}  // namespace sound
