// The demo show: three synthesised songs (WAV, MP3, OGG) with their scripts,
// three images or more for each of the five layers (BMP, JPEG and PNG of
// several sizes) and a commented config.ini.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/synth.h"

namespace content {

// ---- songs -------------------------------------------------------------------------
struct Chord {
  int root;  // MIDI note of the chord's root, bass octave
  bool minor;
};

// One letter per bar: I intro, U build-up, D drop, K breakdown, O outro.
struct SongPlan {
  const char* path;  // under music/, without the extension
  const char* extension;
  double bpm;
  double leadInSeconds;  // silence-to-first-beat; the pad starts at 0
  std::vector<Chord> chords;  // one per bar, repeating
  const char* sections;
  bool halfTime;  // kick on 1 and the "and" of 3, snare on 3
  uint32_t seed;
};

// The three songs of the demo show.
const std::vector<SongPlan>& DemoSongs();

struct DemoOptions {
  int maxBars = 0;  // 0: whole songs; tests make short ones
};

// Sample frame at which bar `bar` begins.
int BarFrame(const SongPlan& plan, int bar);
// The whole song, or its first bars (options.maxBars), as float stereo at synth::Rate.
synth::Stereo RenderSong(const SongPlan& plan, const DemoOptions& options);
// Needs an initialised platform (images are saved through it). 0 ok; -1 with
// a one-line reason in *error.
int MakeDemoShow(const std::string& dir, const DemoOptions& options, std::string* error);

}  // namespace content
