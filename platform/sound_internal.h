// Inside the sound module: what its files share. sound.cpp holds the voices
// and the operations on playable sounds; sound_loaders.cpp the sample
// buffers and the threads that decode songs into them; sound_mixer.cpp the
// mixer, which runs on the device's thread; sound_device.cpp the output
// device (the sound card, a silent clock without one, or the virtual device).
// Only those files include this header.
#pragma once
#include <SDL.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/sound.h"
#include "platform/sound_decode.h"

namespace sound {

constexpr int kMaxBuffers = 256;
constexpr int kMaxSounds = 256;
constexpr int kMixBlock = 512;     // frames per device buffer and per mixing pass
constexpr int kSegments = 32;      // remembered stretches of played position
constexpr int kVirtualRate = 44100;
constexpr int kVirtualKeepFrames = kVirtualRate * 20;
constexpr int kRampMs = 5;         // volume changes glide over this long

// The decoding of one song, shared by the main thread and its loader thread.
struct Loader {
  std::thread thread;
  SoundStream* stream = nullptr;  // the loader's alone until it has finished
  int16_t* samples = nullptr;
  int frames = 0;                 // the length announced by the container
  std::atomic<int>* ready = nullptr;
  std::mutex lock;                // guards want, cancel, finished and the waits
  std::condition_variable moved;  // the loader published frames or finished
  std::condition_variable asked;  // the main thread wants more (held loads) or cancels
  int want = 0;                   // frames the main thread waits for
  int cancel = 0;
  int finished = 0;               // the loader is done; ready is final
};

struct SampleBuffer {
  int handle = 0;  // 0: free entry
  int16_t* samples = nullptr;
  int frames = 0;
  int rateHz = 0;
  int mono = 0;
  int callerHolds = 0;  // the handle has not been deleted yet
  int sounds = 0;       // voices playing from these samples
  Loader* loader = nullptr;  // still decoding, or finished and not yet reaped
};

// A stretch of output during which the source position moved linearly:
// the position of device frame `out` is src + (out - outStart) * step.
struct Segment {
  int64_t outStart;
  uint64_t src;
  uint64_t step;  // 0 holds the position (before new audio reaches the ear)
  int epoch;      // changes at every jump (wrap, seek, start)
};

struct Voice {
  int handle = 0;  // 0: free entry
  int buffer = -1;
  // Copies of the buffer's fields; the mixer reads only these.
  const int16_t* samples = nullptr;
  const std::atomic<int>* ready = nullptr;  // frames decoded so far
  int frames = 0;
  int rateHz = 0;
  int mono = 0;

  int freqHz = 0;
  uint64_t step = 0;
  int loopStart = 0;
  int loopEnd = -1;  // -1: the end of the samples
  // The position was put at or beyond the loop end (a seek, a start, a loop
  // end moved behind it): this pass plays on to the end of the samples.
  int beyondLoopEnd = 0;
  int playing = 0;
  int looping = 0;
  int64_t endOut = -1;  // device frame where a play-once sound ran out, until it is heard
  uint64_t pos = 0;
  int volume = 255;
  float gain = 1.0f;
  float gainTarget = 1.0f;
  float gainDelta = 0.0f;
  int rampLeft = 0;

  Segment seg[kSegments];
  int segNext = 0;
  int segCount = 0;
  int epoch = 0;
  int reportedEpoch = -1;
  uint64_t reported = 0;
};

struct Device {
  int ready = 0;
  int isVirtual = 0;
  int silent = 0;  // no sound card: the mixer runs on a timer, unheard
  int rateHz = kVirtualRate;
  SDL_AudioDeviceID sdl = 0;
  int sdlAudioStarted = 0;
  int queuedFrames = 0;  // what sits in the device after a callback returns

  int64_t outWritten = 0;  // device frames mixed so far
  int64_t cbOutStart = 0;  // first frame of the latest callback
  int cbFrames = 0;
  uint64_t cbCounter = 0;  // performance counter at the latest callback

  int64_t virtualRemainder = 0;  // thousandths of a frame not yet mixed
  int16_t* ring = nullptr;       // virtual output, oldest at ringStart
  int64_t ringStart = 0;
  int64_t ringCount = 0;
};

// Held by the mixer while it mixes a block, by the main thread while it
// reads or writes a voice's fields (sound.cpp).
extern std::mutex mixLock;
extern Device device;  // sound_device.cpp
extern Voice voices[kMaxSounds];  // sound.cpp
extern SampleBuffer buffers[kMaxBuffers];  // sound_loaders.cpp
// Frames of each buffer that may be read; apart from the records so that a
// voice may point at one while the record is reset.
extern std::atomic<int> bufferReady[kMaxBuffers];

inline int NextHandle(int* counter) {
  int h = *counter;
  *counter = h >= INT_MAX - 1 ? 1 : h + 1;
  return h;
}
int FindBuffer(int handle);  // the index of the buffer, -1 for none
int FindVoice(int handle);   // the index of the voice, -1 for none

// ---- sample buffers and their loaders (sound_loaders.cpp) --------------------
// Waits until the loader of buffer index has frames 0..upTo-1 or has finished.
void WaitForFrames(int index, int upTo);
// Gives the buffer's memory back once neither the caller nor a voice holds it.
void ReleaseBufferIfUnused(int index);
// Joins the loaders that have finished and applies their outcome.
void ReapLoaders();
// Ends every loader and release and frees every buffer.
void EndAllSampleBuffers();

// ---- the mixer (sound_mixer.cpp) ----------------------------------------------
uint64_t StepFor(int freqHz);  // 32.32 source frames per device frame
float GainForVolume(int volume);
// After a jump made here (start, seek, stop): forget the old stretches and
// hold the new position until the device reaches the audio mixed from it.
void RestartSegments(Voice& v);
int IsAudible(const Voice& v);
// Position as heard, never past the length, never backwards within a pass.
uint64_t HeardPosition(Voice& v);
int ClampFrame(const Voice& v, uint64_t pos);
// After the position or the loop points were set from outside the mixer.
void NoteLoopEndPassed(Voice& v);
// Mixes n <= kMixBlock frames of every playing voice into out. Holds mixLock.
void MixBlock(int16_t* out, int n);

// ---- playable sounds (sound.cpp) -----------------------------------------------
// The background sound file's samples go once it has been heard out.
void SweepBackgroundSound();
// Forgets every voice and the background sound file.
void EndAllSounds();

}  // namespace sound
