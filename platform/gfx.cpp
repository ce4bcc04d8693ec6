// The software compositor: a table of ARGB pixel buffers and the draws
// between them. Every draw is reduced to rows: a row of source pixels (taken
// straight from the image, or sampled into a scratch row) is blended into a
// span of the target by one of a few per-mode row functions.
#include "platform/gfx.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/image_codec.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "pixel rows are handled as B, G, R, A bytes");

namespace {

struct Image {
  uint32_t* pixels;
  int width;
  int height;
  int hasAlpha;
  int isSurface;
  // The image resampled to the size it is drawn stretched at, made once the
  // same size has been asked for twice in a row.
  uint32_t* stretched;
  int stretchedW;
  int stretchedH;
  int askedW;
  int askedH;
  uint32_t version;  // changes whenever the pixels may have changed
};

constexpr int64_t MaxTotalBytes = 1536LL * 1024 * 1024;
// Only large stretched draws are worth keeping resampled; small ones (label
// bars of changing widths) are cheap to resample every time.
constexpr int64_t MinCachedPixels = 64LL * 1024;
constexpr int64_t MaxCachedPixels = 4LL * 1024 * 1024;
constexpr int MaxSpan = MaxImageSide;

std::vector<Image> Images;  // index = handle; 0 never used
int64_t TotalBytes = 0;
int Ready = 0;

struct DrawState {
  ImageHandle target;
  BlendMode mode;
  int strength;
  int bright[3];  // r, g, b
  ScaleFilter filter;
  int clipX1, clipY1, clipX2, clipY2;
};
DrawState State;

void ResetState() {
  State.target = BackBuffer;
  State.mode = Opaque;
  State.strength = 255;
  State.bright[0] = State.bright[1] = State.bright[2] = 255;
  State.filter = Nearest;
  State.clipX1 = State.clipY1 = INT_MIN;
  State.clipX2 = State.clipY2 = INT_MAX;
}

// Scratch rows, sized for the widest possible target or source; kept in
// static storage so no draw allocates.
alignas(64) uint32_t VertRow[MaxSpan + 4];
alignas(64) uint32_t HorzRow[MaxSpan + 4];
alignas(64) uint32_t GatherA[MaxSpan + 4];
alignas(64) uint32_t GatherB[MaxSpan + 4];
alignas(64) uint16_t ColWeights[(MaxSpan + 4) * 4];
int ColX0[MaxSpan + 4], ColX1[MaxSpan + 4], ColF[MaxSpan + 4];
int RowY0[MaxSpan + 4], RowY1[MaxSpan + 4], RowF[MaxSpan + 4];

// A copy of the source when it is also the draw target; grows, never shrinks.
uint32_t* SelfCopy = nullptr;
size_t SelfCopyPixels = 0;

Image* Get(ImageHandle h) {
  if (h <= 0 || h >= (int)Images.size() || !Images[h].pixels) return nullptr;
  return &Images[h];
}

void DropStretched(Image* img) {
  if (img->stretched) {
    std::free(img->stretched);
    TotalBytes -= (int64_t)img->stretchedW * img->stretchedH * 4;
  }
  img->stretched = nullptr;
  img->stretchedW = img->stretchedH = 0;
}

ImageHandle AddImage(uint32_t* pixels, int w, int h, int hasAlpha, int isSurface) {
  Image img{pixels, w, h, hasAlpha, isSurface, nullptr, 0, 0, 0, 0, 0};
  TotalBytes += (int64_t)w * h * 4;
  Images.push_back(img);
  return (ImageHandle)Images.size() - 1;
}

int SizeAllowed(int w, int h) {
  if (w <= 0 || h <= 0 || w > MaxImageSide || h > MaxImageSide) return 0;
  if ((int64_t)w * h > MaxImagePixels) return 0;
  return TotalBytes + (int64_t)w * h * 4 <= MaxTotalBytes;
}

// ---- blending ---------------------------------------------------------------
// Four pixels at a time, one 16-bit lane per channel (B, G, R, A order).
// Vectors go by reference only: passed by value their ABI would depend on
// whether AVX is on. Each row loop exists twice, plain and built for AVX2,
// chosen once at start-up by what the processor offers.
typedef uint16_t V16 __attribute__((vector_size(32)));
typedef uint8_t V8 __attribute__((vector_size(16)));
constexpr int VecPixels = 4;
#define VJ_INLINE inline __attribute__((always_inline))
#define VJ_AVX2 __attribute__((target("avx2")))

bool UseAvx2 = false;

struct BlendParams {
  V16 strength;  // p in every lane
  V16 bright;    // b, g, r, 255
  int p;
  int rgb[3];
  int useAlpha;
};

VJ_INLINE void Load(V16& v, const uint32_t* p) {
  V8 b;
  std::memcpy(&b, p, sizeof b);
  v = __builtin_convertvector(b, V16);
}
VJ_INLINE void Store(uint32_t* p, const V16& v) {
  V8 b = __builtin_convertvector(v, V8);
  std::memcpy(p, &b, sizeof b);
}
#if defined(__x86_64__)
// The generic widening above takes four instructions where AVX2 has one.
VJ_INLINE VJ_AVX2 void LoadWide(V16& v, const uint32_t* p) {
  __m256i w = _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)p));
  std::memcpy(&v, &w, sizeof v);
}
VJ_INLINE VJ_AVX2 void StoreWide(uint32_t* p, const V16& v) {
  __m256i w;
  std::memcpy(&w, &v, sizeof w);
  __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(w, w), 0xD8);
  _mm_storeu_si128((__m128i*)p, _mm256_castsi256_si128(packed));
}
#endif

