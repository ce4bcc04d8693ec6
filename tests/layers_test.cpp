// The five image layer renderers on small fixtures, observed through pixels.
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "music/analysis.h"
#include "platform/gfx.h"
#include "settings/settings.h"
#include "tests/pixels.h"
#include "tests/support.h"
#include "visuals/layers.h"
#include "visuals/pools.h"
#include "visuals/resources.h"

namespace {

// Writes a value from `at` into every pixel, row by row at index y * w + x, so the pixel at (x, y)
// holds at(x, y). If no pixels come back, the fatal ASSERT ends only this helper; the calling test
// goes on and fails on its own checks.
void FillSurface(ImageHandle surface, const std::function<uint32_t(int, int)>& at) {
  int w = 0, h = 0;
  uint32_t* p = GetImagePixels(surface, &w, &h);
  ASSERT_NE(p, nullptr);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p[y * w + x] = at(x, y);
}

// A Canvas pattern with all three channels varying and no two equal.
uint32_t CanvasPattern(int x, int y) { return Rgb(x * 255 / 639, y * 255 / 479, (x + y) % 256); }

class LayersTest : public ::testing::Test {
 protected:
  // Every test starts with zero loudness, a beat factor of 1 and loop direction 0, with the Canvas
  // as draw target; tests that need other values set them after this.
  void SetUp() override {
    StartVirtualPlatform();
    MakeCompositionSurfaces();
    // Chained assignment sets both loudness values to 0.
    Analysis.InstantLoudness = Analysis.AmbientLoudness = 0;
    Analysis.BeatFactor = 1;
    LoopDirection = 0;
    SetDrawTarget(Resources.Canvas);
  }
  void TearDown() override { StopVirtualPlatform(); }
};

// ---- Face composite ----------------------------------------------------------

TEST_F(LayersTest, BlackFaceShowsCanvasAndTurnsItBlack) {
  FillSurface(Resources.Canvas, CanvasPattern);
  ImagePools[VisualLayer::Face].image = Solid(640, 480, 0, 0, 0);
  // The Face image is black (F = 0), so max(0, C - F) + F (1 - C) gives back C on screen while the
  // Canvas is cleared.
  DrawFaceLayer();
  // The composite ends with the back buffer as draw target, not the Canvas set in SetUp.
  EXPECT_EQ(GetDrawTarget(), BackBuffer);
  for (auto [x, y] : {std::pair{0, 0}, {639, 0}, {320, 240}, {17, 401}, {639, 479}}) {
    SCOPED_TRACE(testing::Message() << x << "," << y);
    uint32_t c = CanvasPattern(x, y);
    // The screen may be off by one level; the Canvas check below demands exact black.
    EXPECT_RGB_NEAR(PixelAt(BackBuffer, x, y), Channel(c, 0), Channel(c, 1), Channel(c, 2), 1);
    EXPECT_RGB_NEAR(PixelAt(Resources.Canvas, x, y), 0, 0, 0, 0);
  }
}

TEST_F(LayersTest, WhiteFaceInvertsCanvasOnScreenAndInCanvas) {
  FillSurface(Resources.Canvas, CanvasPattern);
  ImagePools[VisualLayer::Face].image = Solid(640, 480, 255, 255, 255);
  DrawFaceLayer();
  for (auto [x, y] : {std::pair{0, 0}, {639, 0}, {320, 240}, {17, 401}, {639, 479}}) {
    SCOPED_TRACE(testing::Message() << x << "," << y);
    uint32_t c = CanvasPattern(x, y);
    // With F = 1 the formula reduces to 1 - C, so each expected channel is 255 minus the pattern
    // channel, e.g. red 255 at x = 0.
    int r = 255 - Channel(c, 0), g = 255 - Channel(c, 1), b = 255 - Channel(c, 2);
    EXPECT_RGB_NEAR(PixelAt(BackBuffer, x, y), r, g, b, 2);
    EXPECT_RGB_NEAR(PixelAt(Resources.Canvas, x, y), r, g, b, 1);
  }
}

TEST_F(LayersTest, GreyFaceOverGreyCanvasFollowsTheCompositeFormula) {
  // C = 128, F = 128 (0.50196): max(0, C - F) + F (1 - C) = 0 + 128 x 127 / 255 = 63.75.
  FillSurface(Resources.Canvas, [](int, int) { return Rgb(128, 128, 128); });
  ImagePools[VisualLayer::Face].image = Solid(640, 480, 128, 128, 128);
  DrawFaceLayer();
  // 63.75 rounds to 64; the tolerance of 2 allows for rounding in the blend.
  EXPECT_RGB_NEAR(PixelAt(BackBuffer, 200, 200), 64, 64, 64, 2);
  EXPECT_RGB_NEAR(PixelAt(Resources.Canvas, 200, 200), 64, 64, 64, 2);
}

TEST_F(LayersTest, WithoutFaceImageTheFaceSurfaceKeepsItsContent) {
  FillSurface(Resources.FaceSurface, [](int, int) { return Rgb(255, 255, 255); });
  FillSurface(Resources.Canvas, [](int, int) { return Rgb(40, 100, 200); });
  DrawFaceLayer();
  // The kept white Face surface acts as F = 1 over Canvas (40, 100, 200): 255 - 40 = 215, 255 -
  // 100 = 155, 255 - 200 = 55.
  EXPECT_RGB_NEAR(PixelAt(BackBuffer, 5, 5), 215, 155, 55, 2);
  EXPECT_RGB_NEAR(PixelAt(Resources.FaceSurface, 5, 5), 255, 255, 255, 0);
}

TEST_F(LayersTest, StretchedFaceReplacesTheWholeFaceSurface) {
  FillSurface(Resources.FaceSurface, [](int, int) { return Rgb(255, 255, 255); });
  // A 100 x 50 image is far smaller than the 640 x 480 surface; black at the centre and the far
  // corner shows it was stretched over the whole surface, not drawn at its own size.
  ImagePools[VisualLayer::Face].image = Solid(100, 50, 0, 0, 0);
  DrawFaceLayer();
  EXPECT_RGB_NEAR(PixelAt(Resources.FaceSurface, 320, 240), 0, 0, 0, 0);
  // The far corner gets one level of tolerance for filtering at the edge.
  EXPECT_RGB_NEAR(PixelAt(Resources.FaceSurface, 639, 479), 0, 0, 0, 1);
}

// ---- Scenery -----------------------------------------------------------------

// One-pixel black and white columns: drawn 1:1 they stay stripes, squeezed 2:1
// with bilinear filtering each screen pixel mixes a black and a white column.
uint32_t Stripes(int x, int) { return x % 2 ? Rgb(255, 255, 255) : Rgb(0, 0, 0); }

TEST_F(LayersTest, SceneryOfScreenSizeIsDrawnPixelForPixel) {
  ImagePools[VisualLayer::Scenery].image = MakeImage(640, 480, Stripes);
  // Full strength and a screen-sized image, so each stripe must come out exact (tolerance 0).
  DrawSceneryLayer(255);
  for (int x : {0, 1, 2, 319, 320, 638, 639}) {
    SCOPED_TRACE(x);
    int v = x % 2 ? 255 : 0;
    EXPECT_RGB_NEAR(PixelAt(Resources.Canvas, x, 240), v, v, v, 0);
  }
}

TEST_F(LayersTest, SceneryOfOtherSizeIsStretchedWithBilinearFilter) {
  // A 1280-wide image squeezed to 640 puts two source columns into each screen pixel. Green
  // between 64 and 192, rather than 0 or 255, shows the columns were mixed.
  ImagePools[VisualLayer::Scenery].image = MakeImage(1280, 720, Stripes);
  DrawSceneryLayer(255);
  for (auto [x, y] : {std::pair{1, 1}, {100, 100}, {321, 240}, {600, 470}}) {
    SCOPED_TRACE(testing::Message() << x << "," << y);
    int v = Channel(PixelAt(Resources.Canvas, x, y), 1);
    EXPECT_GT(v, 64);
    EXPECT_LT(v, 192);
  }
}

TEST_F(LayersTest, SceneryAddsByItsStrength) {
  struct Case {
    double strength;
    int expected;  // 100 + 120 x trunc-clamped strength / 255
  } cases[] = {
      {255, 220}, {300, 220}, {127.9, 160 /* 100 + 120 x 127 / 255 = 159.8 */}, {-40, 100},
  };
  // A solid 120 grey is added over a 100 grey Canvas; the cases vary only the strength.
  ImagePools[VisualLayer::Scenery].image = Solid(640, 480, 120, 120, 120);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strength);
    // The Canvas is refilled for each case, because scenery adds onto what is there and the cases
    // would otherwise build on each other.
    FillSurface(Resources.Canvas, [](int, int) { return Rgb(100, 100, 100); });
    DrawSceneryLayer(c.strength);
    EXPECT_RGB_NEAR(PixelAt(Resources.Canvas, 30, 30), c.expected, c.expected, c.expected, 1);
  }
}

