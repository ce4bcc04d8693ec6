// The software compositor: a table of ARGB pixel buffers and the draws
// between them. Every draw is reduced to rows: a row of source pixels (taken
// straight from the image, or sampled into a scratch row) is blended into a
// span of the target by one of a few per-mode row functions.
// This file holds the image table, the drawing state and the draws; the
// row functions, the resampling, the background decoder and the lines have
// files of their own (see gfx_internal.h).
#include "platform/gfx.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/gfx_internal.h"
#include "platform/image_codec.h"

namespace gfx {

// Indexed by handle. GfxInit fills slot 0 with an empty Image, and AddImage returns the index of
// the slot it appends. UnloadImage resets a slot in place rather than erasing it, so every later
// handle keeps its index and no slot is reused.
std::vector<Image> Images;
// Counts 4 bytes per pixel of every image buffer and every stretched copy. AddImage and the
// stretch cache add to it, while UnloadImage and DropStretched subtract. SizeAllowed checks new
// buffers against MaxTotalBytes. Example: a 640×480 surface adds 1,228,800.
int64_t TotalBytes = 0;
// Set by GfxInit before it makes the back buffer, because MakeSurface refuses to run while this is
// 0.
int Ready = 0;
// The target, mode, strength, tint, filter and clip that every draw reads. WarmUpDrawing and
// DrawImageTwice save a copy of the whole struct and restore it afterwards.
DrawState State;
// A shared scratch row of source pixels. PrepareColorRow fills it with a box colour, and FillRows
// always blends from its start.
alignas(64) uint32_t HorzRow[MaxSpan + 4];

}  // namespace gfx

using namespace gfx;

namespace {

// The clip spans the whole int range, so GetTarget cuts it down to the target image's bounds.
// Every brightness channel at 255 means no tint.
void ResetState() {
  State.target = BackBuffer;
  State.mode = BlendMode::Opaque;
  State.strength = 255;
  State.bright[0] = State.bright[1] = State.bright[2] = 255;
  State.filter = ScaleFilter::Nearest;
  State.clipX1 = State.clipY1 = INT_MIN;
  State.clipX2 = State.clipY2 = INT_MAX;
}

// A copy of the source when it is also the draw target; grows, never shrinks.
uint32_t* SelfCopy = nullptr;
// The capacity of SelfCopy in pixels. SourcePixels reallocates only when an image needs more than
// this.
size_t SelfCopyPixels = 0;
// The back buffer's own pixels, while PlaceBackBuffer keeps it elsewhere.
uint32_t* OwnBackPixels = nullptr;

}  // namespace