// x / 255 rounded, exact for x up to 255 * 255.
VJ_INLINE void Div255(V16& x) {
  x += 128;
  x = (x + (x >> 8)) >> 8;
}

enum Kernel : int { KCopy, KAlpha, KAdd, KSub, KInvert, KMul, KernelCount };

template <int K, bool UseAlpha, bool Bright>
VJ_INLINE void BlendPixels(V16& r, const V16& src, const V16& d, const BlendParams& bp) {
  const V16 alphaLanes = {0, 0, 0, 0xFFFF, 0, 0, 0, 0xFFFF, 0, 0, 0, 0xFFFF, 0, 0, 0, 0xFFFF};
  const V16 full = {255, 255, 255, 255, 255, 255, 255, 255,
                    255, 255, 255, 255, 255, 255, 255, 255};
  V16 s = src;
  V16 a = bp.strength;
  if constexpr (UseAlpha) {
#if defined(__clang__)
    a = __builtin_shufflevector(s, s, 3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15) * a;
#else
    const V16 pick = {3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15};
    a = __builtin_shuffle(s, pick) * a;
#endif
    Div255(a);
  }
  if constexpr (Bright) {
    s *= bp.bright;
    Div255(s);
  }
  if constexpr (K == KCopy) {
    r = s;
  } else if constexpr (K == KAlpha) {
    r = s * a + d * (full - a);
    Div255(r);
  } else if constexpr (K == KAdd) {
    V16 t = s * a;
    Div255(t);
    t += d;
    r = t > full ? full : t;
  } else if constexpr (K == KSub) {
    V16 t = s * a;
    Div255(t);
    r = d > t ? d - t : V16{};
  } else if constexpr (K == KInvert) {
    r = s * (full - d);
    Div255(r);
  } else {
    V16 m = s * a + full * (full - a);
    Div255(m);
    r = d * m;
    Div255(r);
  }
  // Draws never change the destination's alpha.
  r = (r & ~alphaLanes) | (d & alphaLanes);
}

using RowFn = void (*)(uint32_t* d, const uint32_t* s, int n, const BlendParams& bp);

// The last pixels of a row that do not fill a vector.
template <int K, bool UseAlpha, bool Bright>
VJ_INLINE void BlendTail(uint32_t* d, const uint32_t* s, int i, int n, const BlendParams& bp) {
  V16 sv, dv, rv;
  if (i < n) {
    uint32_t ts[VecPixels] = {}, td[VecPixels] = {};
    std::memcpy(ts, s + i, (size_t)(n - i) * 4);
    std::memcpy(td, d + i, (size_t)(n - i) * 4);
    Load(sv, ts);
    Load(dv, td);
    BlendPixels<K, UseAlpha, Bright>(rv, sv, dv, bp);
    Store(td, rv);
    std::memcpy(d + i, td, (size_t)(n - i) * 4);
  }
}

template <int K, bool UseAlpha, bool Bright>
VJ_INLINE void BlendRowBody(uint32_t* d, const uint32_t* s, int n, const BlendParams& bp) {
  int i = 0;
  V16 sv, dv, rv;
  for (; i + VecPixels <= n; i += VecPixels) {
    Load(sv, s + i);
    Load(dv, d + i);
    BlendPixels<K, UseAlpha, Bright>(rv, sv, dv, bp);
    Store(d + i, rv);
  }
  BlendTail<K, UseAlpha, Bright>(d, s, i, n, bp);
}

#if defined(__x86_64__)
template <int K, bool UseAlpha, bool Bright>
VJ_INLINE VJ_AVX2 void BlendRowWideBody(uint32_t* d, const uint32_t* s, int n,
                                        const BlendParams& bp) {
  int i = 0;
  V16 sv, dv, rv;
  for (; i + VecPixels <= n; i += VecPixels) {
    LoadWide(sv, s + i);
    LoadWide(dv, d + i);
    BlendPixels<K, UseAlpha, Bright>(rv, sv, dv, bp);
    StoreWide(d + i, rv);
  }
  BlendTail<K, UseAlpha, Bright>(d, s, i, n, bp);
}
#endif


template <int K, bool UseAlpha, bool Bright>
void BlendRow(uint32_t* d, const uint32_t* s, int n, const BlendParams& bp) {
  BlendRowBody<K, UseAlpha, Bright>(d, s, n, bp);
}
template <int K, bool UseAlpha, bool Bright>
VJ_AVX2 void BlendRowAvx2(uint32_t* d, const uint32_t* s, int n, const BlendParams& bp) {
#if defined(__x86_64__)
  BlendRowWideBody<K, UseAlpha, Bright>(d, s, n, bp);
#else
  BlendRowBody<K, UseAlpha, Bright>(d, s, n, bp);
#endif
}

