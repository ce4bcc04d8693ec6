// The generated system folder and demo show: every file the program loads is
// there, loads, has the size its layout needs and is made the way it is drawn.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/gfx.h"
#include "platform/sound.h"
#include "platform/text.h"
#include "settings/script.h"
#include "settings/settings.h"
#include "tests/support.h"
#include "tools/common/demo_show.h"
#include "tools/common/system_folder.h"

namespace {

// Reads the whole file in binary, so CR LF pairs arrive unchanged. A missing file gives an empty
// string.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Splits on CR LF only; a bare LF stays inside its line. A final CR LF ends the loop without
// adding an empty line, so "a\r\nb\r\n" gives {"a", "b"}. A blank line between two CR LFs gives an
// empty string.
std::vector<std::string> SplitCrLf(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos) end = bytes.size();
    lines.push_back(bytes.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// One pixel's channels, each 0 to 255. All four are -1 when the pixel could not be read.
struct Rgb {
  int r, g, b, a;
};
// Reads one ARGB word from the row-major pixel buffer: alpha in the top byte, then red, green and
// blue. Outside the image, or without pixels, it returns -1 in every channel instead of reading
// past the buffer.
Rgb PixelAt(ImageHandle image, int x, int y) {
  int w = 0, h = 0;
  uint32_t* px = GetImagePixels(image, &w, &h);
  if (!px || x < 0 || y < 0 || x >= w || y >= h) return {-1, -1, -1, -1};
  uint32_t p = px[(size_t)y * (size_t)w + (size_t)x];
  return {(int)(p >> 16 & 255), (int)(p >> 8 & 255), (int)(p & 255), (int)(p >> 24)};
}
// Returns the largest red, green or blue value over all pixels, ignoring alpha. It returns 0 when
// the image has no pixels.
int Brightest(ImageHandle image) {
  int w = 0, h = 0, best = 0;
  uint32_t* px = GetImagePixels(image, &w, &h);
  for (int i = 0; px && i < w * h; ++i)
    best = std::max({best, (int)(px[i] >> 16 & 255), (int)(px[i] >> 8 & 255), (int)(px[i] & 255)});
  return best;
}

// The folder is made once for the suite; every test reads it.
class Content : public ::testing::Test {
 protected:
  // Builds the system folder once, with the platform running only for the build. The result and
  // error text are kept so each test can report a failed build itself.
  static void SetUpTestSuite() {
    shared = new TempDir;
    StartVirtualPlatform();
    made = content::MakeSystemFolder(shared->File("system"), &madeError);
    StopVirtualPlatform();
  }
  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
  }
  // The ASSERT here stops each test at once, showing the build error, when the shared folder was
  // not made.
  void SetUp() override {
    StartVirtualPlatform();
    ASSERT_EQ(made, 0) << madeError;
    dir = shared->File("system");
  }
  void TearDown() override { StopVirtualPlatform(); }
  static inline TempDir* shared = nullptr;
  // Starts at -1, so a suite setup that never ran counts as a failed build.
  static inline int made = -1;
  static inline std::string madeError;
  std::string dir;
  // A fresh per-test folder for tests that need to write files of their own.
  TempDir temp;
};

// The files of the system folder, with the sizes the layouts need (0 where
// the layout does not fix a size).
struct Expected {
  // The name inside the system folder. A width or height of 0 is not checked.
  const char* file;
  int width, height;
};
const Expected SystemFiles[] = {
    {"VJ vorel logo.png", 0, 0},          {"text - red.png", 0, 0},
    {"text - green.png", 0, 0},           {"text - blue.png", 0, 0},
    {"text - volume.png", 0, 0},          {"text - decay.png", 0, 0},
    {"text - time.png", 0, 0},            {"text - intensity.png", 0, 0},
    {"text - quickness.png", 0, 0},       {"text - angle.png", 0, 0},
    {"text - pitch.png", 0, 0},           {"text - scenery.png", 0, 0},
    {"text - color.png", 0, 0},           {"text - loop.png", 0, 0},
    {"text - monochrome.png", 0, 0},      {"text - face.png", 0, 0},
    {"text - waveform.png", 0, 0},        {"text - credit title.png", 0, 0},
    {"text - guidance.png", 0, 0},        {"text - playlist.png", 0, 0},
    {"vorel egg.png", 0, 0},              {"bar - body.png", 0, 30},
    {"bar - edge.png", 14, 30},           {"cursor - arrow.png", 100, 200},
    {"cursor - knob.png", 0, 0},          {"cursor - seekbar.png", 0, 0},
    {"back - waveform.png", 0, 0},        {"the eye - closed.png", 0, 0},
    {"the eye - opened.png", 0, 0},
};

// Each file must load, have a positive width and match any fixed size. It is unloaded before the
// next one.
TEST_F(Content, SystemImagesLoadWithTheSizesTheLayoutsNeed) {
  for (const Expected& e : SystemFiles) {
    std::string path = dir + "/" + e.file;
    ImageHandle image = LoadImage(path.c_str());
    ASSERT_NE(image, -1) << e.file;
    int w = 0, h = 0;
    GetImageSize(image, &w, &h);
    EXPECT_GT(w, 0) << e.file;
    if (e.width) {
      EXPECT_EQ(w, e.width) << e.file;
    }
    if (e.height) {
      EXPECT_EQ(h, e.height) << e.file;
    }
    UnloadImage(image);
  }
  ImageHandle tiles[4];
  // The 100 x 200 arrow sheet is cut into four tiles. Each must come out 100 x 50, a quarter of
  // the sheet's height.
  ASSERT_EQ(LoadImageTiles((dir + "/cursor - arrow.png").c_str(), 4, 1, 4, 100, 50, tiles), 0);
  for (ImageHandle t : tiles) {
    int w = 0, h = 0;
    GetImageSize(t, &w, &h);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 50);
  }
}