namespace gfx {

// Also zeroes the size, so the size test in DrawImageStretched fails and the copy is resampled
// again. MarkWritten calls this, so any write to an image discards its stretched copy.
void DropStretched(Image* img) {
  if (img->stretched) {
    std::free(img->stretched);
    TotalBytes -= (int64_t)img->stretchedW * img->stretchedH * 4;
  }
  img->stretched = nullptr;
  img->stretchedW = img->stretchedH = 0;
}

// Takes ownership of pixels, which GfxShutdown or UnloadImage later free. The fields after
// isSurface start as null or zero, with no stretched copy.
ImageHandle AddImage(uint32_t* pixels, int w, int h, int hasAlpha, int isSurface) {
  Image img{pixels, w, h, hasAlpha, isSurface, nullptr, 0, 0, 0, 0, 0};
  TotalBytes += (int64_t)w * h * 4;
  Images.push_back(img);
  return (ImageHandle)Images.size() - 1;
}

// Products are taken in 64 bits. The total budget counts the bytes already held plus this new
// buffer.
int SizeAllowed(int w, int h) {
  if (w <= 0 || h <= 0 || w > MaxImageSide || h > MaxImageSide) return 0;
  if ((int64_t)w * h > MaxImagePixels) return 0;
  return TotalBytes + (int64_t)w * h * 4 <= MaxTotalBytes;
}

// ---- targets ------------------------------------------------------------------
void MarkWritten(Image* img, int y1, int y2) {
  // The version bump lets RowsToCopy notice the change. The written band grows as a single range
  // of rows. An empty band starts fresh; otherwise the band becomes the union. Example: a band of
  // [10,20) followed by a write to [50,60) gives [10,60).
  DropStretched(img);
  ++img->version;
  y1 = std::max(y1, 0);
  y2 = std::min(y2, img->height);
  if (y1 >= y2) return;
  if (img->writtenY1 >= img->writtenY2) {
    img->writtenY1 = y1;
    img->writtenY2 = y2;
    return;
  }
  img->writtenY1 = std::min(img->writtenY1, y1);
  img->writtenY2 = std::max(img->writtenY2, y2);
}

// Intersects the clip with the image; an empty result returns -1 and marks nothing. Example: a
// clip of (-5,-5,700,500) on a 640×480 target gives 0,0 to 640,480. Only the rows between rowFrom
// and rowTo, clipped, are marked as written.
int GetTarget(Target* t, int rowFrom, int rowTo) {
  Image* img = Get(State.target);
  if (!img) return -1;
  t->img = img;
  t->x1 = State.clipX1 > 0 ? State.clipX1 : 0;
  t->y1 = State.clipY1 > 0 ? State.clipY1 : 0;
  t->x2 = State.clipX2 < img->width ? State.clipX2 : img->width;
  t->y2 = State.clipY2 < img->height ? State.clipY2 : img->height;
  if (t->x1 >= t->x2 || t->y1 >= t->y2) return -1;
  // Its pixels are about to change.
  MarkWritten(img, std::max(t->y1, rowFrom), std::min(t->y2, rowTo));
  return 0;
}

namespace {

// The rows of [*from, *to) a copy described by record still has to write:
// all of them for a new copy, none when the target still holds it
// untouched, else those written since.
void RowsToCopy(const Image* target, const CopyRecord& record, int* from, int* to) {
  // If any field other than targetVersion differs, this is a new copy and the range is left whole.
  // If every field matches and the target version is unchanged, nothing has to be copied.
  // Otherwise only the band written since is copied. Example: rows 0..480 with a band of [100,120)
  // gives [100,120).
  const CopyRecord& c = target->copied;
  if (c.source != record.source || c.sourceVersion != record.sourceVersion || c.w != record.w ||
      c.h != record.h || c.x != record.x || c.y != record.y || c.x1 != record.x1 ||
      c.y1 != record.y1 || c.x2 != record.x2 || c.y2 != record.y2)
    return;
  if (c.targetVersion == target->version) {
    *from = *to = 0;
    return;
  }
  *from = std::max(*from, target->writtenY1);
  *to = std::min(*to, target->writtenY2);
  if (*from >= *to) *from = *to = 0;
}

}  // namespace

// The record holds the clip already clamped to the target, so two calls that clip the same way
// compare equal.
int GetCopyTarget(Target* t, ImageHandle source, const Image* img, int w, int h, double x,
                  double y, int rowFrom, int rowTo) {
  Image* target = Get(State.target);
  if (!target) return -1;
  const CopyRecord copy{source,
                        img->version,
                        target->version,
                        w,
                        h,
                        x,
                        y,
                        std::max(State.clipX1, 0),
                        std::max(State.clipY1, 0),
                        std::min(State.clipX2, target->width),
                        std::min(State.clipY2, target->height)};
  // This may shrink rowFrom and rowTo to nothing, which makes the function return -1 so the caller
  // skips the draw.
  RowsToCopy(target, copy, &rowFrom, &rowTo);
  if (rowFrom >= rowTo || GetTarget(t, rowFrom, rowTo) != 0) return -1;
  // The target is narrowed to the rows that still have to be copied.
  t->y1 = std::max(t->y1, rowFrom);
  t->y2 = std::min(t->y2, rowTo);
  // The version is stored after GetTarget's own MarkWritten, so an untouched target matches the
  // next identical copy. Clearing the band makes later writes start a new one.
  target->copied = copy;
  target->copied.targetVersion = target->version;
  target->writtenY1 = target->writtenY2 = 0;
  return 0;
}

// A draw whose source is its own target reads from a snapshot taken before any row changes. Null
// means the allocation failed, and callers then skip the draw.
const uint32_t* SourcePixels(const Image* src, const Target& t) {
  if (src != t.img) return src->pixels;
  size_t n = (size_t)src->width * src->height;
  if (n > SelfCopyPixels) {
    uint32_t* grown = (uint32_t*)std::realloc(SelfCopy, n * 4);
    if (!grown) return nullptr;
    SelfCopy = grown;
    SelfCopyPixels = n;
  }
  std::memcpy(SelfCopy, src->pixels, n * 4);
  return SelfCopy;
}

// The count is capped at the clipped target width, because FillRows never blends a wider span.
// Example: a box 10000 pixels wide on a 640-wide target fills 640 entries. The alpha byte is
// forced to 0xFF.
void PrepareColorRow(const Target& t, uint32_t color, int64_t n) {
  const int64_t widest = t.x2 - t.x1;
  if (n > widest) n = widest;
  for (int64_t i = 0; i < n; ++i) HorzRow[i] = color | 0xFF000000u;
}

}  // namespace gfx

