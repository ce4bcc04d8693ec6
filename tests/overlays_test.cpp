// Text overlays: how long the title shows, the file-name title, the lyrics'
// size fit and block positions, and the help texts read from their files.
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "music/player.h"
#include "music/playlist.h"
#include "platform/gfx.h"
#include "platform/text.h"
#include "settings/script.h"
#include "settings/settings.h"
#include "tests/pixels.h"
#include "tests/support.h"
#include "ui/controls.h"
#include "ui/input.h"
#include "ui/status.h"
#include "ui/overlays.h"
#include "app/frame.h"
#include "visuals/pools.h"
#include "visuals/resources.h"

namespace {

// "ＭＳ 明朝" in cp932.
const char* const Mincho = "\x82\x6c\x82\x72\x20\x96\xbe\x92\xa9";

struct Box {
  int count = 0;
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};

// The bright pixels (any channel above 100) of an area of an image, inclusive bounds.
Box Bright(ImageHandle image, int x1, int y1, int x2, int y2) {
  Box box;
  for (int y = y1; y <= y2; ++y)
    for (int x = x1; x <= x2; ++x) {
      uint32_t p = PixelAt(image, x, y);
      if (Channel(p, 0) > 100 || Channel(p, 1) > 100 || Channel(p, 2) > 100) {
        ++box.count;
        box.left = std::min(box.left, x);
        box.right = std::max(box.right, x);
        box.top = std::min(box.top, y);
        box.bottom = std::max(box.bottom, y);
      }
    }
  return box;
}
Box BrightAll(ImageHandle image) { return Bright(image, 0, 0, 639, 479); }

struct OverlayTest : ::testing::Test {
  TempDir dir;
  ChangeDir* inside = nullptr;

