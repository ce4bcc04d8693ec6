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
  // Where the source can: up to count (at most SourceBlockFrames) frames
  // from position on, interleaved, as read would give them one by one until
  // the first not there; how many.
  int (*readFrames)(int position, int count, int* interleaved) = nullptr;
  double beatPosition = 0.0; // where the beat phase is taken, in frames
  double rateHz = 44100.0;   // frames a second at which beatPosition advances
  // The newest frame was heard this long before the frame (live input): the
  // detected beat is taken this far ahead of it.
  double leadSeconds = 0.0;
};

constexpr int SourceBlockFrames = 256;

// The frames from position on that are there, up to count (at most
// SourceBlockFrames), interleaved into out: a block at once where the source
// reads blocks (a song read a frame a call costs over 1 % of the program's
// time). How many (0..count).
inline int ReadSourceFrames(const AnalysisSource& source, int position, int count, int* out) {
  if (source.readFrames) {
    const int got = source.readFrames(position, count, out);
    return got > 0 ? got : 0;
  }
  int k = 0;
  while (k < count && source.read && source.read(position + k, &out[2 * k], &out[2 * k + 1]) == 0) ++k;
  return k;
}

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

// A song switch: no beat, beat detection afresh, the loudness history emptied, the next ambient value taken as it is.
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
// The tempo tracker's update with the source, then the beat factor from its
// beat: "#LOCALBPM" at the source's beat position wins, then an external
// clock, then taps, then the beat detected in the samples.
void UpdateBeatFactor(const AnalysisSource& source);
// An external clock runs: its tempo and how far (0..1) into the current beat this frame is.
void SetClockBeat(double bpm, double phase);
void StopClockBeat();
void ResetAnalysisModule();
