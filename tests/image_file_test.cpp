// Image files: the three readers, the writers, tiles, and hostile input.
#include <gtest/gtest.h>
#include <png.h>
// jpeglib.h wants FILE declared first.
#include <cstdio>
#include <jpeglib.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/gfx.h"
#include "tests/support.h"
#include "tools/common/jpeg_file.h"

namespace {

// Fixture giving each test its own temporary directory and a graphics module that is initialised
// before the test and shut down after it. A failing GfxInit stops the test in SetUp.
struct ImageFileTest : ::testing::Test {
  TempDir dir;
  void SetUp() override { ASSERT_EQ(GfxInit(), 0); }
  void TearDown() override { GfxShutdown(); }

  // Reads a whole file from the test directory as raw bytes. A file that cannot be opened yields
  // an empty string, because the stream iterator then produces nothing.
  std::string Read(const std::string& name) {
    std::ifstream in(dir.File(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Loads by a path inside the test directory. Throughout these tests -1 means the load was
  // refused and a positive handle means it succeeded.
  ImageHandle Load(const std::string& name) { return LoadImage(dir.File(name).c_str()); }
};

// Copies an image's w*h pixels out, top row first, as the expectations below assume. A null pixel
// pointer gives an empty vector, so a comparison then fails instead of crashing.
std::vector<uint32_t> Pixels(ImageHandle img) {
  int w = 0, h = 0;
  uint32_t* p = GetImagePixels(img, &w, &h);
  return p ? std::vector<uint32_t>(p, p + w * h) : std::vector<uint32_t>{};
}

// Extracts one 8-bit channel of an ARGB word: shift 24 gives alpha, 16 red, 8 green and 0 blue.
int Channel(uint32_t px, int shift) { return (int)((px >> shift) & 255); }

// Writes little-endian, the byte order of BMP fields. Put32 writes the low half first, so
// 0x11223344 becomes the bytes 44 33 22 11.
void Put16(std::string& s, uint32_t v) {
  s += (char)(v & 255);
  s += (char)(v >> 8 & 255);
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
// Writes big-endian, the byte order of PNG lengths, dimensions and CRCs.
void PutBe32(std::string& s, uint32_t v) {
  for (int k = 3; k >= 0; --k) s += (char)(v >> (8 * k) & 255);
}

// A BMP from its parts: rows exactly as stored (padding included).
std::string Bmp(int w, int h, int bpp, int compression, const std::vector<uint32_t>& palette,
                const std::vector<uint32_t>& masks, int headerSize, const std::string& rows) {
  // Info header fields in file order: header size, width, height (negative for top-down rows), one
  // plane, bits per pixel, compression, the size of the row data, the two resolution fields, the
  // palette count, and zero important colours.
  std::string info;
  Put32(info, (uint32_t)headerSize);
  Put32(info, (uint32_t)w);
  Put32(info, (uint32_t)h);
  Put16(info, 1);
  Put16(info, (uint32_t)bpp);
  Put32(info, (uint32_t)compression);
  Put32(info, (uint32_t)rows.size());
  Put32(info, 2835);
  Put32(info, 2835);
  Put32(info, (uint32_t)palette.size());
  Put32(info, 0);
  std::string extra;
  // A header longer than 40 bytes carries four mask words (red, green, blue, alpha; missing ones
  // are zero) and is then zero-padded up to headerSize, so 108 becomes 40 + 16 + 52 zero bytes.
  // With the 40-byte header, the masks instead follow the header as separate words.
  if (headerSize > 40) {
    for (size_t i = 0; i < 4; ++i) Put32(info, i < masks.size() ? masks[i] : 0);
    info.resize((size_t)headerSize, '\0');
  } else {
    for (uint32_t m : masks) Put32(extra, m);
  }
  // Palette entries are whole 32-bit words, so 0x102030 is stored as 30 20 10 00, blue first.
  for (uint32_t c : palette) Put32(extra, c);
  std::string file = "BM";
  // The pixel data starts after the 14-byte file header, the info header and any masks or palette.
  // For example, 14 + 40 + 2*4 = 62 for a two-colour palette. The file-size field adds the row
  // bytes to that offset.
  uint32_t offset = 14 + (uint32_t)info.size() + (uint32_t)extra.size();
  Put32(file, offset + (uint32_t)rows.size());
  Put32(file, 0);
  Put32(file, offset);
  return file + info + extra + rows;
}

// Packs small integers into a byte string; each value is truncated to a char.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s += (char)v;
  return s;
}

TEST_F(ImageFileTest, BmpVariantsDecodeToTheirPixels) {
  // K and W are opaque black and white. Palette and mask colours come back with alpha 0xFF unless
  // an alpha mask supplies it.
  const uint32_t K = 0xFF000000, W = 0xFFFFFFFF;
  // Worked traces: in the 1-bit case, rows are stored bottom row first and padded to 4 bytes, so
  // 0x20 (001) is the bottom row K K W and 0xA0 (101) is the top row W K W. In the 16-bit case,
  // bytes 00 7C read as 0x7C00, full red in 5-5-5, and 1F 00 as full blue. With alpha masks, bytes
  // 11 22 33 80 form 0x80332211, giving red 0x11, green 0x22, blue 0x33 and alpha 0x80.
  struct Case {
    const char* name;
    std::string file;
    int w, h;
    std::vector<uint32_t> want;  // top row first
  } cases[] = {
      {"1-bit bottom-up", Bmp(3, 2, 1, 0, {0x000000, 0xFFFFFF}, {}, 40,
                              Bytes({0x20, 0, 0, 0, 0xA0, 0, 0, 0})),
       3, 2, {W, K, W, K, K, W}},
      {"4-bit", Bmp(3, 1, 4, 0, {0x000000, 0x0000FF, 0x00FF00}, {}, 40, Bytes({0x21, 0x00, 0, 0})),
       3, 1, {0xFF00FF00, 0xFF0000FF, K}},
      {"8-bit bottom-up", Bmp(2, 2, 8, 0, {0x102030, 0x405060, 0x708090}, {}, 40,
                              Bytes({2, 1, 0, 0, 0, 2, 0, 0})),
       2, 2, {0xFF102030, 0xFF708090, 0xFF708090, 0xFF405060}},
      {"24-bit top-down", Bmp(2, -2, 24, 0, {}, {}, 40,
                              Bytes({1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0})),
       2, 2, {0xFF030201, 0xFF060504, 0xFF090807, 0xFF0C0B0A}},
      {"16-bit 5-5-5", Bmp(2, 1, 16, 0, {}, {}, 40, Bytes({0x00, 0x7C, 0x1F, 0x00})),
       2, 1, {0xFFFF0000, 0xFF0000FF}},
      {"32-bit bitfields, unused byte ignored",
       Bmp(1, 1, 32, 3, {}, {0x00FF0000, 0x0000FF00, 0x000000FF}, 40, Bytes({0x11, 0x22, 0x33, 0x44})),
       1, 1, {0xFF332211}},
      {"32-bit bitfields with alpha", Bmp(2, 1, 32, 3, {}, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, 108,
                                          Bytes({0x11, 0x22, 0x33, 0x80, 0x44, 0x55, 0x66, 0xFF})),
       2, 1, {0x80112233, 0xFF445566}},
  };
  // Every case rewrites the same file, so each load sees only that case's bytes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("a.bmp", c.file);
    ImageHandle img = Load("a.bmp");
    ASSERT_GT(img, 0);
    int w, h;
    GetImageSize(img, &w, &h);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(Pixels(img), c.want);
    UnloadImage(img);
  }
}

// Loads off the frame thread: one decoding thread however many are asked at
// once (a switch asks five), each image comes back with its own pixels, and
// cancelled loads and the thread itself are gone when the module ends.
TEST_F(ImageFileTest, BackgroundLoadsShareOneThreadAndLeaveNothing) {
  SetImageLoadsInBackground(1);
  std::thread([] {}).join();  // a sanitizer starts a helper thread with the first thread
  // The baseline is counted after the warm-up thread, so any growth measured later comes from
  // image decoding alone.
  const int threads = Threads();
  constexpr int kLoads = 12, kSide = 512;
  ImageLoadHandle loads[kLoads];
  for (int i = 0; i < kLoads; ++i) {
    // Pictures of one colour whose blue channel is their number, large
    // enough that a thread per load would still be decoding below.
    std::string rows;
    // Each pixel is stored as B, G, R = i, 0x40, 0x80, so image i decodes to 0xFF8040ii. A
    // 512-pixel row is 1536 bytes, a multiple of 4, so no padding is needed.
    for (int p = 0; p < kSide * kSide; ++p) rows += Bytes({i, 0x40, 0x80});
    dir.Write("l" + std::to_string(i) + ".bmp", Bmp(kSide, kSide, 24, 0, {}, {}, 40, rows));
  }
  for (int i = 0; i < kLoads; ++i) {
    loads[i] = BeginImageLoad(dir.File("l" + std::to_string(i) + ".bmp").c_str());
    ASSERT_GE(loads[i], 0);
  }
  // Twelve loads begun at once may add at most one thread.
  EXPECT_LE(Threads(), threads + 1);
  for (int i = 0; i < kLoads; i += 2) CancelImageLoad(loads[i]);
  WaitForImageLoads();
  EXPECT_EQ(CountImageLoads(), kLoads / 2) << "the cancelled loads are ended";
  for (int i = 1; i < kLoads; i += 2) {
    ImageHandle img = -1;
    ASSERT_EQ(TakeImageLoad(loads[i], &img), 0);
    ASSERT_GT(img, 0);
    EXPECT_EQ(Pixels(img), std::vector<uint32_t>(kSide * kSide, 0xFF804000u | (uint32_t)i)) << i;
    UnloadImage(img);
  }
  EXPECT_EQ(CountImageLoads(), 0);
  ImageLoadHandle last = BeginImageLoad(dir.File("l0.bmp").c_str());
  ASSERT_GE(last, 0);
  GfxShutdown();  // with a load possibly still queued
  // Shutdown must have ended the decoder thread, leaving the count from before any load.
  EXPECT_EQ(Threads(), threads);
  ASSERT_EQ(GfxInit(), 0);
  // After re-initialising, the load left queued at shutdown is no longer counted.
  EXPECT_EQ(CountImageLoads(), 0);
}

// Writes a PNG with libpng from rows of raw sample bytes.
void WritePng(const std::string& path, int w, int h, int depth, int type, int interlace,
              const std::vector<std::string>& rows, const std::vector<png_color>& palette = {},
              const std::vector<png_byte>& trns = {}) {
  // An ASSERT in a void helper only returns from the helper; the calling test then goes on and
  // fails at its own load.
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  // Depth and colour type go straight into IHDR, so each row must already be packed at that depth,
  // e.g. three 1-bit pixels in one byte.
  png_set_IHDR(png, info, w, h, depth, type, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), (int)palette.size());
  if (!trns.empty()) png_set_tRNS(png, info, trns.data(), (int)trns.size(), nullptr);
  png_write_info(png, info);
  // Returns 7 for Adam7 and 1 otherwise. Every pass is fed all the full rows again, and libpng
  // picks out the pixels belonging to that pass.
  int passes = png_set_interlace_handling(png);
  for (int p = 0; p < passes; ++p)
    for (const std::string& r : rows) png_write_row(png, (png_const_bytep)r.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

TEST_F(ImageFileTest, PngColourTypesAndDepthsBecomeEightBitArgb) {
  struct Case {
    const char* name;
    int w, h, depth, type, interlace;
    std::vector<std::string> rows;
    std::vector<png_color> palette;
    std::vector<png_byte> trns;
    std::vector<uint32_t> want;
  } cases[] = {
      {"grey 8", 2, 1, 8, PNG_COLOR_TYPE_GRAY, 0, {Bytes({0x40, 0xC0})}, {}, {},
       {0xFF404040, 0xFFC0C0C0}},
      {"grey 1", 3, 1, 1, PNG_COLOR_TYPE_GRAY, 0, {Bytes({0xA0})}, {}, {},
       {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF}},
      {"grey+alpha 16", 1, 1, 16, PNG_COLOR_TYPE_GRAY_ALPHA, 0, {Bytes({0x12, 0x34, 0x80, 0x00})},
       {}, {}, {0x80121212}},
      {"rgb 16", 1, 1, 16, PNG_COLOR_TYPE_RGB, 0, {Bytes({0xFF, 0xFF, 0, 0, 0x80, 0x80})}, {}, {},
       {0xFFFF0080}},
      {"palette 2-bit with tRNS", 4, 1, 2, PNG_COLOR_TYPE_PALETTE, 0, {Bytes({0x19})},
       {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}, {0x00, 0xFF},
       {0x00FF0000, 0xFF00FF00, 0xFF0000FF, 0xFF00FF00}},
      {"rgba interlaced", 2, 2, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_ADAM7,
       {Bytes({1, 2, 3, 4, 5, 6, 7, 8}), Bytes({9, 10, 11, 12, 13, 14, 15, 16})}, {}, {},
       {0x04010203, 0x08050607, 0x0C090A0B, 0x100D0E0F}},
  };
  // Traces: grey 1 reads 0xA0 as bits 101, white black white. In palette 2-bit, 0x19 is the
  // indices 0, 1, 2, 1; tRNS makes index 0 transparent and index 1 opaque, and index 2, having no
  // tRNS entry, is opaque. In rgb 16, 0xFFFF, 0x0000 and 0x8080 reduce to FF, 00 and 80.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WritePng(dir.File("p.png"), c.w, c.h, c.depth, c.type, c.interlace, c.rows, c.palette,
             c.trns);
    ImageHandle img = Load("p.png");
    ASSERT_GT(img, 0);
    std::vector<uint32_t> got = Pixels(img);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i)
      for (int shift = 0; shift < 32; shift += 8)
        EXPECT_NEAR(Channel(got[i], shift), Channel(c.want[i], shift), 1) << i << " @" << shift;
    UnloadImage(img);
  }
}

// A uniform JPEG (16 x 16 unless told) of the given colour space from one
// pixel's samples; progressive with the given scans, or the library's simple
// progression when scans is empty and progressive is set.
void WriteJpeg(const std::string& path, J_COLOR_SPACE space, std::vector<JSAMPLE> sample,
               bool progressive = false, std::vector<jpeg_scan_info> scans = {}, int w = 16, int h = 16,
               bool fullChroma = false) {
  // Quality 100 keeps the decoded uniform colour close to the samples.
  JpegFileForm form;
  form.space = space;
  form.components = (int)sample.size();
  form.quality = 100;
  form.progressive = progressive;
  form.scans = scans;
  form.fullChroma = fullChroma;
  // The callback fills every row with the same pixel repeated w times, its components interleaved.
  ASSERT_TRUE(WriteJpegFile(path, w, h, form, [&](int, JSAMPLE* row) {
    for (int x = 0; x < w; ++x) std::copy(sample.begin(), sample.end(), row + (size_t)x * sample.size());
  }));
}

TEST_F(ImageFileTest, JpegGreyAndCmykBecomeRgb) {
  struct Case {
    const char* name;
    J_COLOR_SPACE space;
    std::vector<JSAMPLE> sample;
    uint32_t want;
  } cases[] = {
      {"grey", JCS_GRAYSCALE, {0x80}, 0xFF808080},
      // libjpeg writes CMYK with an Adobe marker, which stores inverted inks.
      {"cmyk red", JCS_CMYK, {255, 0, 0, 255}, 0xFFFF0000},
      {"cmyk with black", JCS_CMYK, {255, 255, 128, 128}, 0xFF808040},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteJpeg(dir.File("c.jpg"), c.space, c.sample);
    ImageHandle img = Load("c.jpg");
    ASSERT_GT(img, 0);
    // Samples the centre pixel (8, 8) of the 16x16 picture. The tolerance of 3 covers quantisation
    // and colour conversion.
    uint32_t got = Pixels(img)[8 * 16 + 8];
    EXPECT_EQ(got >> 24, 0xFFu);
    // Checks red, green and blue; alpha is checked separately as opaque, since CMYK and grey have
    // no alpha.
    for (int shift = 0; shift < 24; shift += 8)
      EXPECT_NEAR(Channel(got, shift), Channel(c.want, shift), 3) << shift;
    UnloadImage(img);
  }
}

// A progressive JPEG with one scan per DCT coefficient per component (190
// scans, all valid) is refused; an ordinary progressive one loads.
TEST_F(ImageFileTest, ProgressiveJpegWithTooManyScansIsRefused) {
  for (int manyScans = 0; manyScans < 2; ++manyScans) {
    SCOPED_TRACE(manyScans);
    std::vector<jpeg_scan_info> scans;
    if (manyScans) {
      // The first scan holds the DC coefficient of all three components; each following scan holds
      // one AC coefficient k of one component. That makes 1 + 3*63 = 190 scans.
      scans.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});
      for (int comp = 0; comp < 3; ++comp)
        for (int k = 1; k < 64; ++k) scans.push_back({1, {comp, 0, 0, 0}, k, k, 0, 0});
    }
    // With manyScans zero, scans stays empty and the library's simple progression is used.
    WriteJpeg(dir.File("prog.jpg"), JCS_RGB, {0x60, 0x60, 0x60}, true, scans);
    ImageHandle img = Load("prog.jpg");
    if (manyScans)
      EXPECT_EQ(img, -1);
    else
      EXPECT_GT(img, 0);
  }
}

