// Keyboard and mouse sampling and the key bindings.
#pragma once

struct MouseStateRecord {
  int x, y;
  int wheel;
  int buttons[8];  // held-frame counters
};

extern int KeyHeldFrames[256];
extern MouseStateRecord MouseState;
extern int PanelSelection, WaveformItem, WindowStyleStep;
extern int ShowCreditTitle, ShowGuidance, ShowClock, ShowPlaylist, ShowDebug, InvertScreen;

inline bool RepeatDue(int count) { return count == 1 || count > 14; }
void SampleKeyboard();
int SampleMouse();
void HandleKeys();
void ResetInputModule();
