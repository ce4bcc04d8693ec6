// Keyboard and mouse sampling and the key bindings.
#pragma once

struct MouseStateRecord {
  int x, y;
  int wheel;
  int buttons[8];  // held-frame counters
};

struct InputState {
  int KeyHeldFrames[256] = {};  // by DirectInput scan code
  MouseStateRecord MouseState = {};
  int PanelSelection = 0, WaveformItem = 0, WindowStyleStep = 0;
  int ShowCreditTitle = 0, ShowGuidance = 0, ShowClock = 0, ShowPlaylist = 0, ShowDebug = 0,
      InvertScreen = 0;
};

extern InputState Input;

inline bool RepeatDue(int count) { return count == 1 || count > 14; }
void SampleKeyboard();
int SampleMouse();
void HandleKeys();
void ResetInputModule();
