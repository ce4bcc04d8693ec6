// The song player: two playback slots, crossfades, loop points, switching and seeking.
#pragma once
#include "music/analysis.h"
#include "platform/sound.h"

struct MusicSlot {
  SoundHandle sound = 0;
  int lastPosition = 0;
  int loopCount = 0;
  int targetVolume = 255;
  int currentVolume = 0;
  int fadeSteps = 50;
  int frequency = 44100;
  char name[256] = {};
};

struct PlayerState {
  MusicSlot MusicSlots[2];
  int CurrentSlot = 0;
  SampleBufferHandle SampleBuffer = 0;
  int SampleCount = 0;
  bool PlayOnce = false;
  bool FirstSwitchDone = false;
  int RememberedLoopCount = 0;
  int SongStartTime = 0;  // clock ms of the last switch
  bool Seeking = false;
  char SongScriptPath[256] = {};
  // The song clock: play position and length in samples (-1 without a song),
  // whole seconds played and in total.
  int SongPosition = 0, SongLength = 0, SongSecondsPlayed = 0, SongSecondsTotal = 0;
  int SongFrameCount = 0;  // frames since the current song was switched to
};

extern PlayerState Player;
extern const double PitchRatio[25];  // index Pitch + 12

// Called at the end of every switch, after the new song has started (the
// layers choose their images for it); none by default.
void SetSongSwitchHook(void (*hook)());
void UpdateSong(int step, int forced);
void SwitchSong(int step);
void LoadSong(MusicSlot* slot, const char* path, int volume, int loopStart, int loopEnd);
void FadeStep(MusicSlot* slot);
int PitchedFrequency(const MusicSlot* slot);
// The slot that plays now fades towards volume (0..255) in the given steps.
void SetCurrentFade(int volume, int steps);
// Both slots play at PitchedFrequency of the current Pitch, the fading one too.
// The Pitch knob's hook.
void RetuneSlots();
// The slot that plays now fades to the current Volume in two steps. The
// Volume knob's hook.
void FadeToKnobVolume();
void BeginSeek();
void SeekToFraction(double x);
void EndSeek();
void PublishSongClock();
void ReleaseSlot(MusicSlot* slot);
// Both slots fade towards silence (target -1) in the given number of steps.
void FadeOutSlots(int steps);
// The end of a frame: one more frame of the current song.
void CountSongFrame();
// The frame count starts again as at a switch (the title line shows anew).
void RestartSongFrameCount();
// The current song as the analysis reads it: its decoded samples, and its
// sound's play position and frequency for the beat.
AnalysisSource SongAnalysisSource();
void ResetPlayerModule();  // slots and player state back to their initial values
