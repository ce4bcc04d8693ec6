// The output device: the sound card through SDL, whose callback runs the
// mixer; without one a clock thread of ours that mixes in real time and
// drops the output, so that songs still advance and end; or the virtual
// device, mixed on the main thread as the virtual clock moves.
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/sound_internal.h"
#include "platform/sys_backend.h"

namespace sound {

Device device;

}  // namespace sound

using namespace sound;

namespace {

std::thread silentThread;
std::atomic<int> silentRunning{0};

void SDLCALL DeviceCallback(void*, Uint8* stream, int len) {
  uint64_t now = SDL_GetPerformanceCounter();
  int frames = len / 4;
  std::lock_guard<std::mutex> hold(mixLock);
  device.cbOutStart = device.outWritten;
  device.cbFrames = frames;
  device.cbCounter = now;
  int16_t* out = (int16_t*)stream;
  while (frames > 0) {
    int n = frames < kMixBlock ? frames : kMixBlock;
    MixBlock(out, n);
    out += n * 2;
    frames -= n;
  }
}

// Without a sound card: consume blocks in real time and drop them, so that
// songs still advance and end.
void SilentOutputLoop() {
  int16_t scratch[kMixBlock * 2];
  auto start = std::chrono::steady_clock::now();
  int64_t blocks = 0;
  while (silentRunning.load()) {
    DeviceCallback(nullptr, (Uint8*)scratch, (int)sizeof scratch);
    ++blocks;
    auto due = start + std::chrono::microseconds(blocks * kMixBlock * 1000000 / device.rateHz);
    std::this_thread::sleep_until(due);
  }
}

int OpenSdlDevice() {
  // The names the desktop's mixer shows for our stream.
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "VJ vorel");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "Music");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_ROLE, "music");
  if (InitSdlAudio() != 0) return -1;
  device.sdlAudioStarted = 1;
  SDL_AudioSpec want, have;
  SDL_zero(want);
  SDL_zero(have);
  want.freq = 48000;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = kMixBlock;
  want.callback = DeviceCallback;
  SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (id == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    device.sdlAudioStarted = 0;
    return -1;
  }
  device.sdl = id;
  device.rateHz = have.freq;
  device.queuedFrames = have.samples;
  return 0;
}

void StopOutput() {
  if (device.sdl) {
    SDL_CloseAudioDevice(device.sdl);  // waits for a running callback
    device.sdl = 0;
  }
  if (device.sdlAudioStarted) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    device.sdlAudioStarted = 0;
  }
  if (silentThread.joinable()) {
    silentRunning.store(0);
    silentThread.join();
  }
}

}  // namespace

// ---- device -------------------------------------------------------------------

int SoundInit(int deviceKind) {
  if (device.ready) return 0;
  device = Device();
  if (deviceKind == SoundDeviceVirtual) {
    device.isVirtual = 1;
    device.rateHz = kVirtualRate;
    device.ring = (int16_t*)std::malloc((size_t)kVirtualKeepFrames * 4);
  } else if (OpenSdlDevice() != 0) {
    device.rateHz = kVirtualRate;
    device.queuedFrames = 0;
    device.silent = 1;
    silentRunning.store(1);
    silentThread = std::thread(SilentOutputLoop);
  }
  {
    std::lock_guard<std::mutex> hold(mixLock);
    for (Voice& v : voices)
      if (v.handle) v.step = StepFor(v.freqHz);
  }
  device.ready = 1;
  if (device.sdl) SDL_PauseAudioDevice(device.sdl, 0);
  return 0;
}

void SoundShutdown() {
  StopOutput();
  EndAllSounds();
  EndAllSampleBuffers();
  std::free(device.ring);
  device = Device();
}

int GetDeviceRateHz() { return device.ready ? device.rateHz : -1; }

int IsSoundSilent() { return device.silent; }

// ---- virtual device -------------------------------------------------------------

void SoundAdvanceVirtualDevice(int ms) {
  if (!device.ready || !device.isVirtual || ms <= 0) return;
  std::lock_guard<std::mutex> hold(mixLock);
  int64_t total = (int64_t)ms * device.rateHz + device.virtualRemainder;
  int64_t frames = total / 1000;
  device.virtualRemainder = total % 1000;
  int16_t block[kMixBlock * 2];
  while (frames > 0) {
    int n = frames < kMixBlock ? (int)frames : kMixBlock;
    // Made on this thread, the output waits for what it plays: the virtual
    // device hears every song whole, however far the clock jumps.
    for (const Voice& v : voices) {
      if (!v.handle || !v.playing || v.buffer < 0) continue;
      int64_t need = (int64_t)(v.pos >> 32) + (int64_t)(((uint64_t)n * v.step) >> 32) + 4;
      WaitForFrames(v.buffer, need < v.frames ? (int)need : v.frames);
    }
    MixBlock(block, n);
    frames -= n;
    if (!device.ring) continue;
    for (int k = 0; k < n; ++k) {
      if (device.ringCount == kVirtualKeepFrames) {  // drop the oldest
        device.ringStart = (device.ringStart + 1) % kVirtualKeepFrames;
        --device.ringCount;
      }
      int64_t at = (device.ringStart + device.ringCount) % kVirtualKeepFrames;
      device.ring[at * 2] = block[k * 2];
      device.ring[at * 2 + 1] = block[k * 2 + 1];
      ++device.ringCount;
    }
  }
}

int SoundTakeVirtualOutput(int16_t* interleavedStereo, int maxFrames) {
  if (!device.ready || !device.isVirtual || !device.ring) return -1;
  if (!interleavedStereo || maxFrames <= 0) return 0;
  std::lock_guard<std::mutex> hold(mixLock);
  int n = device.ringCount < maxFrames ? (int)device.ringCount : maxFrames;
  for (int k = 0; k < n; ++k) {
    int64_t at = (device.ringStart + k) % kVirtualKeepFrames;
    interleavedStereo[k * 2] = device.ring[at * 2];
    interleavedStereo[k * 2 + 1] = device.ring[at * 2 + 1];
  }
  device.ringStart = (device.ringStart + n) % kVirtualKeepFrames;
  device.ringCount -= n;
  return n;
}
