// The compositor: blend arithmetic, filtering, geometry, clipping and the
// handle table.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/gfx.h"
#include "platform/gfx_internal.h"
#include "platform/image_codec.h"

namespace {

struct GfxTest : ::testing::Test {
  void SetUp() override { ASSERT_EQ(GfxInit(), 0); }
  void TearDown() override { GfxShutdown(); }
};

ImageHandle Image(const std::vector<uint32_t>& px, int w, int h, int alpha) {
  return MakeImageFromPixels(px.data(), w, h, alpha);
}

ImageHandle Surface(int w, int h, uint32_t fill) {
  ImageHandle s = MakeSurface(w, h);
  int sw, sh;
  uint32_t* p = GetImagePixels(s, &sw, &sh);
  for (int i = 0; i < sw * sh; ++i) p[i] = fill;
  return s;
}

std::vector<uint32_t> Pixels(ImageHandle img) {
  int w = 0, h = 0;
  uint32_t* p = GetImagePixels(img, &w, &h);
  return std::vector<uint32_t>(p, p + w * h);
}

uint32_t At(ImageHandle img, int x, int y) {
  int w, h;
  uint32_t* p = GetImagePixels(img, &w, &h);
  return p[y * w + x];
}

int Channel(uint32_t px, int c) { return (int)((px >> (16 - 8 * c)) & 255); }  // 0 r, 1 g, 2 b

// The compositing formulas in floating point, channels 0..1.
double Reference(BlendMode mode, int p, bool withAlpha, double alpha, double s, double d) {
  double al = withAlpha ? alpha : 1.0;
  double a = p / 255.0 * al;
  switch (mode) {
    case BlendMode::Opaque: return withAlpha ? s * al + d * (1 - al) : s;
    case BlendMode::Alpha: return s * a + d * (1 - a);
    case BlendMode::Additive: return std::min(1.0, d + s * a);
    case BlendMode::Subtractive: return std::max(0.0, d - s * a);
    case BlendMode::InvertDestination: return s * (1 - d);
    case BlendMode::MultiplyAlpha: return d * (s * a + (1 - a));
  }
  return -1;
}

TEST_F(GfxTest, EveryBlendModeFollowsItsFormulaWithinOneStep) {
  // Seven pixels, so that the rows also end in a partial group.
  const std::vector<uint32_t> src = {0x80FF8000, 0xFF123456, 0x00FFFFFF, 0x40A0B0C0,
                                     0xC0FFFFFF, 0xFF000000, 0x7F7F7F7F};
  const std::vector<uint32_t> dst = {0xFF204060, 0xFFFFFFFF, 0xFF808080, 0xFF000000,
                                     0xFF10F0A0, 0xFFC8C8C8, 0xFF3C5A78};
  const int strengths[] = {0, 100, 255};
  const int brights[][3] = {{255, 255, 255}, {200, 90, 30}};
  for (int mode = (int)BlendMode::Opaque; mode <= (int)BlendMode::MultiplyAlpha; ++mode)
    for (int p : strengths)
      for (int hasAlpha = 0; hasAlpha < 2; ++hasAlpha)
        for (int useAlpha = 0; useAlpha < 2; ++useAlpha)
          for (const auto& br : brights) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " p " << p << " hasAlpha "
                                            << hasAlpha << " useAlpha " << useAlpha
                                            << " bright " << br[0] << "," << br[1] << ","
                                            << br[2]);
            ImageHandle image = Image(src, 7, 1, hasAlpha);
            ImageHandle target = MakeSurface(7, 1);
            std::copy(dst.begin(), dst.end(), GetImagePixels(target, nullptr, nullptr));
            ASSERT_EQ(SetDrawTarget(target), 0);
            SetBlendMode((BlendMode)mode, p);
            SetBrightness(br[0], br[1], br[2]);
            DrawImage(0, 0, image, useAlpha);
            for (int i = 0; i < 7; ++i) {
              uint32_t got = At(target, i, 0);
              EXPECT_EQ(got >> 24, 0xFFu) << "pixel " << i;
              bool withAlpha = useAlpha && hasAlpha;
              double alpha = (src[i] >> 24) / 255.0;
              for (int c = 0; c < 3; ++c) {
                double s = Channel(src[i], c) / 255.0 * br[c] / 255.0;
                double d = Channel(dst[i], c) / 255.0;
                double want = Reference((BlendMode)mode, p, withAlpha, alpha, s, d) * 255.0;
                EXPECT_NEAR(Channel(got, c), want, 1.0) << "pixel " << i << " channel " << c;
              }
            }
            UnloadImage(image);
            UnloadImage(target);
          }
}

// The plain row loops and the AVX2 ones (where the processor has it) must
// give the same pixels for every mode and every resampling path.
// The start-up warm-up draws off screen only and leaves the drawing state as
// it found it: a draw after it gives the same pixels as without it.
TEST_F(GfxTest, WarmUpChangesNeitherPicturesNorDrawingState) {
  std::vector<uint32_t> px(32 * 24);
  for (size_t i = 0; i < px.size(); ++i) px[i] = 0x80000000u | (uint32_t)(i * 2654435761u >> 8);
  ImageHandle image = Image(px, 32, 24, 1);
  ImageHandle first = Surface(200, 150, 0xFF203040u), second = Surface(200, 150, 0xFF203040u);
  ImageHandle back = Surface(ScreenWidth, ScreenHeight, 0xFF112233u);  // stands in for what is shown
  std::vector<uint32_t> backBefore = Pixels(BackBuffer), otherBefore = Pixels(back);
  auto setUp = [&](ImageHandle target) {
    SetDrawTarget(target);
    SetBlendMode(BlendMode::Alpha, 77);
    SetScaleFilter(ScaleFilter::Bilinear);
    SetBrightness(200, 150, 100);
    SetClipRect(5, 5, 150, 120);
  };
  auto draw = [&] {
    DrawImageStretched(0, 0, 180, 140, image, 1);
    DrawImageRotated(100, 75, 1.7, 0.4, image, 1, 0);
  };
  setUp(first);
  draw();
  setUp(second);
  WarmUpDrawing();
  EXPECT_EQ(GetDrawTarget(), second);
  draw();
  EXPECT_EQ(Pixels(second), Pixels(first));
  EXPECT_EQ(Pixels(BackBuffer), backBefore);
  EXPECT_EQ(Pixels(back), otherBefore);
}

TEST_F(GfxTest, PlainAndWideRowLoopsAgree) {
  std::vector<uint32_t> src(37 * 23), dst(61 * 29);
  uint32_t x = 12345;
  auto next = [&x] {
    x = x * 1664525u + 1013904223u;
    return x;
  };
  // Any alpha in the target too: no step may change it.
  for (uint32_t& p : src) p = next();
  for (uint32_t& p : dst) p = next();
  auto render = [&](int wide, int mode, int useAlpha, int bright) {
    SetGfxWideVectors(wide);
    ImageHandle image = Image(src, 37, 23, 1);
    ImageHandle target = MakeSurface(61, 29);
    std::copy(dst.begin(), dst.end(), GetImagePixels(target, nullptr, nullptr));
    SetDrawTarget(target);
    SetBlendMode((BlendMode)mode, 77);
    SetBrightness(bright ? 180 : 255, 255, bright ? 40 : 255);
    SetScaleFilter(ScaleFilter::Bilinear);
    DrawImage(3, 2, image, useAlpha);
    DrawImageStretchedF(1.3f, 2.7f, 58.1f, 27.5f, image, useAlpha);
    DrawImageRotated(30, 14, 1.3, 0.0, image, useAlpha, 1);
    std::vector<uint32_t> out = Pixels(target);
    UnloadImage(image);
    UnloadImage(target);
    SetGfxWideVectors(1);
    return out;
  };
  for (int mode = (int)BlendMode::Opaque; mode <= (int)BlendMode::MultiplyAlpha; ++mode)
    for (int useAlpha = 0; useAlpha < 2; ++useAlpha)
      for (int bright = 0; bright < 2; ++bright) {
        SCOPED_TRACE(testing::Message() << mode << " " << useAlpha << " " << bright);
        const std::vector<uint32_t> wide = render(1, mode, useAlpha, bright);
        EXPECT_EQ(render(0, mode, useAlpha, bright), wide);
        size_t kept = 0;
        for (size_t i = 0; i < dst.size(); ++i) kept += (wide[i] >> 24) == (dst[i] >> 24);
        EXPECT_EQ(kept, dst.size());
      }
}

