// The colour conversion against the codec library's own scaler, run here on
// the same pictures: every byte of every plane the same, for both the
// portable and the wide-vector code, whole or in bands.
#include "platform/yuv_convert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

// The Y plane is full size; U and V are a quarter each, one sample per 2 x 2 block, so width and
// height must be even.
struct Planes {
  int width = 0, height = 0;
  std::vector<uint8_t> y, u, v;
  Planes(int w, int h) : width(w), height(h), y((size_t)w * h), u((size_t)w * h / 4), v((size_t)w * h / 4) {}
  uint8_t* data[3] = {};
  int lines[3] = {};
  // Pointers are read from the vectors on each call. The lines give unpadded row lengths: width
  // for Y, half of it for U and V.
  uint8_t* const* Pointers() {
    data[0] = y.data(), data[1] = u.data(), data[2] = v.data();
    lines[0] = width, lines[1] = lines[2] = width / 2;
    return data;
  }
};

// The first differing byte of two planes, or "" when they are the same.
std::string FirstDifference(const char* plane, const std::vector<uint8_t>& want, const std::vector<uint8_t>& got,
                            int rowBytes) {
  // got is read at every index of want, so both must be the same size. Row and column come from
  // the flat index divided by rowBytes.
  for (size_t i = 0; i < want.size(); ++i)
    if (want[i] != got[i])
      return std::string(plane) + " at row " + std::to_string(i / (size_t)rowBytes) + ", column " +
             std::to_string(i % (size_t)rowBytes) + ": " + std::to_string(want[i]) + " wanted, " +
             std::to_string(got[i]) + " made";
  return "";
}

void ExpectSame(const Planes& want, const Planes& got) {
  EXPECT_EQ(FirstDifference("Y", want.y, got.y, want.width), "");
  EXPECT_EQ(FirstDifference("U", want.u, got.u, want.width / 2), "");
  EXPECT_EQ(FirstDifference("V", want.v, got.v, want.width / 2), "");
}

// AV_PIX_FMT_BGRA reads each pixel's bytes as B, G, R, A, which is 0xAARRGGBB in a little-endian
// uint32. The stride is in bytes, so it is pitch times 4.
Planes ByLibrary(const std::vector<uint32_t>& px, int pitch, int w, int h) {
  Planes out(w, h);
  SwsContext* sws =
      sws_getContext(w, h, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_YUV420P, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
  EXPECT_NE(sws, nullptr);
  const uint8_t* src[1] = {reinterpret_cast<const uint8_t*>(px.data())};
  int stride[1] = {pitch * 4};
  uint8_t* const* planes = out.Pointers();
  sws_scale(sws, src, stride, 0, h, planes, out.lines);
  sws_freeContext(sws);
  return out;
}

enum class Fill { Noise, Extremes, Ramps, Flat };

// Noise reaches every weight with every neighbour; extremes reach the
// saturation of the filters and the clipping; the alpha byte is noise too
// (it must not count).
std::vector<uint32_t> Picture(Fill fill, int pitch, int w, int h, uint32_t seed) {
  // The padding between width and pitch gets a fixed value, so a conversion that reads past the
  // row's end gives different bytes.
  std::vector<uint32_t> px((size_t)pitch * h, 0x12345678u);
  uint32_t n = seed * 2654435761u + 1;
  const uint32_t extremes[] = {0xFF000000u, 0x00FFFFFFu, 0xFFFF0000u, 0x0000FF00u, 0xFF0000FFu,
                               0x00FFFF00u, 0xFFFF00FFu, 0x0000FFFFu, 0x80808080u};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      n = n * 1664525u + 1013904223u;
      uint32_t& p = px[(size_t)y * pitch + x];
      switch (fill) {
        case Fill::Noise: p = n; break;
        // Picks one of the nine table entries: black, white, the pure colours and mid grey, with
        // mixed alpha bytes.
        case Fill::Extremes: p = extremes[(n >> 24) % 9]; break;
        // Red rises across, green rises down and blue follows the diagonal, while alpha stays
        // noise.
        case Fill::Ramps: p = (n & 0xFF000000u) | (uint32_t)(x * 255 / w) << 16 | (uint32_t)(y * 255 / h) << 8 | ((x + y) & 255); break;
        case Fill::Flat: p = 0xFF3A7FC0u; break;
      }
    }
  return px;
}

