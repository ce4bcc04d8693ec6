// Rendering a show to a video file: the real frame loop on the virtual back
// end (virtual clock and sound device), every presented picture and the
// mixed sound into one file, optionally driven by a scripted performance.
#pragma once
#include <cstdint>

#include "app/events.h"
#include "app/options.h"
#include "platform/video_writer.h"

struct RenderState {
  EventScript events;
  int targetFrames = -1;  // -1: until the first song has ended
  uint32_t seed = 0;
  int framesDone = 0;
  int songSwitches = 0;
  int64_t soundFramesDone = 0;
  int stopping = 0;
  int failed = 0;
  char error[600] = "";
  int performer = 0;   // 1: the performer's picture instead of the audience's
  int toTerminal = 0;  // the progress line is drawn only on a terminal
  int watchingSignals = 0;
  char videoPath[4096] = "";  // absolute: the working folder changes to the show's
  VideoWriterConfig config;
  int64_t startUs = 0, lastProgressUs = 0;
  int16_t sound[2 * 44100] = {};  // one second of stereo output between frames
};

extern RenderState Render;

// The part before the show folder becomes the working folder: reads the
// events file and takes the video's name (paths relative to where the
// program was started); from here on SIGINT, SIGTERM and SIGHUP stop the
// render cleanly. 0 ok; 1 with the reason already printed on stderr.
// config: the encoder's settings (tests ask for lossless); nullptr the defaults.
int StartRender(const ProgramOptions& options, const VideoWriterConfig* config = nullptr);
// In the show folder: checks what stands under the video's name (before the
// first frame: nothing is written when it may not be replaced), then runs
// the show into the file. 0 when the file is complete; 1 with the reason
// printed, and no file left.
int RunRender(const ProgramOptions& options);
// Ends a started render without running it (the show folder could not be
// opened): nothing is left.
void CancelRender();