// Added without alpha: black around the letters, bright letters. Multiplied
// without alpha: white around the shape, dark inside. Drawn with alpha:
// transparent corners stored as zero.
TEST_F(Content, SystemImagesSuitTheWayTheyAreDrawn) {
  enum Kind { Added, Multiplied, WithAlpha };
  const struct {
    const char* file;
    Kind kind;
  } cases[] = {
      {"text - red.png", Added},          {"text - monochrome.png", Added},
      {"text - credit title.png", Added}, {"text - playlist.png", Added},
      {"the eye - closed.png", Added},    {"the eye - opened.png", Added},
      {"vorel egg.png", Multiplied},      {"back - waveform.png", Multiplied},
      {"cursor - seekbar.png", Multiplied}, {"VJ vorel logo.png", WithAlpha},
      {"cursor - knob.png", WithAlpha},   {"cursor - arrow.png", WithAlpha},
  };
  for (const auto& c : cases) {
    ImageHandle image = LoadImage((dir + "/" + c.file).c_str());
    ASSERT_NE(image, -1) << c.file;
    int w = 0, h = 0;
    GetImageSize(image, &w, &h);
    // Just off the middle: the seek bar's accent line runs through it.
    Rgb corner = PixelAt(image, 0, 0), centre = PixelAt(image, w / 2 + 3, h / 2 - 4);
    switch (c.kind) {
      case Added:
        // The corner must be pure black, yet somewhere a channel must exceed 200.
        EXPECT_EQ(corner.r + corner.g + corner.b, 0) << c.file;
        EXPECT_GT(Brightest(image), 200) << c.file << ": nothing bright was drawn";
        break;
      case Multiplied:
        // The corner must be pure white, with a channel sum of 765. The sampled centre must sum
        // below 240, which is dark.
        EXPECT_EQ(corner.r + corner.g + corner.b, 3 * 255) << c.file;
        EXPECT_LT(centre.r + centre.g + centre.b, 3 * 80) << c.file;
        break;
      case WithAlpha:
        // Both alpha and colour must be zero at the corner.
        EXPECT_EQ(corner.a, 0) << c.file;
        EXPECT_EQ(corner.r + corner.g + corner.b, 0) << c.file;
        break;
    }
    UnloadImage(image);
  }
}

