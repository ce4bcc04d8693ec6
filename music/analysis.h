// Per-frame analysis of the playing song from its decoded samples.
#pragma once
#include "music/player.h"

struct WaveformRingRecord {
  int ringLeft[640];
  int ringRight[640];
  int ringWrite;
};

extern double LoudnessHistory[300];
extern double InstantLoudness;
extern double AmbientLoudness;
extern double PreviousAmbient;
extern int LastAnalysedPosition;
extern WaveformRingRecord WaveformRing;
extern int WaveCounter;
extern double BeatFactor;

void UpdateAnalysis();
double MeasureNewSamples(int end, int interval);
double MeasureAmbient();
double BeatPhase(double bpm, double offset, const MusicSlot* slot);
void UpdateBeatFactor();
void ResetAnalysisModule();