// The AVX2 steps scale by a strength or a brightness with one rounding
// multiply by a factor that stands for it, and mix alpha blends as
// d + (s - d) a / 255: the plain loops' sums must come out for every pair
// of source and target values, at strengths and brightnesses whose factors
// lie off the plain rule (11, 29, 152, 253).
TEST_F(GfxTest, PlainAndWideStepsAgreeOnEveryPairOfValues) {
  // Blue: source x, target y; green the other way round; so every pair
  // of values meets in some channel. The alphas vary too.
  std::vector<uint32_t> src(256 * 256), dst(256 * 256);
  for (uint32_t y = 0; y < 256; ++y)
    for (uint32_t x = 0; x < 256; ++x) {
      src[y * 256 + x] = ((x * 7 + y * 13) & 255) << 24 | (255 - x) << 16 | y << 8 | x;
      dst[y * 256 + x] = (x ^ y) << 24 | ((x * y) & 255) << 16 | x << 8 | y;
    }
  const int strengths[] = {0, 1, 11, 29, 128, 152, 253, 254, 255};
  auto render = [&](int wide, auto draw) {
    SetGfxWideVectors(wide);
    ImageHandle image = Image(src, 256, 256, 1);
    ImageHandle target = MakeSurface(256, 256);
    std::copy(dst.begin(), dst.end(), GetImagePixels(target, nullptr, nullptr));
    SetDrawTarget(target);
    SetScaleFilter(ScaleFilter::Nearest);
    draw(image);
    std::vector<uint32_t> out = Pixels(target);
    UnloadImage(image);
    UnloadImage(target);
    SetBrightness(255, 255, 255);
    SetGfxWideVectors(1);
    return out;
  };
  // Single steps; the image's alpha with a brightness, and MultiplyAlpha with
  // either, are blended in floating point by both loops alike.
  for (int mode = (int)BlendMode::Opaque; mode <= (int)BlendMode::MultiplyAlpha; ++mode)
    for (int useAlpha = 0; useAlpha < 2; ++useAlpha)
      for (int bright = 0; bright < 2 - useAlpha; ++bright) {
        if (mode == (int)BlendMode::MultiplyAlpha && (useAlpha || bright)) continue;
        for (int strength : strengths) {
          SCOPED_TRACE(testing::Message() << mode << " " << useAlpha << " " << bright << " " << strength);
          auto draw = [&](ImageHandle image) {
            SetBlendMode((BlendMode)mode, strength);
            if (bright) SetBrightness(253, 152, 11);
            DrawImage(0, 0, image, useAlpha);
          };
          EXPECT_EQ(render(1, draw), render(0, draw));
        }
      }
  // The pairs drawn in one pass.
  using M = BlendMode;
  for (int strength : strengths) {
    const BlendStep pairs[][2] = {{{M::Additive, strength, 29, 255, 152}, {M::Subtractive, 255 - strength, 11, 253, 0}},
                                  {{M::MultiplyAlpha, strength, 255, 255, 255}, {M::Additive, 255 - strength, 255, 255, 255}},
                                  {{M::MultiplyAlpha, strength, 255, 255, 255}, {M::Additive, strength, 152, 29, 253}}};
    for (const auto& pair : pairs) {
      SCOPED_TRACE(testing::Message() << "pair " << (int)pair[0].mode << " " << strength);
      auto draw = [&](ImageHandle image) { DrawImageTwice(128, 128, 1.0, image, pair[0], pair[1]); };
      EXPECT_EQ(render(1, draw), render(0, draw));
    }
  }
}

// Opaque noise for a w x h image.
std::vector<uint32_t> Noise(int w, int h, uint32_t seed) {
  std::vector<uint32_t> px((size_t)w * h);
  for (uint32_t& p : px) {
    seed = seed * 1664525u + 1013904223u;
    p = seed | 0xFF000000u;
  }
  return px;
}

// A 45 x 31 noise image drawn by draw(image) onto a black w x h surface with
// the plain row loops (wide 0) or the AVX2 ones: the surface's pixels.
template <typename Draw>
std::vector<uint32_t> DrawNoise(int wide, uint32_t seed, int w, int h, Draw draw) {
  SetGfxWideVectors(wide);
  ImageHandle image = Image(Noise(45, 31, seed), 45, 31, 0);
  ImageHandle target = MakeSurface(w, h);
  SetDrawTarget(target);
  SetScaleFilter(ScaleFilter::Bilinear);
  draw(image);
  std::vector<uint32_t> out = Pixels(target);
  UnloadImage(image);
  UnloadImage(target);
  SetGfxWideVectors(1);
  return out;
}

// Turned draws sample the inside of each row eight at a time with AVX2 and
// clamp only at the image's edges; both loops must give the same pixels,
// whatever part of the image a row crosses.
TEST_F(GfxTest, PlainAndWideTurnedDrawsAgree) {
  struct Case {
    float cx, cy;
    double scale, angle;
    int mirrored;
  };
  const Case cases[] = {{40, 30, 1.3, 0.4, 0},   {40, 30, 0.45, -2.2, 1}, {10, 50, 3.7, 1.1, 0},
                        {70, 5, 1.0, M_PI, 1},   {40, 30, -1.6, 0.05, 0}, {2, 2, 9.0, 0.7, 0}};
  auto render = [&](int wide, const Case& c) {
    return DrawNoise(wide, 777, 83, 61, [&](ImageHandle image) {
      SetBlendMode(BlendMode::Alpha, 200);
      DrawImageRotated(c.cx, c.cy, c.scale, c.angle, image, 0, c.mirrored);
    });
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.scale << " " << c.angle);
    EXPECT_EQ(render(0, c), render(1, c));
  }
}

// Filtered stretches pick each row's pixels from neighbours loaded at once
// where eight target pixels fit in eight source pixels, and gather them
// otherwise; both must give the plain loop's pixels at any scale, mirrored or
// not, with rows mixed vertically or taken straight from the image (exact
// height at a whole-pixel place), up to the image's last pixel, and in rows
// of any length.
TEST_F(GfxTest, PlainAndWideFilteredStretchesAgreeAtEveryScale) {
  struct Case {
    float x1, y1, x2, y2;
  };
  const Case cases[] = {{0.3f, 0.6f, 120.7f, 90.2f}, {-20.5f, -9.25f, 100.5f, 70.75f},
                        {3.5f, 2, 43.1f, 33},         {0, 0, 39.4f, 31},
                        {1, 4, 44, 35},               {110.2f, 3.3f, 2.9f, 88.8f},
                        {0, 31, 130, 0},              {5.5f, 7.7f, 25.1f, 19.9f},
                        // Rows of 9, 11 and 15 pixels: their last eight overlap the eight before.
                        {2.5f, 1.25f, 11.5f, 20.5f},  {0.75f, 3, 11.75f, 40.2f},
                        {60.3f, 2.2f, 75.3f, 88.1f},
                        // Shrinking to just above half, and mirrored while shrinking.
                        {1.2f, 0.5f, 23.7f, 30.5f},   {40.3f, 1, 3.1f, 29},
                        // Rows shorter than eight.
                        {3.2f, 1.5f, 8.2f, 30.5f}};
  auto render = [&](int wide, const Case& c) {
    return DrawNoise(wide, 4242, 121, 91, [&](ImageHandle image) {
      SetBlendMode(BlendMode::Additive, 255);
      DrawImageStretchedF(c.x1, c.y1, c.x2, c.y2, image, 0);
    });
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x1 << " " << c.y1 << " " << c.x2 << " " << c.y2);
    EXPECT_EQ(render(0, c), render(1, c));
  }
}

// The positions a draw samples, four at a time and one at a time: the same
// for every kind of span, including those reaching past either edge of the
// image, mirrored ones, one-pixel images and rounding right at a weight of 256.
TEST_F(GfxTest, PlainAndWidePositionsAgree) {
  struct Case {
    double start, len;
    int srcLen, lo, hi;
  };
  const Case cases[] = {{0, 640, 1280, 0, 640},       {0.3, 640, 1280, 0, 640},  {-12.7, 480, 300, 0, 480},
                        {100.25, 333.3, 17, 90, 451}, {0, 640, 1, 0, 640},       {5, -200, 64, 0, 7},
                        {-1e6, 2e6, 640, 0, 640},     {0.5, 640, 640, 3, 637},   {2, 3 * 1.0 / 256, 2, 0, 13},
                        // 256 pixels over 256 * 257: a weight of 255.996 rounds to 256 on every 257th.
                        {0, 256.0 * 257, 256, 0, 600}};
  std::vector<int> a[3], b[3];
  for (auto& v : a) v.resize(700);
  for (auto& v : b) v.resize(700);
  uint32_t x = 7;
  for (int extra = 0; extra < 200; ++extra) {
    for (const Case& c0 : cases) {
      Case c = c0;
      if (extra > 0) {  // and spans moved by random fractions
        x = x * 1664525u + 1013904223u;
        c.start += (x >> 8) / 16777216.0 * 40 - 20;
        c.len *= 0.5 + (x & 255) / 128.0;
      }
      for (int mode = 0; mode < 4; ++mode) {
        const bool mirror = mode & 1, bilinear = mode & 2;
        SCOPED_TRACE(testing::Message() << c.start << " " << c.len << " " << c.srcLen << " " << mode);
        SetGfxWideVectors(0);
        gfx::MapAxis(c.start, c.len, c.srcLen, mirror, bilinear, c.lo, c.hi, a[0].data(), a[1].data(), a[2].data());
        SetGfxWideVectors(1);
        gfx::MapAxis(c.start, c.len, c.srcLen, mirror, bilinear, c.lo, c.hi, b[0].data(), b[1].data(), b[2].data());
        for (int k = 0; k < 3; ++k)
          ASSERT_TRUE(std::equal(a[k].begin(), a[k].begin() + (c.hi - c.lo), b[k].begin())) << "array " << k;
      }
    }
  }
}

