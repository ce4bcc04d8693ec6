// The control panel: knob values and their arrows, image names on the label
// bar, the Waveform table, and when the panel is drawn at all.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/frame.h"
#include "platform/gfx.h"
#include "platform/text.h"
#include "settings/settings.h"
#include "tests/pixels.h"
#include "tests/support.h"
#include "ui/input.h"
#include "ui/panel.h"
#include "visuals/pools.h"
#include "visuals/resources.h"

namespace {

TEST(KnobValueText, TextAndLimitState) {
  using enum KnobLimit;
  struct Case {
    int selection, value;
    const char* text;
    KnobLimit limit;
  } cases[] = {
      {1, 0, "0", KnobLimit::AtMinimum},        {1, 50, "50", KnobLimit::WithinLimits},  {1, 100, "100", KnobLimit::AtMaximum},
      {4, 1, "1", KnobLimit::WithinLimits},     {8, 99, "99", KnobLimit::WithinLimits},  {5, 1, "1", KnobLimit::AtMinimum},
      {5, 2, "2", KnobLimit::WithinLimits},     {5, 300, "300", KnobLimit::AtMaximum},   {6, 1, "1", KnobLimit::AtMinimum},
      {6, 3600, "3600", KnobLimit::WithinLimits}, {6, 3601, "\x81\x87", KnobLimit::AtMaximum},  // "∞"
      {9, 0, "0", KnobLimit::AtMinimum},        {9, 359, "359", KnobLimit::WithinLimits}, {9, 360, "Random", KnobLimit::AtMaximum},
      {10, 0, "0", KnobLimit::WithinLimits},    {10, 3, "+3", KnobLimit::WithinLimits},  {10, -3, "-3", KnobLimit::WithinLimits},
      {10, -12, "-12", KnobLimit::AtMinimum},   {10, 12, "+12", KnobLimit::AtMaximum},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "selection " << c.selection << " value " << c.value);
    char text[32];
    EXPECT_EQ(FormatKnobValue(c.selection, c.value, text, sizeof text), c.limit);
    EXPECT_STREQ(text, c.text);
  }
}

// Image file names as the scan finds them under the layer folders.
const std::string Cp932Night = "\x96\xe9";  // "夜"
const std::string Cp932Moon = "\x8c\x8e";   // "月"
const std::string Utf8Night = "\xe5\xa4\x9c";
const std::string Utf8Moon = "\xe6\x9c\x88";
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("system/readme.txt", "no interface images here");
    dir.Write("image/scenery/night/moon.jpg", "not an image");
    // 319 characters: the entry reads back as its first 255.
    dir.Write("image/scenery/" + std::string(200, 'a') + "/" + std::string(100, 'b') + ".jpg", "");
    dir.Write("image/color/" + Cp932Night + "/" + Cp932Moon + ".png", "");
    // Cut after 255 bytes inside a double-byte or a UTF-8 character.
    dir.Write("image/loop/" + Repeat(Cp932Night, 100) + "/" + Repeat(Cp932Moon, 30) + ".png", "");
    dir.Write("image/face/" + Repeat(Utf8Night, 60) + "/" + Repeat(Utf8Moon, 30) + ".png", "");
    cd = std::make_unique<ChangeDir>(dir.path);
    StartVirtualPlatform();
    LoadInterfaceResources();
    // Plain test images in place of the system folder's.
    Resources.PanelBackImage = Solid(240, 150, 128, 128, 128);
    for (int i : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 21, 22, 23, 24})
      Resources.PanelLabelImages[i] = Solid(200, 40, 0, 0, 90);
    const uint32_t tiles[4] = {Rgb(255, 0, 0), Rgb(0, 255, 0), Rgb(0, 0, 255), Rgb(255, 255, 0)};
    for (int i = 0; i < 4; ++i) {
      std::vector<uint32_t> px(100 * 50, tiles[i]);
      Resources.ArrowCursorImages[i] = MakeImageFromPixels(px.data(), 100, 50, 1);
      tileColor[i] = tiles[i];
    }
    Resources.BarBodyImage = Solid(16, 30, 0, 0, 0);
    Resources.BarEdgeImage = Solid(14, 30, 0, 0, 0);
    Resources.WaveformBackImage = Solid(260, 170, 128, 128, 128);
    Resources.WaveformLabelImage = Solid(200, 40, 0, 0, 90);
    SetDrawTarget(BackBuffer);
    Fill(200);
  }
  void TearDown() override {
    StopVirtualPlatform();
    cd.reset();
  }
  void Fill(int grey) {
    SetBlendMode(BlendMode::Opaque, 0);
    DrawBox(0, 0, ScreenWidth, ScreenHeight, GetColor(grey, grey, grey), 1);
  }
  // Which arrow tile covers the point, -1 for none.
  int TileAt(int x, int y) {
    for (int i = 0; i < 4; ++i)
      if (PixelAt(BackBuffer, x, y) == tileColor[i]) return i;
    return -1;
  }
  // Leftmost and rightmost columns with a white pixel in rows y0..y1-1.
  std::pair<int, int> WhiteSpan(int y0, int y1) {
    int lo = ScreenWidth, hi = -1;
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < ScreenWidth; ++x)
        if (PixelAt(BackBuffer, x, y) == Rgb(255, 255, 255)) {
          lo = std::min(lo, x);
          hi = std::max(hi, x);
        }
    return {lo, hi};
  }
  // Ink from lo to hi (inclusive) of a text drawn from x with the measured width:
  // the glyphs' side bearings keep the ink a little inside the width.
  static void ExpectTextAt(std::pair<int, int> ink, int x, int width) {
    ASSERT_GE(ink.second, ink.first) << "no text";
    EXPECT_NEAR((ink.first + ink.second + 1) / 2.0, x + width / 2.0, 3);
    EXPECT_LE(ink.second + 1 - ink.first, width + 2);
    EXPECT_GE(ink.second + 1 - ink.first, width - 8);
  }
  TempDir dir;
  std::unique_ptr<ChangeDir> cd;
  uint32_t tileColor[4] = {};
};

