// Frame composition: the loudness response, the layer strengths, the draw
// order and conditions, the inversion, and a golden frame worked out by hand.
#include <cmath>
#include <cstdint>
#include <vector>

#include "app/app.h"
#include "app/frame.h"
#include "music/analysis.h"
#include "platform/gfx.h"
#include "settings/settings.h"
#include "tests/pixels.h"
#include "tests/support.h"
#include "ui/input.h"
#include "visuals/compose.h"
#include "visuals/layers.h"
#include "visuals/pools.h"
#include "visuals/resources.h"

namespace {

// ---- response and strengths ----------------------------------------------------

TEST(ComputeResponse, WorkedValues) {
  struct Case {
    const char* name;
    double instant, ambient;
    int intensity;
    double expected;
  } cases[] = {
      {"silence", 0, 1000, 30, 0},
      // 1000 x 128 / ((3000 + 8192) / 5 = 2238.4) = 57.18370...
      {"moderate", 1000, 1000, 30, 57.183703},
      // 571.83703 is limited: 255 + 316.83703^0.75 = 255 + 75.09775 = 330.09775
      {"loud, soft-limited", 10000, 1000, 30, 330.097754},
      // With A = 1856 the divisor is (5568 + 8192) / 5 = 2752, so r = I / 21.5.
      {"exactly 255 is unchanged", 5482.5, 1856, 30, 255},
      {"256 stays 256 (1^0.75 = 1)", 5504, 1856, 30, 256},
      {"255 + 16 becomes 263 (16^0.75 = 8)", 5826.5, 1856, 30, 263},
      // Intensity scales before the limit: 57.18370 x 60 / 30 = 114.36741.
      {"intensity 60 doubles", 1000, 1000, 60, 114.367405},
      {"intensity 0", 10000, 1000, 0, 0},
      {"ambient 0", 10000, 0, 30, 0},
      {"ambient negative", 10000, -5, 30, 0},
      {"ambient not a number", 10000, NAN, 30, 0},
      {"instant negative is raised to 0", -1000, 1000, 30, 0},
      {"instant not a number gives 0", NAN, 1000, 30, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(ComputeResponse(c.instant, c.ambient, c.intensity), c.expected, 1e-5);
  }
}

TEST(ToBlendStrength, TruncatesThenClamps) {
  struct Case {
    double in;
    int out;
  } cases[] = {
      {0, 0},         {0.99, 0},    {1.5, 1},      {16, 16},      {127.9, 127},
      {254.999, 254}, {255, 255},   {255.5, 255},  {300, 255},    {1e300, 255},
      {-0.5, 0},      {-40, 0},     {-1e300, 0},   {NAN, 0},      {INFINITY, 255},
      {-INFINITY, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ToBlendStrength(c.in), c.out);
  }
}

class StrengthsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettingsModule();
    Analysis.InstantLoudness = 0;
    Analysis.AmbientLoudness = 1000;
    Analysis.BeatFactor = 1;
  }
};

TEST_F(StrengthsTest, SilenceGivesTheRestingStrengths) {
  LayerStrengths s = ComputeLayerStrengths();
  EXPECT_EQ(s.Response, 0);
  EXPECT_EQ(s.IntensityBase, 0);
  EXPECT_EQ(s.SceneryIntensity, 255);
  EXPECT_EQ(s.ColorIntensity, 16);
  EXPECT_EQ(s.LoopIntensity, 64);
  EXPECT_EQ(s.MonochromeIntensity, 0);
}

TEST_F(StrengthsTest, IntensityZeroGivesTheRestingStrengths) {
  Analysis.InstantLoudness = 20000;
  Settings.Intensity = 0;
  LayerStrengths s = ComputeLayerStrengths();
  EXPECT_EQ(s.SceneryIntensity, 255);
  EXPECT_EQ(s.ColorIntensity, 16);
  EXPECT_EQ(s.LoopIntensity, 64);
  EXPECT_EQ(s.MonochromeIntensity, 0);
}

TEST_F(StrengthsTest, ModerateLoudness) {
  Analysis.InstantLoudness = 1000;  // g = 57.183703
  LayerStrengths s = ComputeLayerStrengths();
  EXPECT_NEAR(s.IntensityBase, 57.183703, 1e-5);
  EXPECT_NEAR(s.SceneryIntensity, 226.408149, 1e-5);    // 255 - 57.183703 / 2
  EXPECT_NEAR(s.ColorIntensity, 73.183703, 1e-5);       // 57.183703 + 16
  EXPECT_NEAR(s.LoopIntensity, 94.247963, 1e-5);        // sqrt(57.183703) = 7.561991; x 4 + 64
  EXPECT_NEAR(s.MonochromeIntensity, 12.823435, 1e-5);  // 3269.9760 / 255
}