// Tile 0 points up and tile 1 down: the opaque part of an up arrow is narrow
// near the top of its tile and wide near the bottom.
TEST_F(Content, ArrowTilesPointTheWayTheyAreUsed) {
  ImageHandle tiles[4];
  ASSERT_EQ(LoadImageTiles((dir + "/cursor - arrow.png").c_str(), 4, 1, 4, 100, 50, tiles), 0);
  // Counts pixels with alpha above 128 across the 100 columns of row y in one tile.
  auto opaqueWidth = [](ImageHandle t, int y) {
    int n = 0;
    for (int x = 0; x < 100; ++x) n += PixelAt(t, x, y).a > 128;
    return n;
  };
  for (int i = 0; i < 4; ++i) {
    // Even tiles point up and odd tiles down. Rows 14 and 36 sit above and below the middle of a
    // 50-row tile.
    bool up = i % 2 == 0;
    int nearTop = opaqueWidth(tiles[i], 14), nearBottom = opaqueWidth(tiles[i], 36);
    if (up) {
      EXPECT_LT(nearTop, nearBottom) << "tile " << i;
    } else {
      EXPECT_GT(nearTop, nearBottom) << "tile " << i;
    }
  }
}

// The bar's body is stretched between the two edges: the edge's inner
// column must continue the body's column, or a seam shows.
TEST_F(Content, BarEdgeJoinsTheBodyWithoutASeam) {
  ImageHandle body = LoadImage((dir + "/bar - body.png").c_str());
  ImageHandle edge = LoadImage((dir + "/bar - edge.png").c_str());
  // Column 0 of the body and column 0 of the edge are compared row by row over the 30-pixel
  // height. Each channel may differ by at most 24.
  for (int y = 0; y < 30; ++y) {
    Rgb b = PixelAt(body, 0, y), e = PixelAt(edge, 0, y);
    EXPECT_NEAR(b.r, e.r, 24) << "row " << y;
    EXPECT_NEAR(b.g, e.g, 24) << "row " << y;
    EXPECT_NEAR(b.b, e.b, 24) << "row " << y;
  }
  // Column 13 is the outermost column of the 14-pixel-wide edge, taken on its top row.
  Rgb outside = PixelAt(edge, 13, 0);
  EXPECT_GT(outside.r + outside.g + outside.b, 3 * 200) << "the rounded end leaves its corner untouched";
}

TEST_F(Content, SoundsArePleasantShortCdQualityWavs) {
  for (const char* name : {"startup sound.wav", "shutdown sound.wav"}) {
    std::string path = dir + "/" + name, bytes = ReadBytes(path);
    // More than 44 bytes means at least a canonical WAV header is present.
    ASSERT_GT(bytes.size(), 44u) << name;
    EXPECT_EQ(bytes.substr(0, 4), "RIFF") << name;
    EXPECT_EQ(bytes.substr(8, 4), "WAVE") << name;
    // The fmt chunk fields are read at fixed offsets from its tag: format at +8, channels at +10,
    // the 32-bit rate at +12 and bits per sample at +22.
    size_t fmt = bytes.find("fmt ");
    ASSERT_NE(fmt, std::string::npos) << name;
    // Little-endian 16-bit read. The unsigned char cast stops bytes of 128 and above from
    // sign-extending.
    auto u16 = [&](size_t at) { return (int)(unsigned char)bytes[at] | (int)(unsigned char)bytes[at + 1] << 8; };
    EXPECT_EQ(u16(fmt + 8), 1) << "PCM";
    EXPECT_EQ(u16(fmt + 10), 2) << "channels";
    EXPECT_EQ(u16(fmt + 12) | u16(fmt + 14) << 16, 44100);
    EXPECT_EQ(u16(fmt + 22), 16) << "bits";

    SampleBufferHandle buffer = DecodeSoundFile(path.c_str());
    ASSERT_NE(buffer, -1) << name;
    int frames = GetSampleBufferFrames(buffer);
    // The length must lie between 1 and 2 seconds at 44100 frames a second.
    EXPECT_GE(frames, 44100) << name;
    EXPECT_LE(frames, 2 * 44100) << name;
    int peak = 0, l = 0, r = 0;
    // Every 7th frame is sampled for the peak. Frames that fail to read are skipped.
    for (int i = 0; i < frames; i += 7)
      if (ReadSampleFrame(buffer, i, &l, &r) == 0) peak = std::max({peak, std::abs(l), std::abs(r)});
    EXPECT_GT(peak, 8000) << name << " is nearly silent";
    // Below 32767, full scale for 16 bits, the sound does not clip.
    EXPECT_LT(peak, 32767) << name << " clips";
    ReadSampleFrame(buffer, frames - 1, &l, &r);
    // The last frame must be near silence, with |l| + |r| under 200.
    EXPECT_LT(std::abs(l) + std::abs(r), 200) << name << " ends with a click";
    DeleteSampleBuffer(buffer);
  }
}

