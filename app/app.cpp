#include "app/app.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app/closing.h"
#include "app/frame.h"
#include "app/outputs.h"
#include "app/screenshot.h"
#include "music/analysis.h"
#include "music/listen.h"
#include "music/player.h"
#include "music/playlist.h"
#include "music/tempo.h"
#include "platform/file.h"
#include "platform/control_queue.h"
#include "platform/gfx.h"
#include "platform/midi.h"
#include "platform/osc.h"
#include "platform/sound.h"
#include "platform/sys.h"
#include "settings/script.h"
#include "settings/settings.h"
#include "ui/controls.h"
#include "ui/input.h"
#include "ui/overlays.h"
#include "ui/status.h"
#include "visuals/pools.h"
#include "visuals/resources.h"

AppState App;

// Every module with state of its own: ResetAllModules runs these in this
// order, and a new module is added here once.
static void (*const ModuleResets[])() = {
    ResetAppModule,      ResetSettingsModule, ResetPlaylistModule, ResetPlayerModule,
    ResetAnalysisModule, ResetListenModule,   ResetLayersModule,   ResetPoolsModule,
    ResetResourcesModule, ResetInputModule,   ResetOverlaysModule, ResetStatusModule,
    ResetLineReaderModule, ResetScriptModule,    ResetTempoModule,
    ResetControlsModule,  ResetControlQueue,     ResetOscModule,
};

// The calls that lower layers make upward (the script's keyword table and
// its image loads, the song switch's image choice, what the Volume and Pitch
// knobs do to the playing song), set at start-up and again after every reset.
static void ConnectModules() {
  FillKeywordTable();
  SetLayerImageLoader(LoadLayerImageByName);
  SetSongSwitchHook(ChooseImagesForSong);
  SetKnobHook(KnobVolume, FadeToKnobVolume);
  SetKnobHook(KnobPitch, RetuneSlots);
}

void ResetAppModule() {
  App = AppState();
  ResetClosingModule();
  ResetOutputsModule();
}

// Sleeps until the second's start plus offset ms. The clock counts 0..2^31-1
// and then starts again at 0: a clock below the second's start has wrapped
// since, and the rest of that second is not slept (the next slot 0 takes a
// fresh start). The target may lie beyond 2^31-1, hence 64 bits.
static void SleepUntil(int offset) {
  int now = GetNowMs();
  if (now < App.PaceSecondStart) return;
  int64_t wait = (int64_t)App.PaceSecondStart + offset - now;
  if (wait > 0) SleepMs((int)wait);
}

void PaceFrame() {
  if (App.PaceSlot != 0) {
    SleepUntil(App.PaceSchedule[App.PaceSlot]);
  } else if (App.PaceLastTime != 0) {
    SleepUntil(1000);
  } else {
    for (int i = 0; i < 60; ++i) App.PaceSchedule[i] = i * 1000 / 60;
  }
  int now = GetNowMs();
  if (App.PaceSlot == 0) App.PaceSecondStart = now;
  // Measured across a wrap, too: the difference modulo 2^31.
  App.FrameDurations[App.PaceSlot] = (int)(((unsigned)now - (unsigned)App.PaceLastTime) & 0x7FFFFFFFu);
  App.PaceLastTime = now;
  if (App.PaceSlot == 59) {
    double sum = 0.0;
    for (int d : App.FrameDurations) sum += d;
    App.AverageFrameTime = sum / 60;
    SetAverageFrameTime(App.AverageFrameTime);
    // The processor share over the same second, all threads counted.
    const int64_t cpu = GetProcessCpuUs(), steady = GetSteadyUs();
    if (App.ShareSteadyUs != 0 && steady > App.ShareSteadyUs)
      SetProcessorShare((double)(cpu - App.ShareCpuUs) / (double)(steady - App.ShareSteadyUs));
    App.ShareCpuUs = cpu;
    App.ShareSteadyUs = steady;
  }
  App.PaceSlot = (App.PaceSlot + 1) % 60;
}