TEST_F(StrengthsTest, PerSongFactorsAndBeat) {
  Analysis.InstantLoudness = 1000;  // r = 57.183703
  Settings.LocalIntensity = 0.5;
  Analysis.BeatFactor = 4;  // g = 57.183703 x 0.5 x 4 = 114.367405
  Settings.LocalIntensityS = 2;
  Settings.LocalIntensityC = 0.25;
  Settings.LocalIntensityL = 2;
  Settings.LocalIntensityM = 0.5;
  LayerStrengths s = ComputeLayerStrengths();
  EXPECT_NEAR(s.Response, 57.183703, 1e-5);
  EXPECT_NEAR(s.IntensityBase, 114.367405, 1e-5);
  EXPECT_NEAR(s.SceneryIntensity, 140.632595, 1e-5);   // 255 - 2 x 114.367405 / 2
  EXPECT_NEAR(s.ColorIntensity, 44.591851, 1e-5);      // 0.25 x 114.367405 + 16
  EXPECT_NEAR(s.LoopIntensity, 124.495926, 1e-5);      // sqrt(228.73481) = 15.123982; x 4 + 64
  EXPECT_NEAR(s.MonochromeIntensity, 12.823435, 1e-5);  // 57.183703^2 / 255
}

TEST_F(StrengthsTest, NegativeLoopProductGivesStrengthZero) {
  Analysis.InstantLoudness = 1000;
  Settings.LocalIntensityL = -1;
  EXPECT_EQ(ToBlendStrength(ComputeLayerStrengths().LoopIntensity), 0);
  Settings.LocalIntensityL = 1;
  Analysis.BeatFactor = -1;
  LayerStrengths s = ComputeLayerStrengths();
  EXPECT_EQ(ToBlendStrength(s.LoopIntensity), 0);
  EXPECT_EQ(ToBlendStrength(s.SceneryIntensity), 255);  // 255 + 28.59 clamps
}

TEST_F(StrengthsTest, LoudPassageMakesSceneryVanish) {
  // r = 255 + (1143.67 - 255)^0.75 = 255 + 162.88 = 417.88 at intensity 60 and I = 10000;
  // g = 417.88 x 2 (beat) = 835.76, Scenery = 255 - 417.88 = -162.88.
  Analysis.InstantLoudness = 10000;
  Settings.Intensity = 60;
  Analysis.BeatFactor = 2;
  LayerStrengths s = ComputeLayerStrengths();
  EXPECT_LT(s.SceneryIntensity, 0);
  EXPECT_EQ(ToBlendStrength(s.SceneryIntensity), 0);
  EXPECT_EQ(ToBlendStrength(s.MonochromeIntensity), 255);
}

// ---- whole frames -------------------------------------------------------------

class ComposeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartVirtualPlatform();
    MakeCompositionSurfaces();
    for (int i = 0; i < 16; ++i) Resources.NamedColors[i] = GetColor(255, 255, 255);
    SetDrawTarget(BackBuffer);
    // A running frame with the title, the trace and the logo out of the way.
    App.AppPhase = AppPhaseValue::Running;
    App.LogoFrames = 240;
    App.ClosingFrames = 0;
    Settings.ShowTitle = 0;
    Settings.WaveformChannel = 0;
    Analysis.InstantLoudness = Analysis.AmbientLoudness = 0;
    Analysis.BeatFactor = 1;
    LoopDirection = 0;
    Input.InvertScreen = 0;
  }
  void TearDown() override { StopVirtualPlatform(); }

  // What the frame loop does around a composition.
  void Frame() {
    SetDrawTarget(BackBuffer);
    ClearDrawTarget();
    ComposeFrame();
  }
};

TEST_F(ComposeTest, SilentFrameShowsSceneryFullAndFaceComposite) {
  // Silence: Scenery adds at 255 over the black Canvas, Color multiplies at 8 and adds at 16
  // (no image here), Loop at 64 (no image), Monochrome at 0; a black Face shows the Canvas.
  ImagePools[VisualLayer::Scenery].image = Solid(640, 480, 90, 150, 210);
  ImagePools[VisualLayer::Face].image = Solid(640, 480, 0, 0, 0);
  Frame();
  EXPECT_RGB_NEAR(PixelAt(BackBuffer, 320, 240), 90, 150, 210, 1);
  EXPECT_RGB_NEAR(PixelAt(Resources.Canvas, 320, 240), 0, 0, 0, 0);
  EXPECT_EQ(GetDrawTarget(), BackBuffer);
}

