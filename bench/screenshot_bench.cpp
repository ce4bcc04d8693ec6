// Screenshots: what encoding one picture costs when done at once, and what a
// held F12 (one shot per frame) costs the frame thread with the background
// writer doing the encoding.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/screenshot.h"
#include "platform/gfx.h"
#include "platform/sys.h"

namespace {

// Gradients with hashed noise, like a frame of the show.
void PaintBackBuffer() {
  uint32_t* p = GetImagePixels(BackBuffer, nullptr, nullptr);
  for (int y = 0; y < ScreenHeight; ++y)
    for (int x = 0; x < ScreenWidth; ++x) {
      uint32_t n = (uint32_t)(x * 73856093u) ^ (uint32_t)(y * 19349663u);
      n = (n ^ (n >> 13)) * 0x5bd1e995u;
      int noise = (int)((n >> 24) & 31) - 16;
      auto clamp = [](int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
      p[y * ScreenWidth + x] = 0xFF000000u | (uint32_t)clamp(x * 255 / 640 + noise) << 16 |
                               (uint32_t)clamp(y * 255 / 480 + noise) << 8 |
                               (uint32_t)clamp((x + y) * 255 / 1120 - noise);
    }
}

// A scratch working folder for the shots, removed afterwards.
struct ScratchFolder {
  std::string path, previous;
  ScratchFolder() {
    char templ[] = "/tmp/vj-bench-shots-XXXXXX";
    path = mkdtemp(templ) ? templ : "/tmp";
    char here[4096];
    previous = getcwd(here, sizeof here) ? here : "/";
    if (chdir(path.c_str()) != 0) std::abort();
  }
  ~ScratchFolder() {
    if (chdir(previous.c_str()) != 0) std::abort();
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

void StartPlatform() {
  PlatformShutdown();
  UseVirtualBackend(1);
  if (PlatformInit() != 0) std::abort();
  SetDrawTarget(BackBuffer);
  PaintBackBuffer();
}

const ImageFileFormat Kinds[3] = {FormatBmp, FormatJpeg, FormatPng};
const int Params[3] = {0, 85, 9};
const char* const Labels[3] = {"BMP", "JPEG 85", "PNG level 9"};

// arg: ShotFileFormat 0 BMP, 1 JPEG, 2 PNG.
void BM_EncodeOnTheFrameThread(benchmark::State& state) {
  ScratchFolder scratch;
  StartPlatform();
  int f = (int)state.range(0);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        SaveDrawTargetRect("shot", 0, 0, ScreenWidth, ScreenHeight, Kinds[f], Params[f]));
  state.SetLabel(Labels[f]);
  PlatformShutdown();
}
BENCHMARK(BM_EncodeOnTheFrameThread)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Three seconds of F12 held at 60 frames per second: each frame calls
// TakeScreenshot and then sleeps out the rest of its 16.7 ms, as the frame
// pacing would, leaving the writer the time. The time reported is what the
// call costs the frame thread; "worst" is the slowest frame's call, "files"
// how many of the 180 frames' shots were written, "drain" how long the
// writer goes on after F12 is let go until the last queued shot has its name.
void BM_HeldF12PerFrame(benchmark::State& state) {
  int f = (int)state.range(0);
  double worst = 0.0, worstLater = 0.0, total = 0.0, drain = 0.0;
  long frames = 0, files = 0;
  for (auto _ : state) {
    ScratchFolder scratch;
    StartPlatform();
    auto start = std::chrono::steady_clock::now();
    for (int frame = 0; frame < 180; ++frame) {
      auto t0 = std::chrono::steady_clock::now();
      TakeScreenshot(f);
      auto t1 = std::chrono::steady_clock::now();
      double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
      worst = std::max(worst, ms);
      if (frame > 0) worstLater = std::max(worstLater, ms);  // the first one starts the writer
      total += ms;
      ++frames;
      std::this_thread::sleep_until(start + std::chrono::microseconds(16667 * (frame + 1)));
    }
    state.SetIterationTime(total / frames / 1000.0);
    auto released = std::chrono::steady_clock::now();
    FinishBackgroundSaves();
    drain += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - released).count();
    PlatformShutdown();
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("screen shot", ec)) {
      (void)e;
      ++files;
    }
  }
  state.counters["mean_ms"] = total / frames;
  state.counters["worst_ms"] = worst;
  state.counters["worst_later_ms"] = worstLater;
  state.counters["files_of_180"] = (double)files;
  state.counters["drain_ms"] = drain;
  state.SetLabel(Labels[f]);
}
BENCHMARK(BM_HeldF12PerFrame)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
