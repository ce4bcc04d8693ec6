// Sound: song decoding, our mixer on the audio device, playable sounds
// with loop points, and one background sound file at a time.
#pragma once
#include <cstdint>

using SoundHandle = int;         // -1 (and 0) invalid: operations do nothing, queries give -1
using SampleBufferHandle = int;  // -1 (and 0) invalid

enum : int { PlayOnceBack = 1, PlayLoopBack = 3 };  // play types
enum : int { SoundDataFromFile = 3, SoundDataStreamed = 2 };  // creation data types

enum : int {
  SoundDeviceReal = 0,     // the sound card; with none, a silent output in real time
  SoundDeviceVirtual = 1,  // tests: output is made only as the virtual clock moves
};
int SoundInit(int deviceKind);  // 0 ok
void SoundShutdown();  // stops and releases everything; later calls do nothing
int GetDeviceRateHz();
// 1 when no sound card could be opened and the output runs silently.
int IsSoundSilent();

// ---- decoded sample buffers (16-bit stereo frames) ------------------------------
// WAV, MP3, OGG; -1 on failure. The length is exact at once; the samples are
// decoded in the background, in order, and the call returns when the first
// tenth of a second is there. Reads, seeks and the virtual device wait for the frames
// they need; the real device plays frames not there yet as silence. A file
// found broken part-way ends there: the length shrinks to what was decoded.
SampleBufferHandle DecodeSoundFile(const char* path);
int GetSampleBufferFrames(SampleBufferHandle buffer);  // -1 invalid
int GetSampleBufferRateHz(SampleBufferHandle buffer);  // -1 invalid
// 0 ok; -1 for a position outside 0..frames-1 (left, right untouched).
int ReadSampleFrame(SampleBufferHandle buffer, int position, int* left, int* right);
// Up to count frames from position on into interleaved (left, right, ...):
// how many there are (fewer at the end); -1 as ReadSampleFrame's.
int ReadSampleFrames(SampleBufferHandle buffer, int position, int count, int16_t* interleaved);
// 0: DecodeSoundFile decodes the whole file before it returns (the default is 1).
void SetSoundLoadInBackground(int background);
// Tests: with 1, loaders stop after the first tenth of a second and go on
// only as far as a read or a seek asks; 0 lets them run to the end.
void HoldSoundLoads(int hold);
// Until every song being decoded is whole (or found broken) and every
// released one is given back.
void WaitForSoundLoads();
int CountSoundLoads();       // threads decoding or giving back songs, not yet ended
int CountSampleBuffers();    // buffers in memory, held by a caller or a sound
void DeleteSampleBuffer(SampleBufferHandle buffer);
// A buffer from frames in memory (tests and generated sounds).
SampleBufferHandle MakeSampleBuffer(const int16_t* interleavedStereo, int frames, int rateHz);

// ---- playable sounds ------------------------------------------------------------
void SetCreateSoundDataType(int type);
// The sound shares the samples; the buffer stays the caller's and may be deleted
// while the sound still plays.
SoundHandle MakeSoundFromBuffer(SampleBufferHandle buffer, int deviceBuffers);
void DeleteSound(SoundHandle sound);
void StopSound(SoundHandle sound);              // keeps the position
int PlaySound(SoundHandle sound, int playType, int fromTop);
int IsSoundPlaying(SoundHandle sound);          // 1, 0, -1 invalid
int GetSoundPosition(SoundHandle sound);        // source frames, as heard now
int SetSoundPosition(SoundHandle sound, int frame);
int GetSoundLengthFrames(SoundHandle sound);
int GetSoundTimeMs(SoundHandle sound);
int GetSoundLengthMs(SoundHandle sound);
int SetSoundVolume(SoundHandle sound, int volume);  // 0..255 on the 50*log10(v/255) dB curve
int GetSoundFrequency(SoundHandle sound);
int SetSoundFrequency(SoundHandle sound, int hz);
int ResetSoundFrequency(SoundHandle sound);
int SetSoundLoopStart(SoundHandle sound, int frame);  // refused (-1) at or beyond the length
int SetSoundLoopEnd(SoundHandle sound, int frame);

// ---- background sound file ----------------------------------------------------
int PlaySoundFile(const char* path, int playType);  // ends the previous one
void StopSoundFile();
void SetSoundFileVolume(int volume);  // as SetSoundVolume; the next file plays at full volume again

// ---- virtual device (virtual back end) -----------------------------------------
// Mixes and consumes frames as a device would in ms milliseconds.
void SoundAdvanceVirtualDevice(int ms);
// The mixed output of the virtual device since the last call (tests): copies at
// most maxFrames stereo frames, returns the number copied.
int SoundTakeVirtualOutput(int16_t* interleavedStereo, int maxFrames);
