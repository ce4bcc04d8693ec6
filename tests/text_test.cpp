// Encodings, font matching, measuring, drawing and the rendering cache.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gfx.h"
#include "platform/text.h"
#include "tests/support.h"

namespace {

// The face name in UTF-8, used to create fonts and resolve faces throughout the fixture tests.
const char* const MinchoUtf8 = "\xEF\xBC\xAD\xEF\xBC\xB3 \xE6\x98\x8E\xE6\x9C\x9D";  // ＭＳ 明朝
// The same face name spelled in cp932. The conversion and face-resolution tests expect it to give
// the same text and the same file as the UTF-8 spelling.
const char* const MinchoCp932 = "\x82\x6c\x82\x72\x20\x96\xbe\x92\xa9";
// The bytes the converter writes for each input byte or pair it cannot map, as the cases below
// expect.
const char* const Replacement = "\xEF\xBF\xBD";

std::string ToUtf8(const std::string& in, int outSize = 256) {
  // The buffer is pre-filled with a non-zero byte, so the strlen check below holds only if the
  // converter writes its terminator exactly at index n.
  std::vector<char> out((size_t)outSize, '\x7F');
  int n = TextToUtf8(in.c_str(), out.data(), outSize);
  EXPECT_EQ(n, (int)strlen(out.data()));
  return std::string(out.data(), (size_t)n);
}

// ---- encodings ----------------------------------------------------------------

struct ConversionCase {
  const char* name;
  std::string in;
  std::string out;
};

TEST(TextEncoding, ConvertsToUtf8) {
  // The cases cover cp932 pairs and single bytes, valid UTF-8 passed through unchanged, and the
  // bad-input rules. A lead byte at the end or before a space becomes one replacement and the next
  // byte is kept; an undefined pair is replaced as one unit.
  const ConversionCase cases[] = {
      {"kanji", "\x8A\xBF\x8E\x9A", "\xE6\xBC\xA2\xE5\xAD\x97"},          // 漢字
      {"infinity", "\x81\x87", "\xE2\x88\x9E"},                          // ∞
      {"left arrow", "\x81\xA9", "\xE2\x86\x90"},                        // ←
      {"wave dash is the full-width tilde", "\x81\x60", "\xEF\xBD\x9E"},  // ～ U+FF5E
      {"half-width katakana", "\xB1\xB2", "\xEF\xBD\xB1\xEF\xBD\xB2"},    // ｱｲ
      {"layer name", "F \x81\x60", "F \xEF\xBD\x9E"},
      {"mixed with ascii", "A\x82\xA0" "B", "A\xE3\x81\x82" "B"},           // AあB
      {"face name", MinchoCp932, MinchoUtf8},
      {"ascii", "Blue Moon 1.5", "Blue Moon 1.5"},
      {"utf-8 passes through", "\xE6\x97\xA5\xE6\x9C\xAC ok", "\xE6\x97\xA5\xE6\x9C\xAC ok"},
      {"empty", "", ""},
      {"lead byte cut off at the end", "A\x81", std::string("A") + Replacement},
      {"lead byte before a space keeps the space", "\x81 A", std::string(Replacement) + " A"},
      {"undefined pair is one replacement", "\x85\x40Z", std::string(Replacement) + "Z"},
      {"undefined single bytes", "\x80\xA0\xFF", std::string(Replacement) + Replacement + Replacement},
  };
  for (const ConversionCase& c : cases) EXPECT_EQ(ToUtf8(c.in), c.out) << c.name;
}

TEST(TextEncoding, NeverWritesPastTheBufferAndCutsAtCharacters) {
  // Every character in these inputs takes three bytes once converted, so a split character shows
  // up as a length that is not a multiple of 3.
  const std::string inputs[] = {
      "\x8A\xBF\x8E\x9A\x81\x60",           // cp932, three bytes per character in UTF-8
      "\xE6\xBC\xA2\xE5\xAD\x97\xEF\xBD\x9E",  // the same in UTF-8
      "\xFF\xFF\xFF\xFF",                   // replacements only
  };
  for (const std::string& in : inputs) {
    const int total = (int)ToUtf8(in).size();
    for (int size = 0; size <= 12; ++size) {
      // Eight guard bytes beyond the stated size show any write past the buffer the converter was
      // given.
      std::vector<char> buf((size_t)size + 8, '\x55');
      int n = TextToUtf8(in.c_str(), buf.data(), size);
      for (size_t i = (size_t)size; i < buf.size(); ++i)
        ASSERT_EQ(buf[i], '\x55') << "overrun at " << i << " with size " << size;
      // A size of 0 leaves no room even for the terminator, so nothing is written and 0 is
      // returned.
      if (size == 0) {
        EXPECT_EQ(n, 0);
        continue;
      }
      EXPECT_LT(n, size);
      EXPECT_EQ(buf[(size_t)n], '\0');
      EXPECT_EQ(n % 3, 0) << "a character was split at size " << size;
      // With room for size bytes, only whole characters that leave a byte for the terminator fit.
      // Size 7 gives (7-1)/3*3 = 6, which is two characters with the zero at index 6, capped by
      // the full length.
      EXPECT_EQ(n, std::min(total, (size - 1) / 3 * 3));
    }
  }
  // A null input and a null output buffer give 0 rather than a crash.
  EXPECT_EQ(TextToUtf8(nullptr, nullptr, 10), 0);
}

struct LengthCase {
  const char* bytes;
  // How many bytes the length functions may look at; a character that needs more than this is
  // counted as a single byte.
  int available;
  int cp932;
  int utf8;
};

TEST(TextEncoding, CharacterLengths) {
  // The same bytes are measured as cp932 and as UTF-8. Where the two readings disagree, or the
  // bytes are malformed or cut off, each function falls back to a one-byte step, and a zero
  // available length gives 0.
  const LengthCase cases[] = {
      {"A", 1, 1, 1},
      {"\x81\x60", 2, 2, 1},          // ～ in cp932; a stray continuation in UTF-8
      {"\x81\x60", 1, 1, 1},          // second byte not available
      {"\x9F\x40", 2, 2, 1},          // last lead of the first range
      {"\xE0\x40", 2, 2, 1},          // first lead of the second range
      {"\xFC\x40", 2, 2, 1},          // last lead
      {"\xA0\x40", 2, 1, 1},          // between the ranges
      {"\xB1", 1, 1, 1},              // half-width katakana is one byte
      {"\xFD\x40", 2, 1, 1},
      {"\x81", 2, 1, 1},              // lead byte before the terminating NUL
      {"\x81\r\n", 3, 1, 1},          // a stray lead byte leaves the line break alone
      {"\x81 ", 2, 1, 1},
      {"\xC3\xA9", 2, 1, 2},          // é; 0xC3 is half-width katakana in cp932
      {"\xE2\x88\x9E", 3, 2, 3},      // ∞
      {"\xF0\x9F\x8E\xB5", 4, 2, 4},  // 🎵
      {"\xE2\x88\x9E", 2, 2, 1},      // cut off
      {"\xC0\xAF", 2, 1, 1},          // overlong
      {"\xED\xA0\x80", 3, 2, 1},      // surrogate
      {"A", 0, 0, 0},
  };
  for (const LengthCase& c : cases) {
    // The length functions take unsigned bytes, so the table's string literals are reinterpreted
    // here.
    const unsigned char* p = (const unsigned char*)c.bytes;
    EXPECT_EQ(CharLengthCp932(p, c.available), c.cp932) << "cp932 of " << c.bytes;
    EXPECT_EQ(CharLengthUtf8(p, c.available), c.utf8) << "utf-8 of " << c.bytes;
  }
}

TEST(TextEncoding, RecognisesUtf8) {
  // A length of -1 reads up to the terminator, as the whole-string cases use it.
  EXPECT_EQ(IsValidUtf8("plain", -1), 1);
  EXPECT_EQ(IsValidUtf8(MinchoUtf8, -1), 1);
  EXPECT_EQ(IsValidUtf8(MinchoCp932, -1), 0);
  EXPECT_EQ(IsValidUtf8("\xEF\xBD\x9E", 2), 0);  // cut by the length
  EXPECT_EQ(IsValidUtf8("\xF4\x90\x80\x80", -1), 0);  // above U+10FFFF
}

// ---- fonts --------------------------------------------------------------------

struct TextFixture : ::testing::Test {
  // Each fixture test starts on a freshly reset virtual platform, so font handles, the default
  // font and the cache statistics begin empty.
  void SetUp() override { StartVirtualPlatform(); }
  void TearDown() override { StopVirtualPlatform(); }

