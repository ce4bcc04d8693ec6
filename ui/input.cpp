#include "ui/input.h"

#include <cstring>

#include "platform/sys.h"

InputState Input;

void SampleKeyboard() {
  unsigned char states[256] = {};
  GetAllKeyStates(states);
  for (int i = 0; i < 256; ++i) Input.KeyHeldFrames[i] = states[i] ? Input.KeyHeldFrames[i] + 1 : 0;
}

int SampleMouse() {
  int x = 0, y = 0;
  if (GetMousePoint(&x, &y) != 0) return -1;
  Input.MouseState.x = x;
  Input.MouseState.y = y;
  int bits = GetMouseButtons();
  for (int b = 0; b < 8; ++b) Input.MouseState.buttons[b] = (bits >> b) & 1 ? Input.MouseState.buttons[b] + 1 : 0;
  Input.MouseState.wheel = TakeWheelNotches();
  return 0;
}

// The key bindings come with a later part of the system.
void HandleKeys() {}

void ResetInputModule() { Input = InputState(); }
