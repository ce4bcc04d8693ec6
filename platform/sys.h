// The platform's system half: start-up and shutdown, the window, the clock,
// random numbers and input. Two back ends: SDL2 (the live program) and a
// virtual one (no window, a virtual clock and sound device, scripted input)
// for the tests and for rendering a show to video.
#pragma once
#include <cstdint>

// ---- set before PlatformInit ------------------------------------------------
void SetWindowStyle(int style);          // 0 framed, 2 borderless
void SetWindowResizable(int allow);      // picture is stretched to the client area either way
void SetRunWhileInactive(int on);
void SetSingleInstance(int on);          // on: a second running instance fails PlatformInit
void SetWindowTitle(const char* title);  // UTF-8 or cp932
void SetWindowIconDefault();             // the program's own icon
void SetWindowModeFlag(int windowed);    // 1 window, 0 desktop full screen
void SetWindowDisplay(int index);        // monitor 0, 1, ...; -1 (default) the desktop's choice
void SetPreviewDisplay(int index);       // the preview window's monitor; -1 the desktop's choice
void UseVirtualBackend(int on);         // before PlatformInit; tests and --render
int IsVirtualBackend();

// ---- life -------------------------------------------------------------------
int PlatformInit();       // 0 ok, -1 failure (no display, second instance, ...)
void PlatformShutdown();  // releases every image, font and sound; safe to call twice
int IsPlatformReady();
const char* PlatformLastError();  // why PlatformInit failed, for the one stderr line
// Makes what draws into the window, before the first PresentScreen. It waits
// for the question PlatformInit starts (does OpenGL draw in software?), so
// the start-up work in between overlaps it. 0 ok, -1 with the error set.
int ReadyScreen();

// The monitors as the window sees them, without opening one.
struct DisplayInfo {
  int index;
  char name[128];
  int x, y, width, height;  // the monitor's area on the desktop
};
// Calls each for every monitor; the count, or -1 when there is no display
// (the reason in PlatformLastError).
int ListDisplays(void (*each)(const DisplayInfo& display, void* user), void* user);
// ---- ending signals ---------------------------------------------------------
// While watched, SIGINT, SIGTERM and SIGHUP do not end the process: they are
// remembered for the frame loop to end the program cleanly. A signal ignored
// when the program started stays ignored (nohup, a background job). Watches
// nest; the last unwatch puts the previous handling back.
void WatchEndSignals();
void UnwatchEndSignals();
int CaughtEndSignal();  // the last signal caught while watched; 0 none or not watched

// ---- single instance ----------------------------------------------------------
// The lock that keeps a second instance out (SetSingleInstance), in a folder
// only this user can write: $XDG_RUNTIME_DIR, else vj-vorel-UID in $TMPDIR or
// /tmp, else ~/.cache/vj-vorel; a folder owned by someone else, open to
// others or reached through a link is passed over.
enum : int { InstanceLocked = 0, InstanceRunning = 1, InstanceNoLockPlace = -1 };
// InstanceNoLockPlace: no private folder could be found or made; the program
// runs without the lock (it must not be kept from running for that).
int AcquireInstanceLock();
void ReleaseInstanceLock();
// The lock file held, "" when none.
const char* InstanceLockPath();

// ---- window -----------------------------------------------------------------
int ProcessMessages();            // 0 normally, -1 once the window has been closed
int IsWindowActive();             // 1 when our window has the focus
void SetMouseVisible(int visible);
int ChangeWindowMode(int windowed);  // at run time; 0 when the switch was made
void ApplyWindowStyle(int style, int resizable);  // at run time (framed/borderless cycle)
// Before each picture is drawn: the back buffer may be moved into the
// window's own memory, where it then stays valid until the next call.
void PrepareScreen();
int PresentScreen();              // shows the back buffer, waits for vertical retrace

// ---- preview window (the performer's) ----------------------------------------
// A second window, framed and resizable, beside the output window: it shows
// an image of any size kept in proportion (black bars), without waiting for
// vertical retrace (the output window already paces the frame). While it is
// open the mouse is read in it: GetMousePoint gives the point in the
// image's pixels, or -1, -1 when the pointer is elsewhere.
int OpenPreviewWindow(int width, int height);  // 0 open (or already open); -1 failure
void ClosePreviewWindow();
int IsPreviewOpen();
int PresentPreview(int image);  // an ImageHandle of that size; 0 ok