TEST_F(PanelTest, KnobShowsItsValueBetweenArrowsThatMarkTheLimits) {
  struct Case {
    int selection;
    int* field;
    int value;
    int upper, lower;  // arrow tiles
  } cases[] = {
      {1, &Settings.Red, 0, 0, 3},        {1, &Settings.Red, 50, 0, 1},
      {1, &Settings.Red, 100, 2, 1},      {5, &Settings.Decay, 1, 0, 3},
      {6, &Settings.Time, 3600, 0, 1},    {6, &Settings.Time, 3601, 2, 1},
      {9, &Settings.Angle, 360, 2, 1},    {10, &Settings.Pitch, -12, 0, 3},
      {10, &Settings.Pitch, 3, 0, 1},     {10, &Settings.Pitch, 12, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "selection " << c.selection << " value " << c.value);
    Fill(200);
    *c.field = c.value;
    Input.PanelSelection = c.selection;
    DrawControlPanel();
    EXPECT_EQ(TileAt(320, 412), c.upper);
    EXPECT_EQ(TileAt(320, 452), c.lower);
    // The arrows are a quarter of the 100 x 50 tiles: 25 x 12.5 pixels.
    EXPECT_EQ(TileAt(308, 406), c.upper);
    EXPECT_EQ(TileAt(306, 412), -1);
    EXPECT_EQ(TileAt(320, 404), -1);
    // The badge multiplies at 128 by its grey (200 x 0.751), the label adds its blue.
    EXPECT_RGB_NEAR(PixelAt(BackBuffer, 205, 320), 150, 150, 150, 1);
    EXPECT_RGB_NEAR(PixelAt(BackBuffer, 320, 345), 150, 150, 240, 1);
    // The value in white, centred on 320 from y = 421.
    char text[32];
    FormatKnobValue(c.selection, c.value, text, sizeof text);
    const int width = GetTextWidth(text, Resources.ValueFont);
    ASSERT_GT(width, 0);
    ExpectTextAt(WhiteSpan(419, 445), 320 - width / 2, width);
    EXPECT_EQ(WhiteSpan(400, 420).second, -1);
  }
}

TEST_F(PanelTest, ImageNameIsTheEntryWithoutFolderAndExtension) {
  // Each layer's list holds the file written for it above; Scenery two.
  ASSERT_EQ(ImagePools[VisualLayer::Scenery].files.count, 2);
  struct Case {
    int layer, index;
    std::string name;
  } cases[] = {
      // The first 255 characters, less four.
      {VisualLayer::Scenery, 0, std::string(200, 'a') + "/" + std::string(36, 'b')},
      {VisualLayer::Scenery, 1, "night/moon"},
      {VisualLayer::Color, 0, Cp932Night + "/" + Cp932Moon},
      // 212 bytes before the first "月", 39 of them after: the half character goes.
      {VisualLayer::Loop, 0, Repeat(Cp932Night, 100) + "/" + Repeat(Cp932Moon, 19)},
      // 192 bytes before the first UTF-8 "月", 59 after: 19 whole characters.
      {VisualLayer::Face, 0, Repeat(Utf8Night, 60) + "/" + Repeat(Utf8Moon, 19)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "layer " << c.layer << " entry " << c.index);
    SelectImage(c.layer, c.index);
    char name[256];
    CurrentImageName(c.layer, name);
    EXPECT_EQ(std::string(name), c.name);
  }
  // No current entry: an empty name.
  SelectImage(VisualLayer::Color, 5);
  char name[256] = "x";
  CurrentImageName(VisualLayer::Color, name);
  EXPECT_STREQ(name, "");
}

