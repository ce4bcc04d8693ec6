#include "ui/input.h"

#include <cstdio>
#include <cstring>

#include "music/listen.h"
#include "music/player.h"
#include "music/tempo.h"
#include "platform/gfx.h"
#include "platform/sys.h"
#include "settings/script.h"
#include "settings/settings.h"
#include "ui/status.h"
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
    {KeyR, KnobRed},       {KeyG, KnobGreen},      {KeyB, KnobBlue},      {KeyV, KnobVolume},
    {KeyD, KnobDecay},     {KeyT, KnobTime},       {KeyI, KnobIntensity}, {KeyQ, KnobQuickness},
    {KeyA, KnobAngle},     {KeyP, KnobPitch},      {KeyS, PanelScenery},  {KeyC, PanelColor},
    {KeyL, PanelLoop},     {KeyM, PanelMonochrome}, {KeyF, PanelFace},    {KeyW, PanelWaveform},
};

// Up wins over Down. The knob's effects follow every acting arrow, also when
// its range held the value.
void StepKnobByArrows(int knob) {
  if (Due(KeyUp))
    StepKnob(knob, KnobStepSize(knob, Input.KeyHeldFrames[KeyUp]));
  else if (Due(KeyDown))
    StepKnob(knob, -KnobStepSize(knob, Input.KeyHeldFrames[KeyDown]));
}

void EditWaveform() {
  const int rows = WaveformRowCount;
  if (Due(KeyUp)) Input.WaveformItem = (Input.WaveformItem + rows - 1) % rows;
  if (Due(KeyDown)) Input.WaveformItem = (Input.WaveformItem + 1) % rows;
  const int row = Input.WaveformItem, knob = WaveformKnob(row);
  if (Due(KeyLeft)) StepWaveformSetting(row, -KnobStepSize(knob, Input.KeyHeldFrames[KeyLeft]));
  if (Due(KeyRight)) StepWaveformSetting(row, KnobStepSize(knob, Input.KeyHeldFrames[KeyRight]));
}

void ActOnSelection(int selection) {
  if (IsKnobSelection(selection)) {
    StepKnobByArrows(selection);
  } else if (IsLayerSelection(selection)) {
    if (Due(KeyUp))
      StepImage(SelectedLayer(selection), -1);
    else if (Due(KeyDown))
      StepImage(SelectedLayer(selection), 1);
  } else if (selection == PanelWaveform) {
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

// The performer's window; without it the output shows everything again.
void TogglePreview() {
  if (IsPreviewOpen()) {
    ClosePreviewWindow();
  } else if (OpenPreviewWindow(ScreenWidth, ScreenHeight + StatusStripHeight) != 0) {
    std::fprintf(stderr, "vj-vorel: no preview window: %s\n", PlatformLastError());
  }
}

}  // namespace

int HandleKeys() {
  int request = KeysGoOn;
  // Every step runs on every frame; none ends the frame early.
  if (Input.KeyHeldFrames[KeyEscape] >= 60) {
    // Cleared here, before the selector keys: a selector held on this frame
    // selects again, and its panel stays while the closing screen fades in.
    Input.PanelSelection = PanelNothing;
    request = KeysAskClosing;
  }

  if (Pressed(KeyF11)) ToggleFullScreen();

  if (Pressed(KeyF9)) TogglePreview();
  if (Pressed(KeyF10)) MoveOutputToNextDisplay();

  if (Pressed(KeyF5)) {
    RestoreDefaults();
    RunScript("config.ini", 0);
  }

  // With the Waveform selected on the previous frame the arrows edit it
  // instead; while listening there are no songs to step through.
  if (Input.PanelSelection != PanelWaveform && !IsListening()) {
    if (Pressed(KeyLeft))
      UpdateSong(-1, 1);
    else if (Pressed(KeyRight))
      UpdateSong(1, 1);
  }

  if (Settings.ControlPanelMode >= 0) {
    Input.PanelSelection = PanelNothing;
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
  // Space taps the beat; held for a second it gives the beat back to detection.
  if (Pressed(KeySpace)) TapTempoNow();
  if (Input.KeyHeldFrames[KeySpace] == 60) ClearTappedTempo();
  return request;
}

void ToggleFullScreen() {
  int windowed = Settings.WindowMode == 1 ? 0 : 1;
  if (ChangeWindowMode(windowed) == 0) SetWindowModeSetting(windowed);
}

void ResetInputModule() { Input = InputState(); }