// CR LF lines of valid UTF-8 that fit where they are drawn: the guidance in
// the 220-pixel column from x = 6, 17 pixels a line from y = 58; the credit
// title centred, 20 pixels a line from y = 170.
TEST_F(Content, HelpTextsFitTheirColumns) {
  FontHandle textFont = CreateFont("ＭＳ 明朝", 16, 5, 1);
  // A handle of -1 means the font could not be made, and no widths could be measured.
  ASSERT_NE(textFont, -1);
  const struct {
    const char* file;
    int maxWidth, maxLines;
  } cases[] = {{"guidance.txt", 220 - 6 - 2, (480 - 16 - 58) / 17 + 1}, {"credit title.txt", 640, (480 - 16 - 170) / 20 + 1}};
  for (const auto& c : cases) {
    std::string bytes = ReadBytes(dir + "/" + c.file);
    ASSERT_FALSE(bytes.empty()) << c.file;
    // The text must end with CR LF, and no LF may appear without a CR before it.
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n") << c.file;
    for (size_t i = 0; i < bytes.size(); ++i)
      if (bytes[i] == '\n') {
        EXPECT_TRUE(i > 0 && bytes[i - 1] == '\r') << c.file << ": bare LF at " << i;
      }
    EXPECT_EQ(IsValidUtf8(bytes.data(), (int)bytes.size()), 1) << c.file;
    std::vector<std::string> lines = SplitCrLf(bytes);
    EXPECT_LE((int)lines.size(), c.maxLines) << c.file << ": lines run off the bottom";
    for (const std::string& line : lines) {
      EXPECT_LT(line.size(), 256u);
      // Each line is measured in the same font the limit assumes.
      EXPECT_LE(GetTextWidth(line.c_str(), textFont), c.maxWidth) << c.file << ": " << line;
    }
  }
  std::string credits = ReadBytes(dir + "/credit title.txt");
  // The credit title must name these libraries and fonts.
  for (const char* library : {"VJ vorel", "SDL2", "SDL2_ttf", "libpng", "libjpeg-turbo", "libvorbis", "libmpg123",
                              "libsndfile", "fontconfig", "IPA fonts"})
    EXPECT_NE(credits.find(library), std::string::npos) << library;
  std::string guidance = ReadBytes(dir + "/guidance.txt");
  // The guidance must mention each of these keys and key pairs.
  for (const char* key :
       {"F1", "F5", "F7", "F8", "F9", "F10", "F11", "F12", "Esc", "C+T", "I+C", "F+W", "D+B", "Left/Right", "Space"})
    EXPECT_NE(guidance.find(key), std::string::npos) << key;
  DeleteFont(textFont);
}

