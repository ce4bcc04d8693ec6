// Rendering a show to a video file: the file's streams, its pictures against
// the frame loop's own, its sound against the virtual device's, scripted
// events, and the failures that must leave nothing behind.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/options.h"
#include "app/render.h"
#include "platform/file.h"
#include "platform/gfx.h"
#include "platform/image_codec.h"
#include "platform/sound.h"
#include "platform/sys.h"
#include "platform/video_reader.h"
#include "tests/sound_fixtures.h"
#include "tests/support.h"
#include "tools/common/system_folder.h"

namespace {

constexpr int kRate = 44100;
// The virtual clock starts at 1000 ms and the frame loop seeds from it: a
// render with this seed makes the same choices as a plain virtual run.
constexpr const char* kPlainRunSeed = "1000";

// The song: a tone that fades in for half a second, then eighths of a second
// of tone and of silence, then tone again.
std::vector<int16_t> PatternSong(double seconds) {
  int frames = (int)(seconds * kRate);
  std::vector<int16_t> out((size_t)frames * 2);
  for (int i = 0; i < frames; ++i) {
    double t = (double)i / kRate;
    bool quiet = (t >= 0.625 && t < 0.75) || (t >= 0.875 && t < 1.0);
    int16_t v = quiet ? 0 : (int16_t)(0.6 * 32767 * std::sin(2 * M_PI * 440.0 * t));
    out[(size_t)i * 2] = out[(size_t)i * 2 + 1] = v;
  }
  return out;
}

bool WritePicture(const std::string& path, uint32_t seed) {
  std::vector<uint32_t> px(640 * 480);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      px[(size_t)y * 640 + x] = 0xFF000000u | (uint32_t)((x * 255 / 639) ^ seed) << 16 |
                                (uint32_t)(y * 255 / 479) << 8 | (uint32_t)(((x / 40 + y / 40) & 1) * 200);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  return EncodeImageFile(path.c_str(), px.data(), 640, 480, 640, 0, FormatPng, 1) == 0;
}

struct RenderRun {
  int code = -1;
  std::string stderrText;
};

// The program's render path as main takes it: options, then the video and the
// events (named from here), then the show folder.
RenderRun RenderShowTo(const std::string& show, std::vector<std::string> args, int quality = 0,
                       void (*beforeRun)() = nullptr) {
  std::vector<const char*> argv{"vj-vorel"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  ProgramOptions options;
  char error[256];
  RenderRun run;
  if (ParseOptions((int)argv.size(), argv.data(), &options, error, sizeof error) != 0) {
    ADD_FAILURE() << error;
    return run;
  }
  VideoWriterConfig config;
  config.quality = quality;
  PlatformShutdown();
  ResetAllModules();
  testing::internal::CaptureStderr();
  run.code = StartRender(options, &config);
  if (run.code == 0) {
    ChangeDir in(show);
    if (beforeRun) beforeRun();
    run.code = RunRender(options);
  }
  run.stderrText = testing::internal::GetCapturedStderr();
  ResetAllModules();
  return run;
}

// A plain virtual run of the frame loop: the picture presented in frame
// `frame` and the virtual device's output up to frame `last`.
struct LiveRun {
  int frame = 0, last = 0;
  std::vector<uint32_t> picture;
  std::vector<int16_t> sound;
};

void TakeLiveFrame(int top, void* user) {
  auto* run = static_cast<LiveRun*>(user);
  int16_t chunk[2 * 4096];
  int got;
  while ((got = SoundTakeVirtualOutput(chunk, 4096)) > 0) run->sound.insert(run->sound.end(), chunk, chunk + 2 * got);
  if (top == run->frame + 2) {  // frame `frame` has been presented
    int w = 0, h = 0;
    const uint32_t* px = GetImagePixels(BackBuffer, &w, &h);
    if (px) run->picture.assign(px, px + (size_t)w * h);
  }
  if (top == run->last + 2) VirtualRequestClose();
}

LiveRun RunLive(const std::string& show, int frame, int last) {
  LiveRun run;
  run.frame = frame;
  run.last = last;
  PlatformShutdown();
  ResetAllModules();
  UseVirtualBackend(1);
  ChangeDir in(show);
  VirtualSetFrameHook(TakeLiveFrame, &run);
  EXPECT_EQ(RunProgram(), 0);
  VirtualSetFrameHook(nullptr, nullptr);
  ResetAllModules();
  return run;
}

double Rms(const std::vector<int16_t>& stereo, double fromSeconds, double toSeconds) {
  size_t a = (size_t)(fromSeconds * kRate) * 2, b = std::min((size_t)(toSeconds * kRate) * 2, stereo.size());
  double sum = 0;
  for (size_t i = a; i < b; ++i) sum += (double)stereo[i] * stereo[i];
  return b > a ? std::sqrt(sum / (double)(b - a)) : 0.0;
}

struct Difference {
  int maxChannel = 0;
  double meanChannel = 0;
  int x1 = 640, y1 = 480, x2 = -1, y2 = -1;  // the box of the pixels that differ
  int count = 0;
};

Difference Compare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  Difference d;
  if (a.size() != 640u * 480u || b.size() != a.size()) {
    d.maxChannel = 999;
    return d;
  }
  double sum = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      uint32_t p = a[(size_t)y * 640 + x], q = b[(size_t)y * 640 + x];
      int most = 0;
      for (int shift = 0; shift <= 16; shift += 8) {
        int diff = std::abs((int)(p >> shift & 255) - (int)(q >> shift & 255));
        most = std::max(most, diff);
        sum += diff;
      }
      d.maxChannel = std::max(d.maxChannel, most);
      if (most > 0) {
        ++d.count;
        d.x1 = std::min(d.x1, x);
        d.y1 = std::min(d.y1, y);
        d.x2 = std::max(d.x2, x);
        d.y2 = std::max(d.y2, y);
      }
    }
  d.meanChannel = sum / (640.0 * 480.0 * 3.0);
  return d;
}

