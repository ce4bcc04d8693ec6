// Status displays: the mouse gestures on the playlist view and the seek bar,
// checked against the song that plays and the position heard afterwards; the
// knob and scroll arithmetic; the readout's lines on a fixed frame.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "music/analysis.h"
#include "music/player.h"
#include "music/playlist.h"
#include "music/tempo.h"
#include "platform/sound.h"
#include "platform/sys.h"
#include "platform/text.h"
#include "settings/settings.h"
#include "tests/pixels.h"
#include "tests/sound_fixtures.h"
#include "tests/support.h"
#include "ui/input.h"
#include "ui/status.h"
#include "visuals/pools.h"
#include "visuals/resources.h"

namespace {

constexpr int Rate = 11025;

std::string SongName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "music/s%04d.wav", i);
  return name;
}

// Media.Playlist entries as the folder scan stores them.
void SetPlaylist(int count) {
  ClearFileList(&Media.Playlist);
  Media.Playlist.text.clear();
  Media.Playlist.lineStart.clear();
  for (int i = 0; i < count; ++i) {
    std::string path = SongName(i);
    Media.Playlist.text.push_back('\n');
    Media.Playlist.lineStart.push_back((int)Media.Playlist.text.size());
    Media.Playlist.text.insert(Media.Playlist.text.end(), path.begin(), path.end());
  }
  Media.Playlist.text.push_back(0);
  Media.Playlist.scanPosition = (int)Media.Playlist.text.size() - 1;
  Media.Playlist.count = count;
}

struct MouseTest : ::testing::Test {
  TempDir dir;
  ChangeDir* inside = nullptr;
  int frame = 0;

  void SetUp() override {
    StartVirtualPlatform();
    inside = new ChangeDir(dir.path);
  }
  void TearDown() override {
    delete inside;
    StopVirtualPlatform();
  }

  // Songs 0..files-1 exist as 10-second WAV files (a quiet square wave); the
  // Media.Playlist holds count entries and song `current` is playing.
  void Show(int count, int files, int current) {
    std::string data;
    for (int i = 0; i < 10 * Rate; ++i) {
      int16_t v = (int16_t)((i / 40) % 2 ? 4000 : -4000);
      for (int c = 0; c < 2; ++c) fixtures::PutLe(data, (uint16_t)v, 2);
    }
    std::string wav = fixtures::WavBytes(1, 16, 2, Rate, data);
    for (int i = 0; i < files; ++i) dir.Write(SongName(i), wav);
    SetPlaylist(count);
    Media.SongIndex = current;
    StartStatusDisplays();
    Frame(0, 0, 0, 0);  // the first update starts song `current`
  }

  // One running frame as the loop does it: sampling, gestures, the player.
  void Frame(int x, int y, int buttons, int wheel) {
    VirtualSetMouse(x, y, buttons, wheel);
    SampleMouse();
    HandleMouse();
    UpdateSong(1, 0);
    FadeStep(&Player.MusicSlots[0]);
    FadeStep(&Player.MusicSlots[1]);
    VirtualAdvanceMs((frame + 1) * 1000 / 60 - frame * 1000 / 60);
    ++frame;
  }
  // A press held for one frame, then released.
  void Click(int x, int y) {
    Frame(x, y, 1, 0);
    Frame(x, y, 0, 0);
  }
  void Idle(int frames) {
    for (int i = 0; i < frames; ++i) Frame(10, 10, 0, 0);
  }

  const MusicSlot& Current() { return Player.MusicSlots[Player.CurrentSlot]; }
  int Heard() { return GetSoundPosition(Current().sound); }
};

// ---- arithmetic ------------------------------------------------------------------

TEST(SeekKnob, PositionOnTheBar) {
  struct Case {
    int position, length, x;
  } cases[] = {
      {0, 1000, 160},
      {500, 1000, 320},
      {999, 1000, 479},
      {1000, 1000, 480},
      // 3 min 5 s, 62 s in: 160 + trunc(320 x 62 / 185) = 160 + 107.
      {62 * 44100, 185 * 44100, 267},
      {2000, 1000, 480},              // past the end (a reported overshoot) stays on the bar
      {-1, -1, 160},                  // no song
      {0, 0, 160},                    // an empty song: no division by 0
      {2147483647, 2147483647, 480},  // the largest song
  };
  for (const Case& c : cases)
    EXPECT_EQ(SeekKnobXFor(c.position, c.length), c.x) << c.position << "/" << c.length;
}

