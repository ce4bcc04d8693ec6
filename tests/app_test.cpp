#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
#include "tests/sound_fixtures.h"
#include "tests/support.h"
#include "ui/overlays.h"
#include "visuals/pools.h"

namespace {

struct PaceTest : ::testing::Test {
  void SetUp() override { StartVirtualPlatform(); }
  void TearDown() override { StopVirtualPlatform(); }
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
  VirtualAdvanceMs(40 + App.PaceSchedule[10] - (GetNowMs() - secondStart));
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
  VirtualAdvanceMs(1500);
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
    VirtualAdvanceMs(start - 1 - GetNowMs());
    while (App.PaceSlot != 0) PaceFrame();  // far behind their schedule: no sleeps
    ASSERT_EQ(GetNowMs(), start - 1);
    VirtualAdvanceMs(1);
    PaceFrame();
    ASSERT_EQ(App.PaceSecondStart, start);
  }
};

TEST_F(PaceWrapTest, AWrapInsideASecondCausesNoSleepAndTheNextSlotZeroReBases) {
  const int start = 0x7FFFFFFF - 499;  // 500 ms before the clock returns to 0
  StartSecondAt(start);
  for (int slot = 1; slot <= 5; ++slot) {
    VirtualAdvanceMs(5);
    PaceFrame();
  }
  EXPECT_EQ(GetNowMs(), start + 83);
  VirtualAdvanceMs(600);  // a long frame that crosses the wrap
  int crossed = GetNowMs();
  ASSERT_EQ(crossed, 183);
  // The rest of the second, slot 0 of the next one included, sleeps nowhere.
  for (int slot = 6; slot <= 60; ++slot) {
    int before = GetNowMs();
    PaceFrame();
    ASSERT_EQ(GetNowMs(), before) << "slot " << slot % 60;
    VirtualAdvanceMs(5);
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
  AppPhaseValue phaseAtFrame[300];
  int framesSeen;
};

void RecordFrame(int frame, void* user) {
  auto* run = static_cast<LoopRun*>(user);
  run->framesSeen = frame;
  if (frame < 300) run->phaseAtFrame[frame] = App.AppPhase;
  if (frame == run->closeAtFrame) VirtualRequestClose();
}

}  // namespace

TEST(FrameLoop, RunsTheLogoIntoTheRunningPhaseAndEndsWhenTheWindowCloses) {
  TempDir show;
  ChangeDir in(show.path);
  StartVirtualPlatform();
  PlatformShutdown();  // RunProgram initialises the platform itself
  UseVirtualBackend(1);
  LoopRun run{};
  run.closeAtFrame = 200;
  VirtualSetFrameHook(RecordFrame, &run);
  int start = GetNowMs();
  EXPECT_EQ(RunProgram(), 0);
  EXPECT_EQ(run.framesSeen, 200);
  // Frame n's phase is read before frame n runs: the logo switches on its 120th frame.
  EXPECT_EQ(run.phaseAtFrame[120], AppPhaseValue::Starting);
  EXPECT_EQ(run.phaseAtFrame[121], AppPhaseValue::Running);
  // The first running frame (121) switches to the first song, which restarts
  // the count; frames 121..199 then each add one.
  EXPECT_EQ(Player.SongFrameCount, 79);
  // The first pacing call does not sleep; the 198 after it follow the
  // schedule: 3 seconds and 18 slots of the fourth.
  EXPECT_EQ(GetNowMs() - start, 3300);
  EXPECT_EQ(IsPlatformReady(), 0);
  VirtualSetFrameHook(nullptr, nullptr);
}

