/*
 * Synthesises sounds whose beat times are known and scores the program's tempo tracker against
 * them. MakeBeatMaterial first lays out the beat times from a plan, then writes clicks or a drum
 * pattern onto them. TrackSound feeds a sound to the tracker at 60 frames a second through a read
 * callback over a file-level Track. For each frame it records the tempo, confidence and beat
 * factor, and it records each new beat. BeatFMeasure and SecondsToTempo then compare those records
 * with the true beats. Because the callback reads one shared Track, only one TrackSound can run at
 * a time.
 */
#include "tools/common/beat_material.h"

#include <algorithm>
#include <cmath>

#include "music/analysis.h"
#include "music/tempo.h"

namespace content {

const std::vector<BeatPlan>& BeatPlans() {
  // Built once, on the first call. Unset fields keep the BeatPlan defaults, such as 30 seconds and
  // seed 1.
  static const std::vector<BeatPlan> plans = {
      {.name = "clicks 70", .kind = Clicks, .bpm = 70.0},
      {.name = "clicks 100", .kind = Clicks, .bpm = 100.0},
      {.name = "clicks 128", .kind = Clicks, .bpm = 128.0},
      {.name = "clicks 150", .kind = Clicks, .bpm = 150.0},
      {.name = "clicks 180", .kind = Clicks, .bpm = 180.0},
      {.name = "drums 70", .bpm = 70.0, .seed = 2},
      {.name = "drums 92", .bpm = 92.0, .seed = 3},
      {.name = "drums 120", .bpm = 120.0, .seed = 4},
      {.name = "drums 140", .bpm = 140.0, .seed = 5},
      {.name = "drums 174", .bpm = 174.0, .seed = 6},
      {.name = "swing 96", .bpm = 96.0, .swing = 0.6, .seed = 7},
      {.name = "swing 120", .bpm = 120.0, .swing = 0.6, .seed = 8},
      {.name = "change 120-128", .bpm = 120.0, .seconds = 45.0, .changeAt = 20.0, .changedBpm = 128.0},
      {.name = "change 90-140", .bpm = 90.0, .seconds = 45.0, .changeAt = 20.0, .changedBpm = 140.0, .seed = 9},
      {.name = "break 124", .bpm = 124.0, .seconds = 60.0, .breakFrom = 30.0, .breakTo = 42.0, .seed = 10},
  };
  return plans;
}

namespace {

// Writes a 30 ms sine burst that decays as e^(-150 t), added to both channels and clipped to the
// sound's frames.
void AddClick(synth::Stereo& out, int start, float gain, double hz) {
  int end = std::min(out.Frames(), start + synth::SecondsToFrames(0.03));
  for (int i = std::max(start, 0); i < end; ++i) {
    double t = (double)(i - start) / synth::Rate;
    float v = (float)(std::sin(2.0 * synth::Pi * hz * t) * std::exp(-t * 150.0)) * gain;
    out.left[(size_t)i] += v;
    out.right[(size_t)i] += v;
  }
}

// The break is half-open. The default of 0 to 0 makes it empty.
bool InBreak(const BeatPlan& plan, double t) { return t >= plan.breakFrom && t < plan.breakTo; }

}  // namespace

BeatMaterial MakeBeatMaterial(const BeatPlan& plan) {
  BeatMaterial m;
  m.sound = synth::MakeStereo(synth::SecondsToFrames(plan.seconds));
  synth::Noise noise{plan.seed * 2654435761u + 7u};
  const double lead = 0.25;  // the first beat
  // Each gap uses the tempo in force at that beat. For "change 120-128", gaps are 0.5 s from 0.25
  // until the beat at 20.25 and 60/128 ≈ 0.469 s after it. Beats stop 0.05 s before the end.
  for (double t = lead; t < plan.seconds - 0.05;) {
    m.beats.push_back(t);
    t += 60.0 / (plan.changeAt > 0.0 && t >= plan.changeAt ? plan.changedBpm : plan.bpm);
  }
  const int n = (int)m.beats.size();
  for (int i = 0; i < n; ++i) {
    const double t = m.beats[(size_t)i];
    // The last beat has no successor, so it takes its length from plan.bpm.
    const double beat = i + 1 < n ? m.beats[(size_t)i + 1] - t : 60.0 / plan.bpm;
    const int at = synth::SecondsToFrames(t);
    const bool one = i % 4 == 0;
    if (plan.kind == Clicks) {
      AddClick(m.sound, at, one ? 0.8f : 0.5f, one ? 1760.0 : 1320.0);
      continue;
    }
    // The pad: a chord a bar, all through, quiet.
    if (one) {
      synth::ToneSpec pad;
      pad.env = {0.3, 0.4, 0.8, 0.6};
      pad.held = beat * 3.8;
      pad.gain = 0.035f;
      pad.lowpassHz = 1200;
      const double roots[4] = {57, 53, 60, 55};
      for (int k : {0, 4, 7}) {
        pad.hz = synth::MidiToHz(roots[(i / 4) % 4] + k);
        synth::AddTone(m.sound, at, synth::SawTable(), pad);
      }
    }
    if (InBreak(plan, t)) continue;
    // Kicks fall on even beats and snares on odd ones, with an extra kick half a beat after every
    // eighth beat.
    if (i % 2 == 0) synth::AddKick(m.sound, at, 0.8f);
    if (i % 2 == 1) synth::AddSnare(m.sound, at, 0.45f, noise);
    if (i % 8 == 7) synth::AddKick(m.sound, at + synth::SecondsToFrames(beat * 0.5), 0.5f);
    // Eighths on the hat; swing delays the off-beat one towards the last triplet.
    synth::AddHat(m.sound, at, 0.5f, 0.05, 0.3f, noise);
    // The off-beat position is 0.5 of a beat when straight and 2/3 at full swing. Swing 0.6 gives
    // 0.6.
    const double off = 0.5 + plan.swing * (2.0 / 3.0 - 0.5);
    synth::AddHat(m.sound, at + synth::SecondsToFrames(beat * off), 0.35f, 0.04, 0.3f, noise);
    synth::ToneSpec bass;
    bass.env = {0.004, 0.1, 0.5, 0.05};
    bass.held = beat * 0.3;
    bass.gain = 0.25f;
    bass.lowpassHz = 500;
    // The bass root steps through MIDI 33, 35 and 37, one bar each.
    bass.hz = synth::MidiToHz(33 + (i / 4) % 3 * 2);
    synth::AddTone(m.sound, at + synth::SecondsToFrames(beat * off), synth::SawTable(), bass);
  }
  return m;
}

namespace {

struct Track {
  const int16_t* stereo = nullptr;
  int frames = 0;
};
Track Tracked;

// Returns -1 outside the sound; otherwise reads the interleaved left and right samples at
// position.
int ReadTracked(int position, int* left, int* right) {
  if (position < 0 || position >= Tracked.frames) return -1;
  *left = Tracked.stereo[2 * position];
  *right = Tracked.stereo[2 * position + 1];
  return 0;
}

}  // namespace

TrackedBeats TrackSound(const int16_t* stereo, int frames, int rateHz) {
  TrackedBeats out;
  Tracked = {stereo, frames};
  ResetTempoModule();
  AnalysisSource source;
  source.count = frames;
  source.read = ReadTracked;
  source.rateHz = rateHz;
  int64_t beats = 0;
  for (int64_t f = 0;; ++f) {
    // Frame f maps to sample f × rate / 60, so 48000 Hz gives 800 samples per frame. The frame at
    // position == frames is still run.
    const int64_t position = f * rateHz / TrackFramesPerSecond;
    if (position > frames) break;
    source.position = (int)position;
    source.beatPosition = (double)position;
    UpdateBeatFactor(source);
    // A change in the tracker's beat count counts as one new beat. If the count moves by more than
    // one in a frame, only one beat is recorded.
    if (Tempo.Beats != beats) {
      beats = Tempo.Beats;
      out.beats.push_back(Tempo.LastBeatSeconds);
    }
    out.bpm.push_back(Tempo.Bpm);
    out.confidence.push_back(Tempo.Confidence);
    out.factor.push_back(Analysis.BeatFactor);
  }
  out.finalBpm = Tempo.Bpm;
  ResetTempoModule();
  Tracked = {};
  return out;
}

TrackedBeats TrackSound(const synth::Stereo& sound) {
  std::vector<int16_t> pcm = synth::ToPcm16(sound);
  return TrackSound(pcm.data(), sound.Frames(), synth::Rate);
}

// Each tracked beat claims the earliest unclaimed true beat within window; lower_bound needs truth
// sorted. Example: 4 true beats, 3 tracked and 3 hits give precision 1, recall 0.75 and F ≈ 0.857.
double BeatFMeasure(const std::vector<double>& truth, const std::vector<double>& tracked, double window,
                    double from, double to) {
  std::vector<double> t, b;
  for (double x : truth)
    if (x >= from && x < to) t.push_back(x);
  for (double x : tracked)
    if (x >= from && x < to) b.push_back(x);
  // Nothing on either side counts as a perfect score.
  if (t.empty() && b.empty()) return 1.0;
  std::vector<char> taken(t.size(), 0);
  int hits = 0;
  for (double x : b) {
    auto it = std::lower_bound(t.begin(), t.end(), x - window);
    for (; it != t.end() && *it <= x + window; ++it) {
      size_t k = (size_t)(it - t.begin());
      if (!taken[k]) {
        taken[k] = 1;
        ++hits;
        break;
      }
    }
  }
  if (hits == 0) return 0.0;
  double precision = (double)hits / b.size(), recall = (double)hits / t.size();
  return 2.0 * precision * recall / (precision + recall);
}

// Any frame outside the tolerance resets settled, so the result is the start of the last unbroken
// run that reaches the last frame. It is measured from from: settling at frame 1260 with from = 20
// gives 1.0.
double SecondsToTempo(const TrackedBeats& t, double bpm, double tolerance, double from, double to) {
  const int first = (int)std::ceil(from * TrackFramesPerSecond);
  const int last = std::min((int)(to * TrackFramesPerSecond), (int)t.bpm.size() - 1);
  int settled = -1;
  for (int f = first; f <= last; ++f) {
    bool in = std::fabs(t.bpm[(size_t)f] - bpm) <= tolerance;
    if (!in) settled = -1;
    else if (settled < 0) settled = f;
  }
  return settled < 0 ? -1.0 : (double)settled / TrackFramesPerSecond - from;
}

}  // namespace content