// A picture with some structure: gradients plus a few sharp dots.
std::vector<uint32_t> Pattern(int w, int h, bool alpha) {
  // Alpha and red are x*255/w, green is y*255/h and blue is (x+y)*127/(w+h); with alpha false,
  // alpha is 255. Since x < w, every channel stays below 256, e.g. 36*255/37 = 248.
  std::vector<uint32_t> px((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      px[(size_t)y * w + x] = ((alpha ? (uint32_t)(x * 255 / w) : 255u) << 24) |
                              (uint32_t)(x * 255 / w) << 16 | (uint32_t)(y * 255 / h) << 8 |
                              (uint32_t)((x + y) * 127 / (w + h));
  return px;
}

TEST_F(ImageFileTest, SavedImagesLoadBackWhateverTheirExtension) {
  const int w = 37, h = 23;  // odd sizes exercise BMP row padding
  ImageHandle src = MakeImageFromPixels(Pattern(w, h, true).data(), w, h, 1);
  struct Case {
    ImageFileFormat format;
    const char* name;  // deliberately not the format's own extension
    int param;
    int tolerance;
    bool keepsAlpha;
  } cases[] = {{FormatPng, "a.jpg", 9, 0, true},
               {FormatPng, "b.png", 0, 0, true},
               {FormatBmp, "c.png", 0, 0, false},
               {FormatJpeg, "d.bmp", 95, 12, false}};
  std::vector<uint32_t> want = Pixels(src);
  // The file names do not match the formats, so each file must be recognised by its content for
  // the load to give the right pixels.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(SaveImageFile(dir.File(c.name).c_str(), src, c.format, c.param), 0);
    ImageHandle back = Load(c.name);
    ASSERT_GT(back, 0);
    std::vector<uint32_t> got = Pixels(back);
    ASSERT_EQ(got.size(), want.size());
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      for (int shift = 0; shift < 24; shift += 8)
        worst = std::max(worst, std::abs(Channel(got[i], shift) - Channel(want[i], shift)));
      // Only the PNG cases keep the source alpha; BMP and JPEG must come back fully opaque.
      EXPECT_EQ(got[i] >> 24, c.keepsAlpha ? want[i] >> 24 : 0xFFu) << i;
    }
    // The largest channel error over all pixels must stay within the case's tolerance: zero for
    // the lossless formats and 12 for JPEG.
    EXPECT_LE(worst, c.tolerance);
    UnloadImage(back);
  }
}

