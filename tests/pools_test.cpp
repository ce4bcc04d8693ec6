// Image pools: the random rule, stepping, the choice for a new song and the
// Loop layer's fresh drift on every selection.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/sys.h"
#include "settings/settings.h"
#include "tests/support.h"
#include "visuals/layers.h"
#include "visuals/pools.h"

namespace {

constexpr double Pi = 3.14159265358979323846;

// A 24-bit BMP written byte by byte, so the pools are tested with real files
// that do not depend on our own image writer.
std::string BmpBytes(int width, int height) {
  int rowBytes = (width * 3 + 3) / 4 * 4;
  int dataSize = rowBytes * height;
  std::string b(54 + dataSize, '\0');
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (char)((v >> (8 * i)) & 0xff);
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, 54 + dataSize);
  put32(10, 54);
  put32(14, 40);
  put32(18, width);
  put32(22, height);
  b[26] = 1;
  b[28] = 24;
  put32(34, dataSize);
  for (int i = 54; i < (int)b.size(); ++i) b[i] = (char)0x80;
  return b;
}

struct PoolTest : ::testing::Test {
  TempDir dir;
  ChangeDir into{dir.path};
  void SetUp() override { StartVirtualPlatform(); }
  void TearDown() override { StopVirtualPlatform(); }

  // n images in the layer's folder; image i is i + 1 pixels wide, so the
  // loaded image tells which entry was selected.
  void Fill(int layer, int n) {
    std::filesystem::remove_all(dir.File(LayerFolders[layer]));  // earlier cases' images
    for (int i = 0; i < n; ++i)
      dir.Write(std::string(LayerFolders[layer]) + "/img" + std::to_string(i) + ".bmp",
                BmpBytes(i + 1, 2));
    ClearFileList(&ImagePools[layer].files);
    ScanFolder(&ImagePools[layer].files, LayerFolders[layer], ScanKind::Images);
    ASSERT_EQ(ImagePools[layer].files.count, n);
  }
  // The entry the loaded image came from, -1 for none.
  static int LoadedEntry(int layer) {
    int w = 0, h = 0;
    if (GetImageSize(ImagePools[layer].image, &w, &h) != 0) return -1;
    return w - 1;
  }
};

TEST_F(PoolTest, PickRandomOtherSmallPools) {
  struct Case {
    int count, current, expected;
  } cases[] = {{0, 0, 0}, {0, 3, 0}, {1, 0, 0}, {1, 4, 0}, {2, 0, 1}, {2, 1, 0}};
  for (const Case& c : cases)
    for (int draw = 0; draw < 20; ++draw)
      EXPECT_EQ(PickRandomOther(c.count, c.current), c.expected) << c.count << " " << c.current;
}

TEST_F(PoolTest, PickRandomOtherMapsDrawsAroundCurrent) {
  // Pool of 5 with current 2: the draw r in 0..3 gives 0, 1, 3, 4.
  const int mapped[4] = {0, 1, 3, 4};
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    SeedRandom(seed);
    int r = GetRandom(3);
    SeedRandom(seed);
    ASSERT_EQ(PickRandomOther(5, 2), mapped[r]) << "seed " << seed;
  }
  struct Case {
    int count, current;
    std::set<int> results;
  } cases[] = {
      {5, 2, {0, 1, 3, 4}}, {5, 0, {1, 2, 3, 4}}, {5, 4, {0, 1, 2, 3}}, {3, 1, {0, 2}},
  };
  SeedRandom(99);
  for (const Case& c : cases) {
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i) seen.insert(PickRandomOther(c.count, c.current));
    EXPECT_EQ(seen, c.results) << c.count << " " << c.current;
  }
}

TEST_F(PoolTest, StepImageWrapsAndLeavesSmallPoolsAlone) {
  struct Case {
    int count, current, delta, expected;
  } cases[] = {
      {5, 4, 1, 0}, {5, 0, -1, 4}, {5, 2, 1, 3}, {5, 2, -1, 1}, {2, 1, 1, 0}, {2, 0, -1, 1},
      {1, 0, 1, 0}, {1, 0, -1, 0}, {0, 0, 1, 0}, {0, 0, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " images, current " << c.current << " step "
                                    << c.delta);
    ResetPoolsModule();
    Fill(VisualLayer::Color, c.count);
    ImagePools[VisualLayer::Color].current = c.current;
    StepImage(VisualLayer::Color, c.delta);
    EXPECT_EQ(ImagePools[VisualLayer::Color].current, c.expected);
    if (c.count > 1)
      EXPECT_EQ(LoadedEntry(VisualLayer::Color), c.expected);
    else
      EXPECT_EQ(ImagePools[VisualLayer::Color].image, -1) << "a pool of 0 or 1 is not reloaded";
  }
}