TEST_F(ComposeTest, LayersRunOnlyWhileRunningOrEarlyClosing) {
  using enum AppPhaseValue;
  struct Case {
    AppPhaseValue phase;
    int closingFrames;
    bool drawn;
  } cases[] = {
      {AppPhaseValue::Starting, 0, false}, {AppPhaseValue::Running, 0, true},  {AppPhaseValue::Closing, 0, true},
      {AppPhaseValue::Closing, 59, true},  {AppPhaseValue::Closing, 60, false}, {AppPhaseValue::Closing, 120, false},
  };
  Settings.Quickness = 30;
  Settings.LocalQuickness = 2;  // 1 pixel per frame in silence
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (int)c.phase << "/" << c.closingFrames);
    App.AppPhase = c.phase;
    App.ClosingFrames = c.closingFrames;
    Layers.LoopOffsetX = 100;
    Frame();
    EXPECT_EQ(Layers.LoopOffsetX, c.drawn ? 101 : 100);
  }
}

TEST_F(ComposeTest, InversionTurnsEveryChannelAround) {
  ImagePools[VisualLayer::Scenery].image = Solid(640, 480, 90, 150, 210);
  ImagePools[VisualLayer::Face].image = Solid(640, 480, 0, 0, 0);
  Input.InvertScreen = 1;
  Frame();
  EXPECT_RGB_NEAR(PixelAt(BackBuffer, 0, 0), 165, 105, 45, 1);
  EXPECT_RGB_NEAR(PixelAt(BackBuffer, 639, 479), 165, 105, 45, 1);
  // The Canvas is not inverted: it keeps the Face composite (black here).
  EXPECT_RGB_NEAR(PixelAt(Resources.Canvas, 10, 10), 0, 0, 0, 0);
}

TEST_F(ComposeTest, InversionAlsoCoversTheLogo) {
  App.AppPhase = AppPhaseValue::Starting;
  App.LogoFrames = 119;  // the next logo frame is the white one
  Input.InvertScreen = 1;
  Frame();
  EXPECT_EQ(App.AppPhase, AppPhaseValue::Running);
  EXPECT_RGB_NEAR(PixelAt(BackBuffer, 320, 240), 0, 0, 0, 1);
}

TEST_F(ComposeTest, CanvasCarriesOverBetweenFrames) {
  // A white Face leaves 1 - C on the Canvas; the next frame adds the Scenery over it.
  ImagePools[VisualLayer::Scenery].image = Solid(640, 480, 100, 100, 100);
  ImagePools[VisualLayer::Face].image = Solid(640, 480, 255, 255, 255);
  Frame();  // C = 100 -> screen 155, Canvas 155
  EXPECT_RGB_NEAR(PixelAt(BackBuffer, 50, 50), 155, 155, 155, 2);
  Frame();  // C = 155 + 100 = 255 -> screen 0, Canvas 0
  EXPECT_RGB_NEAR(PixelAt(BackBuffer, 50, 50), 0, 0, 0, 2);
  Frame();  // C = 0 + 100 -> 155 again
  EXPECT_RGB_NEAR(PixelAt(BackBuffer, 50, 50), 155, 155, 155, 3);
}

