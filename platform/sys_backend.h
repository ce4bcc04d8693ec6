// Inside the platform: the window back ends behind the system module. One
// table is chosen at PlatformInit; the system module calls only through it.
#pragma once
#include <cstdint>

struct PlatformConfig {
  int style = 2;
  int resizable = 0;
  int runWhileInactive = 1;
  int singleInstance = 1;
  int windowed = 1;
  int display = -1;  // the monitor for the window and full screen; -1 the desktop's choice
  int previewDisplay = -1;  // the preview window's monitor; -1 the desktop's choice
  int virtualBackend = 0;
  char title[256] = "VJ vorel";
};

struct SysBackend {
  int (*open)(const PlatformConfig& config);  // 0 ok, -1 with the error set
  void (*close)();
  void (*setTitle)(const char* title);
  void (*setIcon)();
  int (*processMessages)();  // 0, or -1 once the window has been closed
  int (*isActive)();
  void (*setMouseVisible)(int visible);
  int (*changeWindowMode)(int windowed);  // 0 when the switch was made
  void (*applyWindowStyle)(int style, int resizable);
  int (*readyScreen)();  // 0 ok, -1 with the error set
  void (*prepareScreen)();
  int (*present)();
  int (*nowMs)();  // 0..2^31-1
  void (*sleepMs)(int ms);  // ms > 0
  int (*keyStates)(unsigned char states[256]);
  int (*mousePoint)(int* x, int* y);
  int (*mouseButtons)();
  int (*takeWheel)();
  int (*openPreview)(const PlatformConfig& config, int width, int height);  // 0 ok
  void (*closePreview)();
  int (*previewOpen)();
  int (*presentPreview)(const uint32_t* pixels, int width, int height);
  int (*displayCount)();
  int (*outputDisplay)();
  int (*moveOutput)(int display);  // 0 when moved
};

extern const SysBackend SdlBackend;
extern const SysBackend VirtualBackend;

// The one line PlatformLastError gives.
void SetPlatformError(const char* text);

// A key (by DirectInput scan code) or mouse buttons (bits as GetMouseButtons)
// went down: the next sample reports them down even when they are up again
// by then, so that a press shorter than a frame still counts for one.
void NoteKeyPress(int scanCode);
void NoteButtonPress(int bits);

// The one stderr line for a monitor that went away with the output on it.
void SayOutputMoved(int goneDisplay, int newDisplay);

// SDL's audio subsystem (output and capture), with alsa-lib's own lines about
// missing cards silenced: the program says it once itself. 0 ok.
int InitSdlAudio();
