// Interface resources: a show without interface files still starts, real
// files load, the cursor is cut into its tiles, and the tables hold their texts.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "music/playlist.h"
#include "platform/file.h"
#include "settings/settings.h"
#include "tests/support.h"
#include "visuals/pools.h"
#include "visuals/resources.h"

namespace {

namespace fs = std::filesystem;

std::vector<ImageHandle*> InterfaceImages() {
  std::vector<ImageHandle*> all = {&Resources.PanelBackImage,     &Resources.BarBodyImage,          &Resources.BarEdgeImage,
                                   &Resources.WaveformLabelImage, &Resources.CreditTitleLabelImage, &Resources.GuidanceLabelImage,
                                   &Resources.WaveformBackImage,  &Resources.PlaylistLabelImage,    &Resources.KnobCursorImage,
                                   &Resources.SeekbarCursorImage};
  // PanelLabelImages indices 1 to 10 and 20 to 24 are gathered here; index 0 and 11 to 19 are left
  // out and are checked separately in EmptySystemFolderStillStarts.
  for (int i = 1; i <= 10; ++i) all.push_back(&Resources.PanelLabelImages[i]);
  for (int i = 20; i <= 24; ++i) all.push_back(&Resources.PanelLabelImages[i]);
  // Every arrow cursor tile is added by address, so tests can check each tile's handle the same
  // way as a single image.
  for (ImageHandle& tile : Resources.ArrowCursorImages) all.push_back(&tile);
  return all;
}

// A solid picture saved as PNG by our own writer.
void SavePicture(const std::string& path, int w, int h, const std::vector<uint32_t>& rowColors) {
  // The size is computed as size_t so that w*h is not worked out in int. Each row y takes colour
  // band y*count/h. With 200 rows and 4 colours, rows 0–49 get band 0 and rows 50–99 get band 1,
  // which is one band per 50-row tile.
  std::vector<uint32_t> pixels((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) pixels[(size_t)y * w + x] = rowColors[(size_t)y * rowColors.size() / h];
  ImageHandle image = MakeImageFromPixels(pixels.data(), w, h, 0);
  // ASSERT in a void helper only returns from the helper, so the calling test goes on with the
  // file missing.
  ASSERT_GE(image, 0);
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_EQ(SaveImageFile(path.c_str(), image, FormatPng, 6), 0) << path;
  UnloadImage(image);
}

struct ResourcesTest : ::testing::Test {
  TempDir dir;
  // Members are built in order, so the temporary directory exists before the working directory
  // moves into it. Relative paths such as "system" and "image/..." then land inside it, and the
  // change is undone before the directory is removed.
  ChangeDir into{dir.path};
  // SetUp runs after the members are built, so the virtual platform starts with the temporary
  // directory already current.
  void SetUp() override { StartVirtualPlatform(); }
  void TearDown() override { StopVirtualPlatform(); }
};

TEST_F(ResourcesTest, EmptySystemFolderStillStarts) {
  fs::create_directories(dir.File("system"));
  LoadInterfaceResources();
  // With no interface files, every listed image must stay -1 rather than become a placeholder.
  for (ImageHandle* handle : InterfaceImages()) EXPECT_EQ(*handle, -1);
  EXPECT_EQ(Resources.PanelLabelImages[0], -1);
  for (int i = 11; i <= 19; ++i) EXPECT_EQ(Resources.PanelLabelImages[i], -1);
  // The drawing surfaces exist and are black.
  for (ImageHandle surface : {Resources.Canvas, Resources.FaceSurface}) {
    int w = 0, h = 0;
    const uint32_t* pixels = GetImagePixels(surface, &w, &h);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    // The alpha byte is masked off, so only the RGB channels must be zero, at the first and the
    // last pixel.
    EXPECT_EQ(pixels[0] & 0xffffff, 0u);
    EXPECT_EQ(pixels[640 * 480 - 1] & 0xffffff, 0u);
  }
  // Canvas and FaceSurface must be two separate surfaces even though both are 640x480 and black.
  EXPECT_NE(Resources.Canvas, Resources.FaceSurface);
  // With no image folders at all, every layer pool is empty and has no current image.
  for (int i = 0; i < LayerCount; ++i) {
    EXPECT_EQ(ImagePools[i].files.count, 0);
    EXPECT_EQ(ImagePools[i].image, -1);
  }
}

TEST_F(ResourcesTest, ColoursAndNameTables) {
  LoadInterfaceResources();
  const uint32_t expected[16] = {0xFF0000, 0xFFFF00, 0x00FF00, 0x00FFFF, 0x0000FF, 0xFF00FF,
                                 0x800000, 0x808000, 0x008000, 0x008080, 0x000080, 0x800080,
                                 0x000000, 0x808080, 0xC0C0C0, 0xFFFFFF};
  // Each table colour gets a full 0xFF alpha byte ORed in; for example, index 6 must be
  // 0xFF800000.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(Resources.NamedColors[i], 0xFF000000u | expected[i]) << i;
  EXPECT_EQ(Resources.TextColor, 0xFFFFFFFFu);
  EXPECT_EQ(Resources.DimTextColor, 0xFF808080u);

  const char* channels[3] = {"Off", "Monoral", "Stereo"};
  for (int i = 0; i < 3; ++i) EXPECT_STREQ(Resources.ChannelNames[i], channels[i]);
  const char* directions[4] = {"\x81\xa9", "\x81\xaa", "\x81\xa8", "\x81\xab"};  // ← ↑ → ↓
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(Resources.DirectionNames[i], directions[i]);
  const char* colors[16] = {"Red",  "Yellow", "Lime",   "Aqua",  "Blue", "Fuchsia",
                            "Maroon", "Olive", "Green", "Teal",  "Navy", "Purple",
                            "Black", "Gray",  "Silver", "White"};
  for (int i = 0; i < 16; ++i) EXPECT_STREQ(Resources.ColorNames[i], colors[i]);
  EXPECT_EQ(std::string(Resources.LayerNames[0]), std::string("  \x81\x60 S"));
  // The length check pins the exact bytes: two spaces, a two-byte sequence, a space and S make 6.
  EXPECT_EQ(std::strlen(Resources.LayerNames[0]), 6u);
  EXPECT_STREQ(Resources.LayerNames[1], "S \x81\x60 C");
  EXPECT_STREQ(Resources.LayerNames[4], "M \x81\x60 F");
  EXPECT_EQ(std::string(Resources.LayerNames[5]), std::string("F \x81\x60"));
}

TEST_F(ResourcesTest, RealInterfaceFilesLoad) {
  SavePicture(dir.File("system/vorel egg.png"), 200, 120, {0xFF336699});
  SavePicture(dir.File("system/text - loop.png"), 80, 20, {0xFFFFFFFF});
  SavePicture(dir.File("system/cursor - seekbar.png"), 9, 9, {0xFFFFFFFF});
  // Four bands, top to bottom, one per tile.
  SavePicture(dir.File("system/cursor - arrow.png"), 100, 200,
              {0xFF100000, 0xFF200000, 0xFF300000, 0xFF400000});
  // A file with the right name but unreadable content must fail to load without stopping the rest.
  dir.Write("system/bar - body.png", "not a picture at all");
  SavePicture(dir.File("image/scenery/one.png"), 32, 24, {0xFF00FF00});

  LoadInterfaceResources();
  int w = 0, h = 0;
  ASSERT_EQ(GetImageSize(Resources.PanelBackImage, &w, &h), 0);
  EXPECT_EQ(w, 200);
  EXPECT_EQ(h, 120);
  EXPECT_GE(Resources.PanelLabelImages[22], 0);
  EXPECT_GE(Resources.SeekbarCursorImage, 0);
  EXPECT_EQ(Resources.BarBodyImage, -1) << "a broken file gives no image";
  // There is no file for BarEdgeImage at all, as opposed to the broken body file.
  EXPECT_EQ(Resources.BarEdgeImage, -1);
  EXPECT_EQ(Resources.PanelLabelImages[21], -1);
  for (int i = 0; i < 4; ++i) {
    const uint32_t* pixels = GetImagePixels(Resources.ArrowCursorImages[i], &w, &h);
    ASSERT_NE(pixels, nullptr) << i;
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 50);
    // Row 25, column 50 is the middle of each 50-row tile. Tile i must hold band i, so tile 2
    // reads 0x300000.
    EXPECT_EQ(pixels[25 * 100 + 50] & 0xffffff, 0x100000u * (i + 1)) << "tile " << i;
  }
  // The pools are scanned and their first images chosen.
  EXPECT_EQ(ImagePools[VisualLayer::Scenery].files.count, 1);
  // The scenery pool's chosen image is the 32x24 picture, not some other image.
  ASSERT_EQ(GetImageSize(ImagePools[VisualLayer::Scenery].image, &w, &h), 0);
  EXPECT_EQ(w, 32);
}

TEST_F(ResourcesTest, MissingCursorLeavesAllTilesInvalid) {
  SavePicture(dir.File("system/cursor - knob.png"), 20, 20, {0xFFFFFFFF});
  LoadInterfaceResources();
  EXPECT_GE(Resources.KnobCursorImage, 0);
  // With only the knob cursor present, none of the four arrow tiles gets a handle.
  for (ImageHandle tile : Resources.ArrowCursorImages) EXPECT_EQ(tile, -1);
}

TEST_F(ResourcesTest, FontsAreMade) {
  LoadInterfaceResources();
  // All four fonts must exist; the size of LabelFont is not checked.
  for (FontHandle font : {Resources.ValueFont, Resources.LabelFont, Resources.TextFont, Resources.ClockFont}) EXPECT_GE(font, 0);
  EXPECT_EQ(GetFontSize(Resources.ValueFont), 20);
  EXPECT_EQ(GetFontSize(Resources.TextFont), 16);
  EXPECT_EQ(GetFontSize(Resources.ClockFont), 12);
}

TEST_F(ResourcesTest, FirstImagesFollowTheNextSettings) {
  // The files hold only "x", so this test checks only the scan and the choice of index, not any
  // loading.
  for (int i = 0; i < 4; ++i) dir.Write("image/face/f" + std::to_string(i) + ".png", "x");
  dir.Write("image/loop/sub/deep.jpg", "x");
  Settings.FaceNext = -1;
  Settings.LoopNext = 1;
  LoadInterfaceResources();
  EXPECT_EQ(ImagePools[VisualLayer::Face].files.count, 4);
  // With FaceNext at -1 and four entries, the starting entry must not be index 0.
  EXPECT_NE(ImagePools[VisualLayer::Face].current, 0) << "a random entry other than the first";
  EXPECT_EQ(ImagePools[VisualLayer::Loop].files.count, 1);
  // With LoopNext at 1 and a single entry, the index still has to come out as 0.
  EXPECT_EQ(ImagePools[VisualLayer::Loop].current, 0);
  char name[256] = {};
  // The entry keeps its full relative path, including the subfolder, so the scan descends into
  // subfolders.
  ReadEntry(&ImagePools[VisualLayer::Loop].files, 0, name);
  EXPECT_STREQ(name, "image/loop/sub/deep.jpg");
}

TEST_F(ResourcesTest, SystemFolderChoice) {
  // Without a system folder of its own the show uses a built or installed one.
  std::string fallback = SystemFolder();
  EXPECT_NE(fallback, "system");
  // The fallback path must end in "/system" and differ from the local relative name.
  EXPECT_EQ(fallback.substr(fallback.size() - 7), "/system");
  char path[1024];
  SystemPath("guidance.txt", path, sizeof path);
  EXPECT_EQ(std::string(path), fallback + "/guidance.txt");

  fs::create_directories(dir.File("system"));
  EXPECT_STREQ(SystemFolder(), "system");
  SystemPath("vorel egg.png", path, sizeof path);
  EXPECT_STREQ(path, "system/vorel egg.png");

  char small[12];
  SystemPath("vorel egg.png", small, sizeof small);
  // "system/vorel egg.png" is 20 characters and cannot fit in 12 bytes, so the result is an empty
  // string rather than a cut-off path.
  EXPECT_STREQ(small, "") << "a cut path would name another file";
  SystemPath("x", small, sizeof small);
  // "system/x" is 8 characters plus the terminator, which fits in 12.
  EXPECT_STREQ(small, "system/x");
}

TEST_F(ResourcesTest, ShowWithUnusualNames) {
  std::string deep = "image/color/" + std::string(120, 'a') + "/" + std::string(100, 'b');
  SavePicture(dir.File(deep + "/long name.png"), 4, 4, {0xFFFFFFFF});
  SavePicture(dir.File("image/monochrome/\xe7\x94\xbb \xe5\x83\x8f.png"), 6, 4, {0xFFFFFFFF});
  // Each of these two pools has a single file, so setting the index to 0 loads exactly that file.
  Settings.ColorNext = 0;
  Settings.MonochromeNext = 0;
  LoadInterfaceResources();
  EXPECT_GE(ImagePools[VisualLayer::Monochrome].image, 0) << "spaces and UTF-8 in a name";
  // 12 + 121 + 101 + 14 = 248 characters: still within an entry.
  EXPECT_GE(ImagePools[VisualLayer::Color].image, 0);
}

}  // namespace