// Combinations that would round twice in 8 bits (the image's alpha and the
// brightness together, or either under MultiplyAlpha) are blended in floating
// point; none of them is drawn full-screen on a frame.
template <int K>
void PreciseRow(uint32_t* d, const uint32_t* s, int n, const BlendParams& bp) {
  for (int i = 0; i < n; ++i) {
    uint32_t sp = s[i], dp = d[i];
    double a = bp.p / 255.0 * (bp.useAlpha ? (sp >> 24) / 255.0 : 1.0);
    uint32_t out = dp & 0xFF000000u;
    for (int c = 0; c < 3; ++c) {
      int shift = 16 - 8 * c;
      double sv = ((sp >> shift) & 255) * bp.rgb[c] / (255.0 * 255.0);
      double dv = ((dp >> shift) & 255) / 255.0;
      double r;
      if constexpr (K == KCopy)
        r = sv;
      else if constexpr (K == KAlpha)
        r = sv * a + dv * (1 - a);
      else if constexpr (K == KAdd)
        r = std::min(1.0, dv + sv * a);
      else if constexpr (K == KSub)
        r = std::max(0.0, dv - sv * a);
      else if constexpr (K == KInvert)
        r = sv * (1 - dv);
      else
        r = dv * (sv * a + (1 - a));
      out |= (uint32_t)(r * 255.0 + 0.5) << shift;
    }
    d[i] = out;
  }
}

void CopyRow(uint32_t* d, const uint32_t* s, int n, const BlendParams&) {
  std::memmove(d, s, (size_t)n * 4);
}

template <int K>
constexpr RowFn RowFns[8] = {BlendRow<K, false, false>,     BlendRow<K, false, true>,
                             BlendRow<K, true, false>,      BlendRow<K, true, true>,
                             BlendRowAvx2<K, false, false>, BlendRowAvx2<K, false, true>,
                             BlendRowAvx2<K, true, false>,  BlendRowAvx2<K, true, true>};

RowFn PickPrecise(int kernel) {
  switch (kernel) {
    case KCopy: return PreciseRow<KCopy>;
    case KAlpha: return PreciseRow<KAlpha>;
    case KAdd: return PreciseRow<KAdd>;
    case KSub: return PreciseRow<KSub>;
    case KInvert: return PreciseRow<KInvert>;
    default: return PreciseRow<KMul>;
  }
}

RowFn PickRow(int kernel, bool useAlpha, bool bright) {
  if ((useAlpha && bright) || (kernel == KMul && (useAlpha || bright))) return PickPrecise(kernel);
  int v = (UseAvx2 ? 4 : 0) + (useAlpha ? 2 : 0) + (bright ? 1 : 0);
  switch (kernel) {
    case KCopy: return RowFns<KCopy>[v];
    case KAlpha: return RowFns<KAlpha>[v];
    case KAdd: return RowFns<KAdd>[v];
    case KSub: return RowFns<KSub>[v];
    case KInvert: return RowFns<KInvert>[v];
    default: return RowFns<KMul>[v];
  }
}

struct Blend {
  RowFn fn;
  BlendParams params;
};

// The row function and parameters for the current state. srcHasAlpha: the
// source's alpha takes part; dstCopyOk: a plain copy keeps the target's alpha.
Blend MakeBlend(bool srcAlpha, bool plainCopyOk) {
  Blend b;
  int p = State.strength;
  bool bright = State.bright[0] != 255 || State.bright[1] != 255 || State.bright[2] != 255;
  int kernel = KCopy;
  switch (State.mode) {
    case Opaque:
      if (srcAlpha) {
        kernel = KAlpha;
        p = 255;
      }
      break;
    case Alpha: kernel = KAlpha; break;
    case Additive: kernel = KAdd; break;
    case Subtractive: kernel = KSub; break;
    case InvertDestination:
      kernel = KInvert;
      srcAlpha = false;
      break;
    case MultiplyAlpha: kernel = KMul; break;
  }
  for (int i = 0; i < 16; ++i) {
    b.params.strength[i] = (uint16_t)p;
    int c = i & 3;
    b.params.bright[i] = (uint16_t)(c == 3 ? 255 : State.bright[2 - c]);
  }
  b.params.p = p;
  for (int c = 0; c < 3; ++c) b.params.rgb[c] = State.bright[c];
  b.params.useAlpha = srcAlpha;
  if (kernel == KCopy && !bright && plainCopyOk)
    b.fn = CopyRow;
  else
    b.fn = PickRow(kernel, srcAlpha, bright);
  return b;
}

// ---- targets ------------------------------------------------------------------
struct Target {
  Image* img;
  int x1, y1, x2, y2;  // clip, inside the target
};

int GetTarget(Target* t) {
  Image* img = Get(State.target);
  if (!img) return -1;
  t->img = img;
  t->x1 = State.clipX1 > 0 ? State.clipX1 : 0;
  t->y1 = State.clipY1 > 0 ? State.clipY1 : 0;
  t->x2 = State.clipX2 < img->width ? State.clipX2 : img->width;
  t->y2 = State.clipY2 < img->height ? State.clipY2 : img->height;
  if (t->x1 >= t->x2 || t->y1 >= t->y2) return -1;
  DropStretched(img);  // its pixels are about to change
  ++img->version;
  return 0;
}

// The source pixels, copied aside when the source is the target itself.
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

int ClampToInt(double v) {
  if (!(v > -1e9)) return -1000000000;
  if (v > 1e9) return 1000000000;
  return (int)v;
}

// First pixel whose centre lies at or after the edge.
int FirstCovered(double edge) { return ClampToInt(std::ceil(edge - 0.5)); }

