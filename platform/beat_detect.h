// Beat detection in a mono stream: aubio's tempo tracker (onsets by spectral
// difference, tempo by autocorrelation, beats predicted from both).
#pragma once

// Frames the detector takes at a time, and its analysis window.
constexpr int BeatHopFrames = 512;
constexpr int BeatWindowFrames = 1024;

struct BeatDetector;

// A detector for a stream of rateHz frames a second; nullptr when aubio
// cannot make one. Allocates: call it outside the frame's hot path.
BeatDetector* OpenBeatDetector(int rateHz);
void CloseBeatDetector(BeatDetector* detector);  // nullptr is fine
// Analyses the next BeatHopFrames mono samples (-1..1). 1 when a beat falls
// in them, with *beatFrame its frame counted from the first one fed; else 0.
int DetectBeat(BeatDetector* detector, const float* hop, double* beatFrame);
// The tempo the detector currently observes; 0 when it has none.
double DetectedBpm(BeatDetector* detector);
