/*
 * Captures 16-bit stereo sound from one device into a ring of packed frames that the frame loop
 * drains. The device is either an SDL capture device or, when UseVirtualCapture turned it on, a
 * virtual one that CaptureFeedFrames fills. StoreFrames writes the slots, then publishes
 * WriteCount with release; TakeCapturedFrames reads it with acquire, copies the newest frames and
 * drops any that were overwritten while it copied. OpenCapture stores the name fragment and tries
 * once. PollCapture, called each frame, closes a lost device and retries every RetryMs, with one
 * stderr line per outage and one when the device is back.
 */
#include "platform/capture.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/sys.h"
#include "platform/sys_backend.h"

namespace {

constexpr int RetryMs = 1000;
constexpr int WantedRateHz = 44100;
// CaptureRingFrames is a power of two, so a running count masked by this gives its slot: 16385 &
// 16383 = 1.
constexpr uint64_t RingMask = CaptureRingFrames - 1;
static_assert((CaptureRingFrames & (CaptureRingFrames - 1)) == 0, "the ring is indexed by a mask");

struct CaptureState {
  int asked = 0;      // OpenCapture was called and CloseCapture was not
  int capturing = 0;  // a device is open and delivers
  int reported = 0;   // the current outage has had its stderr line
  SDL_AudioDeviceID device = 0;
  int sdlAudioStarted = 0;
  int rateHz = WantedRateHz;
  int lastTryMs = 0;
  uint64_t readCount = 0;
  // -1 means the last take gave no frames.
  int64_t takeDelayUs = -1;
  char fragment[256] = {};
  char name[256] = {};
  // The virtual device stands in for SDL while virtualOn is set; virtualGone makes it report
  // itself lost and refuse to open.
  int virtualOn = 0, virtualRateHz = WantedRateHz, virtualGone = 0;
};

CaptureState Capture;

// Written by the device's thread, read by the frame loop: one stereo frame per
// slot, so that a frame is never seen half written.
std::atomic<uint32_t> Ring[CaptureRingFrames];
std::atomic<uint64_t> WriteCount{0};
std::atomic<int64_t> ArrivalUs{0};

// The device callback's work: no allocation, no waiting.
void StoreFrames(const int16_t* samples, int frames) {
  // StoreFrames is the only place that stores WriteCount, so a relaxed load of its own last value
  // is enough.
  uint64_t w = WriteCount.load(std::memory_order_relaxed);
  for (int i = 0; i < frames; ++i) {
    // Left sample in the low half, right in the high half; the cast to uint16_t keeps the sign
    // from spreading, so -1 on the left gives 0x0000FFFF, not 0xFFFFFFFF.
    uint32_t packed = (uint32_t)(uint16_t)samples[2 * i] | (uint32_t)(uint16_t)samples[2 * i + 1] << 16;
    Ring[(w + (uint64_t)i) & RingMask].store(packed, std::memory_order_relaxed);
  }
  ArrivalUs.store(GetSteadyUs(), std::memory_order_relaxed);
  // Release after the slot and arrival stores, so a reader that acquires the new count also sees
  // those frames and that time.
  WriteCount.store(w + (uint64_t)frames, std::memory_order_release);
}

void DeviceCallback(void*, Uint8* stream, int length) {
  // length is in bytes, and a stereo frame of two 16-bit samples takes 4 of them.
  StoreFrames(reinterpret_cast<const int16_t*>(stream), length / 4);
}

// Initialises SDL audio at most once; later calls return 0 without initialising again.
int StartSdlAudio() {
  if (Capture.sdlAudioStarted) return 0;
  if (InitSdlAudio() != 0) return -1;
  Capture.sdlAudioStarted = 1;
  return 0;
}

void StopSdlAudio() {
  if (!Capture.sdlAudioStarted) return;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  Capture.sdlAudioStarted = 0;
}

// Case-insensitive substring test. An empty part matches every text, the empty one too, through
// the final n == 0.
bool ContainsIgnoringCase(const char* text, const char* part) {
  size_t n = std::strlen(part);
  for (const char* t = text; *t; ++t) {
    size_t k = 0;
    while (k < n && t[k] && SDL_tolower((unsigned char)t[k]) == SDL_tolower((unsigned char)part[k])) ++k;
    if (k == n) return true;
  }
  return n == 0;
}

void CopyName(const char* from) { std::snprintf(Capture.name, sizeof Capture.name, "%s", from); }

// A fresh start of the ring: what an earlier device left is not taken.
void EmptyRing() {
  // Jumps to the current write count, so frames stored before this point are never returned.
  Capture.readCount = WriteCount.load(std::memory_order_acquire);
  Capture.takeDelayUs = -1;
}

int OpenVirtual(char* why, int whySize) {
  // The virtual device opens only when its name contains the fragment; an empty fragment matches
  // it.
  if (Capture.virtualGone || !ContainsIgnoringCase("Virtual capture", Capture.fragment)) {
    std::snprintf(why, (size_t)whySize, "no such capture device");
    return -1;
  }
  CopyName("Virtual capture");
  Capture.rateHz = Capture.virtualRateHz;
  return 0;
}

int OpenSdl(char* why, int whySize) {
  if (StartSdlAudio() != 0) {
    std::snprintf(why, (size_t)whySize, "no sound system (%s)", SDL_GetError());
    return -1;
  }
  const char* chosen = nullptr;
  char found[256] = {};
  // With no fragment, chosen stays nullptr, which makes SDL_OpenAudioDevice open the default
  // capture device.
  if (Capture.fragment[0]) {
    int count = SDL_GetNumAudioDevices(1);
    for (int i = 0; i < count && !chosen; ++i) {
      const char* name = SDL_GetAudioDeviceName(i, 1);
      if (name && ContainsIgnoringCase(name, Capture.fragment)) {
        std::snprintf(found, sizeof found, "%s", name);
        chosen = found;
      }
    }
    if (!chosen) {
      // The names there are, so that the next try can use one of them.
      int used = std::snprintf(why, (size_t)whySize, "no capture device's name contains it");
      // snprintf returns the length it wanted to write, so used reaching whySize means the message
      // is full, and the loop stops appending.
      for (int i = 0; i < count && used >= 0 && used < whySize; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 1);
        used += std::snprintf(why + used, (size_t)(whySize - used), "%s'%s'", i == 0 ? " (there are: " : ", ",
                              name ? name : "");
      }
      if (used >= 0 && used < whySize)
        std::snprintf(why + used, (size_t)(whySize - used), "%s", count > 0 ? ")" : " (there are none)");
      return -1;
    }
  }
  SDL_AudioSpec want, have;
  SDL_zero(want);
  SDL_zero(have);
  want.freq = WantedRateHz;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = CaptureDeviceFrames;
  want.callback = DeviceCallback;
  // Only the frequency may differ from what was asked for; have.freq becomes the rate that
  // GetCaptureRateHz reports, while the callback keeps relying on stereo S16.
  SDL_AudioDeviceID id = SDL_OpenAudioDevice(chosen, 1, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (id == 0) {
    std::snprintf(why, (size_t)whySize, "%s", SDL_GetError());
    return -1;
  }
  Capture.device = id;
  Capture.rateHz = have.freq;
  if (chosen) {
    CopyName(chosen);
  } else {
    // A name for the default device: SDL's default device info, else the only capture device there
    // is, else a generic label.
    char* name = nullptr;
    SDL_AudioSpec spec;
    if (SDL_GetDefaultAudioInfo(&name, &spec, 1) == 0 && name) {
      CopyName(name);
      SDL_free(name);
    } else if (SDL_GetNumAudioDevices(1) == 1 && SDL_GetAudioDeviceName(0, 1)) {
      CopyName(SDL_GetAudioDeviceName(0, 1));
    } else {
      CopyName("default capture device");
    }
  }
  return 0;
}

// One attempt; 0 when the device captures now.
int TryOpen(char* why, int whySize) {
  // Stamped before the attempt, so after a failure PollCapture waits a full RetryMs before trying
  // again.
  Capture.lastTryMs = GetNowMs();
  int result = Capture.virtualOn ? OpenVirtual(why, whySize) : OpenSdl(why, whySize);
  if (result != 0) return -1;
  // The ring is emptied before the device is unpaused, so none of an earlier device's frames are
  // taken with the new ones.
  EmptyRing();
  Capture.capturing = 1;
  if (Capture.device) SDL_PauseAudioDevice(Capture.device, 0);
  return 0;
}

void CloseDevice() {
  if (Capture.device) {
    SDL_CloseAudioDevice(Capture.device);  // waits for a running callback
    Capture.device = 0;
  }
  Capture.capturing = 0;
}

bool DeviceLost() {
  // The virtual device is lost only through UnplugVirtualCapture; an SDL device counts as lost
  // once its status is stopped.
  if (Capture.virtualOn) return Capture.virtualGone != 0;
  return Capture.device && SDL_GetAudioDeviceStatus(Capture.device) == SDL_AUDIO_STOPPED;
}

const char* ShownName() { return Capture.name[0] ? Capture.name : "default capture device"; }

}  // namespace

