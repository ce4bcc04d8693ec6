/*
 * Keeps the one settings record and the knob table that every knob call reads by id. Each knob
 * write ends in Store, which writes the field through the row's member pointer, runs the row's
 * derive function and, for live changes only, the hook registered from above. SetKnob clamps and
 * StepKnob clamps or wraps before storing, while SetKnobFromScript stores as read and leaves the
 * range to ClampSettings at the end of a script run. RestoreDefaults fills the global fields and
 * knob defaults, then the per-song fields through ResetSongSettings.
 */
#include "settings/settings.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/sys.h"

SettingsRecord Settings;
// Radians; in this file only DeriveLoopDirection and ResetSettingsModule write it, so
// RestoreDefaults leaves it as it was.
double LoopDirection = 0.0;

namespace {

// "∞" in cp932.
constexpr const char* InfinityText = "\x81\x87";

using S = SettingsRecord;
// By KnobId, from KnobRed.
constexpr KnobRow Knobs[] = {
    // id, keyword, field, default, range, ends, fast step,
    // label image, row label, format, word from, word, derived state
    {KnobRed, "#RED", &S::Red, 100, 0, 100, KnobStops, 1,
     "text - red.png", nullptr, KnobNumber, 0, nullptr, nullptr},
    {KnobGreen, "#GREEN", &S::Green, 100, 0, 100, KnobStops, 1,
     "text - green.png", nullptr, KnobNumber, 0, nullptr, nullptr},
    {KnobBlue, "#BLUE", &S::Blue, 100, 0, 100, KnobStops, 1,
     "text - blue.png", nullptr, KnobNumber, 0, nullptr, nullptr},
    {KnobVolume, "#VOLUME", &S::Volume, 100, 0, 100, KnobStops, 1,
     "text - volume.png", nullptr, KnobNumber, 0, nullptr, nullptr},
    {KnobDecay, "#DECAY", &S::Decay, 30, 1, 300, KnobStops, 1,
     "text - decay.png", nullptr, KnobNumber, 0, nullptr, nullptr},
    // 3601 plays a song for ever.
    {KnobTime, "#TIME", &S::Time, 60, 1, 3601, KnobStops, 10,
     "text - time.png", nullptr, KnobNumber, 3601, InfinityText, nullptr},
    {KnobIntensity, "#INTENSITY", &S::Intensity, 30, 0, 100, KnobStops, 1,
     "text - intensity.png", nullptr, KnobNumber, 0, nullptr, nullptr},
    {KnobQuickness, "#QUICKNESS", &S::Quickness, 30, 0, 100, KnobStops, 1,
     "text - quickness.png", nullptr, KnobNumber, 0, nullptr, nullptr},
    // 360 draws a random direction.
    {KnobAngle, "#ANGLE", &S::Angle, 360, 0, 360, KnobStops, 1,
     "text - angle.png", nullptr, KnobNumber, 360, "Random", DeriveLoopDirection},
    {KnobPitch, "#PITCH", &S::Pitch, 0, -12, 12, KnobStops, 1,
     "text - pitch.png", nullptr, KnobSigned, 0, nullptr, nullptr},
    {KnobWaveformChannel, "#WAVEFORM", &S::WaveformChannel, 2, 0, 2, KnobWraps, 1,
     nullptr, "Channel", KnobNamed, 0, nullptr, nullptr},
    {KnobWaveformInterval, "#WAVEFORM", &S::WaveformInterval, 50, 1, 500, KnobWraps, 3,
     nullptr, "Interval", KnobNumber, 0, nullptr, nullptr},
    {KnobWaveformDirection, "#WAVEFORM", &S::WaveformDirection, 0, 0, 3, KnobWraps, 1,
     nullptr, "Direction", KnobNamed, 0, nullptr, nullptr},
    {KnobWaveformColor, "#WAVEFORM", &S::WaveformColor, 15, 0, 15, KnobWraps, 1,
     nullptr, "Color", KnobNamed, 0, nullptr, nullptr},
    {KnobWaveformThickness, "#WAVEFORM", &S::WaveformThickness, 1, 1, 10, KnobWraps, 1,
     nullptr, "Thickness", KnobNumber, 0, nullptr, nullptr},
    {KnobWaveformLayer, "#WAVEFORM", &S::WaveformLayer, 1, 0, 5, KnobWraps, 1,
     nullptr, "Layer", KnobNamed, 0, nullptr, nullptr},
};

// Proves at compile time that row i has id KnobRed + i and that the table ends at KnobEnd, which
// FindKnob needs to index Knobs by knob - KnobRed without a search.
constexpr bool RowsInIdOrder() {
  int id = KnobRed;
  for (const KnobRow& knob : Knobs)
    if (knob.id != id++) return false;
  return id == KnobEnd;
}
static_assert(RowsInIdOrder(), "one row per knob, in KnobId order");

// The live effects registered from above, by KnobId.
KnobHook KnobHooks[KnobEnd] = {};

int ClampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Writes value as given, with no range check, so callers clamp or wrap first; derive runs on every
// write, the hook only when live. For example SetKnob(KnobAngle, 500) stores 360, then
// DeriveLoopDirection draws a random direction and Angle's hook, if set, is called.
int Store(const KnobRow& knob, int value, bool live) {
  Settings.*knob.field = value;
  if (knob.derive) knob.derive();
  if (live && KnobHooks[knob.id]) KnobHooks[knob.id]();
  return value;
}

}  // namespace

