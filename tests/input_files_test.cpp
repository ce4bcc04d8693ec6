// Input files that are not regular files: a named pipe with no writer or a
// device in place of config.ini, a song script, a song, a layer image, a help
// text, a system file or an events file. Each reader must refuse it at once,
// as it refuses a broken file, with one stderr line naming it. Every case runs
// in a child process, so that a reader that blocks fails the case instead of
// hanging the tests.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "app/events.h"
#include "music/player.h"
#include "platform/file.h"
#include "platform/gfx.h"
#include "platform/sound.h"
#include "platform/sound_decode.h"
#include "settings/script.h"
#include "settings/settings.h"
#include "tests/support.h"
#include "ui/overlays.h"
#include "visuals/layers.h"
#include "visuals/pools.h"

namespace {

enum class Kind { Pipe, Device };

struct Outcome {
  bool ended = false;    // the child finished in time
  bool refused = false;  // the reader gave its "cannot be read" answer
  std::string stderrText;
};

// Runs read in a child working in folder, with stderr caught; read returns
// true when the reader refused the file. A child still busy after the time
// limit is blocked: it is killed and the case fails.
Outcome RunChild(const std::string& folder, const std::function<bool()>& read) {
  const std::string errPath = folder + "/.stderr";
  pid_t child = fork();
  if (child == 0) {
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err < 0 || dup2(err, 2) < 0 || chdir(folder.c_str()) != 0) _exit(2);
    alarm(30);  // a last resort should the parent be gone
    bool refused = read();
    _exit(refused ? 0 : 3);
  }
  Outcome outcome;
  if (child < 0) return outcome;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  for (;;) {
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) {
      outcome.ended = WIFEXITED(status);
      outcome.refused = outcome.ended && WEXITSTATUS(status) == 0;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(errPath);
  std::stringstream text;
  text << in.rdbuf();
  outcome.stderrText = text.str();
  return outcome;
}

int CountLines(const std::string& text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

struct Case {
  const char* name;
  const char* file;  // made as a pipe or a device link, relative to the show folder
  std::function<bool(const char* file)> read;
};

bool LoadsNoImage(const char* file) {
  GfxInit();
  bool refused = LoadImage(file) == -1;
  GfxShutdown();
  return refused;
}

const Case Cases[] = {
    {"config.ini", "config.ini", [](const char* file) { return RunScript(file, 0) == -1; }},
    {"song script (it holds the lyrics)", "music/song.ini", [](const char* file) { return RunScript(file, 0) == -1; }},
    {"song decoded whole", "music/song.mp3",
     [](const char* file) {
       DecodedSound sound;
       return DecodeWholeFile(file, &sound) == -1;
     }},
    {"song streamed by the loader", "music/song.ogg",
     [](const char* file) {
       StartVirtualPlatform();
       SetSoundLoadInBackground(1);
       bool refused = DecodeSoundFile(file) == -1;
       StopVirtualPlatform();
       return refused;
     }},
    {"song at a switch of the frame loop", "music/song.wav",
     [](const char* file) {
       StartVirtualPlatform();
       SetPlaylist({file});
       UpdateSong(1, 1);
       bool refused = Player.SampleBuffer <= 0;
       StopVirtualPlatform();
       return refused;
     }},
    {"layer image", "image/scenery/a.jpg", LoadsNoImage},
    {"layer image decoded in the background", "image/face/a.png",
     [](const char* file) {
       GfxInit();
       SetImageLoadsInBackground(1);
       ImageLoadHandle load = BeginImageLoad(file);
       WaitForImageLoads();
       ImageHandle image = 0;
       bool refused = load >= 0 && TakeImageLoad(load, &image) == 0 && image == -1;
       GfxShutdown();  // the decoding thread has to end for the process to end
       return refused;
     }},
    {"system image cut into tiles", "system/cursor.png",
     [](const char* file) {
       GfxInit();
       ImageHandle tiles[4];
       bool refused = LoadImageTiles(file, 4, 1, 4, 8, 8, tiles) == -1;
       GfxShutdown();
       return refused;
     }},
    {"help text", "system/guidance.txt",
     [](const char* file) {
       (void)file;
       TextPage page{"guidance.txt", 25, {}, false, {}, 0};
       bool refused = true;
       for (int frame = 0; frame < 3; ++frame) refused = refused && RefreshTextPage(&page).lines.empty();
       return refused;
     }},
    {"events file", "events.txt",
     [](const char* file) {
       EventScript script;
       char error[256];
       return ReadEventScript(file, &script, error, sizeof error) == -1;
     }},
};

TEST(InputFilesTest, PipesAndDevicesAreRefusedAtOnceWithOneLine) {
  for (Kind kind : {Kind::Pipe, Kind::Device}) {
    for (const Case& c : Cases) {
      SCOPED_TRACE(std::string(c.name) + (kind == Kind::Pipe ? " as a named pipe" : " as a device"));
      TempDir show;
      std::filesystem::path path = show.File(c.file);
      std::filesystem::create_directories(path.parent_path());
      if (kind == Kind::Pipe)
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
      else
        std::filesystem::create_symlink("/dev/zero", path);
      Outcome outcome = RunChild(show.path, [&] { return c.read(c.file); });
      EXPECT_TRUE(outcome.ended) << "the reader blocked";
      EXPECT_TRUE(outcome.refused);
      EXPECT_EQ(CountLines(outcome.stderrText), 1) << outcome.stderrText;
      EXPECT_NE(outcome.stderrText.find(c.file), std::string::npos) << outcome.stderrText;
    }
  }
}

// The opening itself: the size of a regular file, nothing from a folder, the
// reason for a missing one.
TEST(InputFilesTest, OpenInputFileTakesRegularFilesOnly) {
  TempDir dir;
  dir.Write("a.txt", "twelve bytes");
  int64_t size = -1;
  int fd = OpenInputFile(dir.File("a.txt").c_str(), &size);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(size, 12);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "reads of the file wait as usual";
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  close(fd);
  EXPECT_EQ(OpenInputFile(dir.path.c_str(), &size), InputNotRegular);
  EXPECT_EQ(OpenInputFile(dir.File("missing").c_str(), &size), InputUnreadable);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