// The automatic song step of a running frame.
static int AutomaticStep() {
  if (Settings.MusicNext >= 0) return Settings.MusicNext;
  if (Media.Playlist.count < 2) return 0;
  return GetRandom(Media.Playlist.count - 2) + 1;
}

int StartFrameLog(const char* path, int overwrite) {
  EndFrameLog(0);
  char why[600];
  int kind = CheckOutputName(path, overwrite, DevicesAndPipesToo, why, sizeof why);
  if (kind < 0) {
    std::fprintf(stderr, "vj-vorel: cannot write the frame log '%s': %s\n", path, why);
    return -1;
  }
  // A new name is made new, never replacing one that appeared meanwhile; a
  // pipe without a reader fails at once instead of holding the start.
  int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (kind == NameIsFree) flags |= O_CREAT | O_EXCL;
  if (kind == NameIsFile) flags |= O_TRUNC;
  int fd = open(path, flags, 0666);
  if (fd < 0) {
    std::fprintf(stderr, "vj-vorel: cannot write the frame log '%s': %s\n", path,
                 errno == ENXIO ? "nothing reads from it" : std::strerror(errno));
    return -1;
  }
  FILE* log = fdopen(fd, "w");
  if (!log) {
    close(fd);
    std::fprintf(stderr, "vj-vorel: cannot write the frame log '%s': %s\n", path, std::strerror(errno));
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) NoteFrameLog(FileId{(uint64_t)st.st_dev, (uint64_t)st.st_ino});
  App.FrameLog = log;
  App.FrameLogCount = 0;
  App.FrameLogCreated = kind == NameIsFree;
  std::snprintf(App.FrameLogPath, sizeof App.FrameLogPath, "%s", path);
  return 0;
}

void EndFrameLog(int discard) {
  if (!App.FrameLog) return;
  int failed = std::fclose(App.FrameLog) != 0;
  App.FrameLog = nullptr;
  if (discard && App.FrameLogCreated) {
    unlink(App.FrameLogPath);
  } else if (failed) {
    std::fprintf(stderr, "vj-vorel: cannot write the frame log '%s': %s\n", App.FrameLogPath, std::strerror(errno));
  }
  App.FrameLogCreated = 0;
}

// The frame's own work (without the pacing sleep), the time since the last
// frame started, and whether the song switched in it.
static void LogFrame() {
  int64_t now = GetSteadyUs();
  double work = (double)(now - App.FrameStartUs) / 1000.0;
  double interval = App.PreviousFrameStartUs ? (double)(App.FrameStartUs - App.PreviousFrameStartUs) / 1000.0 : 0.0;
  double cpu = (double)(GetThreadCpuUs() - App.FrameStartCpuUs) / 1000.0;
  int written = std::fprintf(App.FrameLog, "%d %.3f %.3f %d %.3f\n", App.FrameLogCount++, work, interval,
                             Player.SongFrameCount == 0 ? 1 : 0, cpu);
  if (written < 0 || std::ferror(App.FrameLog)) {
    // Said once; the show goes on without its log.
    std::fprintf(stderr, "vj-vorel: cannot write the frame log '%s': %s; no more frame times are written\n",
                 App.FrameLogPath, std::strerror(errno));
    std::fclose(App.FrameLog);
    App.FrameLog = nullptr;
  }
}

// After an ending signal every sound loses a quarter of its volume and more
// each frame, silent after about 18 frames; the loop ends half a second
// after the signal, so that the device has played the silence out.
constexpr int kSignalFadeSteps = 4;
constexpr int kSignalEndFrames = 30;

