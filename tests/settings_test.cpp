/*
 * Tests the settings record and the knob API built on it: the defaults from ResetSettingsModule,
 * RestoreDefaults, the clamps, the loop direction derived from Angle, the random source, and the
 * knobs. The Knobs fixture puts one counting hook on every knob, so each test can check both the
 * value a knob keeps and which hooks ran. The Ranges table gives the inclusive range of each knob
 * and whether stepping past an end wraps; the set and step tests run every row of it. Script paths
 * (SetKnobFromScript, RunScriptMemory) are checked to store values unclamped and to call no hook.
 */
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "platform/sys.h"
#include "settings/script.h"
#include "settings/settings.h"
#include "tests/support.h"

TEST(Settings, DefaultsMatchTheTable) {
  ResetSettingsModule();
  const SettingsRecord& s = Settings;
  // Each row copies the field's value when the array is built, which happens right after the
  // reset, so the rows record the defaults even if the fields change later.
  struct { const char* name; int value, expected; } ints[] = {
      {"WindowMode", s.WindowMode, 1}, {"Red", s.Red, 100}, {"Green", s.Green, 100},
      {"Blue", s.Blue, 100}, {"Volume", s.Volume, 100}, {"Decay", s.Decay, 30},
      {"Time", s.Time, 60}, {"Intensity", s.Intensity, 30}, {"Quickness", s.Quickness, 30},
      {"Angle", s.Angle, 360}, {"Pitch", s.Pitch, 0}, {"WaveformChannel", s.WaveformChannel, 2},
      {"WaveformInterval", s.WaveformInterval, 50}, {"WaveformDirection", s.WaveformDirection, 0},
      {"WaveformColor", s.WaveformColor, 15}, {"WaveformThickness", s.WaveformThickness, 1},
      {"WaveformLayer", s.WaveformLayer, 1}, {"MusicNext", s.MusicNext, 1},
      {"SceneryNext", s.SceneryNext, -1}, {"ColorNext", s.ColorNext, -1},
      {"LoopNext", s.LoopNext, -1}, {"MonochromeNext", s.MonochromeNext, -1},
      {"FaceNext", s.FaceNext, -1}, {"ShowTitle", s.ShowTitle, 180},
      {"ShotFileFormat", s.ShotFileFormat, 0}, {"ControlPanelMode", s.ControlPanelMode, 1},
      {"FirstMusic", s.FirstMusic, 0}, {"LyricsVertical", s.LyricsVertical, 2},
      {"LyricsHorizontal", s.LyricsHorizontal, 1}, {"IfPosition", s.IfPosition, 2147483647},
      {"IfResumeOffset", s.IfResumeOffset, 0}, {"LocalLoopStart", s.LocalLoopStart, 0},
      {"LocalLoopEnd", s.LocalLoopEnd, -1}, {"LyricsFontSize", s.LyricsFontSize, -1},
  };
  for (const auto& c : ints) EXPECT_EQ(c.value, c.expected) << c.name;
  struct { const char* name; double value, expected; } reals[] = {
      {"LocalVolume", s.LocalVolume, 1.0}, {"LocalIntensity", s.LocalIntensity, 1.0},
      {"LocalIntensityS", s.LocalIntensityS, 1.0}, {"LocalIntensityC", s.LocalIntensityC, 1.0},
      {"LocalIntensityL", s.LocalIntensityL, 1.0}, {"LocalIntensityM", s.LocalIntensityM, 1.0},
      {"LocalQuickness", s.LocalQuickness, 1.0}, {"LocalBpm", s.LocalBpm, 0.0},
      {"LocalBpmOffset", s.LocalBpmOffset, 0.0}, {"LocalBpmAmount", s.LocalBpmAmount, 1.0},
  };
  for (const auto& c : reals) EXPECT_EQ(c.value, c.expected) << c.name;
  EXPECT_STREQ(s.Title, "");
  EXPECT_STREQ(s.Artist, "");
  for (const auto& line : s.Lyrics) EXPECT_STREQ(line, "");
}