// A draw over the same columns as the draw before it reuses that draw's plan
// of them where nothing it depends on differs: whatever else differs (the
// image's width, mirroring, filter, clip, the loops), the pixels are those
// of the same draw made after an unrelated one.
TEST_F(GfxTest, DrawsOverTheSameColumnsAsTheLastOneAreThoseDrawnAfresh) {
  struct Step {
    int imageW, wide;
    float x1, y1, x2, y2;
    bool bilinear;
    int clipX2;
  };
  struct Case {
    Step first, second;
  };
  const Case cases[] = {
      {{45, 1, 2.3f, 1, 70.7f, 40, true, 90}, {45, 1, 2.3f, 41, 70.7f, 80, true, 90}},  // tiles in a column
      {{45, 1, 2.3f, 1, 70.7f, 40, true, 90}, {44, 1, 2.3f, 41, 70.7f, 80, true, 90}},
      {{45, 1, 2.3f, 1, 70.7f, 40, true, 90}, {45, 1, 70.7f, 41, 2.3f, 80, true, 90}},
      {{45, 1, 2.3f, 1, 70.7f, 40, true, 90}, {45, 1, 2.3f, 41, 70.7f, 80, false, 90}},
      {{45, 1, 2.3f, 1, 70.7f, 40, true, 90}, {45, 1, 2.3f, 41, 70.7f, 80, true, 53}},
      {{45, 1, 2.3f, 1, 70.7f, 40, true, 90}, {45, 0, 2.3f, 41, 70.7f, 80, true, 90}},
      {{45, 0, 2.3f, 1, 70.7f, 40, true, 90}, {45, 1, 2.3f, 41, 70.7f, 80, true, 90}},
      {{45, 1, 0, 0, 45, 31, false, 90}, {45, 1, 0, 40, 45, 71, false, 90}}};
  const Step unrelated{30, 1, 5.5f, 3, 17.1f, 9, true, 90};
  auto draw = [](const Step& s, ImageHandle target) {
    SetGfxWideVectors(s.wide);
    ImageHandle image = Image(Noise(s.imageW, 31, 4000 + s.imageW), s.imageW, 31, 0);
    SetDrawTarget(target);
    SetClipRect(0, 0, s.clipX2, 90);
    SetScaleFilter(s.bilinear ? ScaleFilter::Bilinear : ScaleFilter::Nearest);
    SetBlendMode(BlendMode::Alpha, 200);
    DrawImageStretchedF(s.x1, s.y1, s.x2, s.y2, image, 0);
    UnloadImage(image);
    SetGfxWideVectors(1);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.second.imageW << " " << c.second.x1 << " " << c.second.bilinear << " "
                                    << c.second.clipX2 << " " << c.second.wide);
    ImageHandle scratch = Surface(90, 90, 0xFF102030u);
    ImageHandle after = Surface(90, 90, 0xFF405060u), fresh = Surface(90, 90, 0xFF405060u);
    draw(c.first, scratch);
    draw(c.second, after);
    draw(unrelated, scratch);
    draw(c.second, fresh);
    EXPECT_EQ(Pixels(after), Pixels(fresh));
    for (ImageHandle h : {scratch, after, fresh}) UnloadImage(h);
  }
}

// The cut-out in one pass gives exactly what its four draws give, inside any
// clip, with the plain and the wide row loops; where it cannot run it says
// so and leaves every pixel.
TEST_F(GfxTest, CutoutIsItsFourDrawsInOnePass) {
  constexpr int w = 37, h = 19;
  uint32_t x = 99;
  auto noise = [&](ImageHandle s) {
    uint32_t* p = GetImagePixels(s, nullptr, nullptr);
    for (int i = 0; i < w * h; ++i) {
      x = x * 1664525u + 1013904223u;
      // Extremes as well: 0 and 255 channels meet the saturations.
      uint32_t v = x;
      if (i % 7 == 0) v |= 0x00FF00FFu;
      if (i % 11 == 0) v &= 0xFF00FF00u;
      p[i] = v | 0xFF000000u;
    }
  };
  struct Clip {
    int x1, y1, x2, y2;
  };
  const Clip clips[] = {{0, 0, w, h}, {3, 2, 30, 17}, {-5, -5, 100, 100}, {9, 9, 9, 12}};
  for (int wide = 0; wide < 2; ++wide)
    for (const Clip& c : clips) {
      SCOPED_TRACE(testing::Message() << wide << " clip " << c.x1 << " " << c.y1);
      SetGfxWideVectors(wide);
      ImageHandle out[2], layers[2], cut = MakeSurface(w, h);
      noise(cut);
      for (int k = 0; k < 2; ++k) {
        out[k] = MakeSurface(w, h);
        layers[k] = MakeSurface(w, h);
      }
      noise(out[0]);
      noise(layers[0]);
      std::copy_n(GetImagePixels(out[0], nullptr, nullptr), w * h, GetImagePixels(out[1], nullptr, nullptr));
      std::copy_n(GetImagePixels(layers[0], nullptr, nullptr), w * h,
                  GetImagePixels(layers[1], nullptr, nullptr));
      SetDrawTarget(out[0]);
      SetClipRect(c.x1, c.y1, c.x2, c.y2);
      SetScaleFilter(ScaleFilter::Nearest);
      SetBlendMode(BlendMode::Opaque, 255);
      DrawImage(0, 0, layers[0], 0);
      SetBlendMode(BlendMode::Subtractive, 255);
      DrawImage(0, 0, cut, 0);
      SetDrawTarget(layers[0]);
      SetBlendMode(BlendMode::InvertDestination, 255);
      DrawImage(0, 0, cut, 0);
      SetDrawTarget(out[0]);
      SetBlendMode(BlendMode::Additive, 255);
      DrawImage(0, 0, layers[0], 0);

      ASSERT_EQ(DrawCutout(out[1], layers[1], cut), 0);
      EXPECT_EQ(Pixels(out[1]), Pixels(out[0]));
      EXPECT_EQ(Pixels(layers[1]), Pixels(layers[0]));
      EXPECT_EQ(GetDrawTarget(), out[0]);  // the state is left as it was

      // A cut of another size, the same surface twice, brightness: not drawn.
      const std::vector<uint32_t> before = Pixels(out[1]);
      ImageHandle small = MakeSurface(w - 1, h);
      EXPECT_EQ(DrawCutout(out[1], layers[1], small), -1);
      EXPECT_EQ(DrawCutout(out[1], out[1], cut), -1);
      SetBrightness(254, 255, 255);
      EXPECT_EQ(DrawCutout(out[1], layers[1], cut), -1);
      SetBrightness(255, 255, 255);
      EXPECT_EQ(Pixels(out[1]), before);
      SetClipRect(INT_MIN / 2, INT_MIN / 2, INT_MAX / 2, INT_MAX / 2);
      SetGfxWideVectors(1);
    }
}