// Fixed images and loudness over two frames, checked against the formulas by
// hand at a point inside the 320 x 240 Color image (P1) and one outside (P2).
//
// I = 3000, A = 1000, Intensity 30: r = 384000 / 2238.4 = 171.551, g = 171.551.
// Strengths: Scenery 255 - 85.776 = 169.22 -> 169; Color 187.55 -> 187, its multiply
// 93.78 -> 93; Loop sqrt(171.551) x 4 + 64 = 116.39 -> 116; Monochrome
// 171.551^2 / 255 = 115.41 -> 115 with zoom 1.23. Red knob 0: Monochrome brightness
// (128, 255, 255) then (255, 0, 0). Images, all uniform: Scenery 640 x 480
// (60, 60, 60), Color 320 x 240 (200, 120, 40), Loop 800 x 600 (0, 90, 180),
// Monochrome 640 x 480 (100, 100, 100), Face 640 x 480 (50, 50, 200).
// Each chain below: Scenery add, Color multiply, Color add (P1 only), Loop alpha,
// Monochrome add, Monochrome subtract, then screen = max(0, C - F) + F (1 - C/255)
// and Canvas = F (1 - C/255).
TEST_F(ComposeTest, GoldenFrames) {
  Settings.Red = 0;
  Settings.Quickness = 0;
  Analysis.InstantLoudness = 3000;
  Analysis.AmbientLoudness = 1000;
  ImagePools[VisualLayer::Scenery].image = Solid(640, 480, 60, 60, 60);
  ImagePools[VisualLayer::Color].image = Solid(320, 240, 200, 120, 40);
  ImagePools[VisualLayer::Loop].image = Solid(800, 600, 0, 90, 180);
  ImagePools[VisualLayer::Monochrome].image = Solid(640, 480, 100, 100, 100);
  ImagePools[VisualLayer::Face].image = Solid(640, 480, 50, 50, 200);
  const int tol = 3;  // seven 8-bit blend steps, each within 1

  Frame();
  // P1 red:   0 + 60x169/255 = 39.8; x(200/255x93/255 + 162/255) = 36.6; + 200x187/255 = 183.3;
  //           loop 0 at 116: 99.9; + 100x128/255x115/255 = 122.6; - 100x115/255 = 77.5;
  //           screen 27.5 + 50x(1 - 0.304) = 62.3, Canvas 34.8
  // P1 green: 39.8; x(120/255x93/255 + 162/255) = 32.1; + 120x187/255 = 120.1;
  //           loop 90 at 116: 106.4; + 45.1 = 151.5; - 0; screen 101.5 + 20.3 = 121.8, Canvas 20.3
  // P1 blue:  39.8; x(40/255x93/255 + 162/255) = 27.5; + 40x187/255 = 56.9; loop 180 at 116:
  //           112.9; + 45.1 = 158.0; - 0; screen 0 + 200x(1 - 0.620) = 76.1, Canvas 76.1
  EXPECT_RGB_NEAR(PixelAt(BackBuffer, 100, 100), 62, 122, 76, tol);
  // P2 red:   39.8; 36.6; loop 20.0; + 22.6 = 42.6; - 45.1 -> 0; screen 0 + 50 = 50, Canvas 50
  // P2 green: 39.8; 32.1; loop 58.4; + 45.1 = 103.5; screen 53.5 + 29.7 = 83.2, Canvas 29.7
  // P2 blue:  39.8; 27.5; loop 96.9; + 45.1 = 142.0; screen 0 + 88.6 = 88.6, Canvas 88.6
  EXPECT_RGB_NEAR(PixelAt(BackBuffer, 500, 400), 50, 83, 89, tol);

  Frame();
  // P1 red:   34.8 + 39.8 = 74.6; x0.9216 = 68.7; + 146.7 = 215.4; loop 117.4; + 22.6 = 140.0;
  //           - 45.1 = 94.9; screen 44.9 + 31.4 = 76.3, Canvas 31.4
  // P1 green: 20.3 + 39.8 = 60.1; x0.8074 = 48.5; + 88.0 = 136.5; loop 115.3; + 45.1 = 160.4;
  //           screen 110.4 + 18.5 = 129.0, Canvas 18.5
  // P1 blue:  76.1 + 39.8 = 115.9; x0.6919 = 80.2; + 29.3 = 109.6; loop 141.6; + 45.1 = 186.7;
  //           screen 0 + 53.6 = 53.6, Canvas 53.6
  EXPECT_RGB_NEAR(PixelAt(BackBuffer, 100, 100), 76, 129, 54, tol);
  EXPECT_RGB_NEAR(PixelAt(Resources.Canvas, 100, 100), 31, 19, 54, tol);
  // P2 red:   50 + 39.8 = 89.8; x0.9216 = 82.7; loop 45.1; + 22.6 = 67.7; - 45.1 = 22.6;
  //           screen 0 + 45.6 = 45.6
  // P2 green: 29.7 + 39.8 = 69.5; x0.8074 = 56.1; loop 71.5; + 45.1 = 116.6; screen 66.6 + 27.1 = 93.7
  // P2 blue:  88.6 + 39.8 = 128.4; x0.6919 = 88.9; loop 130.4; + 45.1 = 175.4; screen 0 + 62.4
  EXPECT_RGB_NEAR(PixelAt(BackBuffer, 500, 400), 46, 94, 62, tol);
}

}  // namespace