TEST(Settings, RestoreDefaultsEmptiesTextsButKeepsLoopDirection) {
  ResetSettingsModule();
  std::snprintf(Settings.Title, sizeof Settings.Title, "song");
  std::snprintf(Settings.Lyrics[31], sizeof Settings.Lyrics[31], "last");
  Settings.Red = 3;
  Settings.LocalVolume = 0.25;
  LoopDirection = 1.5;
  // Numbers and texts go back to their defaults, down to the last lyric slot (31). LoopDirection
  // keeps 1.5 because it is only changed by DeriveLoopDirection.
  RestoreDefaults();
  EXPECT_STREQ(Settings.Title, "");
  EXPECT_STREQ(Settings.Lyrics[31], "");
  EXPECT_EQ(Settings.Red, 100);
  EXPECT_EQ(Settings.LocalVolume, 1.0);
  EXPECT_EQ(LoopDirection, 1.5);
}

TEST(Settings, LoopDirectionFromAngle) {
  const double pi = 3.14159265358979323846;
  ResetSettingsModule();
  // Degrees times pi/180: 90 gives pi/2. A negative Angle is not clamped here, so -30 gives -pi/6.
  struct { int angle; double expected; } cases[] = {
      {0, 0.0}, {90, pi / 2}, {180, pi}, {359, 359 * pi / 180}, {-30, -pi / 6}};
  for (const auto& c : cases) {
    Settings.Angle = c.angle;
    DeriveLoopDirection();
    EXPECT_DOUBLE_EQ(LoopDirection, c.expected) << c.angle;
  }
}

TEST(Settings, AngleOf360OrMoreDrawsARandomDirectionInRange) {
  const double pi = 3.14159265358979323846;
  ResetSettingsModule();
  // A fixed seed makes the 4000 draws the same on every run.
  SeedRandom(7);
  double lo = 10, hi = -10;
  for (int angle : {360, 400}) {
    Settings.Angle = angle;
    for (int i = 0; i < 2000; ++i) {
      DeriveLoopDirection();
      EXPECT_GE(LoopDirection, -pi);
      EXPECT_LE(LoopDirection, pi);
      // Every value is r * 2pi / 10000 - pi for an integer r.
      double r = (LoopDirection + pi) * 10000 / (2 * pi);
      EXPECT_NEAR(r, std::round(r), 1e-6);
      lo = std::min(lo, LoopDirection);
      hi = std::max(hi, LoopDirection);
    }
  }
  // Since pi is about 3.14, passing -2.5 and 2.5 shows the draws reach both ends of the range, not
  // just one clustered part of it.
  EXPECT_LT(lo, -2.5);  // the draws spread over the whole circle
  EXPECT_GT(hi, 2.5);
}

TEST(Settings, ClampsKeepTheRanges) {
  ResetSettingsModule();
  struct { int* field; int value, expected; } cases[] = {
      {&Settings.Red, 250, 100},   {&Settings.Red, -7, 0},      {&Settings.Green, 101, 100},
      {&Settings.Blue, -1, 0},     {&Settings.Volume, 900, 100}, {&Settings.Decay, 0, 1},
      {&Settings.Decay, 301, 300}, {&Settings.Time, 0, 1},      {&Settings.Time, 5000, 3601},
      {&Settings.Intensity, -5, 0}, {&Settings.Quickness, 101, 100}, {&Settings.Angle, 400, 360},
      {&Settings.Angle, -30, 0},   {&Settings.Pitch, 13, 12},   {&Settings.Pitch, -13, -12},
      {&Settings.LocalLoopStart, -5, -1}, {&Settings.LocalLoopEnd, -9, -1},
      {&Settings.LocalLoopStart, 7, 7},   {&Settings.WaveformColor, 99, 99},
  };
  for (const auto& c : cases) {
    // Restoring before each case means a value set by an earlier case cannot affect this one.
    // WaveformColor 99 stays 99, so ClampSettings does not bound that field; its 0..15 range is
    // only applied through the knobs.
    RestoreDefaults();
    *c.field = c.value;
    ClampSettings();
    EXPECT_EQ(*c.field, c.expected) << "value " << c.value;
  }
}

TEST(Random, StaysInRangeAndCoversIt) {
  SeedRandom(99);
  int seen[4] = {};
  for (int i = 0; i < 4000; ++i) {
    // GetRandom(n) includes both ends, 0..n. 4000 draws over 4 values average 1000 each, so any
    // count under 800 points to a skewed draw.
    int r = GetRandom(3);
    ASSERT_GE(r, 0);
    ASSERT_LE(r, 3);
    ++seen[r];
  }
  for (int count : seen) EXPECT_GT(count, 800);
  // A bound of zero or below yields 0.
  EXPECT_EQ(GetRandom(0), 0);
  EXPECT_EQ(GetRandom(-1), 0);
}