  void SetUp() override {
    StartVirtualPlatform();
    inside = new ChangeDir(dir.path);
    std::filesystem::create_directories(dir.File("system"));
    MakeCompositionSurfaces();
    SetDefaultFont(Mincho, 16, 1);
    Resources.LabelFont = CreateFont(Mincho, 20, -1, 1);
    Resources.TextFont = CreateFont(Mincho, 16, 5, 1);
    Blank();
  }
  void TearDown() override {
    delete inside;
    StopVirtualPlatform();
  }
  void Blank() {
    SetDrawTarget(BackBuffer);
    SetClipRect(0, 0, 640, 480);
    ClearDrawTarget();
  }
  void WriteText(const std::string& name, const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    dir.Write("system/" + name, bytes);
  }
};

// ---- title and artist -------------------------------------------------------------

TEST_F(OverlayTest, TitleShowsForShowTitleFramesOrAlwaysWithMinusOne) {
  App.AppPhase = AppPhaseValue::Running;
  App.LogoFrames = 240;
  ImagePools[VisualLayer::Face].image = Solid(640, 480, 0, 0, 0);
  std::snprintf(Settings.Title, sizeof Settings.Title, "Blue Moon");
  struct Case {
    int showTitle, frame;
    bool shown;
  } cases[] = {
      {3, 0, true},       {3, 2, true},       {3, 3, false},      {3, 4, false},
      {180, 179, true},   {180, 180, false},  {-1, 0, true},      {-1, 1000000, true},
      {0, 0, false},      {-2, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ShowTitle " << c.showTitle << ", frame " << c.frame);
    Settings.ShowTitle = c.showTitle;
    Player.SongFrameCount = c.frame;
    Blank();
    ComposeFrame();
    Box title = Bright(BackBuffer, 200, 41, 440, 71);
    if (c.shown) {
      EXPECT_GT(title.count, 50);
    } else {
      EXPECT_EQ(title.count, 0);
    }
  }
}

TEST_F(OverlayTest, SongWithoutAScriptShowsItsFileNameAndNoArtistBar) {
  ClearFileList(&Media.Playlist);
  const char entry[] = "\nmusic/Blue Moon.mp3";
  Media.Playlist.text.assign(entry, entry + sizeof entry);
  Media.Playlist.lineStart = {1};
  Media.Playlist.count = 1;
  Media.Playlist.scanPosition = (int)sizeof entry - 1;
  Media.SongIndex = 0;
  UpdateSong(1, 0);  // the first switch
  EXPECT_STREQ(Settings.Title, "Blue Moon");
  EXPECT_STREQ(Settings.Artist, "");
  DrawSongTitle();
  Box title = Bright(BackBuffer, 0, 41, 639, 71);
  EXPECT_GT(title.count, 50);
  // Centred on 320 at y 46.
  EXPECT_NEAR((title.left + title.right) / 2, 320, 3);
  EXPECT_GE(title.top, 45);
  EXPECT_EQ(Bright(BackBuffer, 0, 72, 639, 479).count, 0);

  std::snprintf(Settings.Artist, sizeof Settings.Artist, "Band");
  DrawSongTitle();
  Box artist = Bright(BackBuffer, 0, 76, 639, 106);
  EXPECT_GT(artist.count, 20);
  EXPECT_GE(artist.top, 80);
}

// ---- lyrics -----------------------------------------------------------------------

struct LyricsTest : OverlayTest {
  void SetUp() override {
    OverlayTest::SetUp();
    SetDrawTarget(Resources.FaceSurface);
    SetBlendMode(BlendMode::Opaque, 0);
  }
  void Lyrics(const std::vector<std::string>& lines) {
    std::memset(Settings.Lyrics, 0, sizeof Settings.Lyrics);
    for (size_t k = 0; k < lines.size(); ++k)
      std::snprintf(Settings.Lyrics[k], sizeof Settings.Lyrics[k], "%s", lines[k].c_str());
    Settings.LyricsFontSize = -1;
  }
  int Widest(int size, int lines) {
    SetDefaultFontSize(size);
    int widest = 0;
    for (int k = 0; k < lines; ++k) widest = std::max(widest, GetTextWidth(Settings.Lyrics[k], DefaultFont));
    return widest;
  }
};

TEST_F(LyricsTest, SizeIsTheLargestWhoseWidestLineFits) {
  const std::string wide(120, 'W');
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    int size;  // 0: worked out from the widths below
  } cases[] = {
      {"short line", {"la la"}, 40},
      {"no lines", {}, 40},
      {"wider than 640 even at 20", {"x", wide}, 20},
      {"lines after an empty one do not count", {"la", "", wide}, 40},
      {"medium", {"Midnight train to the sea", "and the lights go down"}, 0},
      {"Japanese", {"\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x89\xcc\x8e\x8c\x82\xf0\x95\x5c\x8e\xa6\x82\xb7\x82\xe9"
                    "\x8d\x73\x82\xc5\x82\xb7"},  // 日本語の歌詞を表示する行です
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lyrics(c.lines);
    DrawLyrics();
    const int size = Settings.LyricsFontSize;
    EXPECT_EQ(GetDefaultFontSize(), size);
    if (c.size != 0) {
      EXPECT_EQ(size, c.size);
      continue;
    }
    int n = (int)c.lines.size();
    ASSERT_GE(size, 20);
    ASSERT_LT(size, 40);  // these cases are too wide for 40
    EXPECT_LT(Widest(size, n), 640 - 12 * (size - 20));
    EXPECT_GE(Widest(size + 1, n), 640 - 12 * (size + 1 - 20));
  }
}

// Opening the lyrics sizes ahead leaves the default font at its size. Where
// the worker fits the lyrics the frame measures nothing ahead: its fonts
// would only take memory.
TEST_F(LyricsTest, PreparingTheSizesKeepsTheDefaultSize) {
  for (int background : {1, 0}) {
    SCOPED_TRACE(background);
    SetTextBlocksInBackground(background);
    SetDefaultFontSize(23);
    const long before = GetTextCacheStats().measures;
    PrepareLyricsFonts();
    EXPECT_EQ(GetDefaultFontSize(), 23);
    EXPECT_EQ(GetTextCacheStats().measures - before, background ? 0 : 21);
  }
  SetTextBlocksInBackground(0);
}

TEST_F(LyricsTest, FittedOncePerSongAndAgainAfterLyricsKeyword) {
  Lyrics({"short"});
  DrawLyrics();
  EXPECT_EQ(Settings.LyricsFontSize, 40);
  // New, much wider lines without a reset keep the size.
  std::snprintf(Settings.Lyrics[0], 256, "%s", std::string(120, 'W').c_str());
  for (int i = 0; i < 3; ++i) DrawLyrics();
  EXPECT_EQ(Settings.LyricsFontSize, 40);
  EXPECT_EQ(GetDefaultFontSize(), 40);
  // "#LYRICS" in a script (as a timed section would run it) fits again.
  dir.Write("song.ini", "#LYRICS\r\n" + std::string(120, 'W') + "\r\n");
  RunScript("song.ini", 0);
  EXPECT_EQ(Settings.LyricsFontSize, -1);
  DrawLyrics();
  EXPECT_EQ(Settings.LyricsFontSize, 20);
  // A song switch resets it too.
  ResetSongSettings();
  dir.Write("song.ini", "#LYRICS\r\nhi\r\n");
  RunScript("song.ini", 0);
  DrawLyrics();
  EXPECT_EQ(Settings.LyricsFontSize, 40);
}

// 32 lines of 60 kanji (cp932, JIS level 1), different in every line and
// in every block `set`: the widest block a script can hold.
std::vector<std::string> KanjiBlock(int set) {
  std::vector<std::string> lines;
  for (int k = 0; k < 32; ++k) {
    std::string line;
    for (int i = 0; i < 60; ++i) {
      int at = 94 + (set * 7919 + k * 60 + i) % 2965;  // from 0x889F on
      int trail = at % 188;
      line += (char)(0x88 + at / 188);
      line += (char)(trail + (trail < 63 ? 0x40 : 0x41));
    }
    lines.push_back(line);
  }
  return lines;
}

// The size a block is drawn at is the largest of 40 .. 21 at which every
// line is narrower than 640 - 12 (n - 20), else 20: worked out here by
// measuring every line at every size.
TEST_F(LyricsTest, SizeIsTheSameAsMeasuringEveryLineAtEverySize) {
  std::vector<std::string> growing;  // the widest line comes last
  for (int k = 1; k <= 12; ++k) growing.push_back(std::string((size_t)k * 4, 'M'));
  std::vector<std::string> narrowFirst = {"i", "W W W W W W W W W W W W W W W W W W W W", "ii",
                                          "Midnight train to the sea and back again"};
  std::vector<std::string> kanji = KanjiBlock(1);
  std::vector<std::string> shortKanji;
  for (const std::string& line : kanji) shortKanji.push_back(line.substr(0, 2 * (8 + shortKanji.size() % 7)));
  struct Case {
    const char* name;
    std::vector<std::string> lines;
  } cases[] = {
      {"widest line last", growing},
      {"the widest line differs by size", narrowFirst},
      {"32 lines of 60 kanji", kanji},
      {"32 short kanji lines", shortKanji},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = (int)c.lines.size();
    Lyrics(c.lines);
    int want = 20;
    for (int size = 40; size > 20 && want == 20; --size)
      if (Widest(size, n) < 640 - 12 * (size - 20)) want = size;
    ResetOverlaysModule();
    Lyrics(c.lines);
    DrawLyrics();
    EXPECT_EQ(Settings.LyricsFontSize, want);
    EXPECT_EQ(GetDefaultFontSize(), want);
  }
}

// A block is measured once: a size is ruled out by one line found too wide,
// all lines are measured only at the size taken, and the same lines again
// (the script run again at a loop, or a timed section again) measure nothing.
TEST_F(LyricsTest, EachBlockIsMeasuredOnceAndOnlyAsFarAsNeeded) {
  Settings.LyricsHorizontal = 0;  // left aligned: drawing measures nothing
  std::vector<std::string> ascii;
  for (int k = 0; k < 32; ++k) ascii.push_back("line " + std::to_string(k) + " of the harbour song");
  struct Case {
    const char* name;
    std::vector<std::string> lines;
  } cases[] = {{"32 lines of 60 kanji", KanjiBlock(2)}, {"32 short lines", ascii}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lyrics(c.lines);
    long before = GetTextCacheStats().measures;
    DrawLyrics();
    const int size = Settings.LyricsFontSize;
    long fitting = GetTextCacheStats().measures - before;
    EXPECT_LE(fitting, (40 - size) + (long)c.lines.size()) << "at size " << size;
    for (int again = 0; again < 3; ++again) {
      Lyrics(c.lines);
      before = GetTextCacheStats().measures;
      DrawLyrics();
      EXPECT_EQ(Settings.LyricsFontSize, size);
      EXPECT_EQ(GetTextCacheStats().measures - before, 0);
    }
  }
}

// Prepared off the frame, a block shows at the same size and with the same
// pixels as one fitted and drawn in the frame; until it is ready the block
// before it stays; the same lines again show at once.
TEST_F(LyricsTest, BlocksPreparedInTheBackgroundDrawTheSame) {
  const std::vector<std::string> first = {"la la la", "under a pale moon"};
  const std::vector<std::string> second = KanjiBlock(3);
  auto pixels = [] {
    int w = 0, h = 0;
    const uint32_t* p = GetImagePixels(Resources.FaceSurface, &w, &h);
    return std::vector<uint32_t>(p, p + (size_t)w * h);
  };
  auto frame = [] {
    SetDrawTarget(Resources.FaceSurface);
    ClearDrawTarget();
    DrawLyrics();
  };
  auto untilShown = [&] {
    for (int tries = 0; tries < 4000 && Settings.LyricsFontSize < 0; ++tries) {
      usleep(5000);
      frame();
    }
    ASSERT_GE(Settings.LyricsFontSize, 0);
  };
  SetTextBlocksInBackground(1);
  Lyrics(first);
  frame();
  untilShown();
  const std::vector<uint32_t> firstShown = pixels();
  Lyrics(second);
  frame();
  if (Settings.LyricsFontSize < 0) {
    EXPECT_EQ(pixels(), firstShown) << "the block before stays until the new one is ready";
  }
  untilShown();
  const int size = Settings.LyricsFontSize;
  const std::vector<uint32_t> secondShown = pixels();
  Lyrics(second);  // a loop
  frame();
  EXPECT_EQ(Settings.LyricsFontSize, size);
  SetTextBlocksInBackground(0);

  // The same block fitted and drawn in the frame, from nothing kept.
  SetDefaultFont(Mincho, 16, 1);  // forgets the default font's renderings and widths
  ResetOverlaysModule();
  Lyrics(second);
  frame();
  EXPECT_EQ(Settings.LyricsFontSize, size);
  EXPECT_TRUE(pixels() == secondShown);
}

TEST_F(LyricsTest, BlockPositions) {
  struct Case {
    const char* name;
    int vertical, horizontal;
    int top, bottom;  // the block's rows: N x 24 pixels
    int left, right;  // -1: not checked
    bool centred;
  } cases[] = {
      {"bottom centre", 2, 1, 374, 470, -1, -1, true},
      {"middle centre", 1, 1, 192, 288, -1, -1, true},
      {"top left", 0, 0, 10, 106, 10, -1, false},
      {"any other value: bottom right", 7, -3, 374, 470, -1, 470, false},
  };
  int inkBelowRowTop = -1;  // where the letters' ink starts in a row, the same in every case
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lyrics({"HHHH HHHH", "HH", "HHHHHHHHHHHH", "HHHHHH", "", "hidden line after the gap"});
    Settings.LyricsFontSize = 24;  // fitted before
    Settings.LyricsVertical = c.vertical;
    Settings.LyricsHorizontal = c.horizontal;
    SetDrawTarget(Resources.FaceSurface);
    ClearDrawTarget();
    DrawLyrics();
    EXPECT_EQ(GetDefaultFontSize(), 24);
    Box block = BrightAll(Resources.FaceSurface);
    ASSERT_GT(block.count, 0);
    if (inkBelowRowTop < 0) inkBelowRowTop = block.top - c.top;
    EXPECT_EQ(block.top - c.top, inkBelowRowTop);
    EXPECT_GE(block.top, c.top - 1);
    EXPECT_LE(block.top, c.top + 8);
    EXPECT_LE(block.bottom, c.bottom + 1);
    EXPECT_GE(block.bottom, c.bottom - 8);
    if (c.left >= 0) {
      EXPECT_NEAR(block.left, c.left, 3);
    }
    if (c.right >= 0) {
      EXPECT_NEAR(block.right, c.right, 3);
    }
    if (c.centred) {
      EXPECT_NEAR((block.left + block.right) / 2, 320, 3);
    }
  }
}

// ---- credit title and guidance --------------------------------------------------------

TEST_F(OverlayTest, HelpTextsAreReadAgainAfterTheFileChanges) {
  TextPage& page = Overlays.GuidancePage;
  WriteText("guidance.txt", {"one", "two"});
  RefreshTextPage(&page);
  ASSERT_EQ(page.lines.size(), 2u);
  EXPECT_STREQ(page.lines[1].data(), "two");
  RefreshTextPage(&page);
  EXPECT_EQ(page.reads, 1);  // unchanged: kept

  struct Change {
    const char* name;
    void (*apply)(const std::string& path);
    const char* lastLine;
  } changes[] = {
      {"rewritten longer in place",
       [](const std::string& p) {
         FILE* f = std::fopen(p.c_str(), "wb");
         std::fputs("one\r\ntwo\r\nthree\r\n", f);
         std::fclose(f);
       },
       "three"},
      {"replaced by another file of the same size",
       [](const std::string& p) {
         FILE* f = std::fopen((p + ".new").c_str(), "wb");
         std::fputs("one\r\ntwo\r\nTHREE\r\n", f);
         std::fclose(f);
         std::rename((p + ".new").c_str(), p.c_str());
       },
       "THREE"},
      {"same size in place, its time set back",
       [](const std::string& p) {
         FILE* f = std::fopen(p.c_str(), "r+b");
         std::fputs("one\r\ntwo\r\nthrEE\r\n", f);
         std::fclose(f);
         struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
         utimensat(AT_FDCWD, p.c_str(), times, 0);
       },
       "thrEE"},
  };
  long reads = page.reads;
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    c.apply(dir.File("system/guidance.txt"));
    RefreshTextPage(&page);
    EXPECT_EQ(page.reads, ++reads);
    ASSERT_EQ(page.lines.size(), 3u);
    EXPECT_STREQ(page.lines[2].data(), c.lastLine);
  }
  std::remove(dir.File("system/guidance.txt").c_str());
  RefreshTextPage(&page);
  EXPECT_EQ(page.lines.size(), 0u);
  WriteText("guidance.txt", {"back"});
  RefreshTextPage(&page);
  ASSERT_EQ(page.lines.size(), 1u);
  EXPECT_STREQ(page.lines[0].data(), "back");
}