TEST_F(PoolTest, ChooseImagesForSongByNextSetting) {
  // The Color layer, its next setting, its pool size and the current entry.
  struct Case {
    int next, count, current, expected;  // expected -1: any entry but current
  } cases[] = {
      {1, 5, 4, 0},  {1, 5, 1, 2},  {1, 2, 1, 0},  {1, 1, 0, 0},  {1, 0, 3, 3},
      {-1, 5, 2, -1}, {-1, 2, 0, 1}, {-1, 2, 1, 0}, {-1, 1, 0, 0}, {-1, 0, 3, 0},
      {0, 5, 3, 3},  {0, 1, 0, 0},  {0, 0, 2, 2},  {7, 5, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "next " << c.next << ", " << c.count << " images, current "
                                    << c.current);
    ResetPoolsModule();
    Fill(VisualLayer::Color, c.count);
    ImagePools[VisualLayer::Color].current = c.current;
    Settings.ColorNext = c.next;
    ChooseImagesForSong();
    int got = ImagePools[VisualLayer::Color].current;
    if (c.expected < 0) {
      EXPECT_NE(got, c.current);
      EXPECT_GE(got, 0);
      EXPECT_LT(got, c.count);
    } else {
      EXPECT_EQ(got, c.expected);
    }
    // Whatever was selected is what is loaded; an empty pool loads nothing.
    EXPECT_EQ(LoadedEntry(VisualLayer::Color), c.count > 0 ? got : -1);
  }
}

TEST_F(PoolTest, EveryLayerChoosesByItsOwnSetting) {
  for (int layer = 0; layer < LayerCount; ++layer) Fill(layer, 3);
  Settings.SceneryNext = 1;
  Settings.ColorNext = 0;
  Settings.LoopNext = 1;
  Settings.MonochromeNext = 5;
  Settings.FaceNext = 1;
  ChooseImagesForSong();
  const int expected[LayerCount] = {1, 0, 1, 0, 1};
  for (int layer = 0; layer < LayerCount; ++layer) {
    EXPECT_EQ(ImagePools[layer].current, expected[layer]) << layer;
    EXPECT_EQ(LoadedEntry(layer), expected[layer]) << layer;
  }
}

TEST_F(PoolTest, SelectOutOfRangeLoadsNothing) {
  Fill(VisualLayer::Scenery, 2);
  SelectImage(VisualLayer::Scenery, 1);
  EXPECT_EQ(LoadedEntry(VisualLayer::Scenery), 1);
  for (int index : {-1, 2, 1000}) {
    SelectImage(VisualLayer::Scenery, index);
    EXPECT_EQ(ImagePools[VisualLayer::Scenery].current, index);
    EXPECT_EQ(ImagePools[VisualLayer::Scenery].image, -1);
  }
  SelectImage(-1, 0);  // not a layer: ignored
  SelectImage(LayerCount, 0);
  StepImage(LayerCount, 1);
}

TEST_F(PoolTest, UnreadableImageGivesNoImage) {
  dir.Write("image/face/a.png", "this is not a picture");
  dir.Write("image/face/b.jpg", std::string("\xff\xd8\xff\xe0 truncated", 15));
  dir.Write("image/face/c.bmp", BmpBytes(4, 4).substr(0, 60));
  dir.Write("image/face/d.png", BmpBytes(4, 2));  // a BMP under another name
  ScanFolder(&ImagePools[VisualLayer::Face].files, "image/face", ScanKind::Images);
  ASSERT_EQ(ImagePools[VisualLayer::Face].files.count, 4);
  const int valid[4] = {0, 0, 0, 1};  // order: c.bmp, b.jpg, a.png, d.png
  for (int i = 0; i < 4; ++i) {
    SelectImage(VisualLayer::Face, i);
    EXPECT_EQ(ImagePools[VisualLayer::Face].image >= 0, valid[i] == 1) << i;
  }
}