  // A thickness of 6 is the regular weight; ThicknessFromSevenIsBold checks that -1 and 5 draw the
  // same way.
  FontHandle Mincho(int size, int edge, int thickness = 6) {
    FontHandle f = CreateFont(MinchoUtf8, size, thickness, edge);
    EXPECT_GE(f, 0);
    return f;
  }
  // A surface of one grey to draw on, made the draw target.
  ImageHandle Surface(int w, int h, int grey) {
    ImageHandle s = MakeSurface(w, h);
    // It returns -1 when no surface can be made or its pixels cannot be read, which
    // REQUIRE_COMPOSITOR turns into a skipped test.
    if (s < 0 || !GetImagePixels(s, nullptr, nullptr)) return -1;
    SetDrawTarget(s);
    // An opaque blend makes the grey box replace the surface's pixels. A grey of 0 draws no box.
    SetBlendMode(BlendMode::Opaque, 255);
    if (grey) DrawBox(0, 0, w, h, GetColor(grey, grey, grey), 1);
    return s;
  }
  // The low byte of a pixel. The tests draw only greys, so one channel stands for the brightness.
  static int Channel(uint32_t p) { return (int)(p & 0xFF); }
};

// Drawing tests are skipped, not failed, where the compositor cannot provide a surface.
#define REQUIRE_COMPOSITOR(surface) \
  if ((surface) < 0) GTEST_SKIP() << "the compositor could not make a surface"

std::string RealPath(const char* path) {
  // Resolving links lets two paths to the same font file, or a path and its entry in the memory
  // map, compare equal. The input is kept when realpath fails, and the buffer realpath allocates
  // is freed.
  char* real = realpath(path, nullptr);
  std::string s = real ? real : path;
  free(real);
  return s;
}

TEST_F(TextFixture, WindowsFacesGetTheirStandIns) {
  char path[1024];
  int index = -1;
  ASSERT_EQ(ResolveFontFace(MinchoUtf8, 6, path, sizeof path, &index), 0);
  std::string mincho = RealPath(path);
  if (mincho.find("ipam") == std::string::npos && mincho.find("NotoSerifCJK") == std::string::npos)
    GTEST_SKIP() << "neither IPAMincho nor Noto Serif CJK is installed (got " << mincho << ")";
  ASSERT_EQ(ResolveFontFace(MinchoCp932, 6, path, sizeof path, &index), 0);
  EXPECT_EQ(RealPath(path), mincho) << "the cp932 spelling finds the same face";

  ASSERT_EQ(ResolveFontFace("Impact", 6, path, sizeof path, &index), 0);
  std::string impact = RealPath(path);
  if (impact.find("LiberationSansNarrow") == std::string::npos &&
      impact.find("DejaVuSansCondensed") == std::string::npos)
    GTEST_SKIP() << "no condensed sans installed (got " << impact << ")";
  // The face that stands in for this name must be a bold cut of a condensed sans.
  EXPECT_NE(impact.find("Bold"), std::string::npos) << impact;
}

TEST_F(TextFixture, UnknownFacesFallBackToTheSystemMatch) {
  char path[1024];
  // A face nobody has still resolves to success, and a null index pointer is accepted.
  EXPECT_EQ(ResolveFontFace("No Such Face At All", 6, path, sizeof path, nullptr), 0);
  FontHandle f = CreateFont("No Such Face At All", 16, 6, 1);
  EXPECT_GE(f, 0);
  EXPECT_GT(GetTextWidth("abc", f), 0);
}

TEST_F(TextFixture, NoFontAtAllGivesTheInvalidHandle) {
  ImageHandle s = Surface(64, 32, 100);
  // With an empty font configuration no face can be found, so each creation and the default font
  // fail with -1.
  TextUseEmptyFontConfig(1);
  EXPECT_EQ(CreateFont(MinchoUtf8, 20, 6, 1), -1);
  EXPECT_EQ(CreateFont("Impact", 12, 6, 1), -1);
  SetDefaultFont(MinchoUtf8, 20, 1);
  EXPECT_EQ(GetTextWidth("abc", DefaultFont), -1);
  TextUseEmptyFontConfig(0);

  EXPECT_EQ(GetTextWidth("abc", -1), -1);
  // Handle 63 was never created, so it is rejected like -1.
  EXPECT_EQ(GetTextWidth("abc", 63), -1);  // never created
  EXPECT_EQ(GetFontSize(-1), -1);
  // The skip comes after the handle checks, so those checks still run without a compositor.
  REQUIRE_COMPOSITOR(s);
  int w = 0, h = 0;
  const uint32_t* px = GetImagePixels(s, &w, &h);
  std::vector<uint32_t> before(px, px + (size_t)w * h);
  DrawText(0, 0, "abc", GetColor(255, 255, 255), -1);
  DrawFormattedText(0, 0, GetColor(255, 255, 255), -1, "%d", 7);
  // Drawing with an invalid handle, plain or formatted, leaves every pixel as it was.
  EXPECT_EQ(std::vector<uint32_t>(px, px + (size_t)w * h), before);
}

TEST_F(TextFixture, SizeIsTheCharacterHeightInPixels) {
  struct Case {
    const char* face;
    int size;
    int edge;
  };
  const Case cases[] = {{MinchoUtf8, 16, 0}, {MinchoUtf8, 20, 1}, {MinchoUtf8, 40, 1},
                        {"Impact", 12, 1}, {"Impact", 30, 0}, {"Impact", 12, 3}};
  std::vector<uint32_t> buf(200000);
  for (const Case& c : cases) {
    FontHandle f = CreateFont(c.face, c.size, 6, c.edge);
    ASSERT_GE(f, 0);
    EXPECT_EQ(GetFontSize(f), c.size);
    int w = 0, h = 0;
    // Without descenders the rendering is exactly the font's height.
    ASSERT_EQ(RenderTextPixels("HH", 0xFFFFFF, f, 0, buf.data(), (int)buf.size(), &w, &h), 0);
    // The outline adds edge pixels above and below the glyphs. Size 20 with edge 1 renders "HH"
    // exactly 22 pixels high.
    EXPECT_EQ(h, c.size + 2 * c.edge) << c.face << " " << c.size;
    EXPECT_EQ(w, GetTextWidth("HH", f)) << "measured width is the drawn width";
    ASSERT_EQ(RenderTextPixels("Hg", 0xFFFFFF, f, 0, buf.data(), (int)buf.size(), &w, &h), 0);
    EXPECT_EQ(w, GetTextWidth("Hg", f));
    DeleteFont(f);
    // After DeleteFont the handle measures as invalid.
    EXPECT_EQ(GetTextWidth("Hg", f), -1) << "deleted";
  }
}

TEST_F(TextFixture, MeasuresWidths) {
  FontHandle f = Mincho(20, 1);
  EXPECT_EQ(GetTextWidth("", f), 0);
  int ab = GetTextWidth("AB", f), abc = GetTextWidth("ABC", f);
  EXPECT_GT(ab, 0);
  EXPECT_GT(abc, ab);
  EXPECT_EQ(GetTextWidth("\x8A\xBF\x8E\x9A", f), GetTextWidth("\xE6\xBC\xA2\xE5\xAD\x97", f))
      << "cp932 and UTF-8 spellings of the same text";
  // At size 20 each of the two square glyphs is about 20 wide, and the one-pixel outline adds 2,
  // giving 42 within 2.
  EXPECT_NEAR(GetTextWidth("\x8A\xBF\x8E\x9A", f), 2 * 20 + 2, 2) << "kanji are square";
}

TEST_F(TextFixture, ThicknessFromSevenIsBold) {
  // Ink: the summed coverage of the rendering, outline left out.
  auto ink = [](FontHandle font) {
    std::vector<uint32_t> buf(100000);
    int w = 0, h = 0;
    EXPECT_EQ(RenderTextPixels("Mincho", 0xFFFFFF, font, 0, buf.data(), (int)buf.size(), &w, &h), 0);
    long sum = 0;
    // The top byte of each rendered pixel is its coverage. With edge 0 there is no outline to add
    // to the sum.
    for (int i = 0; i < w * h; ++i) sum += buf[(size_t)i] >> 24;
    return sum;
  };
  long regular = ink(Mincho(20, 0, 6));
  EXPECT_EQ(ink(Mincho(20, 0, -1)), regular) << "no thickness is 6";
  EXPECT_EQ(ink(Mincho(20, 0, 5)), regular);
  // Bold must carry more than a fifth more coverage than the regular weight.
  EXPECT_GT(ink(Mincho(20, 0, 7)), regular * 6 / 5);
}

TEST_F(TextFixture, DefaultFontChangesSize) {
  EXPECT_EQ(GetFontSize(DefaultFont), GetDefaultFontSize());
  SetDefaultFont(MinchoUtf8, 40, 1);
  EXPECT_EQ(GetDefaultFontSize(), 40);
  int wide = GetTextWidth("lyrics line", DefaultFont);
  std::vector<uint32_t> buf(100000);
  int w = 0, h = 0;
  ASSERT_EQ(RenderTextPixels("x", 0xFFFFFF, DefaultFont, 0, buf.data(), (int)buf.size(), &w, &h), 0);
  // 40 plus a one-pixel outline above and below gives 42.
  EXPECT_EQ(h, 42);
  for (int n = 40; n >= 20; --n) {
    SetDefaultFontSize(n);
    // Shrinking the size one step at a time never makes the same line wider.
    EXPECT_LE(GetTextWidth("lyrics line", DefaultFont), wide);
  }
  EXPECT_EQ(GetDefaultFontSize(), 20);
  ASSERT_EQ(RenderTextPixels("lyrics line", 0xFFFFFF, DefaultFont, 0, buf.data(), (int)buf.size(), &w, &h), 0);
  EXPECT_EQ(w, GetTextWidth("lyrics line", DefaultFont)) << "measured width is the drawn width";
  ASSERT_EQ(RenderTextPixels("x", 0xFFFFFF, DefaultFont, 0, buf.data(), (int)buf.size(), &w, &h), 0);
  EXPECT_EQ(h, 22);
  // At half the size the line must be well under two thirds of its width at 40.
  EXPECT_LT(GetTextWidth("lyrics line", DefaultFont), wide * 2 / 3);
  SetDefaultFontSize(40);
  EXPECT_EQ(GetTextWidth("lyrics line", DefaultFont), wide) << "the size-40 font is kept";
}

TEST_F(TextFixture, WhiteTextWithBlackOutlineStaysInsideItsBox) {
  ImageHandle s = Surface(160, 80, 128);
  REQUIRE_COMPOSITOR(s);
  FontHandle f = Mincho(20, 1);
  const int x = 30, y = 25;
  const char* text = "VJ \x96\xbe";  // "VJ 明"
  // The box height is the size, 20, plus the outline's pixel above and below.
  int boxW = GetTextWidth(text, f), boxH = 22;
  DrawText(x, y, text, GetColor(255, 255, 255), f, 0);
  int w = 0, h = 0;
  const uint32_t* px = GetImagePixels(s, &w, &h);
  int white = 0, dark = 0, changedOutside = 0;
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      int v = Channel(px[j * w + i]);
      bool inside = i >= x && i < x + boxW && j >= y && j < y + boxH;
      // No pixel outside the measured box may differ from the 128 background, so neither glyphs
      // nor outline reach past it.
      if (!inside && v != 128) ++changedOutside;
      if (inside && v >= 250) ++white;
      if (inside && v <= 10) {
        ++dark;
        // Outline pixels lie around the glyphs: a bright pixel close by.
        bool near = false;
        for (int dj = -3; dj <= 3; ++dj)
          for (int di = -3; di <= 3; ++di) {
            int a = i + di, b = j + dj;
            // A dark pixel counts as outline only if some pixel within 3 in each direction is
            // brighter than 150, that is, part of a glyph.
            if (a >= 0 && a < w && b >= 0 && b < h && Channel(px[b * w + a]) >= 150) near = true;
          }
        EXPECT_TRUE(near) << "dark pixel far from any glyph at " << i << "," << j;
      }
    }
  }
  EXPECT_EQ(changedOutside, 0);
  EXPECT_GT(white, 40);
  EXPECT_GT(dark, 40);
  // The mask drops the top byte, so only the colour is compared.
  EXPECT_EQ(px[(y + boxH / 2) * w + x + 1] & 0xFFFFFF, 0x808080u) << "left of 'V' is background";
}