TEST_F(OverlayTest, GuidanceDrawsEachFrameWhatTheFileHoldsThen) {
  WriteText("guidance.txt", {"F1   this guidance"});
  DrawGuidance();
  Box first = Bright(BackBuffer, 0, 0, 639, 479);
  EXPECT_GT(first.count, 30);
  EXPECT_NEAR(first.left, 6, 2);
  EXPECT_GE(first.top, 57);
  EXPECT_LE(first.bottom, 58 + 17);
  WriteText("guidance.txt", {"F1   this guidance", "F7   clock"});
  Blank();
  DrawGuidance();
  Box second = BrightAll(BackBuffer);
  EXPECT_GT(second.bottom, 58 + 17);
  EXPECT_LE(second.right, 219);  // inside the strip
}

TEST_F(OverlayTest, MissingTextFileDrawsNoLines) {
  // Black backdrop over black and no heading images here: a missing file leaves nothing.
  Input.ShowGuidance = Input.ShowCreditTitle = 1;
  DrawGuidance();
  DrawCreditTitle();
  EXPECT_EQ(BrightAll(BackBuffer).count, 0);
  EXPECT_EQ(Overlays.GuidancePage.reads, 0);
  EXPECT_EQ(Overlays.CreditTitlePage.reads, 0);
}

