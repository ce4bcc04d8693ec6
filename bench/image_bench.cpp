// What a layer image costs the frame that loads it: a 1920 x 1080 JPEG and
// PNG, a 1280 x 720 JPEG, and a 64-megapixel JPEG; and what huge files cost
// a layer, in time and in peak memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/gfx.h"
#include "tools/common/jpeg_file.h"
#include "visuals/layers.h"
#include "visuals/pools.h"

namespace {

// A smooth picture with fine detail, as a photograph compresses.
std::string MakeImageFile(int w, int h, ImageFileFormat format, const char* ext) {
  std::string path = "/tmp/vj-image-bench-" + std::to_string(w) + "x" + std::to_string(h) + ext;
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && st.st_size > 0) return path;
  std::vector<uint32_t> px((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t r = (uint32_t)(127 + 120 * std::sin(x * 0.013 + y * 0.002));
      uint32_t g = (uint32_t)(127 + 120 * std::sin(y * 0.017 + x * 0.05 * std::sin(y * 0.01)));
      uint32_t b = (uint32_t)((x * 7 + y * 3) & 0xFF);
      px[(size_t)y * w + x] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  GfxInit();
  ImageHandle image = MakeImageFromPixels(px.data(), w, h, 0);
  std::string part = path + ".part";
  int ok = SaveImageFile(part.c_str(), image, format, format == FormatJpeg ? 85 : 6);
  UnloadImage(image);
  if (ok != 0 || rename(part.c_str(), path.c_str()) != 0) return "";
  return path;
}

// fitW x fitH: the size a screen layer draws the image at (0 x 0: its own size).
void BM_LoadImage(benchmark::State& state, int w, int h, ImageFileFormat format, const char* ext,
                  int fitW, int fitH) {
  std::string path = MakeImageFile(w, h, format, ext);
  if (path.empty()) {
    state.SkipWithError("cannot write the image");
    return;
  }
  GfxInit();
  for (auto _ : state) {
    ImageHandle image = LoadImage(path.c_str(), fitW, fitH);
    if (image < 0) {
      state.SkipWithError("cannot load the image");
      break;
    }
    UnloadImage(image);
  }
  state.counters["megapixels"] = w * (double)h / 1e6;
}
BENCHMARK_CAPTURE(BM_LoadImage, jpeg_1280x720, 1280, 720, FormatJpeg, ".jpg", 0, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadImage, jpeg_1920x1080, 1920, 1080, FormatJpeg, ".jpg", 0, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadImage, jpeg_1920x1080_screen_layer, 1920, 1080, FormatJpeg, ".jpg", ScreenWidth,
                  ScreenHeight)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadImage, png_1920x1080, 1920, 1080, FormatPng, ".png", 0, 0)->Unit(benchmark::kMillisecond);
// At its own size a 64-megapixel image is refused: only a screen layer takes it.
BENCHMARK_CAPTURE(BM_LoadImage, jpeg_9248x6936_screen_layer, 9248, 6936, FormatJpeg, ".jpg", ScreenWidth,
                  ScreenHeight)->Unit(benchmark::kMillisecond)->Iterations(2);

// A progressive JPEG without chroma subsampling, written a row at a time: the
// kind whose whole coefficients a decoder has to hold at once.
std::string MakeProgressiveJpeg(int w, int h) {
  std::string path = "/tmp/vj-image-bench-" + std::to_string(w) + "x" + std::to_string(h) + "-progressive.jpg";
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && st.st_size > 0) return path;
  std::string part = path + ".part";
  JpegFileForm form;
  form.quality = 85;
  form.progressive = true;
  form.fullChroma = true;
  bool written = WriteJpegFile(part, w, h, form, [&](int y, JSAMPLE* row) {
    for (int x = 0; x < w; ++x) {
      row[(size_t)x * 3] = (JSAMPLE)(127 + 120 * std::sin(x * 0.013 + y * 0.002));
      row[(size_t)x * 3 + 1] = (JSAMPLE)(127 + 120 * std::sin(y * 0.017 + x * 0.05 * std::sin(y * 0.01)));
      row[(size_t)x * 3 + 2] = (JSAMPLE)((x * 7 + y * 3) & 0xFF);
    }
  });
  if (!written || rename(part.c_str(), path.c_str()) != 0) return "";
  return path;
}

struct LayerLoad {
  double seconds = -1;
  double cpuSeconds = -1;
  double peakGrowthMB = -1;
  int width = 0, height = 0;
};

// One Scenery image loaded as a song switch loads it, in a child process so
// that its peak resident memory is its own: the growth of the child's peak
// over what it held before the load.
LayerLoad LoadAsSceneryImage(const std::string& path) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    GfxInit();
    ImagePool& pool = ImagePools[VisualLayer::Scenery];
    ClearFileList(&pool.files);
    std::string entry = "\n" + path;
    pool.files.text.assign(entry.begin(), entry.end());
    pool.files.text.push_back(0);
    pool.files.lineStart = {1};
    pool.files.count = 1;
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    auto start = std::chrono::steady_clock::now();
    SelectImage(VisualLayer::Scenery, 0);
    LayerLoad result;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_SELF, &after);
    result.peakGrowthMB = (double)(after.ru_maxrss - before.ru_maxrss) / 1024.0;
    auto cpu = [](const rusage& u) {
      return (double)(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    result.cpuSeconds = cpu(after) - cpu(before);
    GetImageSize(pool.image, &result.width, &result.height);
    ssize_t wrote = write(fds[1], &result, sizeof result);
    _exit(wrote == (ssize_t)sizeof result ? 0 : 1);
  }
  close(fds[1]);
  LayerLoad result;
  if (child > 0) {
    if (read(fds[0], &result, sizeof result) != (ssize_t)sizeof result) result = LayerLoad{};
    waitpid(child, nullptr, 0);
  }
  close(fds[0]);
  return result;
}

void BM_LoadHugeLayerImage(benchmark::State& state, int w, int h, const char* kind) {
  std::string what = kind;
  std::string path = what == "progressive" ? MakeProgressiveJpeg(w, h)
                     : what == "png"       ? MakeImageFile(w, h, FormatPng, ".png")
                                           : MakeImageFile(w, h, FormatJpeg, ".jpg");
  if (path.empty()) {
    state.SkipWithError("cannot write the image");
    return;
  }
  LayerLoad worst;
  for (auto _ : state) {
    LayerLoad load = LoadAsSceneryImage(path);
    if (load.seconds < 0) {
      state.SkipWithError("the load did not finish");
      break;
    }
    state.SetIterationTime(load.seconds);
    if (load.peakGrowthMB > worst.peakGrowthMB) worst = load;
  }
  state.counters["megapixels"] = w * (double)h / 1e6;
  state.counters["peak MB"] = worst.peakGrowthMB;
  state.counters["cpu s"] = worst.cpuSeconds;
  state.counters["loaded w"] = worst.width;
  state.counters["loaded h"] = worst.height;
}
BENCHMARK_CAPTURE(BM_LoadHugeLayerImage, jpeg_9248x6936, 9248, 6936, "jpeg")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_LoadHugeLayerImage, png_9248x6936, 9248, 6936, "png")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_LoadHugeLayerImage, png_4096x4096, 4096, 4096, "png")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_LoadHugeLayerImage, progressive_jpeg_16384x4096, 16384, 4096, "progressive")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
