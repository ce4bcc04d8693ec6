#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "music/listen.h"
#include "music/player.h"
#include "music/playlist.h"
#include "platform/file.h"
#include "platform/gfx.h"
#include "platform/sound.h"
#include "platform/sys.h"
#include "tests/support.h"
#include "ui/overlays.h"
#include "visuals/pools.h"

namespace {

struct PaceTest : ::testing::Test {
  void SetUp() override { StartHeadlessPlatform(); }
  void TearDown() override { StopHeadlessPlatform(); }
};

}  // namespace

TEST_F(PaceTest, FirstCallFillsTheScheduleWithoutSleeping) {
  int before = GetNowMs();
  PaceFrame();
  EXPECT_EQ(GetNowMs(), before);
  const int expected[][2] = {{0, 0}, {1, 16}, {2, 33}, {3, 50}, {4, 66}, {5, 83}, {59, 983}};
  for (const auto& e : expected) EXPECT_EQ(App.PaceSchedule[e[0]], e[1]) << "slot " << e[0];
  EXPECT_EQ(App.PaceSlot, 1);
}

TEST_F(PaceTest, SixtyFramesTakeASecondEvenWithNoWork) {
  PaceFrame();
  int start = GetNowMs();
  for (int i = 0; i < 60; ++i) PaceFrame();
  EXPECT_GE(GetNowMs() - start, 1000);
  EXPECT_EQ(GetNowMs() - start, 1000);  // the virtual clock sleeps exactly
  EXPECT_EQ(App.PaceSlot, 1);
  // The very first duration has no predecessor; the second second's mean is
  // made of real steps of 16 or 17 ms.
  for (int i = 0; i < 60; ++i) PaceFrame();
  EXPECT_NEAR(App.AverageFrameTime, 1000.0 / 60, 0.5);
}

TEST_F(PaceTest, ALateFrameIsNotMadeUpAndDoesNotCarryIntoTheNextSecond) {
  PaceFrame();  // slot 0 of the first second
  int secondStart = App.PaceSecondStart;
  for (int slot = 1; slot < 10; ++slot) PaceFrame();
  // Frame of slot 10 works 40 ms longer than its slot allows.
  HeadlessAdvanceMs(40 + App.PaceSchedule[10] - (GetNowMs() - secondStart));
  int late = GetNowMs();
  PaceFrame();  // slot 10: no sleep
  EXPECT_EQ(GetNowMs(), late);
  PaceFrame();  // slot 11 (183 ms) is already passed: no sleep
  PaceFrame();  // slot 12 (200 ms) too
  EXPECT_EQ(GetNowMs(), late);
  PaceFrame();  // slot 13 (216 ms): back on the schedule
  EXPECT_EQ(GetNowMs() - secondStart, 216);
  for (int slot = 14; slot < 60; ++slot) PaceFrame();
  PaceFrame();  // slot 0 of the next second ends exactly one second after the first
  EXPECT_EQ(GetNowMs() - secondStart, 1000);

  // A whole second late: slot 0 does not sleep, and the next second starts then.
  for (int slot = 1; slot < 60; ++slot) PaceFrame();
  HeadlessAdvanceMs(1500);
  int veryLate = GetNowMs();
  PaceFrame();
  EXPECT_EQ(GetNowMs(), veryLate);
  EXPECT_EQ(App.PaceSecondStart, veryLate);
  PaceFrame();
  EXPECT_EQ(GetNowMs(), veryLate + 16);
}

TEST_F(PaceTest, ANegativeWaitAfterTheClockWrapsDoesNotSleep) {
  PaceFrame();
  // The clock has wrapped: the schedule lies far in the past, no sleep.
  App.PaceSecondStart = -2000000000;
  int before = GetNowMs();
  PaceFrame();
  EXPECT_EQ(GetNowMs(), before);
}

// The clock runs 0..2^31-1 and then starts again at 0. The virtual device
// is closed so that moving the clock by weeks costs nothing.
struct PaceWrapTest : PaceTest {
  void SetUp() override {
    PaceTest::SetUp();
    SoundShutdown();
  }
  // Starts a second (its slot 0 ends) at the clock value start; the slot 59
  // before it ends 1 ms earlier.
  void StartSecondAt(int start) {
    PaceFrame();
    HeadlessAdvanceMs(start - 1 - GetNowMs());
    while (App.PaceSlot != 0) PaceFrame();  // far behind their schedule: no sleeps
    ASSERT_EQ(GetNowMs(), start - 1);
    HeadlessAdvanceMs(1);
    PaceFrame();
    ASSERT_EQ(App.PaceSecondStart, start);
  }
};