// ---- sampling -----------------------------------------------------------------
// out[k] = (a * (256 - w) + b * w) / 256 rounded, per byte.
VJ_INLINE void LerpConstBody(uint32_t* out, const uint32_t* a, const uint32_t* b, int n, int w) {
  V16 wb, wa, x, y;
  for (int i = 0; i < 16; ++i) {
    wb[i] = (uint16_t)w;
    wa[i] = (uint16_t)(256 - w);
  }
  int i = 0;
  for (; i + VecPixels <= n; i += VecPixels) {
    Load(x, a + i);
    Load(y, b + i);
    x = (x * wa + y * wb + 128) >> 8;
    Store(out + i, x);
  }
  for (; i < n; ++i) {
    uint32_t p = a[i], q = b[i];
    uint32_t rb = (((p & 0xFF00FF) * (256 - w) + (q & 0xFF00FF) * w + 0x800080) >> 8) & 0xFF00FF;
    uint32_t ag = ((((p >> 8) & 0xFF00FF) * (256 - w) + ((q >> 8) & 0xFF00FF) * w + 0x800080) >> 8) &
                  0xFF00FF;
    out[i] = rb | (ag << 8);
  }
}

// Same with a weight per pixel (four equal 16-bit lanes each in w4).
VJ_INLINE void LerpVarBody(uint32_t* out, const uint32_t* a, const uint32_t* b, const uint16_t* w4,
                           int n) {
  const V16 full = {256, 256, 256, 256, 256, 256, 256, 256,
                    256, 256, 256, 256, 256, 256, 256, 256};
  V16 w, x, y;
  int i = 0;
  for (; i + VecPixels <= n; i += VecPixels) {
    std::memcpy(&w, w4 + i * 4, sizeof w);
    Load(x, a + i);
    Load(y, b + i);
    x = (x * (full - w) + y * w + 128) >> 8;
    Store(out + i, x);
  }
  for (; i < n; ++i) {
    uint32_t p = a[i], q = b[i], v = w4[i * 4];
    uint32_t rb = (((p & 0xFF00FF) * (256 - v) + (q & 0xFF00FF) * v + 0x800080) >> 8) & 0xFF00FF;
    uint32_t ag = ((((p >> 8) & 0xFF00FF) * (256 - v) + ((q >> 8) & 0xFF00FF) * v + 0x800080) >> 8) &
                  0xFF00FF;
    out[i] = rb | (ag << 8);
  }
}

void LerpConstPlain(uint32_t* out, const uint32_t* a, const uint32_t* b, int n, int w) {
  LerpConstBody(out, a, b, n, w);
}
VJ_AVX2 void LerpConstAvx2(uint32_t* out, const uint32_t* a, const uint32_t* b, int n, int w) {
  LerpConstBody(out, a, b, n, w);
}
void LerpVarPlain(uint32_t* out, const uint32_t* a, const uint32_t* b, const uint16_t* w4, int n) {
  LerpVarBody(out, a, b, w4, n);
}
VJ_AVX2 void LerpVarAvx2(uint32_t* out, const uint32_t* a, const uint32_t* b, const uint16_t* w4,
                         int n) {
  LerpVarBody(out, a, b, w4, n);
}
void LerpConst(uint32_t* out, const uint32_t* a, const uint32_t* b, int n, int w) {
  (UseAvx2 ? LerpConstAvx2 : LerpConstPlain)(out, a, b, n, w);
}
void LerpVar(uint32_t* out, const uint32_t* a, const uint32_t* b, const uint16_t* w4, int n) {
  (UseAvx2 ? LerpVarAvx2 : LerpVarPlain)(out, a, b, w4, n);
}

// Source positions of the destination pixels lo..hi-1 along one axis: the
// image's srcLen pixels span [start, start + len). Nearest takes the pixel
// under the destination pixel's centre; bilinear the two around it with a
// weight 0..256 for the second, clamped at the image's edges.
void MapAxis(double start, double len, int srcLen, bool mirror, bool bilinear, int lo, int hi,
             int* x0, int* x1, int* f) {
  double scale = srcLen / len;
  for (int i = lo; i < hi; ++i) {
    double t = (i + 0.5 - start) * scale;
    if (mirror) t = srcLen - t;
    int k = i - lo;
    if (!bilinear) {
      double fl = std::floor(t);
      int s = fl < 0 ? 0 : fl > srcLen - 1 ? srcLen - 1 : (int)fl;
      x0[k] = x1[k] = s;
      f[k] = 0;
      continue;
    }
    double u = t - 0.5;
    double fl = std::floor(u);
    int w = (int)((u - fl) * 256.0 + 0.5);
    if (w == 256) {
      fl += 1;
      w = 0;
    }
    if (fl < 0) {
      x0[k] = x1[k] = 0;
      f[k] = 0;
    } else if (fl >= srcLen - 1) {
      x0[k] = x1[k] = srcLen - 1;
      f[k] = 0;
    } else {
      x0[k] = (int)fl;
      x1[k] = (int)fl + (w ? 1 : 0);
      f[k] = w;
    }
  }
}