TEST_F(TextFixture, AlphaBlendHalvesTheBrightness) {
  ImageHandle s = Surface(120, 40, 0);
  REQUIRE_COMPOSITOR(s);
  FontHandle f = Mincho(30, 0);
  DrawText(0, 0, "H", GetColor(255, 255, 255), f);
  int w = 0, h = 0;
  const uint32_t* px = GetImagePixels(s, &w, &h);
  std::vector<uint32_t> full(px, px + (size_t)w * h);
  ClearDrawTarget();
  SetBlendMode(BlendMode::Alpha, 128);
  DrawText(0, 0, "H", GetColor(255, 255, 255), f);
  int solid = 0;
  for (size_t i = 0; i < full.size(); ++i) {
    // Only pixels that were fully white in the opaque drawing are compared, so anti-aliased edges
    // are not tested.
    if (Channel(full[i]) != 255) continue;
    ++solid;
    // An alpha of 128 brings a full white down to about half, 128, with 2 allowed for rounding.
    EXPECT_NEAR(Channel(px[i]), 128, 2) << "pixel " << i;
  }
  EXPECT_GT(solid, 20);
}

TEST_F(TextFixture, TextColourIsUsed) {
  ImageHandle s = Surface(120, 40, 0);
  REQUIRE_COMPOSITOR(s);
  FontHandle f = Mincho(30, 0);
  DrawText(0, 0, "H", GetColor(128, 128, 128), f);  // DimTextColor
  int w = 0, h = 0, brightest = 0;
  const uint32_t* px = GetImagePixels(s, &w, &h);
  for (int i = 0; i < w * h; ++i) {
    // Bits 8 to 15 must equal bits 0 to 7 in every pixel, so the grey text adds no tint.
    EXPECT_EQ((px[i] >> 8) & 0xFF, px[i] & 0xFF) << "grey stays grey";
    brightest = std::max(brightest, Channel(px[i]));
  }
  // Anti-aliased edges may be dimmer than the text colour, but no pixel may be brighter than 128.
  EXPECT_EQ(brightest, 128);
}

