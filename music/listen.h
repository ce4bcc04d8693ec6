// Live sound as the source: the picture follows a capture device instead of
// the songs. The captured frames are kept by position, like a song's decoded
// samples, and the newest one is the play position of each frame.
#pragma once
#include <cstdint>

#include "music/analysis.h"

// Frames kept for the analysis: the newest frames of a frame plus the half
// second before them that the ambient loudness looks at.
constexpr int ListenHistoryFrames = 65536;
// At most this many new frames per frame; after a longer stall only the newest count.
constexpr int ListenMaxNewFrames = 16384;
// Positions are pulled back by this much once they pass ListenRebaseAt, so
// that a run of any length stays inside the int range. A multiple of the
// history length, so each frame keeps its place in the history.
constexpr int ListenRebaseAt = 1 << 30;
constexpr int ListenRebaseBy = 1 << 29;

struct ListenState {
  int Active = 0;          // 1: no songs; the capture device is the source
  int Updated = 0;         // UpdateListen has run since listening began
  int Position = 0;        // frames kept so far, rebased: the analysis' play position
  int64_t FramesTotal = 0; // frames kept since listening began: the beat's position
  int RateHz = 44100;
  int LastClockMs = 0;     // for the silence while no device delivers
  int SilenceRemainder = 0;
  int16_t History[ListenHistoryFrames * 2] = {};  // frame p at (p % ListenHistoryFrames)
  int16_t Taken[ListenMaxNewFrames * 2] = {};
  char DeviceName[256] = {};
};

extern ListenState Listen;

// Starts listening to the capture device whose name contains device (nullptr
// or "": the default one). 0 when it captures; -1 when it cannot yet, which
// still listens (to silence) and keeps trying.
int StartListening(const char* device);
void StopListening();
int IsListening();
// The frame's update in place of the song player's: takes the newest captured
// frames (silence by the clock while no device delivers), keeps the title on
// the device's name, shows it anew on the first running frame and when the
// device comes back.
void UpdateListen();
// The captured frames as the analysis reads them: no end, and the beat counted
// from the start of listening.
AnalysisSource ListenAnalysisSource();
// 0 ok; -1 for a position not kept (not yet captured or already dropped).
int ReadListenFrame(int position, int* left, int* right);
void ResetListenModule();