// Draws the source pixels (sw x sh, row stride sw) into the destination
// rectangle [x1, x2) x [y1, y2) (real coordinates, pixel centres decide
// coverage), flipped as asked, through the blend b into dst within the clip.
void DrawAxisAligned(uint32_t* dst, int dstStride, int cx1, int cy1, int cx2, int cy2,
                     const uint32_t* src, int sw, int sh, double x1, double y1, double x2,
                     double y2, bool mirrorX, bool mirrorY, bool bilinear, const Blend& b,
                     uint32_t* keep = nullptr) {
  if (!(x2 - x1 != 0) || !(y2 - y1 != 0)) return;
  if (x2 < x1) {
    std::swap(x1, x2);
    mirrorX = !mirrorX;
  }
  if (y2 < y1) {
    std::swap(y1, y2);
    mirrorY = !mirrorY;
  }
  int i0 = FirstCovered(x1), i1 = FirstCovered(x2);
  int j0 = FirstCovered(y1), j1 = FirstCovered(y2);
  if (i0 < cx1) i0 = cx1;
  if (i1 > cx2) i1 = cx2;
  if (j0 < cy1) j0 = cy1;
  if (j1 > cy2) j1 = cy2;
  if (i0 >= i1 || j0 >= j1) return;
  int n = i1 - i0;

  MapAxis(x1, x2 - x1, sw, mirrorX, bilinear, i0, i1, ColX0, ColX1, ColF);
  MapAxis(y1, y2 - y1, sh, mirrorY, bilinear, j0, j1, RowY0, RowY1, RowF);

  // A run of consecutive source pixels needs no resampling along the row.
  bool direct = true;
  int xmin = ColX0[0], xmax = ColX0[0];
  bool anyWeight = false;
  for (int k = 0; k < n; ++k) {
    if (ColX0[k] != ColX0[0] + k || ColF[k] != 0) direct = false;
    if (ColX0[k] < xmin) xmin = ColX0[k];
    if (ColX1[k] > xmax) xmax = ColX1[k];
    if (ColF[k]) anyWeight = true;
  }
  if (!direct && anyWeight)
    for (int k = 0; k < n; ++k) {
      uint16_t w = (uint16_t)ColF[k];
      ColWeights[k * 4] = ColWeights[k * 4 + 1] = ColWeights[k * 4 + 2] = ColWeights[k * 4 + 3] = w;
    }

  for (int j = j0; j < j1; ++j) {
    int r = j - j0;
    const uint32_t* line = src + (size_t)RowY0[r] * sw;
    if (RowF[r]) {
      const uint32_t* next = src + (size_t)RowY1[r] * sw;
      LerpConst(VertRow + xmin, line + xmin, next + xmin, xmax - xmin + 1, RowF[r]);
      line = VertRow;
    }
    // keep, when given, receives every resampled row (n pixels each).
    uint32_t* out = keep ? keep + (size_t)r * n : HorzRow;
    const uint32_t* row = out;
    if (direct) {
      row = line + ColX0[0];
      if (keep) {
        std::memcpy(out, row, (size_t)n * 4);
        row = out;
      }
    } else if (!anyWeight) {
      for (int k = 0; k < n; ++k) out[k] = line[ColX0[k]];
    } else {
      for (int k = 0; k < n; ++k) {
        GatherA[k] = line[ColX0[k]];
        GatherB[k] = line[ColX1[k]];
      }
      LerpVar(out, GatherA, GatherB, ColWeights, n);
    }
    b.fn(dst + (size_t)j * dstStride + i0, row, n, b.params);
  }
}

inline uint32_t Bilerp(uint32_t p00, uint32_t p01, uint32_t p10, uint32_t p11, uint32_t fx,
                       uint32_t fy) {
  auto lerp = [](uint32_t x, uint32_t y, uint32_t w) {
    uint32_t rb = (((x & 0xFF00FF) * (256 - w) + (y & 0xFF00FF) * w + 0x800080) >> 8) & 0xFF00FF;
    uint32_t ag =
        ((((x >> 8) & 0xFF00FF) * (256 - w) + ((y >> 8) & 0xFF00FF) * w + 0x800080) >> 8) &
        0xFF00FF;
    return rb | (ag << 8);
  };
  return lerp(lerp(p00, p01, fx), lerp(p10, p11, fx), fy);
}

// Clamps a 16.16 sample position to the image and splits it for bilinear use.
inline void SplitSample(int64_t u, int len, int* a, int* b, uint32_t* f) {
  int64_t i = u >> 16;
  if (i < 0) {
    *a = *b = 0;
    *f = 0;
  } else if (i >= len - 1) {
    *a = *b = len - 1;
    *f = 0;
  } else {
    *a = (int)i;
    *b = (int)i + 1;
    *f = (uint32_t)((u >> 8) & 255);
  }
}