TEST_F(ImageFileTest, ScreenshotOfARectangleIsOpaqueRgb) {
  uint32_t* back = GetImagePixels(BackBuffer, nullptr, nullptr);
  std::vector<uint32_t> pattern = Pattern(ScreenWidth, ScreenHeight, false);
  // Fills the back buffer directly, relying on it holding ScreenWidth*ScreenHeight pixels.
  std::copy(pattern.begin(), pattern.end(), back);
  for (ImageFileFormat f : {FormatBmp, FormatJpeg, FormatPng}) {
    SCOPED_TRACE(f);
    std::string name = "shot" + std::to_string(f);
    // The corners 10,20 and 50,40 give a 40x20 image; output pixel (x, y) is compared with screen
    // pixel (x+10, y+20).
    ASSERT_EQ(SaveDrawTargetRect(dir.File(name).c_str(), 10, 20, 50, 40, f, f == FormatJpeg ? 95 : 9),
              0);
    ImageHandle img = Load(name);
    int w, h;
    ASSERT_EQ(GetImageSize(img, &w, &h), 0);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 20);
    std::vector<uint32_t> got = Pixels(img);
    int tol = f == FormatJpeg ? 12 : 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t g = got[(size_t)y * w + x], e = pattern[(size_t)(y + 20) * ScreenWidth + x + 10];
        EXPECT_EQ(g >> 24, 0xFFu);
        for (int shift = 0; shift < 24; shift += 8)
          ASSERT_NEAR(Channel(g, shift), Channel(e, shift), tol) << x << "," << y;
      }
  }
  std::string png = Read("shot2");
  ASSERT_GT(png.size(), 26u);
  // Byte 25 is the IHDR colour type: 8 signature bytes, then 4 length, 4 type, 4 width, 4 height
  // and 1 depth. Type 2 is truecolour without alpha.
  EXPECT_EQ(png[25], 2) << "colour type RGB, no alpha";
  // This rectangle, starting at x 700, must fail and return -1.
  EXPECT_EQ(SaveDrawTargetRect(dir.File("none").c_str(), 700, 0, 800, 10, FormatPng, 9), -1);
  // A path under a directory that does not exist makes the save fail with -1.
  EXPECT_EQ(SaveImageFile((dir.path + "/missing/x.png").c_str(), BackBuffer, FormatPng, 9), -1);
}

