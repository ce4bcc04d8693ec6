#include "platform/sound.h"

int SoundInit() { return 0; }
void SoundShutdown() {}
int GetDeviceRateHz() { return -1; }
SampleBufferHandle DecodeSoundFile(const char*) { return {}; }
int GetSampleBufferFrames(SampleBufferHandle) { return -1; }
int GetSampleBufferRateHz(SampleBufferHandle) { return -1; }
int ReadSampleFrame(SampleBufferHandle, int, int*, int*) { return -1; }
void DeleteSampleBuffer(SampleBufferHandle) {}
SampleBufferHandle MakeSampleBuffer(const int16_t*, int, int) { return {}; }
void SetCreateSoundDataType(int) {}
SoundHandle MakeSoundFromBuffer(SampleBufferHandle, int) { return {}; }
void DeleteSound(SoundHandle) {}
void StopSound(SoundHandle) {}
int PlaySound(SoundHandle, int, int) { return -1; }
int IsSoundPlaying(SoundHandle) { return -1; }
int GetSoundPosition(SoundHandle) { return -1; }
int SetSoundPosition(SoundHandle, int) { return -1; }
int GetSoundLengthFrames(SoundHandle) { return -1; }
int GetSoundTimeMs(SoundHandle) { return -1; }
int GetSoundLengthMs(SoundHandle) { return -1; }
int SetSoundVolume(SoundHandle, int) { return -1; }
int GetSoundFrequency(SoundHandle) { return -1; }
int SetSoundFrequency(SoundHandle, int) { return -1; }
int ResetSoundFrequency(SoundHandle) { return -1; }
int SetSoundLoopStart(SoundHandle, int) { return -1; }
int SetSoundLoopEnd(SoundHandle, int) { return -1; }
int PlaySoundFile(const char*, int) { return -1; }
void StopSoundFile() {}
void SoundAdvanceVirtualDevice(int) {}
int SoundTakeVirtualOutput(int16_t*, int) { return -1; }