// The general case: the source centred on (cx, cy), scaled and turned.
void DrawTransformed(const Target& t, const uint32_t* src, int sw, int sh, double cx, double cy,
                     double scale, double angle, bool mirror, bool bilinear, const Blend& b) {
  double c = std::cos(angle), s = std::sin(angle);
  if (!std::isfinite(c) || !std::isfinite(s) || !std::isfinite(scale) || scale == 0) return;
  // Corners on screen for the bounding rows.
  double hw = sw * 0.5, hh = sh * 0.5;
  double ys[4] = {-hw * s - hh * c, hw * s - hh * c, -hw * s + hh * c, hw * s + hh * c};
  double ymin = ys[0], ymax = ys[0];
  for (double y : ys) {
    ymin = y < ymin ? y : ymin;
    ymax = y > ymax ? y : ymax;
  }
  double sa = std::fabs(scale);
  int j0 = FirstCovered(cy + ymin * sa), j1 = FirstCovered(cy + ymax * sa) + 1;
  if (j0 < t.y1) j0 = t.y1;
  if (j1 > t.y2) j1 = t.y2;
  // Screen offset (dx, dy) -> source (u, v): the inverse turn, then the scale.
  double ax = c / scale, bx = s / scale, ay = -s / scale, by = c / scale;
  double ux0 = hw, mx = 1.0;
  if (mirror) mx = -1.0;
  ax *= mx;
  bx *= mx;
  uint32_t* dst = t.img->pixels;
  int stride = t.img->width;
  for (int j = j0; j < j1; ++j) {
    double dy = j + 0.5 - cy;
    // u(px) = ux0 + ax * (px - cx) + bx * dy, v likewise; px is the pixel centre.
    double ub = ux0 + bx * dy - ax * cx, vb = hh + by * dy - ay * cx;
    double lo = -1e18, hi = 1e18;
    auto limit = [&](double base, double k, double len) {
      if (k == 0) {
        if (!(base >= 0 && base < len)) hi = lo - 1;
        return;
      }
      double e0 = (0 - base) / k, e1 = (len - base) / k;
      if (k < 0) std::swap(e0, e1);
      lo = e0 > lo ? e0 : lo;
      hi = e1 < hi ? e1 : hi;
    };
    limit(ub, ax, sw);
    limit(vb, ay, sh);
    if (!(hi > lo)) continue;
    int i0 = FirstCovered(lo), i1 = FirstCovered(hi);
    if (i0 < t.x1) i0 = t.x1;
    if (i1 > t.x2) i1 = t.x2;
    if (i0 >= i1) continue;
    int n = i1 - i0;
    double px = i0 + 0.5;
    double off = bilinear ? 0.5 : 0.0;
    int64_t u = (int64_t)std::llround((ub + ax * px - off) * 65536.0);
    int64_t v = (int64_t)std::llround((vb + ay * px - off) * 65536.0);
    int64_t du = (int64_t)std::llround(ax * 65536.0), dv = (int64_t)std::llround(ay * 65536.0);
    for (int k = 0; k < n; ++k, u += du, v += dv) {
      if (!bilinear) {
        int64_t x = u >> 16, y = v >> 16;
        x = x < 0 ? 0 : x >= sw ? sw - 1 : x;
        y = y < 0 ? 0 : y >= sh ? sh - 1 : y;
        HorzRow[k] = src[(size_t)y * sw + x];
      } else {
        int xa, xb, ya, yb;
        uint32_t fx, fy;
        SplitSample(u, sw, &xa, &xb, &fx);
        SplitSample(v, sh, &ya, &yb, &fy);
        const uint32_t* r0 = src + (size_t)ya * sw;
        const uint32_t* r1 = src + (size_t)yb * sw;
        HorzRow[k] = Bilerp(r0[xa], r0[xb], r1[xa], r1[xb], fx, fy);
      }
    }
    b.fn(dst + (size_t)j * stride + i0, HorzRow, n, b.params);
  }
}

// One image drawn axis-aligned into a real rectangle with the current state.
// The last filtered axis-aligned resample, kept for one more draw: layers
// draw the same image with the same geometry twice in a row (an additive
// pass, then a subtractive one), and the second pass only blends.
struct ResampleMemo {
  int valid;
  ImageHandle image;
  uint32_t version;
  double x1, y1, x2, y2;
  int mirror;
  int i0, j0, i1, j1;  // the covered pixels, inside the clip
};
ResampleMemo Memo;
constexpr int MemoCapacity = ScreenWidth * ScreenHeight;
alignas(64) uint32_t MemoPixels[MemoCapacity];

void DrawRect(ImageHandle image, double x1, double y1, double x2, double y2, bool mirror,
              int useAlpha, bool forceNearest) {
  Image* img = Get(image);
  Target t;
  if (!img || GetTarget(&t) != 0) return;
  const uint32_t* src = SourcePixels(img, t);
  if (!src) return;
  bool srcAlpha = useAlpha && img->hasAlpha;
  Blend b = MakeBlend(srcAlpha, !img->hasAlpha && !t.img->hasAlpha);
  bool bilinear = State.filter == Bilinear && !forceNearest;
  bool resampled = bilinear && (x2 - x1 != img->width || y2 - y1 != img->height ||
                                x1 != std::floor(x1) || y1 != std::floor(y1) || mirror);
  if (resampled && src == img->pixels && x1 < x2 && y1 < y2) {
    int i0 = std::max(FirstCovered(x1), t.x1), i1 = std::min(FirstCovered(x2), t.x2);
    int j0 = std::max(FirstCovered(y1), t.y1), j1 = std::min(FirstCovered(y2), t.y2);
    if (i0 >= i1 || j0 >= j1) return;
    int n = i1 - i0, rows = j1 - j0;
    if ((int64_t)n * rows <= MemoCapacity) {
      bool same = Memo.valid && Memo.image == image && Memo.version == img->version &&
                  Memo.x1 == x1 && Memo.y1 == y1 && Memo.x2 == x2 && Memo.y2 == y2 &&
                  Memo.mirror == (int)mirror && Memo.i0 == i0 && Memo.j0 == j0 &&
                  Memo.i1 == i1 && Memo.j1 == j1;
      if (same) {
        for (int r = 0; r < rows; ++r)
          b.fn(t.img->pixels + (size_t)(j0 + r) * t.img->width + i0, MemoPixels + (size_t)r * n,
               n, b.params);
        return;
      }
      DrawAxisAligned(t.img->pixels, t.img->width, t.x1, t.y1, t.x2, t.y2, src, img->width,
                      img->height, x1, y1, x2, y2, mirror, false, true, b, MemoPixels);
      Memo = ResampleMemo{1, image, img->version, x1, y1, x2, y2, (int)mirror, i0, j0, i1, j1};
      return;
    }
  }
  DrawAxisAligned(t.img->pixels, t.img->width, t.x1, t.y1, t.x2, t.y2, src, img->width,
                  img->height, x1, y1, x2, y2, mirror, false, bilinear, b);
}

