#include "platform/sys.h"

#include <malloc.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/gfx.h"
#include "platform/sound.h"
#include "platform/sys_backend.h"
#include "platform/text.h"

// Defined with the virtual back end: its clock, keys and hooks back to the start.
void ResetVirtualBackend();

namespace {

struct SysState {
  PlatformConfig config;
  const SysBackend* backend = &SdlBackend;
  int ready = 0;
  char lastError[256] = "";
  uint64_t rngState = 0x9E3779B97F4A7C15ull;
  // Presses since the last sample (see NoteKeyPress).
  unsigned char pressedKeys[256] = {};
  int pressedButtons = 0;
};

SysState Sys;

// splitmix64: small, fast, and the same sequence on every machine for a seed.
uint64_t NextRandom() {
  uint64_t z = (Sys.rngState += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Memory the frame loop gets from the allocator should already be mapped:
// a first touch of a fresh page costs a page fault, and a new image, its
// resampled copy or a song's buffer is hundreds of pages (on a virtual machine
// a 1920 x 1080 picture spent most of its 30 ms decode in faults). So freed
// blocks stay in the heap rather than going back to the system, blocks up to
// 32 MB come from the heap, and the heap is touched once at start-up.
constexpr size_t kWarmBytes = 24 << 20;

void* TouchAndFree(void* block) {
  for (size_t i = 0; i < kWarmBytes; i += 4096) ((volatile char*)block)[i] = 0;
  std::free(block);
  return nullptr;
}

void KeepHeapMemory() {
  static int done = 0;
  if (done) return;
  done = 1;
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
  char* warm = (char*)std::malloc(kWarmBytes);
  if (!warm) return;
  // The touching (about 6,000 faults) is done beside the rest of the start-up.
  pthread_t toucher;
  if (pthread_create(&toucher, nullptr, TouchAndFree, warm) == 0) {
    pthread_detach(toucher);
  } else {
    TouchAndFree(warm);
  }
}

}  // namespace

void SetPlatformError(const char* text) {
  std::snprintf(Sys.lastError, sizeof Sys.lastError, "%s", text);
}

void NoteKeyPress(int scanCode) {
  if (scanCode > 0 && scanCode < 256) Sys.pressedKeys[scanCode] = 1;
}

void NoteButtonPress(int bits) { Sys.pressedButtons |= bits; }

void SetWindowStyle(int style) { Sys.config.style = style; }
void SetWindowResizable(int allow) { Sys.config.resizable = allow ? 1 : 0; }
void SetRunWhileInactive(int on) { Sys.config.runWhileInactive = on; }
void SetSingleInstance(int on) { Sys.config.singleInstance = on; }
void SetWindowTitle(const char* title) {
  std::snprintf(Sys.config.title, sizeof Sys.config.title, "%s", title ? title : "");
  if (Sys.ready) Sys.backend->setTitle(Sys.config.title);
}
void SetWindowIconDefault() {
  if (Sys.ready) Sys.backend->setIcon();
}
void SetWindowModeFlag(int windowed) { Sys.config.windowed = windowed ? 1 : 0; }
void SetWindowDisplay(int index) { Sys.config.display = index >= 0 ? index : -1; }
void SetPreviewDisplay(int index) { Sys.config.previewDisplay = index >= 0 ? index : -1; }
void UseVirtualBackend(int on) {
  Sys.config.virtualBackend = on ? 1 : 0;
  ResetVirtualBackend();
}

int IsVirtualBackend() { return Sys.config.virtualBackend; }

int PlatformInit() {
  if (Sys.ready) return 0;
  Sys.lastError[0] = 0;
  std::memset(Sys.pressedKeys, 0, sizeof Sys.pressedKeys);
  Sys.pressedButtons = 0;
  Sys.backend = Sys.config.virtualBackend ? &VirtualBackend : &SdlBackend;
  if (Sys.backend->open(Sys.config) != 0) return -1;
  // From here on the window is open: a failure below closes it again.
  Sys.ready = 1;
  if (GfxInit() != 0) {
    SetPlatformError("cannot make the drawing surfaces");
    PlatformShutdown();
    return -1;
  }
  TextInit();  // without fonts the texts simply do not appear
  // Without a sound card the output is silent; tests hear the virtual device.
  SoundInit(Sys.config.virtualBackend ? SoundDeviceVirtual : SoundDeviceReal);
  return 0;
}

void PlatformShutdown() {
  SoundShutdown();
  TextShutdown();
  GfxShutdown();
  if (Sys.ready) Sys.backend->close();
  Sys.ready = 0;
}

int IsPlatformReady() { return Sys.ready; }
const char* PlatformLastError() { return Sys.lastError; }

int ProcessMessages() { return Sys.ready ? Sys.backend->processMessages() : -1; }
int IsWindowActive() { return Sys.ready ? Sys.backend->isActive() : 0; }
void SetMouseVisible(int visible) {
  if (Sys.ready) Sys.backend->setMouseVisible(visible);
}

int ChangeWindowMode(int windowed) {
  if (!Sys.ready || Sys.backend->changeWindowMode(windowed) != 0) return -1;
  Sys.config.windowed = windowed ? 1 : 0;
  return 0;
}

void ApplyWindowStyle(int style, int resizable) {
  Sys.config.style = style;
  Sys.config.resizable = resizable ? 1 : 0;
  if (Sys.ready) Sys.backend->applyWindowStyle(style, resizable);
}

int ReadyScreen() {
  if (!Sys.ready || Sys.backend->readyScreen() != 0) return -1;
  // Here, not before the opening: the probe it may fork would share the
  // warmed pages and make every first write to them a copy; and the start-up
  // work before the first picture has the other core to itself.
  KeepHeapMemory();
  return 0;
}

void PrepareScreen() {
  if (Sys.ready) Sys.backend->prepareScreen();
}

int PresentScreen() { return Sys.ready ? Sys.backend->present() : -1; }

int OpenPreviewWindow(int width, int height) {
  if (!Sys.ready || width <= 0 || height <= 0) return -1;
  if (Sys.backend->previewOpen()) return 0;
  return Sys.backend->openPreview(Sys.config, width, height);
}

void ClosePreviewWindow() {
  if (Sys.ready) Sys.backend->closePreview();
}

int IsPreviewOpen() { return Sys.ready ? Sys.backend->previewOpen() : 0; }

int PresentPreview(int image) {
  if (!Sys.ready || !Sys.backend->previewOpen()) return -1;
  int w = 0, h = 0;
  const uint32_t* pixels = GetImagePixels(image, &w, &h);
  if (!pixels) return -1;
  return Sys.backend->presentPreview(pixels, w, h);
}

int CountDisplays() { return Sys.ready ? Sys.backend->displayCount() : 0; }
int OutputDisplay() { return Sys.ready ? Sys.backend->outputDisplay() : 0; }

int MoveOutputToNextDisplay() {
  if (!Sys.ready) return -1;
  const int count = Sys.backend->displayCount();
  if (count < 2) return -1;
  const int next = (Sys.backend->outputDisplay() + 1) % count;
  if (Sys.backend->moveOutput(next) != 0) return -1;
  Sys.config.display = next;
  return next;
}

void SayOutputMoved(int goneDisplay, int newDisplay) {
  Sys.config.display = newDisplay;
  std::fprintf(stderr, "vj-vorel: monitor %d went away; the output is now on monitor %d\n", goneDisplay,
               newDisplay);
}

int GetNowMs() {
  // The clock runs before the platform is up too (the seed of the first song).
  const SysBackend* clock = Sys.config.virtualBackend ? &VirtualBackend : &SdlBackend;
  return clock->nowMs();
}

void SleepMs(int ms) {
  if (ms <= 0) return;
  (Sys.config.virtualBackend ? &VirtualBackend : &SdlBackend)->sleepMs(ms);
}

void GetLocalDateTime(DateTime* out) {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  out->year = t.tm_year + 1900;
  out->month = t.tm_mon + 1;
  out->day = t.tm_mday;
  out->hour = t.tm_hour;
  out->minute = t.tm_min;
  out->second = t.tm_sec;
}

int64_t GetSteadyUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

int64_t GetProcessCpuUs() {
  timespec t{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return 0;
  return (int64_t)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

int64_t GetThreadCpuUs() {
  timespec t{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
  return (int64_t)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

void SeedRandom(uint32_t seed) { Sys.rngState = seed; }

int GetRandom(int n) {
  if (n <= 0) return 0;
  // Rejection sampling keeps every value of 0..n equally likely.
  uint64_t range = (uint64_t)n + 1;
  uint64_t limit = UINT64_MAX - UINT64_MAX % range;
  uint64_t r;
  do r = NextRandom();
  while (r >= limit);
  return (int)(r % range);
}

int GetAllKeyStates(unsigned char states[256]) {
  if (!Sys.ready) {
    std::memset(states, 0, 256);
    return -1;
  }
  int result = Sys.backend->keyStates(states);
  for (int i = 0; i < 256; ++i) states[i] |= Sys.pressedKeys[i];
  std::memset(Sys.pressedKeys, 0, sizeof Sys.pressedKeys);
  return result;
}

int GetMousePoint(int* x, int* y) { return Sys.ready ? Sys.backend->mousePoint(x, y) : -1; }
int GetMouseButtons() {
  if (!Sys.ready) return 0;
  int bits = Sys.backend->mouseButtons() | Sys.pressedButtons;
  Sys.pressedButtons = 0;
  return bits;
}
int TakeWheelNotches() { return Sys.ready ? Sys.backend->takeWheel() : 0; }
