// What the lyrics cost the frames of a song start and of a loop: 32 lines of
// 60 kanji each, the worst block a script can hold. A song start brings a text
// never fitted before; a loop runs the script again and sets the same text.
// Every call of DrawLyrics is one frame, started on a 60 Hz tick as the frame
// loop starts them; the counters give the slowest frame and how many frames
// passed before the new block showed at its size. Argument: 1 with the blocks
// prepared in the background (the live program), 0 in the frame (a render).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <time.h>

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
  explicit LyricsPlatform(int background) {
    UseVirtualBackend(1);
    PlatformInit();
    SetTextBlocksInBackground(background);
    Resources.FaceSurface = MakeSurface(ScreenWidth, ScreenHeight);
    Resources.TextColor = GetColor(255, 255, 255);
    SetDefaultFont(Mincho, 16, 1);
    PrepareLyricsFonts();
    SetDrawTarget(Resources.FaceSurface);
    SetBlendMode(BlendMode::Opaque, 255);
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

// The frame thread's own processor time, in milliseconds: on a busy machine
// the wall time of a frame also holds the time other programs took.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

struct Worst {
  double wallMs = 0, cpuMs = 0;
};

// Frames of DrawLyrics from the moment the script set the block until it
// shows at its fitted size; the slowest of them and their count.
void RunFrames(benchmark::State& state, Worst* worst, long* frames) {
  const auto period = std::chrono::microseconds(16667);
  auto tick = std::chrono::steady_clock::now();
  for (int frame = 0; frame < 1000; ++frame) {
    auto start = std::chrono::steady_clock::now();
    double cpuStart = ThreadCpuMs();
    DrawLyrics();
    worst->cpuMs = std::max(worst->cpuMs, ThreadCpuMs() - cpuStart);
    worst->wallMs = std::max(worst->wallMs, Ms(std::chrono::steady_clock::now() - start));
    ++*frames;
    if (Settings.LyricsFontSize >= 0) return;
    tick += period;
    std::this_thread::sleep_until(tick);
  }
  state.SkipWithError("the lyrics were never fitted");
}

// sameLines: a loop, the block the script set before; else a song start,
// a block never fitted before.
void BM_Lyrics(benchmark::State& state, bool sameLines) {
  LyricsPlatform platform((int)state.range(0));
  int set = 1;
  Worst worst;
  long frames = 0, blocks = 0;
  if (sameLines) {  // the song's start, not counted
    WriteLyrics(set);
    Settings.LyricsFontSize = -1;
    RunFrames(state, &worst, &frames);
    worst = Worst();
    frames = 0;
  }
  for (auto _ : state) {
    WriteLyrics(sameLines ? set : ++set);  // as the script sets the lines
    Settings.LyricsFontSize = -1;
    RunFrames(state, &worst, &frames);
    ++blocks;
  }
  state.counters["worst frame ms"] = worst.wallMs;
  state.counters["worst frame cpu ms"] = worst.cpuMs;
  state.counters["frames to show"] = (double)frames / (double)blocks;
  state.counters["size"] = Settings.LyricsFontSize;
}
BENCHMARK_CAPTURE(BM_Lyrics, song_start, false)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(12);
BENCHMARK_CAPTURE(BM_Lyrics, loop, true)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(12);

}  // namespace
