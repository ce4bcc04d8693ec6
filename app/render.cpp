#include "app/render.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>

#include "app/app.h"
#include "app/frame.h"
#include "app/outputs.h"
#include "music/player.h"
#include "music/playlist.h"
#include "platform/file.h"
#include "platform/gfx.h"
#include "platform/sound.h"
#include "platform/sys.h"

RenderState Render;

namespace {

constexpr int kFps = 60;

const char* SignalName(int number) {
  switch (number) {
    case SIGINT: return "interrupted (SIGINT)";
    case SIGTERM: return "interrupted (SIGTERM)";
    case SIGHUP: return "interrupted (SIGHUP: the terminal closed)";
    default: return "interrupted";
  }
}

void StopWatchingSignals() {
  if (Render.watchingSignals) UnwatchEndSignals();
  Render.watchingSignals = 0;
}

void Stop(const char* failure) {
  if (failure && !Render.failed) {
    Render.failed = 1;
    std::snprintf(Render.error, sizeof Render.error, "%s", failure);
  }
  Render.stopping = 1;
  VirtualRequestClose();
}

// Stereo frames of sound that belong to the first n pictures.
int64_t SoundForFrames(int64_t n, int rate) { return n * rate / kFps; }

// Hands the virtual device's output since the last call to the file; at the
// end the device first plays on to the end of the last picture's time.
int PassSound(int last) {
  int rate = GetDeviceRateHz();
  int64_t wanted = SoundForFrames(Render.framesDone, rate);
  if (last && Render.soundFramesDone < wanted) {
    // The clock stands at the start of the last picture's time; this moves it past its end.
    int64_t missing = wanted - Render.soundFramesDone;
    VirtualAdvanceMs((int)((missing * 1000 + rate - 1) / rate));
  }
  const int capacity = (int)(sizeof Render.sound / sizeof Render.sound[0] / 2);
  for (;;) {
    int got = SoundTakeVirtualOutput(Render.sound, capacity);
    if (got <= 0) return 0;
    if (last && Render.soundFramesDone + got > wanted) got = (int)(wanted - Render.soundFramesDone);
    if (got > 0 && WriteVideoSound(Render.sound, got) != VideoOk) return -1;
    Render.soundFramesDone += got;
    if (got < capacity) return 0;
  }
}

void ShowProgress(int last) {
  int64_t now = GetSteadyUs();
  if (!last && now - Render.lastProgressUs < 250000) return;
  Render.lastProgressUs = now;
  double elapsed = (double)(now - Render.startUs) / 1e6;
  double seconds = (double)Render.framesDone / kFps;
  double speed = elapsed > 0 ? seconds / elapsed : 0.0;
  char left[48] = "";
  if (Render.targetFrames > 0 && speed > 0)
    std::snprintf(left, sizeof left, ", %.0f s left",
                  (double)(Render.targetFrames - Render.framesDone) / kFps / speed);
  std::fprintf(stderr, "\rvj-vorel: frame %d (%.1f s), %.1fx real time%s   ", Render.framesDone, seconds,
               speed, left);
  if (last) std::fputc('\n', stderr);
  std::fflush(stderr);
}

// At the top of every frame: the frame before has been presented, its
// picture is taken with the sound played meanwhile; then the events of the
// frame about to run go in.
void OnFrameTop(int frame, void*) {
  if (Render.stopping) return;
  if (int caught = CaughtEndSignal()) return Stop(SignalName(caught));
  if (frame == 1 && Media.Playlist.count == 0 && Render.targetFrames < 0)
    return Stop("the show has no songs in its music folder; give --seconds to render it all the same");
  if (frame >= 2) {
    // The performer's picture is the preview image's top, above its status strip.
    int width = 0, height = 0;
    const uint32_t* pixels = GetImagePixels(Render.performer ? PreviewImage() : BackBuffer, &width, &height);
    if (!pixels || WriteVideoFrame(pixels, width) != VideoOk) return Stop(VideoWriterError());
    ++Render.framesDone;
    // The count restarts at a switch and the frame's end adds one; the very
    // first frame's count is 1 as well, without a switch.
    if (Render.framesDone > 1 && Player.SongFrameCount == 1) ++Render.songSwitches;
    int last = Render.framesDone == Render.targetFrames ||
               (Render.targetFrames < 0 && Render.songSwitches >= 2) || App.QuitRequested;
    if (PassSound(last) != 0) return Stop(VideoWriterError());
    if (Render.toTerminal) ShowProgress(last);
    if (last) return Stop(nullptr);
  }
  PlayEventsUpTo(&Render.events, frame - 1);
}

}  // namespace

