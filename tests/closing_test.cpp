// The closing sequence: its strengths, its drawing and the end of the program.
#include <cstdint>
#include <vector>

#include "app/app.h"
#include "app/closing.h"
#include "music/analysis.h"
#include "music/player.h"
#include "platform/file.h"
#include "platform/gfx.h"
#include "platform/sys.h"
#include "settings/settings.h"
#include "tests/pixels.h"
#include "tests/support.h"
#include "ui/input.h"
#include "app/frame.h"
#include "visuals/pools.h"
#include "visuals/resources.h"

// Rows trace the strengths through both halves of the closing. Up to frame 60 the veil and the
// closed eye both rise as 255 x c / 60, truncated. From frame 61 the veil stays at 255 and the
// opened eye rises as 255 x (c - 60) / 60. The closed eye falls to 255 plus the negative share
// truncated toward zero. In every row past 60 the two eyes sum to 255: for example 128 + 127 at
// frame 90.
TEST(ClosingStrengths, FollowTheFrameTable) {
  struct Case {
    // The field c is the closing frame count handed to ClosingStrengthsAt.
    int c, veil, closedEye, openedEye;  // -1: that eye is not drawn
  } cases[] = {
      {0, 0, 0, -1},
      {1, 4, 4, -1},       // 255 / 60 = 4.25
      {59, 250, 250, -1},  // 15045 / 60 = 250.75
      {60, 255, 255, -1},
      {61, 255, 251, 4},   // -255 / 60 = -4 toward zero, + 255
      {90, 255, 128, 127},  // -7650 / 60 = -127.5 -> -127
      {119, 255, 5, 250},  // -15045 / 60 = -250.75 -> -250
      {120, 255, 0, 255},
  };
  for (const Case& c : cases) {
    // Tags any failed expectation with the frame count of its row.
    SCOPED_TRACE(c.c);
    ClosingStrengths s = ClosingStrengthsAt(c.c);
    EXPECT_EQ(s.veil, c.veil);
    EXPECT_EQ(s.closedEye, c.closedEye);
    EXPECT_EQ(s.openedEye, c.openedEye);
  }
}

namespace {

// Builds a w x h image filled with one ARGB colour. The size_t cast keeps w x h from overflowing
// int before the vector is sized.
ImageHandle Solid(int w, int h, uint32_t argb) {
  std::vector<uint32_t> px((size_t)w * h, argb);
  return MakeImageFromPixels(px.data(), w, h, 0);
}

// Each test runs inside a fresh temporary folder. Members are initialised in declaration order, so
// dir exists before into enters its path.
class ClosingScreenTest : public ::testing::Test {
 protected:
  TempDir dir;
  ChangeDir into{dir.path};

  // Sets up a closing frame with title and waveform off, silence, a beat factor of 1 and the logo
  // counter at 240. Only the Scenery and Face pools hold images.
  void SetUp() override {
    StartVirtualPlatform();
    MakeCompositionSurfaces();
    Settings.ShowTitle = 0;
    Settings.WaveformChannel = 0;
    Analysis.InstantLoudness = Analysis.AmbientLoudness = 0;
    Analysis.BeatFactor = 1;
    App.LogoFrames = 240;
    // The running picture: a Scenery of (0, 100, 0) under a black Face.
    ImagePools[0].image = Solid(640, 480, 0xFF006400u);
    ImagePools[4].image = Solid(640, 480, 0xFF000000u);
    App.AppPhase = AppPhaseValue::Closing;
  }
  void TearDown() override { StopVirtualPlatform(); }

  // Mirrors what the frame loop does around one composition, with the closing counter set to c
  // first.
  void FrameAt(int c) {
    App.ClosingFrames = c;
    SetDrawTarget(BackBuffer);
    ClearDrawTarget();
    ComposeFrame();
  }
};

}  // namespace

// Eyes of 100 x 100 centred on (320, 240): closed blue, opened red.
TEST_F(ClosingScreenTest, PictureSinksIntoBlackAsTheEyesTakeOver) {
  // Both eyes are uniform, so the centre pixel shows their colour scaled by each eye's strength.
  EyeClosedImage = Solid(100, 100, 0xFF0000C8u);
  EyeOpenedImage = Solid(100, 100, 0xFFC80000u);
  struct Case {
    int c;
    double outsideGreen;       // the picture beside the eyes
    double eyeRed, eyeGreen, eyeBlue;
  } cases[] = {
      {0, 100, 0, 100, 0},
      {30, 100 * (255 - 127) / 255.0, 0, 100 * (255 - 127) / 255.0, 200 * 127 / 255.0},
      {59, 100 * 5 / 255.0, 0, 100 * 5 / 255.0, 200 * 250 / 255.0},
      {60, 0, 0, 0, 200},  // the layers are no longer drawn
      {61, 0, 200 * 4 / 255.0, 0, 200 * 251 / 255.0},
      {90, 0, 200 * 127 / 255.0, 0, 200 * 128 / 255.0},
      {119, 0, 200 * 250 / 255.0, 0, 200 * 5 / 255.0},
      {120, 0, 200, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.c);
    FrameAt(c.c);
    // The point (10, 10) lies outside the eye square, which spans 270 to 370 across and 190 to 290
    // down. At frame 30 the veil is 127, so the green there is 100 x 128 / 255, about 50.2. Each
    // channel may be off by 2.
    EXPECT_RGB_NEAR(PixelAt(BackBuffer, 10, 10), 0, c.outsideGreen, 0, 2);
    EXPECT_RGB_NEAR(PixelAt(BackBuffer, 320, 240), c.eyeRed, c.eyeGreen, c.eyeBlue, 2);
  }
}