// Two draws of one image in one pass give exactly what the two draws give,
// with the plain and the wide row loops: at any scale and place (rows not a
// multiple of eight pixels, clipped, partly off the target, a whole-pixel
// copy, mirrored by a negative scale), both filters, saturating and zero
// brightness, and for pairs drawn one after the other as well; the state is
// left as it was.
TEST_F(GfxTest, DrawImageTwiceIsItsTwoDraws) {
  using M = BlendMode;
  const ScaleFilter bilinear = ScaleFilter::Bilinear, nearest = ScaleFilter::Nearest;
  struct Case {
    int w, h;  // the image
    float cx, cy;
    double scale;
    int clipX1, clipY1, clipX2, clipY2;
    ScaleFilter filter;
    BlendStep first, second;
  };
  const Case cases[] = {
      {45, 31, 40.5f, 30.25f, 1.7, 0, 0, 83, 61, bilinear, {M::Additive, 255, 255, 200, 128}, {M::Subtractive, 255, 0, 55, 127}},
      {45, 31, 40, 30, 0.55, 0, 0, 83, 61, bilinear, {M::Additive, 200, 160, 255, 190}, {M::Subtractive, 200, 102, 0, 51}},
      {45, 31, 41.5f, 30.5f, 1.0, 0, 0, 83, 61, bilinear, {M::Additive, 255, 255, 255, 255}, {M::Subtractive, 255, 255, 255, 255}},
      {45, 31, 40.3f, 29.9f, 2.3, 5, 3, 18, 40, bilinear, {M::Additive, 77, 300, -4, 140}, {M::Subtractive, 140, 90, 255, 3}},
      {45, 31, 3.2f, 58.7f, 3.1, 0, 0, 83, 61, bilinear, {M::Additive, 255, 255, 128, 255}, {M::Subtractive, 255, 1, 255, 0}},
      {17, 3, 40, 30, 4.4, 1, 1, 82, 60, bilinear, {M::Additive, 128, 230, 230, 230}, {M::Subtractive, 128, 25, 25, 25}},
      {45, 31, 40.5f, 30.25f, 1.7, 0, 0, 83, 61, nearest, {M::Additive, 255, 255, 200, 128}, {M::Subtractive, 255, 0, 55, 127}},
      {45, 31, 40.5f, 30.25f, -1.3, 0, 0, 83, 61, bilinear, {M::Additive, 255, 200, 200, 200}, {M::Subtractive, 255, 55, 55, 55}},
      {45, 31, 200, 30, 1.5, 0, 0, 83, 61, bilinear, {M::Additive, 255, 200, 200, 200}, {M::Subtractive, 255, 55, 55, 55}},
      {83, 61, 41.5f, 30.5f, 1.0, 0, 0, 83, 61, nearest, {M::MultiplyAlpha, 127, 255, 255, 255}, {M::Additive, 255, 255, 255, 255}},
      {83, 61, 41.5f, 30.5f, 1.0, 3, 2, 80, 59, nearest, {M::MultiplyAlpha, 0, 255, 255, 255}, {M::Additive, 16, 255, 255, 255}},
      {45, 31, 40.2f, 30.7f, 1.9, 0, 0, 83, 61, bilinear, {M::MultiplyAlpha, 255, 255, 255, 255}, {M::Additive, 99, 255, 40, 255}},
      {45, 31, 40.2f, 30.7f, 1.9, 0, 0, 83, 61, bilinear, {M::MultiplyAlpha, 200, 255, 9, 255}, {M::Additive, 99, 255, 255, 255}},
      {45, 31, 40.2f, 30.7f, 1.9, 0, 0, 83, 61, bilinear, {M::Alpha, 200, 255, 255, 255}, {M::Additive, 99, 255, 255, 255}},
  };
  auto render = [&](int wide, const Case& c, bool once) {
    SetGfxWideVectors(wide);
    uint32_t x = 4711;
    std::vector<uint32_t> px((size_t)c.w * c.h);
    for (size_t i = 0; i < px.size(); ++i) {
      x = x * 1664525u + 1013904223u;
      px[i] = (i % 5 == 0 ? x | 0x00F0F0F0u : x) | 0xFF000000u;  // bright ones meet the limits
    }
    ImageHandle image = Image(px, c.w, c.h, 0);
    ImageHandle target = MakeSurface(83, 61);
    uint32_t* t = GetImagePixels(target, nullptr, nullptr);
    for (int i = 0; i < 83 * 61; ++i) {
      x = x * 1664525u + 1013904223u;
      t[i] = (i % 7 == 0 ? x & 0xFF0F0F0Fu : x) | 0xFF000000u;
    }
    SetDrawTarget(target);
    SetClipRect(c.clipX1, c.clipY1, c.clipX2, c.clipY2);
    SetScaleFilter(c.filter);
    if (once) {
      SetBlendMode(BlendMode::Alpha, 9);
      SetBrightness(1, 2, 3);
      DrawImageTwice(c.cx, c.cy, c.scale, image, c.first, c.second);
    } else {
      for (const BlendStep& step : {c.first, c.second}) {
        SetBlendMode(step.mode, step.strength);
        SetBrightness(step.r, step.g, step.b);
        DrawImageRotated(c.cx, c.cy, c.scale, 0.0, image, 0, 0);
      }
      SetBlendMode(BlendMode::Alpha, 9);
      SetBrightness(1, 2, 3);
    }
    // The state as it was: a draw with it shows the same alpha blend.
    DrawImage(0, 0, image, 0);
    std::vector<uint32_t> out = Pixels(target);
    UnloadImage(image);
    UnloadImage(target);
    SetBrightness(255, 255, 255);
    SetClipRect(INT_MIN / 2, INT_MIN / 2, INT_MAX / 2, INT_MAX / 2);
    SetGfxWideVectors(1);
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.cx << "," << c.cy << " scale "
                                    << c.scale << " filter " << (int)c.filter << " modes "
                                    << (int)c.first.mode << " " << (int)c.second.mode);
    const std::vector<uint32_t> twoDraws = render(0, c, false);
    EXPECT_EQ(render(0, c, true), twoDraws);
    EXPECT_EQ(render(1, c, true), twoDraws);
  }
}

// A copy asked again is skipped only while it is still there: a draw on the
// target, a change to the source or another clip makes it be drawn again.
TEST_F(GfxTest, RepeatedCopyFollowsEveryChange) {
  const std::vector<uint32_t> red(6 * 4, 0xFFFF0000u);
  ImageHandle image = Image(red, 6, 4, 0);
  ImageHandle target = Surface(6, 4, 0xFF000000u);
  SetDrawTarget(target);
  SetBlendMode(BlendMode::Opaque, 255);
  SetScaleFilter(ScaleFilter::Bilinear);
  DrawImage(0, 0, image, 0);
  EXPECT_EQ(Pixels(target), red);

  DrawBox(1, 1, 3, 3, 0xFF00FF00u, 1);  // painted over, then copied again
  DrawImageF(0, 0, image, 0);
  EXPECT_EQ(Pixels(target), red);

  DrawImage(0, 0, image, 0);  // copied again: the look above went through the pixels
  GetImagePixels(image, nullptr, nullptr)[5] = 0xFF0000FFu;  // the source changes
  DrawImage(0, 0, image, 0);
  EXPECT_EQ(At(target, 5, 0), 0xFF0000FFu);

  GetImagePixels(target, nullptr, nullptr)[0] = 0xFF123456u;  // written from outside
  DrawImage(0, 0, image, 0);
  EXPECT_EQ(At(target, 0, 0), 0xFFFF0000u);

  // The copy into a smaller clip, then the whole: the rest is filled as well.
  ImageHandle other = Surface(6, 4, 0xFF000000u);
  SetDrawTarget(other);
  SetClipRect(0, 0, 2, 2);
  DrawImage(0, 0, image, 0);
  SetClipRect(0, 0, 6, 4);
  DrawImage(0, 0, image, 0);
  EXPECT_EQ(Pixels(other), Pixels(image));

  // Another place on the same target is a draw of its own.
  ImageHandle wide = Surface(8, 4, 0xFF000000u);
  SetDrawTarget(wide);
  SetClipRect(0, 0, 8, 4);
  DrawImage(0, 0, image, 0);
  DrawImage(2, 0, image, 0);
  EXPECT_EQ(At(wide, 6, 0), 0xFFFF0000u);
  EXPECT_EQ(At(wide, 1, 0), 0xFFFF0000u);
}

// The back buffer drawn in memory of the window's, and back in its own: each
// draw lands where it is kept then, and a copy made in the other place is not
// taken as already there. The memory given is never freed by the module.
TEST_F(GfxTest, BackBufferDrawsWhereverItIsPlaced) {
  const int n = ScreenWidth * ScreenHeight;
  const std::vector<uint32_t> picture(n, 0xFF20A040u);
  ImageHandle image = Image(picture, ScreenWidth, ScreenHeight, 0);
  SetDrawTarget(BackBuffer);
  SetBlendMode(BlendMode::Opaque, 255);
  DrawImage(0, 0, image, 0);  // copied into its own memory

  std::vector<uint32_t> window(n, 0);
  ASSERT_EQ(PlaceBackBuffer(window.data()), 0);
  DrawImage(0, 0, image, 0);  // the same copy, but not in this memory yet
  EXPECT_EQ(window, picture);
  DrawBox(0, 0, 4, 4, 0xFF0000FFu, 1);
  EXPECT_EQ(window[3], 0xFF0000FFu);

  ASSERT_EQ(PlaceBackBuffer(nullptr), 0);
  DrawImage(0, 0, image, 0);  // the box went into the other memory: copied again here
  EXPECT_NE(GetImagePixels(BackBuffer, nullptr, nullptr), window.data());
  EXPECT_EQ(Pixels(BackBuffer), picture);
  DrawBox(0, 0, 4, 4, 0xFFFF0000u, 1);
  EXPECT_EQ(window[3], 0xFF0000FFu);  // untouched now

  // Shut down while placed elsewhere: only the module's own memory is freed
  // (the sanitizers' build sees a wrong free).
  ASSERT_EQ(PlaceBackBuffer(window.data()), 0);
  GfxShutdown();
  ASSERT_EQ(GfxInit(), 0);
  EXPECT_NE(GetImagePixels(BackBuffer, nullptr, nullptr), window.data());
}