// The Red knob's panel, held from frame 150, in the first video and not in
// the second: in frames 150 and 155 they differ in its place at the bottom alone.
void ExpectThePanelAloneDiffers(const VideoContents& withPanel, const VideoContents& without) {
  for (int k : {150, 155}) {
    SCOPED_TRACE(k);
    Difference d = Compare(withPanel.frames[(size_t)k], without.frames[(size_t)k]);
    EXPECT_GT(d.count, 500);
    EXPECT_GE(d.y1, 300);
    EXPECT_GE(d.x1, 160);
    EXPECT_LE(d.x2, 480);
  }
}

// One small show for the suite: the system folder without its start-up
// sound (so the song is all there is to hear), one picture per layer and two
// pattern songs.
class RenderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    show = new TempDir;
    out = new TempDir;
    StartVirtualPlatform();
    made = content::MakeSystemFolder(show->File("system"), &madeError);
    std::filesystem::remove(show->File("system/startup sound.wav"));
    const char* layers[] = {"scenery", "color", "loop", "monochrome", "face"};
    for (uint32_t i = 0; i < 5; ++i)
      if (made == 0 && !WritePicture(show->File(std::string("image/") + layers[i] + "/a.png"), i * 40)) {
        made = -1;
        madeError = "cannot write the layer pictures";
      }
    StopVirtualPlatform();
    std::filesystem::create_directories(show->File("music"));
    std::string wav = fixtures::WavBytes(1, 16, 2, kRate, fixtures::Pcm16Bytes(PatternSong(4.0)));
    fixtures::WriteFile(show->File("music/Alpha.wav"), wav);
    fixtures::WriteFile(show->File("music/Beta.wav"), wav);
  }
  static void TearDownTestSuite() {
    delete show;
    delete out;
    show = out = nullptr;
  }
  void SetUp() override { ASSERT_EQ(made, 0) << madeError; }

  // Three seconds with the plain run's seed, at lossless quality; made once.
  static const std::string& BaseVideo() {
    static std::string path;
    if (path.empty()) {
      path = out->File("base.mp4");
      RenderRun run = RenderShowTo(show->path, {"--render", path, "--seconds", "3", "--seed", kPlainRunSeed});
      EXPECT_EQ(run.code, 0) << run.stderrText;
    }
    return path;
  }

  static inline TempDir* show = nullptr;
  static inline TempDir* out = nullptr;
  static inline int made = -1;
  static inline std::string madeError;
};