TEST_F(OverlayTest, BackdropsDarkenTheirArea) {
  ImageHandle grey = Solid(640, 480, 200, 200, 200);
  SetBlendMode(BlendMode::Opaque, 0);
  DrawImage(0, 0, grey, 0);
  DrawGuidance();
  EXPECT_RGB_NEAR(PixelAt(BackBuffer, 100, 300), 100, 100, 100, 2);  // halved
  EXPECT_RGB_NEAR(PixelAt(BackBuffer, 220, 300), 200, 200, 200, 0);  // beside the strip
  DrawCreditTitle();
  EXPECT_RGB_NEAR(PixelAt(BackBuffer, 630, 5), 100, 100, 100, 2);
}

TEST_F(OverlayTest, CreditTitleCentresItsLinesAndKeepsEmptyRows) {
  WriteText("credit title.txt", {"VJ", "", "Thanks"});
  DrawCreditTitle();
  Box first = Bright(BackBuffer, 0, 170, 639, 189);
  Box gap = Bright(BackBuffer, 0, 192, 639, 208);
  Box third = Bright(BackBuffer, 0, 210, 639, 229);
  EXPECT_GT(first.count, 10);
  EXPECT_NEAR((first.left + first.right) / 2, 320, 2);
  EXPECT_EQ(gap.count, 0);
  EXPECT_GT(third.count, 10);
  EXPECT_NEAR((third.left + third.right) / 2, 320, 2);
}