TEST_F(TextFixture, RepeatedTextIsRenderedOnce) {
  ImageHandle s = Surface(200, 40, 0);
  REQUIRE_COMPOSITOR(s);
  FontHandle f = Mincho(20, 1);
  TextCacheStats start = GetTextCacheStats();
  DrawText(0, 0, "02:45", GetColor(255, 255, 255), f);
  int w = 0, h = 0;
  const uint32_t* px = GetImagePixels(s, &w, &h);
  std::vector<uint32_t> first(px, px + (size_t)w * h);
  for (int i = 0; i < 1000; ++i) {
    ClearDrawTarget();
    DrawText(0, 0, "02:45", GetColor(255, 255, 255), f);
  }
  EXPECT_EQ(std::vector<uint32_t>(px, px + (size_t)w * h), first) << "same rendering";
  TextCacheStats after = GetTextCacheStats();
  // A thousand redraws of the same text, font and colour add exactly one rendering and one cache
  // entry.
  EXPECT_EQ(after.renders, start.renders + 1);
  EXPECT_EQ(after.entries, start.entries + 1);

  // A different colour is a different rendering.
  DrawText(0, 0, "02:45", GetColor(128, 128, 128), f);
  // Colour is part of the cache key, so the grey text costs a second render.
  EXPECT_EQ(GetTextCacheStats().renders, start.renders + 2);

  // Many distinct strings keep the cache at its capacity.
  char text[32];
  for (int i = 0; i < after.capacity * 3; ++i) {
    snprintf(text, sizeof text, "line %d", i);
    DrawText(0, 0, text, GetColor(255, 255, 255), f);
  }
  // Three times the capacity of distinct lines leave the cache exactly full, with older entries
  // evicted.
  EXPECT_EQ(GetTextCacheStats().entries, after.capacity);

  // A deleted font's renderings go with it.
  DeleteFont(f);
  // Every cached rendering in this test used f, and the platform started empty, so deleting f
  // leaves none.
  EXPECT_EQ(GetTextCacheStats().entries, 0);
}