// Every library the program links (as the build file lists them) is named on
// the credit title: a library added to the link line without a credit fails.
TEST_F(Content, TheCreditTitleNamesEveryLibraryTheProgramLinks) {
  // The build file's name of a library and how the credit names it.
  const std::map<std::string, std::vector<std::string>> credited = {
      {"SDL2", {"SDL2"}},          {"SDL2TTF", {"SDL2_ttf", "FreeType"}},
      {"PNG", {"libpng", "zlib"}}, {"JPEG", {"libjpeg-turbo"}},
      {"VORBISFILE", {"libogg", "libvorbis"}},
      {"MPG123", {"libmpg123"}},   {"SNDFILE", {"libsndfile"}},
      {"FONTCONFIG", {"fontconfig"}}, {"ALSA", {"alsa-lib"}}, {"AUBIO", {"aubio"}},
      {"RTMIDI", {"RtMidi"}},      {"LIBLO", {"liblo"}},       {"JACK", {"JACK"}},
      {"FFMPEG", {"FFmpeg", "libavformat", "libavcodec", "libswscale", "libavutil", "x264"}},
  };
  // Reads the build file from the source tree. linked runs from the program's link call up to the
  // first ')' after it.
  std::string cmake = ReadBytes(std::string(VJ_SOURCE_DIR) + "/CMakeLists.txt");
  size_t start = cmake.find("target_link_libraries(vjvorel PUBLIC");
  ASSERT_NE(start, std::string::npos);
  std::string linked = cmake.substr(start, cmake.find(')', start) - start);
  std::string credits = ReadBytes(dir + "/credit title.txt");
  // Walks each PkgConfig:: target. Adding 11 skips that prefix, and the name ends at a space,
  // newline, tab or ')'. If a name runs to the end of linked, find_first_of gives npos and substr
  // takes the rest.
  for (size_t at = linked.find("PkgConfig::"); at != std::string::npos; at = linked.find("PkgConfig::", at + 1)) {
    size_t end = linked.find_first_of(" \n\t)", at);
    std::string name = linked.substr(at + 11, end - at - 11);
    auto credit = credited.find(name);
    // A target missing from the map fails the test, and the loop goes on to check the remaining
    // targets.
    if (credit == credited.end()) {
      ADD_FAILURE() << "the program links " << name << ": name it on the credit title";
      continue;
    }
    for (const std::string& words : credit->second) EXPECT_NE(credits.find(words), std::string::npos) << words;
  }
  // Proves the link line was really found and cut. Without this check, an empty cut would give the
  // loop nothing to check and the test would pass.
  EXPECT_NE(linked.find("PkgConfig::FFMPEG"), std::string::npos) << "the link line was read: " << linked;
  EXPECT_NE(credits.find("IPA fonts"), std::string::npos);
}

TEST_F(Content, RunsAgainIntoAFolderThatHoldsAnOlderOne) {
  // This local dir hides the fixture's member. It points into the per-test folder, not the shared
  // one.
  std::string dir = temp.File("system"), error;
  temp.Write("system/guidance.txt", std::string(5000, 'x'));
  ASSERT_EQ(content::MakeSystemFolder(dir, &error), 0) << error;
  EXPECT_LT(ReadBytes(dir + "/guidance.txt").size(), 2000u) << "the old file was not replaced";
  // A regular file where a parent folder is needed must make the build return -1 and fill the
  // error text.
  temp.Write("blocked", "a file where the folder should be");
  EXPECT_EQ(content::MakeSystemFolder(temp.File("blocked/system"), &error), -1);
  EXPECT_FALSE(error.empty());
}

// ---- the demo show --------------------------------------------------------------

// Made once for the suite, with short songs to keep it fast; the scripts
// still describe the whole songs.
class DemoShow : public ::testing::Test {
 protected:
  // The show is built once with songs cut to two bars. Its result is kept for each test to check
  // through MakeShow.
  static void SetUpTestSuite() {
    shared = new TempDir;
    StartVirtualPlatform();
    content::DemoOptions options;
    options.maxBars = 2;
    made = content::MakeDemoShow(shared->path, options, &madeError);
    StopVirtualPlatform();
  }
  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
  }
  void SetUp() override { StartVirtualPlatform(); }
  void TearDown() override { StopVirtualPlatform(); }
  // Stops the calling test with the build error when the shared show was not made.
  void MakeShow() { ASSERT_EQ(made, 0) << madeError; }
  static inline TempDir* shared = nullptr;
  static inline int made = -1;
  static inline std::string madeError;
  // Bound when each test's fixture is constructed, after SetUpTestSuite has created shared.
  TempDir& temp = *shared;
};