int ListCaptureDevices(void (*each)(const char* name, void* user), void* user) {
  // Remembers whether audio was already running, so listing leaves the subsystem as it found it.
  int started = Capture.sdlAudioStarted;
  if (StartSdlAudio() != 0) return -1;
  int count = SDL_GetNumAudioDevices(1);
  if (count < 0) count = 0;
  for (int i = 0; i < count; ++i) {
    const char* name = SDL_GetAudioDeviceName(i, 1);
    if (each) each(name ? name : "", user);
  }
  if (!started) StopSdlAudio();
  return count;
}

int OpenCapture(const char* nameFragment) {
  // Closing first lets a second OpenCapture replace the device; reported is cleared so the next
  // outage gets its own line.
  CloseCapture();
  Capture.asked = 1;
  Capture.reported = 0;
  std::snprintf(Capture.fragment, sizeof Capture.fragment, "%s", nameFragment ? nameFragment : "");
  // Until a device opens, the shown name is the fragment; ShownName falls back to the generic
  // label when that is empty.
  CopyName(Capture.fragment);
  char why[1024] = {};
  if (TryOpen(why, sizeof why) == 0) return 0;
  std::fprintf(stderr, "vj-vorel: cannot capture from '%s': %s; the picture follows silence until it can\n",
               ShownName(), why);
  Capture.reported = 1;
  return -1;
}