// A block prepared in the background leaves its renderings and widths in the
// caches: drawing and measuring its lines then opens no font in the frame, at
// a size the frame never used.
int FitsAt30(int size, int) { return size <= 30; }

TEST_F(TextFixture, PreparedBlocksAreDrawnWithoutOpeningAFont) {
  ImageHandle s = Surface(640, 100, 0);
  REQUIRE_COMPOSITOR(s);
  SetDefaultFont(MinchoUtf8, 16, 1);
  SetTextBlocksInBackground(1);
  const char* const lines[] = {"first line", "second line"};
  int size = -1, result = 1;
  // PrepareTextBlock returns 1 while the background work is pending. Polling every 5 ms for up to
  // 4000 tries allows about 20 seconds.
  for (int tries = 0; tries < 4000 && result == 1; ++tries) {
    // Given 40 and 20, FitsAt30 accepts sizes up to 30, and the default font is expected to end at
    // size 30, a size the frame never drew at.
    result = PrepareTextBlock(lines, 2, 40, 20, FitsAt30, GetColor(255, 255, 255), 0, &size);
    if (result == 1) usleep(5000);
  }
  SetTextBlocksInBackground(0);
  ASSERT_EQ(result, 0);
  ASSERT_EQ(size, 30);
  ASSERT_EQ(GetDefaultFontSize(), 30);
  const TextCacheStats before = GetTextCacheStats();
  for (const char* line : lines) {
    EXPECT_GT(GetTextWidth(line, DefaultFont), 0);
    DrawText(0, 0, line, GetColor(255, 255, 255), DefaultFont);
  }
  const TextCacheStats after = GetTextCacheStats();
  // Measuring and drawing the prepared lines must be served entirely from the caches: no font
  // opened, rendered or measured.
  EXPECT_EQ(after.fontOpens, before.fontOpens);
  EXPECT_EQ(after.renders, before.renders);
  EXPECT_EQ(after.measures, before.measures);
  // A line not in the block needs the font at that size: opened now.
  EXPECT_GT(GetTextWidth("third line", DefaultFont), 0);
  EXPECT_GT(GetTextCacheStats().fontOpens, after.fontOpens);
}