TEST_F(PaceWrapTest, AWrapInsideASecondCausesNoSleepAndTheNextSlotZeroReBases) {
  const int start = 0x7FFFFFFF - 499;  // 500 ms before the clock returns to 0
  StartSecondAt(start);
  for (int slot = 1; slot <= 5; ++slot) {
    HeadlessAdvanceMs(5);
    PaceFrame();
  }
  EXPECT_EQ(GetNowMs(), start + 83);
  HeadlessAdvanceMs(600);  // a long frame that crosses the wrap
  int crossed = GetNowMs();
  ASSERT_EQ(crossed, 183);
  // The rest of the second, slot 0 of the next one included, sleeps nowhere.
  for (int slot = 6; slot <= 60; ++slot) {
    int before = GetNowMs();
    PaceFrame();
    ASSERT_EQ(GetNowMs(), before) << "slot " << slot % 60;
    HeadlessAdvanceMs(5);
  }
  int rebased = App.PaceSecondStart;
  EXPECT_EQ(rebased, crossed + 54 * 5);
  // The durations are real ones across the wrap: from slot 59 before the
  // second (501 ms before the wrap) to its own slot 59 (448 ms after it).
  EXPECT_NEAR(App.AverageFrameTime, 949 / 60.0, 1e-9);
  // The next second is paced from its slot 0 again.
  for (int slot = 1; slot <= 60; ++slot) PaceFrame();
  EXPECT_EQ(GetNowMs(), rebased + 1000);
  EXPECT_EQ(App.PaceSecondStart, rebased + 1000);
}

TEST_F(PaceWrapTest, ASecondEndingAcrossTheWrapStillLastsOneSecond) {
  // Slot 0's target, start + 1000, lies beyond 2^31-1 (it is 10 after the wrap).
  const int start = 0x7FFFFFFF - 989;
  StartSecondAt(start);
  for (int slot = 1; slot < 59; ++slot) PaceFrame();
  EXPECT_EQ(GetNowMs(), start + App.PaceSchedule[58]);
  PaceFrame();  // slot 59 (983 ms)
  EXPECT_EQ(GetNowMs(), start + 983);
  PaceFrame();  // slot 0 sleeps across the wrap
  EXPECT_EQ(GetNowMs(), 10);
  EXPECT_EQ(App.PaceSecondStart, 10);
  for (int slot = 1; slot <= 60; ++slot) PaceFrame();
  EXPECT_EQ(GetNowMs(), 1010);
}

namespace {

struct LoopRun {
  int closeAtFrame;
  int phaseAtFrame[300];
  int framesSeen;
};

void RecordFrame(int frame, void* user) {
  auto* run = static_cast<LoopRun*>(user);
  run->framesSeen = frame;
  if (frame < 300) run->phaseAtFrame[frame] = App.AppPhase;
  if (frame == run->closeAtFrame) HeadlessRequestClose();
}

}  // namespace

TEST(FrameLoop, RunsTheLogoIntoTheRunningPhaseAndEndsWhenTheWindowCloses) {
  TempDir show;
  ChangeDir in(show.path);
  StartHeadlessPlatform();
  PlatformShutdown();  // RunProgram initialises the platform itself
  UseHeadlessBackend(1);
  LoopRun run{};
  run.closeAtFrame = 200;
  HeadlessSetFrameHook(RecordFrame, &run);
  int start = GetNowMs();
  EXPECT_EQ(RunProgram(), 0);
  EXPECT_EQ(run.framesSeen, 200);
  // Frame n's phase is read before frame n runs: the logo switches on its 120th frame.
  EXPECT_EQ(run.phaseAtFrame[120], Starting);
  EXPECT_EQ(run.phaseAtFrame[121], Running);
  // The first running frame (121) switches to the first song, which restarts
  // the count; frames 121..199 then each add one.
  EXPECT_EQ(Player.SongFrameCount, 79);
  // The first pacing call does not sleep; the 198 after it follow the
  // schedule: 3 seconds and 18 slots of the fourth.
  EXPECT_EQ(GetNowMs() - start, 3300);
  EXPECT_EQ(IsPlatformReady(), 0);
  HeadlessSetFrameHook(nullptr, nullptr);
}