// IfPosition at NoPendingPosition means no "#IF" is waiting, and LyricsFontSize -1 asks for a new
// fit. Title and Artist are left alone here; RestoreDefaults clears them.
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
  // Written straight into the fields, not through Store, so no derive function or hook runs and
  // LoopDirection is not recomputed.
  for (const KnobRow& knob : Knobs) Settings.*knob.field = knob.defaultValue;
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

// Angles below 360 turn degrees into radians, 90 giving about 1.5708. Anything from 360 up, a
// script's unclamped 400 included, maps GetRandom(10000)'s r to r × 2π / 10000 − π, so r = 2500
// gives −π/2.
void DeriveLoopDirection() {
  const double pi = 3.14159265358979323846;
  if (Settings.Angle < 360) {
    LoopDirection = Settings.Angle * pi / 180;
  } else {
    int r = GetRandom(10000);
    LoopDirection = r * 2 * pi / 10000 - pi;
  }
}

// Only knobs that stop are pulled into range; a wrapping Waveform knob keeps whatever a script
// wrote. The loop points are only raised to -1, with no upper bound.
void ClampSettings() {
  for (const KnobRow& knob : Knobs)
    if (knob.ends == KnobStops) {
      int& value = Settings.*knob.field;
      value = ClampInt(value, knob.low, knob.high);
    }
  if (Settings.LocalLoopStart < -1) Settings.LocalLoopStart = -1;
  if (Settings.LocalLoopEnd < -1) Settings.LocalLoopEnd = -1;
}

const KnobRow* FindKnob(int knob) {
  return knob >= KnobRed && knob < KnobEnd ? &Knobs[knob - KnobRed] : nullptr;
}

int FindKnobByKeyword(const char* line) {
  // The whole line must equal the keyword, so trailing blanks do not match; the first row in table
  // order wins, which makes "#WAVEFORM" give KnobWaveformChannel.
  for (const KnobRow& knob : Knobs)
    if (std::strcmp(knob.keyword, line) == 0) return knob.id;
  return 0;
}

int GetKnob(int knob) {
  const KnobRow* row = FindKnob(knob);
  return row ? Settings.*row->field : UnknownKnob;
}

void SetKnobHook(int knob, KnobHook hook) {
  if (FindKnob(knob)) KnobHooks[knob] = hook;
}

int SetKnob(int knob, int value) {
  const KnobRow* row = FindKnob(knob);
  if (!row) return UnknownKnob;
  return Store(*row, ClampInt(value, row->low, row->high), true);
}

int StepKnob(int knob, int delta) {
  const KnobRow* row = FindKnob(knob);
  if (!row) return UnknownKnob;
  // A wrap jumps to the opposite end however far past it the sum goes: WaveformInterval at 499
  // stepped by 3 gives 502, which becomes 1, not 2.
  int v = Settings.*row->field + delta;
  if (row->ends == KnobStops)
    v = ClampInt(v, row->low, row->high);
  else if (v < row->low)
    v = row->high;
  else if (v > row->high)
    v = row->low;
  return Store(*row, v, true);
}

int KnobStepSize(int knob, int heldFrames) {
  const KnobRow* row = FindKnob(knob);
  // Unknown knobs step by 1. Held exactly 90 frames still gives 1; from 91 on, Time steps by 10.
  return row && heldFrames > FastStepAfterFrames ? row->fastStep : 1;
}

int SetKnobFromScript(int knob, int value) {
  const KnobRow* row = FindKnob(knob);
  return row ? Store(*row, value, false) : UnknownKnob;
}

KnobLimit FormatKnobValue(int knob, int value, char* text, int size) {
  // Without a buffer nothing is written and the limit is not worked out either, so the result is
  // WithinLimits even at an end.
  if (!text || size <= 0) return KnobLimit::WithinLimits;
  const KnobRow* row = FindKnob(knob);
  // The word replaces the number from wordFrom up: Time 3601 shows InfinityText and Angle 360
  // "Random". Pitch 3 prints "+3", while 0 prints "0".
  if (row && row->word && value >= row->wordFrom)
    std::snprintf(text, (size_t)size, "%s", row->word);
  else
    std::snprintf(text, (size_t)size, row && row->format == KnobSigned && value != 0 ? "%+d" : "%d",
                  value);
  if (!row) return KnobLimit::WithinLimits;
  // Judged from the value even when a word is shown, so Angle 360 reports AtMaximum.
  if (value <= row->low) return KnobLimit::AtMinimum;
  if (value >= row->high) return KnobLimit::AtMaximum;
  return KnobLimit::WithinLimits;
}

int StepWaveformSetting(int row, int delta) {
  const int knob = WaveformKnob(row);
  return knob ? StepKnob(knob, delta) : -1;
}

int GetWaveformSetting(int row) {
  const int knob = WaveformKnob(row);
  return knob ? GetKnob(knob) : -1;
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
  // The memset above and a copy of at most 255 bytes keep Title NUL-terminated; a null title
  // leaves both lines empty.
  if (title) std::strncpy(Settings.Title, title, sizeof Settings.Title - 1);
}

void SetLyricsFontSize(int size) { Settings.LyricsFontSize = size; }
