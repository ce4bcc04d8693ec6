// Live sound as the source: captured frames feed the same analysis as a song.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.h"
#include "music/analysis.h"
#include "music/listen.h"
#include "music/player.h"
#include "music/playlist.h"
#include "music/tempo.h"
#include "platform/capture.h"
#include "platform/sys.h"
#include "settings/settings.h"
#include "tests/support.h"
#include "tools/common/beat_material.h"
#include "ui/input.h"
#include "ui/status.h"

namespace {

constexpr int Rate = 44100;
constexpr int PerFrame = 735;  // frames captured in one picture frame at 44,100 Hz

std::vector<int16_t> Silence(int frames) { return std::vector<int16_t>(2 * (size_t)frames, 0); }

// A square wave of +-level on both channels: every frame adds 2 * level^2.
std::vector<int16_t> Square(int frames, int level) {
  std::vector<int16_t> pcm(2 * (size_t)frames);
  for (int i = 0; i < frames; ++i) {
    int16_t v = (int16_t)((i / 50) % 2 ? -level : level);
    pcm[2 * i] = v;
    pcm[2 * i + 1] = v;
  }
  return pcm;
}

// The program's own lines; SDL's disk driver adds some of its own.
int CountLines(const std::string& text) {
  int n = 0;
  for (size_t at = text.find("vj-vorel: "); at != std::string::npos; at = text.find("vj-vorel: ", at + 1))
    n += at == 0 || text[at - 1] == '\n';
  return n;
}

struct ListenTest : ::testing::Test {
  void SetUp() override {
    StartVirtualPlatform();
    UseVirtualCapture(1, Rate);
  }
  void TearDown() override {
    StopListening();
    UseVirtualCapture(0, 0);
    StopVirtualPlatform();
  }
  // One running frame of the loop while listening: the device hands over
  // pcm, a frame's time passes, then the update and the analysis.
  static void Frame(const std::vector<int16_t>& pcm) {
    CaptureFeedFrames(pcm.data(), (int)(pcm.size() / 2));
    VirtualAdvanceMs(16);
    UpdateListen();
    UpdateAnalysis(ListenAnalysisSource());
  }
};

// 30 frames of silence, 30 loud, 30 of silence: the instant loudness rises on
// the first loud frame and falls on the first silent one after it.
TEST_F(ListenTest, LoudnessRisesAndFallsAtTheFramesOfTheLoudPassage) {
  struct Case {
    int decay;
  } cases[] = {{1}, {30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decay);
    StopListening();
    ResetAnalysisModule();
    ASSERT_EQ(StartListening(nullptr), 0);
    Settings.Decay = c.decay;
    double instant[90], ambient[90];
    for (int f = 0; f < 90; ++f) {
      Frame(f >= 30 && f < 60 ? Square(PerFrame, 20000) : Silence(PerFrame));
      instant[f] = Analysis.InstantLoudness;
      ambient[f] = Analysis.AmbientLoudness;
    }
    for (int f = 0; f < 30; ++f) {
      EXPECT_EQ(instant[f], 0.0) << "frame " << f;
      EXPECT_EQ(ambient[f], 0.0) << "frame " << f;
    }
    EXPECT_GT(instant[30], 0.0);
    // The ambient value may move 200 a frame: it rises from the first loud frame.
    EXPECT_DOUBLE_EQ(ambient[30], 200.0);
    EXPECT_DOUBLE_EQ(ambient[59], 6000.0);
    if (c.decay == 1) {
      // sqrt(735 * 2 * 20000^2 / 736): the divisor counts one position more.
      for (int f = 30; f < 60; ++f) EXPECT_NEAR(instant[f], 28265.0, 1.0) << "frame " << f;
      for (int f = 60; f < 90; ++f) EXPECT_EQ(instant[f], 0.0) << "frame " << f;
    } else {
      for (int f = 31; f < 60; ++f) EXPECT_GT(instant[f], instant[f - 1]) << "frame " << f;
      EXPECT_LT(instant[60], instant[59]);
      for (int f = 61; f < 89; ++f) EXPECT_LT(instant[f], instant[f - 1]) << "frame " << f;
      EXPECT_EQ(instant[89], 0.0);
    }
    // The half second before the newest frame is silent again only 30 frames
    // after the passage; from then on the ambient value falls 200 a frame.
    EXPECT_DOUBLE_EQ(ambient[89] - ambient[88], -200.0);
    EXPECT_EQ(Analysis.LastAnalysedPosition, 90 * PerFrame);
  }
}

TEST_F(ListenTest, TheWaveformRingHoldsTheCapturedSamples) {
  ASSERT_EQ(StartListening(nullptr), 0);
  Settings.WaveformInterval = 50;
  int written = 0;
  for (int f = 0; f < 10; ++f) {
    std::vector<int16_t> ramp(2 * PerFrame);
    for (int i = 0; i < PerFrame; ++i, ++written) {
      ramp[2 * i] = (int16_t)written;
      ramp[2 * i + 1] = (int16_t)-written;
    }
    Frame(ramp);
  }
  // Every 50th captured frame, counted from the first: frames 49, 99, ...
  ASSERT_EQ(Analysis.WaveformRing.ringWrite, 7350 / 50);
  for (int j = 0; j < 7350 / 50; ++j) {
    EXPECT_EQ(Analysis.WaveformRing.ringLeft[j], 50 * j + 49) << j;
    EXPECT_EQ(Analysis.WaveformRing.ringRight[j], -(50 * j + 49)) << j;
  }
}

TEST_F(ListenTest, AfterAStallOnlyTheNewestFramesAreAnalysed) {
  ASSERT_EQ(StartListening(nullptr), 0);
  Frame(Silence(PerFrame));
  // Two seconds arrive at once: the older ones are dropped, nothing queues up.
  std::vector<int16_t> burst = Silence(2 * Rate);
  for (int i = 0; i < 2 * Rate; ++i) burst[2 * i] = (int16_t)(i % 30000);
  Frame(burst);
  EXPECT_EQ(Listen.Position, PerFrame + CaptureRingFrames);
  int left = 0, right = 0;
  ASSERT_EQ(ReadListenFrame(Listen.Position - 1, &left, &right), 0);
  EXPECT_EQ(left, (2 * Rate - 1) % 30000);
  ASSERT_EQ(ReadListenFrame(PerFrame, &left, &right), 0);
  EXPECT_EQ(left, (2 * Rate - CaptureRingFrames) % 30000);
  // Not captured yet, and long gone.
  EXPECT_EQ(ReadListenFrame(Listen.Position, &left, &right), -1);
  EXPECT_EQ(ReadListenFrame(-1, &left, &right), -1);
  for (int f = 0; f < 4; ++f) Frame(Silence(CaptureRingFrames));
  EXPECT_EQ(ReadListenFrame(PerFrame, &left, &right), -1);
  EXPECT_EQ(Analysis.LastAnalysedPosition, Listen.Position);
}

TEST_F(ListenTest, PositionsAreRebasedWithoutAGapInTheMeasurements) {
  ASSERT_EQ(StartListening(nullptr), 0);
  Settings.Decay = 1;
  // Hours into a show: the next frames cross the point where positions are pulled back.
  Listen.Position = ListenRebaseAt - 2 * PerFrame;
  Analysis.LastAnalysedPosition = Listen.Position;
  for (int f = 0; f < 5; ++f) {
    Frame(Square(PerFrame, 20000));
    EXPECT_NEAR(Analysis.InstantLoudness, 28265.0, 1.0) << "frame " << f;
    EXPECT_EQ(Analysis.LastAnalysedPosition, Listen.Position);
    EXPECT_LT(Listen.Position, ListenRebaseAt);
  }
  EXPECT_EQ(Listen.Position, ListenRebaseAt - ListenRebaseBy + 3 * PerFrame);
  EXPECT_GT(Analysis.AmbientLoudness, 0.0);
}

// A tempo given in config.ini beats on the captured frames from the start of listening.
TEST_F(ListenTest, TheConfiguredTempoBeatsOnTheCapturedFrames) {
  ASSERT_EQ(StartListening(nullptr), 0);
  Settings.LocalBpm = 120.0;
  Settings.LocalBpmOffset = 0.0;
  Settings.LocalBpmAmount = 1.0;
  for (int f = 0; f < 15; ++f) Frame(Silence(PerFrame));
  EXPECT_NEAR(Analysis.BeatFactor, 1.0, 1e-9);  // half way through the first beat (11,025)
  for (int f = 0; f < 15; ++f) Frame(Silence(PerFrame));
  EXPECT_NEAR(Analysis.BeatFactor, 1.1, 1e-9);  // on the second beat (22,050)
  Settings.LocalBpm = 0.0;
  Frame(Silence(PerFrame));
  EXPECT_EQ(Analysis.BeatFactor, 1.0);
}

TEST_F(ListenTest, ALostDeviceGivesSilenceAndCaptureResumesWhenItReturns) {
  ASSERT_EQ(StartListening(nullptr), 0);
  EXPECT_STREQ(Settings.Title, "Virtual capture");
  Settings.Decay = 1;
  for (int f = 0; f < 5; ++f) Frame(Square(PerFrame, 20000));
  ASSERT_GT(Analysis.InstantLoudness, 28000.0);

  Player.SongFrameCount = 500;
  testing::internal::CaptureStderr();
  UnplugVirtualCapture(1);
  int before = Listen.Position;
  for (int f = 0; f < 120; ++f) {
    Frame(Square(PerFrame, 20000));  // fed to nobody: the device is gone
    EXPECT_EQ(Analysis.InstantLoudness, 0.0) << "frame " << f;
  }
  std::string gone = testing::internal::GetCapturedStderr();
  EXPECT_EQ(CountLines(gone), 1) << gone;
  EXPECT_NE(gone.find("'Virtual capture' is gone"), std::string::npos) << gone;
  // Silence by the clock keeps the frames coming: 120 frames of 16 ms.
  EXPECT_NEAR(Listen.Position - before, 120 * 16 * Rate / 1000, 2);

  testing::internal::CaptureStderr();
  UnplugVirtualCapture(0);
  int f = 0;
  while (!IsCapturing() && f < 100) {
    Frame(Silence(PerFrame));
    ++f;
  }
  std::string back = testing::internal::GetCapturedStderr();
  EXPECT_LE(f, 64) << "tried again about once a second";
  EXPECT_EQ(CountLines(back), 1) << back;
  EXPECT_NE(back.find("capturing from 'Virtual capture' again"), std::string::npos) << back;
  EXPECT_EQ(Player.SongFrameCount, 0) << "the title line shows the device anew";
  Frame(Square(PerFrame, 20000));
  EXPECT_NEAR(Analysis.InstantLoudness, 28265.0, 1.0);
}

TEST_F(ListenTest, AMissingDeviceGivesOneLineAndSilence) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(StartListening("Line In"), -1);
  for (int f = 0; f < 200; ++f) Frame(Square(PerFrame, 20000));
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(CountLines(said), 1) << said;
  EXPECT_NE(said.find("cannot capture from 'Line In'"), std::string::npos) << said;
  EXPECT_TRUE(IsListening());
  EXPECT_EQ(Analysis.InstantLoudness, 0.0);
  EXPECT_GT(Listen.Position, 0);
  EXPECT_STREQ(Settings.Title, "Line In");
}

