// The per-frame analysis on captured frames against the same on a song's
// decoded samples, and how long captured frames wait before a frame takes them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "music/analysis.h"
#include "music/listen.h"
#include "music/player.h"
#include "platform/capture.h"
#include "platform/sound.h"
#include "platform/sys.h"

namespace {

constexpr int Rate = 44100;
constexpr int PerFrame = Rate / 60;

std::vector<int16_t> Music(int frames) {
  std::vector<int16_t> pcm(2 * (size_t)frames);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = (int16_t)((i * 7919) % 20000 - 10000);
  return pcm;
}

void StartPlatform() {
  PlatformShutdown();
  UseVirtualBackend(1);
  ResetAllModules();
  PlatformInit();
}

// One frame as the loop runs it on a song: 735 new sample frames and the ambient window.
void BM_AnalysisOnSongSamples(benchmark::State& state) {
  StartPlatform();
  std::vector<int16_t> pcm = Music(Rate * 60);
  Player.SampleBuffer = MakeSampleBuffer(pcm.data(), Rate * 60, Rate);
  Player.SampleCount = GetSampleBufferFrames(Player.SampleBuffer);
  MusicSlot& slot = Player.MusicSlots[Player.CurrentSlot];
  slot.sound = MakeSoundFromBuffer(Player.SampleBuffer, 3);
  int position = 0;
  for (auto _ : state) {
    position += PerFrame;
    if (position + PerFrame >= Player.SampleCount) position = 0;
    SetSoundPosition(slot.sound, position);
    UpdateAnalysis(SongAnalysisSource());
    benchmark::DoNotOptimize(Analysis.InstantLoudness);
    benchmark::DoNotOptimize(Analysis.AmbientLoudness);
  }
  PlatformShutdown();
}
BENCHMARK(BM_AnalysisOnSongSamples)->Unit(benchmark::kMicrosecond);

// The same while listening: the device's 735 frames arrive, the frame takes
// them into the history and measures them.
void BM_AnalysisOnCapturedFrames(benchmark::State& state) {
  StartPlatform();
  UseVirtualCapture(1, Rate);
  StartListening(nullptr);
  std::vector<int16_t> pcm = Music(PerFrame);
  for (auto _ : state) {
    CaptureFeedFrames(pcm.data(), PerFrame);
    UpdateListen();
    UpdateAnalysis(ListenAnalysisSource());
    benchmark::DoNotOptimize(Analysis.InstantLoudness);
    benchmark::DoNotOptimize(Analysis.AmbientLoudness);
  }
  StopListening();
  UseVirtualCapture(0, 0);
  PlatformShutdown();
}
BENCHMARK(BM_AnalysisOnCapturedFrames)->Unit(benchmark::kMicrosecond);

// SDL's disk driver captures a file in real time (512-frame buffers); frames
// are taken every 16.7 ms. Reports how long the newest frame of each take had
// waited since the device handed it over, and the buffer's own length.
void BM_CaptureArrivalToFrame(benchmark::State& state) {
  StartPlatform();
  char dir[] = "/tmp/vj-listen-bench-XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  std::string in = std::string(dir) + "/in.raw";
  std::vector<int16_t> pcm = Music(Rate * 4);
  if (FILE* f = std::fopen(in.c_str(), "wb")) {
    std::fwrite(pcm.data(), 2, pcm.size(), f);
    std::fclose(f);
  }
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILEIN", in.c_str(), 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  if (StartListening(nullptr) != 0) {
    state.SkipWithError("the disk driver did not open");
  } else {
    double sum = 0.0, worst = 0.0;
    int takes = 0;
    auto next = std::chrono::steady_clock::now();
    for (auto _ : state) {
      next += std::chrono::microseconds(16667);
      std::this_thread::sleep_until(next);
      UpdateListen();
      UpdateAnalysis(ListenAnalysisSource());
      int64_t waited = GetCaptureTakeDelayUs();
      if (waited >= 0) {
        sum += waited / 1000.0;
        if (waited / 1000.0 > worst) worst = waited / 1000.0;
        ++takes;
      }
    }
    state.counters["wait_mean_ms"] = takes ? sum / takes : 0.0;
    state.counters["wait_max_ms"] = worst;
    state.counters["buffer_ms"] = CaptureDeviceFrames * 1000.0 / Listen.RateHz;
  }
  StopListening();
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILEIN");
  unsetenv("SDL_DISKAUDIOFILE");
  unlink(in.c_str());
  rmdir(dir);
  PlatformShutdown();
}
BENCHMARK(BM_CaptureArrivalToFrame)->Unit(benchmark::kMillisecond)->Iterations(180)->UseRealTime();

}  // namespace