TEST(FrameLoop, ASecondInstanceIsRefusedByTheLock) {
  // The SDL back end takes the lock before it looks for a display, so this
  // runs without one.
  TempDir runtime;
  setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
  UseHeadlessBackend(0);
  SetSingleInstance(1);
  int fd = open((runtime.path + "/vj-vorel.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(PlatformInit(), -1);
  EXPECT_NE(std::string(PlatformLastError()).find("already running"), std::string::npos);
  close(fd);
  UseHeadlessBackend(1);
}

// ---- a show with nothing to play --------------------------------------------

namespace {

// What CheckShow says for the show in the working folder as scanned.
struct ShowSaid {
  std::string stderrText;
  int noticeLines;
};

ShowSaid CheckScannedShow(bool listening, int action = PlayShow) {
  BuildPlaylist();
  for (int layer = 0; layer < LayerCount; ++layer)
    ScanFolder(&ImagePools[layer].files, LayerFolders[layer], Images);
  Listen.Active = listening ? 1 : 0;
  ProgramOptions options;
  options.action = action;
  testing::internal::CaptureStderr();
  CheckShow(options);
  ShowSaid said{testing::internal::GetCapturedStderr(), Overlays.NoticeCount};
  Listen.Active = 0;
  return said;
}

int Lines(const std::string& text) { return (int)std::count(text.begin(), text.end(), '\n'); }

}  // namespace

TEST(ShowCheck, WhatIsMissingIsSaidOnStderrAndNothingToPlayAlsoInThePicture) {
  struct Case {
    const char* name;
    bool songs, images, listening;
    int action;
    const char* said;  // part of the one line, "" for none
    int noticeLines;
  } cases[] = {
      {"nothing at all", false, false, false, PlayShow, "no show in '", 6},
      {"nothing, rendered: no notice in the video", false, false, false, RenderVideo, "no show in '", 0},
      {"images without songs", false, true, false, PlayShow, "no songs (WAV, MP3, OGG) in '", 4},
      {"songs without images", true, false, false, PlayShow, "no images (BMP, JPEG, PNG)", 0},
      {"listening without songs", false, true, true, PlayShow, "", 0},
      {"listening without images", false, false, true, PlayShow, "no images (BMP, JPEG, PNG)", 0},
      {"a whole show", true, true, false, PlayShow, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir show;
    ChangeDir in(show.path);
    StartHeadlessPlatform();
    if (c.songs) show.Write("music/a/song.wav", "");
    if (c.images) show.Write("image/face/me.png", "");
    ShowSaid said = CheckScannedShow(c.listening, c.action);
    EXPECT_EQ(Lines(said.stderrText), c.said[0] ? 1 : 0) << said.stderrText;
    EXPECT_NE(said.stderrText.find(c.said), std::string::npos) << said.stderrText;
    EXPECT_EQ(said.noticeLines, c.noticeLines);
    if (c.noticeLines > 0) {
      // The folder is named, in the line and in the picture.
      char here[1024];
      ASSERT_EQ(GetWorkingFolder(here, sizeof here), 0);
      EXPECT_NE(said.stderrText.find(here), std::string::npos);
      EXPECT_STREQ(Overlays.NoticeLines[1], here);
    }
    if (std::string(c.said) == "no show in '") {
      EXPECT_NE(said.stderrText.find("--show DIR"), std::string::npos);
      EXPECT_NE(said.stderrText.find("file manager"), std::string::npos);
    }
    StopHeadlessPlatform();
  }
}

namespace {

struct PictureAt {
  int frame = 0, framesSeen = 0;
  std::vector<uint32_t> pixels;
};

void TakePicture(int frame, void* user) {
  auto* run = static_cast<PictureAt*>(user);
  run->framesSeen = frame;
  if (frame == run->frame + 1) {  // frame `frame` has been presented
    int w = 0, h = 0;
    const uint32_t* p = GetImagePixels(BackBuffer, &w, &h);
    if (p) run->pixels.assign(p, p + (size_t)w * h);
    HeadlessRequestClose();
  }
}

}  // namespace

TEST(ShowCheck, AnEmptyFolderShowsWhatIsMissingInThePicture) {
  TempDir show;
  ChangeDir in(show.path);
  StartHeadlessPlatform();
  PlatformShutdown();  // RunProgram initialises the platform itself
  UseHeadlessBackend(1);
  PictureAt run;
  run.frame = 260;  // past the logo and its veil
  HeadlessSetFrameHook(TakePicture, &run);
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunProgram(), 0);
  std::string said = testing::internal::GetCapturedStderr();
  HeadlessSetFrameHook(nullptr, nullptr);
  EXPECT_EQ(Lines(said), 1) << said;
  EXPECT_NE(said.find("vj-vorel: no show in '"), std::string::npos) << said;
  ASSERT_EQ(run.pixels.size(), (size_t)ScreenWidth * ScreenHeight);
  // White letters in the middle band of an otherwise black picture.
  int lit = 0;
  for (int y = 160; y < 320; ++y)
    for (int x = 0; x < ScreenWidth; ++x) {
      uint32_t c = run.pixels[(size_t)y * ScreenWidth + x];
      if (((c >> 16) & 255) > 200 && ((c >> 8) & 255) > 200 && (c & 255) > 200) ++lit;
    }
  EXPECT_GT(lit, 800);
}

TEST(ShowCheck, TheDefaultShowFolderIsMadeWithItsEmptyFoldersAndEntered) {
  TempDir home;
  ChangeDir stay(home.path);
  std::string oldHome = getenv("HOME") ? getenv("HOME") : "";
  const char* oldData = getenv("XDG_DATA_HOME");
  std::string savedData = oldData ? oldData : "";
  struct Case {
    std::string dataHome;  // "": unset
    std::string expected;
  } cases[] = {
      {"", home.path + "/.local/share/vj-vorel/show"},
      {"relative/data", home.path + "/.local/share/vj-vorel/show"},  // not absolute: ignored
      {home.path + "/data", home.path + "/data/vj-vorel/show"},
  };
  setenv("HOME", home.path.c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    std::filesystem::remove_all(home.path + "/.local");
    std::filesystem::remove_all(home.path + "/data");
    if (!c.dataHome.empty())
      setenv("XDG_DATA_HOME", c.dataHome.c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
    StartHeadlessPlatform();
    ASSERT_EQ(EnterDefaultShow(), 0);
    EXPECT_EQ(std::filesystem::current_path().string(), c.expected);
    EXPECT_EQ(App.ShowFolderMade, 1);
    for (const char* folder : {"music", "image/scenery", "image/color", "image/loop", "image/monochrome", "image/face"})
      EXPECT_TRUE(std::filesystem::is_directory(c.expected + "/" + folder)) << folder;
    // It says that it made the folder, and where.
    ShowSaid said = CheckScannedShow(false);
    EXPECT_NE(said.stderrText.find("made the show folder '" + c.expected + "'"), std::string::npos)
        << said.stderrText;
    EXPECT_EQ(said.noticeLines, 6);
    StopHeadlessPlatform();
    // Once there, it is only entered.
    ASSERT_EQ(chdir(home.path.c_str()), 0);
    ResetAppModule();
    ASSERT_EQ(EnterDefaultShow(), 0);
    EXPECT_EQ(App.ShowFolderMade, 0);
    EXPECT_EQ(std::filesystem::current_path().string(), c.expected);
    ASSERT_EQ(chdir(home.path.c_str()), 0);
  }
  // A data folder that is a file: no show folder can be made there.
  setenv("XDG_DATA_HOME", (home.path + "/file").c_str(), 1);
  home.Write("file", "x");
  testing::internal::CaptureStderr();
  EXPECT_EQ(EnterDefaultShow(), 1);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("cannot make the show folder '" + home.path + "/file/vj-vorel/show'"), std::string::npos)
      << said;
  setenv("HOME", oldHome.c_str(), 1);
  if (oldData)
    setenv("XDG_DATA_HOME", savedData.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
}