TEST_F(PoolTest, LoopSelectionDrawsDirectionThenOffsets) {
  Fill(VisualLayer::Loop, 1);
  struct Case {
    int angle;
    bool randomDirection;
  } cases[] = {{90, false}, {0, false}, {359, false}, {360, true}};
  for (const Case& c : cases) {
    for (uint32_t seed : {1u, 77u, 4242u}) {
      SCOPED_TRACE(testing::Message() << "Angle " << c.angle << " seed " << seed);
      Settings.Angle = c.angle;
      SeedRandom(seed);
      int rd = c.randomDirection ? GetRandom(10000) : 0;
      int rx = GetRandom(10000);
      int ry = GetRandom(10000);
      SeedRandom(seed);
      Layers.LoopOffsetX = Layers.LoopOffsetY = -1;
      SelectImage(VisualLayer::Loop, 0);
      double direction = c.randomDirection ? rd * 2 * Pi / 10000 - Pi : c.angle * Pi / 180;
      EXPECT_NEAR(LoopDirection, direction, 1e-9);
      EXPECT_DOUBLE_EQ(Layers.LoopOffsetX, (double)(rx * 640 / 10000));
      EXPECT_DOUBLE_EQ(Layers.LoopOffsetY, (double)(ry * 480 / 10000));
    }
  }
  // Angle 90 points straight down.
  Settings.Angle = 90;
  SelectImage(VisualLayer::Loop, 0);
  EXPECT_NEAR(LoopDirection, Pi / 2, 1e-12);
}

TEST_F(PoolTest, OneImageLoopPoolReloadsOnSongButNotOnStep) {
  Fill(VisualLayer::Loop, 1);
  Settings.Angle = 90;
  for (int next : {1, -1, 0}) {
    Settings.LoopNext = next;
    Layers.LoopOffsetX = Layers.LoopOffsetY = -1;
    ChooseImagesForSong();
    EXPECT_GE(Layers.LoopOffsetX, 0) << "next " << next << ": the image is selected again";
    EXPECT_EQ(LoadedEntry(VisualLayer::Loop), 0);
  }
  Layers.LoopOffsetX = -1;
  StepImage(VisualLayer::Loop, 1);
  StepImage(VisualLayer::Loop, -1);
  EXPECT_EQ(Layers.LoopOffsetX, -1);
  EXPECT_EQ(LoadedEntry(VisualLayer::Loop), 0);
}

TEST_F(PoolTest, ResetReleasesImagesAndEmptiesLists) {
  Fill(VisualLayer::Monochrome, 2);
  SelectImage(VisualLayer::Monochrome, 1);
  ImageHandle held = ImagePools[VisualLayer::Monochrome].image;
  ASSERT_GE(held, 0);
  ResetPoolsModule();
  int w = 0, h = 0;
  EXPECT_EQ(GetImageSize(held, &w, &h), -1) << "the image was released";
  EXPECT_EQ(ImagePools[VisualLayer::Monochrome].image, -1);
  EXPECT_EQ(ImagePools[VisualLayer::Monochrome].current, 0);
  EXPECT_EQ(ImagePools[VisualLayer::Monochrome].files.count, 0);
}

}  // namespace