namespace {

// Calls of each knob's hook, by KnobId.
int HookCalls[KnobEnd];
// Each Knob value makes a separate function with no parameters, so the hook knows which counter to
// bump from its template argument alone.
template <int Knob>
void CountHookCall() {
  ++HookCalls[Knob];
}
template <int... Knob>
void CountEveryHook(std::integer_sequence<int, Knob...>) {
  (SetKnobHook(Knob, CountHookCall<Knob>), ...);
}

class Knobs : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettingsModule();
    CountEveryHook(std::make_integer_sequence<int, KnobEnd>{});
    // HookCalls is a global shared by all tests, so it is cleared after the hooks are set, and
    // every test starts counting from zero.
    ClearCalls();
  }
  void TearDown() override {
    // Removing every hook stops later tests, and code outside this fixture, from counting into
    // HookCalls.
    for (int knob = 0; knob < KnobEnd; ++knob) SetKnobHook(knob, nullptr);
  }
  static void ClearCalls() {
    for (int& calls : HookCalls) calls = 0;
  }
  // Exactly one call, of the hook of knob.
  static void ExpectOnlyHookOf(int knob) {
    // Passing -1 matches no k, so the check then means that no hook ran at all.
    for (int k = 0; k < KnobEnd; ++k) EXPECT_EQ(HookCalls[k], k == knob ? 1 : 0) << "hook " << k;
  }
};

struct KnobRange {
  int knob;
  int* field;
  int low, high;
  // When wraps is set, stepping past one end lands on the other end; otherwise the value stops at
  // the end.
  bool wraps;
};
// The first ten rows stop at their ends, and the six waveform rows wrap.
const KnobRange Ranges[] = {
    {KnobRed, &Settings.Red, 0, 100, false},
    {KnobGreen, &Settings.Green, 0, 100, false},
    {KnobBlue, &Settings.Blue, 0, 100, false},
    {KnobVolume, &Settings.Volume, 0, 100, false},
    {KnobDecay, &Settings.Decay, 1, 300, false},
    {KnobTime, &Settings.Time, 1, 3601, false},
    {KnobIntensity, &Settings.Intensity, 0, 100, false},
    {KnobQuickness, &Settings.Quickness, 0, 100, false},
    {KnobAngle, &Settings.Angle, 0, 360, false},
    {KnobPitch, &Settings.Pitch, -12, 12, false},
    {KnobWaveformChannel, &Settings.WaveformChannel, 0, 2, true},
    {KnobWaveformInterval, &Settings.WaveformInterval, 1, 500, true},
    {KnobWaveformDirection, &Settings.WaveformDirection, 0, 3, true},
    {KnobWaveformColor, &Settings.WaveformColor, 0, 15, true},
    {KnobWaveformThickness, &Settings.WaveformThickness, 1, 10, true},
    {KnobWaveformLayer, &Settings.WaveformLayer, 0, 5, true},
};

}  // namespace

TEST_F(Knobs, SetKnobHoldsEachKnobToItsRangeAndCallsItsOwnHook) {
  for (const KnobRange& r : Ranges) {
    // These cases test one below, at, and one above each end, plus INT_MIN and INT_MAX, to show
    // that extreme values clamp to the ends and do not overflow.
    const std::pair<int, int> cases[] = {
        {r.low - 1, r.low}, {r.low, r.low},   {r.low + 1, r.low + 1}, {r.high, r.high},
        {r.high + 1, r.high}, {INT_MIN, r.low}, {INT_MAX, r.high},
    };
    for (const auto& [value, expected] : cases) {
      SCOPED_TRACE(::testing::Message() << "knob " << r.knob << " set to " << value);
      ClearCalls();
      // SetKnob returns the value it keeps after clamping.
      EXPECT_EQ(SetKnob(r.knob, value), expected);
      EXPECT_EQ(*r.field, expected);
      EXPECT_EQ(GetKnob(r.knob), expected);
      ExpectOnlyHookOf(r.knob);
    }
  }
}