// The bitwise CRC-32 that PNG chunks carry: reflected polynomial 0xEDB88320, an initial value of
// all ones, and a final inversion.
uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in only for odd values, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// Chunk layout: big-endian length, type, data, then a CRC over the type and data but not the
// length.
std::string PngChunk(const std::string& type, const std::string& data) {
  std::string c;
  PutBe32(c, (uint32_t)data.size());
  c += type + data;
  PutBe32(c, Crc32(type + data));
  return c;
}

TEST_F(ImageFileTest, BadFilesGiveInvalidHandlesWithoutHugeAllocations) {
  ImageHandle src = MakeImageFromPixels(Pattern(64, 64, false).data(), 64, 64, 0);
  ASSERT_EQ(SaveImageFile(dir.File("good.png").c_str(), src, FormatPng, 6), 0);
  ASSERT_EQ(SaveImageFile(dir.File("good.jpg").c_str(), src, FormatJpeg, 90), 0);
  ASSERT_EQ(SaveImageFile(dir.File("good.bmp").c_str(), src, FormatBmp, 0), 0);
  std::string png = Read("good.png"), jpg = Read("good.jpg"), bmp = Read("good.bmp");

  std::string hugeIhdr;
  PutBe32(hugeIhdr, 100000);
  PutBe32(hugeIhdr, 100000);
  // Depth 8 and colour type 6 (RGBA), with compression, filter and interlace all zero. At
  // 100000x100000, the pixels alone would need 40 GB at four bytes each.
  hugeIhdr += Bytes({8, 6, 0, 0, 0});
  std::string hugePng = png.substr(0, 8) + PngChunk("IHDR", hugeIhdr) +
                        PngChunk("IDAT", Bytes({0x78, 0x9C, 0x03, 0, 0, 0, 0, 1})) +
                        PngChunk("IEND", "");

  std::string hugeBmp = bmp;  // width and height fields at 18 and 22
  // 0xA0 0x86 0x01 0x00 is 100000 little-endian, written over both the width and the height.
  hugeBmp.replace(18, 8, Bytes({0xA0, 0x86, 0x01, 0, 0xA0, 0x86, 0x01, 0}));

  // The frame header of a baseline JPEG: FF C0, length, precision, height, width.
  std::string hugeJpg = jpg;
  size_t sof = hugeJpg.find(Bytes({0xFF, 0xC0}));
  ASSERT_NE(sof, std::string::npos);
  // The offset of 5 skips the marker, the two length bytes and the precision byte. 0xEA60 is
  // 60000.
  hugeJpg.replace(sof + 5, 4, Bytes({0xEA, 0x60, 0xEA, 0x60}));  // 60000 x 60000

  std::string flipped = png;  // a bit changed inside the image data: CRC mismatch
  size_t idat = flipped.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  flipped[idat + 20] ^= 0x40;

  std::string rle = bmp;
  // Byte 30 is the low byte of the compression field: 14 file-header bytes plus 16 bytes of header
  // size, width, height, planes and bit depth.
  rle[30] = 1;  // BI_RLE8

  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty.png", ""},
      {"text.png", "this is not a picture\r\n"},
      {"gif.png", "GIF89a\x01\x00\x01\x00\x00\x00\x00;"},
      {"huge.png", hugePng},
      {"huge.bmp", hugeBmp},
      {"huge.jpg", hugeJpg},
      {"half.png", png.substr(0, png.size() / 2)},
      {"half.jpg", jpg.substr(0, jpg.size() / 2)},
      {"half.bmp", bmp.substr(0, bmp.size() / 2)},
      {"header.bmp", bmp.substr(0, 20)},
      {"flipped.png", flipped},
      {"rle.bmp", rle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write(c.name, c.bytes);
    // Each hostile file must come back as -1 instead of crashing or loading.
    EXPECT_EQ(Load(c.name), -1);
  }
  EXPECT_EQ(Load("missing.png"), -1);
  EXPECT_EQ(LoadImage(dir.path.c_str()), -1);  // a folder
  EXPECT_GT(Load("good.jpg"), 0);              // and the intact ones still load
  EXPECT_GT(Load("good.png"), 0);
  EXPECT_GT(Load("good.bmp"), 0);
}

