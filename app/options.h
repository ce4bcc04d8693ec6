// The command line.
#pragma once
#include <cstdio>

enum ProgramAction : int { PlayShow = 0, PrintHelp = 1, PrintVersion = 2 };

struct ProgramOptions {
  int action = PlayShow;
  const char* showFolder = nullptr;  // nullptr: the working folder
  int windowed = -1;                 // -1: as config.ini says; 1 window, 0 full screen
  int display = -1;                  // -1: the desktop's choice; else the monitor's index
  const char* frameLog = nullptr;    // a file for one line of timings per frame
};

// 0 ok; 2 for a command line that cannot be used, with the reason in error.
int ParseOptions(int argc, const char* const* argv, ProgramOptions* out, char* error, int errorSize);
void PrintUsage(FILE* to);
// "vj-vorel VERSION"
void PrintVersionLine(FILE* to);