TEST_F(RenderTest, ThreeSecondsHoldEveryFrameAndTheLoopsOwnPictureAndSound) {
  std::vector<int> keep{150};
  VideoContents video;
  ASSERT_EQ(ReadVideoFile(BaseVideo().c_str(), &video, &keep), 0);
  EXPECT_STREQ(video.videoCodec, "h264");
  EXPECT_STREQ(video.soundCodec, "aac");
  EXPECT_EQ(video.width, 640);
  EXPECT_EQ(video.height, 480);
  EXPECT_EQ(video.frameRateNum * 1.0 / video.frameRateDen, 60.0);
  ASSERT_EQ(video.frames.size(), 180u);
  for (int k = 0; k < 180; ++k) ASSERT_EQ(video.framePts[(size_t)k], k) << "frame " << k;
  EXPECT_EQ(video.sampleRateHz, kRate);
  EXPECT_EQ(video.channels, 2);
  // Three seconds; the encoder rounds the end up to its whole frame of 1024.
  size_t soundFrames = video.sound.size() / 2;
  EXPECT_GE(soundFrames, 3u * kRate);
  EXPECT_LT(soundFrames, 3u * kRate + 1024);

  LiveRun live = RunLive(show->path, 150, 179);
  ASSERT_EQ(live.picture.size(), 640u * 480u);
  // Not a blank picture: the layers are drawn by then.
  size_t differentFromCorner = (size_t)std::count_if(live.picture.begin(), live.picture.end(),
                                                     [&](uint32_t p) { return p != live.picture[0]; });
  EXPECT_GT(differentFromCorner, live.picture.size() / 2);
  Difference d = Compare(video.frames[150], live.picture);
  // Lossless coding: only the colour conversion's rounding remains.
  EXPECT_LE(d.maxChannel, 4);
  EXPECT_LT(d.meanChannel, 1.0);

  // The sound matches the device's output, 10 ms by 10 ms, with no shift:
  // the song's sharp edges fall in the same windows.
  ASSERT_GE(live.sound.size(), (size_t)(2.95 * kRate) * 2);
  for (double t = 1.9; t < 2.95; t += 0.01) {
    SCOPED_TRACE(t);
    double want = Rms(live.sound, t, t + 0.01), got = Rms(video.sound, t, t + 0.01);
    EXPECT_NEAR(got, want, 0.1 * want + 60.0);
  }
  // The song starts with the first running frame, about two seconds in; its
  // quiet eighths follow 0.625 s and 0.875 s later.
  struct Window {
    double songTime;
    bool loud;
  } windows[] = {{-1.0, false}, {-0.3, false}, {0.56, true}, {0.6875, false}, {0.8125, true},
                 {0.9375, false}};
  double start = 1.983;  // frame 120 hands its 17 ms of pacing to the device
  for (const Window& w : windows) {
    SCOPED_TRACE(w.songTime);
    double at = start + w.songTime;
    double level = Rms(video.sound, at - 0.025, at + 0.025);
    if (w.loud)
      EXPECT_GT(level, 1000.0);
    else
      EXPECT_LT(level, 150.0);
  }
}

TEST_F(RenderTest, ScriptedSongSwitchAndControlPanelChangeTheFramesTheyName) {
  out->Write("switch.events", "# the next song\n130 key Right down\n131 key Right up\n");
  out->Write("panel.events",
             "130 key Right down\n131 key Right up\n"
             "150 key R down   # the Red knob's panel\n160 key R up\n");
  std::string switched = out->File("switch.mp4"), paneled = out->File("panel.mp4");
  RenderRun a = RenderShowTo(show->path, {"--render", switched, "--seconds", "2.75", "--seed", kPlainRunSeed, "--input",
                                    out->File("switch.events")});
  ASSERT_EQ(a.code, 0) << a.stderrText;
  RenderRun b = RenderShowTo(show->path, {"--render-preview", paneled, "--seconds", "2.75", "--seed", kPlainRunSeed, "--input",
                                    out->File("panel.events")});
  ASSERT_EQ(b.code, 0) << b.stderrText;

  std::vector<int> keep{129, 130, 149, 150, 155};
  VideoContents base, withSwitch, withPanel;
  ASSERT_EQ(ReadVideoFile(BaseVideo().c_str(), &base, &keep), 0);
  ASSERT_EQ(ReadVideoFile(switched.c_str(), &withSwitch, &keep), 0);
  ASSERT_EQ(ReadVideoFile(paneled.c_str(), &withPanel, &keep), 0);
  ASSERT_EQ(withSwitch.frames.size(), 165u);
  ASSERT_EQ(withPanel.frames.size(), 165u);

  // Up to the switch the performance changes nothing; from its frame on the
  // next song's title shows.
  EXPECT_EQ(Compare(withSwitch.frames[129], base.frames[129]).count, 0);
  EXPECT_GT(Compare(withSwitch.frames[130], base.frames[130]).count, 200);
  // The panel appears in frame 150 and nowhere but in its place at the bottom.
  EXPECT_EQ(Compare(withPanel.frames[149], withSwitch.frames[149]).count, 0);
  ExpectThePanelAloneDiffers(withPanel, withSwitch);
}