// ---- Color -------------------------------------------------------------------

TEST_F(LayersTest, SmallColorImageMultipliesEverywhereButAddsOnlyTopLeft) {
  FillSurface(Resources.Canvas, [](int, int) { return Rgb(200, 200, 200); });
  // The 320 x 240 image covers only the top-left quarter at its own size. That quarter gets the
  // multiply and the add; the rest only the multiply, as the checks below show.
  ImagePools[VisualLayer::Color].image = Solid(320, 240, 100, 100, 100);
  DrawColorLayer(100);
  // Multiply at strength 50 (a = 50/255 = 0.19608), s = 100/255 = 0.39216:
  //   200 x (0.39216 x 0.19608 + 0.80392) = 200 x 0.88082 = 176.2.
  // Add at strength 100: + 100 x 100 / 255 = 39.2, so 215.4 in the top-left quarter.
  for (auto [x, y] : {std::pair{0, 0}, {10, 10}, {319, 239}, {160, 120}}) {
    SCOPED_TRACE(testing::Message() << x << "," << y);
    // Points inside 0..319 x 0..239, including its last pixel (319, 239), expect 176.2 + 39.2 =
    // 215.4.
    EXPECT_RGB_NEAR(PixelAt(Resources.Canvas, x, y), 215, 215, 215, 2);
  }
  // Points just past the quarter on each axis, and the far corner, expect only the multiplied 176.
  for (auto [x, y] : {std::pair{320, 10}, {10, 240}, {400, 300}, {639, 479}}) {
    SCOPED_TRACE(testing::Message() << x << "," << y);
    EXPECT_RGB_NEAR(PixelAt(Resources.Canvas, x, y), 176, 176, 176, 2);
  }
}

