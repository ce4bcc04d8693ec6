// Rendering the demo show to video: five seconds of the frame loop on the
// virtual back end with and without the video file, so that the encoder's
// share shows beside the composition's. BM_RenderShow/T/B: T encoder threads;
// B 1 with the conversion and encoding on the writer's own thread beside the
// composing, 0 all on the frame loop's thread (as the writer did before), in
// the same run. Pin the benchmark to one core (taskset -c 0) for the one-core
// figure.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app.h"
#include "app/options.h"
#include "app/render.h"
#include "platform/sys.h"
#include "tools/common/demo_show.h"
#include "tools/common/system_folder.h"

namespace {

constexpr int kFrames = 300;

// The demo show with its system folder, made once in a temporary folder.
const std::string& DemoShow() {
  static std::string dir;
  if (!dir.empty()) return dir;
  char folder[] = "/tmp/vj-render-bench-XXXXXX";
  if (!mkdtemp(folder)) std::abort();
  dir = folder;
  PlatformShutdown();
  UseVirtualBackend(1);
  ResetAllModules();
  if (PlatformInit() != 0) std::abort();
  std::string error;
  if (content::MakeSystemFolder(dir + "/system", &error) != 0 ||
      content::MakeDemoShow(dir, content::DemoOptions{}, &error) != 0) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::abort();
  }
  PlatformShutdown();
  return dir;
}

struct Counted {
  int frames = 0;
};

void StopAtFrame(int frame, void* user) {
  auto* c = static_cast<Counted*>(user);
  c->frames = frame - 1;
  if (frame > kFrames) VirtualRequestClose();
}

void BM_FrameLoopVirtual(benchmark::State& state) {
  const std::string& show = DemoShow();
  char previous[4096];
  if (!getcwd(previous, sizeof previous) || chdir(show.c_str()) != 0) std::abort();
  for (auto _ : state) {
    PlatformShutdown();
    ResetAllModules();
    UseVirtualBackend(1);
    Counted counted;
    VirtualSetFrameHook(StopAtFrame, &counted);
    if (RunProgram() != 0) std::abort();
    VirtualSetFrameHook(nullptr, nullptr);
  }
  if (chdir(previous) != 0) std::abort();
  state.counters["ms_per_frame"] =
      benchmark::Counter((double)kFrames / 1000.0, benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}
BENCHMARK(BM_FrameLoopVirtual)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_RenderShow(benchmark::State& state) {
  const std::string& show = DemoShow();
  std::string out = show + "/bench.mp4";
  char previous[4096];
  if (!getcwd(previous, sizeof previous)) std::abort();
  // Each iteration writes the file again.
  const char* argv[] = {"vj-vorel", "--render", out.c_str(), "--seconds", "5", "--seed", "1", "--overwrite"};
  ProgramOptions options;
  char error[256];
  if (ParseOptions(8, argv, &options, error, sizeof error) != 0) std::abort();
  VideoWriterConfig config;
  config.encoderThreads = (int)state.range(0);
  config.background = (int)state.range(1);
  for (auto _ : state) {
    PlatformShutdown();
    ResetAllModules();
    if (StartRender(options, &config) != 0 || chdir(show.c_str()) != 0 || RunRender(options) != 0)
      std::abort();
    if (chdir(previous) != 0) std::abort();
  }
  state.counters["ms_per_frame"] =
      benchmark::Counter((double)kFrames / 1000.0, benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
  state.counters["x_real_time"] =
      benchmark::Counter(5.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RenderShow)
    ->ArgNames({"threads", "background"})
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->MeasureProcessCPUTime()  // the writer's thread and the encoder's count too
    ->UseRealTime();

}  // namespace