// Blends the colour row prepared by PrepareColorRow into one span of a row through the current blend.
void FillRows(const Target& t, int y, int x1, int x2, const Blend& b) {
  if (y < t.y1 || y >= t.y2) return;
  if (x1 < t.x1) x1 = t.x1;
  if (x2 > t.x2) x2 = t.x2;
  if (x1 >= x2) return;
  b.fn(t.img->pixels + (size_t)y * t.img->width + x1, HorzRow, x2 - x1, b.params);
}

void PrepareColorRow(const Target& t, uint32_t color) {
  int n = t.x2 - t.x1;
  for (int i = 0; i < n; ++i) HorzRow[i] = color | 0xFF000000u;
}

}  // namespace

// ---- life -------------------------------------------------------------------
int GfxInit() {
  if (Ready) GfxShutdown();
  Images.clear();
  Images.push_back(Image{});  // handle 0 is never valid
  TotalBytes = 0;
  ResetState();
  __builtin_cpu_init();
  UseAvx2 = __builtin_cpu_supports("avx2");
  Ready = 1;
  ImageHandle back = MakeSurface(ScreenWidth, ScreenHeight);
  if (back != BackBuffer) {
    GfxShutdown();
    return -1;
  }
  return 0;
}

void GfxShutdown() {
  StopBackgroundSaves();  // pictures already queued are still written
  for (Image& img : Images) {
    std::free(img.pixels);
    std::free(img.stretched);
  }
  Images.clear();
  Images.shrink_to_fit();
  std::free(SelfCopy);
  SelfCopy = nullptr;
  Memo.valid = 0;
  SelfCopyPixels = 0;
  TotalBytes = 0;
  ResetState();
  Ready = 0;
}

void SetGfxWideVectors(int allow) {
  __builtin_cpu_init();
  UseAvx2 = allow && __builtin_cpu_supports("avx2");
}

// ---- images and surfaces ----------------------------------------------------
ImageHandle MakeSurface(int width, int height) {
  if (!Ready || !SizeAllowed(width, height)) return -1;
  size_t n = (size_t)width * height;
  uint32_t* px = (uint32_t*)std::malloc(n * 4);
  if (!px) return -1;
  for (size_t i = 0; i < n; ++i) px[i] = 0xFF000000u;
  return AddImage(px, width, height, 0, 1);
}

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

ImageHandle LoadImage(const char* path) {
  if (!Ready || !path) return -1;
  DecodedImage d{};
  if (DecodeImageFile(path, &d) != 0) return -1;
  if (!SizeAllowed(d.width, d.height)) {
    std::free(d.pixels);
    return -1;
  }
  return AddImage(d.pixels, d.width, d.height, d.hasAlpha, 0);
}

int LoadImageTiles(const char* path, int count, int tilesAcross, int tilesDown, int tileW,
                   int tileH, ImageHandle* out) {
  if (!out || count <= 0) return -1;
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

void UnloadImage(ImageHandle image) {
  Image* img = Get(image);
  if (!img || image == BackBuffer) return;
  DropStretched(img);
  TotalBytes -= (int64_t)img->width * img->height * 4;
  std::free(img->pixels);
  *img = Image{};
}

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
  DropStretched(img);  // the caller may change the pixels
  ++img->version;
  return img->pixels;
}

// ---- drawing state ------------------------------------------------------------
int SetDrawTarget(ImageHandle target) {
  if (!Get(target)) return -1;
  State.target = target;
  return 0;
}

ImageHandle GetDrawTarget() { return Get(State.target) ? State.target : -1; }

void SetBlendMode(BlendMode mode, int strength) {
  State.mode = (mode >= Opaque && mode <= MultiplyAlpha) ? mode : Opaque;
  State.strength = strength < 0 ? 0 : strength > 255 ? 255 : strength;
}

static int Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

void SetBrightness(int r, int g, int b) {
  State.bright[0] = Clamp255(r);
  State.bright[1] = Clamp255(g);
  State.bright[2] = Clamp255(b);
}

void SetScaleFilter(ScaleFilter filter) { State.filter = filter == Bilinear ? Bilinear : Nearest; }

void SetClipRect(int x1, int y1, int x2, int y2) {
  State.clipX1 = x1 < x2 ? x1 : x2;
  State.clipX2 = x1 < x2 ? x2 : x1;
  State.clipY1 = y1 < y2 ? y1 : y2;
  State.clipY2 = y1 < y2 ? y2 : y1;
}

ColorValue GetColor(int r, int g, int b) {
  return 0xFF000000u | ((uint32_t)Clamp255(r) << 16) | ((uint32_t)Clamp255(g) << 8) |
         (uint32_t)Clamp255(b);
}