// Loads a file in a child process; the child's growth of its resident set in
// KiB, or -1 when the load did not fail as it should or the child died.
long LoadGrowthKiB(const std::string& path) {
  // A child process is forked so that its peak resident set reflects only this one load; on Linux,
  // ru_maxrss is in KiB.
  pid_t child = fork();
  if (child == 0) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    ImageHandle img = LoadImage(path.c_str());
    getrusage(RUSAGE_SELF, &after);
    long growth = after.ru_maxrss - before.ru_maxrss;
    // The growth travels back through a side file, because the exit status carries only whether
    // the load was refused.
    FILE* out = std::fopen((path + ".growth").c_str(), "w");
    if (out) {
      std::fprintf(out, "%ld", growth);
      std::fclose(out);
    }
    // _exit skips the atexit handlers and the test framework's teardown inside the child. Exit
    // status 0 means the load was refused, as expected.
    _exit(img == -1 ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  long growth = -1;
  FILE* in = std::fopen((path + ".growth").c_str(), "r");
  if (in) {
    if (std::fscanf(in, "%ld", &growth) != 1) growth = -1;
    std::fclose(in);
  }
  return growth;
}

// An ancillary chunk that declares about 2 GB in a file of a few hundred
// bytes is refused before its data is read, let alone allocated.
TEST_F(ImageFileTest, PngChunkDeclaringGigabytesIsRefusedWithoutAllocatingThem) {
  ImageHandle src = MakeImageFromPixels(Pattern(16, 16, false).data(), 16, 16, 0);
  ASSERT_EQ(SaveImageFile(dir.File("good.png").c_str(), src, FormatPng, 6), 0);
  const std::string png = Read("good.png");
  // 8 signature bytes plus the IHDR chunk: 4 length, 4 type, 13 data and 4 CRC bytes. The assert
  // checks that IDAT comes next.
  const size_t afterIhdr = 8 + 25;
  ASSERT_EQ(png.substr(afterIhdr + 4, 4), "IDAT");
  // Length, type and the first bytes of the data; the file ends there.
  auto huge = [](const std::string& type) {
    std::string c;
    // The declared length is just under 2^31, the largest a PNG chunk may declare. The file ends
    // after 12 data bytes, and the explicit length of 12 keeps the embedded NUL.
    PutBe32(c, 0x7FFFFFF0u);
    return c + type + std::string("Comment\0text", 12);
  };
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"tEXt", png.substr(0, afterIhdr) + huge("tEXt")},
      {"zTXt", png.substr(0, afterIhdr) + huge("zTXt")},
      {"iTXt", png.substr(0, afterIhdr) + huge("iTXt")},
      {"sPLT", png.substr(0, afterIhdr) + huge("sPLT")},
      {"pCAL", png.substr(0, afterIhdr) + huge("pCAL")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("huge.png", c.bytes);
    long growth = LoadGrowthKiB(dir.File("huge.png"));
    EXPECT_GE(growth, 0) << "the load crashed or did not fail";
    // The child's peak memory may grow by at most 64 MiB.
    EXPECT_LT(growth, 64 * 1024) << "KiB";
  }
  // Text chunks of ordinary size are passed over and the picture loads.
  dir.Write("text.png", png.substr(0, afterIhdr) + PngChunk("tEXt", std::string("Comment\0hello", 13)) +
                            png.substr(afterIhdr));
  ImageHandle text = Load("text.png");
  ASSERT_GT(text, 0);
  EXPECT_EQ(Pixels(text), Pattern(16, 16, false));
}

