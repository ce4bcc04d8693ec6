#include "ui/input.h"

#include <cstring>

#include "music/listen.h"
#include "music/player.h"
#include "platform/sys.h"
#include "settings/script.h"
#include "settings/settings.h"
#include "visuals/pools.h"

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

namespace {

bool Pressed(int key) { return Input.KeyHeldFrames[key] == 1; }
bool Held(int key) { return Input.KeyHeldFrames[key] > 0; }
bool Due(int key) { return RepeatDue(Input.KeyHeldFrames[key]); }

// Selector keys in the order in which they win, with the selection each makes.
struct Selector {
  int key, selection;
};
constexpr Selector Selectors[16] = {
    {KeyR, 1},  {KeyG, 2},  {KeyB, 3},  {KeyV, 4},  {KeyD, 5},  {KeyT, 6},
    {KeyI, 7},  {KeyQ, 8},  {KeyA, 9},  {KeyP, 10}, {KeyS, 20}, {KeyC, 21},
    {KeyL, 22}, {KeyM, 23}, {KeyF, 24}, {KeyW, 30},
};
constexpr int WaveformSelection = 30;
constexpr int WaveformIntervalItem = 1;

void StepKnobByArrows(int knob) {
  int delta = 0;
  if (Due(KeyUp)) {
    delta = knob == KnobTime && Input.KeyHeldFrames[KeyUp] > 90 ? 10 : 1;
  } else if (Due(KeyDown)) {
    delta = knob == KnobTime && Input.KeyHeldFrames[KeyDown] > 90 ? -10 : -1;
  }
  if (delta == 0) return;
  StepKnob(knob, delta);
  // The extra effects follow every acting arrow, also when the clamp held the value.
  if (knob == KnobVolume) SetCurrentFade(Settings.Volume * 255 / 100, 2);
  if (knob == KnobAngle) DeriveLoopDirection();
  if (knob == KnobPitch) RetuneSlots();
}

void EditWaveform() {
  if (Due(KeyUp)) Input.WaveformItem = (Input.WaveformItem + 5) % 6;
  if (Due(KeyDown)) Input.WaveformItem = (Input.WaveformItem + 1) % 6;
  bool interval = Input.WaveformItem == WaveformIntervalItem;
  if (Due(KeyLeft))
    StepWaveformSetting(Input.WaveformItem, interval && Input.KeyHeldFrames[KeyLeft] > 90 ? -3 : -1);
  if (Due(KeyRight))
    StepWaveformSetting(Input.WaveformItem, interval && Input.KeyHeldFrames[KeyRight] > 90 ? 3 : 1);
}

void ActOnSelection(int selection) {
  if (selection >= KnobRed && selection <= KnobPitch) {
    StepKnobByArrows(selection);
  } else if (selection >= 20 && selection <= 24) {
    if (Due(KeyUp))
      StepImage(selection - 20, -1);
    else if (Due(KeyDown))
      StepImage(selection - 20, 1);
  } else if (selection == WaveformSelection) {
    EditWaveform();
  }
}

void CycleWindowFrame() {
  // Step 0 stands for the start-up state: borderless, not resizable.
  static const int style[3] = {2, 0, 2};
  static const int resizable[3] = {1, 1, 0};
  ApplyWindowStyle(style[Input.WindowStyleStep], resizable[Input.WindowStyleStep]);
  Input.WindowStyleStep = (Input.WindowStyleStep + 1) % 3;
}

}  // namespace

int HandleKeys() {
  int request = KeysGoOn;
  // Every step runs on every frame; none ends the frame early.
  if (Input.KeyHeldFrames[KeyEscape] >= 60) {
    // Cleared here, before the selector keys: a selector held on this frame
    // selects again, and its panel stays while the closing screen fades in.
    Input.PanelSelection = 0;
    request = KeysAskClosing;
  }

  if (Pressed(KeyF11)) {
    int windowed = Settings.WindowMode == 1 ? 0 : 1;
    if (ChangeWindowMode(windowed) == 0) SetWindowModeSetting(windowed);
  }

  if (Pressed(KeyF5)) {
    RestoreDefaults();
    RunScript("config.ini", 0);
  }

  // With the Waveform selected on the previous frame the arrows edit it
  // instead; while listening there are no songs to step through.
  if (Input.PanelSelection != WaveformSelection && !IsListening()) {
    if (Pressed(KeyLeft))
      UpdateSong(-1, 1);
    else if (Pressed(KeyRight))
      UpdateSong(1, 1);
  }

  if (Settings.ControlPanelMode >= 0) {
    Input.PanelSelection = 0;
    for (const Selector& s : Selectors)
      if (Held(s.key)) {
        Input.PanelSelection = s.selection;
        break;
      }
    ActOnSelection(Input.PanelSelection);
  }

  if (Pressed(KeyF1)) Input.ShowGuidance ^= 1;
  // The seek bar and the playlist view are about songs.
  if (Pressed(KeyF7) && !IsListening()) Input.ShowClock ^= 1;
  if (Pressed(KeyF8) && !IsListening()) Input.ShowPlaylist ^= 1;
  if (Held(KeyC) && Pressed(KeyT)) Input.ShowCreditTitle ^= 1;
  if (Held(KeyI) && Pressed(KeyC)) Input.InvertScreen ^= 1;
  if (Held(KeyF) && Pressed(KeyW)) CycleWindowFrame();
  if (Held(KeyD) && Pressed(KeyB)) Input.ShowDebug ^= 1;
  return request;
}

void ResetInputModule() { Input = InputState(); }