int RunFrame() {
  if (App.FrameLog) {
    App.PreviousFrameStartUs = App.FrameStartUs;
    App.FrameStartUs = GetSteadyUs();
    App.FrameStartCpuUs = GetThreadCpuUs();
  }
  if (ProcessMessages() != 0) return 1;
  SampleKeyboard();
  if (App.QuitRequested) return 1;
  SampleMouse();
  if (App.SignalEndFrames < 0 && CaughtEndSignal()) {
    App.SignalEndFrames = 0;
    FadeOutSlots(kSignalFadeSteps);
  }
  if (App.SignalEndFrames >= 0) {
    // Asked to end: neither keys, controllers nor song steps start anything
    // now. The start-up or shutdown sound fades as the songs do.
    DiscardControls();
    int step = (App.SignalSoundVolume + 1) / kSignalFadeSteps;
    App.SignalSoundVolume = App.SignalSoundVolume - (step > 0 ? step : 1);
    SetSoundFileVolume(App.SignalSoundVolume > 0 ? App.SignalSoundVolume : 0);
    if (++App.SignalEndFrames >= kSignalEndFrames) App.QuitRequested = 1;
  } else if (App.AppPhase == AppPhaseValue::Running) {
    const int active = IsWindowActive();
    if (active) {
      // The rest of this frame still runs as a running frame.
      if (HandleKeys() == KeysAskClosing) StartClosing();
      SetMouseVisible(Input.ShowClock == 1 || Input.ShowPlaylist == 1);
      HandleMouse();
      HandleControlKeys();
    }
    // Controllers play also while another window has the focus (a preview,
    // a mixer); a held selector key teaches them only with the focus here.
    ApplyControls(App.FrameNumber, ControlClockUs(), active ? Input.PanelSelection : PanelNothing);
    if (IsListening()) {
      UpdateListen();
      UpdateAnalysis(ListenAnalysisSource());
    } else {
      UpdateSong(AutomaticStep(), 0);
      UpdateAnalysis(SongAnalysisSource());
    }
  } else if (App.AppPhase == AppPhaseValue::Closing) {
    DiscardControls();
    ++App.ClosingFrames;
    FadeOutSlots(20);
    if (App.ClosingFrames >= 120) App.QuitRequested = 1;
  }
  if (App.AppPhase != AppPhaseValue::Starting) {
    FadeStep(&Player.MusicSlots[0]);
    FadeStep(&Player.MusicSlots[1]);
  }
  // The clock and the preview's status strip show the song's position.
  if (Input.ShowClock == 1 || IsPreviewOpen()) PublishSongClock();
  TakeReadyImages();
  PrepareScreen();
  ComposeFrame();
  PresentScreen();
  if (IsPreviewOpen()) PresentPreview(App.PreviewImage);
  int f12 = Input.KeyHeldFrames[KeyF12];
  if (TakeControlShotRequest() || f12 == 1 || f12 >= 30) TakeScreenshot(Settings.ShotFileFormat);
  if (App.FrameLog) LogFrame();
  PaceFrame();
  CountSongFrame();
  ++App.FrameNumber;
  return 0;
}

int64_t ControlClockUs() {
  // A render replays recorded messages on the show's clock, a live run
  // takes them on the machine's.
  return IsVirtualBackend() ? (int64_t)GetNowMs() * 1000 : GetSteadyUs();
}

int StartControllers(const ProgramOptions& options) {
  if (!options.midi && !options.oscPort) return 0;
  ReadControlsFile("controls.ini");
  Controls.inUse = 1;
  if (options.recordFile) {
    // Never over a file that is there: a recording is a take of its own.
    FILE* record = std::fopen(options.recordFile, "wx");
    if (!record) {
      std::fprintf(stderr, "vj-vorel: cannot write the recording '%s': %s\n", options.recordFile,
                   std::strerror(errno));
      return -1;
    }
    std::fprintf(record, "# controllers played live, for vj-vorel --render --input\n");
    Controls.record = record;
  }
  if (options.oscPort && StartOsc(options.oscBind, options.oscPort) != 0) {
    StopControllers();
    return -1;
  }
  if (options.midi) StartMidi(options.midiPort);
  return 0;
}

