#include "music/player.h"

MusicSlot MusicSlots[2];
int CurrentSlot = 0;
SampleBufferHandle SampleBuffer = 0;
int SampleCount = 0;
bool PlayOnce = false, FirstSwitchDone = false, Seeking = false;
int RememberedLoopCount = 0, SongStartTime = 0;
char SongScriptPath[256];
int SeekKnobX, SongSecondsPlayed, SongSecondsTotal;
const double PitchRatio[25] = {};
void UpdateSong(int, int) {}
void SwitchSong(int) {}
void LoadSong(MusicSlot*, const char*, int, int, int) {}
void FadeStep(MusicSlot*) {}
int PitchedFrequency(const MusicSlot*) { return 0; }
void BeginSeek() {}
void SeekToFraction(double) {}
void EndSeek() {}
void PublishSongClock() {}
void ReleaseSlot(MusicSlot*) {}
void ResetPlayerModule() {}
