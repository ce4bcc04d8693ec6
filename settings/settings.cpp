#include "settings/settings.h"

#include <cmath>
#include <cstring>

#include "platform/sys.h"

SettingsRecord Settings;
double LoopDirection = 0.0;

void ResetSongSettings() {
  Settings.IfPosition = NoPendingPosition;
  Settings.IfResumeOffset = 0;
  Settings.LocalLoopStart = 0;
  Settings.LocalLoopEnd = -1;
  Settings.LocalVolume = 1.0;
  Settings.LocalIntensity = 1.0;
  Settings.LocalIntensityS = 1.0;
  Settings.LocalIntensityC = 1.0;
  Settings.LocalIntensityL = 1.0;
  Settings.LocalIntensityM = 1.0;
  Settings.LocalQuickness = 1.0;
  Settings.LocalBpm = 0.0;
  Settings.LocalBpmOffset = 0.0;
  Settings.LocalBpmAmount = 1.0;
  std::memset(Settings.Lyrics, 0, sizeof Settings.Lyrics);
  Settings.LyricsFontSize = -1;
}

void RestoreDefaults() {
  Settings.WindowMode = 1;
  Settings.Red = 100;
  Settings.Green = 100;
  Settings.Blue = 100;
  Settings.Volume = 100;
  Settings.Decay = 30;
  Settings.Time = 60;
  Settings.Intensity = 30;
  Settings.Quickness = 30;
  Settings.Angle = 360;
  Settings.Pitch = 0;
  Settings.WaveformChannel = 2;
  Settings.WaveformInterval = 50;
  Settings.WaveformDirection = 0;
  Settings.WaveformColor = 15;
  Settings.WaveformThickness = 1;
  Settings.WaveformLayer = 1;
  Settings.MusicNext = 1;
  Settings.SceneryNext = -1;
  Settings.ColorNext = -1;
  Settings.LoopNext = -1;
  Settings.MonochromeNext = -1;
  Settings.FaceNext = -1;
  Settings.ShowTitle = 180;
  Settings.ShotFileFormat = 0;
  Settings.ControlPanelMode = 1;
  Settings.FirstMusic = 0;
  Settings.LyricsVertical = 2;
  Settings.LyricsHorizontal = 1;
  ResetSongSettings();
  std::memset(Settings.Title, 0, sizeof Settings.Title);
  std::memset(Settings.Artist, 0, sizeof Settings.Artist);
}

void DeriveLoopDirection() {
  const double pi = 3.14159265358979323846;
  if (Settings.Angle < 360) {
    LoopDirection = Settings.Angle * pi / 180;
  } else {
    int r = GetRandom(10000);
    LoopDirection = r * 2 * pi / 10000 - pi;
  }
}

static int ClampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

void ClampSettings() {
  Settings.Red = ClampInt(Settings.Red, 0, 100);
  Settings.Green = ClampInt(Settings.Green, 0, 100);
  Settings.Blue = ClampInt(Settings.Blue, 0, 100);
  Settings.Volume = ClampInt(Settings.Volume, 0, 100);
  Settings.Intensity = ClampInt(Settings.Intensity, 0, 100);
  Settings.Quickness = ClampInt(Settings.Quickness, 0, 100);
  Settings.Decay = ClampInt(Settings.Decay, 1, 300);
  Settings.Time = ClampInt(Settings.Time, 1, 3601);
  Settings.Angle = ClampInt(Settings.Angle, 0, 360);
  Settings.Pitch = ClampInt(Settings.Pitch, -12, 12);
  if (Settings.LocalLoopStart < -1) Settings.LocalLoopStart = -1;
  if (Settings.LocalLoopEnd < -1) Settings.LocalLoopEnd = -1;
}

static int* KnobField(int knob) {
  switch (knob) {
    case KnobRed: return &Settings.Red;
    case KnobGreen: return &Settings.Green;
    case KnobBlue: return &Settings.Blue;
    case KnobVolume: return &Settings.Volume;
    case KnobDecay: return &Settings.Decay;
    case KnobTime: return &Settings.Time;
    case KnobIntensity: return &Settings.Intensity;
    case KnobQuickness: return &Settings.Quickness;
    case KnobAngle: return &Settings.Angle;
    case KnobPitch: return &Settings.Pitch;
    default: return nullptr;
  }
}

int StepKnob(int knob, int delta) {
  // Ranges by knob, index 1..10.
  static const int low[11] = {0, 0, 0, 0, 0, 1, 1, 0, 0, 0, -12};
  static const int high[11] = {0, 100, 100, 100, 100, 300, 3601, 100, 100, 360, 12};
  int* field = KnobField(knob);
  if (!field) return -1000;
  *field = ClampInt(*field + delta, low[knob], high[knob]);
  return *field;
}

const int WaveformMin[6] = {0, 1, 0, 0, 1, 0};
const int WaveformMax[6] = {2, 500, 3, 15, 10, 5};

static int* WaveformField(int item) {
  switch (item) {
    case 0: return &Settings.WaveformChannel;
    case 1: return &Settings.WaveformInterval;
    case 2: return &Settings.WaveformDirection;
    case 3: return &Settings.WaveformColor;
    case 4: return &Settings.WaveformThickness;
    case 5: return &Settings.WaveformLayer;
    default: return nullptr;
  }
}

int StepWaveformSetting(int item, int delta) {
  int* field = WaveformField(item);
  if (!field) return -1;
  int v = *field + delta;
  if (v < WaveformMin[item]) v = WaveformMax[item];
  else if (v > WaveformMax[item]) v = WaveformMin[item];
  *field = v;
  return v;
}

int GetWaveformSetting(int item) {
  const int* field = WaveformField(item);
  return field ? *field : -1;
}

void SetWindowModeSetting(int windowed) { Settings.WindowMode = windowed ? 1 : 0; }

void ResetSettingsModule() {
  std::memset(&Settings, 0, sizeof Settings);
  RestoreDefaults();
  LoopDirection = 0.0;
}

void SetSongTitle(const char* title) {
  std::memset(Settings.Title, 0, sizeof Settings.Title);
  std::memset(Settings.Artist, 0, sizeof Settings.Artist);
  if (title) std::strncpy(Settings.Title, title, sizeof Settings.Title - 1);
}

void SetLyricsFontSize(int size) { Settings.LyricsFontSize = size; }
