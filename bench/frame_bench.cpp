// Cost of composing one frame, whole and layer by layer, with realistic image
// sizes and a loud response; also counts heap allocations made by a frame.
// The counting operator new below is malloc-based and its delete is free-based;
// GCC sees both in this file and misreads every new/delete pair as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "app/app.h"
#include "app/frame.h"
#include "music/analysis.h"
#include "platform/gfx.h"
#include "platform/sys.h"
#include "settings/settings.h"
#include "ui/input.h"
#include "visuals/compose.h"
#include "visuals/layers.h"
#include "visuals/pools.h"
#include "visuals/resources.h"

static std::atomic<long> Allocations{0};

void* operator new(std::size_t size) {
  Allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  std::abort();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Smooth gradients with a little hashed noise, like a photograph's pixels.
ImageHandle MakeTestImage(int w, int h, uint32_t seed) {
  std::vector<uint32_t> px((size_t)w * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t n = (uint32_t)(x * 73856093u) ^ (uint32_t)(y * 19349663u) ^ seed;
      n = (n ^ (n >> 13)) * 0x5bd1e995u;
      int noise = (int)((n >> 24) & 31) - 16;
      auto clamp = [](int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
      int r = clamp(x * 255 / w + noise);
      int g = clamp(y * 255 / h + noise);
      int b = clamp((x + y) * 255 / (w + h) + (int)(seed % 64) - noise);
      px[(size_t)y * w + x] = 0xFF000000u | (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b;
    }
  }
  return MakeImageFromPixels(px.data(), w, h, 0);
}

// A loud running frame: I = 6000, A = 3000 at Intensity 60 gives
// r = 255 + 191.8^0.75 = 306: Scenery 102, Color 255, Loop 134, Monochrome 255 (zoom 1.27).
void SetUpScene() {
  static bool ready = false;
  if (ready) return;
  ready = true;
  UseHeadlessBackend(1);
  if (PlatformInit() != 0) std::abort();
  RestoreDefaults();
  Resources.Canvas = MakeSurface(ScreenWidth, ScreenHeight);
  Resources.FaceSurface = MakeSurface(ScreenWidth, ScreenHeight);
  Resources.TextColor = GetColor(255, 255, 255);
  for (ColorValue& c : Resources.NamedColors) c = GetColor(255, 255, 255);
  ImagePools[Scenery].image = MakeTestImage(1920, 1080, 1);
  ImagePools[Color].image = MakeTestImage(640, 480, 2);
  ImagePools[Loop].image = MakeTestImage(800, 600, 3);
  ImagePools[Monochrome].image = MakeTestImage(1200, 900, 4);
  ImagePools[Face].image = MakeTestImage(640, 480, 5);
  App.AppPhase = Running;
  App.LogoFrames = 240;
  Settings.ShowTitle = 0;
  Settings.Intensity = 60;
  Analysis.InstantLoudness = 6000;
  Analysis.AmbientLoudness = 3000;
  Analysis.BeatFactor = 1;
  LoopDirection = 0.7;
  SetDrawTarget(BackBuffer);
}

// Argument: the Red knob. At 100 (all knobs full) the Monochrome layer's
// subtractive pass subtracts black and is left out; below 100 it is drawn.
void BM_ComposeFrame(benchmark::State& state) {
  SetUpScene();
  Settings.Red = (int)state.range(0);
  ComposeFrame();  // warm-up: anything made once on first use
  long before = Allocations.load();
  for (auto _ : state) {
    ComposeFrame();
    benchmark::ClobberMemory();
  }
  state.counters["allocs/frame"] =
      (double)(Allocations.load() - before) / (double)state.iterations();
}
BENCHMARK(BM_ComposeFrame)->Arg(60)->Arg(100)->Unit(benchmark::kMicrosecond);

template <void (*Draw)()>
void BM_Layer(benchmark::State& state) {
  SetUpScene();
  Settings.Red = 60;
  for (auto _ : state) {
    SetDrawTarget(Resources.Canvas);
    Draw();
    benchmark::ClobberMemory();
  }
}

void Scenery_() { DrawSceneryLayer(ComputeLayerStrengths().SceneryIntensity); }
void Color_() { DrawColorLayer(ComputeLayerStrengths().ColorIntensity); }
void Loop_() { DrawLoopLayer(ComputeLayerStrengths().LoopIntensity); }
void Monochrome_() { DrawMonochromeLayer(ComputeLayerStrengths().MonochromeIntensity); }
void Face_() { DrawFaceLayer(); }

BENCHMARK(BM_Layer<Scenery_>)->Name("BM_SceneryLayer")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Layer<Color_>)->Name("BM_ColorLayer")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Layer<Loop_>)->Name("BM_LoopLayer")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Layer<Monochrome_>)->Name("BM_MonochromeLayer")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Layer<Face_>)->Name("BM_FaceLayer")->Unit(benchmark::kMicrosecond);

}  // namespace
