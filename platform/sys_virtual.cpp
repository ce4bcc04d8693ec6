// The virtual back end, for the tests and for rendering to video: no
// window, a virtual clock that sleeps move (and with it the virtual sound
// device), scripted keys and mouse.
#include <cstdint>
#include <cstring>

#include "platform/sound.h"
#include "platform/sys.h"
#include "platform/sys_backend.h"

namespace {

// Holds every scripted input, counter and display setting of the virtual back end;
// ResetVirtualBackend brings it back to these defaults, including a cleared frame hook.
struct VirtualState {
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
  int previewOpen = 0;
  int previewPresents = 0;
  int displays = 1;
  int outputDisplay = 0;
  int removedDisplay = -1;  // taken away, seen by the next PollWindow
};

VirtualState Virtual;
int Open(const PlatformConfig& config) {
  Virtual.windowed = config.windowed;
  // An out-of-range display falls back to the first, e.g. display 3 with one display gives output
  // 0.
  Virtual.outputDisplay = config.display >= 0 && config.display < Virtual.displays ? config.display : 0;
  return 0;
}
void Close() { Virtual.previewOpen = 0; }
void SetTitle(const char*) {}
void SetIcon() {}

// Counts the frame and calls the hook with that count before handling a removed display, so a hook
// that calls VirtualRemoveDisplay is handled in this same call; once a close is requested every
// later call returns -1 until reset.
int PollWindow() {
  ++Virtual.frames;
  if (Virtual.hook) Virtual.hook(Virtual.frames, Virtual.hookUser);
  if (Virtual.removedDisplay >= 0) {
    const int gone = Virtual.removedDisplay;
    Virtual.removedDisplay = -1;
    // E.g. output 2: removing display 1 makes it 1, removing display 2 moves it to 0 and reports
    // the move as (2, 0).
    if (Virtual.outputDisplay == gone) {
      Virtual.outputDisplay = 0;
      SayOutputMoved(gone, 0);
    } else if (Virtual.outputDisplay > gone) {
      --Virtual.outputDisplay;  // the monitors after it move up one number
    }
  }
  return Virtual.closeRequested ? -1 : 0;
}

int IsActive() { return Virtual.active; }
void ShowPointer(int) {}

int SwitchWindowMode(int windowed) {
  if (Virtual.refuseWindowMode) return -1;
  Virtual.windowed = windowed;
  return 0;
}

void SetStyle(int, int) {}

int Present() {
  ++Virtual.presents;
  return 0;
}

int NowMs() { return Virtual.clockMs; }
// Does not wait: the virtual clock and the virtual sound device move on by ms at once.
void Sleep(int ms) { VirtualAdvanceMs(ms); }

int KeyStates(unsigned char states[256]) {
  std::memcpy(states, Virtual.keys, 256);
  return 0;
}

int MousePoint(int* x, int* y) {
  *x = Virtual.mouseX;
  *y = Virtual.mouseY;
  return 0;
}

int MouseButtons() { return Virtual.mouseButtons; }

// Notches from all VirtualSetMouse calls since the last take add up; taking them clears the sum.
int TakeWheel() {
  int n = Virtual.wheel;
  Virtual.wheel = 0;
  return n;
}

int OpenPreview(const PlatformConfig&, int, int) {
  Virtual.previewOpen = 1;
  return 0;
}
void ClosePreview() { Virtual.previewOpen = 0; }
int PreviewOpen() { return Virtual.previewOpen; }
int PresentPreviewPixels(const uint32_t*, int, int) {
  ++Virtual.previewPresents;
  return 0;
}
int DisplayCount() { return Virtual.displays; }
int CurrentOutputDisplay() { return Virtual.outputDisplay; }
int MoveOutput(int display) {
  // An out-of-range display is refused with -1 and the output stays where it was.
  if (display < 0 || display >= Virtual.displays) return -1;
  Virtual.outputDisplay = display;
  return 0;
}

}  // namespace

const SysBackend VirtualBackend = {
    .open = Open,
    .close = Close,
    .setTitle = SetTitle,
    .setIcon = SetIcon,
    .processMessages = PollWindow,
    .isActive = IsActive,
    .setMouseVisible = ShowPointer,
    .changeWindowMode = SwitchWindowMode,
    .applyWindowStyle = SetStyle,
    .readyScreen = [] { return 0; },
    .prepareScreen = [] {},
    .present = Present,
    .nowMs = NowMs,
    .sleepMs = Sleep,
    .keyStates = KeyStates,
    .mousePoint = MousePoint,
    .mouseButtons = MouseButtons,
    .takeWheel = TakeWheel,
    .openPreview = OpenPreview,
    .closePreview = ClosePreview,
    .previewOpen = PreviewOpen,
    .presentPreview = PresentPreviewPixels,
    .displayCount = DisplayCount,
    .outputDisplay = CurrentOutputDisplay,
    .moveOutput = MoveOutput,
};

void ResetVirtualBackend() { Virtual = VirtualState(); }

void VirtualAdvanceMs(int ms) {
  if (ms <= 0) return;
  // Added as unsigned so the sum cannot overflow a signed int, then masked to 31 bits to stay
  // non-negative, e.g. 0x7FFFFFFE + 3 gives 1.
  Virtual.clockMs = (int)(((unsigned)Virtual.clockMs + (unsigned)ms) & 0x7FFFFFFFu);
  SoundAdvanceVirtualDevice(ms);
}
void VirtualSetKey(int scanCode, int down) {
  if (scanCode < 0 || scanCode >= 256) return;
  // Only an up-to-down change is reported, so holding a key across several calls notes one press.
  if (down && !Virtual.keys[scanCode]) NoteKeyPress(scanCode);
  Virtual.keys[scanCode] = down ? 1 : 0;
}
void VirtualSetMouse(int x, int y, int buttons, int wheelNotchesTurned) {
  Virtual.mouseX = x;
  Virtual.mouseY = y;
  // Only newly pressed buttons are reported: held 1, now 3 reports 2.
  NoteButtonPress(buttons & ~Virtual.mouseButtons);
  Virtual.mouseButtons = buttons;
  Virtual.wheel += wheelNotchesTurned;
}
void VirtualRequestClose() { Virtual.closeRequested = 1; }
void VirtualSetActive(int active) { Virtual.active = active; }
void VirtualRefuseWindowMode(int refuse) { Virtual.refuseWindowMode = refuse; }
void VirtualSetFrameHook(void (*hook)(int, void*), void* user) {
  Virtual.hook = hook;
  Virtual.hookUser = user;
}
int VirtualPresentCount() { return Virtual.presents; }
int VirtualPreviewPresentCount() { return Virtual.previewPresents; }
// A count below 1 is kept at 1, so there is always a display 0 to fall back to.
void VirtualSetDisplayCount(int count) { Virtual.displays = count > 0 ? count : 1; }
void VirtualRemoveDisplay(int index) {
  // The last display is never removed; the removal only takes effect at the next PollWindow, which
  // renumbers the output.
  if (index < 0 || index >= Virtual.displays || Virtual.displays < 2) return;
  --Virtual.displays;
  Virtual.removedDisplay = index;
}