namespace {

// Blends the colour row prepared by PrepareColorRow into one span of a row through the current blend.
void FillRows(const Target& t, int y, int x1, int x2, const Blend& b) {
  // The colour is uniform, so every span, at any x, reads from HorzRow[0] onward.
  if (y < t.y1 || y >= t.y2) return;
  if (x1 < t.x1) x1 = t.x1;
  if (x2 > t.x2) x2 = t.x2;
  if (x1 >= x2) return;
  b.fn(t.img->pixels + (size_t)y * t.img->width + x1, HorzRow, x2 - x1, b.params);
}

}  // namespace

// ---- life -------------------------------------------------------------------
int GfxInit() {
  // Calling this a second time shuts down first. The first MakeSurface after the placeholder must
  // land at handle BackBuffer, or initialisation fails and everything is released.
  if (Ready) GfxShutdown();
  Images.clear();
  Images.push_back(Image{});  // handle 0 is never valid
  TotalBytes = 0;
  ResetState();
  __builtin_cpu_init();
  // Records whether the CPU supports AVX2; SetGfxWideVectors can later turn this off.
  UseAvx2 = __builtin_cpu_supports("avx2");
  Ready = 1;
  ImageHandle back = MakeSurface(ScreenWidth, ScreenHeight);
  if (back != BackBuffer) {
    GfxShutdown();
    return -1;
  }
  // Remembered so that PlaceBackBuffer can return to this buffer and GfxShutdown frees this one,
  // not a caller's.
  OwnBackPixels = Images[BackBuffer].pixels;
  return 0;
}

void GfxShutdown() {
  StopBackgroundSaves();  // pictures already queued are still written
  EndAllImageLoads();
  // Put back before the loop below, so free() receives the buffer this module allocated rather
  // than one given to PlaceBackBuffer.
  if (Images.size() > BackBuffer) Images[BackBuffer].pixels = OwnBackPixels;
  OwnBackPixels = nullptr;
  for (Image& img : Images) {
    std::free(img.pixels);
    std::free(img.stretched);
  }
  Images.clear();
  Images.shrink_to_fit();
  std::free(SelfCopy);
  SelfCopy = nullptr;
  SelfCopyPixels = 0;
  TotalBytes = 0;
  ResetState();
  Ready = 0;
}

// Draws every combination of alpha or no-alpha source, filter and blend mode once into a throwaway
// screen-sized surface. It then unloads the three images and restores State, leaving three empty
// handle slots behind.
void WarmUpDrawing() {
  if (!Ready) return;
  const DrawState saved = State;
  ImageHandle target = MakeSurface(ScreenWidth, ScreenHeight);
  constexpr int w = 96, h = 64;
  uint32_t pattern[w * h];
  // The alpha byte cycles through i*7 mod 256, so the blends see partial alpha as well as 0 and
  // 255.
  for (int i = 0; i < w * h; ++i) pattern[i] = (uint32_t)(i * 7 % 256) << 24 | (uint32_t)(i * 2654435761u >> 8);
  ImageHandle sources[2] = {MakeImageFromPixels(pattern, w, h, 0), MakeImageFromPixels(pattern, w, h, 1)};
  if (target >= 0 && sources[0] >= 0 && sources[1] >= 0) {
    State.target = target;
    SetClipRect(0, 0, ScreenWidth, ScreenHeight);
    for (ImageHandle source : sources)
      for (ScaleFilter filter : {ScaleFilter::Nearest, ScaleFilter::Bilinear})
        for (int mode = (int)BlendMode::Opaque; mode <= (int)BlendMode::MultiplyAlpha; ++mode) {
          State.filter = filter;
          State.mode = (BlendMode)mode;
          State.strength = 200;
          // The first call only records the asked size and the second builds the cache, as traced
          // in DrawImageStretched.
          for (int twice = 0; twice < 2; ++twice)  // the second one keeps a resampled copy
            DrawImageStretched(0, 0, ScreenWidth, ScreenHeight, source, 1);
          DrawImage(10, 10, source, 1);
          DrawImageRotated(320, 240, 1.3, 0.3, source, 1, 0);
          DrawImageRotated(320, 240, 2.0, 0.0, source, 1, 0);
          DrawBox(0, 0, 100, 100, 0xFF808080u, 1);
        }
    // The paired draws of the Monochrome and Color layers.
    const BlendStep add{BlendMode::Additive, 200, 200, 150, 100}, sub{BlendMode::Subtractive, 200, 50, 100, 150};
    const BlendStep multiply{BlendMode::MultiplyAlpha, 100, 255, 255, 255};
    DrawImageTwice(320, 240, 2.0, sources[0], add, sub);
    DrawImageTwice(320, 240, 1.0, sources[0], multiply, {BlendMode::Additive, 200, 255, 255, 255});
  }
  for (ImageHandle source : sources) UnloadImage(source);
  UnloadImage(target);
  State = saved;
}