TEST_F(DemoShow, SongsInTheThreeFormatsDecodeWithTheirScripts) {
  MakeShow();
  const struct {
    const char* song;
    // For example, Morning Circuit lasts 0.5 + 4 + 1.5 = 6 s, or 264600 frames. The allowed error
    // is 2400 frames.
    double seconds;  // two bars, the lead-in and 1.5 s of tail
  } songs[] = {
      {"music/Morning Circuit.wav", 0.5 + 2 * 2.0 + 1.5},
      {"music/Night Bus.mp3", 0.25 + 2 * 1.92 + 1.5},
      {"music/chill/Glass Harbour.ogg", 0.0 + 2 * 2.5 + 1.5},
  };
  for (const auto& s : songs) {
    std::string path = temp.File(s.song);
    SampleBufferHandle buffer = DecodeSoundFile(path.c_str());
    ASSERT_NE(buffer, -1) << s.song;
    EXPECT_EQ(GetSampleBufferRateHz(buffer), 44100) << s.song;
    EXPECT_NEAR(GetSampleBufferFrames(buffer), s.seconds * 44100, 2400) << s.song;
    DeleteSampleBuffer(buffer);
    // Swaps the three-letter extension for "ini". This works for wav, mp3 and ogg alike.
    std::string script = path.substr(0, path.size() - 3) + "ini";
    EXPECT_TRUE(std::filesystem::exists(script)) << script;
  }
}

// The scripts go through the program's own interpreter; the sample positions
// are worked out from each song's tempo, lead-in and bar plan.
TEST_F(DemoShow, ScriptsSetTitlesBeatsLoopsAndTimedLyrics) {
  MakeShow();
  RestoreDefaults();
  ASSERT_EQ(RunScript(temp.File("music/Morning Circuit.ini").c_str(), 0), 0);
  EXPECT_STREQ(Settings.Title, "Morning Circuit");
  EXPECT_STREQ(Settings.Artist, "VJ vorel demo band");
  EXPECT_DOUBLE_EQ(Settings.LocalBpm, 120.0);
  EXPECT_DOUBLE_EQ(Settings.LocalBpmOffset, 22050.0);          // 0.5 s lead-in
  // At 120 bpm a bar lasts 2 s, so bar 6 starts at 12.5 s x 44100 = 551250.
  EXPECT_EQ(Settings.LocalLoopStart, 551250);                  // bar 6: 0.5 + 6 x 2 s
  EXPECT_EQ(Settings.LocalLoopEnd, 2315250);                   // bar 26: 0.5 + 26 x 2 s
  EXPECT_STREQ(Settings.Lyrics[0], "good morning");

  RestoreDefaults();
  const char* bus = "music/Night Bus.ini";
  std::string busPath = temp.File(bus);
  // In the sequence shown, a return of 1 comes with IfPosition and IfResumeOffset set. Passing
  // IfResumeOffset back continues the script until it finally returns 0. Here 125 bpm gives 1.92 s
  // bars, and the 0.25 s lead-in is 11025 frames.
  ASSERT_EQ(RunScript(busPath.c_str(), 0), 1);
  EXPECT_DOUBLE_EQ(Settings.LocalBpm, 125.0);
  EXPECT_DOUBLE_EQ(Settings.LocalBpmOffset, 11025.0);
  EXPECT_STREQ(Settings.Lyrics[0], "city lights");
  EXPECT_EQ(Settings.IfPosition, 349713);  // bar 4: 0.25 + 4 x 1.92 s
  ASSERT_EQ(RunScript(busPath.c_str(), Settings.IfResumeOffset), 1);
  EXPECT_STREQ(Settings.Lyrics[0], "ride the night bus");
  EXPECT_EQ(Settings.IfPosition, 1027089);  // bar 12: 0.25 + 12 x 1.92 s
  ASSERT_EQ(RunScript(busPath.c_str(), Settings.IfResumeOffset), 1);
  EXPECT_STREQ(Settings.Lyrics[0], "(the streets are quiet)");
  // The second lyric line stays empty until the script's last part.
  EXPECT_STREQ(Settings.Lyrics[1], "");
  ASSERT_EQ(RunScript(busPath.c_str(), Settings.IfResumeOffset), 0);
  EXPECT_STREQ(Settings.Lyrics[1], "until the morning");

  RestoreDefaults();
  ASSERT_EQ(RunScript(temp.File("music/chill/Glass Harbour.ini").c_str(), 0), 0);
  // -1 in LocalLoopStart shows that this song sets no loop.
  EXPECT_EQ(Settings.LocalLoopStart, -1);
  EXPECT_STREQ(Settings.Title, "硝子の港 Glass Harbour");

  RestoreDefaults();
  // Volume is set to 5 first, so reading 90 afterwards proves the config set it.
  Settings.Volume = 5;
  ASSERT_EQ(RunScript(temp.File("config.ini").c_str(), 0), 0);
  EXPECT_EQ(Settings.Volume, 90);
  EXPECT_EQ(Settings.WindowMode, 1);
  EXPECT_EQ(Settings.Time, 60);
  EXPECT_EQ(Settings.ShotFileFormat, 2);
  EXPECT_EQ(Settings.FaceNext, 1);
  EXPECT_EQ(Settings.WaveformInterval, 50);
  EXPECT_EQ(Settings.ShowTitle, 240);
  // Each keyword must stand on a CR LF line of its own in the config file.
  std::string config = ReadBytes(temp.File("config.ini"));
  for (const char* keyword : {"#WINDOW", "#RED", "#GREEN", "#BLUE", "#VOLUME", "#DECAY", "#TIME", "#INTENSITY",
                              "#QUICKNESS", "#ANGLE", "#PITCH", "#WAVEFORM", "#MUSICNEXT", "#SCENERYNEXT",
                              "#COLORNEXT", "#LOOPNEXT", "#MONOCHROMENEXT", "#FACENEXT", "#SHOWTITLE",
                              "#CONTROLPANEL", "#SHOTFILEFORMAT", "#FIRSTMUSIC", "#LYRICSPOSITION"})
    EXPECT_NE(config.find(std::string("\r\n") + keyword + "\r\n"), std::string::npos) << keyword;
}