TEST(YuvConvert, EveryPlaneIsTheLibrarysByteForByte) {
  struct Case {
    int width, height, pitch;
    Fill fill;
  } cases[] = {
      {640, 480, 640, Fill::Noise}, {640, 480, 704, Fill::Extremes}, {640, 480, 640, Fill::Ramps},
      {640, 2, 640, Fill::Noise},   {640, 4, 640, Fill::Extremes},   {32, 2, 32, Fill::Noise},
      {64, 6, 96, Fill::Noise},     {96, 10, 96, Fill::Extremes},    {800, 8, 800, Fill::Noise},
      {320, 240, 320, Fill::Flat},  {672, 18, 672, Fill::Noise},
  };
  // The same cases run once on the portable path and once on the wide-vector path.
  for (int wide = 0; wide < 2; ++wide) {
    SetYuvWideVectors(wide);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " fill " +
                   std::to_string((int)c.fill) + (wide ? " wide vectors" : " portable"));
      ASSERT_EQ(YuvConversionFits(c.width, c.height), 1);
      std::vector<uint32_t> px = Picture(c.fill, c.pitch, c.width, c.height, (uint32_t)c.width + (uint32_t)c.height);
      Planes want = ByLibrary(px, c.pitch, c.width, c.height);
      Planes got(c.width, c.height);
      uint8_t* const* planes = got.Pointers();
      ConvertToYuv420(px.data(), c.pitch, c.width, c.height, 0, c.height, planes, got.lines);
      ExpectSame(want, got);
    }
  }
  // Ends with wide vectors on, so later tests in the process see that setting.
  SetYuvWideVectors(1);
}

TEST(YuvConvert, BandsMakeTheWholePicture) {
  const int w = 640, h = 480;
  std::vector<uint32_t> px = Picture(Fill::Noise, w, w, h, 9);
  Planes want = ByLibrary(px, w, w, h);
  // The picture's last colour row rounds differently: a band that ends
  // there, and one that ends just before.
  for (int split : {2, 240, 476, 478}) {
    SCOPED_TRACE(split);
    Planes got(w, h);
    uint8_t* const* planes = got.Pointers();
    // The lower band is converted first, from a pointer moved to row split, so a correct result
    // shows each band writes only its own rows whatever the order.
    ConvertToYuv420(px.data() + (size_t)split * w, w, w, h, split, h - split, planes, got.lines);
    ConvertToYuv420(px.data(), w, w, h, 0, split, planes, got.lines);
    ExpectSame(want, got);
  }
}

TEST(YuvConvert, SizesItCannotMatchAreRefused) {
  struct Case {
    int width, height, fits;
  } cases[] = {{640, 480, 1}, {800, 2, 1}, {832, 2, 0}, {656, 480, 0}, {640, 481, 0}, {0, 2, 0}, {32, 0, 0}};
  // Odd heights and zero sizes are refused, and so are widths 656 and 832, while 640 and 800 fit.
  for (const Case& c : cases) EXPECT_EQ(YuvConversionFits(c.width, c.height), c.fits) << c.width << " x " << c.height;
  // Refused, it writes nothing.
  std::vector<uint32_t> px((size_t)656 * 4, 0xFFFFFFFFu);
  Planes out(656, 4);
  uint8_t* const* planes = out.Pointers();
  // The input is all white, so any Y byte written would be nonzero. The planes staying all zero
  // shows the call did nothing.
  ConvertToYuv420(px.data(), 656, 656, 4, 0, 4, planes, out.lines);
  EXPECT_EQ(out.y, std::vector<uint8_t>(out.y.size(), 0));
}

}  // namespace
