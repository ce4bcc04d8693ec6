// What the lyrics cost the frames of a song start and of a loop: 32 lines of
// 60 kanji each, the worst block a script can hold. A song start brings a text
// never fitted before; a loop runs the script again and sets the same text.
// Every call of DrawLyrics is one frame; the counters give the slowest frame
// and how many frames passed before the new block showed at its size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/gfx.h"
#include "platform/sys.h"
#include "platform/text.h"
#include "settings/settings.h"
#include "ui/overlays.h"
#include "visuals/resources.h"

namespace {

const char* const Mincho = "\x82\x6c\x82\x72\x20\x96\xbe\x92\xa9";  // cp932
constexpr int Lines = 32, CharsPerLine = 60;

// Lyrics number `set`: cp932 kanji of the first JIS level, different on every
// line and in every set, so that no glyph and no width is known beforehand.
void WriteLyrics(int set) {
  std::memset(Settings.Lyrics, 0, sizeof Settings.Lyrics);
  for (int k = 0; k < Lines; ++k) {
    char* line = Settings.Lyrics[k];
    for (int i = 0; i < CharsPerLine; ++i) {
      // 0x889F..0x9872: 2965 kanji, 94 to a lead byte (0x40..0x7E, 0x80..0xFC).
      int n = (set * 7919 + k * CharsPerLine + i) % 2965;
      int at = 94 + n;  // counted from 0x8840; level 1 starts at 0x889F
      int lead = 0x88 + at / 188, trail = at % 188;
      trail += trail < 63 ? 0x40 : 0x41;
      line[2 * i] = (char)lead;
      line[2 * i + 1] = (char)trail;
    }
  }
}

struct LyricsPlatform {
  LyricsPlatform() {
    UseHeadlessBackend(1);
    PlatformInit();
    Resources.FaceSurface = MakeSurface(ScreenWidth, ScreenHeight);
    Resources.TextColor = GetColor(255, 255, 255);
    SetDefaultFont(Mincho, 16, 1);
    PrepareLyricsFonts();
    SetDrawTarget(Resources.FaceSurface);
    SetBlendMode(Opaque, 255);
    Settings.LyricsVertical = 2;
    Settings.LyricsHorizontal = 1;
  }
  ~LyricsPlatform() {
    ResetOverlaysModule();
    PlatformShutdown();
  }
};

double Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Frames of DrawLyrics from the moment the script set the block until it
// shows at its fitted size; the slowest of them and their count.
void RunFrames(benchmark::State& state, double* worst, long* frames) {
  for (int frame = 0; frame < 1000; ++frame) {
    auto start = std::chrono::steady_clock::now();
    DrawLyrics();
    double ms = Ms(std::chrono::steady_clock::now() - start);
    *worst = std::max(*worst, ms);
    ++*frames;
    if (Settings.LyricsFontSize >= 0) return;
  }
  state.SkipWithError("the lyrics were never fitted");
}

void BM_LyricsAtSongStart(benchmark::State& state) {
  LyricsPlatform platform;
  int set = 0;
  double worst = 0;
  long frames = 0, starts = 0;
  for (auto _ : state) {
    WriteLyrics(++set);
    Settings.LyricsFontSize = -1;
    RunFrames(state, &worst, &frames);
    ++starts;
  }
  state.counters["worst frame ms"] = worst;
  state.counters["frames to show"] = (double)frames / (double)starts;
  state.counters["size"] = Settings.LyricsFontSize;
}
BENCHMARK(BM_LyricsAtSongStart)->Unit(benchmark::kMillisecond)->Iterations(12);

void BM_LyricsAtLoop(benchmark::State& state) {
  LyricsPlatform platform;
  WriteLyrics(1);
  Settings.LyricsFontSize = -1;
  double worst = 0;
  long frames = 0, loops = 0;
  RunFrames(state, &worst, &frames);
  worst = 0;
  frames = 0;
  for (auto _ : state) {
    WriteLyrics(1);  // the script runs again from the top
    Settings.LyricsFontSize = -1;
    RunFrames(state, &worst, &frames);
    ++loops;
  }
  state.counters["worst frame ms"] = worst;
  state.counters["frames to show"] = (double)frames / (double)loops;
}
BENCHMARK(BM_LyricsAtLoop)->Unit(benchmark::kMillisecond)->Iterations(12);

}  // namespace