TEST(ScrollColumn, PressedRowGivesTheTopEntry) {
  struct Case {
    int songs, y, top;
  } cases[] = {
      // 10 songs: a step of 397 / 10 = 39 pixels per song.
      {10, 200, 3}, {10, 70, 0}, {10, 479, 9},
      // One song: always the top.
      {1, 66, 0}, {1, 272, 0}, {1, 479, 0},
      // 23 songs, 17 pixels per song: (272 - 75) / 17 = 11; the bottom is clamped.
      {23, 66, 0}, {23, 272, 11}, {23, 479, 22},
      // 24 songs, 16 pixels per song.
      {24, 66, 0}, {24, 272, 12}, {24, 479, 23},
      // 397 songs, 1 pixel each; 398 and more: 397 / n is 0, scaled instead.
      {397, 272, 197}, {397, 479, 396},
      {1000, 66, 0}, {1000, 75, 0}, {1000, 272, 496}, {1000, 479, 999},
      {0, 272, 0},  // no songs: nothing to divide by
  };
  for (const Case& c : cases)
    EXPECT_EQ(ScrollTopFor(c.y, c.songs), c.top) << c.songs << " songs, y " << c.y;
}

// ---- playlist view gestures ---------------------------------------------------------

TEST_F(MouseTest, WheelScrollsOnlyInsideTheColumnWhileTheViewIsShown) {
  Show(5, 1, 0);
  struct Case {
    const char* name;
    int show, x, y, wheel, top;
  } cases[] = {
      {"away from the user: back toward earlier entries", 1, 500, 200, 1, 4},
      {"toward the user", 1, 500, 200, -1, 1},
      {"three notches", 1, 630, 479, -3, 3},
      {"more notches than songs", 1, 420, 66, -7, 2},
      {"left of the column", 1, 419, 200, 1, 0},
      {"above the rows", 1, 500, 65, 1, 0},
      {"view hidden", 0, 500, 200, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatusDisplays.PlaylistTop = 0;
    Input.ShowPlaylist = c.show;
    int before = Heard();
    Frame(c.x, c.y, 0, c.wheel);
    Idle(30);
    EXPECT_EQ(StatusDisplays.PlaylistTop, c.top);
    EXPECT_EQ(Media.SongIndex, 0);
    EXPECT_STREQ(Current().name, "music/s0000.wav");
    // The song goes on: half a second more is heard.
    EXPECT_NEAR(Heard() - before, Rate * 31 / 60, Rate / 20);
  }
}

TEST_F(MouseTest, ScrollColumnPressAndDragMoveTheTopWithoutSwitching) {
  struct Case {
    int songs, y, top;
  } cases[] = {
      {1, 66, 0},    {1, 272, 0},    {1, 479, 0},    {23, 66, 0},   {23, 272, 11},
      {23, 479, 22}, {24, 66, 0},    {24, 272, 12},  {24, 479, 23}, {1000, 66, 0},
      {1000, 272, 496}, {1000, 479, 999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.songs << " songs, y " << c.y);
    StartVirtualPlatform();
    Show(c.songs, 1, 0);
    Input.ShowPlaylist = 1;
    int before = Heard();
    // Pressed below the rows' top, then dragged (held) to y.
    Frame(628, 66, 1, 0);
    EXPECT_EQ(StatusDisplays.PlaylistTop, 0);
    Frame(628, c.y, 1, 0);
    Frame(628, c.y, 1, 0);
    EXPECT_EQ(StatusDisplays.PlaylistTop, c.top);
    Frame(628, c.y, 0, 0);
    EXPECT_EQ(Media.SongIndex, 0);
    EXPECT_STREQ(Current().name, "music/s0000.wav");
    EXPECT_NEAR(Heard() - before, Rate * 4 / 60, Rate / 30);
  }
}

TEST_F(MouseTest, ClickOnARowOfAWrappingShortPlaylistPlaysThatSong) {
  Show(5, 5, 0);
  Input.ShowPlaylist = 1;
  Idle(120);
  struct Case {
    const char* name;
    int top, x, y, song;
  } cases[] = {
      // Rows from y = 66, 18 pixels each; with 5 songs the sixth row shows entry 0 again.
      {"first row", 0, 420, 66, 0},
      {"third row", 0, 500, 66 + 2 * 18 + 17, 2},
      {"row 7 wraps to entry 1", 0, 617, 66 + 6 * 18, 1},
      {"top 3, row 4 is entry 2", 3, 450, 66 + 4 * 18 + 9, 2},
      {"top 3, last row (22) is entry 0", 3, 450, 479, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Idle(60);  // a second into the current song
    StatusDisplays.PlaylistTop = c.top;
    Click(c.x, c.y);
    EXPECT_EQ(Media.SongIndex, c.song);
    EXPECT_EQ(Current().name, SongName(c.song));
    // Started from its beginning two frames ago, whichever song played before.
    EXPECT_LT(Heard(), Rate / 10);
    EXPECT_EQ(StatusDisplays.PlaylistTop, c.top);  // the view does not follow the song
  }
}

TEST_F(MouseTest, HeldButtonAndPressesOutsideTheRowsDoNotSwitch) {
  Show(5, 5, 0);
  Input.ShowPlaylist = 1;
  Idle(60);
  Frame(10, 10, 1, 0);  // pressed outside, then dragged onto a row
  Frame(500, 100, 1, 0);
  Frame(500, 100, 1, 0);
  Frame(500, 100, 0, 0);
  Frame(500, 65, 1, 0);  // just above the rows (the heading)
  Frame(500, 65, 0, 0);
  Frame(628, 100, 1, 0);  // the scroll column scrolls, it does not play
  Frame(628, 100, 0, 0);
  EXPECT_EQ(Media.SongIndex, 0);
  EXPECT_GT(Heard(), Rate);
  Input.ShowPlaylist = 0;
  Click(500, 100);
  EXPECT_EQ(Media.SongIndex, 0);
}

TEST_F(MouseTest, EmptyPlaylistIgnoresTheGestures) {
  SetPlaylist(0);
  Input.ShowPlaylist = 1;
  Input.ShowClock = 1;
  Frame(0, 0, 0, 0);
  Frame(500, 200, 1, 3);
  Frame(628, 300, 1, 0);
  Frame(628, 300, 0, 0);
  Click(320, 470);
  EXPECT_EQ(StatusDisplays.PlaylistTop, 0);
  EXPECT_FALSE(Player.Seeking);
}

// ---- seek bar ---------------------------------------------------------------------

TEST_F(MouseTest, SeekPressDragPastBothEndsAndRelease) {
  Show(2, 2, 0);
  Input.ShowClock = 1;
  Idle(60);
  const int length = 10 * Rate;
  struct Step {
    const char* name;
    int x, y, buttons;
    bool seeking;
    int heard;  // -1: not checked
  } steps[] = {
      {"press on the bar's middle", 320, 470, 1, true, length / 2},
      {"drag past the left end", 20, 300, 1, true, 0},
      {"drag past the right end", 639, 10, 1, true, length},
      {"drag to a quarter", 240, 470, 1, true, length / 4},
      {"release", 240, 470, 0, false, -1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    Frame(s.x, s.y, s.buttons, 0);
    EXPECT_EQ(Player.Seeking, s.seeking);
    if (s.heard >= 0) {
      EXPECT_EQ(Heard(), s.heard);
      EXPECT_EQ(IsSoundPlaying(Current().sound), 0);  // stopped while seeking
    }
  }
  // Played on from a quarter: a second later about 3.5 s are behind.
  Idle(60);
  EXPECT_EQ(Media.SongIndex, 0);
  EXPECT_EQ(IsSoundPlaying(Current().sound), 1);
  EXPECT_NEAR(Heard(), length / 4 + Rate * 61 / 60, Rate / 20);
}

TEST_F(MouseTest, PressesBesideTheBarDoNotSeek) {
  Show(1, 1, 0);
  Input.ShowClock = 1;
  const int at[][2] = {{152, 470}, {488, 470}, {320, 462}, {320, 478}};
  for (const auto& p : at) {
    int before = Heard();
    Click(p[0], p[1]);
    EXPECT_FALSE(Player.Seeking) << p[0] << "," << p[1];
    EXPECT_GT(Heard(), before);
  }
  // The corners of the hit area do begin a seek.
  Frame(153, 463, 1, 0);
  EXPECT_TRUE(Player.Seeking);
  EXPECT_EQ(Heard(), 0);  // (153 - 160) / 320 is below 0: the start
  Frame(153, 463, 0, 0);
  Frame(487, 477, 1, 0);
  EXPECT_TRUE(Player.Seeking);
  EXPECT_EQ(Heard(), 10 * Rate);  // beyond 480: the end
  Frame(487, 477, 0, 0);
  EXPECT_FALSE(Player.Seeking);
}

TEST_F(MouseTest, PressInBothAreasPlaysTheRowThenSeeksInTheNewSong) {
  Show(3, 3, 0);
  Input.ShowClock = 1;
  Input.ShowPlaylist = 1;
  Idle(30);
  StatusDisplays.PlaylistTop = 1;
  // y = 470 is row (470 - 66) / 18 = 22; with top 1 that is entry (22 + 1) mod 3 = 2.
  Frame(450, 470, 1, 0);
  EXPECT_EQ(Media.SongIndex, 2);
  EXPECT_TRUE(Player.Seeking);
  EXPECT_EQ(Heard(), (int)std::trunc((450 - 160) / 320.0 * 10 * Rate));
  Frame(450, 470, 0, 0);
  EXPECT_FALSE(Player.Seeking);
  EXPECT_EQ(IsSoundPlaying(Current().sound), 1);
}

TEST_F(MouseTest, HidingTheClockDuringASeekKeepsTheSongStopped) {
  Show(1, 1, 0);
  Input.ShowClock = 1;
  Frame(400, 470, 1, 0);
  Input.ShowClock = 0;
  Frame(400, 470, 0, 0);
  Idle(30);
  EXPECT_TRUE(Player.Seeking);
  EXPECT_EQ(IsSoundPlaying(Current().sound), 0);
  Input.ShowClock = 1;
  Idle(1);
  EXPECT_FALSE(Player.Seeking);
  EXPECT_EQ(IsSoundPlaying(Current().sound), 1);
}

// ---- drawing ----------------------------------------------------------------------

TEST_F(MouseTest, ClockKnobFollowsThePublishedPosition) {
  Show(1, 1, 0);
  Input.ShowClock = 1;
  Frame(320, 470, 1, 0);  // seek to the middle
  PublishSongClock();
  SetDrawTarget(BackBuffer);
  DrawClock();
  EXPECT_EQ(StatusDisplays.SeekKnobX, 320);
  EXPECT_EQ(Player.SongSecondsPlayed, 5);
  EXPECT_EQ(Player.SongSecondsTotal, 10);
}

TEST(StatusStart, ReadoutGetsTheFrameLoopsMeanFrameTime) {
  StartVirtualPlatform();
  for (int i = 0; i < 120; ++i) PaceFrame();
  EXPECT_GT(App.AverageFrameTime, 16.0);
  EXPECT_EQ(StatusDisplays.AverageFrameTime, App.AverageFrameTime);
  StopVirtualPlatform();
}

TEST(StatusStart, PlaylistViewStartsAtTheCurrentSong) {
  ResetStatusModule();
  Media.SongIndex = 7;
  StartStatusDisplays();
  EXPECT_EQ(StatusDisplays.PlaylistTop, 7);
  Media.SongIndex = 2;  // a later switch leaves the view where it is
  EXPECT_EQ(StatusDisplays.PlaylistTop, 7);
  Media.SongIndex = 0;
}

// ---- readout ----------------------------------------------------------------------

TEST(Readout, LinesOfAFixedFrame) {
  ResetPoolsModule();
  SetAverageFrameTime(1000.0 / 60);
  Media.SongIndex = 3;
  Player.SongFrameCount = 1234;
  Analysis.LastAnalysedPosition = 567890;
  Player.RememberedLoopCount = 2;
  const int current[5] = {4, 0, 11, 7, 1};
  for (int i = 0; i < 5; ++i) ImagePools[i].current = current[i];
  Analysis.AmbientLoudness = 5432.9;
  Analysis.InstantLoudness = -0.7;  // toward zero
  const int strengths[5] = {171, 169, 300, -4, 115};
  char lines[17][ReadoutLineBytes];
  FormatReadout(strengths, lines);
  const char* expected[17] = {
      "畫面更新率 60.0", "樂曲番號 3",   "再生齣數 1234", "現在標本 567890", "反復回數 2",
      "S.番號 4",        "C.番號 0",     "L.番號 11",     "M.番號 7",        "F.番號 1",
      "周圍音量 5432",   "瞬閒音量 0",   "強度基礎 171",  "S.強度 169",      "C.強度 300",
      "L.強度 -4",       "M.強度 115",
  };
  for (int k = 0; k < 17; ++k) {
    char utf8[256];
    TextToUtf8(lines[k], utf8, sizeof utf8);
    EXPECT_STREQ(utf8, expected[k]) << "line " << k;
    EXPECT_FALSE(IsValidUtf8(lines[k], -1)) << "line " << k << " is cp932, like every text of the system";
  }

  struct Fps {
    double average;
    const char* text;
  } fps[] = {{0.0, "畫面更新率  0.0"}, {1000.0 / 7, "畫面更新率  7.0"}, {4.0, "畫面更新率 250.0"}};
  for (const Fps& f : fps) {
    SetAverageFrameTime(f.average);
    FormatReadout(strengths, lines);
    char utf8[256];
    TextToUtf8(lines[0], utf8, sizeof utf8);
    EXPECT_STREQ(utf8, f.text);
  }
  Analysis.AmbientLoudness = 1e30;  // a runaway value saturates instead of overflowing
  FormatReadout(strengths, lines);
  char utf8[256];
  TextToUtf8(lines[10], utf8, sizeof utf8);
  EXPECT_STREQ(utf8, "周圍音量 2147483647");
  SetAverageFrameTime(0);
  Analysis.AmbientLoudness = Analysis.InstantLoudness = 0;
  Media.SongIndex = Player.SongFrameCount = Analysis.LastAnalysedPosition = Player.RememberedLoopCount = 0;
}

TEST(Readout, TempoLines) {
  struct Case {
    double bpm, confidence;
    int source;
    const char* tempo;
    const char* sure;
  } cases[] = {
      {128.04, 0.874, TempoDetected, "拍速 128.0 自動", "確度 87%"},
      {0.0, 0.0, TempoNone, "拍速   0.0 --", "確度 0%"},
      {96.0, 1.0, TempoTapped, "拍速  96.0 打拍", "確度 100%"},
      {120.0, 1.0, TempoClocked, "拍速 120.0 時計", "確度 100%"},
      {75.5, 1.0, TempoScripted, "拍速  75.5 譜面", "確度 100%"},
      {NAN, NAN, 9, "拍速   0.0 --", "確度 0%"},  // nothing wild reaches the picture
  };
  for (const Case& c : cases) {
    ResetTempoModule();
    Tempo.Bpm = c.bpm;
    Tempo.Confidence = c.confidence;
    Tempo.Source = c.source;
    char lines[2][ReadoutLineBytes];
    FormatTempoReadout(lines);
    char utf8[2][256];
    TextToUtf8(lines[0], utf8[0], sizeof utf8[0]);
    TextToUtf8(lines[1], utf8[1], sizeof utf8[1]);
    EXPECT_STREQ(utf8[0], c.tempo);
    EXPECT_STREQ(utf8[1], c.sure);
  }
  ResetTempoModule();
}

TEST(Readout, LabelsRenderInTheMinchoStandIn) {
  StartVirtualPlatform();
  // "ＭＳ 明朝" in cp932.
  FontHandle font = CreateFont("\x82\x6c\x82\x72\x20\x96\xbe\x92\xa9", 16, 5, 1);
  char path[1024];
  int index = 0;
  ASSERT_EQ(ResolveFontFace("\x82\x6c\x82\x72\x20\x96\xbe\x92\xa9", 5, path, sizeof path, &index), 0);
  const int strengths[5] = {};
  char lines[17][ReadoutLineBytes];
  FormatReadout(strengths, lines);
  // A face without these characters draws the same empty box for each; with
  // them, the labels 番號 and 強度 differ in their pixels.
  std::vector<uint32_t> a(64 * 1024), b(64 * 1024);
  int aw = 0, ah = 0, bw = 0, bh = 0;
  ASSERT_EQ(RenderTextPixels(lines[5] + 2, 0xFFFFFFFF, font, 0, a.data(), (int)a.size(), &aw, &ah), 0);
  ASSERT_EQ(RenderTextPixels(lines[13] + 2, 0xFFFFFFFF, font, 0, b.data(), (int)b.size(), &bw, &bh), 0);
  EXPECT_GT(aw, 30);
  ASSERT_EQ(aw, bw);  // two full-width characters and " 0" each
  EXPECT_NE(std::memcmp(a.data(), b.data(), (size_t)aw * ah * 4), 0);
  StopVirtualPlatform();
}

}  // namespace