// A whole image copied onto a surface frame after frame, with something
// drawn over part of it in between (as the lyrics are over the Face layer),
// is copied again only where the surface was written: after every kind of
// write the surface must hold exactly what a copy onto a fresh one holds,
// for an image at its own size and one kept stretched to the surface.
TEST_F(GfxTest, RepeatedCopyAfterAnyWriteEqualsAFreshCopy) {
  constexpr int w = 320, h = 240;  // large enough to be kept stretched
  std::vector<uint32_t> px(w * h), small(40 * 30);
  uint32_t x = 5;
  for (uint32_t& p : px) p = (x = x * 1664525u + 1013904223u) | 0xFF000000u;
  for (uint32_t& p : small) p = (x = x * 1664525u + 1013904223u) | 0xFF000000u;
  struct Write {
    const char* name;
    void (*write)(ImageHandle target, ImageHandle other);
  };
  const Write writes[] = {
      {"nothing", [](ImageHandle, ImageHandle) {}},
      {"a small image on a few rows",
       [](ImageHandle, ImageHandle o) {
         SetBlendMode(BlendMode::Additive, 200);
         DrawImage(17, 101, o, 0);
       }},
      {"a filtered stretch past the bottom",
       [](ImageHandle, ImageHandle o) {
         SetBlendMode(BlendMode::Alpha, 90);
         DrawImageStretchedF(-3.5f, 200.25f, 130.5f, 260.5f, o, 0);
       }},
      {"a turned draw",
       [](ImageHandle, ImageHandle o) {
         SetBlendMode(BlendMode::Subtractive, 255);
         DrawImageRotated(150, 60, 1.7, 0.6, o, 0, 0);
       }},
      {"a box", [](ImageHandle, ImageHandle) { DrawBox(5, 7, 90, 9, GetColor(1, 2, 3), 1); }},
      {"a thick line",
       [](ImageHandle, ImageHandle) { DrawLine(0, 239, 319, 0, GetColor(9, 9, 9), 5); }},
      {"a write from outside",
       [](ImageHandle t, ImageHandle) { GetImagePixels(t, nullptr, nullptr)[w * 200 + 7] = 1; }},
      {"a clear", [](ImageHandle, ImageHandle) { ClearDrawTarget(); }},
      {"two draws far apart",
       [](ImageHandle, ImageHandle o) {
         SetBlendMode(BlendMode::InvertDestination, 255);
         DrawImage(250, 2, o, 0);
         DrawImage(3, 205, o, 0);
       }},
  };
  for (int stretched = 0; stretched < 2; ++stretched) {
    // Stretched: a third of the size, drawn over the whole surface.
    ImageHandle image = stretched ? Image(std::vector<uint32_t>(px.begin(), px.begin() + 107 * 80),
                                          107, 80, 0)
                                  : Image(px, w, h, 0);
    ImageHandle other = Image(small, 40, 30, 0);
    auto copy = [&] {
      SetBlendMode(BlendMode::Opaque, 0);
      SetScaleFilter(ScaleFilter::Bilinear);
      if (stretched)
        DrawImageStretched(0, 0, w, h, image, 0);
      else
        DrawImage(0, 0, image, 0);
    };
    ImageHandle fresh = Surface(w, h, 0xFF000000u);
    SetDrawTarget(fresh);
    copy();
    copy();  // the stretched image is kept from its second draw on
    const std::vector<uint32_t> wanted = Pixels(fresh);
    ImageHandle target = Surface(w, h, 0xFF000000u);
    SetDrawTarget(target);
    for (const Write& write : writes) {
      SCOPED_TRACE(testing::Message() << (stretched ? "stretched, " : "own size, ") << write.name);
      copy();
      write.write(target, other);
      copy();
      EXPECT_EQ(Pixels(target) == wanted, true);
    }
  }
}

TEST_F(GfxTest, StrengthIsClampedAndBrightnessDefaultsToUnchanged) {
  ImageHandle image = Image({0xFF646464}, 1, 1, 0);
  ImageHandle target = Surface(2, 1, 0xFF000000);
  SetDrawTarget(target);
  SetBlendMode(BlendMode::Additive, 999);  // 255
  DrawImage(0, 0, image, 0);
  SetBlendMode(BlendMode::Additive, -5);  // 0: nothing added
  DrawImage(1, 0, image, 0);
  EXPECT_EQ(At(target, 0, 0), 0xFF646464u);
  EXPECT_EQ(At(target, 1, 0), 0xFF000000u);
}

TEST_F(GfxTest, BoxesAndLinesBlendTheirColourAsAnOpaqueSource) {
  ImageHandle target = Surface(2, 1, 0xFFFA0A00);
  SetDrawTarget(target);
  SetBlendMode(BlendMode::Additive, 255);
  DrawBox(0, 0, 1, 1, GetColor(10, 20, 30), 1);
  EXPECT_EQ(At(target, 0, 0), 0xFFFF1E1Eu);
  SetBlendMode(BlendMode::Alpha, 128);
  DrawLine(1, 0, 2, 0, GetColor(0, 0, 255), 1);
  uint32_t px = At(target, 1, 0);
  EXPECT_NEAR(Channel(px, 0), 250 * 127 / 255.0, 1.0);
  EXPECT_NEAR(Channel(px, 2), 128, 1.0);
}

// A 2 x 1 image, black then white, on a red target.
struct FilterTest : GfxTest {
  ImageHandle image = -1, target = -1;
  void SetUp() override {
    GfxTest::SetUp();
    image = Image({0xFF000000, 0xFFFFFFFF}, 2, 1, 0);
    target = Surface(16, 2, 0xFFFF0000);
    SetDrawTarget(target);
    SetBlendMode(BlendMode::Opaque, 0);
  }
  std::vector<int> Row(int x0, int n) {
    std::vector<int> v;
    for (int x = x0; x < x0 + n; ++x) v.push_back(Channel(At(target, x, 0), 1));
    return v;
  }
};

TEST_F(FilterTest, StretchNearestRepeatsPixelsBilinearInterpolatesWithEdgeClamp) {
  SetScaleFilter(ScaleFilter::Nearest);
  DrawImageStretched(0, 0, 4, 1, image, 0);
  EXPECT_EQ(Row(0, 4), (std::vector<int>{0, 0, 255, 255}));

  // Centres of destination pixels fall at source 0.25, 0.75, 1.25, 1.75:
  // clamped at both edges, interpolated between.
  SetScaleFilter(ScaleFilter::Bilinear);
  DrawImageStretched(0, 0, 4, 1, image, 0);
  std::vector<int> cached = Row(0, 4);
  EXPECT_EQ(cached[0], 0);
  EXPECT_NEAR(cached[1], 64, 1);
  EXPECT_NEAR(cached[2], 191, 1);
  EXPECT_EQ(cached[3], 255);
  // The same draw at real coordinates and drawn again gives the same result.
  DrawImageStretchedF(8.0f, 0.0f, 12.0f, 1.0f, image, 0);
  EXPECT_EQ(Row(8, 4), cached);
  DrawImageStretched(0, 0, 4, 1, image, 0);
  EXPECT_EQ(Row(0, 4), cached);
  EXPECT_EQ(At(target, 4, 0), 0xFFFF0000u);  // nothing beyond the rectangle
}

TEST_F(FilterTest, HalfPixelOffsetBlendsNeighboursOnlyUnderBilinear) {
  SetScaleFilter(ScaleFilter::Nearest);
  DrawImageF(0.5f, 0.0f, image, 0);
  EXPECT_EQ(Row(0, 3), (std::vector<int>{0, 255, 0}));  // pixel 2 stays red (green 0)
  EXPECT_EQ(At(target, 2, 0), 0xFFFF0000u);

  SetScaleFilter(ScaleFilter::Bilinear);
  DrawImageF(8.5f, 0.0f, image, 0);
  std::vector<int> row = Row(8, 2);
  EXPECT_EQ(row[0], 0);
  EXPECT_NEAR(row[1], 128, 1);
  EXPECT_EQ(At(target, 10, 0), 0xFFFF0000u);
}

TEST_F(FilterTest, IntegerDrawsCopyPixelForPixelWhateverTheFilter) {
  SetScaleFilter(ScaleFilter::Bilinear);
  DrawImage(3, 1, image, 0);
  EXPECT_EQ(At(target, 3, 1), 0xFF000000u);
  EXPECT_EQ(At(target, 4, 1), 0xFFFFFFFFu);
  EXPECT_EQ(At(target, 2, 1), 0xFFFF0000u);
  EXPECT_EQ(At(target, 5, 1), 0xFFFF0000u);
}