TEST_F(PanelTest, ImageLayerShowsItsNameOnALabelBarOfTheNamesWidth) {
  Resources.PanelBackImage = -1;  // leaves the bar alone on the grey
  struct Case {
    int selection, index;
  } cases[] = {{20, 0}, {20, 1}, {21, 0}, {22, 0}, {24, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "selection " << c.selection << " entry " << c.index);
    Fill(200);
    SelectImage(c.selection - 20, c.index);
    Input.PanelSelection = c.selection;
    DrawControlPanel();
    char name[256];
    CurrentImageName(c.selection - 20, name);
    const int width = GetTextWidth(name, Resources.LabelFont);
    ASSERT_GT(width, 0);
    const int h = width / 2;
    // The bar halves the grey from 306 - h to 334 + h (body and both edges), rows 416..445.
    // (Clear of the arrows, which lie over the bar between x = 307 and 332.)
    for (int x : {305 - h, 306 - h, 300, 340, 333 + h, 334 + h}) {
      if (x < 0 || x >= ScreenWidth) continue;
      SCOPED_TRACE(x);
      const int grey = x >= 306 - h && x < 334 + h ? 100 : 200;
      EXPECT_RGB_NEAR(PixelAt(BackBuffer, x, 417), grey, grey, grey, 1);
    }
    EXPECT_RGB_NEAR(PixelAt(BackBuffer, 300, 415), 200, 200, 200, 0);
    EXPECT_RGB_NEAR(PixelAt(BackBuffer, 300, 446), 200, 200, 200, 0);
    auto [lo, hi] = WhiteSpan(419, 445);
    if (width < 600) {
      ExpectTextAt({lo, hi}, 320 - h, width);
    } else {  // wider than the picture: the text runs off both sides
      EXPECT_LE(lo, 2);
      EXPECT_GE(hi, ScreenWidth - 3);
    }
    // No limit state: both arrows plain.
    EXPECT_EQ(TileAt(320, 412), 0);
    EXPECT_EQ(TileAt(320, 452), 1);
  }
}

TEST_F(PanelTest, LabelBarIsABodyBetweenTwoEdgesMirroredOnTheLeft) {
  // An edge image whose first column is black, the rest grey: mirrored on the
  // left, its black column meets the body on both sides.
  Resources.BarEdgeImage =
      MakeImage(14, 30, [](int x, int) { return x == 0 ? Rgb(0, 0, 0) : Rgb(128, 128, 128); });
  Resources.BarBodyImage = Solid(16, 30, 0, 0, 0);
  struct Case {
    int width, h;
  } cases[] = {{100, 50}, {101, 50}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    Fill(200);
    DrawLabelBar(100, c.width);
    for (int y : {99, 100, 129, 130})
      for (int x = 240; x < 400; ++x) {
        int expect = 200;
        if (y >= 100 && y < 130) {
          if (x >= 320 - c.h - 14 && x < 320 + c.h + 14) expect = 150;  // grey edge
          if (x >= 320 - c.h - 1 && x < 320 + c.h + 1) expect = 100;  // body, edge columns
        }
        ASSERT_NEAR(Channel(PixelAt(BackBuffer, x, y), 1), expect, 1) << x << "," << y;
      }
  }
}

