// Sound: decoded sample buffers, our own mixer and the output device.
//
// Threads: every operation of the module runs on the main thread; the mixer runs on
// the device's thread (the SDL callback or our silent clock thread), or on
// the main thread for the virtual device of the virtual back end. One
// mutex guards the voices: the mixer holds it while it mixes a block (tens
// of microseconds), the main thread only while it reads or writes a few
// fields. The mixer never allocates, frees, or touches a file: it reads
// samples through pointers that stay valid while a voice uses them, and
// every release is started on the main thread.
//
// This file holds the voices and the operations on playable sounds; the
// sample buffers and their loaders, the mixer and the device have files of
// their own (see sound_internal.h).
#include "platform/sound.h"

#include <mutex>

#include "platform/sound_internal.h"

namespace sound {

std::mutex mixLock;
Voice voices[kMaxSounds];

int FindVoice(int handle) {
  if (handle <= 0) return -1;
  for (int i = 0; i < kMaxSounds; ++i)
    if (voices[i].handle == handle) return i;
  return -1;
}

}  // namespace sound

using namespace sound;

namespace {

int nextSoundHandle = 1;
int backgroundSound = 0;
int createDataType = SoundDataFromFile;

void DeleteVoiceAt(int index) {
  int buffer;
  {
    std::lock_guard<std::mutex> hold(mixLock);
    buffer = voices[index].buffer;
    voices[index] = Voice();
  }
  if (buffer >= 0) {
    --buffers[buffer].sounds;
    ReleaseBufferIfUnused(buffer);
  }
}

// Makes a voice on buffer index b; the handle or -1.
int MakeVoice(int b) {
  for (int i = 0; i < kMaxSounds; ++i) {
    if (voices[i].handle != 0) continue;
    int handle = NextHandle(&nextSoundHandle);
    while (FindVoice(handle) >= 0) handle = NextHandle(&nextSoundHandle);
    std::lock_guard<std::mutex> hold(mixLock);
    Voice& v = voices[i];
    v = Voice();
    v.buffer = b;
    v.samples = buffers[b].samples;
    v.ready = &bufferReady[b];
    v.frames = buffers[b].frames;
    v.rateHz = buffers[b].rateHz;
    v.mono = buffers[b].mono;
    v.freqHz = v.rateHz;
    v.step = StepFor(v.freqHz);
    v.handle = handle;
    ++buffers[b].sounds;
    return handle;
  }
  return -1;
}

}  // namespace

void sound::SweepBackgroundSound() {
  if (!backgroundSound) return;
  int i = FindVoice(backgroundSound);
  int finished = 1;
  if (i >= 0) {
    std::lock_guard<std::mutex> hold(mixLock);
    finished = !IsAudible(voices[i]);
  }
  if (!finished) return;
  if (i >= 0) DeleteVoiceAt(i);
  backgroundSound = 0;
}

void sound::EndAllSounds() {
  for (Voice& v : voices) v = Voice();
  backgroundSound = 0;
  createDataType = SoundDataFromFile;
}

// ---- playable sounds ----------------------------------------------------------

// Whole songs are held in memory either way; the type is kept for callers.
void SetCreateSoundDataType(int type) {
  if (type == SoundDataFromFile || type == SoundDataStreamed) createDataType = type;
}

SoundHandle MakeSoundFromBuffer(SampleBufferHandle buffer, int) {
  int b = FindBuffer(buffer);
  if (b < 0 || !buffers[b].callerHolds) return -1;
  return MakeVoice(b);
}

void DeleteSound(SoundHandle sound) {
  int i = FindVoice(sound);
  if (i < 0) return;
  if (sound == backgroundSound) backgroundSound = 0;
  DeleteVoiceAt(i);
}

void StopSound(SoundHandle sound) {
  int i = FindVoice(sound);
  if (i < 0) return;
  std::lock_guard<std::mutex> hold(mixLock);
  Voice& v = voices[i];
  if (!v.playing && v.endOut < 0) return;
  // Resume from what was heard, not from what the mixer ran ahead to.
  uint64_t heard = HeardPosition(v);
  if (v.playing) v.pos = heard;
  v.playing = 0;
  RestartSegments(v);
  v.segCount = 0;
}

int PlaySound(SoundHandle sound, int playType, int fromTop) {
  int i = FindVoice(sound);
  if (i < 0 || (playType != PlayOnceBack && playType != PlayLoopBack)) return -1;
  std::lock_guard<std::mutex> hold(mixLock);
  Voice& v = voices[i];
  int wasLooping = v.looping;
  v.looping = playType == PlayLoopBack;
  if (v.playing && !fromTop) {
    if (v.looping != wasLooping) NoteLoopEndPassed(v);
    return 0;
  }
  if (fromTop || (v.pos >> 32) >= (uint64_t)v.frames) v.pos = 0;
  NoteLoopEndPassed(v);
  v.gain = v.gainTarget;  // it was silent: nothing to glide from
  v.rampLeft = 0;
  v.playing = 1;
  RestartSegments(v);
  return 0;
}

