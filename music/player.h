// The song player: two playback slots, crossfades, loop points, switching and seeking.
#pragma once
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

extern MusicSlot MusicSlots[2];
extern int CurrentSlot;
extern SampleBufferHandle SampleBuffer;
extern int SampleCount;
extern bool PlayOnce;
extern bool FirstSwitchDone;
extern int RememberedLoopCount;
extern int SongStartTime;
extern bool Seeking;
extern char SongScriptPath[256];
extern int SeekKnobX, SongSecondsPlayed, SongSecondsTotal;
extern const double PitchRatio[25];  // index Pitch + 12

void UpdateSong(int step, int forced);
void SwitchSong(int step);
void LoadSong(MusicSlot* slot, const char* path, int volume, int loopStart, int loopEnd);
void FadeStep(MusicSlot* slot);
int PitchedFrequency(const MusicSlot* slot);
void BeginSeek();
void SeekToFraction(double x);
void EndSeek();
void PublishSongClock();
void ReleaseSlot(MusicSlot* slot);
void ResetPlayerModule();  // slots and player state back to their initial values
