// Per-frame analysis of the playing song from its decoded samples.
#pragma once
#include "music/player.h"

struct WaveformRingRecord {
  int ringLeft[640];
  int ringRight[640];
  int ringWrite;
};

struct AnalysisState {
  double LoudnessHistory[300] = {};
  double InstantLoudness = 0.0;
  double AmbientLoudness = 0.0;
  double PreviousAmbient = 0.0;  // below 0: the next ambient value is taken as it is
  int LastAnalysedPosition = 0;
  WaveformRingRecord WaveformRing = {};
  int WaveCounter = 0;
  double BeatFactor = 0.0;
};

extern AnalysisState Analysis;

// A song switch: no beat, the loudness history emptied, the next ambient value taken as it is.
void BeginSongAnalysis();
// A new song's samples: the Waveform ring's sampling interval counts from its first sample.
void RestartWaveCounter();
void UpdateAnalysis();
double MeasureNewSamples(int end, int interval);
double MeasureAmbient();
double BeatPhase(double bpm, double offset, const MusicSlot* slot);
// The beat phase at a position in samples of a source playing frequency samples a second.
double BeatPhaseAt(double position, double bpm, double offset, double frequency);
// The live source pulled its positions back by this many frames.
void RebaseAnalysedPosition(int by);
void UpdateBeatFactor();
void ResetAnalysisModule();