// An allow of 0 turns AVX2 off even on a CPU that has it.
void SetGfxWideVectors(int allow) {
  __builtin_cpu_init();
  UseAvx2 = allow && __builtin_cpu_supports("avx2");
}
// ---- images and surfaces ----------------------------------------------------
ImageHandle MakeSurface(int width, int height) {
  // A surface starts opaque black and has isSurface set. That keeps it out of the stretch cache,
  // and DrawCutout requires it.
  if (!Ready || !SizeAllowed(width, height)) return -1;
  size_t n = (size_t)width * height;
  uint32_t* px = (uint32_t*)std::malloc(n * 4);
  if (!px) return -1;
  for (size_t i = 0; i < n; ++i) px[i] = 0xFF000000u;
  return AddImage(px, width, height, 0, 1);
}

// The pixels are copied. Without alpha, each pixel's alpha byte is forced to 0xFF.
ImageHandle MakeImageFromPixels(const uint32_t* argb, int width, int height, int hasAlpha) {
  if (!Ready || !argb || !SizeAllowed(width, height)) return -1;
  size_t n = (size_t)width * height;
  uint32_t* px = (uint32_t*)std::malloc(n * 4);
  if (!px) return -1;
  if (hasAlpha) {
    std::memcpy(px, argb, n * 4);
  } else {
    for (size_t i = 0; i < n; ++i) px[i] = argb[i] | 0xFF000000u;
  }
  return AddImage(px, width, height, hasAlpha ? 1 : 0, 0);
}

// Ownership of argb passes here even on failure, where it is freed, so the caller must not touch
// it after the call.
ImageHandle AdoptImagePixels(uint32_t* argb, int width, int height, int hasAlpha) {
  if (!Ready || !argb || !SizeAllowed(width, height)) {
    std::free(argb);
    return -1;
  }
  if (!hasAlpha)
    for (size_t i = 0; i < (size_t)width * height; ++i) argb[i] |= 0xFF000000u;
  return AddImage(argb, width, height, hasAlpha ? 1 : 0, 0);
}

// The fit size is passed to the decoder. A decoded image over the limits is freed and refused.
ImageHandle LoadImage(const char* path, int fitWidth, int fitHeight) {
  if (!Ready || !path) return -1;
  DecodedImage d{};
  if (DecodeImageFile(path, &d, fitWidth, fitHeight) != 0) return -1;
  if (!SizeAllowed(d.width, d.height)) {
    std::free(d.pixels);
    return -1;
  }
  return AddImage(d.pixels, d.width, d.height, d.hasAlpha, 0);
}