TEST_F(TextFixture, FormattedTextDrawsLikePlainText) {
  ImageHandle s = Surface(200, 40, 0);
  REQUIRE_COMPOSITOR(s);
  FontHandle f = Mincho(20, 1);
  DrawText(4, 4, "Loop 07 / +3", GetColor(255, 255, 255), f);
  int w = 0, h = 0;
  const uint32_t* px = GetImagePixels(s, &w, &h);
  std::vector<uint32_t> plain(px, px + (size_t)w * h);
  ClearDrawTarget();
  // The formatted string expands to the same text as the plain call, so the two drawings must
  // match pixel for pixel.
  DrawFormattedText(4, 4, GetColor(255, 255, 255), f, "Loop %02d / %+d", 7, 3);
  EXPECT_EQ(std::vector<uint32_t>(px, px + (size_t)w * h), plain);
  std::string huge(5000, 'x');
  DrawFormattedText(0, 0, GetColor(255, 255, 255), f, "%s", huge.c_str());  // cut, no overrun
}

// Lines of this process's memory map that name the file.
int MappingsOf(const std::string& file) {
  // Returns -1 when the map cannot be read.
  FILE* maps = fopen("/proc/self/maps", "r");
  if (!maps) return -1;
  int n = 0;
  char line[2048];
  while (fgets(line, sizeof line, maps)) {
    // The file path in a maps line starts at its first slash and runs to the newline, and only
    // exact matches with the file are counted.
    const char* name = strchr(line, '/');
    if (name && std::string(name, strcspn(name, "\n")) == file) ++n;
  }
  fclose(maps);
  return n;
}