int IsSoundPlaying(SoundHandle sound) {
  ReapLoaders();
  int i = FindVoice(sound);
  if (i < 0) return -1;
  std::lock_guard<std::mutex> hold(mixLock);
  return IsAudible(voices[i]) ? 1 : 0;
}

int GetSoundPosition(SoundHandle sound) {
  int i = FindVoice(sound);
  if (i < 0) return -1;
  std::lock_guard<std::mutex> hold(mixLock);
  return ClampFrame(voices[i], HeardPosition(voices[i]));
}

int SetSoundPosition(SoundHandle sound, int frame) {
  int i = FindVoice(sound);
  if (i < 0) return -1;
  Voice& v = voices[i];
  if (frame < 0 || frame > v.frames) return -1;
  // The second from there on decoded first: a seek ahead of the loader
  // waits, and the mixer goes on meanwhile.
  if (v.buffer >= 0) WaitForFrames(v.buffer, frame + (v.frames - frame < v.rateHz ? v.frames - frame : v.rateHz));
  std::lock_guard<std::mutex> hold(mixLock);
  v.pos = (uint64_t)frame << 32;
  NoteLoopEndPassed(v);
  RestartSegments(v);
  if (!v.playing) v.segCount = 0;
  return 0;
}

int GetSoundLengthFrames(SoundHandle sound) {
  ReapLoaders();
  int i = FindVoice(sound);
  return i < 0 ? -1 : voices[i].frames;
}

int GetSoundTimeMs(SoundHandle sound) {
  int i = FindVoice(sound);
  if (i < 0) return -1;
  int frame = GetSoundPosition(sound);
  return (int)((int64_t)frame * 1000 / voices[i].rateHz);
}

int GetSoundLengthMs(SoundHandle sound) {
  int i = FindVoice(sound);
  if (i < 0) return -1;
  return (int)((int64_t)voices[i].frames * 1000 / voices[i].rateHz);
}

int SetSoundVolume(SoundHandle sound, int volume) {
  int i = FindVoice(sound);
  if (i < 0) return -1;
  std::lock_guard<std::mutex> hold(mixLock);
  Voice& v = voices[i];
  v.volume = volume < 0 ? 0 : volume > 255 ? 255 : volume;
  float target = GainForVolume(v.volume);
  if (target == v.gainTarget) return 0;
  v.gainTarget = target;
  if (!v.playing) {
    v.gain = target;
    v.rampLeft = 0;
    return 0;
  }
  int ramp = device.rateHz * kRampMs / 1000;
  v.rampLeft = ramp > 0 ? ramp : 1;
  v.gainDelta = (target - v.gain) / (float)v.rampLeft;
  return 0;
}

int GetSoundFrequency(SoundHandle sound) {
  int i = FindVoice(sound);
  return i < 0 ? -1 : voices[i].freqHz;
}

int SetSoundFrequency(SoundHandle sound, int hz) {
  int i = FindVoice(sound);
  if (i < 0 || hz < 1 || hz > 1000000) return -1;
  std::lock_guard<std::mutex> hold(mixLock);
  voices[i].freqHz = hz;
  voices[i].step = StepFor(hz);
  return 0;
}

int ResetSoundFrequency(SoundHandle sound) {
  int i = FindVoice(sound);
  if (i < 0) return -1;
  return SetSoundFrequency(sound, voices[i].rateHz);
}

int SetSoundLoopStart(SoundHandle sound, int frame) {
  int i = FindVoice(sound);
  if (i < 0) return -1;
  std::lock_guard<std::mutex> hold(mixLock);
  Voice& v = voices[i];
  if (frame == -1) frame = 0;
  if (frame < 0 || frame >= v.frames) return -1;
  v.loopStart = frame;
  NoteLoopEndPassed(v);
  return 0;
}

int SetSoundLoopEnd(SoundHandle sound, int frame) {
  int i = FindVoice(sound);
  if (i < 0) return -1;
  std::lock_guard<std::mutex> hold(mixLock);
  Voice& v = voices[i];
  if (frame < -1 || frame >= v.frames) return -1;
  v.loopEnd = frame;
  NoteLoopEndPassed(v);
  return 0;
}

// ---- background sound file ----------------------------------------------------

int PlaySoundFile(const char* path, int playType) {
  StopSoundFile();
  if (playType != PlayOnceBack && playType != PlayLoopBack) return -1;
  SampleBufferHandle buffer = DecodeSoundFile(path);
  if (buffer <= 0) return -1;
  SoundHandle sound = MakeSoundFromBuffer(buffer, 3);
  DeleteSampleBuffer(buffer);  // the sound keeps the samples
  if (sound <= 0) return -1;
  PlaySound(sound, playType, 1);
  backgroundSound = sound;
  return 0;
}

void StopSoundFile() {
  if (backgroundSound) DeleteSound(backgroundSound);
  backgroundSound = 0;
}

void SetSoundFileVolume(int volume) {
  if (backgroundSound) SetSoundVolume(backgroundSound, volume);
}
