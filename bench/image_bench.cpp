// What a layer image costs the frame that loads it: a 1920 x 1080 JPEG and
// PNG, a 1280 x 720 JPEG, and a 64-megapixel JPEG.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gfx.h"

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

void BM_LoadImage(benchmark::State& state, int w, int h, ImageFileFormat format, const char* ext) {
  std::string path = MakeImageFile(w, h, format, ext);
  if (path.empty()) {
    state.SkipWithError("cannot write the image");
    return;
  }
  GfxInit();
  for (auto _ : state) {
    ImageHandle image = LoadImage(path.c_str());
    if (image < 0) {
      state.SkipWithError("cannot load the image");
      break;
    }
    UnloadImage(image);
  }
  state.counters["megapixels"] = w * (double)h / 1e6;
}
BENCHMARK_CAPTURE(BM_LoadImage, jpeg_1280x720, 1280, 720, FormatJpeg, ".jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadImage, jpeg_1920x1080, 1920, 1080, FormatJpeg, ".jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadImage, png_1920x1080, 1920, 1080, FormatPng, ".png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadImage, jpeg_9248x6936, 9248, 6936, FormatJpeg, ".jpg")
    ->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
