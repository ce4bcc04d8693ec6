// Sound whose beats are known, for measuring the beat tracker: click tracks,
// drum loops (straight or swung), tempo changes and a song with a quiet
// break. And the tracker driven over a whole sound as the program drives it:
// 60 frames a second, each frame's new samples read through the analysis.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/synth.h"

namespace content {

enum BeatMaterialKind { Clicks, Drums };

struct BeatPlan {
  std::string name;
  BeatMaterialKind kind = Drums;
  double bpm = 120.0;
  double seconds = 30.0;
  double changeAt = 0.0;      // > 0: from here on the tempo is changedBpm
  double changedBpm = 0.0;
  double swing = 0.0;         // 0 straight .. 1: the off-beat eighth on the last triplet
  double breakFrom = 0.0, breakTo = 0.0;  // a break: only a quiet pad plays (the beat goes on)
  uint32_t seed = 1;
};

struct BeatMaterial {
  synth::Stereo sound;
  std::vector<double> beats;  // seconds
};

// The plans the accuracy measurements and the tests use.
const std::vector<BeatPlan>& BeatPlans();
BeatMaterial MakeBeatMaterial(const BeatPlan& plan);

// What the tracker did over a sound.
struct TrackedBeats {
  std::vector<double> beats;     // seconds at which the beat factor's beats began
  std::vector<double> bpm;       // the tempo at every frame (0: none)
  std::vector<double> confidence;
  std::vector<double> factor;    // the beat factor at every frame
  double finalBpm = 0.0;
};

constexpr int TrackFramesPerSecond = 60;
// Runs the program's tempo tracker (from a reset) over interleaved 16-bit
// stereo at rateHz, as a song playing at 60 frames a second.
TrackedBeats TrackSound(const int16_t* stereo, int frames, int rateHz);
TrackedBeats TrackSound(const synth::Stereo& sound);

// Beat F-measure: a tracked beat counts when a true one lies within window
// seconds (each true beat counted once). Beats outside [from, to) are left out.
double BeatFMeasure(const std::vector<double>& truth, const std::vector<double>& tracked, double window,
                    double from, double to);
// Seconds from which on the frame tempo stays within tolerance of bpm up to
// the frame at `to`; -1 when it never settles.
double SecondsToTempo(const TrackedBeats& t, double bpm, double tolerance, double from, double to);

}  // namespace content
