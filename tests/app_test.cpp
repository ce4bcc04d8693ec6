#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/app.h"
#include "music/player.h"
#include "platform/sound.h"
#include "platform/sys.h"
#include "tests/support.h"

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