TEST_F(Knobs, StepKnobStopsOrWrapsAtTheEndsAndCallsTheHookAlsoWhenTheValueStays) {
  for (const KnobRange& r : Ranges) {
    struct Case {
      int start, delta, expected;
    } cases[] = {
        {r.high, 1, r.wraps ? r.low : r.high},
        {r.low, -1, r.wraps ? r.high : r.low},
        {r.high - 1, 1, r.high},
        {r.low + 1, -1, r.low},
        // A long step past an end lands on the far end when wrapping, not
        // as far past it as it went.
        {r.high - 1, 3, r.wraps ? r.low : r.high},
        {r.low + 1, -3, r.wraps ? r.high : r.low},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "knob " << r.knob << " from " << c.start << " by "
                                        << c.delta);
      *r.field = c.start;
      ClearCalls();
      EXPECT_EQ(StepKnob(r.knob, c.delta), c.expected);
      EXPECT_EQ(*r.field, c.expected);
      // The hook runs even when the value stays the same, for example Red at 100 stepped by +1.
      ExpectOnlyHookOf(r.knob);
    }
  }
}

TEST_F(Knobs, AngleDerivesTheLoopDirectionFromTheValueKept) {
  const double pi = 3.14159265358979323846;
  SetKnob(KnobAngle, 90);
  // SetKnob derives LoopDirection from the clamped value, so 90 gives pi/2.
  EXPECT_DOUBLE_EQ(LoopDirection, pi / 2);
  // A live set derives after the clamp: -30 is kept as 0.
  SetKnob(KnobAngle, -30);
  EXPECT_EQ(Settings.Angle, 0);
  EXPECT_EQ(LoopDirection, 0.0);
  Settings.Angle = 89;
  StepKnob(KnobAngle, 1);
  EXPECT_DOUBLE_EQ(LoopDirection, pi / 2);
  // A script's value derives before its clamp at the end of the run.
  SetKnobFromScript(KnobAngle, -30);
  EXPECT_EQ(Settings.Angle, -30);
  // The script path keeps -30 as read, and it derives -pi/6 before any clamp runs.
  EXPECT_DOUBLE_EQ(LoopDirection, -pi / 6);
}

TEST_F(Knobs, ScriptsStoreValuesAsReadAndCallNoHook) {
  EXPECT_EQ(SetKnobFromScript(KnobRed, 250), 250);
  EXPECT_EQ(Settings.Red, 250);
  EXPECT_EQ(SetKnobFromScript(KnobWaveformColor, 99), 99);
  EXPECT_EQ(Settings.WaveformColor, 99);
  // The song player applies Volume and Pitch when it loads the next song; a
  // script (a song's own, run at its switch, or F5's config.ini) must not
  // fade or retune the playing one.
  const std::string script = "#VOLUME\r\n50\r\n#PITCH\r\n3\r\n#WAVEFORM\r\n1,7\r\n";
  // With no "#IF" in the script, the run returns 0. Volume and Pitch are stored, but none of their
  // hooks run.
  EXPECT_EQ(RunScriptMemory("song.ini", script.data(), (int)script.size(), 0), 0);
  EXPECT_EQ(Settings.Volume, 50);
  EXPECT_EQ(Settings.Pitch, 3);
  EXPECT_EQ(Settings.WaveformInterval, 7);
  ExpectOnlyHookOf(-1);
}

TEST_F(Knobs, UnknownKnobsAndWaveformRowsChangeNothing) {
  Settings.Pitch = 5;
  Settings.WaveformLayer = 3;
  SettingsRecord before;
  // A byte copy taken before the calls; comparing it with memcmp afterwards shows that none of the
  // bytes of Settings changed.
  std::memcpy(&before, &Settings, sizeof before);
  // Both 0 and KnobEnd are rejected, along with values further outside the range.
  for (int knob : {0, -1, (int)KnobEnd, 1000}) {
    SCOPED_TRACE(knob);
    EXPECT_EQ(SetKnob(knob, 1), UnknownKnob);
    EXPECT_EQ(StepKnob(knob, 1), UnknownKnob);
    EXPECT_EQ(GetKnob(knob), UnknownKnob);
    EXPECT_EQ(SetKnobFromScript(knob, 1), UnknownKnob);
  }
  // The rows next to the Waveform's six are not the knobs next to theirs.
  for (int row : {-1, 6}) {
    SCOPED_TRACE(row);
    EXPECT_EQ(StepWaveformSetting(row, 1), -1);
    EXPECT_EQ(GetWaveformSetting(row), -1);
  }
  EXPECT_EQ(std::memcmp(&before, &Settings, sizeof before), 0);
  ExpectOnlyHookOf(-1);
}