void StopControllers() {
  const int oscWasOn = OscPort() > 0;
  StopMidi();
  StopOsc();
  if (oscWasOn && RefusedControlMessages() > 0)
    std::fprintf(stderr, "vj-vorel: %d OSC messages were refused (unknown address, wrong argument, oversized or malformed)\n",
                 RefusedControlMessages());
  if (Controls.record) std::fclose(Controls.record);
  Controls.record = nullptr;
}

static int RunWatchedProgram(const ProgramOptions& options);

int RunProgram(const ProgramOptions& options) {
  WatchEndSignals();
  int result = RunWatchedProgram(options);
  UnwatchEndSignals();
  return result;
}

static int RunWatchedProgram(const ProgramOptions& options) {
  SetWindowStyle(2);
  SetWindowResizable(0);
  SetRunWhileInactive(1);
  SetSingleInstance(1);
  SetWindowIconDefault();
  SetWindowTitle("VJ vorel");

  ConnectModules();
  RestoreDefaults();
  RunScript("config.ini", 0);

  // The command line outranks "#WINDOW" for this run only.
  SetWindowModeFlag(options.windowed >= 0 ? options.windowed : Settings.WindowMode);
  SetWindowDisplay(options.display);
  SetPreviewDisplay(options.previewDisplay);
  if (PlatformInit() != 0) {
    EndFrameLog(1);
    return -1;
  }
  // A render writes what the audience sees, or with --render-preview what the performer sees.
  App.AudienceOnly = options.action == ProgramAction::RenderVideo && !options.renderPreview;
  // Without its preview the show still runs, as the audience sees it. A
  // render of the audience's picture has no use for one.
  if (options.preview && !App.AudienceOnly && (PreparePreview() != 0 || OpenPreviewWindow(ScreenWidth, PreviewHeight) != 0))
    std::fprintf(stderr, "vj-vorel: no preview window: %s\n", PlatformLastError());
  // The virtual back end (tests, --render) keeps loading images in the frame that
  // chooses them, so that every frame shows the same as before.
  SetImageLoadsInBackground(IsVirtualBackend() ? 0 : 1);
  SetTextBlocksInBackground(IsVirtualBackend() ? 0 : 1);
  if (IsSoundSilent()) std::fprintf(stderr, "vj-vorel: no sound card found; the show runs silently\n");
  if (SetDrawTarget(BackBuffer) != 0) {
    PlatformShutdown();
    EndFrameLog(1);
    return -1;
  }
  SetMouseVisible(0);

  BuildPlaylist();
  if (options.listen) StartListening(options.listenDevice);
  if (StartControllers(options) != 0) {
    PlatformShutdown();
    EndFrameLog(1);
    return -1;
  }
  StartStatusDisplays();
  LoadInterfaceResources();
  CheckShow(options);
  // First-use costs paid here, in front of the start-up logo, not in the
  // first song's frame.
  WarmUpDrawing();
  PrepareLyricsFonts();

  char path[1024];
  SystemPath("startup sound.wav", path, sizeof path);
  PlaySoundFile(path, PlayOnceBack);
  SetScaleFilter(ScaleFilter::Nearest);
  SetBlendMode(BlendMode::Opaque, 0);
  SystemPath("VJ vorel logo.png", path, sizeof path);
  App.LogoImage = LoadImage(path);
  SetCreditLogo(App.LogoImage);
  App.LogoFrames = 0;
  if (ReadyScreen() != 0) {
    StopControllers();
    StopListening();
    PlatformShutdown();
    EndFrameLog(1);
    return -1;
  }

  while (RunFrame() == 0) {
  }
  EndFrameLog(0);

  StopControllers();
  StopListening();
  // The static slots are released after the platform, as their destruction would be.
  PlatformShutdown();
  ReleaseSlot(&Player.MusicSlots[1]);
  ReleaseSlot(&Player.MusicSlots[0]);
  return 0;
}