// ---- monitors ----------------------------------------------------------------
int CountDisplays();   // monitors of the desktop now; 0 before PlatformInit
int OutputDisplay();   // the monitor the output window is on
// Moves the output window to the next monitor (after the last, the first),
// staying in full screen when it is; the new monitor's index, -1 with one
// monitor only. When a monitor goes away while the output window is on it,
// the output moves to one that remains, with one line on stderr.
int MoveOutputToNextDisplay();

// ---- time and random --------------------------------------------------------
int GetNowMs();           // 0..2^31-1, wraps
void SleepMs(int ms);     // ms <= 0 returns at once
struct DateTime { int year, month, day, hour, minute, second; };
void GetLocalDateTime(DateTime* out);
// Processor time the calling thread has used, in microseconds (frame logs).
int64_t GetThreadCpuUs();
// Processor time of the whole process (every thread), in microseconds.
int64_t GetProcessCpuUs();
// The machine's steady clock in microseconds: real time even on the virtual
// back end, for timings and progress (not the show's clock, GetNowMs).
int64_t GetSteadyUs();
void SeedRandom(uint32_t seed);
int GetRandom(int n);     // uniform in 0..n inclusive; 0 for n <= 0

// ---- input ------------------------------------------------------------------
// Keys by DirectInput scan code (the numbering the bindings are written in).
enum : int {
  KeyEscape = 0x01, Key1 = 0x02, Key2 = 0x03, Key3 = 0x04, Key4 = 0x05, Key5 = 0x06,
  Key6 = 0x07, Key7 = 0x08, Key8 = 0x09, Key9 = 0x0A, Key0 = 0x0B,
  KeyQ = 0x10, KeyW = 0x11, KeyE = 0x12, KeyR = 0x13, KeyT = 0x14, KeyY = 0x15,
  KeyU = 0x16, KeyI = 0x17, KeyO = 0x18, KeyP = 0x19, KeyReturn = 0x1C,
  KeyA = 0x1E, KeyS = 0x1F, KeyD = 0x20, KeyF = 0x21, KeyG = 0x22, KeyH = 0x23,
  KeyJ = 0x24, KeyK = 0x25, KeyL = 0x26, KeyZ = 0x2C, KeyX = 0x2D, KeyC = 0x2E,
  KeyV = 0x2F, KeyB = 0x30, KeyN = 0x31, KeyM = 0x32, KeySpace = 0x39,
  KeyF1 = 0x3B, KeyF2 = 0x3C, KeyF3 = 0x3D, KeyF4 = 0x3E, KeyF5 = 0x3F,
  KeyF6 = 0x40, KeyF7 = 0x41, KeyF8 = 0x42, KeyF9 = 0x43, KeyF10 = 0x44,
  KeyF11 = 0x57, KeyF12 = 0x58,
  KeyUp = 0xC8, KeyLeft = 0xCB, KeyRight = 0xCD, KeyDown = 0xD0,
};
int GetAllKeyStates(unsigned char states[256]);  // byte i non-zero while key i is down
int GetMousePoint(int* x, int* y);  // picture pixels (window scaling undone); -1 on failure
int GetMouseButtons();              // bit 0 left, 1 right, 2 middle, 3..7 further
int TakeWheelNotches();             // whole notches since the last call, away from user > 0

// ---- virtual back end (tests and --render) ------------------------------------
void VirtualAdvanceMs(int ms);           // moves the virtual clock (and the virtual sound device)
void VirtualSetKey(int scanCode, int down);
void VirtualSetMouse(int x, int y, int buttons, int wheelNotches);
void VirtualRequestClose();              // the next ProcessMessages reports the window closed
void VirtualSetActive(int active);
void VirtualRefuseWindowMode(int refuse);  // 1: ChangeWindowMode fails (-1)
// Called at the top of every ProcessMessages with the number of calls so far
// (1 for the first frame); a test scripts a run with it.
void VirtualSetFrameHook(void (*hook)(int frame, void* user), void* user);
int VirtualPresentCount();
int VirtualPreviewPresentCount();
// The virtual desktop's monitors (1 at the start) and taking one away: the
// next ProcessMessages sees it gone.
void VirtualSetDisplayCount(int count);
void VirtualRemoveDisplay(int index);
