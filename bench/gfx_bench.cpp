// Cost of one full-screen compositor pass per blend mode and draw kind.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "platform/gfx.h"

namespace {

// A busy picture so that no pass can shortcut on uniform pixels.
ImageHandle Noise(int w, int h, int alpha) {
  std::vector<uint32_t> px((size_t)w * h);
  uint32_t x = 2463534242u;
  for (uint32_t& p : px) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    p = alpha ? x : (x | 0xFF000000u);
  }
  return MakeImageFromPixels(px.data(), w, h, alpha);
}

const char* const ModeNames[] = {"Opaque", "Alpha", "Additive", "Subtractive",
                                 "InvertDestination", "MultiplyAlpha"};

struct Pass {
  int srcW, srcH;
  ScaleFilter filter;
  void (*draw)(ImageHandle);
  bool fresh;  // the image counts as changed before every draw: no resample is reused
};

void Run(benchmark::State& state, const Pass& pass) {
  GfxInit();
  ImageHandle image = Noise(pass.srcW, pass.srcH, 0);
  SetDrawTarget(BackBuffer);
  SetBlendMode((BlendMode)state.range(0), 160);
  SetScaleFilter(pass.filter);
  for (auto _ : state) {
    if (pass.fresh) GetImagePixels(image, nullptr, nullptr);
    pass.draw(image);
    benchmark::ClobberMemory();
  }
  state.SetLabel(ModeNames[state.range(0)]);
  state.SetItemsProcessed(state.iterations() * ScreenWidth * ScreenHeight);
  GfxShutdown();
}

void BM_SameSize(benchmark::State& state) {
  Run(state, {640, 480, ScaleFilter::Nearest, [](ImageHandle i) { DrawImage(0, 0, i, 0); }, false});
}
// The full-screen layer draw: integer rectangle, resampled once and kept.
void BM_StretchedFrom1080p(benchmark::State& state) {
  Run(state, {1920, 1080, ScaleFilter::Bilinear,
              [](ImageHandle i) { DrawImageStretched(0, 0, 640, 480, i, 0); }, false});
}
// The same resampling done on every draw (real rectangle, as the Loop layer draws).
void BM_StretchedFrom1080pUncached(benchmark::State& state) {
  Run(state, {1920, 1080, ScaleFilter::Bilinear,
              [](ImageHandle i) { DrawImageStretchedF(0.0f, 0.0f, 640.0f, 480.0f, i, 0); }, true});
}
// A zoom that changes every frame: resampled on every draw.
void BM_CentredZoom13(benchmark::State& state) {
  Run(state, {640, 480, ScaleFilter::Bilinear,
              [](ImageHandle i) { DrawImageRotated(320, 240, 1.3, 0.0, i, 0, 0); }, true});
}
// The second pass of the same zoom in a frame reuses the first one's samples.
void BM_CentredZoom13Repeated(benchmark::State& state) {
  Run(state, {640, 480, ScaleFilter::Bilinear,
              [](ImageHandle i) { DrawImageRotated(320, 240, 1.3, 0.0, i, 0, 0); }, false});
}
void BM_Turned(benchmark::State& state) {
  Run(state, {640, 480, ScaleFilter::Bilinear,
              [](ImageHandle i) { DrawImageRotated(320, 240, 1.3, 0.4, i, 0, 0); }, true});
}

// The benchmark argument is the blend mode.
constexpr int FirstMode = (int)BlendMode::Opaque, LastMode = (int)BlendMode::MultiplyAlpha;
// The frame's first step: the back buffer cleared to opaque black.
void BM_ClearDrawTarget(benchmark::State& state) {
  GfxInit();
  SetDrawTarget(BackBuffer);
  for (auto _ : state) {
    ClearDrawTarget();
    benchmark::ClobberMemory();
  }
  GfxShutdown();
}

BENCHMARK(BM_ClearDrawTarget)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SameSize)->DenseRange(FirstMode, LastMode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StretchedFrom1080p)->DenseRange(FirstMode, LastMode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StretchedFrom1080pUncached)
    ->Arg((int)BlendMode::Opaque)
    ->Arg((int)BlendMode::Additive)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CentredZoom13)->DenseRange(FirstMode, LastMode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CentredZoom13Repeated)->Arg((int)BlendMode::Additive)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Turned)->Arg((int)BlendMode::Alpha)->Unit(benchmark::kMicrosecond);

}  // namespace
