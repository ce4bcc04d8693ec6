#include "music/analysis.h"

double LoudnessHistory[300];
double InstantLoudness, AmbientLoudness, PreviousAmbient;
int LastAnalysedPosition;
WaveformRingRecord WaveformRing;
int WaveCounter;
double BeatFactor;
void UpdateAnalysis() {}
double MeasureNewSamples(int, int) { return 0; }
double MeasureAmbient() { return 0; }
double BeatPhase(double, double, const MusicSlot*) { return 0; }
void UpdateBeatFactor() {}
void ResetAnalysisModule() {}
