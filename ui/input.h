// Keyboard and mouse sampling and the key bindings.
#pragma once
#include "settings/settings.h"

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

// What PanelSelection holds: nothing; a knob with a panel of its own, by its
// KnobId (KnobRed .. KnobPitch); an image layer, PanelScenery + its
// VisualLayer; or the Waveform table.
constexpr int PanelNothing = 0;
constexpr int PanelScenery = 20, PanelColor = 21, PanelLoop = 22, PanelMonochrome = 23,
              PanelFace = 24;
constexpr int PanelWaveform = 30;
constexpr bool IsKnobSelection(int selection) {
  return selection >= KnobRed && selection <= KnobPitch;
}
constexpr bool IsLayerSelection(int selection) {
  return selection >= PanelScenery && selection <= PanelFace;
}
constexpr int SelectedLayer(int selection) { return selection - PanelScenery; }

// A held key acts on its first frame and on every frame after its 14th.
inline bool RepeatDue(int count) { return count == 1 || count > 14; }
void SampleKeyboard();
int SampleMouse();

// What the key handler asks of the frame loop.
enum KeyRequest : int { KeysGoOn = 0, KeysAskClosing = 1 };
// The key bindings of one running frame of an active window. Returns
// KeysAskClosing when Escape has been held for 60 frames: the selection is
// already cleared then, and the caller starts the closing sequence.
int HandleKeys();
// F11: full screen, or back to the window.
void ToggleFullScreen();
void ResetInputModule();