TEST_F(LayersTest, ColorAtStrengthZeroLeavesCanvas) {
  FillSurface(Resources.Canvas, CanvasPattern);
  ImagePools[VisualLayer::Color].image = Solid(640, 480, 30, 60, 90);
  DrawColorLayer(0.9);  // truncates to 0 for both passes
  uint32_t c = CanvasPattern(300, 200);
  EXPECT_RGB_NEAR(PixelAt(Resources.Canvas, 300, 200), Channel(c, 0), Channel(c, 1), Channel(c, 2), 0);
}

// ---- Loop --------------------------------------------------------------------

// Each pixel tells where in the image it came from.
uint32_t Coordinates(int x, int y) { return Rgb(x % 256, y % 256, (x / 256) * 16 + y / 256); }

// Quickness 0 keeps the tiles at the offsets set below, so each screen point maps to a known image
// point.
TEST_F(LayersTest, LoopTilesAbutAroundTheOffset) {
  Settings.Quickness = 0;
  ImagePools[VisualLayer::Loop].image = MakeImage(640, 480, Coordinates);
  Layers.LoopOffsetX = 100;
  Layers.LoopOffsetY = 50;
  DrawLoopLayer(255);
  // Screen (x, y) is expected to show image ((x - 100) mod 640, (y - 50) mod 480). For example,
  // (0, 0) shows (540, 430) and (99, 49) shows (639, 479), across both seams.
  struct Case {
    int x, y, ix, iy;  // screen point and the image point expected there
  } cases[] = {
      {100, 50, 0, 0},     {99, 49, 639, 479}, {639, 479, 539, 429},
      {0, 0, 540, 430},    {99, 50, 639, 0},   {100, 49, 0, 479},
      {300, 300, 200, 250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    // Only the low 24 bits are compared. Coordinates makes every pixel of 640 x 480 distinct, so a
    // single pixel identifies its source.
    EXPECT_EQ(PixelAt(Resources.Canvas, c.x, c.y) & 0xFFFFFF, Coordinates(c.ix, c.iy) & 0xFFFFFF);
  }
}

TEST_F(LayersTest, LoopOfOtherSizeIsStretchedOverTheWholeCanvas) {
  Settings.Quickness = 0;
  ImagePools[VisualLayer::Loop].image = Solid(800, 600, 0, 200, 0);
  // Fractional offsets must not change the outcome: an image of another size covers every corner
  // and the centre in green.
  Layers.LoopOffsetX = 333.5;
  Layers.LoopOffsetY = 123.25;
  DrawLoopLayer(255);
  for (auto [x, y] : {std::pair{0, 0}, {639, 0}, {0, 479}, {639, 479}, {320, 240}}) {
    SCOPED_TRACE(testing::Message() << x << "," << y);
    EXPECT_RGB_NEAR(PixelAt(Resources.Canvas, x, y), 0, 200, 0, 1);
  }
}

TEST_F(LayersTest, LoopBlendsByAlphaStrength) {
  Settings.Quickness = 0;
  FillSurface(Resources.Canvas, [](int, int) { return Rgb(0, 0, 0); });
  ImagePools[VisualLayer::Loop].image = Solid(640, 480, 255, 255, 255);
  DrawLoopLayer(64);  // 255 x 64 / 255 = 64
  // White over black at alpha 64/255 gives 64, within one level.
  EXPECT_RGB_NEAR(PixelAt(Resources.Canvas, 320, 240), 64, 64, 64, 1);
}

TEST_F(LayersTest, LoopDriftsAndWrapsOncePerFrame) {
  const double pi = 3.14159265358979323846;
  struct Case {
    const char* name;
    double direction, startX, startY, quickness, ambient;
    double endX, endY;
  } cases[] = {
      // Silence: k = 0.5, step = 0.5 x 30 x 40 / 30 = 20.
      {"630 + 20 wraps to 10", 0, 630, 100, 40, 0, 10, 100},
      {"15 - 20 = -5 wraps to 635", pi, 15, 100, 40, 0, 635, 100},
      {"620 + 20 = exactly 640 stays", 0, 620, 100, 40, 0, 640, 100},
      {"20 - 20 = exactly 0 stays", pi, 20, 100, 40, 0, 0, 100},
      {"470 + 20 wraps to 10 downward", pi / 2, 0, 470, 40, 0, 0, 10},
      {"460 + 20 = exactly 480 stays", pi / 2, 0, 460, 40, 0, 0, 480},
      {"5 - 20 wraps to 465 upward", -pi / 2, 0, 5, 40, 0, 0, 465},
      // Ambient 32768: k = 4.5 + 0.5 = 5, step = 5 x 30 x 1 / 30 = 5.
      {"loud ambient drifts faster", 0, 100, 100, 1, 32768, 105, 100},
      // 45 degrees, silence, factor 3: step 0.5 x 30 x 3 / 30 = 1.5 along the diagonal.
      {"diagonal", pi / 4, 10, 10, 3, 0, 10 + 1.5 * std::sqrt(0.5), 10 + 1.5 * std::sqrt(0.5)},
      {"LocalQuickness 0 stands still", 0.3, 123, 45, 0, 0, 123, 45},
  };
  // Directions are angles: 0 moves right, pi left, pi / 2 down (y grows) and -pi / 2 up. The cases
  // require an offset to wrap by 640 or 480 only once it leaves 0..640 or 0..480; landing exactly
  // on 0, 640 or 480 keeps it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Quickness 30 with each case's LocalQuickness and ambient gives the steps worked out in the
    // case comments.
    Settings.Quickness = 30;
    Settings.LocalQuickness = c.quickness;
    LoopDirection = c.direction;
    Analysis.AmbientLoudness = c.ambient;
    Layers.LoopOffsetX = c.startX;
    Layers.LoopOffsetY = c.startY;
    DrawLoopLayer(64);
    // The tolerance absorbs the tiny cross-axis motion, for example cos(pi / 2) * 20, which is not
    // exactly 0 in doubles.
    EXPECT_NEAR(Layers.LoopOffsetX, c.endX, 1e-9);
    EXPECT_NEAR(Layers.LoopOffsetY, c.endY, 1e-9);
  }
}

