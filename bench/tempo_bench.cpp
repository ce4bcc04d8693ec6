// The tempo tracker's cost on the frame thread: a frame's 735 new samples of
// a drum loop through detection, grid fit and beat choice. Also the slowest
// frame (the detector re-estimates the tempo every second and a half) and the
// first one, which makes the detector.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdint>
#include <vector>

#include "music/analysis.h"
#include "music/tempo.h"
#include "platform/beat_detect.h"
#include "settings/settings.h"
#include "tools/common/beat_material.h"

namespace {

std::vector<int16_t> Loop;

int ReadLoop(int position, int* left, int* right) {
  if (position < 0 || 2 * (size_t)position + 1 >= Loop.size()) return -1;
  *left = Loop[2 * (size_t)position];
  *right = Loop[2 * (size_t)position + 1];
  return 0;
}

double ThreadCpuUs() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

void BM_TempoFrameOnADrumLoop(benchmark::State& state) {
  content::BeatPlan plan;
  plan.bpm = 128.0;
  plan.seconds = 60.0;
  Loop = synth::ToPcm16(content::MakeBeatMaterial(plan).sound);
  const int frames = (int)(Loop.size() / 2);
  RestoreDefaults();
  ResetTempoModule();
  AnalysisSource source;
  source.read = ReadLoop;
  source.count = frames;
  source.rateHz = 44100;
  int64_t frame = 0;
  double slowest = 0.0;
  int over = 0;
  double first = 0.0;
  for (auto _ : state) {
    // Once through the loop, then round again: the jump back is one frame.
    source.position = (int)(frame++ * 44100 / 60 % frames);
    source.beatPosition = source.position;
    const double before = ThreadCpuUs();
    UpdateBeatFactor(source);
    const double spent = ThreadCpuUs() - before;
    // The first frame makes the detector, as the first frame of every song does.
    if (frame == 1) first = spent;
    if (frame > 1 && spent > slowest) slowest = spent;
    over += frame > 1 && spent > 500.0;
    benchmark::DoNotOptimize(Analysis.BeatFactor);
  }
  state.counters["slowest_us"] = slowest;
  state.counters["frames_over_500us"] = over;
  state.counters["first_frame_us"] = first;
  state.counters["bpm"] = Tempo.Bpm;
  ResetTempoModule();
}
BENCHMARK(BM_TempoFrameOnADrumLoop)->Unit(benchmark::kMicrosecond)->Iterations(3600);

}  // namespace

namespace {

// A song switch makes a new detector on the next frame.
void BM_NewDetectorAtASongSwitch(benchmark::State& state) {
  for (auto _ : state) {
    BeatDetector* d = OpenBeatDetector(44100);
    benchmark::DoNotOptimize(d);
    CloseBeatDetector(d);
  }
}
BENCHMARK(BM_NewDetectorAtASongSwitch)->Unit(benchmark::kMicrosecond);

}  // namespace
