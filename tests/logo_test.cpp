// The start-up logo: its veil table, its drawing and the switch to running.
#include <cstdint>
#include <vector>

#include "app/app.h"
#include "app/frame.h"
#include "app/logo.h"
#include "music/analysis.h"
#include "platform/gfx.h"
#include "settings/settings.h"
#include "tests/pixels.h"
#include "tests/support.h"
#include "ui/input.h"
#include "visuals/compose.h"
#include "visuals/pools.h"
#include "visuals/resources.h"

namespace {

TEST(LogoVeilStrength, FollowsTheFrameTable) {
  struct Case {
    int frame, veil;
  } cases[] = {
      {0, -1},
      {1, 247},    // 255 - 255 / 30 = 255 - 8
      {2, 238},    // 255 - 510 / 30 = 255 - 17
      {29, 9},     // 255 - 7395 / 30 = 255 - 246
      {30, -1},    {45, -1}, {59, -1},
      {60, 0},     // 0 x 255 / 60
      {90, 127},   // 7650 / 60 = 127.5
      {119, 250},  // 15045 / 60 = 250.75
      {120, 255},
      {121, 253},  // -255 / 120 = -2 (toward zero), + 255
      {180, 128},  // -15300 / 120 = -127.5 -> -127, + 255
      {239, 3},    // -30345 / 120 = -252.875 -> -252, + 255
      {240, -1},   {241, -1}, {-5, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    EXPECT_EQ(LogoVeilStrength(c.frame), c.veil);
  }
}

class LogoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartVirtualPlatform();
    MakeCompositionSurfaces();
    Settings.ShowTitle = 0;
    Settings.WaveformChannel = 0;
    Analysis.InstantLoudness = Analysis.AmbientLoudness = 0;
    Analysis.BeatFactor = 1;
    Input.InvertScreen = 0;
    // A 100 x 50 logo: left half opaque red, right half fully transparent white.
    std::vector<uint32_t> px(100 * 50);
    for (int y = 0; y < 50; ++y)
      for (int x = 0; x < 100; ++x) px[y * 100 + x] = x < 50 ? 0xFFFF0000u : 0x00FFFFFFu;
    App.LogoImage = MakeImageFromPixels(px.data(), 100, 50, 1);
    SetDrawTarget(BackBuffer);
  }
  void TearDown() override { StopVirtualPlatform(); }

  // One frame of the loop at logo frame n (LogoFrames is n - 1 before it).
  void FrameAt(int n) {
    App.LogoFrames = n - 1;
    SetDrawTarget(BackBuffer);
    ClearDrawTarget();
    ComposeFrame();
  }
};

// The logo spans (270, 215)..(370, 265) centred on (320, 240).
TEST_F(LogoTest, LogoStandsWithItsTransparencyBetweenTheVeils) {
  FrameAt(45);
  EXPECT_EQ(App.LogoFrames, 45);
  EXPECT_EQ(App.AppPhase, AppPhaseValue::Starting);
  EXPECT_RGB_NEAR(PixelAt(BackBuffer, 280, 240), 255, 0, 0, 0);  // opaque half
  EXPECT_RGB_NEAR(PixelAt(BackBuffer, 360, 240), 0, 0, 0, 0);    // transparent half
  EXPECT_RGB_NEAR(PixelAt(BackBuffer, 10, 10), 0, 0, 0, 0);
}

TEST_F(LogoTest, VeilsFadeTheLogoInAndOut) {
  struct Case {
    int frame, veil;
  } cases[] = {{1, 247}, {29, 9}, {60, 0}, {119, 250}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    FrameAt(c.frame);
    // Black background under white at strength v: v. Red logo: red 255, green v.
    EXPECT_RGB_NEAR(PixelAt(BackBuffer, 10, 10), c.veil, c.veil, c.veil, 1);
    EXPECT_RGB_NEAR(PixelAt(BackBuffer, 280, 240), 255, c.veil, c.veil, 1);
    EXPECT_EQ(App.AppPhase, AppPhaseValue::Starting);
  }
}

TEST_F(LogoTest, FrameOneTwentyIsWhiteAndStartsRunning) {
  FrameAt(120);
  EXPECT_EQ(App.AppPhase, AppPhaseValue::Running);
  int w = 0, h = 0;
  const uint32_t* p = GetImagePixels(BackBuffer, &w, &h);
  ASSERT_NE(p, nullptr);
  int notWhite = 0;
  for (int i = 0; i < w * h; ++i) notWhite += (p[i] & 0xFFFFFF) != 0xFFFFFF;
  EXPECT_EQ(notWhite, 0);
}

TEST_F(LogoTest, ThinningVeilLiesOverTheRunningPicture) {
  // A Scenery of (0, 100, 0) and a black Face: the running picture is (0, 100, 0).
  std::vector<uint32_t> px(640 * 480, 0xFF006400u);
  ImagePools[0].image = MakeImageFromPixels(px.data(), 640, 480, 0);
  std::vector<uint32_t> black(640 * 480, 0xFF000000u);
  ImagePools[4].image = MakeImageFromPixels(black.data(), 640, 480, 0);
  App.AppPhase = AppPhaseValue::Running;
  struct Case {
    int frame, veil;
  } cases[] = {{121, 253}, {180, 128}, {239, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    FrameAt(c.frame);
    // 255 x v / 255 + picture x (255 - v) / 255 per channel.
    double green = c.veil + 100.0 * (255 - c.veil) / 255;
    EXPECT_RGB_NEAR(PixelAt(BackBuffer, 280, 240), c.veil, green, c.veil, 2);
  }
  FrameAt(240);  // nothing drawn over the picture
  EXPECT_EQ(App.LogoFrames, 240);
  EXPECT_RGB_NEAR(PixelAt(BackBuffer, 280, 240), 0, 100, 0, 1);
  ComposeFrame();  // past 240 the logo is not called any more
  EXPECT_EQ(App.LogoFrames, 240);
}

TEST_F(LogoTest, MissingLogoStillVeilsAndSwitches) {
  App.LogoImage = -1;
  FrameAt(1);
  EXPECT_RGB_NEAR(PixelAt(BackBuffer, 280, 240), 247, 247, 247, 1);
  FrameAt(45);
  EXPECT_RGB_NEAR(PixelAt(BackBuffer, 280, 240), 0, 0, 0, 0);
  FrameAt(120);
  EXPECT_EQ(App.AppPhase, AppPhaseValue::Running);
}

TEST_F(LogoTest, CountsItsOwnFrames) {
  App.LogoFrames = 0;
  for (int i = 0; i < 119; ++i) DrawStartupLogo();
  EXPECT_EQ(App.LogoFrames, 119);
  EXPECT_EQ(App.AppPhase, AppPhaseValue::Starting);
  DrawStartupLogo();
  EXPECT_EQ(App.AppPhase, AppPhaseValue::Running);
}

}  // namespace