TEST_F(LayersTest, LoopDriftOfMoreThanOneWidthStaysOnTheCanvas) {
  // Step 0.5 x 30 x 4000 / 30 = 2000 per frame: 2000 - 3 x 640 = 80, then 2080 - 3 x 640 = 160.
  Settings.Quickness = 30;
  Settings.LocalQuickness = 4000;
  LoopDirection = 0;
  Analysis.AmbientLoudness = 0;
  // Wrapping must subtract whole widths until the offset is back on the canvas, not just one 640.
  DrawLoopLayer(64);
  EXPECT_NEAR(Layers.LoopOffsetX, 80, 1e-9);
  DrawLoopLayer(64);
  EXPECT_NEAR(Layers.LoopOffsetX, 160, 1e-9);
  // Pointing left reverses the same 2000 step; the wrap then adds widths instead.
  LoopDirection = 3.14159265358979323846;
  DrawLoopLayer(64);  // 160 - 2000 = -1840, + 3 x 640 = 80
  // A looser tolerance covers the rounding in a step taken along pi.
  EXPECT_NEAR(Layers.LoopOffsetX, 80, 1e-6);
}

TEST_F(LayersTest, LoopWithBrokenStepKeepsItsPosition) {
  Settings.Quickness = 30;
  LoopDirection = 0;
  Layers.LoopOffsetX = 200;
  Layers.LoopOffsetY = 100;
  // NaN and infinite LocalQuickness, and below a NaN ambient loudness, must all leave both offsets
  // at exactly 200 and 100.
  for (double factor : {NAN, INFINITY, -INFINITY}) {
    SCOPED_TRACE(factor);
    Settings.LocalQuickness = factor;
    DrawLoopLayer(64);
    EXPECT_EQ(Layers.LoopOffsetX, 200);
    EXPECT_EQ(Layers.LoopOffsetY, 100);
  }
  Settings.LocalQuickness = 1;
  Analysis.AmbientLoudness = NAN;
  DrawLoopLayer(64);
  EXPECT_EQ(Layers.LoopOffsetX, 200);
}