int StartRender(const ProgramOptions& options, const VideoWriterConfig* config) {
  Render = RenderState();
  Render.targetFrames = options.renderFrames;
  Render.performer = options.renderPreview;
  if (config) Render.config = *config;
  Render.config.replaceExisting = options.overwrite;
  if (options.renderThreads > 0) Render.config.encoderThreads = options.renderThreads;
  // A signal from here on stops the render and leaves nothing behind.
  WatchEndSignals();
  Render.watchingSignals = 1;
  if (options.inputFile) {
    char error[600];
    if (ReadEventScript(options.inputFile, &Render.events, error, sizeof error) != 0) {
      std::fprintf(stderr, "vj-vorel: %s\n", error);
      StopWatchingSignals();
      return 1;
    }
    NoteEventsFile(options.inputFile);
  }
  if (MakeAbsolutePath(options.renderFile, Render.videoPath, sizeof Render.videoPath) != 0) {
    std::fprintf(stderr, "vj-vorel: cannot write the video '%s': the name is too long\n", options.renderFile);
    StopWatchingSignals();
    return 1;
  }
  if (options.seed >= 0) {
    Render.seed = (uint32_t)options.seed;
  } else {
    Render.seed = (uint32_t)((uint64_t)GetSteadyUs() ^ (uint64_t)std::time(nullptr) * 2654435761u ^ (uint64_t)getpid());
  }
  return 0;
}

void CancelRender() {
  AbandonVideoWriter();
  StopWatchingSignals();
}

int RunRender(const ProgramOptions& options) {
  char why[600];
  if (CheckOutputName(Render.videoPath, options.overwrite, RegularFilesOnly, why, sizeof why) < 0) {
    std::fprintf(stderr, "vj-vorel: cannot write the video '%s': %s; nothing written\n", options.renderFile, why);
    CancelRender();
    return 1;
  }
  if (OpenVideoWriter(Render.videoPath, Render.config) != VideoOk) {
    std::fprintf(stderr, "vj-vorel: cannot write the video '%s': %s\n", options.renderFile, VideoWriterError());
    CancelRender();
    return 1;
  }
  // The encoder's thread count shapes the file: with it and the seed a render repeats byte for byte.
  std::fprintf(stderr, "vj-vorel: rendering to '%s' with --seed %u --threads %d\n", options.renderFile, Render.seed,
               VideoEncoderThreads(Render.config.encoderThreads));
  UseVirtualBackend(1);
  UseFixedSeed(Render.seed);
  Render.toTerminal = isatty(2);
  Render.startUs = Render.lastProgressUs = GetSteadyUs();
  VirtualSetFrameHook(OnFrameTop, nullptr);
  int ran = RunProgram(options);
  VirtualSetFrameHook(nullptr, nullptr);
  UseFixedSeed(-1);
  // A signal after the last frame still stops it.
  if (int caught = CaughtEndSignal()) Stop(SignalName(caught));
  if (ran != 0) {
    CancelRender();
    const char* why = PlatformLastError();
    std::fprintf(stderr, "vj-vorel: %s; no video written\n", why && *why ? why : "cannot start");
    return 1;
  }
  if (Render.failed || Render.framesDone == 0) {
    CancelRender();
    std::fprintf(stderr, "vj-vorel: %s; no video written\n", Render.failed ? Render.error : "no frame was made");
    return 1;
  }
  int closed = CloseVideoWriter();
  StopWatchingSignals();
  if (closed != VideoOk) {
    std::fprintf(stderr, "vj-vorel: cannot write the video '%s': %s\n", options.renderFile, VideoWriterError());
    return 1;
  }
  double elapsed = (double)(GetSteadyUs() - Render.startUs) / 1e6;
  double seconds = (double)Render.framesDone / kFps;
  std::fprintf(stderr, "vj-vorel: wrote '%s': %d frames (%.2f s) in %.1f s, %.1fx real time\n",
               options.renderFile, Render.framesDone, seconds, elapsed, elapsed > 0 ? seconds / elapsed : 0.0);
  return 0;
}