void CloseCapture() {
  CloseDevice();
  StopSdlAudio();
  Capture.asked = 0;
}

int PollCapture() {
  if (!Capture.asked) return -1;
  if (Capture.capturing && DeviceLost()) {
    CloseDevice();
    Capture.lastTryMs = GetNowMs();
    std::fprintf(stderr, "vj-vorel: the capture device '%s' is gone; the picture follows silence until it returns\n",
                 ShownName());
    Capture.reported = 1;
    return 0;
  }
  if (Capture.capturing) return 1;
  // The clock wraps at 2^31: the difference is taken modulo that.
  int waited = (int)(((unsigned)GetNowMs() - (unsigned)Capture.lastTryMs) & 0x7FFFFFFFu);
  if (waited < RetryMs) return 0;
  char why[1024] = {};
  if (TryOpen(why, sizeof why) != 0) return 0;
  // The line for a return is printed only after an outage that was reported.
  if (Capture.reported) std::fprintf(stderr, "vj-vorel: capturing from '%s' again\n", ShownName());
  Capture.reported = 0;
  return 1;
}

int IsCapturing() { return Capture.capturing; }

int GetCaptureRateHz() { return Capture.rateHz; }

const char* GetCaptureDeviceName() { return ShownName(); }

// readCount jumps to w even when more than maxFrames are waiting: with 20000 waiting and maxFrames
// 4096, the newest 4096 are copied and the older 15904 are dropped.
int TakeCapturedFrames(int16_t* interleavedStereo, int maxFrames) {
  uint64_t w = WriteCount.load(std::memory_order_acquire);
  uint64_t waiting = w - Capture.readCount;
  Capture.readCount = w;
  Capture.takeDelayUs = -1;
  if (waiting == 0 || maxFrames <= 0) return 0;
  uint64_t n = waiting;
  if (n > (uint64_t)maxFrames) n = (uint64_t)maxFrames;
  // The ring keeps only its last CaptureRingFrames frames; anything older is already overwritten.
  if (n > (uint64_t)CaptureRingFrames) n = CaptureRingFrames;
  uint64_t start = w - n;
  for (uint64_t i = 0; i < n; ++i) {
    uint32_t packed = Ring[(start + i) & RingMask].load(std::memory_order_relaxed);
    interleavedStereo[2 * i] = (int16_t)(uint16_t)(packed & 0xFFFFu);
    interleavedStereo[2 * i + 1] = (int16_t)(uint16_t)(packed >> 16);
  }
  // Measured from the time of the most recent store, which holds the newest frame taken.
  Capture.takeDelayUs = GetSteadyUs() - ArrivalUs.load(std::memory_order_relaxed);
  // Frames the device overwrote while they were copied are dropped from the front.
  uint64_t after = WriteCount.load(std::memory_order_acquire);
  // after - start counts the frames written from start on, and any beyond the ring's size
  // overwrote the oldest copied ones: start 1000, n 4096, after 17484 gives 100 overwritten and
  // 3996 returned.
  uint64_t overwritten = after - start > (uint64_t)CaptureRingFrames ? after - start - CaptureRingFrames : 0;
  if (overwritten >= n) return 0;
  if (overwritten > 0)
    std::memmove(interleavedStereo, interleavedStereo + 2 * overwritten, (size_t)(n - overwritten) * 4);
  return (int)(n - overwritten);
}

int64_t GetCaptureTakeDelayUs() { return Capture.takeDelayUs; }

void UseVirtualCapture(int on, int rateHz) {
  // Any open device is closed first; the next OpenCapture opens the device of the chosen kind.
  CloseCapture();
  Capture.virtualOn = on ? 1 : 0;
  Capture.virtualRateHz = rateHz > 0 ? rateHz : WantedRateHz;
  Capture.virtualGone = 0;
}

void CaptureFeedFrames(const int16_t* interleavedStereo, int frames) {
  // Frames are stored only while the virtual device is open, as a device callback would deliver
  // them.
  if (!Capture.virtualOn || !Capture.capturing || frames <= 0) return;
  StoreFrames(interleavedStereo, frames);
}

void UnplugVirtualCapture(int gone) { Capture.virtualGone = gone ? 1 : 0; }
