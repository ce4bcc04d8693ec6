/*
 * Test helpers that start and stop the program's virtual platform, run the whole program on it
 * with a per-frame hook and captured stderr, and supply scratch folders, a temporary working
 * directory, raw file and folder reads, a preset playlist, counts of the process's open files and
 * threads, and MIDI control messages. StartVirtualPlatform and StopVirtualPlatform bracket a test.
 * RunVirtualProgram instead leaves the platform for RunProgram to start and only clears the hook
 * afterwards. TempDir and ChangeDir undo their effect in their destructors.
 */
#include "tests/support.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/app.h"
#include "music/analysis.h"
#include "music/player.h"
#include "music/playlist.h"
#include "platform/file.h"
#include "platform/sys.h"
#include "settings/script.h"
#include "settings/settings.h"
#include "ui/input.h"
#include "visuals/layers.h"
#include "visuals/pools.h"
#include "visuals/resources.h"

void StartVirtualPlatform() {
  // Shutting down first means a platform left running by an earlier test is not reused, and the
  // virtual back end is chosen before anything starts again.
  PlatformShutdown();
  UseVirtualBackend(1);
  // Clearing every module and fixing the random seed makes each test begin from the same state and
  // draw the same random sequence.
  ResetAllModules();
  SeedRandom(12345);
  // A fatal assertion in a helper returns only from this function, so the calling test goes on
  // unless it checks for fatal failures itself.
  ASSERT_EQ(PlatformInit(), 0);
}

ProgramRun RunVirtualProgram(void (*hook)(int frame, void* user), void* user) {
  // Only the platform is stopped, not the modules, because RunProgram starts the platform itself
  // and the test's module state should carry into the run.
  PlatformShutdown();
  UseVirtualBackend(1);
  VirtualSetFrameHook(hook, user);
  testing::internal::CaptureStderr();
  ProgramRun run;
  run.result = RunProgram();
  run.said = testing::internal::GetCapturedStderr();
  // Clearing the hook keeps later runs from calling it with a user pointer that may no longer be
  // valid.
  VirtualSetFrameHook(nullptr, nullptr);
  return run;
}

void StopVirtualPlatform() {
  ResetPoolsModule();
  PlatformShutdown();
}

TempDir::TempDir() {
  // mkdtemp rewrites the six X's in place, so the template has to be a writable array rather than
  // a pointer to a literal.
  char templ[] = "/tmp/vj-test-XXXXXX";
  const char* made = mkdtemp(templ);
  path = made ? made : "/tmp";
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // If the file cannot be opened, the stream is in a failed state, the iterator range is empty,
  // and the result is "".
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> FolderEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // directory_iterator yields entries in no fixed order, so sorting makes the list comparable; a
  // folder that cannot be opened throws filesystem_error.
  std::sort(names.begin(), names.end());
  return names;
}

void TempDir::Write(const std::string& name, const std::string& bytes) const {
  std::filesystem::path p = File(name);
  // Creating the parent folders lets a name such as "sub/a.txt" be written in one call.
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), (std::streamsize)bytes.size());
}

ChangeDir::ChangeDir(const std::string& to) {
  char buffer[4096];
  // getcwd gives null when the path does not fit in 4096 bytes or cannot be read, and then "/" is
  // what the destructor returns to.
  previous = getcwd(buffer, sizeof buffer) ? buffer : "/";
  // ADD_FAILURE is non-fatal, so the test goes on and the destructor still tries to change back.
  if (chdir(to.c_str()) != 0) ADD_FAILURE() << "cannot enter " << to;
}

ChangeDir::~ChangeDir() {
  if (chdir(previous.c_str()) != 0) ADD_FAILURE() << "cannot return to " << previous;
}

void SetPlaylist(const std::vector<std::string>& paths) {
  ClearFileList(&Media.Playlist);
  Media.Playlist.text.clear();
  Media.Playlist.lineStart.clear();
  // Each path is preceded by a newline, and lineStart records the index just past it. For {"a",
  // "bc"} the text becomes "\na\nbc" plus a zero, lineStart is {1, 3}, scanPosition is 5 and count
  // is 2.
  for (const std::string& path : paths) {
    Media.Playlist.text.push_back('\n');
    Media.Playlist.lineStart.push_back((int)Media.Playlist.text.size());
    Media.Playlist.text.insert(Media.Playlist.text.end(), path.begin(), path.end());
  }
  Media.Playlist.text.push_back(0);
  // scanPosition points at the terminating zero, which is index 0 when the list is empty.
  Media.Playlist.scanPosition = (int)Media.Playlist.text.size() - 1;
  Media.Playlist.count = (int)paths.size();
}

// Returns -1 when the folder cannot be opened; otherwise it counts every entry readdir yields.
static int CountEntries(const char* folder) {
  DIR* d = opendir(folder);
  if (!d) return -1;
  int n = 0;
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}
int OpenFiles() { return CountEntries("/proc/self/fd"); }
int Threads() { return CountEntries("/proc/self/task"); }

ControlMessage MidiMessage(const std::vector<unsigned char>& bytes, int64_t arrivalUs) {
  ControlMessage m;
  m.kind = ControlMidi;
  m.arrivalUs = arrivalUs;
  // At most three bytes are kept. Longer input is cut to three, and shorter input such as a
  // two-byte message keeps its length.
  m.midiLength = (int)bytes.size() < 3 ? (int)bytes.size() : 3;
  for (int i = 0; i < m.midiLength; ++i) m.midi[i] = bytes[(size_t)i];
  return m;
}