// Tile i is cut from column i % tilesAcross and row i / tilesAcross. Example: count 5, 3 across,
// 32×16 tiles gives 2 rows and 3 columns, so the file must be at least 96×32.
int LoadImageTiles(const char* path, int count, int tilesAcross, int tilesDown, int tileW,
                   int tileH, ImageHandle* out) {
  if (!out || count <= 0) return -1;
  // Every output is -1 before any check, so a failure never leaves stale handles.
  for (int i = 0; i < count; ++i) out[i] = -1;
  if (!Ready || !path || tilesAcross <= 0 || tilesDown <= 0 || tileW <= 0 || tileH <= 0 ||
      (int64_t)tilesAcross * tilesDown < count)
    return -1;
  DecodedImage d{};
  if (DecodeImageFile(path, &d) != 0) return -1;
  int rows = (count + tilesAcross - 1) / tilesAcross;
  int cols = count < tilesAcross ? count : tilesAcross;
  if ((int64_t)cols * tileW > d.width || (int64_t)rows * tileH > d.height) {
    std::free(d.pixels);
    return -1;
  }
  for (int i = 0; i < count; ++i) {
    int tx = (i % tilesAcross) * tileW, ty = (i / tilesAcross) * tileH;
    uint32_t* px = SizeAllowed(tileW, tileH)
                       ? (uint32_t*)std::malloc((size_t)tileW * tileH * 4)
                       : nullptr;
    // All or nothing: tiles already made are unloaded before returning -1.
    if (!px) {
      for (int k = 0; k < i; ++k) {
        UnloadImage(out[k]);
        out[k] = -1;
      }
      std::free(d.pixels);
      return -1;
    }
    for (int y = 0; y < tileH; ++y)
      std::memcpy(px + (size_t)y * tileW, d.pixels + (size_t)(ty + y) * d.width + tx,
                  (size_t)tileW * 4);
    out[i] = AddImage(px, tileW, tileH, d.hasAlpha, 0);
  }
  std::free(d.pixels);
  return 0;
}

// The back buffer is never unloaded. The slot becomes an empty Image and its bytes leave the
// total.
void UnloadImage(ImageHandle image) {
  Image* img = Get(image);
  if (!img || image == BackBuffer) return;
  DropStretched(img);
  TotalBytes -= (int64_t)img->width * img->height * 4;
  std::free(img->pixels);
  *img = Image{};
}

// An invalid handle reports a size of 0×0 and returns -1.
int GetImageSize(ImageHandle image, int* width, int* height) {
  Image* img = Get(image);
  if (width) *width = img ? img->width : 0;
  if (height) *height = img ? img->height : 0;
  return img ? 0 : -1;
}

uint32_t* GetImagePixels(ImageHandle image, int* width, int* height) {
  Image* img = Get(image);
  if (width) *width = img ? img->width : 0;
  if (height) *height = img ? img->height : 0;
  if (!img) return nullptr;
  // Marking the whole image as written drops its stretched copy and makes the next identical copy
  // from it run again.
  MarkWritten(img, 0, img->height);  // the caller may change the pixels
  return img->pixels;
}

// A null pixels argument returns the back buffer to its own buffer. A buffer given here is never
// freed by this module.
int PlaceBackBuffer(uint32_t* pixels) {
  Image* img = Get(BackBuffer);
  if (!img) return -1;
  uint32_t* place = pixels ? pixels : OwnBackPixels;
  if (img->pixels == place) return 0;
  img->pixels = place;
  // Other pixels: no copy made into it before is there any more.
  img->copied = {};
  MarkWritten(img, 0, img->height);
  return 0;
}

// ---- drawing state ------------------------------------------------------------
int SetDrawTarget(ImageHandle target) {
  // On an invalid handle the previous target stays.
  if (!Get(target)) return -1;
  State.target = target;
  return 0;
}

ImageHandle GetDrawTarget() { return Get(State.target) ? State.target : -1; }

// An unknown mode falls back to Opaque, and strength is clamped, so 300 becomes 255 and -4 becomes
// 0.
void SetBlendMode(BlendMode mode, int strength) {
  const bool known = mode >= BlendMode::Opaque && mode <= BlendMode::MultiplyAlpha;
  State.mode = known ? mode : BlendMode::Opaque;
  State.strength = strength < 0 ? 0 : strength > 255 ? 255 : strength;
}

static int Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

void SetBrightness(int r, int g, int b) {
  State.bright[0] = Clamp255(r);
  State.bright[1] = Clamp255(g);
  State.bright[2] = Clamp255(b);
}

// Any value other than Bilinear means Nearest.
void SetScaleFilter(ScaleFilter filter) {
  State.filter = filter == ScaleFilter::Bilinear ? ScaleFilter::Bilinear : ScaleFilter::Nearest;
}