// The picture follows the loudness, so the songs must have quiet and loud
// passages: the drop is several times louder than the intro.
TEST_F(DemoShow, SongsHaveQuietAndLoudPassages) {
  // Renders each song in memory, without the built show. It renders through the first bar marked
  // 'D', since bar indices follow the sections string.
  for (const content::SongPlan& plan : content::DemoSongs()) {
    std::string sections = plan.sections;
    int drop = (int)sections.find('D');
    content::DemoOptions options;
    options.maxBars = drop + 1;
    synth::Stereo song = content::RenderSong(plan, options);
    // RMS of the left channel over one bar's frames, from BarFrame(bar) up to BarFrame(bar + 1).
    auto rms = [&](int bar) {
      int from = content::BarFrame(plan, bar), to = content::BarFrame(plan, bar + 1);
      double sum = 0;
      for (int i = from; i < to; ++i) sum += (double)song.left[(size_t)i] * song.left[(size_t)i];
      return std::sqrt(sum / (to - from));
    };
    EXPECT_GT(rms(drop), 3.0 * rms(0)) << plan.path;
    EXPECT_GT(rms(0), 0.005) << plan.path << ": the intro is silent";
  }
}

TEST_F(DemoShow, EachLayerFolderHoldsImagesOfEveryFormatAndSeveralSizes) {
  MakeShow();
  std::set<std::string> sizes;
  bool inSubfolder = false;
  for (const char* layer : {"scenery", "color", "loop", "monochrome", "face"}) {
    std::string folder = temp.File(std::string("image/") + layer);
    std::set<std::string> extensions;
    int count = 0;
    // The recursive walk also reaches subfolders. A file whose parent is not the layer folder
    // itself marks inSubfolder.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      ++count;
      extensions.insert(entry.path().extension().string());
      if (entry.path().parent_path() != folder) inSubfolder = true;
      ImageHandle image = LoadImage(entry.path().c_str());
      ASSERT_NE(image, -1) << entry.path();
      int w = 0, h = 0;
      GetImageSize(image, &w, &h);
      sizes.insert(std::to_string(w) + "x" + std::to_string(h));
      UnloadImage(image);
    }
    // Each layer needs at least three files in exactly the three formats. The subfolder and size
    // checks after the loop hold across all layers together.
    EXPECT_GE(count, 3) << layer;
    EXPECT_EQ(extensions, (std::set<std::string>{".bmp", ".jpg", ".png"})) << layer;
  }
  EXPECT_TRUE(inSubfolder);
  EXPECT_TRUE(sizes.count("640x480"));
  EXPECT_TRUE(sizes.count("1280x720") || sizes.count("1920x1080"));
  EXPECT_TRUE(sizes.count("320x240"));
  EXPECT_TRUE(std::filesystem::exists(temp.File("config.ini")));
}