TEST_F(PanelTest, WaveformTableHighlightsOneRowInWhite) {
  Fill(0);
  Resources.WaveformBackImage = Resources.WaveformLabelImage = -1;
  Settings.WaveformChannel = 2;
  Settings.WaveformInterval = 50;
  Settings.WaveformDirection = 3;
  Settings.WaveformColor = 14;
  Settings.WaveformThickness = 10;
  Settings.WaveformLayer = 0;
  const char* values[6] = {"Stereo", "50", "\x81\xab", "Silver", "10", "  \x81\x60 S"};
  Input.PanelSelection = 30;
  for (int item = 0; item < 6; ++item) {
    SCOPED_TRACE(item);
    Fill(0);
    Input.WaveformItem = item;
    DrawControlPanel();
    for (int row = 0; row < 6; ++row) {
      const int y = 350 + 20 * row;
      int brightest = 0, right = -1, left = ScreenWidth;
      for (int py = y + 3; py < y + 16; ++py)
        for (int x = 200; x < ScreenWidth; ++x) {
          const int v = Channel(PixelAt(BackBuffer, x, py), 0);
          brightest = std::max(brightest, v);
          if (v > 20) {
            right = std::max(right, x);
            left = std::min(left, x);
          }
        }
      EXPECT_EQ(brightest, row == item ? 255 : 128) << "row " << row;
      // The label from x = 216, the value from x = 340 (a Latin value ends
      // at its measured width; the arrow sits inside its wide cell).
      const int valueEnd = 340 + GetTextWidth(values[row], Resources.LabelFont);
      EXPECT_NEAR(left, 216, 4) << "row " << row;
      if (row == 2) {
        EXPECT_LE(right + 1, valueEnd) << "row " << row;
        EXPECT_GT(right, 340) << "row " << row;
      } else {
        EXPECT_NEAR(right + 1, valueEnd, 4) << "row " << row;
      }
    }
    // Neither the badge nor the arrows belong to the Waveform table.
    EXPECT_EQ(TileAt(320, 412), -1);
    EXPECT_EQ(TileAt(320, 452), -1);
    EXPECT_RGB_NEAR(PixelAt(BackBuffer, 205, 320), 0, 0, 0, 0);
  }
}

TEST_F(PanelTest, WaveformTableSitsOnItsOwnBackAndLabel) {
  Input.PanelSelection = 30;
  DrawControlPanel();
  // Back 260 x 170 around (320, 390) multiplied, label 200 x 40 around (320, 325) added.
  EXPECT_RGB_NEAR(PixelAt(BackBuffer, 195, 310), 150, 150, 150, 1);
  EXPECT_RGB_NEAR(PixelAt(BackBuffer, 320, 310), 150, 150, 240, 1);
  EXPECT_RGB_NEAR(PixelAt(BackBuffer, 188, 310), 200, 200, 200, 0);
  EXPECT_RGB_NEAR(PixelAt(BackBuffer, 320, 302), 200, 200, 200, 0);
  EXPECT_EQ(TileAt(320, 412), -1);
}

TEST_F(PanelTest, OutOfRangeWaveformSettingsShowNoName) {
  Fill(0);
  Resources.WaveformBackImage = Resources.WaveformLabelImage = -1;
  Settings.WaveformChannel = 7;
  Settings.WaveformDirection = -1;
  Settings.WaveformColor = 16;
  Settings.WaveformLayer = 99;
  Input.PanelSelection = 30;
  DrawControlPanel();
  for (int row : {0, 2, 3, 5}) {
    int lit = 0;
    for (int y = 350 + 20 * row + 3; y < 350 + 20 * row + 16; ++y)
      for (int x = 340; x < ScreenWidth; ++x) lit += PixelAt(BackBuffer, x, y) != Rgb(0, 0, 0);
    EXPECT_EQ(lit, 0) << "row " << row;
  }
}

TEST_F(PanelTest, FrameDrawsThePanelOnlyWithAPositiveControlPanelMode) {
  App.AppPhase = AppPhaseValue::Running;
  App.LogoFrames = 240;
  App.ClosingFrames = 0;
  Settings.ShowTitle = 0;
  Settings.WaveformChannel = 0;
  auto frame = [] {
    SetDrawTarget(BackBuffer);
    ClearDrawTarget();
    ComposeFrame();
    int w = 0, h = 0;
    uint32_t* p = GetImagePixels(BackBuffer, &w, &h);
    return std::vector<uint32_t>(p, p + w * h);
  };
  Input.PanelSelection = 0;
  Settings.ControlPanelMode = 1;
  const std::vector<uint32_t> without = frame();
  ASSERT_EQ(frame(), without);
  for (int selection : {1, 20, 30}) {
    SCOPED_TRACE(selection);
    Input.PanelSelection = selection;
    Settings.ControlPanelMode = 0;
    EXPECT_EQ(frame(), without);
    Settings.ControlPanelMode = -1;
    EXPECT_EQ(frame(), without);
    Settings.ControlPanelMode = 1;
    EXPECT_NE(frame(), without);
  }
}

}  // namespace
