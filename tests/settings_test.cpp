#include <cmath>

#include "platform/sys.h"
#include "settings/settings.h"
#include "tests/support.h"

TEST(Settings, DefaultsMatchTheTable) {
  ResetSettingsModule();
  const SettingsRecord& s = Settings;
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
    int r = GetRandom(3);
    ASSERT_GE(r, 0);
    ASSERT_LE(r, 3);
    ++seen[r];
  }
  for (int count : seen) EXPECT_GT(count, 800);
  EXPECT_EQ(GetRandom(0), 0);
  EXPECT_EQ(GetRandom(-1), 0);
}