TEST_F(OverlayTest, LongGuidanceStopsAtThePictureBottom) {
  std::vector<std::string> lines;
  for (int k = 0; k < 30; ++k) lines.push_back("line " + std::to_string(k));
  WriteText("guidance.txt", lines);
  DrawGuidance();
  EXPECT_EQ(Overlays.GuidancePage.lines.size(), 25u);  // k = 24 starts at y = 466
  EXPECT_STREQ(Overlays.GuidancePage.lines[24].data(), "line 24");
  EXPECT_GT(Bright(BackBuffer, 0, 466, 219, 479).count, 0);
}

TEST_F(OverlayTest, Cp932AndUtf8FilesDrawTheSame) {
  // 「F1 案内」 in cp932, then in UTF-8.
  dir.Write("system/guidance.txt", "F1 \x88\xc4\x93\xe0\r\n");
  DrawGuidance();
  int w = 0, h = 0;
  const uint32_t* pixels = GetImagePixels(BackBuffer, &w, &h);
  ASSERT_EQ(w * h, 640 * 480);
  std::vector<uint32_t> cp932(pixels, pixels + 640 * 480);
  Blank();
  dir.Write("system/guidance.txt", "F1 \xe6\xa1\x88\xe5\x86\x85\r\n");
  DrawGuidance();
  EXPECT_GT(BrightAll(BackBuffer).count, 40);
  EXPECT_EQ(std::memcmp(cp932.data(), GetImagePixels(BackBuffer, &w, &h), 640 * 480 * 4), 0);
}

}  // namespace