// --render writes the audience's picture, whatever the performer opens; --render-preview
// writes the performer's, the same picture with the panel over it.
TEST_F(RenderTest, ThePerformersRenderHasThePanelTheAudiencesLacks) {
  out->Write("preview-panel.events",
             "130 key Right down\n131 key Right up\n150 key R down\n160 key R up\n");
  std::string audience = out->File("audience.mp4"), performer = out->File("performer.mp4");
  RenderRun a = RenderShowTo(show->path, {"--render", audience, "--seconds", "2.75", "--seed",
                                          kPlainRunSeed, "--input", out->File("preview-panel.events")});
  ASSERT_EQ(a.code, 0) << a.stderrText;
  RenderRun p = RenderShowTo(show->path, {"--render-preview", performer, "--seconds", "2.75", "--seed",
                                          kPlainRunSeed, "--input", out->File("preview-panel.events")});
  ASSERT_EQ(p.code, 0) << p.stderrText;
  std::vector<int> keep{130, 149, 150, 155};
  VideoContents withoutPanel, withPanel;
  ASSERT_EQ(ReadVideoFile(audience.c_str(), &withoutPanel, &keep), 0);
  ASSERT_EQ(ReadVideoFile(performer.c_str(), &withPanel, &keep), 0);
  ASSERT_EQ(withPanel.frames.size(), 165u);
  EXPECT_EQ(withPanel.width, 640);
  EXPECT_EQ(withPanel.height, 480);
  for (int k : {130, 149}) EXPECT_EQ(Compare(withPanel.frames[(size_t)k], withoutPanel.frames[(size_t)k]).count, 0) << k;
  ExpectThePanelAloneDiffers(withPanel, withoutPanel);
}

TEST_F(RenderTest, WithoutSecondsTheRenderEndsWithTheFirstSong) {
  TempDir shortShow;
  std::filesystem::create_directories(shortShow.File("music"));
  std::filesystem::copy(show->File("system"), shortShow.File("system"), std::filesystem::copy_options::recursive);
  // Half a second of song, played once (not looped), after the two seconds of the logo.
  fixtures::WriteFile(shortShow.File("music/Short.wav"),
                      fixtures::WavBytes(1, 16, 2, kRate, fixtures::Pcm16Bytes(PatternSong(0.5))));
  shortShow.Write("music/Short.ini", "#LOCALLOOPSTART\r\n-1\r\n");
  std::string path = out->File("short.mp4");
  RenderRun run = RenderShowTo(shortShow.path, {"--render", path, "--seed", "7"});
  ASSERT_EQ(run.code, 0) << run.stderrText;
  VideoContents video;
  std::vector<int> none;
  ASSERT_EQ(ReadVideoFile(path.c_str(), &video, &none), 0);
  // The song starts on frame 120 and is over about 30 frames later.
  EXPECT_GE(video.frames.size(), 150u);
  EXPECT_LE(video.frames.size(), 160u);
  EXPECT_NE(run.stderrText.find("--seed 7"), std::string::npos) << run.stderrText;
}