TEST_F(ListenTest, SongKeysSeekBarAndPlaylistViewDoNothingWhileListening) {
  ASSERT_EQ(StartListening(nullptr), 0);
  Settings.ControlPanelMode = 1;
  struct Case {
    int key;
    int* flag;     // an overlay the key would toggle, or nullptr
    int toggles;   // 1 when the key still works while listening
  } cases[] = {
      {KeyRight, nullptr, 0}, {KeyLeft, nullptr, 0},         {KeyF7, &Input.ShowClock, 0},
      {KeyF8, &Input.ShowPlaylist, 0}, {KeyF1, &Input.ShowGuidance, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    int before = c.flag ? *c.flag : 0;
    Input.KeyHeldFrames[c.key] = 1;
    HandleKeys();
    Input.KeyHeldFrames[c.key] = 0;
    EXPECT_FALSE(Player.FirstSwitchDone) << "no song was switched to";
    if (c.flag) {
      EXPECT_EQ(*c.flag, before ^ c.toggles);
    }
  }
  // A click on the seek bar with the clock somehow shown starts no seek.
  Input.ShowClock = 1;
  Input.MouseState.x = 320;
  Input.MouseState.y = 470;
  Input.MouseState.buttons[0] = 1;
  HandleMouse();
  EXPECT_FALSE(Player.Seeking);
}

// The whole program with an empty show folder: no music, the logo, then the
// picture follows the device; it is lost and the loop goes on.
struct LoopRun {
  int framesSeen = 0;
  double instantAt[400] = {};
  int positionAt[400] = {};
};

void DriveLoop(int frame, void* user) {
  auto* run = static_cast<LoopRun*>(user);
  run->framesSeen = frame;
  if (frame < 400) {
    run->instantAt[frame] = Analysis.InstantLoudness;
    run->positionAt[frame] = Listen.Position;
  }
  if (frame >= 150 && frame < 200) {
    std::vector<int16_t> loud = Square(PerFrame, 20000);
    CaptureFeedFrames(loud.data(), PerFrame);
  }
  if (frame == 200) UnplugVirtualCapture(1);
  if (frame == 300) VirtualRequestClose();
}

TEST(ListenLoop, TheFrameLoopFollowsTheDeviceAndGoesOnWhenItIsLost) {
  TempDir show;
  ChangeDir in(show.path);
  StartVirtualPlatform();
  PlatformShutdown();  // RunProgram initialises the platform itself
  UseVirtualBackend(1);
  UseVirtualCapture(1, Rate);
  auto* run = new LoopRun();
  VirtualSetFrameHook(DriveLoop, run);
  ProgramOptions options;
  options.listen = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunProgram(options), 0);
  std::string said = testing::internal::GetCapturedStderr();
  VirtualSetFrameHook(nullptr, nullptr);
  EXPECT_EQ(run->framesSeen, 300);
  EXPECT_FALSE(Player.FirstSwitchDone) << "no song was played";
  EXPECT_STREQ(Settings.Title, "Virtual capture");
  // As with a song, the title line counts its frames from the first running frame (121).
  EXPECT_EQ(Player.SongFrameCount, 179);
  // Frame n's hook sees what frame n - 1 measured.
  EXPECT_EQ(run->instantAt[150], 0.0);
  EXPECT_GT(run->instantAt[152], 0.0);
  EXPECT_GT(run->instantAt[200], 10000.0);
  EXPECT_EQ(run->instantAt[299], 0.0);
  EXPECT_GT(run->positionAt[299], run->positionAt[250]) << "silence goes on after the loss";
  EXPECT_NE(said.find("is gone"), std::string::npos) << said;
  EXPECT_FALSE(IsListening()) << "the end of the program stops listening";
  delete run;
  UseVirtualCapture(0, 0);
}