// The corners are put in order, so (100,0,50,10) gives x from 50 to 100. GetTarget treats x2 and
// y2 as exclusive.
void SetClipRect(int x1, int y1, int x2, int y2) {
  State.clipX1 = x1 < x2 ? x1 : x2;
  State.clipX2 = x1 < x2 ? x2 : x1;
  State.clipY1 = y1 < y2 ? y1 : y2;
  State.clipY2 = y1 < y2 ? y2 : y1;
}

// Each channel is clamped to 0..255, and the alpha byte is always 0xFF.
ColorValue GetColor(int r, int g, int b) {
  return 0xFF000000u | ((uint32_t)Clamp255(r) << 16) | ((uint32_t)Clamp255(g) << 8) |
         (uint32_t)Clamp255(b);
}

// Ignores the clip and the blend mode and fills the whole target. Example: 640×480 is 307,200
// pixels, so one 1024-pixel block is written word by word and then copied 299 times.
int ClearDrawTarget() {
  Image* img = Get(State.target);
  if (!img) return -1;
  MarkWritten(img, 0, img->height);
  // One cached block of opaque black, copied on: a word-by-word loop here
  // cost a tenth of the frame's compositing.
  constexpr size_t kBlock = 1024;
  const size_t n = (size_t)img->width * img->height;
  uint32_t* pixels = img->pixels;
  const size_t first = n < kBlock ? n : kBlock;
  for (size_t i = 0; i < first; ++i) pixels[i] = 0xFF000000u;
  for (size_t done = first; done < n; done += kBlock)
    std::memcpy(pixels + done, pixels, sizeof(uint32_t) * (n - done < kBlock ? n - done : kBlock));
  return 0;
}

// ---- draws ----------------------------------------------------------------------
void DrawImage(int x, int y, ImageHandle image, int useAlpha) {
  Image* img = Get(image);
  if (!img) return;
  DrawRect(image, x, y, (double)x + img->width, (double)y + img->height, false, useAlpha, true);
}

void DrawImageF(float x, float y, ImageHandle image, int useAlpha) {
  Image* img = Get(image);
  if (!img) return;
  DrawRect(image, x, y, (double)x + img->width, (double)y + img->height, false, useAlpha, false);
}

void DrawImageMirrored(int x, int y, ImageHandle image, int useAlpha) {
  Image* img = Get(image);
  if (!img) return;
  DrawRect(image, x, y, (double)x + img->width, (double)y + img->height, true, useAlpha, true);
}

// Draws nothing when the mode and strength would leave the target unchanged.
void DrawImageStretched(int x1, int y1, int x2, int y2, ImageHandle image, int useAlpha) {
  if (ChangesNothing(State.mode, State.strength)) return;
  Image* img = Get(image);
  if (!img) return;
  int64_t dw = (int64_t)x2 - x1, dh = (int64_t)y2 - y1;
  // An image drawn stretched to the same size frame after frame is
  // resampled once and then drawn pixel for pixel.
  bool cacheable = State.filter == ScaleFilter::Bilinear && !img->isSurface && dw > 0 && dh > 0 &&
                   (dw != img->width || dh != img->height) && dw <= MaxImageSide &&
                   dh <= MaxImageSide && dw * dh >= MinCachedPixels &&
                   dw * dh <= MaxCachedPixels && image != State.target && Get(State.target);
  // A cache is built only on the second call in a row asking for the same size. Example: 320×240
  // drawn to 640×480 goes to DrawRect on the first call; the second allocates 1,228,800 bytes and
  // resamples once. Alternating between two sizes never rebuilds the cache.
  if (cacheable) {
    bool askedBefore = img->askedW == dw && img->askedH == dh;
    img->askedW = (int)dw;
    img->askedH = (int)dh;
    if ((img->stretchedW != dw || img->stretchedH != dh) && askedBefore) {
      DropStretched(img);
      // Over budget, stretched stays null after DropStretched, and the draw falls back to DrawRect
      // below.
      if (TotalBytes + dw * dh * 4 <= MaxTotalBytes)
        img->stretched = (uint32_t*)std::malloc((size_t)(dw * dh * 4));
      if (img->stretched) {
        img->stretchedW = (int)dw;
        img->stretchedH = (int)dh;
        TotalBytes += dw * dh * 4;
        Blend copy{CopyRow, {}};
        DrawAxisAligned(img->stretched, (int)dw, 0, 0, (int)dw, (int)dh, img->pixels, img->width,
                        img->height, 0, 0, (double)dw, (double)dh, false, false, true, copy);
      }
    }
    // A plain opaque copy may skip drawing altogether when GetCopyTarget finds no rows changed
    // since the same copy.
    if (img->stretched && img->stretchedW == dw && img->stretchedH == dh) {
      // Copied as DrawRect copies a whole image: again only where written since.
      const bool plainCopy = !img->hasAlpha && !Get(State.target)->hasAlpha &&
                             State.mode == BlendMode::Opaque && State.bright[0] == 255 &&
                             State.bright[1] == 255 && State.bright[2] == 255;
      Target t;
      if ((plainCopy ? GetCopyTarget(&t, image, img, (int)dw, (int)dh, x1, y1, y1, y2)
                     : GetTarget(&t, y1, y2)) != 0)
        return;
      bool srcAlpha = useAlpha && img->hasAlpha;
      Blend b = MakeBlend(srcAlpha, !img->hasAlpha && !t.img->hasAlpha);
      DrawAxisAligned(t.img->pixels, t.img->width, t.x1, t.y1, t.x2, t.y2, img->stretched,
                      (int)dw, (int)dh, x1, y1, (double)x2, (double)y2, false, false, false, b);
      return;
    }
  }
  DrawRect(image, x1, y1, x2, y2, false, useAlpha, false);
}