TEST_F(GfxTest, MirroredDrawReversesEachRow) {
  ImageHandle image = Image({0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 1, 2, 3}, 3, 2, 0);
  ImageHandle target = Surface(5, 2, 0xFF000000);
  SetDrawTarget(target);
  DrawImageMirrored(1, 0, image, 0);
  EXPECT_EQ(At(target, 0, 0), 0xFF000000u);
  EXPECT_EQ(At(target, 1, 0), 0xFFFF0000u);
  EXPECT_EQ(At(target, 2, 0), 0xFF00FF00u);
  EXPECT_EQ(At(target, 3, 0), 0xFF0000FFu);
  EXPECT_EQ(At(target, 1, 1), 0xFF000003u);
  EXPECT_EQ(At(target, 3, 1), 0xFF000001u);
  EXPECT_EQ(At(target, 4, 0), 0xFF000000u);
}

TEST_F(GfxTest, QuarterTurnIsClockwiseOnScreen) {
  // A B C
  // D E F   turned clockwise   D A / E B / F C   (mirrored first: F C / E B / D A)
  const uint32_t A = 0xFF0000A0, B = 0xFF0000B0, C = 0xFF0000C0, D = 0xFF0000D0,
                 E = 0xFF0000E0, F = 0xFF0000F0, bg = 0xFF111111;
  struct Case {
    int mirrored;
    uint32_t want[3][2];
  } cases[] = {{0, {{D, A}, {E, B}, {F, C}}}, {1, {{F, C}, {E, B}, {D, A}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mirrored);
    ImageHandle image = Image({A, B, C, D, E, F}, 3, 2, 0);
    ImageHandle target = Surface(20, 20, bg);
    SetDrawTarget(target);
    SetScaleFilter(ScaleFilter::Nearest);
    // The turned image covers x 9..11 and y 9..12 exactly.
    DrawImageRotated(10.0f, 10.5f, 1.0, M_PI / 2, image, 0, c.mirrored);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 2; ++x) EXPECT_EQ(At(target, 9 + x, 9 + y), c.want[y][x]) << x << "," << y;
    int changed = 0;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x) changed += At(target, x, y) != bg;
    EXPECT_EQ(changed, 6);
  }
}

TEST_F(GfxTest, CentredDrawScalesAroundItsCentre) {
  ImageHandle image = Image(std::vector<uint32_t>(4, 0xFFFFFFFF), 2, 2, 0);
  ImageHandle target = Surface(10, 10, 0xFF000000);
  SetDrawTarget(target);
  SetScaleFilter(ScaleFilter::Nearest);
  DrawImageRotated(5.0f, 5.0f, 2.0, 0.0, image, 0, 0);  // 4 x 4 from (3, 3)
  int white = 0;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      bool inside = x >= 3 && x < 7 && y >= 3 && y < 7;
      EXPECT_EQ(At(target, x, y), inside ? 0xFFFFFFFFu : 0xFF000000u) << x << "," << y;
      white += At(target, x, y) == 0xFFFFFFFFu;
    }
  EXPECT_EQ(white, 16);
}

TEST_F(GfxTest, NothingIsWrittenOutsideTheClipRectangle) {
  std::vector<uint32_t> white(64 * 64, 0xFFFFFFFF);
  struct Case {
    const char* name;
    void (*draw)(ImageHandle);
  } cases[] = {
      {"box", [](ImageHandle) { DrawBox(-5, -5, 50, 50, GetColor(255, 255, 255), 1); }},
      {"outline", [](ImageHandle) { DrawBox(3, 3, 7, 6, GetColor(255, 255, 255), 0); }},
      {"image", [](ImageHandle i) { DrawImage(-3, -3, i, 0); }},
      {"stretched", [](ImageHandle i) { DrawImageStretched(-10, -10, 30, 30, i, 0); }},
      {"subpixel", [](ImageHandle i) { DrawImageStretchedF(-9.5f, -9.5f, 30.2f, 30.7f, i, 0); }},
      {"turned", [](ImageHandle i) { DrawImageRotated(10, 10, 1.0, 0.3, i, 0, 0); }},
      {"thick line", [](ImageHandle) { DrawLine(0, 0, 20, 15, GetColor(255, 255, 255), 6); }},
      {"thin line", [](ImageHandle) { DrawLine(0, 2, 20, 5, GetColor(255, 255, 255), 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageHandle image = Image(white, 64, 64, 0);
    ImageHandle target = Surface(20, 20, 0xFF000000);
    SetDrawTarget(target);
    SetScaleFilter(ScaleFilter::Bilinear);
    SetClipRect(4, 3, 7, 6);
    c.draw(image);
    int inside = 0;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x) {
        bool in = x >= 4 && x < 7 && y >= 3 && y < 6;
        if (in)
          inside += At(target, x, y) != 0xFF000000u;
        else
          EXPECT_EQ(At(target, x, y), 0xFF000000u) << x << "," << y;
      }
    EXPECT_GT(inside, 0);
    SetClipRect(INT_MIN, INT_MIN, INT_MAX, INT_MAX);
  }
}

TEST_F(GfxTest, BoxesExcludeTheirFarEdges) {
  ImageHandle target = Surface(8, 6, 0xFF000000);
  SetDrawTarget(target);
  DrawBox(1, 1, 5, 4, GetColor(255, 255, 255), 0);
  const char* want[] = {"........",  //
                        ".####...",  //
                        ".#..#...",  //
                        ".####...",  //
                        "........",  //
                        "........"};
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(At(target, x, y) == 0xFFFFFFFFu, want[y][x] == '#') << x << "," << y;
  ClearDrawTarget();
  DrawBox(2, 2, 4, 3, GetColor(255, 255, 255), 1);
  int white = 0;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) white += At(target, x, y) == 0xFFFFFFFFu;
  EXPECT_EQ(white, 2);
}

// Which pixels of a 20 x 12 target a line in white covers.
std::vector<std::pair<int, int>> LinePixels(int x1, int y1, int x2, int y2, int thickness,
                                            int mode = (int)BlendMode::Opaque) {
  ImageHandle target = Surface(20, 12, 0xFF000000);
  SetDrawTarget(target);
  SetBlendMode((BlendMode)mode, 255);
  DrawLine(x1, y1, x2, y2, GetColor(255, 255, 255), thickness);
  std::vector<std::pair<int, int>> on;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x)
      if (At(target, x, y) == 0xFFFFFFFFu) on.push_back({x, y});
  UnloadImage(target);
  return on;
}

// A clip keeps exactly the pixels of the whole line that lie inside it, for
// lines crossing each of its edges, copied (stored straight) or blended; and
// a copied line covers the same pixels as a blended one (they are drawn by
// loops of their own; steep lines one column across, as a music trace's
// steps, by one more).
TEST_F(GfxTest, ClippedThinLinesKeepTheWholeLinesPixelsInsideTheClip) {
  const int ends[][4] = {{4, 0, 9, 11},  {9, 11, 4, 0}, {2, 1, 12, 11}, {12, 1, 2, 11},
                         {0, 5, 19, 8},  {19, 8, 0, 5}, {5, -4, 7, 20}, {8, 20, 3, -4},
                         {8, -2, 9, 14}, {9, 14, 8, -2}, {4, 11, 3, 0}, {3, 0, 4, 11},
                         {5, 2, 6, 9},   {6, 9, 5, 2},   {7, 8, 6, 3},  {6, 3, 7, 8}};
  for (const auto& e : ends)
    EXPECT_EQ(LinePixels(e[0], e[1], e[2], e[3], 1, (int)BlendMode::Opaque),
              LinePixels(e[0], e[1], e[2], e[3], 1, (int)BlendMode::Additive))
        << e[0] << "," << e[1] << " to " << e[2] << "," << e[3];
  for (int mode : {(int)BlendMode::Opaque, (int)BlendMode::Additive})
    for (const auto& e : ends) {
      SCOPED_TRACE(::testing::Message() << mode << ": " << e[0] << "," << e[1] << " to " << e[2]
                                        << "," << e[3]);
      std::vector<std::pair<int, int>> inside;
      for (auto [x, y] : LinePixels(e[0], e[1], e[2], e[3], 1, mode))
        if (x >= 4 && x < 9 && y >= 3 && y < 10) inside.push_back({x, y});
      SetClipRect(4, 3, 9, 10);
      const auto clipped = LinePixels(e[0], e[1], e[2], e[3], 1, mode);
      SetClipRect(INT_MIN, INT_MIN, INT_MAX, INT_MAX);
      EXPECT_FALSE(inside.empty());
      EXPECT_EQ(clipped, inside);
    }
}

