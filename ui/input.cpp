#include "ui/input.h"

#include <cstring>

#include "platform/sys.h"

int KeyHeldFrames[256];
MouseStateRecord MouseState;
int PanelSelection, WaveformItem, WindowStyleStep;
int ShowCreditTitle, ShowGuidance, ShowClock, ShowPlaylist, ShowDebug, InvertScreen;

void SampleKeyboard() {
  unsigned char states[256] = {};
  GetAllKeyStates(states);
  for (int i = 0; i < 256; ++i) KeyHeldFrames[i] = states[i] ? KeyHeldFrames[i] + 1 : 0;
}

int SampleMouse() {
  int x = 0, y = 0;
  if (GetMousePoint(&x, &y) != 0) return -1;
  MouseState.x = x;
  MouseState.y = y;
  int bits = GetMouseButtons();
  for (int b = 0; b < 8; ++b) MouseState.buttons[b] = (bits >> b) & 1 ? MouseState.buttons[b] + 1 : 0;
  MouseState.wheel = TakeWheelNotches();
  return 0;
}

// The key bindings come with a later part of the system.
void HandleKeys() {}

void ResetInputModule() {
  std::memset(KeyHeldFrames, 0, sizeof KeyHeldFrames);
  std::memset(&MouseState, 0, sizeof MouseState);
  PanelSelection = WaveformItem = WindowStyleStep = 0;
  ShowCreditTitle = ShowGuidance = ShowClock = ShowPlaylist = ShowDebug = InvertScreen = 0;
}