// Float positions never use the stretch cache.
void DrawImageStretchedF(float x1, float y1, float x2, float y2, ImageHandle image, int useAlpha) {
  DrawRect(image, x1, y1, x2, y2, false, useAlpha, false);
}

// Nothing is drawn for a zero or non-finite scale or angle. With no rotation and a positive scale,
// the image is drawn centred. Example: a 100×50 image at scale 2 centred on (320,240) covers
// 220..420 × 190..290. A negative scale takes the transformed path.
void DrawImageRotated(float cx, float cy, double scale, double angle, ImageHandle image,
                      int useAlpha, int mirrored) {
  if (ChangesNothing(State.mode, State.strength)) return;
  Image* img = Get(image);
  if (!img || !std::isfinite(scale) || !std::isfinite(angle) || scale == 0) return;
  if (angle == 0 && scale > 0) {
    double hw = img->width * scale * 0.5, hh = img->height * scale * 0.5;
    DrawRect(image, cx - hw, cy - hh, cx + hw, cy + hh, mirrored != 0, useAlpha, false);
    return;
  }
  Target t;
  if (GetTarget(&t) != 0) return;
  const uint32_t* src = SourcePixels(img, t);
  if (!src) return;
  bool srcAlpha = useAlpha && img->hasAlpha;
  Blend b = MakeBlend(srcAlpha, !img->hasAlpha && !t.img->hasAlpha);
  DrawTransformed(t, src, img->width, img->height, cx, cy, scale, angle, mirrored != 0,
                  State.filter == ScaleFilter::Bilinear, b);
}

// When MakeTwoBlends yields a row function, both steps are applied in one pass over the rows.
// Otherwise the steps run as two unrotated draws without source alpha, with State saved and
// restored around them.
void DrawImageTwice(float cx, float cy, double scale, ImageHandle image, const BlendStep& first,
                    const BlendStep& second) {
  Image* img = Get(image);
  if (!img || !std::isfinite(scale) || scale == 0) return;
  if (ChangesNothing(first.mode, first.strength) && ChangesNothing(second.mode, second.strength)) return;
  const Blend both = MakeTwoBlends(first, second);
  if (scale < 0 || !both.fn) {  // the two draws as they are
    const DrawState saved = State;
    for (const BlendStep* step : {&first, &second}) {
      SetBlendMode(step->mode, step->strength);
      SetBrightness(step->r, step->g, step->b);
      DrawImageRotated(cx, cy, scale, 0.0, image, 0, 0);
    }
    State = saved;
    return;
  }
  Target t;
  if (GetTarget(&t) != 0) return;
  const uint32_t* src = SourcePixels(img, t);
  if (!src) return;
  // Where DrawImageRotated places it, sampled as DrawRect samples it.
  const double hw = img->width * scale * 0.5, hh = img->height * scale * 0.5;
  DrawAxisAligned(t.img->pixels, t.img->width, t.x1, t.y1, t.x2, t.y2, src, img->width,
                  img->height, cx - hw, cy - hh, cx + hw, cy + hh, false, false,
                  State.filter == ScaleFilter::Bilinear, both);
}