// With both eye handles at -1, only the veil darkens the picture. At frame 90 the layers are no
// longer drawn and no eye covers them, so the centre is exactly black.
TEST_F(ClosingScreenTest, MissingEyesLeaveTheVeilOnly) {
  EyeClosedImage = EyeOpenedImage = -1;
  FrameAt(30);
  EXPECT_RGB_NEAR(PixelAt(BackBuffer, 320, 240), 0, 100 * 128 / 255.0, 0, 2);
  FrameAt(90);
  EXPECT_RGB_NEAR(PixelAt(BackBuffer, 320, 240), 0, 0, 0, 0);
}

// Only the closed eye is written, 8 x 8, into a system folder under the fixture's temporary
// folder. StartClosing must reset a stale counter of 77 to 0.
TEST_F(ClosingScreenTest, StartClosingLoadsTheEyesOfTheSystemFolder) {
  ASSERT_EQ(MakeFolder("system"), 0);
  ASSERT_EQ(SaveImageFile("system/the eye - closed.png", Solid(8, 8, 0xFF0000FFu), FormatPng, 1), 0);
  App.AppPhase = AppPhaseValue::Running;
  App.ClosingFrames = 77;
  StartClosing();
  EXPECT_EQ(App.AppPhase, AppPhaseValue::Closing);
  EXPECT_EQ(App.ClosingFrames, 0);
  int w = 0, h = 0;
  EXPECT_EQ(GetImageSize(EyeClosedImage, &w, &h), 0);
  EXPECT_EQ(w, 8);
  EXPECT_EQ(EyeOpenedImage, -1);  // missing
}

namespace {

// Per-frame record kept by the frame hook. Only the first 400 frames are stored, while framesSeen
// always holds the last frame number reported.
struct ClosingRun {
  int escapeFrom;
  int framesSeen;
  AppPhaseValue phaseAt[400];
  int closingFramesAt[400];
};

// Called once per frame with the frame number. It stores the phase and closing counter seen at
// that call, then holds Escape on every frame from escapeFrom onward.
void HoldEscape(int frame, void* user) {
  auto* run = static_cast<ClosingRun*>(user);
  run->framesSeen = frame;
  if (frame < 400) {
    run->phaseAt[frame] = App.AppPhase;
    run->closingFramesAt[frame] = App.ClosingFrames;
  }
  VirtualSetKey(KeyEscape, frame >= run->escapeFrom);
}

}  // namespace

TEST(ClosingRun, EscapeHeldSinceTheLogoEndsTheProgramAfterTheAnimation) {
  TempDir show;
  ChangeDir in(show.path);
  StartVirtualPlatform();
  // The platform is shut down here because RunProgram initialises it itself.
  PlatformShutdown();  // RunProgram initialises the platform itself
  UseVirtualBackend(1);
  // Value-initialisation zeroes both arrays, so unrecorded frames read as zero.
  ClosingRun run{};
  run.escapeFrom = 1;
  VirtualSetFrameHook(HoldEscape, &run);
  EXPECT_EQ(RunProgram(), 0);
  // The hook is cleared before run goes out of scope, so no later frame calls into it.
  VirtualSetFrameHook(nullptr, nullptr);
  // Frame 121 is the first handled frame: Escape has long passed 60 there.
  EXPECT_EQ(run.phaseAt[121], AppPhaseValue::Running);
  EXPECT_EQ(run.phaseAt[122], AppPhaseValue::Closing);
  EXPECT_EQ(run.closingFramesAt[122], 0);  // as frame 121 was composed
  EXPECT_EQ(run.closingFramesAt[123], 1);
  EXPECT_EQ(run.closingFramesAt[242], 120);
  // The loop ends at the top of the frame after closing frame 120.
  EXPECT_EQ(run.framesSeen, 242);
  // Frame 121 still ran as a running frame: the first song switch happened.
  EXPECT_TRUE(Player.FirstSwitchDone);
  // Every music slot must be fading out: target volume -1 over 20 steps.
  for (const MusicSlot& slot : Player.MusicSlots) {
    EXPECT_EQ(slot.targetVolume, -1);
    EXPECT_EQ(slot.fadeSteps, 20);
  }
}

TEST(ClosingRun, EscapeMustBeHeldSixtyHandledFrames) {
  TempDir show;
  ChangeDir in(show.path);
  StartVirtualPlatform();
  PlatformShutdown();
  UseVirtualBackend(1);
  ClosingRun run{};
  // Escape is held on frames 200 through 259, which is 60 frames, so closing starts at frame 260.
  // It ends 121 hook frames later, as in the test above (121 + 121 = 242).
  run.escapeFrom = 200;  // the 60th frame held is frame 259
  VirtualSetFrameHook(HoldEscape, &run);
  EXPECT_EQ(RunProgram(), 0);
  VirtualSetFrameHook(nullptr, nullptr);
  EXPECT_EQ(run.phaseAt[259], AppPhaseValue::Running);
  EXPECT_EQ(run.phaseAt[260], AppPhaseValue::Closing);
  EXPECT_EQ(run.framesSeen, 259 + 121);
}