TEST_F(LayersTest, ResetPutsLoopOffsetsBackToZero) {
  Layers.LoopOffsetX = 12.5;
  Layers.LoopOffsetY = 400;
  // Resetting the module returns both offsets to 0 whatever they held.
  ResetLayersModule();
  EXPECT_EQ(Layers.LoopOffsetX, 0.0);
  EXPECT_EQ(Layers.LoopOffsetY, 0.0);
}

// ---- Monochrome --------------------------------------------------------------

TEST(MonochromeBaseScale, CoversTheCanvasWithTheMiddleFourThirds) {
  // The expected scale is 640 / u with u = min(w, trunc(4h / 3)), for example 640 / 800 = 0.8. It
  // is 1.0 when u is 0.
  struct Case {
    int w, h;
    double scale;
  } cases[] = {
      {800, 600, 0.8},         // u = 800
      {1200, 600, 0.8},        // u = min(1200, 2400 / 3 = 800) = 800
      {300, 600, 640.0 / 300},  // u = 300: 2.1333
      {640, 480, 1.0},
      {600, 301, 640.0 / 401},  // u = min(600, trunc(1204 / 3) = 401)
      {0, 0, 1.0},             // no image
      {100, 0, 1.0},           // u = 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    // The scale is a plain quotient, so 1e-12 is tolerance enough.
    EXPECT_NEAR(MonochromeBaseScale(c.w, c.h), c.scale, 1e-12);
  }
}

