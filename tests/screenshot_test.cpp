// Screenshots: names, counters, formats, the folder, and files never replaced.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/screenshot.h"
#include "platform/gfx.h"
#include "platform/sys.h"
#include "settings/settings.h"
#include "tests/pixels.h"
#include "tests/support.h"
#include "ui/input.h"

namespace fs = std::filesystem;

namespace {

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "screen shot/2013y11m14d09h05m07s_1.png" for local time t and counter n.
std::string ShotName(std::time_t t, int n, const char* ext) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char name[128];
  std::snprintf(name, sizeof name, "screen shot/%04dy%02dm%02dd%02dh%02dm%02ds_%d.%s",
                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                n, ext);
  return name;
}

struct ShotTest : ::testing::Test {
  TempDir dir;
  ChangeDir into{dir.path};

  void SetUp() override {
    StartVirtualPlatform();
    // A picture that tells its corners apart.
    SetDrawTarget(BackBuffer);
    uint32_t* p = GetImagePixels(BackBuffer, nullptr, nullptr);
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x)
        p[y * 640 + x] = 0xFF000000u | (uint32_t)(x * 255 / 639) << 16 |
                         (uint32_t)(y * 255 / 479) << 8 | 0x40;
  }
  void TearDown() override { StopVirtualPlatform(); }

  // The shots on disk, by file name, once the writer has finished.
  static std::vector<std::string> Shots() {
    FinishBackgroundSaves();
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("screen shot", ec))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

}  // namespace

TEST_F(ShotTest, OnePressGivesOneFileWithCounterOne) {
  std::time_t before = std::time(nullptr);
  Input.KeyHeldFrames[KeyF12] = 1;
  TakeScreenshot(2);
  std::time_t after = std::time(nullptr);
  std::vector<std::string> shots = Shots();
  ASSERT_EQ(shots.size(), 1u);
  std::string path = "screen shot/" + shots[0];
  EXPECT_TRUE(path == ShotName(before, 1, "png") || path == ShotName(after, 1, "png")) << path;
}

