// The render's colour conversion of one 640 x 480 picture: ours
// (BM_ConvertToYuv420/1 with wide vectors, /0 portable) against the codec
// library's scaler in the fast bilinear mode the writer used (BM_LibraryToYuv420),
// which gives the same bytes, in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "platform/yuv_convert.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

constexpr int kWidth = 640, kHeight = 480;

struct Picture {
  std::vector<uint32_t> px = std::vector<uint32_t>((size_t)kWidth * kHeight);
  std::vector<uint8_t> y = std::vector<uint8_t>((size_t)kWidth * kHeight);
  std::vector<uint8_t> u = std::vector<uint8_t>((size_t)kWidth * kHeight / 4);
  std::vector<uint8_t> v = std::vector<uint8_t>((size_t)kWidth * kHeight / 4);
  uint8_t* planes[3] = {y.data(), u.data(), v.data()};
  int lines[3] = {kWidth, kWidth / 2, kWidth / 2};
  Picture() {
    uint32_t n = 1;
    for (uint32_t& p : px) p = n = n * 1664525u + 1013904223u;
  }
};

void BM_ConvertToYuv420(benchmark::State& state) {
  SetYuvWideVectors((int)state.range(0));
  Picture pic;
  for (auto _ : state) {
    ConvertToYuv420(pic.px.data(), kWidth, kWidth, kHeight, 0, kHeight, pic.planes, pic.lines);
    benchmark::DoNotOptimize(pic.y.data());
  }
  SetYuvWideVectors(1);
}
BENCHMARK(BM_ConvertToYuv420)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_LibraryToYuv420(benchmark::State& state) {
  Picture pic;
  SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGRA, kWidth, kHeight, AV_PIX_FMT_YUV420P,
                                   SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
  const uint8_t* src[1] = {reinterpret_cast<const uint8_t*>(pic.px.data())};
  int stride[1] = {kWidth * 4};
  for (auto _ : state) {
    sws_scale(sws, src, stride, 0, kHeight, pic.planes, pic.lines);
    benchmark::DoNotOptimize(pic.y.data());
  }
  sws_freeContext(sws);
}
BENCHMARK(BM_LibraryToYuv420)->Unit(benchmark::kMicrosecond);

}  // namespace