// The real capture path with SDL's disk driver reading a prepared file in real
// time. Bounds follow sample positions, not the clock, so a slow machine only
// makes fewer, larger frames.
struct DiskCaptureTest : ::testing::Test {
  TempDir dir;
  void SetUp() override {
    StartVirtualPlatform();
    UseVirtualCapture(0, 0);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILEIN", dir.File("in.raw").c_str(), 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  }
  void TearDown() override {
    StopListening();
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILEIN");
    unsetenv("SDL_DISKAUDIOFILE");
    StopVirtualPlatform();
  }
  void WriteInput(const std::vector<int16_t>& pcm) {
    dir.Write("in.raw", std::string((const char*)pcm.data(), pcm.size() * 2));
  }
  // Frames at the real pace for ms milliseconds.
  template <typename Each>
  static void RunFor(int ms, Each each) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      int from = Listen.Position;
      usleep(16000);
      VirtualAdvanceMs(16);
      UpdateListen();
      UpdateAnalysis(ListenAnalysisSource());
      each(from, Listen.Position);
    }
  }
};

constexpr int LoudFrom = Rate / 2, LoudTo = Rate;  // the loud half second of the file

TEST_F(DiskCaptureTest, LoudnessFollowsTheFileAndSilenceGoesOnAfterItsEnd) {
  std::vector<int16_t> pcm = Silence(2 * Rate);
  for (int i = LoudFrom; i < LoudTo; ++i) {
    pcm[2 * i] = 20000;
    pcm[2 * i + 1] = -12000;
  }
  WriteInput(pcm);
  ASSERT_EQ(StartListening(nullptr), 0);
  EXPECT_STREQ(Settings.Title, "System audio capture device");
  EXPECT_EQ(Listen.RateHz, Rate);
  Settings.Decay = 1;
  int loudFrames = 0, wrongFrames = 0, ringSawIt = 0;
  RunFor(3000, [&](int from, int to) {
    bool overlapsLoud = from < LoudTo && to > LoudFrom;
    bool loud = Analysis.InstantLoudness > 0.0;
    loudFrames += loud;
    if (to > from && loud != overlapsLoud) {
      ++wrongFrames;
      ADD_FAILURE() << "frames " << from << ".." << to << " loudness " << Analysis.InstantLoudness;
    }
    for (int j = 0; j < 640; ++j)
      if (Analysis.WaveformRing.ringLeft[j] == 20000 && Analysis.WaveformRing.ringRight[j] == -12000) ringSawIt = 1;
  });
  EXPECT_EQ(wrongFrames, 0);
  EXPECT_GT(loudFrames, 0);
  EXPECT_TRUE(ringSawIt) << "the Waveform ring holds captured samples";
  // The file has run out: SDL goes on delivering silence, and so does the picture.
  EXPECT_TRUE(IsCapturing());
  EXPECT_GT(Listen.Position, 2 * Rate + Rate / 4);
  EXPECT_EQ(Analysis.InstantLoudness, 0.0);
  EXPECT_EQ(Analysis.LastAnalysedPosition, Listen.Position);
}