// Lines from far outside the surface, whose step sums need more than 64
// bits, keep their exact place: the diagonal through the origin, and the
// line of slope 1/2 through it with y rounded half up, both ways.
TEST_F(GfxTest, ThinLinesFromFarAwayKeepTheirPlace) {
  constexpr int far = 2000000000;
  struct Case {
    int x1, y1, x2, y2;
    int (*y)(int x);
  };
  const Case cases[] = {{-far, -far, far, far, [](int x) { return x; }},
                        {far, far, -far, -far, [](int x) { return x; }},
                        {-far, -far / 2, far, far / 2, [](int x) { return (x + 1) / 2; }},
                        {far, far / 2, -far, -far / 2, [](int x) { return (x + 1) / 2; }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " to " << c.x2 << "," << c.y2);
    std::vector<std::pair<int, int>> wanted;
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 20; ++x)
        if (c.y(x) == y) wanted.push_back({x, y});
    EXPECT_EQ(LinePixels(c.x1, c.y1, c.x2, c.y2, 1), wanted);
  }
}

TEST_F(GfxTest, ThinLinesAreOnePixelWide) {
  auto thin = LinePixels(2, 5, 12, 5, 1);
  ASSERT_EQ(thin.size(), 10u);  // the end point is not drawn
  for (int i = 0; i < 10; ++i) EXPECT_EQ(thin[i], std::make_pair(2 + i, 5));

  auto diagonal = LinePixels(0, 0, 4, 4, 1);
  EXPECT_EQ(diagonal, (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
  auto backwards = LinePixels(12, 5, 2, 5, 1);
  ASSERT_EQ(backwards.size(), 10u);
  EXPECT_EQ(backwards.front(), std::make_pair(3, 5));
  EXPECT_EQ(backwards.back(), std::make_pair(12, 5));
  EXPECT_TRUE(LinePixels(4, 4, 4, 4, 1).empty());

  // Shallow and steep, both ways: one pixel per step of the longer axis,
  // each step moving to a touching pixel.
  const int ends[][4] = {{1, 2, 18, 7}, {18, 7, 1, 2}, {3, 0, 6, 11}, {6, 11, 3, 0}, {0, 11, 19, 0}};
  for (const auto& e : ends) {
    SCOPED_TRACE(::testing::Message() << e[0] << "," << e[1] << " to " << e[2] << "," << e[3]);
    auto on = LinePixels(e[0], e[1], e[2], e[3], 1);
    const int steps = std::max(std::abs(e[2] - e[0]), std::abs(e[3] - e[1]));
    ASSERT_EQ((int)on.size(), steps);
    const bool alongX = std::abs(e[2] - e[0]) >= std::abs(e[3] - e[1]);
    std::vector<int> seen(20, 0);
    for (auto [x, y] : on) ++seen[alongX ? x : y];
    int lines = 0;
    for (int c : seen) {
      EXPECT_LE(c, 1);
      lines += c;
    }
    EXPECT_EQ(lines, steps);
  }
}

// The band's reference: a pixel centre nearer to the segment than half the
// thickness is covered, a farther one is not (centres within a hair of the
// border may go either way).
double DistanceToSegment(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay, l2 = dx * dx + dy * dy;
  double s = l2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / l2 : 0;
  s = std::clamp(s, 0.0, 1.0);
  return std::hypot(px - (ax + s * dx), py - (ay + s * dy));
}

TEST_F(GfxTest, ThickLinesCoverThePixelsWithinHalfTheirThickness) {
  struct Case {
    int x1, y1, x2, y2, thickness;
  } cases[] = {
      {2, 5, 12, 5, 3},   {8, 1, 8, 9, 4},    {2, 2, 12, 9, 5},  {12, 9, 2, 2, 5},
      {9, 0, 10, 11, 10}, {0, 6, 19, 5, 10},  {3, 3, 16, 8, 2},  {10, 6, 10, 6, 6},
      {-5, -3, 25, 14, 7}, {5, 10, 6, -40, 9}, {1, 1, 2, 2, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x1 << "," << c.y1 << " to " << c.x2 << "," << c.y2
                                      << " thickness " << c.thickness);
    auto on = LinePixels(c.x1, c.y1, c.x2, c.y2, c.thickness);
    std::vector<int> drawn(20 * 12, 0);
    for (auto [x, y] : on) drawn[y * 20 + x] = 1;
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 20; ++x) {
        double d = DistanceToSegment(x + 0.5, y + 0.5, c.x1 + 0.5, c.y1 + 0.5, c.x2 + 0.5,
                                     c.y2 + 0.5);
        if (d < c.thickness / 2.0 - 1e-6) {
          EXPECT_TRUE(drawn[y * 20 + x]) << x << "," << y;
        } else if (d > c.thickness / 2.0 + 1e-6) {
          EXPECT_FALSE(drawn[y * 20 + x]) << x << "," << y;
        }
      }
  }
  // Across the segment a band is exactly its thickness wide, even or odd.
  auto rows = [](const std::vector<std::pair<int, int>>& on, int x) {
    int n = 0;
    for (auto [px, py] : on) n += px == x;
    return n;
  };
  EXPECT_EQ(rows(LinePixels(2, 5, 18, 5, 3), 8), 3);
  EXPECT_EQ(rows(LinePixels(2, 5, 18, 5, 2), 8), 2);
  EXPECT_EQ(rows(LinePixels(2, 5, 18, 5, 10), 8), 10);
  EXPECT_EQ(rows(LinePixels(2, 5, 18, 5, 11), 8), 11);
}

// Checks a white polyline on black against the reference band of its
// points; returns the number of white pixels.
int ExpectBandOf(ImageHandle target, int w, int h, const std::vector<LinePoint>& pts,
                 int thickness) {
  int white = 0;
  const double r = thickness / 2.0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double d = 1e9;
      for (size_t i = 0; i + 1 < pts.size(); ++i)
        d = std::min(d, DistanceToSegment(x + 0.5, y + 0.5, pts[i].x + 0.5, pts[i].y + 0.5,
                                          pts[i + 1].x + 0.5, pts[i + 1].y + 0.5));
      const bool on = At(target, x, y) == 0xFFFFFFFFu;
      white += on;
      if (d < r - 1e-6) {
        EXPECT_TRUE(on) << x << "," << y;
      } else if (d > r + 1e-6) {
        EXPECT_EQ(At(target, x, y), 0xFF000000u) << x << "," << y;
      }
    }
  return white;
}

TEST_F(GfxTest, ThickPolylinesJoinWithoutGapsAtAnyAngle) {
  // A saw of steep, one pixel wide steps like a loud oscilloscope trace, the
  // same turned on its side, a path that doubles back, and a long run of
  // points (more than one piece of the band drawing) that share columns.
  const int ys[] = {1, 30, 2, 28, 14, 15, 0, 31, 16, 16, 5, 25, 3};
  std::vector<LinePoint> saw, side, back, shuffle, many;
  for (int i = 0; i < 13; ++i) {
    saw.push_back({i + 4, ys[i]});
    side.push_back({ys[i], 16 - i});
  }
  back = {{3, 3}, {28, 6}, {6, 12}, {30, 28}, {12, 29}, {12, 8}};
  for (int i = 0; i < 5000; ++i) many.push_back({2 + i / 200, 6 + (i * 7919) % 20});
  using enum BlendMode;
  struct Case {
    const char* name;
    const std::vector<LinePoint>* pts;
    int thickness;
    bool polyline;
    BlendMode mode;
  } cases[] = {
      {"saw, lines", &saw, 10, false, BlendMode::Opaque},       {"saw, polyline", &saw, 10, true, BlendMode::Opaque},
      {"saw, polyline, odd", &saw, 7, true, BlendMode::Opaque}, {"saw, additive", &saw, 10, true, BlendMode::Additive},
      {"side, polyline", &side, 10, true, BlendMode::Opaque},   {"side, polyline, 3", &side, 3, true, BlendMode::Opaque},
      {"back, lines", &back, 6, false, BlendMode::Opaque},      {"back, polyline", &back, 6, true, BlendMode::Opaque},
      {"many, polyline", &many, 4, true, BlendMode::Opaque},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageHandle target = Surface(40, 36, 0xFF000000);
    SetDrawTarget(target);
    SetBlendMode(c.mode, 255);
    const std::vector<LinePoint>& pts = *c.pts;
    if (c.polyline) {
      DrawPolyline(pts.data(), (int)pts.size(), GetColor(255, 255, 255), c.thickness);
    } else {
      for (size_t i = 0; i + 1 < pts.size(); ++i)
        DrawLine(pts[i].x, pts[i].y, pts[i + 1].x, pts[i + 1].y, GetColor(255, 255, 255),
                 c.thickness);
    }
    EXPECT_GT(ExpectBandOf(target, 40, 36, pts, c.thickness), 0);
    UnloadImage(target);
  }
}

