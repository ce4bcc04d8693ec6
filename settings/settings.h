// The one record of every settable value, its defaults, the knob table (the
// values a performer changes live, with what each needs for scripts, keys
// and the panel), and the Loop layer's drift direction derived from the
// Angle knob.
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

// The knobs: every value that a performer changes live, the ten of the
// control panel in its order, then the six Waveform settings in their row
// order. This one number names a knob for the keys, the panel, the scripts
// and any other input; KnobRed .. KnobPitch are also the panel's selections
// of them.
enum KnobId : int {
  KnobRed = 1, KnobGreen, KnobBlue, KnobVolume, KnobDecay,
  KnobTime, KnobIntensity, KnobQuickness, KnobAngle, KnobPitch,
  KnobWaveformChannel, KnobWaveformInterval, KnobWaveformDirection,
  KnobWaveformColor, KnobWaveformThickness, KnobWaveformLayer,
  KnobEnd,  // one past the last knob
};
constexpr int WaveformRowCount = 6;
// The knob of Waveform row 0..5 (channel, interval, direction, colour,
// thickness, layer); 0 for any other row.
constexpr int WaveformKnob(int row) {
  return row >= 0 && row < WaveformRowCount ? KnobWaveformChannel + row : 0;
}

// What a step past an end of the range does. A knob that stops is also
// clamped at the end of every script run; one that wraps holds scripts to
// nothing.
enum KnobEnds : int { KnobStops = 0, KnobWraps = 1 };
// How the panel shows a value: as a number, as a number with its sign (0
// without), or by the interface's name for it (the panel's name tables).
enum KnobFormat : int { KnobNumber = 0, KnobSigned = 1, KnobNamed = 2 };
// An arrow held longer than this many frames steps by the knob's fastStep.
constexpr int FastStepAfterFrames = 90;

// One row of the knob table: everything the program knows of a knob.
struct KnobRow {
  int id;
  // The script keyword. Knobs that share one take one value each from its
  // value line, separated by commas, in row order ("#WAVEFORM").
  const char* keyword;
  int SettingsRecord::*field;
  int defaultValue;
  int low, high;
  KnobEnds ends;
  int fastStep;  // the step of a long-held arrow; 1 for none faster
  const char* labelImage;  // the panel's label, a system image; none for a Waveform row
  const char* rowLabel;    // the label of its Waveform row; none for the others
  KnobFormat format;
  // Values from wordFrom up are shown as word instead (none: no word).
  int wordFrom;
  const char* word;
  // Settings state computed from the value: follows every write of it,
  // scripts' included (none: nothing).
  void (*derive)();
};

// The row of a knob; none for an unknown id.
const KnobRow* FindKnob(int knob);
// The knob whose keyword is the whole line (the first of those that share
// it); 0 for none.
int FindKnobByKeyword(const char* line);
// What the operations below return for an unknown knob.
constexpr int UnknownKnob = -1000;
int GetKnob(int knob);
// A live change of a knob: its effect on the running show, registered by a
// higher layer (the player: Volume fades the playing song, Pitch retunes
// both slots); none by default.
using KnobHook = void (*)();
void SetKnobHook(int knob, KnobHook hook);
// Sets a knob, held to its range, as a performer does: then its settings
// state is derived and its hook called, also when the value stays the same.
// Returns the new value. Any input (keys, a controller, a line of events)
// changes a knob through this call.
int SetKnob(int knob, int value);
// Adds delta to a knob; past an end it stops or wraps as its row says. Then,
// as SetKnob, derives and calls the hook. Returns the new value.
int StepKnob(int knob, int delta);
// The step of an arrow held for heldFrames frames: the knob's fastStep once
// held longer than FastStepAfterFrames, else 1.
int KnobStepSize(int knob, int heldFrames);
// A script's value line: stored as read, unclamped until the run ends
// (ClampSettings), and the settings state derived from it. No hook: Volume
// and Pitch reach the sound when a song is loaded.
int SetKnobFromScript(int knob, int value);
// Where a value stands in its knob's range; the panel's arrows show it.
enum class KnobLimit : int { WithinLimits = 0, AtMinimum = 1, AtMaximum = 2 };
// The text the panel shows for a knob at the given value, into text (size
// bytes, NUL-terminated), and the value's limit state. A named value is
// written as its number: its name belongs to the panel. An unknown knob: the
// number, KnobLimit::WithinLimits.
KnobLimit FormatKnobValue(int knob, int value, char* text, int size);
// The Waveform settings by row (WaveformKnob); -1 for another row.
int StepWaveformSetting(int row, int delta);
int GetWaveformSetting(int row);
// The window mode the program is in: 1 window, 0 full screen.
void SetWindowModeSetting(int windowed);
// The end-of-run clamps of the script interpreter: the knobs that stop at
// their ends, and the loop points.
void ClampSettings();
// Per-song fields back to their defaults (what a song switch resets of the record).
void ResetSongSettings();
// The title line shown in place of a song's: title (cut to 255 bytes), no artist.
void SetSongTitle(const char* title);
// The lyrics block's font size, fitted by the lyrics overlay; -1 fits it again.
void SetLyricsFontSize(int size);
// Tests: defaults and LoopDirection 0.
void ResetSettingsModule();