// A drum loop heard through the device: the beat factor pulses at its tempo,
// each pulse on a beat of the loop as heard, the capture's delay made up.
TEST_F(DiskCaptureTest, TheBeatFactorPulsesAtTheTempoOfADrumLoop) {
  content::BeatPlan plan;
  plan.bpm = 140.0;
  plan.seconds = 10.0;
  content::BeatMaterial loop = content::MakeBeatMaterial(plan);
  WriteInput(synth::ToPcm16(loop.sound));
  ResetTempoModule();
  ASSERT_EQ(StartListening(nullptr), 0);
  std::vector<double> pulses;  // seconds of the loop heard when the factor rose to its top
  double previous = 1.0;
  RunFor(7500, [&](int, int) {
    if (Analysis.BeatFactor > previous + 0.1) pulses.push_back((double)Listen.FramesTotal / Rate + Tempo.LeadSeconds);
    previous = Analysis.BeatFactor;
  });
  EXPECT_NEAR(Tempo.Bpm, 140.0, 1.0);
  EXPECT_GT(Tempo.LeadSeconds, (double)CaptureDeviceFrames / Rate - 1e-9);
  std::vector<double> late;
  for (double p : pulses)
    if (p >= 5.0 && p < plan.seconds) late.push_back(p);
  ASSERT_GE(late.size(), 4u) << "pulses after 5 s of the loop";
  for (size_t i = 0; i < late.size(); ++i) {
    double nearest = 1e9;
    for (double b : loop.beats) nearest = std::min(nearest, std::fabs(late[i] - b));
    // A pulse shows on the first frame at or after its beat: up to a frame and a device buffer late.
    EXPECT_LT(nearest, 0.05) << "pulse at " << late[i];
    if (i > 0) {
      EXPECT_NEAR(late[i] - late[i - 1], 60.0 / 140.0, 0.04);
    }
  }
  ResetTempoModule();
}