TEST_F(ShotTest, FormatsWriteTheirFilesWithTheSameBytesAsAtOnce) {
  struct Case {
    int format;
    const char* ext;
    ImageFileFormat kind;
    int param;
    std::string magic;
  } cases[] = {
      {0, "bmp", FormatBmp, 0, "BM"},
      {1, "jpg", FormatJpeg, 85, "\xFF\xD8\xFF"},
      {2, "png", FormatPng, 9, "\x89PNG"},
      {7, "bmp", FormatBmp, 0, "BM"},
      {-1, "bmp", FormatBmp, 0, "BM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    fs::remove_all("screen shot");
    TakeScreenshot(c.format);
    std::vector<std::string> shots = Shots();
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(fs::path(shots[0]).extension().string(), std::string(".") + c.ext);
    std::string bytes = ReadBytes("screen shot/" + shots[0]);
    EXPECT_EQ(bytes.substr(0, c.magic.size()), c.magic);
    ASSERT_EQ(SaveDrawTargetRect("direct", 0, 0, 640, 480, c.kind, c.param), 0);
    EXPECT_TRUE(bytes == ReadBytes("direct")) << "differs from a save made at once";
  }
}

TEST_F(ShotTest, APngShotIsTheRgbPictureOfTheDrawTarget) {
  TakeScreenshot(2);
  std::vector<std::string> shots = Shots();
  ASSERT_EQ(shots.size(), 1u);
  std::string path = "screen shot/" + shots[0];
  std::string bytes = ReadBytes(path);
  ASSERT_GT(bytes.size(), 26u);
  EXPECT_EQ((int)(unsigned char)bytes[24], 8);  // bits per channel
  EXPECT_EQ((int)(unsigned char)bytes[25], 2);  // colour type: RGB, no alpha
  ImageHandle back = LoadImage(path.c_str());
  int w = 0, h = 0;
  ASSERT_EQ(GetImageSize(back, &w, &h), 0);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  for (auto [x, y] : {std::pair{0, 0}, {639, 0}, {0, 479}, {639, 479}, {320, 240}})
    EXPECT_EQ(PixelAt(back, x, y), PixelAt(BackBuffer, x, y)) << x << "," << y;
}

TEST_F(ShotTest, HoldingF12ForFortyFramesGivesTwelveShots) {
  // The frame loop shoots on the F12 count 1 and from 30 on.
  StopVirtualPlatform();
  ResetAppModule();
  UseVirtualBackend(1);
  ASSERT_EQ(PlatformInit(), 0);
  MakeCompositionSurfaces();
  App.AppPhase = AppPhaseValue::Starting;  // no song player, no keys: only the frame's own steps
  App.LogoFrames = 240;
  Settings.ShotFileFormat = 0;
  VirtualSetKey(KeyF12, 1);
  for (int frame = 1; frame <= 40; ++frame) ASSERT_EQ(RunFrame(), 0);
  VirtualSetKey(KeyF12, 0);
  ASSERT_EQ(RunFrame(), 0);
  std::vector<std::string> shots = Shots();
  EXPECT_EQ(shots.size(), 12u);
  // Within each second the counters run 1, 2, 3, ...
  std::map<std::string, std::vector<int>> bySecond;
  for (const std::string& s : shots) {
    size_t cut = s.find('_');
    ASSERT_NE(cut, std::string::npos) << s;
    bySecond[s.substr(0, cut)].push_back(std::stoi(s.substr(cut + 1)));
  }
  for (auto& [second, counters] : bySecond) {
    std::sort(counters.begin(), counters.end());
    for (size_t i = 0; i < counters.size(); ++i) EXPECT_EQ(counters[i], (int)i + 1) << second;
  }
}

TEST_F(ShotTest, TheFolderIsMadeAgainAfterItWasRemoved) {
  TakeScreenshot(0);
  ASSERT_EQ(Shots().size(), 1u);
  fs::remove_all("screen shot");
  TakeScreenshot(0);
  EXPECT_EQ(Shots().size(), 1u);
}

TEST_F(ShotTest, ExistingFilesAreNeverReplaced) {
  // Every name of this second and the next ones is taken but one: enough
  // seconds that a loaded machine still takes both shots inside them.
  constexpr int Seconds = 30;
  fs::create_directory("screen shot");
  std::time_t now = std::time(nullptr);
  for (std::time_t t = now; t < now + Seconds; ++t)
    for (int n = 1; n <= 99; ++n)
      if (n != 40) std::ofstream(ShotName(t, n, "bmp")) << "keep";
  TakeScreenshot(0);
  FinishBackgroundSaves();
  int kept = 0, shots = 0;
  for (const auto& e : fs::directory_iterator("screen shot")) {
    std::string bytes = ReadBytes(e.path().string());
    if (bytes == "keep") ++kept;
    else if (bytes.substr(0, 2) == "BM") ++shots;
  }
  EXPECT_EQ(kept, Seconds * 98);
  EXPECT_EQ(shots, 1);
  int named40 = 0;
  for (std::time_t t = now; t < now + Seconds; ++t) named40 += fs::exists(ShotName(t, 40, "bmp")) ? 1 : 0;
  EXPECT_EQ(named40, 1);

  // All 99 names taken now: nothing is written, nothing is replaced.
  for (std::time_t t = now; t < now + Seconds; ++t)
    if (!fs::exists(ShotName(t, 40, "bmp"))) std::ofstream(ShotName(t, 40, "bmp")) << "keep";
  TakeScreenshot(0);
  FinishBackgroundSaves();
  kept = shots = 0;
  for (const auto& e : fs::directory_iterator("screen shot")) {
    std::string bytes = ReadBytes(e.path().string());
    if (bytes == "keep") ++kept;
    else if (bytes.substr(0, 2) == "BM") ++shots;
  }
  EXPECT_EQ(kept, Seconds * 99 - 1);
  EXPECT_EQ(shots, 1);
}

TEST_F(ShotTest, AFolderThatCannotTakeFilesGivesNoFile) {
  // A folder on a file system that refuses new files even to root.
  fs::create_directory_symlink("/proc", "screen shot");
  TakeScreenshot(2);
  FinishBackgroundSaves();
  std::error_code ec;
  int ours = 0;
  for (const auto& e : fs::directory_iterator("screen shot", ec))
    if (e.path().filename().string().find("s_1.") != std::string::npos) ++ours;
  EXPECT_EQ(ours, 0);
  fs::remove("screen shot");

  // A plain read-only folder (root may still write into it).
  fs::create_directory("screen shot");
  chmod("screen shot", 0555);
  TakeScreenshot(2);
  FinishBackgroundSaves();
  if (geteuid() != 0) {
    EXPECT_TRUE(fs::is_empty("screen shot"));
  }
  chmod("screen shot", 0755);

  // A file where the folder should be: no folder can be made.
  fs::remove_all("screen shot");
  std::ofstream("screen shot") << "not a folder";
  TakeScreenshot(2);
  FinishBackgroundSaves();
  EXPECT_EQ(ReadBytes("screen shot"), "not a folder");
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}

// While a shot is being written it has a hidden name of its own in the same
// folder; its real name appears only with the complete file, and never over
// a file that took that name meanwhile.
TEST_F(ShotTest, AShotAppearsUnderItsNameOnlyWhenComplete) {
  auto listing = [] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator("screen shot")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  HoldBackgroundSaves(1);
  TakeScreenshot(2);
  TakeScreenshot(2);
  std::vector<std::string> pending = listing();
  ASSERT_EQ(pending.size(), 2u);
  for (const std::string& name : pending) {
    EXPECT_EQ(name[0], '.') << name;
    EXPECT_EQ(name.substr(name.size() - 9), ".png.part") << name;
  }
  EXPECT_NE(pending[0], pending[1]) << "each waiting shot keeps its own name";
  HoldBackgroundSaves(0);
  std::vector<std::string> shots = Shots();
  ASSERT_EQ(shots.size(), 2u);
  for (const std::string& name : shots) {
    EXPECT_EQ("." + name + ".part", pending[0] == "." + name + ".part" ? pending[0] : pending[1]);
    std::string bytes = ReadBytes("screen shot/" + name);
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_EQ(bytes.substr(0, 4), "\x89PNG");
    EXPECT_EQ(bytes.substr(bytes.size() - 8, 4), "IEND") << "complete";
  }

  // A file that takes the shot's name while it is written stays as it is.
  fs::remove_all("screen shot");
  HoldBackgroundSaves(1);
  TakeScreenshot(0);
  pending = listing();
  ASSERT_EQ(pending.size(), 1u);
  const std::string name = pending[0].substr(1, pending[0].size() - 6);
  std::ofstream("screen shot/" + name) << "keep";
  testing::internal::CaptureStderr();
  HoldBackgroundSaves(0);
  FinishBackgroundSaves();
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(listing(), std::vector<std::string>{name});
  EXPECT_EQ(ReadBytes("screen shot/" + name), "keep");
  EXPECT_NE(said.find("was not saved"), std::string::npos) << said;
}

// A shot that cannot be taken says why on stderr, once for a held F12.
TEST_F(ShotTest, AFolderThatCannotBeMadeIsSaidOnce) {
  std::ofstream("screen shot") << "not a folder";
  testing::internal::CaptureStderr();
  for (int frame = 0; frame < 30; ++frame) {
    TakeScreenshot(2);
    VirtualAdvanceMs(16);
  }
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("vj-vorel: no screenshot: cannot make the folder 'screen shot'"), std::string::npos) << said;
}

// A writer that is a whole queue behind skips the frame's shot and says so,
// once for a held F12; the shots it took are all written.
TEST_F(ShotTest, ShotsSkippedBehindAFullQueueAreSaidOnce) {
  HoldBackgroundSaves(1);
  testing::internal::CaptureStderr();
  for (int frame = 0; frame < BackgroundSaveSlots + 10; ++frame) {
    TakeScreenshot(0);
    VirtualAdvanceMs(16);
  }
  std::string said = testing::internal::GetCapturedStderr();
  HoldBackgroundSaves(0);
  EXPECT_EQ(Shots().size(), (size_t)BackgroundSaveSlots);
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("pictures wait to be written, so this frame's shot is skipped"), std::string::npos) << said;
}
