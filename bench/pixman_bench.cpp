// Our compositor and pixman side by side, pass type by pass type, in one run:
// the same source, the same 640 x 480 target, the same blend (Alpha at 160,
// which pixman does as OVER through a solid mask, and Additive at 160, ADD
// through the same mask), bilinear filtering. Every one of our draws counts as
// a fresh image (its pixels are touched before the draw), so no resample is
// reused from the draw before; pixman keeps nothing between calls.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gfx.h"

namespace {

std::vector<uint32_t> NoisePixels(int w, int h) {
  std::vector<uint32_t> px((size_t)w * h);
  uint32_t x = 2463534242u;
  for (uint32_t& p : px) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    p = x | 0xFF000000u;
  }
  return px;
}

enum PassKind : int { SameSize, Stretched1080p, Zoom13, Turned };
const char* const KindNames[] = {"same-size", "stretched-from-1080p", "zoom-1.3", "turned-0.4"};

int SourceWidth(int kind) { return kind == Stretched1080p ? 1920 : 640; }
int SourceHeight(int kind) { return kind == Stretched1080p ? 1080 : 480; }

void Label(benchmark::State& state, int kind, bool additive) {
  state.SetLabel(std::string(KindNames[kind]) + (additive ? " Additive" : " Alpha"));
  state.SetItemsProcessed(state.iterations() * ScreenWidth * ScreenHeight);
}

void BM_Ours(benchmark::State& state) {
  const int kind = (int)state.range(0);
  const bool additive = state.range(1) != 0;
  GfxInit();
  std::vector<uint32_t> px = NoisePixels(SourceWidth(kind), SourceHeight(kind));
  ImageHandle image = MakeImageFromPixels(px.data(), SourceWidth(kind), SourceHeight(kind), 0);
  SetDrawTarget(BackBuffer);
  SetBlendMode(additive ? BlendMode::Additive : BlendMode::Alpha, 160);
  SetScaleFilter(kind == SameSize ? ScaleFilter::Nearest : ScaleFilter::Bilinear);
  for (auto _ : state) {
    GetImagePixels(image, nullptr, nullptr);  // the image counts as changed: nothing is reused
    switch (kind) {
      case SameSize: DrawImage(0, 0, image, 0); break;
      // The real-rectangle stretch: the per-image resample cache is only for
      // integer rectangles, and the touch above defeats the one-draw memo.
      case Stretched1080p: DrawImageStretchedF(0, 0, 640, 480, image, 0); break;
      case Zoom13: DrawImageRotated(320, 240, 1.3, 0.0, image, 0, 0); break;
      default: DrawImageRotated(320, 240, 1.3, 0.4, image, 0, 0); break;
    }
    benchmark::ClobberMemory();
  }
  Label(state, kind, additive);
  GfxShutdown();
}

pixman_fixed_t Fixed(double v) { return pixman_double_to_fixed(v); }

void BM_Pixman(benchmark::State& state) {
  const int kind = (int)state.range(0);
  const bool additive = state.range(1) != 0;
  const int sw = SourceWidth(kind), sh = SourceHeight(kind);
  std::vector<uint32_t> px = NoisePixels(sw, sh);
  std::vector<uint32_t> target((size_t)ScreenWidth * ScreenHeight, 0xFF000000u);
  pixman_image_t* src =
      pixman_image_create_bits(PIXMAN_x8r8g8b8, sw, sh, px.data(), sw * 4);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, ScreenWidth, ScreenHeight,
                                                 target.data(), ScreenWidth * 4);
  pixman_color_t strength = {0, 0, 0, (uint16_t)(160 * 257)};
  pixman_image_t* mask = pixman_image_create_solid_fill(&strength);
  // Target pixel centre -> source position, the same mapping as ours.
  pixman_transform_t tr;
  if (kind == Stretched1080p) {
    pixman_transform_init_scale(&tr, Fixed(sw / 640.0), Fixed(sh / 480.0));
  } else if (kind != SameSize) {
    double angle = kind == Turned ? 0.4 : 0.0, scale = 1.3;
    double c = std::cos(angle) / scale, s = std::sin(angle) / scale;
    // u = c*(x - 320) + s*(y - 240) + sw/2, v = -s*(x - 320) + c*(y - 240) + sh/2
    pixman_transform_t m = {{{Fixed(c), Fixed(s), Fixed(sw / 2.0 - c * 320 - s * 240)},
                             {Fixed(-s), Fixed(c), Fixed(sh / 2.0 + s * 320 - c * 240)},
                             {0, 0, pixman_fixed_1}}};
    tr = m;
  }
  if (kind != SameSize) {
    pixman_image_set_transform(src, &tr);
    pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  }
  pixman_op_t op = additive ? PIXMAN_OP_ADD : PIXMAN_OP_OVER;
  for (auto _ : state) {
    pixman_image_composite32(op, src, mask, dst, 0, 0, 0, 0, 0, 0, ScreenWidth, ScreenHeight);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(mask);
  pixman_image_unref(dst);
  pixman_image_unref(src);
  Label(state, kind, additive);
}

// Ours and pixman's registered alternately, pass by pass, so that both see
// the same load on a shared machine.
int Register() {
  for (int kind = SameSize; kind <= Turned; ++kind)
    for (int additive = 0; additive <= 1; ++additive) {
      benchmark::RegisterBenchmark("BM_Ours", BM_Ours)
          ->Args({kind, additive})
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark("BM_Pixman", BM_Pixman)
          ->Args({kind, additive})
          ->Unit(benchmark::kMicrosecond);
    }
  return 0;
}
const int Registered = Register();

}  // namespace