TEST_F(DiskCaptureTest, AMissingInputGivesSilenceUntilItAppears) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(StartListening(nullptr), -1);
  for (int f = 0; f < 30; ++f) {
    VirtualAdvanceMs(16);
    UpdateListen();
    UpdateAnalysis(ListenAnalysisSource());
  }
  EXPECT_EQ(Analysis.InstantLoudness, 0.0);
  EXPECT_NEAR(Listen.Position, 30 * 16 * Rate / 1000, 2) << "silence by the clock";

  WriteInput(Square(2 * Rate, 20000));
  Settings.Decay = 1;
  bool heard = false;
  RunFor(1500, [&](int, int) { heard = heard || Analysis.InstantLoudness > 28000.0; });
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(IsCapturing());
  EXPECT_TRUE(heard);
  EXPECT_EQ(CountLines(said), 2) << said;
  EXPECT_NE(said.find("cannot capture from 'default capture device'"), std::string::npos) << said;
  EXPECT_NE(said.find("again"), std::string::npos) << said;
}

// A name that matches no device: the one line lists the names there are.
TEST_F(DiskCaptureTest, ANameWithNoMatchListsTheDevicesThereAre) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(StartListening("no such input"), -1);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(CountLines(said), 1) << said;
  EXPECT_NE(said.find("cannot capture from 'no such input': no capture device's name contains it "
                      "(there are: 'System audio capture device')"),
            std::string::npos)
      << said;
}

}  // namespace
