// Per-frame analysis of the playing song from its decoded samples.
#pragma once

// What the analysis measures: the playing song's decoded samples, or the
// captured frames while listening. The song player and the listener each
// describe themselves in one; the frame hands in the one that plays.
struct AnalysisSource {
  int position = 0;          // the play position, in frames of the source
  int count = 0;             // frames the source holds (INT_MAX: no end yet)
  // 0 with the frame at position; anything else when it is not there.
  int (*read)(int position, int* left, int* right) = nullptr;
  double beatPosition = 0.0; // where the beat phase is taken, in frames
  double rateHz = 44100.0;   // frames a second at which beatPosition advances
};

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
  // An outside clock (MIDI clock): its tempo, and the phase of its current
  // beat at this frame (0 at the beat, towards 1 before the next); none
  // while ClockBpm is 0.
  double ClockBpm = 0.0;
  double ClockPhase = 0.0;
};

extern AnalysisState Analysis;

// A song switch: no beat, the loudness history emptied, the next ambient value taken as it is.
void BeginSongAnalysis();
// A new song's samples: the Waveform ring's sampling interval counts from its first sample.
void RestartWaveCounter();
// The frame's measurements of the source: loudness, ambient loudness, the
// Waveform ring and the beat factor.
void UpdateAnalysis(const AnalysisSource& source);
double MeasureNewSamples(const AnalysisSource& source, int end, int interval);
double MeasureAmbient(const AnalysisSource& source);
// The beat phase at a position in samples of a source playing frequency samples a second.
double BeatPhaseAt(double position, double bpm, double offset, double frequency);
// The live source pulled its positions back by this many frames.
void RebaseAnalysedPosition(int by);
// A running outside clock gives the beat while the script gives no "#LOCALBPM"
// (the script's beat wins). bpm <= 0 or a phase outside 0..1 is ignored.
void SetClockBeat(double bpm, double phase);
void StopClockBeat();
// The beat factor from "#LOCALBPM" at the source's beat position, else from
// the outside clock, with "#LOCALBPM"'s amount.
void UpdateBeatFactor(const AnalysisSource& source);
void ResetAnalysisModule();
