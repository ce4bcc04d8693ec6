// libFuzzer target: any bytes as an image file, decoded, loaded, cut into
// tiles and drawn every way the layers draw. A decoded image keeps to the size
// limits, an image without alpha is opaque everywhere, the loader and the
// tiles hold the decoder's pixels, and an opaque image drawn at the corner
// shows its own pixels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/app.h"
#include "fuzz/fuzz_support.h"
#include "platform/gfx.h"
#include "platform/image_codec.h"

namespace {

using fuzz::Check;

// The draws go to a small surface of odd size: the same clipping, scaling and
// row loops (vector bodies and tails) as on the screen, at a fraction of the
// cost per input.
constexpr int TargetW = 97, TargetH = 61;

// Every kind of draw once, in a blend mode and filter picked by the input.
void DrawEveryWay(ImageHandle target, ImageHandle image, int width, int height, unsigned pick) {
  using enum BlendMode;
  static const BlendMode modes[] = {BlendMode::Opaque, BlendMode::Alpha, BlendMode::Additive, BlendMode::Subtractive, BlendMode::InvertDestination,
                                    BlendMode::MultiplyAlpha};
  Check(SetDrawTarget(target) == 0);
  SetBlendMode(modes[pick % 6], 200);
  SetScaleFilter(pick & 8 ? ScaleFilter::Bilinear : ScaleFilter::Nearest);
  DrawImage(-width / 2, -height / 2, image, 1);
  DrawImageF(10.25f, 5.75f, image, 0);
  DrawImageMirrored(TargetW / 2, TargetH / 2, image, 1);
  DrawImageStretched(-3, -3, TargetW + 3, TargetH + 3, image, 1);
  DrawImageStretchedF(10.5f, 40.5f, 12.0f, 41.0f, image, 1);
  DrawImageRotated(TargetW / 2.0f, TargetH / 2.0f, 0.37 + (pick & 3), 0.6 * (pick >> 4 & 7),
                   image, 1, pick & 4);
  // Drawn onto itself as a target.
  if (SetDrawTarget(image) == 0) {
    SetBlendMode(BlendMode::Alpha, 128);
    DrawImageRotated(width / 2.0f, height / 2.0f, 1.5, 1.0, image, 1, 0);
  }
  Check(SetDrawTarget(target) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int ready = (ResetAllModules(), 0);
  (void)ready;
  if (size > (1u << 22)) return 0;
  const char* path = fuzz::BytesAsFile(data, size);
  DecodedImage decoded{};
  int rc = DecodeImageFile(path, &decoded);
  Check(rc == 0 || rc == -1);
  if (rc != 0) {
    Check(GfxInit() == 0);
    Check(LoadImage(path) == -1);
    GfxShutdown();
    return 0;
  }
  const int w = decoded.width, h = decoded.height;
  Check(decoded.pixels != nullptr && w > 0 && h > 0 && w <= MaxImageSide && h <= MaxImageSide);
  Check((int64_t)w * h <= MaxImagePixels);
  const size_t count = (size_t)w * h;
  if (!decoded.hasAlpha)
    for (size_t i = 0; i < count; ++i) Check((decoded.pixels[i] >> 24) == 0xFF);

  Check(GfxInit() == 0);
  ImageHandle image = LoadImage(path);
  Check(image > BackBuffer);
  int lw = 0, lh = 0;
  uint32_t* loaded = GetImagePixels(image, &lw, &lh);
  Check(loaded != nullptr && lw == w && lh == h);
  Check(std::memcmp(loaded, decoded.pixels, count * 4) == 0);

  // Four tiles from the top-left quarters, as the pools cut sheets.
  if (w >= 2 && h >= 2) {
    ImageHandle tiles[4];
    int tw = w / 2, th = h / 2;
    Check(LoadImageTiles(path, 4, 2, 2, tw, th, tiles) == 0);
    for (int t = 0; t < 4; ++t) {
      int ow = 0, oh = 0;
      const uint32_t* px = GetImagePixels(tiles[t], &ow, &oh);
      Check(px != nullptr && ow == tw && oh == th);
      int tx = (t % 2) * tw, ty = (t / 2) * th;
      for (int y = 0; y < th; ++y)
        Check(std::memcmp(px + (size_t)y * tw, decoded.pixels + (size_t)(ty + y) * w + tx,
                          (size_t)tw * 4) == 0);
      UnloadImage(tiles[t]);
    }
    // Tiles reaching past the image are refused, and none is left behind.
    Check(LoadImageTiles(path, 4, 2, 2, tw + 1, th + 1, tiles) == -1);
    for (ImageHandle tile : tiles) Check(tile == -1);
  }

  // Opaque image, no blending: the corner of the target is the image.
  ImageHandle target = MakeSurface(TargetW, TargetH);
  Check(target > BackBuffer && SetDrawTarget(target) == 0);
  if (!decoded.hasAlpha) {
    SetBlendMode(BlendMode::Opaque, 255);
    SetBrightness(255, 255, 255);
    DrawImage(0, 0, image, 0);
    int bw = 0, bh = 0;
    const uint32_t* shown = GetImagePixels(target, &bw, &bh);
    Check(shown != nullptr && bw == TargetW && bh == TargetH);
    int cw = w < bw ? w : bw, ch = h < bh ? h : bh;
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x)
        Check(((shown[(size_t)y * bw + x] ^ decoded.pixels[(size_t)y * w + x]) & 0xFFFFFF) == 0);
  }
  SetBrightness(200, 255, 100);
  DrawEveryWay(target, image, w, h, (unsigned)size * 2654435761u >> 24);
  std::free(decoded.pixels);
  GfxShutdown();
  return 0;
}
