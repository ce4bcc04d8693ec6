// The command line.
#pragma once
#include <cstdint>
#include <cstdio>

enum class ProgramAction : int {
  PlayShow = 0, PrintHelp = 1, PrintVersion = 2, RenderVideo = 3, PrintCaptureDevices = 4,
  PrintDisplays = 5, PrintMidiPorts = 6,
};

struct ProgramOptions {
  ProgramAction action = ProgramAction::PlayShow;
  const char* showFolder = nullptr;  // nullptr: the working folder
  int defaultShow = 0;               // 1: without showFolder, the user's own show folder
  int windowed = -1;                 // -1: as config.ini says; 1 window, 0 full screen
  int display = -1;                  // -1: the desktop's choice; else the monitor's index
  int preview = 0;                   // 1: the performer's preview window as well
  int previewDisplay = -1;           // the preview's monitor; -1: another than the output's
  int renderPreview = 0;             // 1: the render writes the performer's picture
  const char* frameLog = nullptr;    // a file for one line of timings per frame
  // --render: the video file, its length in frames (-1: until the first song
  // has ended), the scripted events and the seed (-1: one chosen and printed).
  const char* renderFile = nullptr;
  int renderFrames = -1;
  const char* inputFile = nullptr;
  int64_t seed = -1;
  int renderThreads = 0;             // --threads: the video encoder's; 0: the best for the machine
  int overwrite = 0;                 // 1: an existing file under an output's name may be replaced
  int listen = 0;                    // 1: a capture device is the source, no songs
  const char* listenDevice = nullptr;  // part of its name; nullptr: the default device
  // Controllers: MIDI inputs (all, or those whose name contains midiPort),
  // an OSC port (0: none) on oscBind, and the file that records what they play.
  int midi = 0;
  const char* midiPort = nullptr;
  int oscPort = 0;
  const char* oscBind = "127.0.0.1";
  const char* recordFile = nullptr;
};

// 0 ok; 2 for a command line that cannot be used, with the reason in error.
int ParseOptions(int argc, const char* const* argv, ProgramOptions* out, char* error, int errorSize);
void PrintUsage(FILE* to);
// "vj-vorel VERSION"
void PrintVersionLine(FILE* to);