namespace {

// Images decoded off the frame: the same entries in the same order from the
// same random draws as loading them in the frame, the old image shown until
// the new one is ready, and nothing left when a load is overtaken.
TEST_F(PoolTest, BackgroundLoadsChooseTheSameAndShowWhenReady) {
  std::vector<int> chosen[2], shown[2];
  for (int background : {0, 1}) {
    SeedRandom(777);
    ResetPoolsModule();
    SetImageLoadsInBackground(background);
    for (int layer = 0; layer < LayerCount; ++layer) Fill(layer, 4);
    Settings.SceneryNext = Settings.ColorNext = Settings.LoopNext = -1;
    Settings.MonochromeNext = 1;
    Settings.FaceNext = 0;
    for (int song = 0; song < 12; ++song) {
      int before = LoadedEntry(VisualLayer::Color);
      ChooseImagesForSong();
      if (background) {
        // Until the frame takes it, the layer still shows the old image.
        EXPECT_EQ(LoadedEntry(VisualLayer::Color), before);
        WaitForImageLoads();
        TakeReadyImages();
      }
      for (int layer = 0; layer < LayerCount; ++layer) {
        chosen[background].push_back(ImagePools[layer].current);
        shown[background].push_back(LoadedEntry(layer));
      }
    }
    // Overtaken loads: three selections in a row, only the last one shows.
    StepImage(VisualLayer::Scenery, 1);
    StepImage(VisualLayer::Scenery, 1);
    StepImage(VisualLayer::Scenery, 1);
    WaitForImageLoads();
    TakeReadyImages();
    shown[background].push_back(LoadedEntry(VisualLayer::Scenery));
    chosen[background].push_back(GetRandom(1000));  // the draws after: same sequence
    EXPECT_EQ(CountImageLoads(), 0);
  }
  EXPECT_EQ(chosen[0], chosen[1]);
  EXPECT_EQ(shown[0], shown[1]);
  for (size_t i = 0; i + 1 < chosen[0].size(); ++i) EXPECT_EQ(shown[0][i], chosen[0][i]);
  SetImageLoadsInBackground(0);
}

// A JPEG in a layer that is only drawn over the whole screen (Scenery, Loop,
// Face) is decoded at the smallest of its scales 1/8..8/8 that still covers
// 640 x 480; Color and Monochrome draw by the image's own size and keep it,
// as does a PNG, which has no scaled decoding. The picture is the file's,
// smaller: left half red, right half blue.
TEST_F(PoolTest, LargeJpegsAreDecodedAtTheSizeTheScreenLayersDrawThem) {
  using namespace VisualLayer;
  struct Case {
    int layer;
    int w, h;
    const char* ext;
    int wantW, wantH;
  } cases[] = {
      {Scenery, 2560, 1920, ".jpg", 640, 480},  {Face, 2000, 1000, ".jpg", 1000, 500},
      {Loop, 5120, 3840, ".jpg", 640, 480},     {Loop, 640, 480, ".jpg", 640, 480},
      {Scenery, 700, 500, ".jpg", 700, 500},    {Face, 320, 240, ".jpg", 320, 240},
      {Color, 2560, 1920, ".jpg", 2560, 1920},  {Monochrome, 1280, 960, ".jpg", 1280, 960},
      {Scenery, 1280, 960, ".png", 1280, 960},
  };
  for (int background : {0, 1}) {
    SetImageLoadsInBackground(background);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(LayerFolders[c.layer]) + " " + std::to_string(c.w) + c.ext +
                   (background ? " in the background" : ""));
      std::vector<uint32_t> px((size_t)c.w * c.h);
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) px[(size_t)y * c.w + x] = x < c.w / 2 ? 0xFFE00000u : 0xFF0000E0u;
      ImageHandle source = MakeImageFromPixels(px.data(), c.w, c.h, 0);
      std::filesystem::remove_all(dir.File(LayerFolders[c.layer]));
      std::filesystem::create_directories(dir.File(LayerFolders[c.layer]));
      std::string name = std::string(LayerFolders[c.layer]) + "/big" + c.ext;
      ASSERT_EQ(SaveImageFile(name.c_str(), source, c.ext[1] == 'j' ? FormatJpeg : FormatPng, 90), 0);
      UnloadImage(source);
      ClearFileList(&ImagePools[c.layer].files);
      ScanFolder(&ImagePools[c.layer].files, LayerFolders[c.layer], ScanKind::Images);
      SelectImage(c.layer, 0);
      WaitForImageLoads();
      TakeReadyImages();
      int w = 0, h = 0;
      uint32_t* got = GetImagePixels(ImagePools[c.layer].image, &w, &h);
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(w, c.wantW);
      EXPECT_EQ(h, c.wantH);
      uint32_t left = got[(size_t)(h / 2) * w + w / 4], right = got[(size_t)(h / 2) * w + 3 * w / 4];
      EXPECT_GT((left >> 16) & 255, 200u);
      EXPECT_LT(left & 255, 40u);
      EXPECT_GT(right & 255, 200u);
      EXPECT_LT((right >> 16) & 255, 40u);
    }
  }
  SetImageLoadsInBackground(0);
}

// A load still running when the pools are reset is dropped with them.
TEST_F(PoolTest, ResetDropsALoadStillRunning) {
  Fill(VisualLayer::Face, 3);
  SetImageLoadsInBackground(1);
  SelectImage(VisualLayer::Face, 2);
  ResetPoolsModule();
  WaitForImageLoads();
  EXPECT_EQ(CountImageLoads(), 0);
  EXPECT_EQ(ImagePools[VisualLayer::Face].image, -1);
  SetImageLoadsInBackground(0);
}

}  // namespace
