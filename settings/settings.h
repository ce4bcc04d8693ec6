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
// The end-of-run clamps of the script interpreter.
void ClampSettings();
// Per-song fields back to their defaults (what a song switch resets of the record).
void ResetSongSettings();
// Tests: defaults and LoopDirection 0.
void ResetSettingsModule();
