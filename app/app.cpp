#include "app/app.h"

#include <cstring>

#include "app/closing.h"
#include "app/screenshot.h"
#include "music/analysis.h"
#include "music/player.h"
#include "music/playlist.h"
#include "platform/gfx.h"
#include "platform/sound.h"
#include "platform/sys.h"
#include "settings/script.h"
#include "settings/settings.h"
#include "ui/input.h"
#include "ui/status.h"
#include "visuals/compose.h"
#include "visuals/resources.h"

int AppPhase = Starting;
int QuitRequested = 0;
int ClosingFrames = 0;
int LogoFrames = 0;
ImageHandle LogoImage = -1;
int SongFrameCount = 0;
int PaceSlot = 0, PaceSecondStart = 0, PaceLastTime = 0;
int FrameDurations[60];
int PaceSchedule[60];
double AverageFrameTime = 0.0;

void ResetAppModule() {
  AppPhase = Starting;
  QuitRequested = 0;
  ClosingFrames = 0;
  LogoFrames = 0;
  LogoImage = -1;
  SongFrameCount = 0;
  PaceSlot = PaceSecondStart = PaceLastTime = 0;
  std::memset(FrameDurations, 0, sizeof FrameDurations);
  std::memset(PaceSchedule, 0, sizeof PaceSchedule);
  AverageFrameTime = 0.0;
}

void PaceFrame() {
  if (PaceSlot != 0) {
    int wait = PaceSchedule[PaceSlot] + PaceSecondStart - GetNowMs();
    if (wait > 0) SleepMs(wait);
  } else if (PaceLastTime != 0) {
    int wait = PaceSecondStart + 1000 - GetNowMs();
    if (wait > 0) SleepMs(wait);
  } else {
    for (int i = 0; i < 60; ++i) PaceSchedule[i] = i * 1000 / 60;
  }
  int now = GetNowMs();
  if (PaceSlot == 0) PaceSecondStart = now;
  FrameDurations[PaceSlot] = now - PaceLastTime;
  PaceLastTime = now;
  if (PaceSlot == 59) {
    double sum = 0.0;
    for (int d : FrameDurations) sum += d;
    AverageFrameTime = sum / 60;
  }
  PaceSlot = (PaceSlot + 1) % 60;
}

// The automatic song step of a running frame.
static int AutomaticStep() {
  if (Settings.MusicNext >= 0) return Settings.MusicNext;
  if (Playlist.count < 2) return 0;
  return GetRandom(Playlist.count - 2) + 1;
}

int RunFrame() {
  if (ProcessMessages() != 0) return 1;
  if (ClearDrawTarget() != 0) return 1;
  SampleKeyboard();
  if (QuitRequested) return 1;
  SampleMouse();
  if (AppPhase == Running) {
    if (IsWindowActive()) {
      HandleKeys();
      SetMouseVisible(ShowClock == 1 || ShowPlaylist == 1);
      HandleMouse();
    }
    UpdateSong(AutomaticStep(), 0);
    UpdateAnalysis();
  } else if (AppPhase == Closing) {
    ++ClosingFrames;
    for (MusicSlot& slot : MusicSlots) {
      slot.targetVolume = -1;
      slot.fadeSteps = 20;
    }
    if (ClosingFrames >= 120) QuitRequested = 1;
  }
  if (AppPhase > 0) {
    FadeStep(&MusicSlots[0]);
    FadeStep(&MusicSlots[1]);
  }
  if (ShowClock == 1) PublishSongClock();
  ComposeFrame();
  PresentScreen();
  int f12 = KeyHeldFrames[KeyF12];
  if (f12 == 1 || f12 >= 30) TakeScreenshot(Settings.ShotFileFormat);
  PaceFrame();
  ++SongFrameCount;
  return 0;
}

int RunProgram() {
  SetWindowStyle(2);
  SetWindowResizable(0);
  SetRunWhileInactive(1);
  SetSingleInstance(1);
  SetWindowIconDefault();
  SetWindowTitle("VJ vorel");

  FillKeywordTable();
  RestoreDefaults();
  RunScript("config.ini", 0);

  SetWindowModeFlag(Settings.WindowMode);
  if (PlatformInit() != 0) return -1;
  if (SetDrawTarget(BackBuffer) != 0) {
    PlatformShutdown();
    return -1;
  }
  SetMouseVisible(0);

  BuildPlaylist();

  char path[1024];
  SystemPath("startup sound.wav", path, sizeof path);
  PlaySoundFile(path, PlayOnceBack);
  SetScaleFilter(Nearest);
  SetBlendMode(Opaque, 0);
  SystemPath("VJ vorel logo.png", path, sizeof path);
  LogoImage = LoadImage(path);
  LogoFrames = 0;

  while (RunFrame() == 0) {
  }

  // The static slots are released after the platform, as their destruction would be.
  PlatformShutdown();
  ReleaseSlot(&MusicSlots[1]);
  ReleaseSlot(&MusicSlots[0]);
  return 0;
}
