// The headless window for tests: no window, a virtual clock that sleeps move
// (and with it the virtual sound device), scripted keys and mouse.
#include <cstring>

#include "platform/sound.h"
#include "platform/sys.h"
#include "platform/sys_backend.h"

namespace {

// The test back end's one state: the virtual clock, keys and mouse as scripted, counts of frames
// and presents, and the frame hook.
struct HeadlessState {
  int clockMs = 1000;  // not 0: 0 means "never" to the frame pacing
  unsigned char keys[256] = {};
  int mouseX = 0, mouseY = 0, mouseButtons = 0, wheel = 0;
  int closeRequested = 0;
  int active = 1;
  int refuseWindowMode = 0;
  int frames = 0;
  int presents = 0;
  void (*hook)(int, void*) = nullptr;
  void* hookUser = nullptr;
  int windowed = 1;
};

HeadlessState Headless;
// Only the window mode is recorded; nothing is created, and opening never fails.
int Open(const PlatformConfig& config) {
  Headless.windowed = config.windowed;
  return 0;
}
void Close() {}
void SetTitle(const char*) {}
void SetIcon() {}

// Each call counts as a frame, and the hook runs before the close is checked, so a hook that calls
// HeadlessRequestClose ends the run on that same call.
int PollWindow() {
  ++Headless.frames;
  if (Headless.hook) Headless.hook(Headless.frames, Headless.hookUser);
  return Headless.closeRequested ? -1 : 0;
}

int IsActive() { return Headless.active; }
void ShowPointer(int) {}

// While refusing, the mode stays as it was and -1 goes back to ChangeWindowMode, which then leaves
// its config unchanged.
int SwitchWindowMode(int windowed) {
  if (Headless.refuseWindowMode) return -1;
  Headless.windowed = windowed;
  return 0;
}

void SetStyle(int, int) {}

int Present() {
  ++Headless.presents;
  return 0;
}

int NowMs() { return Headless.clockMs; }
// Sleeping does not wait: it moves the virtual clock and the virtual sound device by ms and
// returns.
void Sleep(int ms) { HeadlessAdvanceMs(ms); }

int KeyStates(unsigned char states[256]) {
  std::memcpy(states, Headless.keys, 256);
  return 0;
}

int MousePoint(int* x, int* y) {
  *x = Headless.mouseX;
  *y = Headless.mouseY;
  return 0;
}

int MouseButtons() { return Headless.mouseButtons; }

// Notches add up over HeadlessSetMouse calls until taken here; taking resets them to zero.
int TakeWheel() {
  int n = Headless.wheel;
  Headless.wheel = 0;
  return n;
}

}  // namespace

const SysBackend HeadlessBackend = {
    .open = Open,
    .close = Close,
    .setTitle = SetTitle,
    .setIcon = SetIcon,
    .processMessages = PollWindow,
    .isActive = IsActive,
    .setMouseVisible = ShowPointer,
    .changeWindowMode = SwitchWindowMode,
    .applyWindowStyle = SetStyle,
    .present = Present,
    .nowMs = NowMs,
    .sleepMs = Sleep,
    .keyStates = KeyStates,
    .mousePoint = MousePoint,
    .mouseButtons = MouseButtons,
    .takeWheel = TakeWheel,
};

// Assigning a fresh state puts every field back to its default, the clock to 1000 ms and the hook
// to none.
void ResetHeadlessBackend() { Headless = HeadlessState(); }

void HeadlessAdvanceMs(int ms) {
  if (ms <= 0) return;
  // The sum is taken unsigned and cut to 31 bits, so the clock wraps within 0..2^31-1 without
  // signed overflow: 2147483000 + 1000 gives 352.
  Headless.clockMs = (int)(((unsigned)Headless.clockMs + (unsigned)ms) & 0x7FFFFFFFu);
  SoundAdvanceVirtualDevice(ms);
}
void HeadlessSetKey(int scanCode, int down) {
  if (scanCode < 0 || scanCode >= 256) return;
  // Only an up-to-down change is noted, so a key pressed and released between two samples still
  // reads down once.
  if (down && !Headless.keys[scanCode]) NoteKeyPress(scanCode);
  Headless.keys[scanCode] = down ? 1 : 0;
}
void HeadlessSetMouse(int x, int y, int buttons, int wheelNotchesTurned) {
  Headless.mouseX = x;
  Headless.mouseY = y;
  // Buttons already held are masked out, so only new presses are noted: held 1, then 3, notes 2.
  NoteButtonPress(buttons & ~Headless.mouseButtons);
  Headless.mouseButtons = buttons;
  Headless.wheel += wheelNotchesTurned;
}
void HeadlessRequestClose() { Headless.closeRequested = 1; }
void HeadlessSetActive(int active) { Headless.active = active; }
void HeadlessRefuseWindowMode(int refuse) { Headless.refuseWindowMode = refuse; }
void HeadlessSetFrameHook(void (*hook)(int, void*), void* user) {
  Headless.hook = hook;
  Headless.hookUser = user;
}
int HeadlessPresentCount() { return Headless.presents; }