// Fonts read their face file from one mapping, whatever the number of fonts
// and sizes, and the mapping goes with the module.
TEST_F(TextFixture, FaceFileIsMappedOnceAndReleasedAtShutdown) {
  char path[1024];
  ASSERT_EQ(ResolveFontFace(MinchoUtf8, 6, path, sizeof path, nullptr), 0);
  // The memory map lists resolved paths, so the face's path is resolved before it is compared.
  const std::string file = RealPath(path);
  ASSERT_EQ(MappingsOf(file), 0);
  // Eight sizes from 12 to 40, each measured and drawn, plus the default font below, must all
  // share one mapping.
  for (int size = 12; size <= 40; size += 4) {
    FontHandle f = Mincho(size, 1);
    EXPECT_GT(GetTextWidth("mapped", f), 0);
    DrawText(0, 0, "mapped", GetColor(255, 255, 255), f);
  }
  SetDefaultFont(MinchoUtf8, 24, 1);
  EXPECT_GT(GetTextWidth("mapped", DefaultFont), 0);
  EXPECT_EQ(MappingsOf(file), 1);
  TextShutdown();
  // Shutting the text module down removes the mapping.
  EXPECT_EQ(MappingsOf(file), 0);
  ASSERT_EQ(TextInit(), 0);
}

TEST_F(TextFixture, RestartsAfterShutdown) {
  FontHandle f = Mincho(16, 1);
  int width = GetTextWidth("again", f);
  TextShutdown();
  // Handles from before the shutdown measure as invalid, even though the restarted module may hand
  // out the same numbers.
  EXPECT_EQ(GetTextWidth("again", f), -1) << "handles die with the module";
  ASSERT_EQ(TextInit(), 0);
  FontHandle g = Mincho(16, 1);
  EXPECT_EQ(GetTextWidth("again", g), width);
  // The restart begins with an empty rendering cache, while the same face and size measure exactly
  // as before.
  EXPECT_EQ(GetTextCacheStats().entries, 0);
}

}  // namespace
