/*
 * Runs the program from its command line. The help, version and listing actions print and exit at
 * once. Otherwise it enters the show folder and either renders a video or plays the show live.
 * Output paths are made absolute before the working folder changes, so they stay relative to where
 * the program was started. A render is started before that change and cancelled on each later
 * failure. The exit code is 2 for a bad command line, 1 for any other failure, and otherwise what
 * the render or the program returns.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "app/options.h"
#include "app/render.h"
#include "platform/capture.h"
#include "platform/file.h"
#include "platform/midi.h"
#include "platform/sys.h"

int main(int argc, char** argv) {
  ProgramOptions options;
  char error[512];
  // A bad command line prints the reason and then the usage to standard error; the exit code 2 is
  // chosen here, whatever the parser returns.
  if (ParseOptions(argc, argv, &options, error, sizeof error) != 0) {
    std::fprintf(stderr, "vj-vorel: %s\n", error);
    PrintUsage(stderr);
    return 2;
  }
  if (options.action == ProgramAction::PrintHelp) {
    PrintUsage(stdout);
    return 0;
  }
  if (options.action == ProgramAction::PrintVersion) {
    PrintVersionLine(stdout);
    return 0;
  }
  // The video, the events file and the frame log are named from where the
  // program was started.
  char frameLog[4096] = "";
  // An empty frameLog means no frame log, and the later test on its first character relies on
  // that.
  if (options.frameLog && MakeAbsolutePath(options.frameLog, frameLog, sizeof frameLog) != 0) {
    std::fprintf(stderr, "vj-vorel: cannot write the frame log '%s': the name is too long\n", options.frameLog);
    return 1;
  }
  char record[4096] = "";
  if (options.recordFile) {
    if (MakeAbsolutePath(options.recordFile, record, sizeof record) != 0) {
      std::fprintf(stderr, "vj-vorel: cannot write the recording '%s': the name is too long\n", options.recordFile);
      return 1;
    }
    // From here on recordFile points into this local buffer, which lives until main returns.
    options.recordFile = record;
  }
  // Only RenderVideo starts a render here. The listing actions below keep their own action even
  // when --render is given, so they never meet a started render.
  if (options.action == ProgramAction::RenderVideo && StartRender(options) != 0) return 1;
  if (options.action == ProgramAction::PrintCaptureDevices) {
    int count = ListCaptureDevices([](const char* name, void*) { std::printf("%s\n", name); }, nullptr);
    if (count > 0) return 0;
    // A negative count means there is no sound system at all; zero means it has no capture
    // devices.
    std::fprintf(stderr, "vj-vorel: %s\n", count < 0 ? "no sound system to capture from" : "no capture devices found");
    return 1;
  }
  if (options.action == ProgramAction::PrintMidiPorts) {
    if (ListMidiPorts(stdout) > 0) return 0;
    std::fprintf(stderr, "vj-vorel: no MIDI inputs found\n");
    return 1;
  }
  if (options.action == ProgramAction::PrintDisplays) {
    int count = ListDisplays(
        [](const DisplayInfo& d, void*) {
          std::printf("%d: %s, %d x %d at %d,%d\n", d.index, d.name, d.width, d.height, d.x, d.y);
        },
        nullptr);
    if (count > 0) return 0;
    // For monitors a negative count carries the platform's own reason instead of a fixed text.
    std::fprintf(stderr, "vj-vorel: %s\n", count < 0 ? PlatformLastError() : "no monitors found");
    return 1;
  }
  // Every path of a show is relative to its folder.
  if (!options.showFolder && options.defaultShow && EnterDefaultShow() != 0) {
    if (options.action == ProgramAction::RenderVideo) CancelRender();
    return 1;
  }
  if (options.showFolder && ChangeWorkingFolder(options.showFolder) != 0) {
    std::fprintf(stderr, "vj-vorel: cannot open the show folder '%s': %s\n", options.showFolder,
                 std::strerror(errno));
    if (options.action == ProgramAction::RenderVideo) CancelRender();
    return 1;
  }
  // Opened in the show folder, where it can be told apart from the show's own files.
  if (frameLog[0] && StartFrameLog(frameLog, options.overwrite) != 0) {
    if (options.action == ProgramAction::RenderVideo) CancelRender();
    return 1;
  }
  if (options.action == ProgramAction::RenderVideo) {
    int rendered = RunRender(options);
    // Passes true only when the render failed before any frame was done.
    EndFrameLog(rendered != 0 && Render.framesDone == 0);
    return rendered;
  }
  int result = RunProgram(options);
  if (result != 0) {
    const char* why = PlatformLastError();
    // An empty or missing platform reason falls back to a fixed text, so a failure never prints an
    // empty message.
    std::fprintf(stderr, "vj-vorel: %s\n", why && *why ? why : "cannot start");
  }
  return result;
}