int EnterDefaultShow() {
  char data[1024], show[1200];
  if (GetUserDataFolder(data, sizeof data) != 0) {
    std::fprintf(stderr, "vj-vorel: no home folder (HOME is not set) to keep a show in; give one with --show DIR\n");
    return 1;
  }
  std::snprintf(show, sizeof show, "%s/vj-vorel/show", data);
  if (!FolderExists(show)) {
    // Each folder of the path in turn: a new account may not have ~/.local/share yet.
    char path[1300];
    for (char* p = show + 1; *p; ++p) {
      if (*p != '/') continue;
      *p = '\0';
      MakeFolder(show);
      *p = '/';
    }
    int failed = MakeFolder(show) != 0;
    std::snprintf(path, sizeof path, "%s/music", show);
    failed |= MakeFolder(path) != 0;
    std::snprintf(path, sizeof path, "%s/image", show);
    failed |= MakeFolder(path) != 0;
    for (const char* layer : LayerFolders) {
      std::snprintf(path, sizeof path, "%s/%s", show, layer);
      failed |= MakeFolder(path) != 0;
    }
    if (failed) {
      std::fprintf(stderr, "vj-vorel: cannot make the show folder '%s': %s; give one with --show DIR\n", show,
                   std::strerror(errno));
      return 1;
    }
    App.ShowFolderMade = 1;
  }
  if (ChangeWorkingFolder(show) != 0) {
    std::fprintf(stderr, "vj-vorel: cannot open the show folder '%s': %s\n", show, std::strerror(errno));
    return 1;
  }
  return 0;
}

void CheckShow(const ProgramOptions& options) {
  int images = 0;
  for (const ImagePool& pool : ImagePools) images += pool.files.count;
  char folder[1024] = ".";
  GetWorkingFolder(folder, sizeof folder);
  const bool onScreen = options.action != ProgramAction::RenderVideo;
  if (!IsListening() && Media.Playlist.count == 0 && images == 0) {
    if (App.ShowFolderMade) {
      std::fprintf(stderr,
                   "vj-vorel: made the show folder '%s'; it is empty: put songs in its music folder and "
                   "images in its image folders, or give another show with --show DIR\n",
                   folder);
      const char* lines[] = {
          "Your show folder is new and empty:",
          folder,
          "Put songs (WAV, MP3, OGG) in its music folder and images",
          "(BMP, JPEG, PNG) in image/scenery, color, loop, monochrome, face,",
          "then start VJ vorel again; or open another show folder",
          "with VJ vorel from the file manager. Hold Escape to quit.",
      };
      if (onScreen) SetNotice(lines, 6);
    } else {
      std::fprintf(stderr,
                   "vj-vorel: no show in '%s': no songs in its music folder and no images in its image "
                   "folders; give a show folder with --show DIR, or open one with VJ vorel from the file "
                   "manager\n",
                   folder);
      const char* lines[] = {
          "Nothing to play in this folder:",
          folder,
          "A show folder holds songs in music/ and images in image/scenery/,",
          "image/color/, image/loop/, image/monochrome/ and image/face/.",
          "Start VJ vorel with --show FOLDER, or open a show folder",
          "with VJ vorel from the file manager. Hold Escape to quit.",
      };
      if (onScreen) SetNotice(lines, 6);
    }
  } else if (!IsListening() && Media.Playlist.count == 0) {
    std::fprintf(stderr,
                 "vj-vorel: no songs (WAV, MP3, OGG) in '%s/music': nothing plays and the picture stands "
                 "still; put songs there, or follow a sound input with --listen\n",
                 folder);
    const char* lines[] = {
        "No songs to play in",
        folder,
        "Put songs (WAV, MP3, OGG) in its music folder, or follow",
        "a sound input with --listen. Hold Escape to quit.",
    };
    if (onScreen) SetNotice(lines, 4);
  } else if (images == 0) {
    std::fprintf(stderr,
                 "vj-vorel: no images (BMP, JPEG, PNG) in the image folders of '%s': only the waveform is "
                 "drawn; put images in image/scenery, image/color, image/loop, image/monochrome and "
                 "image/face\n",
                 folder);
  }
}

void ResetAllModules() {
  for (void (*reset)() : ModuleResets) reset();
  ConnectModules();
}