// Loop images are tiled edge to edge: the last column must lead into the
// first as smoothly as neighbouring columns lead into each other (and the
// same for rows). Face images are white features on black. Monochrome
// images are grey.
TEST_F(DemoShow, LayerImagesSuitTheirLayers) {
  MakeShow();
  // Loads each regular file under a layer folder, passes its file name and handle to check, then
  // unloads it.
  auto eachImage = [&](const char* layer, auto check) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(temp.File(std::string("image/") + layer))) {
      if (!entry.is_regular_file()) continue;
      ImageHandle image = LoadImage(entry.path().c_str());
      ASSERT_NE(image, -1);
      check(entry.path().filename().string(), image);
      UnloadImage(image);
    }
  };
  // Sum of the absolute red, green and blue differences between two pixels.
  auto diff = [](Rgb a, Rgb b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); };
  eachImage("loop", [&](const std::string& name, ImageHandle image) {
    int w = 0, h = 0;
    GetImageSize(image, &w, &h);
    double seamX = 0, innerX = 0, seamY = 0, innerY = 0;
    for (int y = 0; y < h; ++y) {
      seamX += diff(PixelAt(image, w - 1, y), PixelAt(image, 0, y));
      innerX += diff(PixelAt(image, w / 2 - 1, y), PixelAt(image, w / 2, y));
    }
    for (int x = 0; x < w; ++x) {
      seamY += diff(PixelAt(image, x, h - 1), PixelAt(image, x, 0));
      innerY += diff(PixelAt(image, x, h / 2 - 1), PixelAt(image, x, h / 2));
    }
    // The average wrap-around step must stay under 3 x the middle step + 6. A smooth image with an
    // inner step of 2 may have a seam of up to 12.
    EXPECT_LT(seamX / h, 3.0 * innerX / h + 6.0) << name;
    EXPECT_LT(seamY / w, 3.0 * innerY / w + 6.0) << name;
  });
  eachImage("face", [&](const std::string& name, ImageHandle image) {
    int w = 0, h = 0;
    uint32_t* px = GetImagePixels(image, &w, &h);
    double sum = 0;
    // Averages the low byte, which PixelAt reads as blue, over all pixels.
    for (int i = 0; i < w * h; ++i) sum += (px[i] & 255);
    EXPECT_LT(sum / (w * h), 70.0) << name << " is not mostly black";
    EXPECT_GT(Brightest(image), 220) << name << " has no white features";
  });
  eachImage("monochrome", [&](const std::string& name, ImageHandle image) {
    int w = 0, h = 0;
    uint32_t* px = GetImagePixels(image, &w, &h);
    int worst = 0;
    // Every 13th pixel is sampled. Red, green and blue may differ by at most 8 for the image to
    // count as grey.
    for (int i = 0; i < w * h; i += 13) {
      int r = px[i] >> 16 & 255, g = px[i] >> 8 & 255, b = px[i] & 255;
      worst = std::max({worst, std::abs(r - g), std::abs(g - b)});
    }
    EXPECT_LE(worst, 8) << name << " is not grey";
  });
}

}  // namespace
