#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "music/playlist.h"
#include "platform/file.h"
#include "platform/sys.h"
#include "settings/script.h"
#include "settings/settings.h"
#include "tests/support.h"
#include "visuals/pools.h"

namespace {

const double Pi = 3.14159265358979323846;

// Lines joined with CR LF, as the scripts are written on Windows.
std::string Crlf(std::initializer_list<const char*> lines) {
  std::string out;
  for (const char* line : lines) out += std::string(line) + "\r\n";
  return out;
}

class Script : public ::testing::Test {
 protected:
  void SetUp() override {
    StartVirtualPlatform();
    ResetLineReaderModule();
    into = new ChangeDir(dir.path);
  }
  void TearDown() override {
    delete into;
    ResetLineReaderModule();
    StopVirtualPlatform();
  }
  int Run(const std::string& bytes, const char* name = "song.ini", int offset = 0) {
    dir.Write(name, bytes);
    return RunScript(name, offset);
  }

  TempDir dir;
  ChangeDir* into = nullptr;
};

TEST_F(Script, KeywordLinesAndValueLines) {
  struct Case {
    const char* name;
    std::string script;
    int red;
  } cases[] = {
      {"each value line applies on its own", Crlf({"#RED", "50", "80"}), 80},
      {"a wrong letter case switches to keyword 0", Crlf({"#RED", "50", "#red", "70"}), 50},
      {"a value on the keyword line matches nothing", Crlf({"#RED 50", "30"}), 100},
      {"a trailing blank matches nothing", Crlf({"#RED ", "30"}), 100},
      {"value lines before the first keyword are ignored", Crlf({"30", "#GREEN", "1"}), 100},
      {"#COMENT opens a comment block", Crlf({"#RED", "10", "#COMENT", "20"}), 10},
      {"an unused slot's empty name never matches", Crlf({"#RED", "10", "#", "20"}), 10},
      {"comment and empty lines keep the keyword", Crlf({"#RED", "// 5", "", "40"}), 40},
      {"blanks before the number are skipped, text after it ignored",
       Crlf({"#RED", " \t+42 percent"}), 42},
      {"a line that is not a number changes nothing", Crlf({"#RED", "12", "x5", "- 5"}), 12},
      {"LF-only line ends are not line ends", "#RED\n50\n#GREEN\n7\n", 100},
      {"a UTF-8 BOM before the first keyword", "\xEF\xBB\xBF" + Crlf({"#RED", "55"}), 55},
      {"a NUL ends the line and skips the rest of its piece",
       Crlf({"#RED", "5"}) + std::string(1, '\0') + Crlf({"#RED", "60"}), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetSettingsModule();
    EXPECT_EQ(Run(c.script), 0);
    EXPECT_EQ(Settings.Red, c.red);
  }
}

// Every numeric keyword reaches its own field (7 lies inside every clamp range).
TEST_F(Script, EachKeywordSetsItsField) {
  SettingsRecord& s = Settings;
  struct IntCase {
    const char* keyword;
    int* field;
  } ints[] = {
      {"#WINDOW", &s.WindowMode},       {"#RED", &s.Red},
      {"#GREEN", &s.Green},             {"#BLUE", &s.Blue},
      {"#VOLUME", &s.Volume},           {"#DECAY", &s.Decay},
      {"#TIME", &s.Time},               {"#INTENSITY", &s.Intensity},
      {"#QUICKNESS", &s.Quickness},     {"#ANGLE", &s.Angle},
      {"#PITCH", &s.Pitch},             {"#MUSICNEXT", &s.MusicNext},
      {"#SCENERYNEXT", &s.SceneryNext}, {"#COLORNEXT", &s.ColorNext},
      {"#LOOPNEXT", &s.LoopNext},       {"#MONOCHROMENEXT", &s.MonochromeNext},
      {"#FACENEXT", &s.FaceNext},       {"#SHOWTITLE", &s.ShowTitle},
      {"#CONTROLPANEL", &s.ControlPanelMode}, {"#SHOTFILEFORMAT", &s.ShotFileFormat},
      {"#FIRSTMUSIC", &s.FirstMusic},   {"#LOCALLOOPSTART", &s.LocalLoopStart},
      {"#LOCALLOOPEND", &s.LocalLoopEnd},
  };
  for (const IntCase& c : ints) {
    SCOPED_TRACE(c.keyword);
    ResetSettingsModule();
    EXPECT_EQ(Run(Crlf({c.keyword, "7"})), 0);
    EXPECT_EQ(*c.field, 7);
  }
  struct RealCase {
    const char* keyword;
    double* field;
  } reals[] = {
      {"#LOCALVOLUME", &s.LocalVolume},         {"#LOCALINTENSITY", &s.LocalIntensity},
      {"#LOCALINTENSITY_S", &s.LocalIntensityS}, {"#LOCALINTENSITY_C", &s.LocalIntensityC},
      {"#LOCALINTENSITY_L", &s.LocalIntensityL}, {"#LOCALINTENSITY_M", &s.LocalIntensityM},
      {"#LOCALQUICKNESS", &s.LocalQuickness},
  };
  for (const RealCase& c : reals) {
    SCOPED_TRACE(c.keyword);
    ResetSettingsModule();
    EXPECT_EQ(Run(Crlf({c.keyword, " 0.25xyz"})), 0);
    EXPECT_EQ(*c.field, 0.25);
  }
  ResetSettingsModule();
  Run(Crlf({"#TITLE", " My Song ", "#ARTIST", "Someone", "#LYRICSPOSITION", "0,2"}));
  EXPECT_STREQ(Settings.Title, " My Song ");  // untrimmed
  EXPECT_STREQ(Settings.Artist, "Someone");
  EXPECT_EQ(Settings.LyricsVertical, 0);
  EXPECT_EQ(Settings.LyricsHorizontal, 2);
}

TEST_F(Script, CommaSeparatedValues) {
  struct Case {
    const char* line;
    int channel, interval, direction, color, thickness, layer;
  } waveform[] = {
      {"1,100", 1, 100, 0, 15, 1, 1},
      {"1 ,100", 1, 50, 0, 15, 1, 1},
      {"1, 100,\t3,4,5,0", 1, 100, 3, 4, 5, 0},
      {"0,7,x,9", 0, 7, 0, 15, 1, 1},
      {"Stereo", 2, 50, 0, 15, 1, 1},
  };
  for (const Case& c : waveform) {
    SCOPED_TRACE(c.line);
    ResetSettingsModule();
    Run(Crlf({"#WAVEFORM", c.line}));
    EXPECT_EQ(Settings.WaveformChannel, c.channel);
    EXPECT_EQ(Settings.WaveformInterval, c.interval);
    EXPECT_EQ(Settings.WaveformDirection, c.direction);
    EXPECT_EQ(Settings.WaveformColor, c.color);
    EXPECT_EQ(Settings.WaveformThickness, c.thickness);
    EXPECT_EQ(Settings.WaveformLayer, c.layer);
  }
  struct BpmCase {
    const char* line;
    double bpm, offset, amount;
  } bpm[] = {
      {"128.5,  4410,2", 128.5, 4410, 2},
      {"120 ,5,5", 120, 0, 1},
      {"90,1e3", 90, 1000, 1},
      {"nan,5,5", 0, 0, 1},  // not a usable number: changes nothing
      {"60,1e999", 60, 0, 1},
  };
  for (const BpmCase& c : bpm) {
    SCOPED_TRACE(c.line);
    ResetSettingsModule();
    Run(Crlf({"#LOCALBPM", c.line}));
    EXPECT_EQ(Settings.LocalBpm, c.bpm);
    EXPECT_EQ(Settings.LocalBpmOffset, c.offset);
    EXPECT_EQ(Settings.LocalBpmAmount, c.amount);
  }
}

TEST_F(Script, NumbersBeyond32BitsSaturate) {
  struct Case {
    const char* line;
    int expected;
  } cases[] = {
      {"2147483647", INT_MAX},  {"2147483648", INT_MAX},
      {"99999999999999999999999", INT_MAX}, {"-2147483648", INT_MIN},
      {"-99999999999", INT_MIN}, {"-2147483649", INT_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ResetSettingsModule();
    Run(Crlf({"#MUSICNEXT", c.line, "#WAVEFORM", (std::string("3,") + c.line).c_str()}));
    EXPECT_EQ(Settings.MusicNext, c.expected);
    EXPECT_EQ(Settings.WaveformInterval, c.expected);
  }
}

TEST_F(Script, EndOfRunClamps) {
  struct Case {
    const char* script;
    int red, time, pitch, loopStart, angle;
  } cases[] = {
      {"#RED\r\n250\r\n", 100, 60, 0, 0, 360},
      {"#RED\r\n-7\r\n", 0, 60, 0, 0, 360},
      {"#TIME\r\n0\r\n", 100, 1, 0, 0, 360},
      {"#TIME\r\n5000\r\n", 100, 3601, 0, 0, 360},
      {"#PITCH\r\n13\r\n", 100, 60, 12, 0, 360},
      {"#LOCALLOOPSTART\r\n-5\r\n", 100, 60, 0, -1, 360},
      {"#ANGLE\r\n-30\r\n", 100, 60, 0, 0, 0},
      {"#ANGLE\r\n400\r\n", 100, 60, 0, 0, 360},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ResetSettingsModule();
    EXPECT_EQ(Run(c.script), 0);
    EXPECT_EQ(Settings.Red, c.red);
    EXPECT_EQ(Settings.Time, c.time);
    EXPECT_EQ(Settings.Pitch, c.pitch);
    EXPECT_EQ(Settings.LocalLoopStart, c.loopStart);
    EXPECT_EQ(Settings.Angle, c.angle);
  }
  // The direction comes from the value as read, before the clamp.
  ResetSettingsModule();
  LoopDirection = 5.0;
  Run("#ANGLE\r\n-30\r\n");
  EXPECT_NEAR(LoopDirection, -Pi / 6, 1e-12);
  // 400 is 360 or more: a random direction in -pi..pi, not 400 degrees.
  LoopDirection = 5.0;
  Run("#ANGLE\r\n400\r\n");
  EXPECT_GE(LoopDirection, -Pi);
  EXPECT_LE(LoopDirection, Pi);
  EXPECT_NE(LoopDirection, 5.0);
  // A value line that does not scan derives nothing.
  LoopDirection = 5.0;
  Run("#ANGLE\r\nleft\r\n");
  EXPECT_EQ(LoopDirection, 5.0);
}

TEST_F(Script, MissingAndEmptyFiles) {
  ResetSettingsModule();
  Settings.Red = 250;  // out of range on purpose: only a complete run clamps it
  EXPECT_EQ(RunScript("missing.ini", 0), -1);
  EXPECT_EQ(Settings.Red, 250);
  EXPECT_EQ(RunScript(nullptr, 0), -1);
  EXPECT_EQ(Run("", "config.ini"), 0);
  EXPECT_EQ(Settings.Red, 100);
}

// Scripts are capped as events files are: up to 16 MB runs, anything larger
// is not read at all (a 110 MB one held its frame for seconds) and says so in
// one line.
TEST_F(Script, ScriptsLargerThan16MBAreNotRun) {
  const long limit = 16L << 20;
  struct Case {
    const char* name;
    long size;
    bool runs;
  } cases[] = {
      {"song.ini", limit, true},
      {"song.ini", limit + 1, false},
      {"config.ini", limit + 1, false},
      {"song.ini", 110L << 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.size) + " bytes");
    ResetSettingsModule();
    // A title first, then a long comment block up to the size.
    std::string head = Crlf({"#TITLE", "big", "#COMENT"});
    std::string line = "la la la, the night bus hums along the harbour road\r\n";
    std::string bytes = head;
    bytes.reserve((size_t)c.size);
    while ((long)(bytes.size() + line.size()) <= c.size) bytes += line;
    bytes.append((size_t)(c.size - (long)bytes.size()), 'x');
    testing::internal::CaptureStderr();
    int result = Run(bytes, c.name);
    std::string said = testing::internal::GetCapturedStderr();
    if (c.runs) {
      EXPECT_EQ(result, 0);
      EXPECT_STREQ(Settings.Title, "big");
      EXPECT_EQ(said, "");
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_STREQ(Settings.Title, "");
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
      EXPECT_NE(said.find(c.name), std::string::npos) << said;
      EXPECT_NE(said.find("16 MB"), std::string::npos) << said;
    }
  }
}

TEST_F(Script, CommentsAndSlashes) {
  ResetSettingsModule();
  Run(Crlf({"#TITLE", "/x"}));
  EXPECT_STREQ(Settings.Title, "/x");
  ResetSettingsModule();
  Run(Crlf({"#TITLE", "a", "//x"}));
  EXPECT_STREQ(Settings.Title, "a");
}

TEST_F(Script, LyricsWrapAfter32Lines) {
  ResetSettingsModule();
  Settings.LyricsFontSize = 24;
  std::string script = "#LYRICS\r\n";
  for (int i = 1; i <= 34; ++i) script += "line " + std::to_string(i) + "\r\n";
  Run(script);
  EXPECT_STREQ(Settings.Lyrics[0], "line 33");
  EXPECT_STREQ(Settings.Lyrics[1], "line 34");
  for (int slot = 2; slot < 32; ++slot)
    EXPECT_EQ(std::string(Settings.Lyrics[slot]), "line " + std::to_string(slot + 1));
  EXPECT_EQ(Settings.LyricsFontSize, -1);

  // A new "#LYRICS" empties all 32 and starts again at slot 0.
  Run(Crlf({"#LYRICS", "only"}));
  EXPECT_STREQ(Settings.Lyrics[0], "only");
  EXPECT_STREQ(Settings.Lyrics[1], "");
  EXPECT_STREQ(Settings.Lyrics[31], "");
}

// A 600-byte lyric line becomes three pieces; none splits a two-byte character.
TEST_F(Script, LongLinesBecomeSeveralValueLines) {
  const std::string sjis = "\x82\xA0";  // cp932 "あ"
  std::string line = std::string(254, 'a');
  for (int i = 0; i < 173; ++i) line += sjis;
  ResetSettingsModule();
  Run("#LYRICS\r\n" + line + "\r\n");
  EXPECT_EQ(std::string(Settings.Lyrics[0]), std::string(254, 'a'));
  EXPECT_EQ(std::strlen(Settings.Lyrics[1]), 254u);
  EXPECT_EQ(std::strlen(Settings.Lyrics[2]), 92u);
  EXPECT_EQ(std::string(Settings.Lyrics[1]).substr(0, 2), sjis);
  EXPECT_STREQ(Settings.Lyrics[3], "");
}

TEST_F(Script, TimedSectionsResumeAtTheByteAfterTheIfValue) {
  const std::string script = Crlf({"#LYRICS", "a", "b", "#IF", "88200", "#LYRICS", "c", "#IF",
                                   "176400", "#RED", "20", "#IF", "later", "#RED", "30"});
  for (int bom = 0; bom < 2; ++bom) {
    SCOPED_TRACE(bom ? "with BOM" : "without BOM");
    const std::string bytes = (bom ? "\xEF\xBB\xBF" : "") + script;
    const int shift = bom ? 3 : 0;
    ResetSettingsModule();
    ASSERT_EQ(Run(bytes), 1);
    EXPECT_EQ(Settings.IfPosition, 88200);
    // "#LYRICS\r\n" 9 + "a\r\n" 3 + "b\r\n" 3 + "#IF\r\n" 5 + "88200\r\n" 7.
    EXPECT_EQ(Settings.IfResumeOffset, 27 + shift);
    EXPECT_STREQ(Settings.Lyrics[0], "a");
    EXPECT_STREQ(Settings.Lyrics[1], "b");

    ASSERT_EQ(RunScript("song.ini", Settings.IfResumeOffset), 1);
    EXPECT_EQ(Settings.IfPosition, 176400);
    // + "#LYRICS\r\n" 9 + "c\r\n" 3 + "#IF\r\n" 5 + "176400\r\n" 8.
    EXPECT_EQ(Settings.IfResumeOffset, 52 + shift);
    EXPECT_STREQ(Settings.Lyrics[0], "c");
    EXPECT_STREQ(Settings.Lyrics[1], "");

    // An "#IF" value that is not a number still ends the run; the position stays.
    ASSERT_EQ(RunScript("song.ini", Settings.IfResumeOffset), 1);
    EXPECT_EQ(Settings.Red, 20);
    EXPECT_EQ(Settings.IfPosition, 176400);
    // + "#RED\r\n" 6 + "20\r\n" 4 + "#IF\r\n" 5 + "later\r\n" 7.
    EXPECT_EQ(Settings.IfResumeOffset, 74 + shift);

    ASSERT_EQ(RunScript("song.ini", Settings.IfResumeOffset), 0);
    EXPECT_EQ(Settings.Red, 30);
  }
  // Each section starts under keyword 0: values right after "#IF" are ignored.
  ResetSettingsModule();
  ASSERT_EQ(Run(Crlf({"#RED", "10", "#IF", "5", "20"})), 1);
  EXPECT_EQ(RunScript("song.ini", Settings.IfResumeOffset), 0);
  EXPECT_EQ(Settings.Red, 10);
  // A resume offset beyond a file that has shrunk reads nothing.
  EXPECT_EQ(RunScript("song.ini", 100000), 0);
  EXPECT_EQ(Settings.Red, 10);
}

TEST_F(Script, InitializeRunsConfigIniFromSongScriptsOnly) {
  dir.Write("config.ini", Crlf({"#GREEN", "40"}));
  struct Case {
    const char* name;
    std::string script;
    const char* title;
    double localVolume;
    int green;
  } cases[] = {
      {"title before is lost", Crlf({"#TITLE", "x", "#INITIALIZE", "1"}), "", 1.0, 40},
      {"title after stays", Crlf({"#INITIALIZE", "1", "#TITLE", "x"}), "x", 1.0, 40},
      {"per-song values before are lost", Crlf({"#LOCALVOLUME", "0.5", "#INITIALIZE", "1"}), "",
       1.0, 40},
      {"any other number does nothing",
       Crlf({"#LOCALVOLUME", "0.5", "#TITLE", "x", "#INITIALIZE", "2"}), "x", 0.5, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetSettingsModule();
    EXPECT_EQ(Run(c.script), 0);
    EXPECT_STREQ(Settings.Title, c.title);
    EXPECT_EQ(Settings.LocalVolume, c.localVolume);
    EXPECT_EQ(Settings.Green, c.green);
  }
  // Inside config.ini it does nothing (and does not run itself again).
  ResetSettingsModule();
  EXPECT_EQ(Run(Crlf({"#TITLE", "x", "#INITIALIZE", "1", "#RED", "3"}), "config.ini"), 0);
  EXPECT_STREQ(Settings.Title, "x");
  EXPECT_EQ(Settings.Red, 3);
  // From a script in memory it still runs the real config.ini.
  ResetSettingsModule();
  dir.Write("config.ini", Crlf({"#GREEN", "41"}));
  const std::string mem = Crlf({"#TITLE", "m", "#INITIALIZE", "1", "#BLUE", "9"});
  EXPECT_EQ(RunScriptMemory("song.ini", mem.data(), (int)mem.size(), 0), 0);
  EXPECT_STREQ(Settings.Title, "");
  EXPECT_EQ(Settings.Green, 41);
  EXPECT_EQ(Settings.Blue, 9);
}

// Layer lists are filled by hand: entries are a line feed and the path.
void FillPool(int layer, std::initializer_list<const char*> entries) {
  FileList& list = ImagePools[layer].files;
  list = FileList();
  for (const char* e : entries) {
    list.text.push_back('\n');
    list.lineStart.push_back((int)list.text.size());
    list.text.insert(list.text.end(), e, e + std::strlen(e));
    ++list.count;
  }
  list.text.push_back(0);
}

TEST_F(Script, LoadLayerImageByName) {
  FillPool(VisualLayer::Face, {"image/face/a.png", "image/face/smile.png", "image/face/sub/smile.png"});
  FillPool(VisualLayer::Scenery, {"image/scenery/beach.png"});
  FillPool(VisualLayer::Loop, {"image/loop/x.png", "image/loop/y.png"});
  struct Case {
    const char* script;
    int layer, start, expected;
  } cases[] = {
      {"#LOADFACE\r\nsmile.png\r\n", VisualLayer::Face, 0, 1},
      {"#LOADFACE\r\nsub/smile.png\r\n", VisualLayer::Face, 0, 2},
      {"#LOADFACE\r\nSmile.png\r\n", VisualLayer::Face, 0, 0},            // letter case counts
      {"#LOADFACE\r\nimage/face/a.png\r\n", VisualLayer::Face, 2, 2},     // names are without the folder
      {"#LOADSCENERY\r\nbeach.png\r\n", VisualLayer::Scenery, 3, 0},
      {"#LOADSCENERY\r\n*RANDOM\r\n", VisualLayer::Scenery, 3, 0},        // one image: image 0
      {"#LOADLOOP\r\n*RANDOM\r\n", VisualLayer::Loop, 0, 1},              // two images: the other one
      {"#LOADLOOP\r\n*RANDOM\r\n", VisualLayer::Loop, 1, 0},
      {"#LOADCOLOR\r\n*RANDOM\r\n", VisualLayer::Color, 4, 0},            // empty pool
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ImagePools[c.layer].current = c.start;
    Run(c.script);
    EXPECT_EQ(ImagePools[c.layer].current, c.expected);
  }
  LoadLayerImageByName(7, "x");  // no such layer: nothing happens
}

// Bad input must neither crash nor hang, and the clamps still hold afterwards.
TEST_F(Script, BadInputIsHarmless) {
  std::mt19937 rng(7);
  std::string noise(20000, 0);
  for (char& c : noise) c = (char)(rng() & 0xFF);
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary += (char)(i * 37 & 0xFF);
  std::string huge = "#TITLE\r\n" + std::string(10 * 1024 * 1024, 'z');
  struct Case {
    const char* name;
    const std::string* bytes;
  } cases[] = {{"random bytes", &noise}, {"binary x.ini", &binary}, {"10 MB line", &huge}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetSettingsModule();
    int result = Run(*c.bytes, "x.ini");
    EXPECT_TRUE(result == 0 || result == 1);
    EXPECT_GE(Settings.Red, 0);
    EXPECT_LE(Settings.Red, 100);
    EXPECT_GE(Settings.Decay, 1);
    EXPECT_LT(std::strlen(Settings.Title), 256u);
    for (const auto& line : Settings.Lyrics) EXPECT_LT(std::strlen(line), 256u);
    EXPECT_EQ(RunScriptMemory("x.ini", c.bytes->data(), (int)c.bytes->size(), 0), result);
  }
  // The 10 MB line: its last piece is the title.
  EXPECT_EQ(std::string(Settings.Title), std::string((10 * 1024 * 1024) % 255, 'z'));
}

}  // namespace

// A file saved with LF line ends, and a keyword line that names no keyword,
// are read by the same rules as before, and each is said once on stderr with
// the file, the line an editor shows it on, and what to do.
TEST_F(Script, LineFeedEndsAndUnknownKeywordsAreSaidOnceWithTheirLine) {
  const std::string longLine(300, 'a');  // read in two pieces, still one line
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> said;  // the lines expected on stderr, in part
  } cases[] = {
      {"LF line ends", "#RED\n10\n#GREEN\n20\n", {"vj-vorel: song.ini:1: ", "CR LF", "unix2dos 'song.ini'"}},
      {"one LF among CR LFs", "#RED\r\n10\r\n#GREEN\n20\r\n#BLUE\n3\n", {"song.ini:3: lines end with LF alone"}},
      {"a misspelt keyword", Crlf({"#RED", "10", "#REDD", "20", "// note", "#BLUE", "5"}),
       {"vj-vorel: song.ini:3: unknown keyword '#REDD'"}},
      {"a blank after a keyword", Crlf({"#RED ", "20"}), {"song.ini:1: unknown keyword '#RED '"}},
      {"after a long line", Crlf({"#COMENT", longLine.c_str(), "#NOPE", "1"}), {"song.ini:3: unknown keyword '#NOPE'"}},
      {"a lyric that starts with #", Crlf({"#LYRICS", "la la", "#1 hit"}), {"song.ini:3: unknown keyword '#1 hit'"}},
      {"known keywords and a comment block", Crlf({"#COMENT", "a comment", "#WAVEFORM", "1,2", "#LOCALBPM", "120"}),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetSettingsModule();
    ResetScriptModule();
    testing::internal::CaptureStderr();
    Run(c.script);
    const int red = Settings.Red, green = Settings.Green;
    Run(c.script);  // again, as a song's wrap or F5 runs it: nothing more is said
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Settings.Red, red);
    EXPECT_EQ(Settings.Green, green);
    size_t lines = (size_t)std::count(said.begin(), said.end(), '\n');
    EXPECT_EQ(lines, c.said.empty() ? 0u : 1u) << said;
    for (const std::string& part : c.said) EXPECT_NE(said.find(part), std::string::npos) << part << " in " << said;
  }

  // The rules themselves stay: LF-only lines run together and set nothing,
  // and the values under an unknown keyword are ignored.
  ResetSettingsModule();
  ResetScriptModule();
  testing::internal::CaptureStderr();
  Run("#RED\n10\n");
  EXPECT_EQ(Settings.Red, 100);
  Run(Crlf({"#RED", "10", "#REDD", "20"}), "other.ini");
  EXPECT_EQ(Settings.Red, 10);
  testing::internal::GetCapturedStderr();

  // A timed section read later names its own line.
  ResetSettingsModule();
  ResetScriptModule();
  testing::internal::CaptureStderr();
  ASSERT_EQ(Run(Crlf({"#RED", "10", "#IF", "5", "#GREENN", "20"})), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunScript("song.ini", Settings.IfResumeOffset), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("song.ini:5: unknown keyword '#GREENN'"), std::string::npos);
}
