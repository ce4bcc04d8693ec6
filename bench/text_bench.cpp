// What texts cost per frame: repeated draws (cache hits), measuring, and a
// first draw that has to render.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "platform/gfx.h"
#include "platform/sys.h"
#include "platform/text.h"

namespace {

const char* const Mincho = "\xEF\xBC\xAD\xEF\xBC\xB3 \xE6\x98\x8E\xE6\x9C\x9D";
const char* const Lyric = "\x8C\x8E\x82\xAA\x90\xC2\x82\xA2 Blue Moon \x81\x60";  // cp932

struct Platform {
  FontHandle font = -1;
  ImageHandle surface = -1;
  Platform() {
    UseVirtualBackend(1);
    PlatformInit();
    font = CreateFont(Mincho, 20, 6, 1);
    surface = MakeSurface(640, 480);
    SetDrawTarget(surface);
    SetBlendMode(BlendMode::Additive, 255);
  }
  ~Platform() { PlatformShutdown(); }
};

void BM_DrawCachedText(benchmark::State& state) {
  Platform p;
  // A frame's worth of overlay lines: the playlist view draws 23 of them.
  char lines[23][64];
  for (int i = 0; i < 23; ++i) snprintf(lines[i], sizeof lines[i], "music/%02d %s.ogg", i, Lyric);
  for (auto _ : state)
    for (int i = 0; i < 23; ++i) DrawText(426, 66 + 18 * i, lines[i], 0xFFFFFFFF, p.font);
  state.SetItemsProcessed(state.iterations() * 23);
}
BENCHMARK(BM_DrawCachedText);

void BM_MeasureText(benchmark::State& state) {
  Platform p;
  for (auto _ : state) benchmark::DoNotOptimize(GetTextWidth(Lyric, p.font));
}
BENCHMARK(BM_MeasureText);

// The lyrics fit: 21 sizes of the default font, measured once each.
void BM_FitLyricsSizes(benchmark::State& state) {
  Platform p;
  SetDefaultFont(Mincho, 40, 1);
  for (auto _ : state)
    for (int n = 40; n >= 20; --n) {
      SetDefaultFontSize(n);
      benchmark::DoNotOptimize(GetTextWidth(Lyric, DefaultFont));
    }
}
BENCHMARK(BM_FitLyricsSizes);

// The same fit the first time: every size has to be opened.
void BM_FitLyricsSizesCold(benchmark::State& state) {
  Platform p;
  for (auto _ : state) {
    SetDefaultFont(Mincho, 40, 1);  // closes the opened sizes
    for (int n = 40; n >= 20; --n) {
      SetDefaultFontSize(n);
      benchmark::DoNotOptimize(GetTextWidth(Lyric, DefaultFont));
    }
  }
}
BENCHMARK(BM_FitLyricsSizesCold)->Unit(benchmark::kMillisecond);

// A text that changes every frame (the diagnostic readout): render and draw.
void BM_DrawNewText(benchmark::State& state) {
  Platform p;
  char text[64];
  int i = 0;
  for (auto _ : state) {
    snprintf(text, sizeof text, "Instant %d", i++);
    DrawText(6, 6, text, 0xFFFFFFFF, p.font);
  }
}
BENCHMARK(BM_DrawNewText);

void BM_ConvertCp932(benchmark::State& state) {
  char out[256];
  for (auto _ : state) benchmark::DoNotOptimize(TextToUtf8(Lyric, out, sizeof out));
}
BENCHMARK(BM_ConvertCp932);

}  // namespace