TEST_F(RenderTest, FailuresSayWhyAndLeaveNoFile) {
  TempDir noSongs;
  TempDir here;
  here.Write("bad.events", "120 key Right down\n121 key Right sideways\n");
  std::filesystem::create_directories(here.File("taken.mp4"));  // a folder where the file should go
  struct Case {
    const char* what;
    std::string showPath;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"bad events", show->path,
       {"--render", here.File("a.mp4"), "--seconds", "0.1", "--input", here.File("bad.events")},
       "bad.events:2: a key goes 'down' or 'up', not 'sideways'"},
      {"missing events", show->path,
       {"--render", here.File("a.mp4"), "--seconds", "0.1", "--input", here.File("none.events")},
       "none.events: cannot read it"},
      {"no folder for the file", show->path,
       {"--render", here.File("no/such/folder/a.mp4"), "--seconds", "0.1"},
       "cannot write the video"},
      {"a folder in the way", show->path, {"--render", here.File("taken.mp4"), "--seconds", "0.1"},
       "it is a folder"},
      {"no songs", noSongs.path, {"--render", here.File("a.mp4")}, "no songs in its music folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RenderRun run = RenderShowTo(c.showPath, c.args);
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.stderrText.find(c.message), std::string::npos) << run.stderrText;
    EXPECT_EQ(FolderEntries(here.path), (std::vector<std::string>{"bad.events", "taken.mp4"}));
    if (c.showPath == show->path) {
      EXPECT_EQ(run.stderrText.find("rendering to"), std::string::npos) << "before the first frame";
    }
    EXPECT_TRUE(std::filesystem::is_directory(here.File("taken.mp4")));
    EXPECT_EQ(FolderEntries(noSongs.path), std::vector<std::string>{});
  }
  // A show without songs renders all the same for a given time.
  RenderRun run = RenderShowTo(noSongs.path, {"--render", here.File("silent.mp4"), "--seconds", "0.1"});
  EXPECT_EQ(run.code, 0) << run.stderrText;
  VideoContents video;
  std::vector<int> none;
  ASSERT_EQ(ReadVideoFile(here.File("silent.mp4").c_str(), &video, &none), 0);
  EXPECT_EQ(video.frames.size(), 6u);
}