// No decoder takes more than 16 megapixels for an image, nor libjpeg more
// than 64 MB besides them: a larger image is refused before its pixels are
// taken, like a broken one, with one stderr line that names it. A JPEG that
// is drawn at the screen's size is decoded to fit that, and loads.
TEST_F(ImageFileTest, DecodersRefuseImagesLargerThanTheirLimits) {
  const int side = 4096;  // side x side is exactly the 16 megapixels allowed
  auto writeGreyPng = [&](const std::string& name, int w, int h) {
    WritePng(dir.File(name), w, h, 8, PNG_COLOR_TYPE_GRAY, 0,
             std::vector<std::string>((size_t)h, std::string((size_t)w, '\x70')));
  };
  auto writeBmp = [&](const std::string& name, int w, int h) {
    // 1-bit rows pad to 4 bytes, so each row takes (w+31)/32*4 bytes; a 4096-pixel row takes 512.
    size_t stride = ((size_t)w + 31) / 32 * 4;
    dir.Write(name, Bmp(w, h, 1, 0, {0x000000, 0xFFFFFF}, {}, 40, std::string(stride * h, '\0')));
  };
  writeGreyPng("edge.png", side, side);
  // The "over" files are one pixel wider (PNG, JPEG) or taller (BMP) than the 4096-pixel edge.
  writeGreyPng("over.png", side + 1, side);
  writeBmp("edge.bmp", side, side);
  writeBmp("over.bmp", side, side + 1);
  WriteJpeg(dir.File("over.jpg"), JCS_GRAYSCALE, {0x70}, false, {}, side + 1, side);
  // 12.6 megapixels: allowed as pixels, but progressive without subsampling
  // its coefficients alone take 75 MB; with 4:2:0 they take 38 MB.
  WriteJpeg(dir.File("progressive444.jpg"), JCS_RGB, {0x70, 0x70, 0x70}, true, {}, 4096, 3072, true);
  // Coefficients take two bytes each: 4096*3072*3*2 is about 75 MB at full chroma. At 4:2:0 the
  // chroma shrinks to a quarter, giving 1.5 components and about 38 MB.
  WriteJpeg(dir.File("progressive420.jpg"), JCS_RGB, {0x70, 0x70, 0x70}, true, {}, 4096, 3072);
  // At the 2/8 scale, 4097 wide becomes (4097+3)/4 = 1025, rounded up, and 4096 tall becomes 1024.
  // The 4096x3072 picture becomes 1024x768.
  struct Case {
    const char* name;
    int fitW, fitH;
    int wantW, wantH;  // 0: refused
  } cases[] = {
      {"edge.png", 0, 0, side, side},
      {"over.png", 0, 0, 0, 0},
      {"edge.bmp", 0, 0, side, side},
      {"over.bmp", 0, 0, 0, 0},
      {"over.jpg", 0, 0, 0, 0},
      {"over.jpg", 640, 480, (side + 1 + 3) / 4, side / 4},  // decoded at 2/8
      {"progressive444.jpg", 640, 480, 0, 0},
      {"progressive420.jpg", 640, 480, 1024, 768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " fit " + std::to_string(c.fitW));
    testing::internal::CaptureStderr();
    // A fit size of 0, 0 asks for the image at its full size.
    ImageHandle img = LoadImage(dir.File(c.name).c_str(), c.fitW, c.fitH);
    std::string said = testing::internal::GetCapturedStderr();
    int w = 0, h = 0;
    GetImageSize(img, &w, &h);
    EXPECT_EQ(w, c.wantW);
    EXPECT_EQ(h, c.wantH);
    if (c.wantW == 0) {
      // A refusal must print exactly one line to stderr and name the file; a success prints
      // nothing.
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
      EXPECT_NE(said.find(c.name), std::string::npos) << said;
    } else {
      EXPECT_EQ(said, "");
    }
    UnloadImage(img);
  }
}