TEST_F(GfxTest, ThinPolylineIsItsLinesAndBandsAreTheirThicknessAcross) {
  const std::vector<LinePoint> pts = {{1, 1}, {9, 7}, {10, 2}, {18, 2}, {18, 10}, {3, 9}};
  ImageHandle lines = Surface(20, 12, 0xFF000000), poly = Surface(20, 12, 0xFF000000);
  SetDrawTarget(lines);
  for (size_t i = 0; i + 1 < pts.size(); ++i)
    DrawLine(pts[i].x, pts[i].y, pts[i + 1].x, pts[i + 1].y, GetColor(255, 255, 255), 1);
  SetDrawTarget(poly);
  DrawPolyline(pts.data(), (int)pts.size(), GetColor(255, 255, 255), 1);
  EXPECT_EQ(Pixels(poly), Pixels(lines));
  // A flat band swept along its length and a straight one across: exactly
  // the thickness in rows or columns, also for odd widths.
  for (int thickness : {2, 3, 10}) {
    SCOPED_TRACE(thickness);
    ImageHandle target = Surface(40, 40, 0xFF000000);
    SetDrawTarget(target);
    const LinePoint flat[] = {{5, 10}, {20, 10}, {30, 10}};
    const LinePoint upright[] = {{30, 20}, {30, 38}};
    DrawPolyline(flat, 3, GetColor(255, 255, 255), thickness);
    DrawPolyline(upright, 2, GetColor(255, 255, 255), thickness);
    int rows = 0, columns = 0;
    for (int y = 0; y < 40; ++y) rows += At(target, 15, y) == 0xFFFFFFFFu;
    for (int x = 0; x < 40; ++x) columns += At(target, x, 28) == 0xFFFFFFFFu;
    EXPECT_EQ(rows, thickness);
    EXPECT_EQ(columns, thickness);
    UnloadImage(target);
  }
}

TEST_F(GfxTest, ADrawFromTheTargetItselfReadsTheOriginalPixels) {
  ImageHandle target = MakeSurface(4, 1);
  uint32_t* p = GetImagePixels(target, nullptr, nullptr);
  for (int i = 0; i < 4; ++i) p[i] = 0xFF000000u | 0x10u * (i + 1);
  SetDrawTarget(target);
  DrawImage(1, 0, target, 0);
  EXPECT_EQ(At(target, 0, 0), 0xFF000010u);
  EXPECT_EQ(At(target, 1, 0), 0xFF000010u);
  EXPECT_EQ(At(target, 2, 0), 0xFF000020u);
  EXPECT_EQ(At(target, 3, 0), 0xFF000030u);
}

TEST_F(GfxTest, InvalidHandlesDoNothingAndQueriesSayInvalid) {
  int w = 7, h = 7;
  for (ImageHandle bad : {-1, 0, 999}) {
    EXPECT_EQ(GetImageSize(bad, &w, &h), -1);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(GetImagePixels(bad, &w, &h), nullptr);
    EXPECT_EQ(SetDrawTarget(bad), -1);
    DrawImage(0, 0, bad, 1);
    DrawImageStretched(0, 0, 640, 480, bad, 1);
    DrawImageRotated(320, 240, 1.0, 0.5, bad, 1, 1);
    UnloadImage(bad);
  }
  EXPECT_EQ(GetDrawTarget(), BackBuffer);
  ImageHandle image = Image({0xFFFFFFFF}, 1, 1, 0);
  UnloadImage(image);
  EXPECT_EQ(GetImageSize(image, &w, &h), -1);
  DrawImage(0, 0, image, 0);
  EXPECT_EQ(At(BackBuffer, 0, 0), 0xFF000000u);
  EXPECT_EQ(MakeSurface(0, 10), -1);
  EXPECT_EQ(MakeSurface(100000, 100000), -1);
}

TEST_F(GfxTest, ShutdownReleasesEverythingAndInitStartsAfresh) {
  ImageHandle s = MakeSurface(10, 10);
  SetDrawTarget(s);
  SetBlendMode(BlendMode::Additive, 40);
  GfxShutdown();
  int w, h;
  EXPECT_EQ(GetImageSize(s, &w, &h), -1);
  EXPECT_EQ(GetImageSize(BackBuffer, &w, &h), -1);
  ASSERT_EQ(GfxInit(), 0);
  EXPECT_EQ(GetImageSize(BackBuffer, &w, &h), 0);
  EXPECT_EQ(w, ScreenWidth);
  EXPECT_EQ(h, ScreenHeight);
  EXPECT_EQ(GetDrawTarget(), BackBuffer);
  // The blend state is back to a plain copy.
  ImageHandle image = Image({0xFF808080}, 1, 1, 0);
  DrawImage(0, 0, image, 0);
  EXPECT_EQ(At(BackBuffer, 0, 0), 0xFF808080u);
  ASSERT_EQ(GfxInit(), 0);  // twice in a row is fine as well
}

TEST_F(GfxTest, ClearMakesTheWholeTargetOpaqueBlack) {
  ImageHandle target = Surface(3, 3, 0x12345678);
  SetDrawTarget(target);
  SetClipRect(0, 0, 1, 1);
  EXPECT_EQ(ClearDrawTarget(), 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(At(target, x, y), 0xFF000000u);
  EXPECT_EQ(GetColor(300, -4, 18), 0xFFFF0012u);
}

// Full-screen stretched draws are kept resampled between frames: the kept
// copy must give exactly what resampling every time gives, and must follow
// changes to the image.
TEST_F(GfxTest, RepeatedFullScreenStretchMatchesAFreshResampleAndFollowsChanges) {
  std::vector<uint32_t> px(7 * 5);
  for (size_t i = 0; i < px.size(); ++i) px[i] = 0xFF000000u | (uint32_t)(i * 0x0A0703);
  ImageHandle image = Image(px, 7, 5, 0);
  ImageHandle fresh = Surface(ScreenWidth, ScreenHeight, 0xFF000000);
  SetScaleFilter(ScaleFilter::Bilinear);
  SetBlendMode(BlendMode::Alpha, 200);
  SetDrawTarget(fresh);
  DrawImageStretchedF(0, 0, ScreenWidth, ScreenHeight, image, 0);
  SetDrawTarget(BackBuffer);
  for (int frame = 0; frame < 3; ++frame) {
    ClearDrawTarget();
    DrawImageStretched(0, 0, ScreenWidth, ScreenHeight, image, 0);
    EXPECT_EQ(Pixels(BackBuffer), Pixels(fresh)) << "frame " << frame;
  }
  uint32_t* p = GetImagePixels(image, nullptr, nullptr);
  for (int i = 0; i < 35; ++i) p[i] = 0xFFFFFFFF;
  SetBlendMode(BlendMode::Opaque, 0);
  DrawImageStretched(0, 0, ScreenWidth, ScreenHeight, image, 0);
  EXPECT_EQ(At(BackBuffer, 320, 240), 0xFFFFFFFFu);
  EXPECT_EQ(At(BackBuffer, 0, 0), 0xFFFFFFFFu);
}

// Two passes of the same image with the same geometry, one after the other,
// give what each pass gives on its own, and a changed image is resampled
// again.
TEST_F(GfxTest, RepeatedFilteredDrawGivesWhatAFreshResampleGives) {
  std::vector<uint32_t> px(33 * 21);
  for (size_t i = 0; i < px.size(); ++i) px[i] = 0xFF000000u | (uint32_t)(i * 0x030507);
  ImageHandle image = Image(px, 33, 21, 0), other = Image(px, 5, 5, 0);
  ImageHandle reused = Surface(64, 48, 0xFF102030), fresh = Surface(64, 48, 0xFF102030);
  SetScaleFilter(ScaleFilter::Bilinear);
  auto pass = [&](ImageHandle target, BlendMode mode) {
    SetDrawTarget(target);
    SetBlendMode(mode, 150);
    DrawImageRotated(31.5f, 23.25f, 1.7, 0.0, image, 0, 0);
  };
  pass(reused, BlendMode::Additive);
  pass(reused, BlendMode::Subtractive);
  pass(fresh, BlendMode::Additive);
  SetBlendMode(BlendMode::Alpha, 0);  // another resample in between, leaving no mark
  DrawImageStretchedF(0.5f, 0.5f, 7.25f, 9.5f, other, 0);
  pass(fresh, BlendMode::Subtractive);
  EXPECT_EQ(Pixels(reused), Pixels(fresh));

  uint32_t* p = GetImagePixels(image, nullptr, nullptr);
  for (int i = 0; i < 33 * 21; ++i) p[i] = 0xFFFFFFFF;
  SetDrawTarget(reused);
  SetBlendMode(BlendMode::Opaque, 0);
  DrawImageRotated(31.5f, 23.25f, 1.7, 0.0, image, 0, 0);
  EXPECT_EQ(At(reused, 31, 23), 0xFFFFFFFFu);
}

}  // namespace