// Needs three distinct surfaces of equal size and no tint. It writes CutoutRow over the clipped
// rectangle of out, reading the same offsets in layers and cut.
int DrawCutout(ImageHandle out, ImageHandle layers, ImageHandle cut) {
  Image* o = Get(out);
  Image* l = Get(layers);
  Image* k = Get(cut);
  if (!o || !l || !k || o == l || o == k || l == k) return -1;
  if (!o->isSurface || !l->isSurface || !k->isSurface) return -1;
  if (l->width != o->width || k->width != o->width || l->height != o->height ||
      k->height != o->height)
    return -1;
  if (State.bright[0] != 255 || State.bright[1] != 255 || State.bright[2] != 255) return -1;
  // The clip as the four draws would each take it on its own target.
  const ImageHandle saved = State.target;
  Target to, tl;
  State.target = out;
  const int gotOut = GetTarget(&to);
  State.target = layers;
  const int gotLayers = gotOut == 0 ? GetTarget(&tl) : -1;
  State.target = saved;
  if (gotLayers != 0) return 0;  // an empty clip: the draws would draw nothing either
  const int w = o->width, n = to.x2 - to.x1;
  for (int y = to.y1; y < to.y2; ++y) {
    const size_t at = (size_t)y * w + to.x1;
    CutoutRow(o->pixels + at, l->pixels + at, k->pixels + at, n);
  }
  return 0;
}

// Corners are put in order, and a zero width or height draws nothing. An outline draws the top and
// bottom rows, then only the end columns of the rows between them. Example: (0,0,3,3) fills rows 0
// and 2 completely and columns 0 and 2 of row 1.
void DrawBox(int x1, int y1, int x2, int y2, ColorValue color, int filled) {
  if (ChangesNothing(State.mode, State.strength)) return;
  Target t;
  if (GetTarget(&t) != 0) return;
  if (x2 < x1) std::swap(x1, x2);
  if (y2 < y1) std::swap(y1, y2);
  if (x1 == x2 || y1 == y2) return;
  PrepareColorRow(t, color, (int64_t)x2 - x1);
  Blend b = MakeBlend(false, !t.img->hasAlpha);
  if (filled) {
    int ya = y1 > t.y1 ? y1 : t.y1, yb = y2 < t.y2 ? y2 : t.y2;
    for (int y = ya; y < yb; ++y) FillRows(t, y, x1, x2, b);
    return;
  }
  FillRows(t, y1, x1, x2, b);
  if (y2 - 1 > y1) FillRows(t, y2 - 1, x1, x2, b);
  int ya = y1 + 1 > t.y1 ? y1 + 1 : t.y1, yb = y2 - 1 < t.y2 ? y2 - 1 : t.y2;
  for (int y = ya; y < yb; ++y) {
    FillRows(t, y, x1, x1 + 1, b);
    if (x2 - 1 > x1) FillRows(t, y, x2 - 1, x2, b);
  }
}
// ---- files ----------------------------------------------------------------------
int SaveDrawTargetRect(const char* path, int x1, int y1, int x2, int y2, ImageFileFormat format,
                       int param) {
  // The rectangle is clamped to the image, not to the clip. It is passed with the image width as
  // the stride and an alpha flag of 0.
  Image* img = Get(State.target);
  if (!img || !path) return -1;
  if (x1 < 0) x1 = 0;
  if (y1 < 0) y1 = 0;
  if (x2 > img->width) x2 = img->width;
  if (y2 > img->height) y2 = img->height;
  if (x1 >= x2 || y1 >= y2) return -1;
  return EncodeImageFile(path, img->pixels + (size_t)y1 * img->width + x1, x2 - x1, y2 - y1,
                         img->width, 0, format, param);
}

// The whole image is saved with its own alpha flag.
int SaveImageFile(const char* path, ImageHandle image, ImageFileFormat format, int param) {
  Image* img = Get(image);
  if (!img || !path) return -1;
  return EncodeImageFile(path, img->pixels, img->width, img->height, img->width, img->hasAlpha,
                         format, param);
}