int ClearDrawTarget() {
  Image* img = Get(State.target);
  if (!img) return -1;
  DropStretched(img);
  ++img->version;
  size_t n = (size_t)img->width * img->height;
  for (size_t i = 0; i < n; ++i) img->pixels[i] = 0xFF000000u;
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

void DrawImageStretched(int x1, int y1, int x2, int y2, ImageHandle image, int useAlpha) {
  Image* img = Get(image);
  if (!img) return;
  int64_t dw = (int64_t)x2 - x1, dh = (int64_t)y2 - y1;
  // An image drawn stretched to the same size frame after frame is
  // resampled once and then drawn pixel for pixel.
  bool cacheable = State.filter == Bilinear && !img->isSurface && dw > 0 && dh > 0 &&
                   (dw != img->width || dh != img->height) && dw <= MaxImageSide &&
                   dh <= MaxImageSide && dw * dh >= MinCachedPixels &&
                   dw * dh <= MaxCachedPixels && image != State.target && Get(State.target);
  if (cacheable) {
    bool askedBefore = img->askedW == dw && img->askedH == dh;
    img->askedW = (int)dw;
    img->askedH = (int)dh;
    if ((img->stretchedW != dw || img->stretchedH != dh) && askedBefore) {
      DropStretched(img);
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
    if (img->stretched && img->stretchedW == dw && img->stretchedH == dh) {
      Target t;
      if (GetTarget(&t) != 0) return;
      bool srcAlpha = useAlpha && img->hasAlpha;
      Blend b = MakeBlend(srcAlpha, !img->hasAlpha && !t.img->hasAlpha);
      DrawAxisAligned(t.img->pixels, t.img->width, t.x1, t.y1, t.x2, t.y2, img->stretched,
                      (int)dw, (int)dh, x1, y1, (double)x2, (double)y2, false, false, false, b);
      return;
    }
  }
  DrawRect(image, x1, y1, x2, y2, false, useAlpha, false);
}

void DrawImageStretchedF(float x1, float y1, float x2, float y2, ImageHandle image, int useAlpha) {
  DrawRect(image, x1, y1, x2, y2, false, useAlpha, false);
}

void DrawImageRotated(float cx, float cy, double scale, double angle, ImageHandle image,
                      int useAlpha, int mirrored) {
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
                  State.filter == Bilinear, b);
}

void DrawBox(int x1, int y1, int x2, int y2, ColorValue color, int filled) {
  Target t;
  if (GetTarget(&t) != 0) return;
  if (x2 < x1) std::swap(x1, x2);
  if (y2 < y1) std::swap(y1, y2);
  if (x1 == x2 || y1 == y2) return;
  PrepareColorRow(t, color);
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

void DrawLine(int x1, int y1, int x2, int y2, ColorValue color, int thickness) {
  Target t;
  if (GetTarget(&t) != 0) return;
  PrepareColorRow(t, color);
  Blend b = MakeBlend(false, !t.img->hasAlpha);
  int64_t dx = (int64_t)x2 - x1, dy = (int64_t)y2 - y1;
  if (dx == 0 && dy == 0) return;
  if (thickness <= 1) {
    // One pixel per step along the longer axis; the end point is not drawn.
    int64_t steps = dx < 0 ? -dx : dx;
    int64_t ady = dy < 0 ? -dy : dy;
    if (ady > steps) steps = ady;
    for (int64_t k = 0; k < steps; ++k) {
      int64_t x = x1 + (int64_t)std::floor((double)dx * k / steps + 0.5);
      int64_t y = y1 + (int64_t)std::floor((double)dy * k / steps + 0.5);
      if (x >= t.x1 && x < t.x2 && y >= t.y1 && y < t.y2)
        FillRows(t, (int)y, (int)x, (int)x + 1, b);
    }
    return;
  }
  // A band of the given width centred on the segment: a rectangle turned
  // along it, filled by pixel centres, each pixel once.
  double len = std::sqrt((double)dx * dx + (double)dy * dy);
  double nx = -(double)dy / len * thickness * 0.5, ny = (double)dx / len * thickness * 0.5;
  // Pixel (i, j) is centred at (i + 0.5, j + 0.5); a segment between pixel
  // positions runs between those centres.
  double ax = x1 + 0.5, ay = y1 + 0.5, bx = x2 + 0.5, by = y2 + 0.5;
  double px[4] = {ax + nx, bx + nx, bx - nx, ax - nx};
  double py[4] = {ay + ny, by + ny, by - ny, ay - ny};
  double ymin = py[0], ymax = py[0];
  for (int k = 1; k < 4; ++k) {
    ymin = py[k] < ymin ? py[k] : ymin;
    ymax = py[k] > ymax ? py[k] : ymax;
  }
  int j0 = FirstCovered(ymin), j1 = FirstCovered(ymax);
  if (j0 < t.y1) j0 = t.y1;
  if (j1 > t.y2) j1 = t.y2;
  for (int j = j0; j < j1; ++j) {
    double yc = j + 0.5;
    double lo = 1e18, hi = -1e18;
    for (int k = 0; k < 4; ++k) {
      double xa = px[k], ya = py[k], xb = px[(k + 1) & 3], yb = py[(k + 1) & 3];
      if ((ya <= yc && yc < yb) || (yb <= yc && yc < ya)) {
        double x = xa + (yc - ya) * (xb - xa) / (yb - ya);
        lo = x < lo ? x : lo;
        hi = x > hi ? x : hi;
      }
    }
    if (hi <= lo) continue;
    FillRows(t, j, FirstCovered(lo), FirstCovered(hi), b);
  }
}

// ---- files ----------------------------------------------------------------------
int SaveDrawTargetRect(const char* path, int x1, int y1, int x2, int y2, ImageFileFormat format,
                       int param) {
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

int SaveImageFile(const char* path, ImageHandle image, ImageFileFormat format, int param) {
  Image* img = Get(image);
  if (!img || !path) return -1;
  return EncodeImageFile(path, img->pixels, img->width, img->height, img->width, img->hasAlpha,
                         format, param);
}