// What stands under the video's name: only a new name, or with --overwrite a
// regular file the run does not read, becomes the video; anything else is
// refused before the first frame, and nothing is written.
TEST_F(RenderTest, TheVideoReplacesOnlyWhatItMay) {
  TempDir here;
  here.Write("old.mp4", "old");
  here.Write("ev.txt", "130 key Right down\n");
  ASSERT_EQ(mkfifo(here.File("pipe.mp4").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/null", here.File("null.mp4"));
  std::filesystem::create_symlink(here.File("nothing"), here.File("dangling.mp4"));
  std::filesystem::create_directories(here.File("folder.mp4"));
  // The same song under other names: a hard link and a symbolic link.
  std::filesystem::create_hard_link(show->File("music/Alpha.wav"), here.File("alpha-hard.mp4"));
  std::filesystem::create_symlink(show->File("music/Beta.wav"), here.File("beta-link.mp4"));
  if (geteuid() == 0) {
    ASSERT_EQ(mknod(here.File("device.mp4").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  }
  const std::vector<std::string> before = FolderEntries(here.path);
  const std::vector<std::string> showBefore = FolderEntries(show->File("music"));
  const std::string song = FileBytes(show->File("music/Alpha.wav"));
  const std::string picture = FileBytes(show->File("image/face/a.png"));

  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"an existing file without --overwrite", {"--render", here.File("old.mp4")}, "the file exists; give --overwrite"},
      {"a pipe", {"--render", here.File("pipe.mp4"), "--overwrite"}, "not a regular file"},
      {"a link to a device", {"--render", here.File("null.mp4"), "--overwrite"}, "not a regular file"},
      {"a link to nothing", {"--render", here.File("dangling.mp4"), "--overwrite"}, "not a regular file"},
      {"a folder", {"--render", here.File("folder.mp4"), "--overwrite"}, "it is a folder"},
      {"the events file", {"--render", here.File("ev.txt"), "--input", here.File("ev.txt"), "--overwrite"},
       "the events file of this run"},
      {"a song of the show", {"--render", show->File("music/Alpha.wav"), "--overwrite"}, "a file the show reads"},
      {"a song by a hard link", {"--render", here.File("alpha-hard.mp4"), "--overwrite"}, "a file the show reads"},
      {"a song by a symbolic link", {"--render", here.File("beta-link.mp4"), "--overwrite"}, "a file the show reads"},
      {"a picture of the show", {"--render", show->File("image/face/a.png"), "--overwrite"}, "a file the show reads"},
      {"a file of the system folder", {"--render", show->File("system/vorel egg.png"), "--overwrite"},
       "a file the show reads"},
      {"a device", {"--render", here.File("device.mp4"), "--overwrite"}, "not a regular file"},
  };
  for (const Case& c : cases) {
    if (geteuid() != 0 && std::string(c.what) == "a device") continue;  // mknod needs root
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--seconds", "0.1"});
    RenderRun run = RenderShowTo(show->path, args);
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.stderrText.find(c.message), std::string::npos) << run.stderrText;
    EXPECT_EQ(run.stderrText.find("rendering to"), std::string::npos) << "refused before the first frame";
    EXPECT_EQ(FolderEntries(here.path), before);
    EXPECT_EQ(FolderEntries(show->File("music")), showBefore);
  }
  EXPECT_EQ(FileBytes(here.File("old.mp4")), "old");
  EXPECT_EQ(std::filesystem::status(here.File("pipe.mp4")).type(), std::filesystem::file_type::fifo);
  EXPECT_EQ(std::filesystem::status(here.File("null.mp4")).type(), std::filesystem::file_type::character);
  EXPECT_TRUE(std::filesystem::is_symlink(here.File("dangling.mp4")));
  EXPECT_EQ(FileBytes(show->File("music/Alpha.wav")), song);
  EXPECT_EQ(FileBytes(show->File("image/face/a.png")), picture);
  if (geteuid() == 0) {
    EXPECT_EQ(std::filesystem::symlink_status(here.File("device.mp4")).type(), std::filesystem::file_type::character);
  }

  // With --overwrite an ordinary file becomes the video.
  RenderRun run = RenderShowTo(show->path, {"--render", here.File("old.mp4"), "--overwrite", "--seconds", "0.1"});
  EXPECT_EQ(run.code, 0) << run.stderrText;
  VideoContents video;
  std::vector<int> none;
  ASSERT_EQ(ReadVideoFile(here.File("old.mp4").c_str(), &video, &none), 0);
  EXPECT_EQ(video.frames.size(), 6u);
  EXPECT_EQ(FolderEntries(here.path), before);
}

// The longest name a folder allows (255 bytes) is a name the video can have:
// its temporary name beside it does not grow with it.
TEST_F(RenderTest, TheLongestFileNameIsAVideoName) {
  TempDir here;
  for (size_t length : {252u, 255u}) {
    SCOPED_TRACE(length);
    std::string name = std::string(length - 4, 'v') + ".mp4";
    RenderRun run = RenderShowTo(show->path, {"--render", here.File(name), "--seconds", "0.1"});
    EXPECT_EQ(run.code, 0) << run.stderrText;
    EXPECT_EQ(FolderEntries(here.path), std::vector<std::string>{name});
    std::filesystem::remove(here.File(name));
  }
}

// The encoding runs beside the composing, yet with the same seed and encoder
// threads a render writes the same file again, byte for byte, and says how
// to repeat it.
TEST_F(RenderTest, ASeedAndAThreadCountRepeatTheFileByteForByte) {
  TempDir here;
  for (const char* threads : {"1", "2"}) {
    SCOPED_TRACE(threads);
    std::string bytes[2];
    for (int round = 0; round < 2; ++round) {
      std::string path = here.File(std::string("t") + threads + "-" + std::to_string(round) + ".mp4");
      RenderRun run = RenderShowTo(show->path, {"--render", path, "--seconds", "2.1", "--seed", "11", "--threads", threads}, 18);
      ASSERT_EQ(run.code, 0) << run.stderrText;
      EXPECT_NE(run.stderrText.find(std::string("with --seed 11 --threads ") + threads + "\n"), std::string::npos)
          << run.stderrText;
      bytes[round] = FileBytes(path);
    }
    EXPECT_GT(bytes[0].size(), 10000u);
    EXPECT_TRUE(bytes[0] == bytes[1]) << "the files differ (" << bytes[0].size() << " and " << bytes[1].size() << " bytes)";
  }
}

// SIGINT, SIGTERM and SIGHUP (the terminal closed) once the render has
// started: it stops, and neither the video nor its temporary file is left.
TEST_F(RenderTest, EndingSignalsStopTheRenderAndLeaveNothing) {
  TempDir here;
  struct Case {
    const char* what;
    void (*raise)();
    const char* message;
  } cases[] = {
      {"SIGINT", [] { std::raise(SIGINT); }, "interrupted (SIGINT)"},
      {"SIGTERM", [] { std::raise(SIGTERM); }, "interrupted (SIGTERM)"},
      {"SIGHUP", [] { std::raise(SIGHUP); }, "interrupted (SIGHUP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RenderRun run = RenderShowTo(show->path, {"--render", here.File("cut.mp4"), "--seconds", "60"}, 18, c.raise);
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.stderrText.find(c.message), std::string::npos) << run.stderrText;
    EXPECT_EQ(FolderEntries(here.path), std::vector<std::string>{});
    EXPECT_EQ(FolderEntries(show->path), (std::vector<std::string>{"image", "music", "system"}));
  }
}

}  // namespace