// ---- controllers ------------------------------------------------------------------

TEST_F(OverlayTest, ALearnedControlShowsAtTheFootOfThePictureForThreeSeconds) {
  Resources.TextColor = GetColor(255, 255, 255);
  ApplyControlMessage(MidiMessage({0xB0, 7, 64}), 0, 0, KnobRed);  // R held
  DrawControlsNote();
  EXPECT_GT(Bright(BackBuffer, 0, 452, 639, 479).count, 50);
  EXPECT_EQ(Bright(BackBuffer, 0, 0, 639, 451).count, 0);
  for (int frame = 0; frame < 180; ++frame) ApplyControls(frame, 0, PanelNothing);
  Blank();
  DrawControlsNote();
  EXPECT_EQ(BrightAll(BackBuffer).count, 0);
}

TEST_F(OverlayTest, TheReadoutShowsTheControllersLineOnlyWhileTheyAreInUse) {
  Resources.TextColor = GetColor(255, 255, 255);
  DrawDebugReadout(1, 2, 3, 4, 5);
  EXPECT_EQ(Bright(BackBuffer, 0, 385, 639, 479).count, 0);
  Controls.inUse = 1;
  Blank();
  DrawDebugReadout(1, 2, 3, 4, 5);
  Box lines = Bright(BackBuffer, 0, 385, 639, 479);
  EXPECT_GT(lines.count, 50);
  EXPECT_LE(lines.bottom, 424);
}
