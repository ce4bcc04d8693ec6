// The one record of every settable value, its defaults, and the Loop layer's
// drift direction derived from the Angle knob.
#pragma once

struct SettingsRecord {
  // Global: kept across songs.
  int WindowMode;  // 1 window, 0 full screen
  int Red, Green, Blue, Volume;  // percent
  int Decay, Time, Intensity, Quickness, Angle, Pitch;
  int WaveformChannel, WaveformInterval, WaveformDirection;
  int WaveformColor, WaveformThickness, WaveformLayer;
  int MusicNext;
  int SceneryNext, ColorNext, LoopNext, MonochromeNext, FaceNext;
  int ShowTitle, ShotFileFormat, ControlPanelMode, FirstMusic;
  int LyricsVertical, LyricsHorizontal;
  // Per song: reset at every song switch.
  int IfPosition, IfResumeOffset;
  int LocalLoopStart, LocalLoopEnd;
  double LocalVolume, LocalIntensity;
  double LocalIntensityS, LocalIntensityC, LocalIntensityL, LocalIntensityM;
  double LocalQuickness;
  double LocalBpm, LocalBpmOffset, LocalBpmAmount;
  char Title[256];
  char Artist[256];
  char Lyrics[32][256];
  int LyricsFontSize;  // -1: to be fitted again
};

constexpr int NoPendingPosition = 2147483647;  // IfPosition when nothing is pending

extern SettingsRecord Settings;
extern double LoopDirection;  // radians

void RestoreDefaults();
void DeriveLoopDirection();

// The ten knobs in their panel order.
enum KnobId : int {
  KnobRed = 1, KnobGreen, KnobBlue, KnobVolume, KnobDecay,
  KnobTime, KnobIntensity, KnobQuickness, KnobAngle, KnobPitch,
};
// Adds delta to a knob and clamps it to the knob's range; returns the new value
// (-1000 for an unknown knob).
int StepKnob(int knob, int delta);
// The six Waveform settings by item (0 channel, 1 interval, 2 direction,
// 3 colour, 4 thickness, 5 layer) and their ranges.
extern const int WaveformMin[6];
extern const int WaveformMax[6];
// Adds delta to a Waveform setting; a result past one end of its range becomes
// the other end. Returns the new value (-1 for an unknown item).
int StepWaveformSetting(int item, int delta);
int GetWaveformSetting(int item);
// The window mode the program is in: 1 window, 0 full screen.
void SetWindowModeSetting(int windowed);
// The end-of-run clamps of the script interpreter.
void ClampSettings();
// Per-song fields back to their defaults (what a song switch resets of the record).
void ResetSongSettings();
// The title line shown in place of a song's: title (cut to 255 bytes), no artist.
void SetSongTitle(const char* title);
// The lyrics block's font size, fitted by the lyrics overlay; -1 fits it again.
void SetLyricsFontSize(int size);
// Tests: defaults and LoopDirection 0.
void ResetSettingsModule();