TEST_F(ImageFileTest, TilesAreCutRowByRowTopFirst) {
  std::vector<uint32_t> px(100 * 200);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 100; ++x) px[(size_t)y * 100 + x] = 0xFF000000u | (uint32_t)(y / 50 + 1) << 16 | (uint32_t)x;
  ImageHandle src = MakeImageFromPixels(px.data(), 100, 200, 0);
  ASSERT_EQ(SaveImageFile(dir.File("cursor.png").c_str(), src, FormatPng, 9), 0);
  ImageHandle tiles[4];
  // The tests treat these arguments as the tile count, tiles across, tiles down, tile width and
  // tile height.
  ASSERT_EQ(LoadImageTiles(dir.File("cursor.png").c_str(), 4, 1, 4, 100, 50, tiles), 0);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    int w, h;
    ASSERT_EQ(GetImageSize(tiles[i], &w, &h), 0);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 50);
    std::vector<uint32_t> t = Pixels(tiles[i]);
    EXPECT_EQ(t[0], 0xFF000000u | (uint32_t)(i + 1) << 16);
    EXPECT_EQ(t[49 * 100 + 99], 0xFF000000u | (uint32_t)(i + 1) << 16 | 99u);
  }
  // Two across: tile 1 is the right half of the top band.
  ImageHandle quads[4];
  ASSERT_EQ(LoadImageTiles(dir.File("cursor.png").c_str(), 4, 2, 2, 50, 100, quads), 0);
  // Tile 1 starts at x 50 (0x32) in band 1; tile 2 starts at row 100, which is band 3, at x 0.
  EXPECT_EQ(Pixels(quads[1])[0], 0xFF010032u);
  EXPECT_EQ(Pixels(quads[2])[0], 0xFF030000u);

  // Each slot is prefilled with 77 so the check can see that a failure overwrites every slot with
  // -1.
  for (ImageHandle& t : tiles) t = 77;
  EXPECT_EQ(LoadImageTiles(dir.File("none.png").c_str(), 4, 1, 4, 100, 50, tiles), -1);
  for (ImageHandle t : tiles) EXPECT_EQ(t, -1);
  // Tiles reaching past the picture are refused as a whole.
  for (ImageHandle& t : tiles) t = 77;
  // Four rows of 60-pixel tiles need 240 rows, but the picture has only 200.
  EXPECT_EQ(LoadImageTiles(dir.File("cursor.png").c_str(), 4, 1, 4, 100, 60, tiles), -1);
  for (ImageHandle t : tiles) EXPECT_EQ(t, -1);
}

}  // namespace
