// What a huge song script costs the frame that runs it: 110 MB of lines.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "settings/script.h"
#include "settings/settings.h"

namespace {

// Reuses a file already at this path when its size matches, so only the first run pays for writing
// it; an empty string means the file could not be opened or closed.
std::string MakeScript(long bytes) {
  std::string path = "/tmp/vj-script-bench-" + std::to_string(bytes) + ".ini";
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && st.st_size == bytes) return path;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return "";
  std::string head = "#TITLE\r\nhuge\r\n#COMENT\r\n";
  std::fwrite(head.data(), 1, head.size(), f);
  const std::string line = "la la la, the night bus hums along the harbour road\r\n";
  long written = (long)head.size();
  while (written + (long)line.size() <= bytes) {
    std::fwrite(line.data(), 1, line.size(), f);
    written += (long)line.size();
  }
  // Pads the remainder with 'x' so the file is exactly bytes long and the size check above matches
  // on later runs.
  std::fwrite(std::string((size_t)(bytes - written), 'x').data(), 1, (size_t)(bytes - written), f);
  if (std::fclose(f) != 0) return "";
  return path;
}

void BM_RunHugeScript(benchmark::State& state) {
  std::string path = MakeScript(110L << 20);
  if (path.empty()) {
    state.SkipWithError("cannot write the script");
    return;
  }
  FillKeywordTable();
  for (auto _ : state) {
    // Every iteration starts from the defaults, so each run of the script begins from the same
    // settings.
    RestoreDefaults();
    benchmark::DoNotOptimize(RunScript(path.c_str(), 0));
  }
  // Reports 1 when the title is non-empty after the last run.
  state.counters["ran"] = Settings.Title[0] != 0;
}
BENCHMARK(BM_RunHugeScript)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
