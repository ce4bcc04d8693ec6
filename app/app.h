// Application entry, frame loop and pacing.
#pragma once
#include <cstdint>
#include <cstdio>

#include "app/options.h"
#include "platform/gfx.h"

enum class AppPhaseValue : int { Starting = 0, Running = 1, Closing = 2 };

// The shell's state: the phase, the logo and closing counters, the pacing.
struct AppState {
  AppPhaseValue AppPhase = AppPhaseValue::Starting;
  int QuitRequested = 0;
  int ClosingFrames = 0;
  int LogoFrames = 0;
  ImageHandle LogoImage = -1;
  ImageHandle PreviewImage = -1;  // the performer's picture (PreparePreview)
  int AudienceOnly = 0;  // --render: the performer's part is drawn nowhere
  // The processor share's last measurement: process time and steady clock.
  int64_t ShareCpuUs = 0, ShareSteadyUs = 0;
  int PaceSlot = 0, PaceSecondStart = 0, PaceLastTime = 0;  // 0: never paced
  int FrameDurations[60] = {};
  int PaceSchedule[60] = {};
  double AverageFrameTime = 0.0;  // ms, mean of FrameDurations
  // --frame-log: one line per frame, "frame work-ms interval-ms switched
  // cpu-ms": cpu is the main thread's processor time for the work, which a
  // busy machine does not stretch as it stretches the work's own time.
  FILE* FrameLog = nullptr;
  int FrameLogCount = 0;
  int FrameLogCreated = 0;     // 1: this run made the file
  char FrameLogPath[4096] = "";
  // Frames since an ending signal (SIGINT, SIGTERM, SIGHUP) was seen, -1
  // none; and the volume the start-up or shutdown sound fades through.
  int SignalEndFrames = -1;
  int SignalSoundVolume = 255;
  int64_t FrameStartUs = 0, PreviousFrameStartUs = 0;  // steady clock
  int64_t FrameStartCpuUs = 0;
  int ShotReportedMs = -1;  // when a screenshot last failed with a line on stderr
  int ShowFolderMade = 0;   // EnterDefaultShow made the folder: it is new and empty
  int FrameNumber = 0;      // frames run, the first (0) the start-up logo's: the events files' count
};

extern AppState App;

// The whole program: start-up, the frame loop, the end. 0 after a normal end
// (also one asked for by SIGINT, SIGTERM or SIGHUP: the sound fades out and
// the loop ends within a second), -1 when the platform cannot be initialised.
int RunProgram(const ProgramOptions& options = ProgramOptions());
// --default-show: the user's own show folder, $XDG_DATA_HOME/vj-vorel/show
// (~/.local/share/vj-vorel/show), becomes the working folder; when it is
// missing it is made with its empty music and image folders, so that the
// user has a place to put a show. 0 ok; 1 with the reason on stderr.
int EnterDefaultShow();
// After the show is loaded: a show with nothing to play says what is missing
// and how to give a show, in one line on stderr and, except in a render, in
// the picture; a show without images says so on stderr.
void CheckShow(const ProgramOptions& options);
// --frame-log: opens path (absolute, as the working folder is the show's by
// then) where CheckOutputName allows it, without waiting for a pipe's
// reader. 0 ok; -1 with the reason printed on stderr. A write that fails
// later is said once on stderr, and the log ends there.
int StartFrameLog(const char* path, int overwrite);
// Closes the frame log; discard: a file this run made is removed again, as
// the run did not start.
void EndFrameLog(int discard);
// --midi, --osc and --record: controls.ini is read, the inputs opened, the
// recording made (a new file). 0 ok; -1 with a line on stderr.
int StartControllers(const ProgramOptions& options);
void StopControllers();
// The clock the controllers' arrival times are on: the machine's steady
// clock live, the show's clock in a render (recorded messages replayed).
int64_t ControlClockUs();
// One frame of the loop; 0 to go on, 1 when the loop ends.
int RunFrame();
void PaceFrame();
void ResetAppModule();
// Every module's state back to its defaults (tests, benchmarks, fuzzing): the
// image pools release their images, the platform is left as it is.
void ResetAllModules();