TEST(FrameLoop, ASecondInstanceIsRefusedByTheLock) {
  // The SDL back end takes the lock before it looks for a display, so this
  // runs without one.
  TempDir runtime;
  setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
  UseVirtualBackend(0);
  SetSingleInstance(1);
  int fd = open((runtime.path + "/vj-vorel.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(PlatformInit(), -1);
  EXPECT_NE(std::string(PlatformLastError()).find("already running"), std::string::npos);
  close(fd);
  UseVirtualBackend(1);
}

namespace {

struct SignalRun {
  int signal = 0;
  int signalAt = 0;
  int framesSeen = 0;
  size_t soundAtSignal = 0;
  std::vector<int16_t> sound;
};

void SignalAtFrame(int frame, void* user) {
  auto* run = static_cast<SignalRun*>(user);
  run->framesSeen = frame;
  int16_t chunk[2 * 4096];
  int got;
  while ((got = SoundTakeVirtualOutput(chunk, 4096)) > 0) run->sound.insert(run->sound.end(), chunk, chunk + 2 * got);
  if (frame == run->signalAt) {
    run->soundAtSignal = run->sound.size() / 2;
    std::raise(run->signal);
  }
  if (frame == run->signalAt + 600) VirtualRequestClose();  // the signal went unheeded
}

// Root mean square of the stereo frames [from, to).
double Level(const std::vector<int16_t>& stereo, size_t from, size_t to) {
  to = std::min(to, stereo.size() / 2);
  double sum = 0;
  for (size_t i = from * 2; i < to * 2; ++i) sum += (double)stereo[i] * stereo[i];
  return to > from ? std::sqrt(sum / (double)((to - from) * 2)) : 0.0;
}

}  // namespace

// SIGINT, SIGTERM and SIGHUP end the show as closing the window does, but
// the sound fades out first instead of stopping dead, and all within a second.
TEST(FrameLoop, EndingSignalsFadeTheSoundOutAndEndTheLoopWithinASecond) {
  // The program keeps a signal that was ignored at its start ignored (nohup,
  // a background job); this test is about the usual handling, however the
  // test program itself was started.
  struct sigaction inherited[3] = {};
  const int endingSignals[3] = {SIGINT, SIGTERM, SIGHUP};
  for (int i = 0; i < 3; ++i) {
    struct sigaction usual = {};
    usual.sa_handler = SIG_DFL;
    sigaction(endingSignals[i], &usual, &inherited[i]);
  }
  TempDir show;
  std::filesystem::create_directories(show.File("music"));
  constexpr int kRate = 44100;
  std::vector<int16_t> tone((size_t)kRate * 20 * 2);
  for (size_t i = 0; i < tone.size() / 2; ++i)
    tone[i * 2] = tone[i * 2 + 1] = (int16_t)(12000 * std::sin(2 * M_PI * 330.0 * (double)i / kRate));
  ASSERT_TRUE(fixtures::WriteFile(show.File("music/Tone.wav"),
                                  fixtures::WavBytes(1, 16, 2, kRate, fixtures::Pcm16Bytes(tone))));
  struct Case {
    int signal;
    int frame;
    const char* what;
  } cases[] = {
      {SIGINT, 400, "the song, four seconds in"},
      {SIGTERM, 400, "the song, four seconds in"},
      {SIGHUP, 400, "the song, four seconds in"},
      {SIGTERM, 20, "the start-up sound, during the logo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.signal) + " over " + c.what);
    const int signal = c.signal;
    ChangeDir in(show.path);
    StartVirtualPlatform();
    PlatformShutdown();
    UseVirtualBackend(1);
    SignalRun run;
    run.signal = signal;
    run.signalAt = c.frame;
    VirtualSetFrameHook(SignalAtFrame, &run);
    EXPECT_EQ(RunProgram(), 0);
    VirtualSetFrameHook(nullptr, nullptr);
    // The loop's last frame top comes at most a second after the signal.
    EXPECT_GT(run.framesSeen, run.signalAt);
    EXPECT_LE(run.framesSeen - run.signalAt, 60);
    // The device's rate: 44.1 kHz frames since the signal, 10 ms windows.
    const size_t at = run.soundAtSignal, step = kRate / 100;
    double before = Level(run.sound, at - 5 * step, at);
    ASSERT_GT(before, 3000.0) << "something plays";
    // No cut: the first hundredth of a second after the signal is still loud;
    // then the level only falls, to silence by the end.
    EXPECT_GT(Level(run.sound, at, at + step), before / 2);
    size_t end = run.sound.size() / 2;
    ASSERT_GT(end, at + 4 * step);
    for (size_t w = at + step; w + step <= end; w += step)
      EXPECT_LE(Level(run.sound, w, w + step), Level(run.sound, w - step, w) * 1.05 + 1.0) << "at " << w - at;
    EXPECT_LT(Level(run.sound, end - step, end), 20.0);
    // The usual handling is back once the program has ended.
    struct sigaction now = {};
    sigaction(signal, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    // ... and the signal is forgotten: a later frame loop runs on.
    EXPECT_EQ(CaughtEndSignal(), 0);
    EXPECT_EQ(IsPlatformReady(), 0);
  }
  for (int i = 0; i < 3; ++i) sigaction(endingSignals[i], &inherited[i], nullptr);
}

namespace {

void CloseAtFrame30(int frame, void*) {
  if (frame == 30) VirtualRequestClose();
}

// A virtual run of 29 frames in the show, logging to log; its stderr.
std::string RunWithFrameLog(const std::string& showPath, const std::string& log, int overwrite) {
  ChangeDir in(showPath);
  StartVirtualPlatform();
  PlatformShutdown();  // RunProgram initialises the platform itself
  UseVirtualBackend(1);
  testing::internal::CaptureStderr();
  int opened = StartFrameLog(log.c_str(), overwrite);
  EXPECT_EQ(opened, 0);
  if (opened == 0) {
    VirtualSetFrameHook(CloseAtFrame30, nullptr);
    EXPECT_EQ(RunProgram(), 0);
    VirtualSetFrameHook(nullptr, nullptr);
  }
  return testing::internal::GetCapturedStderr();
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

// A frame log that the disk refuses is said once on stderr; the show goes on.
TEST(FrameLog, AFailedWriteIsSaidOnce) {
  TempDir show;
  std::string err = RunWithFrameLog(show.path, "/dev/full", 0);
  EXPECT_EQ(Count(err, "cannot write the frame log '/dev/full': No space left on device"), 1u) << err;
  EXPECT_EQ(App.FrameLog, nullptr);
}

TEST(FrameLog, LinesGoToANewFileOrWithOverwriteAnExistingOne) {
  TempDir show, out;
  // A show with a song and an image, about which there is nothing to say.
  std::filesystem::create_directories(show.File("music"));
  ASSERT_TRUE(fixtures::WriteFile(show.File("music/quiet.wav"),
                                  fixtures::WavBytes(1, 16, 2, 44100, fixtures::Pcm16Bytes(std::vector<int16_t>(4410 * 2)))));
  std::filesystem::create_directories(show.File("image/face"));
  StartVirtualPlatform();
  const uint32_t grey[4] = {0xFF808080u, 0xFF808080u, 0xFF808080u, 0xFF808080u};
  ASSERT_EQ(SaveImageFile(show.File("image/face/grey.png").c_str(), MakeImageFromPixels(grey, 2, 2, 0), FormatPng, 6), 0);
  StopVirtualPlatform();
  for (int overwrite : {0, 1}) {
    SCOPED_TRACE(overwrite);
    EXPECT_EQ(RunWithFrameLog(show.path, out.File("times.txt"), overwrite), "");
    std::ifstream log(out.File("times.txt"));
    int lines = 0;
    for (std::string line; std::getline(log, line);) ++lines;
    EXPECT_EQ(lines, 29);
  }
}

// Where the frame log may not go: nothing is written there, and a pipe
// without a reader is refused at once instead of holding the start.
TEST(FrameLog, RefusedNamesAreLeftAlone) {
  TempDir show, out;
  ChangeDir in(show.path);
  std::filesystem::create_directories(show.File("music"));
  show.Write("music/Song.wav", "a song");
  show.Write("config.ini", "#RED\r\n10\r\n");
  out.Write("old.txt", "old");
  ASSERT_EQ(mkfifo(out.File("pipe").c_str(), 0600), 0);
  struct Case {
    std::string path;
    int overwrite;
    const char* message;
  } cases[] = {
      {out.File("old.txt"), 0, "the file exists; give --overwrite"},
      {show.File("music/Song.wav"), 1, "a file the show reads"},
      {show.File("config.ini"), 1, "a file the show reads"},
      {out.path, 1, "it is a folder"},
      {out.File("pipe"), 0, "nothing reads from it"},
      {out.File("no/folder/times.txt"), 0, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    StartVirtualPlatform();
    testing::internal::CaptureStderr();
    EXPECT_EQ(StartFrameLog(c.path.c_str(), c.overwrite), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(Count(err, "\n"), 1u) << err;
    EXPECT_EQ(App.FrameLog, nullptr);
  }
  std::ifstream old(out.File("old.txt")), song(show.File("music/Song.wav"));
  std::string text;
  std::getline(old, text);
  EXPECT_EQ(text, "old");
  std::getline(song, text);
  EXPECT_EQ(text, "a song");
}

// ---- a show with nothing to play --------------------------------------------

namespace {

// What CheckShow says for the show in the working folder as scanned.
struct ShowSaid {
  std::string stderrText;
  int noticeLines;
};

ShowSaid CheckScannedShow(bool listening, ProgramAction action = ProgramAction::PlayShow) {
  BuildPlaylist();
  for (int layer = 0; layer < LayerCount; ++layer)
    ScanFolder(&ImagePools[layer].files, LayerFolders[layer], ScanKind::Images);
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
  using enum ProgramAction;
  struct Case {
    const char* name;
    bool songs, images, listening;
    ProgramAction action;
    const char* said;  // part of the one line, "" for none
    int noticeLines;
  } cases[] = {
      {"nothing at all", false, false, false, ProgramAction::PlayShow, "no show in '", 6},
      {"nothing, rendered: no notice in the video", false, false, false, ProgramAction::RenderVideo, "no show in '", 0},
      {"images without songs", false, true, false, ProgramAction::PlayShow, "no songs (WAV, MP3, OGG) in '", 4},
      {"songs without images", true, false, false, ProgramAction::PlayShow, "no images (BMP, JPEG, PNG)", 0},
      {"listening without songs", false, true, true, ProgramAction::PlayShow, "", 0},
      {"listening without images", false, false, true, ProgramAction::PlayShow, "no images (BMP, JPEG, PNG)", 0},
      {"a whole show", true, true, false, ProgramAction::PlayShow, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir show;
    ChangeDir in(show.path);
    StartVirtualPlatform();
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
    StopVirtualPlatform();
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
    VirtualRequestClose();
  }
}

}  // namespace

TEST(ShowCheck, AnEmptyFolderShowsWhatIsMissingInThePicture) {
  TempDir show;
  ChangeDir in(show.path);
  StartVirtualPlatform();
  PictureAt run;
  run.frame = 260;  // past the logo and its veil
  ProgramRun program = RunVirtualProgram(TakePicture, &run);
  EXPECT_EQ(program.result, 0);
  const std::string& said = program.said;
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
    StartVirtualPlatform();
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
    StopVirtualPlatform();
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
