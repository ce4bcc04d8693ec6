// Tempo and beat phase for the beat factor, from whichever source is there:
// a script's "#LOCALBPM" (kept in the settings), a MIDI clock, taps, or the
// beats detected in the samples the analysis reads.
#pragma once
#include <cstdint>

#include "music/analysis.h"
#include "platform/beat_detect.h"

enum TempoSourceKind { TempoNone = 0, TempoDetected = 1, TempoTapped = 2, TempoClocked = 3, TempoScripted = 4 };

constexpr int TempoBeatMemory = 16;  // detected beats the tempo is fitted to
constexpr int TempoTapMemory = 8;      // taps kept; four are enough for a tempo
constexpr int TempoFluxMemory = 1024;  // hops of onset strength kept: about 12 s
// A detected tempo counts from this confidence (0..1) on.
constexpr double TempoLockConfidence = 0.35;

struct TempoState {
  // What the beat factor follows at this frame.
  double Bpm = 0.0;         // beats a minute; 0: no tempo
  double Phase = 0.0;       // 0 on the beat .. 1 just before the next one
  double Confidence = 0.0;  // 0..1; 1 for a script, a clock or taps
  int Source = TempoNone;
  int Pulsing = 0;  // 1: the beat factor follows the phase (a detected tempo only once it is sure)
  double PreviousPhase = 0.0;
  int64_t Beats = 0;         // beats begun so far (the phase wrapped)
  double LastBeatSeconds = 0.0;  // on the tempo clock, when the last one began

  // The tempo clock: seconds of the source's sound fed so far (the newest
  // frame), a jump (seek, loop, switch) counted as one frame of 1/60 s.
  double Seconds = 0.0;
  double LeadSeconds = 0.0;  // the phase is taken this far after the newest frame
  int LastPosition = 0;
  int Primed = 0;  // LastPosition belongs to the source that plays

  // Detection.
  BeatDetector* Detector = nullptr;
  int DetectorRateHz = 0;
  double DetectorOrigin = 0.0;  // tempo clock seconds of the detector's frame 0
  int64_t DetectorFrames = 0;   // frames handed to the detector
  float Hop[BeatHopFrames] = {};
  int HopFill = 0;
  double Detected[TempoBeatMemory] = {};  // seconds, the newest at DetectedCount - 1 (mod)
  int DetectedCount = 0;
  double DetectedPeriod = 0.0;  // seconds; 0: none
  double DetectedAnchor = 0.0;  // seconds of a beat on the fitted grid
  double DetectedFit = 0.0;     // 0..1: how well the recent beats lie on the grid
  // Onset strength of every hop (the rise of its loudness), to tell the beat
  // from the half beat.
  float Flux[TempoFluxMemory] = {};
  int64_t FluxHops = 0;
  float PreviousLevel = 0.0f;
  double BeatStrength = 0.0;  // the usual onset strength at a detected beat
  double PendingBeat = -1.0;  // a detected beat waiting for the hops after it (seconds)
  int64_t PendingUntilHop = 0;

  // Taps.
  double Taps[TempoTapMemory] = {};
  int TapCount = 0;
  double TapPeriod = 0.0, TapAnchor = 0.0;  // seconds; period 0: no tapped tempo

  // An external clock (MIDI): its tempo and the phase it gave for this frame.
  int ClockRunning = 0;
  double ClockBpm = 0.0, ClockPhase = 0.0;
};

extern TempoState Tempo;

// The frame's update: the source's new frames since the last call go to the
// detector, the tempo clock advances, and the tempo, phase and source are
// chosen. Allocates nothing (the detector is made on the first call after a
// restart).
void UpdateTempo(const AnalysisSource& source);
// A new song: the detector starts afresh and a tapped tempo is dropped.
void RestartTempoDetection();
// A tap at the given seconds of the tempo clock; taps more than two seconds
// apart start a new count. From the second tap on the taps give tempo and phase.
void TapTempo(double seconds);
// A tap now (at the beat heard at this frame).
void TapTempoNow();
// Back to detection: the tapped tempo is dropped.
void ClearTappedTempo();
// The external clock's tempo and its phase (0..1) at this frame; it wins
// over taps and detection. Reached through SetClockBeat in analysis.h.
void SetTempoClock(double bpm, double phase);
void StopTempoClock();
// How far (0..1) into the beat the tempo clock's Seconds + LeadSeconds is,
// for a beat grid through anchor with the given period; 0 for no period.
double GridPhase(double seconds, double anchor, double period);
void ResetTempoModule();