TEST_F(LayersTest, MonochromeTintBrightnessShowsInAGreyImage) {
  // Grey 128 image at strength 255 over a grey 100 Canvas; green stays at 100 percent.
  // red = 100 + 128 x b1 / 255 - 128 x b2 / 255 with
  //   b1 = Red x 127 / 100 + 128 and b2 = 255 - Red x 255 / 100 (integer divisions).
  struct Case {
    int red;
    int expectedRed;
  } cases[] = {
      {100, 228},  // b1 255, b2 0: 100 + 128 - 0
      {50, 132},   // b1 63 + 128 = 191, b2 255 - 127 = 128: 100 + 95.9 - 64.3 = 131.6
      {0, 36},     // b1 128, b2 255: 100 + 64.3 - 128 = 36.3
  };
  ImagePools[VisualLayer::Monochrome].image = Solid(640, 480, 128, 128, 128);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.red);
    // Only Red changes between cases. The Canvas is refilled each time, since the layer draws onto
    // what is there.
    Settings.Red = c.red;
    FillSurface(Resources.Canvas, [](int, int) { return Rgb(100, 100, 100); });
    DrawMonochromeLayer(255);
    uint32_t p = PixelAt(Resources.Canvas, 320, 240);
    EXPECT_NEAR(Channel(p, 0), c.expectedRed, 2);
    // Green and blue stay at full, so b1 = 255 and b2 = 0: 100 + 128 - 0 = 228.
    EXPECT_NEAR(Channel(p, 1), 228, 1);
    EXPECT_NEAR(Channel(p, 2), 228, 1);
  }
}

TEST_F(LayersTest, MonochromeLeavesBrightnessNeutral) {
  Settings.Red = 0;
  Settings.Green = 20;
  ImagePools[VisualLayer::Monochrome].image = Solid(640, 480, 128, 128, 128);
  DrawMonochromeLayer(200);
  // A later draw must not be tinted.
  ImagePools[VisualLayer::Scenery].image = Solid(640, 480, 200, 200, 200);
  FillSurface(Resources.Canvas, [](int, int) { return Rgb(0, 0, 0); });
  DrawSceneryLayer(255);
  // Tolerance 0: any leftover tint would move the 200 grey.
  EXPECT_RGB_NEAR(PixelAt(Resources.Canvas, 10, 10), 200, 200, 200, 0);
}

TEST_F(LayersTest, MonochromeZoomsWithTheStrength) {
  // White square 270..369 x 190..289 centred in a black 640 x 480 image.
  ImagePools[VisualLayer::Monochrome].image = MakeImage(640, 480, [](int x, int y) {
    // The half-open bounds give a 100 x 100 square whose centre is the image centre (320, 240).
    return x >= 270 && x < 370 && y >= 190 && y < 290 ? Rgb(255, 255, 255) : Rgb(0, 0, 0);
  });
  struct Case {
    double strength;
    int insideX;  // x of a pixel on row 240 expected white
    int outsideX;  // and one expected black
  } cases[] = {
      // Scale 2 x 0.002 + 1 = 1.004: square spans about 269.8..370.2.
      {2, 275, 250},
      // Scale 250 x 0.002 + 1 = 1.5: square spans 245..395.
      {250, 250, 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strength);
    FillSurface(Resources.Canvas, [](int, int) { return Rgb(0, 0, 0); });
    DrawMonochromeLayer(c.strength);
    // Inside is only required to be non-black, since filtered edges may be grey; outside must be
    // exact black.
    EXPECT_GT(Channel(PixelAt(Resources.Canvas, c.insideX, 240), 1), 0);
    EXPECT_EQ(Channel(PixelAt(Resources.Canvas, c.outsideX, 240), 1), 0);
  }
}

// With no images in any pool, scenery, color, loop and monochrome must leave the Canvas exactly as
// filled.
TEST_F(LayersTest, LayersWithoutImagesDrawNothing) {
  FillSurface(Resources.Canvas, CanvasPattern);
  Layers.LoopOffsetX = 10;
  DrawSceneryLayer(255);
  DrawColorLayer(255);
  DrawLoopLayer(255);
  DrawMonochromeLayer(255);
  uint32_t c = CanvasPattern(123, 321);
  EXPECT_RGB_NEAR(PixelAt(Resources.Canvas, 123, 321), Channel(c, 0), Channel(c, 1), Channel(c, 2), 0);
  EXPECT_GT(Layers.LoopOffsetX, 10);  // the pattern position still drifts
}

}  // namespace
