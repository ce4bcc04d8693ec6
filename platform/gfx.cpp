// The software compositor: a table of ARGB pixel buffers and the draws
// between them. Every draw is reduced to rows: a row of source pixels (taken
// straight from the image, or sampled into a scratch row) is blended into a
// span of the target by one of a few per-mode row functions.
#include "platform/gfx.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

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
  State.mode = BlendMode::Opaque;
  State.strength = 255;
  State.bright[0] = State.bright[1] = State.bright[2] = 255;
  State.filter = ScaleFilter::Nearest;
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
// Div255 in two instructions: (x + 128) * 257 >> 16 is the same number.
VJ_INLINE VJ_AVX2 __m256i Div255Wide(__m256i x) {
  return _mm256_mulhi_epu16(_mm256_add_epi16(x, _mm256_set1_epi16(128)),
                            _mm256_set1_epi16(257));
}

// BlendPixels with AVX2 instructions (saturating subtract, unsigned minimum,
// a word blend to keep the alpha): the same results.
template <int K, bool UseAlpha, bool Bright>
VJ_INLINE VJ_AVX2 __m256i BlendPixelsWide(__m256i s, __m256i d, const BlendParams& bp) {
  const __m256i full = _mm256_set1_epi16(255);
  __m256i a;
  std::memcpy(&a, &bp.strength, sizeof a);
  if constexpr (UseAlpha) {
    __m256i pa = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s, 0xFF), 0xFF);
    a = Div255Wide(_mm256_mullo_epi16(pa, a));
  }
  if constexpr (Bright) {
    __m256i br;
    std::memcpy(&br, &bp.bright, sizeof br);
    s = Div255Wide(_mm256_mullo_epi16(s, br));
  }
  __m256i r;
  if constexpr (K == KCopy) {
    r = s;
  } else if constexpr (K == KAlpha) {
    r = Div255Wide(_mm256_add_epi16(_mm256_mullo_epi16(s, a),
                                    _mm256_mullo_epi16(d, _mm256_sub_epi16(full, a))));
  } else if constexpr (K == KAdd) {
    r = _mm256_min_epu16(_mm256_add_epi16(Div255Wide(_mm256_mullo_epi16(s, a)), d), full);
  } else if constexpr (K == KSub) {
    r = _mm256_subs_epu16(d, Div255Wide(_mm256_mullo_epi16(s, a)));
  } else if constexpr (K == KInvert) {
    r = Div255Wide(_mm256_mullo_epi16(s, _mm256_sub_epi16(full, d)));
  } else {
    __m256i m = Div255Wide(_mm256_add_epi16(_mm256_mullo_epi16(s, a),
                                            _mm256_mullo_epi16(full, _mm256_sub_epi16(full, a))));
    r = Div255Wide(_mm256_mullo_epi16(d, m));
  }
  return _mm256_blend_epi16(r, d, 0x88);  // the destination's alpha words
}

template <int K, bool UseAlpha, bool Bright>
VJ_INLINE VJ_AVX2 void BlendRowWideBody(uint32_t* d, const uint32_t* s, int n,
                                        const BlendParams& bp) {
  int i = 0;
  // Eight pixels a step: unpacking splits them into two halves in a lane
  // order that packing restores.
  const __m256i zero = _mm256_setzero_si256();
  for (; i + 8 <= n; i += 8) {
    __m256i sp = _mm256_loadu_si256((const __m256i*)(s + i));
    __m256i dp = _mm256_loadu_si256((const __m256i*)(d + i));
    __m256i lo = BlendPixelsWide<K, UseAlpha, Bright>(_mm256_unpacklo_epi8(sp, zero),
                                                      _mm256_unpacklo_epi8(dp, zero), bp);
    __m256i hi = BlendPixelsWide<K, UseAlpha, Bright>(_mm256_unpackhi_epi8(sp, zero),
                                                      _mm256_unpackhi_epi8(dp, zero), bp);
    _mm256_storeu_si256((__m256i*)(d + i), _mm256_packus_epi16(lo, hi));
  }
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
    case BlendMode::Opaque:
      if (srcAlpha) {
        kernel = KAlpha;
        p = 255;
      }
      break;
    case BlendMode::Alpha: kernel = KAlpha; break;
    case BlendMode::Additive: kernel = KAdd; break;
    case BlendMode::Subtractive: kernel = KSub; break;
    case BlendMode::InvertDestination:
      kernel = KInvert;
      srcAlpha = false;
      break;
    case BlendMode::MultiplyAlpha: kernel = KMul; break;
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
  int i = 0;
#if defined(__x86_64__)
  // The same sums with the one-instruction widening.
  V16 wb, wa, x, y;
  for (int l = 0; l < 16; ++l) {
    wb[l] = (uint16_t)w;
    wa[l] = (uint16_t)(256 - w);
  }
  for (; i + VecPixels <= n; i += VecPixels) {
    LoadWide(x, a + i);
    LoadWide(y, b + i);
    x = (x * wa + y * wb + 128) >> 8;
    StoreWide(out + i, x);
  }
#endif
  LerpConstBody(out + i, a + i, b + i, n - i, w);
}
void LerpVarPlain(uint32_t* out, const uint32_t* a, const uint32_t* b, const uint16_t* w4, int n) {
  LerpVarBody(out, a, b, w4, n);
}
void LerpConst(uint32_t* out, const uint32_t* a, const uint32_t* b, int n, int w) {
  (UseAvx2 ? LerpConstAvx2 : LerpConstPlain)(out, a, b, n, w);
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

#if defined(__x86_64__)
// (a * (256 - w) + b * w + 128) >> 8 per 16-bit lane, as Bilerp rounds.
VJ_INLINE VJ_AVX2 __m256i Lerp16(__m256i a, __m256i b, __m256i w) {
  const __m256i full = _mm256_set1_epi16(256), half = _mm256_set1_epi16(128);
  __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(a, _mm256_sub_epi16(full, w)),
                               _mm256_mullo_epi16(b, w));
  return _mm256_srli_epi16(_mm256_add_epi16(t, half), 8);
}

#endif

// out[k] = line[ColX0[k]] and line[ColX1[k]] mixed by ColF[k], as LerpVar.
void GatherLerpPlain(uint32_t* out, const uint32_t* line, int k, int n) {
  for (int i = k; i < n; ++i) {
    GatherA[i] = line[ColX0[i]];
    GatherB[i] = line[ColX1[i]];
  }
  LerpVarPlain(out + k, GatherA + k, GatherB + k, ColWeights + k * 4, n - k);
}

#if defined(__x86_64__)
// Eight pixels at a time, gathered straight into registers.
VJ_AVX2 void GatherLerpAvx2(uint32_t* out, const uint32_t* line, int n) {
  const __m256i zero = _mm256_setzero_si256();
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    __m256i a = _mm256_i32gather_epi32((const int*)line,
                                       _mm256_loadu_si256((const __m256i*)(ColX0 + k)), 4);
    __m256i b = _mm256_i32gather_epi32((const int*)line,
                                       _mm256_loadu_si256((const __m256i*)(ColX1 + k)), 4);
    __m256i f = _mm256_loadu_si256((const __m256i*)(ColF + k));
    f = _mm256_or_si256(f, _mm256_slli_epi32(f, 16));
    __m256i lo = Lerp16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero),
                        _mm256_unpacklo_epi32(f, f));
    __m256i hi = Lerp16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero),
                        _mm256_unpackhi_epi32(f, f));
    _mm256_storeu_si256((__m256i*)(out + k), _mm256_packus_epi16(lo, hi));
  }
  if (k < n) GatherLerpPlain(out, line, k, n);
}
#endif

void GatherLerp(uint32_t* out, const uint32_t* line, int n) {
#if defined(__x86_64__)
  if (UseAvx2) {
    GatherLerpAvx2(out, line, n);
    return;
  }
#endif
  GatherLerpPlain(out, line, 0, n);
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
      GatherLerp(out, line, n);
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

uint32_t SampleClamped(const uint32_t* src, int sw, int sh, int64_t u, int64_t v) {
  int xa, xb, ya, yb;
  uint32_t fx, fy;
  SplitSample(u, sw, &xa, &xb, &fx);
  SplitSample(v, sh, &ya, &yb, &fy);
  const uint32_t* r0 = src + (size_t)ya * sw;
  const uint32_t* r1 = src + (size_t)yb * sw;
  return Bilerp(r0[xa], r0[xb], r1[xa], r1[xb], fx, fy);
}

// A sample whose four pixels all lie inside the image: no clamping needed.
inline bool FullyInside(int64_t u, int64_t v, int sw, int sh) {
  return u >= 0 && v >= 0 && (u >> 16) < sw - 1 && (v >> 16) < sh - 1;
}

// n inside samples from (u, v) on, stepping (du, dv); the same arithmetic as
// SampleClamped without the clamps.
void TurnedInsidePlain(uint32_t* out, const uint32_t* src, int sw, int64_t u, int64_t v,
                       int64_t du, int64_t dv, int n) {
  for (int k = 0; k < n; ++k, u += du, v += dv) {
    const uint32_t* r0 = src + (size_t)(v >> 16) * sw + (u >> 16);
    out[k] = Bilerp(r0[0], r0[1], r0[sw], r0[sw + 1], (uint32_t)(u >> 8) & 255,
                    (uint32_t)(v >> 8) & 255);
  }
}

#if defined(__x86_64__)
// Eight samples at a time: positions stay below 2^30 (16.16 of at most
// MaxImageSide), so they fit 32-bit lanes; the four pixels are gathered.
VJ_AVX2 void TurnedInsideAvx2(uint32_t* out, const uint32_t* src, int sw, int64_t u, int64_t v,
                              int64_t du, int64_t dv, int n) {
  int k = 0;
  if (n >= 8) {
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i uu = _mm256_add_epi32(_mm256_set1_epi32((int32_t)u),
                                  _mm256_mullo_epi32(lane, _mm256_set1_epi32((int32_t)du)));
    __m256i vv = _mm256_add_epi32(_mm256_set1_epi32((int32_t)v),
                                  _mm256_mullo_epi32(lane, _mm256_set1_epi32((int32_t)dv)));
    const __m256i ustep = _mm256_set1_epi32((int32_t)(du * 8));
    const __m256i vstep = _mm256_set1_epi32((int32_t)(dv * 8));
    const __m256i stride = _mm256_set1_epi32(sw);
    const __m256i low = _mm256_set1_epi32(255);
    const __m256i zero = _mm256_setzero_si256();
    const int* p00 = (const int*)src;
    const int* p01 = (const int*)(src + 1);
    const int* p10 = (const int*)(src + sw);
    const int* p11 = (const int*)(src + sw + 1);
    for (; k + 8 <= n; k += 8) {
      __m256i idx = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(vv, 16), stride),
                                     _mm256_srai_epi32(uu, 16));
      __m256i a = _mm256_i32gather_epi32(p00, idx, 4);
      __m256i b = _mm256_i32gather_epi32(p01, idx, 4);
      __m256i c = _mm256_i32gather_epi32(p10, idx, 4);
      __m256i d = _mm256_i32gather_epi32(p11, idx, 4);
      // Each weight in two 16-bit copies, then in four: one per channel.
      __m256i fx = _mm256_and_si256(_mm256_srli_epi32(uu, 8), low);
      __m256i fy = _mm256_and_si256(_mm256_srli_epi32(vv, 8), low);
      fx = _mm256_or_si256(fx, _mm256_slli_epi32(fx, 16));
      fy = _mm256_or_si256(fy, _mm256_slli_epi32(fy, 16));
      __m256i wxl = _mm256_unpacklo_epi32(fx, fx), wxh = _mm256_unpackhi_epi32(fx, fx);
      __m256i wyl = _mm256_unpacklo_epi32(fy, fy), wyh = _mm256_unpackhi_epi32(fy, fy);
      __m256i topL = Lerp16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero), wxl);
      __m256i topH = Lerp16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero), wxh);
      __m256i botL = Lerp16(_mm256_unpacklo_epi8(c, zero), _mm256_unpacklo_epi8(d, zero), wxl);
      __m256i botH = Lerp16(_mm256_unpackhi_epi8(c, zero), _mm256_unpackhi_epi8(d, zero), wxh);
      __m256i r = _mm256_packus_epi16(Lerp16(topL, botL, wyl), Lerp16(topH, botH, wyh));
      _mm256_storeu_si256((__m256i*)(out + k), r);
      uu = _mm256_add_epi32(uu, ustep);
      vv = _mm256_add_epi32(vv, vstep);
    }
  }
  TurnedInsidePlain(out + k, src, sw, u + du * k, v + dv * k, du, dv, n - k);
}
#endif

// One row of bilinear samples from (u, v), stepping (du, dv) in 16.16. The
// samples needing no clamp form one run (u and v are linear in the index);
// only the few before and after it are clamped one by one.
void SampleTurnedRow(uint32_t* out, const uint32_t* src, int sw, int sh, int64_t u, int64_t v,
                     int64_t du, int64_t dv, int n) {
  int k = 0, e = n;
  while (k < e && !FullyInside(u + du * k, v + dv * k, sw, sh)) {
    out[k] = SampleClamped(src, sw, sh, u + du * k, v + dv * k);
    ++k;
  }
  while (e > k && !FullyInside(u + du * (e - 1), v + dv * (e - 1), sw, sh)) {
    --e;
    out[e] = SampleClamped(src, sw, sh, u + du * e, v + dv * e);
  }
  if (k >= e) return;
#if defined(__x86_64__)
  if (UseAvx2) {
    TurnedInsideAvx2(out + k, src, sw, u + du * k, v + dv * k, du, dv, e - k);
    return;
  }
#endif
  TurnedInsidePlain(out + k, src, sw, u + du * k, v + dv * k, du, dv, e - k);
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
    if (bilinear) {
      SampleTurnedRow(HorzRow, src, sw, sh, u, v, du, dv, n);
    } else {
      for (int k = 0; k < n; ++k, u += du, v += dv) {
        int64_t x = u >> 16, y = v >> 16;
        x = x < 0 ? 0 : x >= sw ? sw - 1 : x;
        y = y < 0 ? 0 : y >= sh ? sh - 1 : y;
        HorzRow[k] = src[(size_t)y * sw + x];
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
  bool bilinear = State.filter == ScaleFilter::Bilinear && !forceNearest;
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

// Fills the first n pixels of the colour row (at most the clip's width): a
// draw fills only as much as its widest span, since thin lines and short
// segments come by the thousand per frame.
void PrepareColorRow(const Target& t, uint32_t color, int64_t n) {
  const int64_t widest = t.x2 - t.x1;
  if (n > widest) n = widest;
  for (int64_t i = 0; i < n; ++i) HorzRow[i] = color | 0xFF000000u;
}

}  // namespace

// ---- images decoded off the frame thread ------------------------------------
namespace {

constexpr int kMaxImageLoads = 16;
struct ImageLoad {
  char path[1024] = {};
  int fitWidth = 0, fitHeight = 0;
  DecodedImage decoded{};
  int result = -1;
  std::atomic<int> done{0};       // decoded or skipped; set by the worker
  std::atomic<int> cancelled{0};  // set by the frame thread; a queued load is then skipped
  int inUse = 0;                  // handed out and not yet taken or reaped
};
ImageLoad ImageLoads[kMaxImageLoads];
int ImageLoadsInBackground = 0;

// One thread decodes the loads in the order asked. A switch asks for five
// images at once; five decoders at once pushed the frame loop off a core for
// up to 12 ms on a machine with two cores, even at the idle priority.
struct ImageWorkerState {
  std::thread thread;
  std::mutex lock;
  std::condition_variable wake;
  std::condition_variable finished;  // a load is done
  int queue[kMaxImageLoads] = {};
  int head = 0;
  int count = 0;
  int stop = 0;
};
ImageWorkerState ImageWorker;

void ImageWorkerMain() {
  // Below the frame loop and the song loader: it runs in the time the frame
  // loop sleeps.
  sched_param idle{};
  sched_setscheduler((pid_t)syscall(SYS_gettid), SCHED_IDLE, &idle);
  for (;;) {
    int index;
    {
      std::unique_lock<std::mutex> hold(ImageWorker.lock);
      ImageWorker.wake.wait(hold, [] { return ImageWorker.stop || ImageWorker.count > 0; });
      if (ImageWorker.stop) return;
      index = ImageWorker.queue[ImageWorker.head];
      ImageWorker.head = (ImageWorker.head + 1) % kMaxImageLoads;
      --ImageWorker.count;
    }
    ImageLoad& load = ImageLoads[index];
    // An overtaken load (a key held on an image step) is not decoded at all.
    if (!load.cancelled.load(std::memory_order_acquire)) load.result = DecodeImageFile(load.path, &load.decoded, load.fitWidth, load.fitHeight);
    load.done.store(1, std::memory_order_release);
    { std::lock_guard<std::mutex> hold(ImageWorker.lock); }
    ImageWorker.finished.notify_all();
  }
}

// Ends the worker; loads still queued are dropped with their slots.
void StopImageWorker() {
  if (ImageWorker.thread.joinable()) {
    {
      std::lock_guard<std::mutex> hold(ImageWorker.lock);
      ImageWorker.stop = 1;
    }
    ImageWorker.wake.notify_all();
    ImageWorker.thread.join();
  }
  ImageWorker.head = ImageWorker.count = ImageWorker.stop = 0;
}

// Frees a slot whose load has finished (or will never run); a cancelled one
// gives its pixels back.
void EndImageLoad(ImageLoad& load) {
  if (load.done.load(std::memory_order_acquire) && load.result == 0 && load.cancelled.load(std::memory_order_relaxed))
    std::free(load.decoded.pixels);
  load.decoded = DecodedImage{};
  load.result = -1;
  load.done.store(0, std::memory_order_relaxed);
  load.cancelled.store(0, std::memory_order_relaxed);
  load.inUse = 0;
}

void ReapImageLoads() {
  for (ImageLoad& load : ImageLoads)
    if (load.inUse && load.cancelled.load(std::memory_order_relaxed) && load.done.load(std::memory_order_acquire))
      EndImageLoad(load);
}

}  // namespace

void SetImageLoadsInBackground(int background) { ImageLoadsInBackground = background ? 1 : 0; }

ImageLoadHandle BeginImageLoad(const char* path, int fitWidth, int fitHeight) {
  if (!Ready || !ImageLoadsInBackground || !path || std::strlen(path) >= sizeof ImageLoads[0].path) return -1;
  ReapImageLoads();
  for (int i = 0; i < kMaxImageLoads; ++i) {
    ImageLoad& load = ImageLoads[i];
    if (load.inUse) continue;
    if (!ImageWorker.thread.joinable()) ImageWorker.thread = std::thread(ImageWorkerMain);
    std::strcpy(load.path, path);
    load.fitWidth = fitWidth;
    load.fitHeight = fitHeight;
    load.inUse = 1;
    {
      // A slot is queued once while in use, so the queue never overflows.
      std::lock_guard<std::mutex> hold(ImageWorker.lock);
      ImageWorker.queue[(ImageWorker.head + ImageWorker.count) % kMaxImageLoads] = i;
      ++ImageWorker.count;
    }
    ImageWorker.wake.notify_one();
    return i;
  }
  return -1;
}

int TakeImageLoad(ImageLoadHandle handle, ImageHandle* image) {
  if (handle < 0 || handle >= kMaxImageLoads || !ImageLoads[handle].inUse ||
      ImageLoads[handle].cancelled.load(std::memory_order_relaxed))
    return -1;
  ImageLoad& load = ImageLoads[handle];
  if (!load.done.load(std::memory_order_acquire)) return 1;
  DecodedImage d = load.decoded;
  int result = load.result;
  EndImageLoad(load);
  ImageHandle made = -1;
  if (result == 0) {
    if (SizeAllowed(d.width, d.height))
      made = AddImage(d.pixels, d.width, d.height, d.hasAlpha, 0);
    else
      std::free(d.pixels);
  }
  if (image) *image = made;
  return 0;
}

void CancelImageLoad(ImageLoadHandle handle) {
  if (handle < 0 || handle >= kMaxImageLoads || !ImageLoads[handle].inUse) return;
  ImageLoads[handle].cancelled.store(1, std::memory_order_release);
  ReapImageLoads();
}

void WaitForImageLoads() {
  for (ImageLoad& load : ImageLoads) {
    std::unique_lock<std::mutex> hold(ImageWorker.lock);
    ImageWorker.finished.wait(hold, [&] { return !load.inUse || load.done.load(std::memory_order_acquire); });
  }
  ReapImageLoads();
}

int CountImageLoads() {
  int n = 0;
  for (const ImageLoad& load : ImageLoads) n += load.inUse;
  return n;
}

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
  StopImageWorker();
  for (ImageLoad& load : ImageLoads) {
    if (!load.inUse) continue;
    load.cancelled.store(1, std::memory_order_relaxed);
    EndImageLoad(load);
  }
  ImageLoadsInBackground = 0;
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

void WarmUpDrawing() {
  if (!Ready) return;
  const DrawState saved = State;
  ImageHandle target = MakeSurface(ScreenWidth, ScreenHeight);
  constexpr int w = 96, h = 64;
  uint32_t pattern[w * h];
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
          for (int twice = 0; twice < 2; ++twice)  // the second one keeps a resampled copy
            DrawImageStretched(0, 0, ScreenWidth, ScreenHeight, source, 1);
          DrawImage(10, 10, source, 1);
          DrawImageRotated(320, 240, 1.3, 0.3, source, 1, 0);
          DrawImageRotated(320, 240, 2.0, 0.0, source, 1, 0);
          DrawBox(0, 0, 100, 100, 0xFF808080u, 1);
        }
  }
  for (ImageHandle source : sources) UnloadImage(source);
  UnloadImage(target);
  State = saved;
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

ImageHandle AdoptImagePixels(uint32_t* argb, int width, int height, int hasAlpha) {
  if (!Ready || !argb || !SizeAllowed(width, height)) {
    std::free(argb);
    return -1;
  }
  if (!hasAlpha)
    for (size_t i = 0; i < (size_t)width * height; ++i) argb[i] |= 0xFF000000u;
  return AddImage(argb, width, height, hasAlpha ? 1 : 0, 0);
}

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

void SetScaleFilter(ScaleFilter filter) {
  State.filter = filter == ScaleFilter::Bilinear ? ScaleFilter::Bilinear : ScaleFilter::Nearest;
}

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
  bool cacheable = State.filter == ScaleFilter::Bilinear && !img->isSurface && dw > 0 && dh > 0 &&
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
                  State.filter == ScaleFilter::Bilinear, b);
}

void DrawBox(int x1, int y1, int x2, int y2, ColorValue color, int filled) {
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

// ---- lines ----------------------------------------------------------------------
namespace {

// One span of a row through the blend; a plain copy is stored straight into
// the row, four pixels per store (the last four may overlap the ones before).
VJ_INLINE void LineSpan(const Target& t, const Blend& b, int64_t y, int64_t a, int64_t z,
                        uint32_t pixel) {
  if (y < t.y1 || y >= t.y2) return;
  if (a < t.x1) a = t.x1;
  if (z > t.x2) z = t.x2;
  if (a >= z) return;
  uint32_t* row = t.img->pixels + (size_t)y * t.img->width;
  if (b.fn != CopyRow) {
    b.fn(row + a, HorzRow, (int)(z - a), b.params);
    return;
  }
  const uint32_t four[4] = {pixel, pixel, pixel, pixel};
  if (z - a < 4) {
    for (int64_t i = a; i < z; ++i) row[i] = pixel;
    return;
  }
  for (int64_t i = a; i + 4 < z; i += 4) std::memcpy(row + i, four, sizeof four);
  std::memcpy(row + z - 4, four, sizeof four);
}

// ceil for values clamped to +-1e9, without a library call.
VJ_INLINE int64_t CeilClamped(double v) {
  v = std::min(std::max(v, -1e9), 1e9);
  return ((int64_t)1 << 31) - (int64_t)(2147483648.0 - v);
}

// One pixel per step along the longer axis, the other axis rounded to the
// nearest pixel (halves upward); the end point is not drawn.
void ThinLine(const Target& t, const Blend& b, uint32_t pixel, int x1, int y1, int x2, int y2) {
  const int64_t dx = (int64_t)x2 - x1, dy = (int64_t)y2 - y1;
  const int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  if (dx == 0 && dy == 0) return;
  // The longer axis moves by exactly one pixel per step, so the steps that
  // can land inside the clip are known beforehand.
  const int64_t steps = adx > ady ? adx : ady;
  const bool alongX = adx >= ady;
  const int64_t start = alongX ? x1 : y1, dir = (alongX ? dx : dy) < 0 ? -1 : 1;
  const int64_t lo = alongX ? t.x1 : t.y1, hi = alongX ? t.x2 : t.y2;
  int64_t k0 = dir > 0 ? lo - start : start - (hi - 1);
  int64_t k1 = dir > 0 ? hi - start : start - lo + 1;
  if (k0 < 0) k0 = 0;
  if (k1 > steps) k1 = steps;
  if (k0 >= k1) return;
  // The other axis at step k is floor((2 m k + steps) / (2 steps)), kept as
  // a quotient and remainder that each step moves by 2 m.
  const int64_t m = alongX ? dy : dx, denom = 2 * steps;
  const __int128 num = (__int128)2 * m * k0 + steps;  // far ends overflow 64 bits here
  int64_t q = (int64_t)(num / denom), rem = (int64_t)(num % denom);
  if (rem < 0) rem += denom, --q;
  const int64_t minorStart = alongX ? y1 : x1;
  // Neighbouring pixels of one row are blended as one span.
  int64_t runX = 0, runY = 0, runLen = 0;
  for (int64_t k = k0; k < k1; ++k) {
    const int64_t major = start + dir * k, minor = minorStart + q;
    const int64_t x = alongX ? major : minor, y = alongX ? minor : major;
    rem += 2 * m;
    if (rem >= denom) rem -= denom, ++q;
    if (rem < 0) rem += denom, --q;
    if (runLen > 0 && y == runY && x == runX + (dx < 0 ? -1 : runLen)) {
      if (dx < 0) runX = x;
      ++runLen;
      continue;
    }
    if (runLen > 0) LineSpan(t, b, runY, runX, runX + runLen, pixel);
    runX = x;
    runY = y;
    runLen = 1;
  }
  LineSpan(t, b, runY, runX, runX + runLen, pixel);
}

// The round ends' half widths at whole pixels from their centre, for the
// last thickness asked (the segments of a polyline share one thickness).
struct CapTable {
  int thickness = 0;
  int reach = 0;  // offsets -reach < e < reach meet the end
  double half[64];
};
CapTable Caps;

// Half width of a round end of radius r at the whole offset e from its centre, -1 when none.
VJ_INLINE double CapHalf(int thickness, double r, int64_t e) {
  const int64_t a = e < 0 ? -e : e;
  if (thickness < 2 * 64) {
    if (Caps.thickness != thickness) {
      Caps.thickness = thickness;
      Caps.reach = 0;
      while (Caps.reach < 64 && (double)Caps.reach * Caps.reach < r * r) {
        Caps.half[Caps.reach] = std::sqrt(r * r - (double)Caps.reach * Caps.reach);
        ++Caps.reach;
      }
    }
    return a < Caps.reach ? Caps.half[a] : -1;
  }
  const double q = r * r - (double)a * a;
  return q > 0 ? std::sqrt(q) : -1;
}

// The slices of a band with round ends, thickness 2r, around the segment
// from A to B (pixel centres), across lines at whole offsets e from A along
// one axis (u); du, dv are B - A along that axis and the other (v). The
// slice at e is [lo, hi] relative to A's v. Pixel centres decide: the
// covered pixels of a slice are ceil(lo) .. ceil(hi) - 1 from A's pixel.
struct BandSlicer {
  double du, dv, r;
  int thickness;
  // The body between the ends: lo >= a * e + b, hi <= a * e + b.
  double loA1 = 0, loB1 = -HUGE_VAL, loA2 = 0, loB2 = -HUGE_VAL;
  double hiA1 = 0, hiB1 = HUGE_VAL, hiA2 = 0, hiB2 = HUGE_VAL;
  double bodyE0 = -HUGE_VAL, bodyE1 = HUGE_VAL;  // offsets the body may cover

  BandSlicer(int64_t du_, int64_t dv_, int thickness_)
      : du((double)du_), dv((double)dv_), r(thickness_ * 0.5), thickness(thickness_) {
    const double len = std::sqrt(du * du + dv * dv);
    if (len == 0) {
      bodyE0 = 1, bodyE1 = 0;  // a dot: the round end alone
      return;
    }
    // Across the segment: within r of its line.
    if (du_ != 0) {
      const double slope = dv / du, half = r * len / (du < 0 ? -du : du);
      loA1 = hiA1 = slope;
      loB1 = -half;
      hiB1 = half;
    }
    // Along it: between the perpendiculars through the two ends.
    if (dv_ != 0) {
      const double slope = -du / dv, far = len * len / dv;
      loA2 = hiA2 = slope;
      loB2 = dv > 0 ? 0 : far;
      hiB2 = dv > 0 ? far : 0;
    } else {
      bodyE0 = du > 0 ? 0 : du;
      bodyE1 = du > 0 ? du : 0;
    }
    // Straight across the lines: only the lines within r, the far border
    // left out (offsets are whole numbers), so that the band is exactly
    // thickness pixels wide.
    if (du_ == 0) {
      bodyE0 = -r;
      bodyE1 = std::ceil(r) - 1;
    }
  }
  // Widens [lo, hi] by the slice at offset e (lo > hi: empty so far).
  VJ_INLINE void Widen(int64_t e, double* lo, double* hi) const {
    const double ed = (double)e;
    if (ed >= bodyE0 && ed <= bodyE1) {
      const double l = std::max(loA1 * ed + loB1, loA2 * ed + loB2);
      const double h = std::min(hiA1 * ed + hiB1, hiA2 * ed + hiB2);
      if (l <= h) *lo = std::min(*lo, l), *hi = std::max(*hi, h);
    }
    const double ha = CapHalf(thickness, r, e);
    if (ha >= 0) *lo = std::min(*lo, -ha), *hi = std::max(*hi, ha);
    const double hb = CapHalf(thickness, r, e - (int64_t)du);
    if (hb >= 0) *lo = std::min(*lo, dv - hb), *hi = std::max(*hi, dv + hb);
  }
};

// A band of the given width with round ends: every pixel whose centre lies
// within thickness / 2 of the segment, each pixel once. The round ends make
// the segments of a polyline join without gaps at any angle. Pixel (i, j)
// is centred at (i + 0.5, j + 0.5), and so are the segment's end points,
// so rows lie a whole number of pixels from either end.
void ThickLine(const Target& t, const Blend& b, uint32_t pixel, int x1, int y1, int x2, int y2,
               int thickness) {
  const BandSlicer band((int64_t)y2 - y1, (int64_t)x2 - x1, thickness);
  int j0 = FirstCovered(std::min(y1, y2) + 0.5 - band.r);
  int j1 = FirstCovered(std::max(y1, y2) + 0.5 + band.r);
  if (j0 < t.y1) j0 = t.y1;
  if (j1 > t.y2) j1 = t.y2;
  for (int j = j0; j < j1; ++j) {
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    band.Widen((int64_t)j - y1, &lo, &hi);
    if (lo < hi) LineSpan(t, b, j, x1 + CeilClamped(lo), x1 + CeilClamped(hi), pixel);
  }
}

// Per segment of a polyline being swept: its slicer and where it starts.
constexpr int SweepChunk = 4096;
struct SweepSegment {
  BandSlicer band;
  int64_t u, v;  // the first end's pixel
};
alignas(64) unsigned char SweepStore[SweepChunk * sizeof(SweepSegment)];

// A thick polyline whose points never go back along u (x when alongX, else
// y), drawn as one span across u per line of pixels: the union of the
// segments' bands is one interval on every such line. Plain copies only,
// where covering a pixel twice changes nothing.
void SweepPolyline(const Target& t, uint32_t pixel, const LinePoint* pts, int count, bool alongX,
                   int thickness) {
  SweepSegment* segs = (SweepSegment*)SweepStore;
  const int n = count - 1;
  const double r = thickness * 0.5;
  const bool forward = (alongX ? pts[n].x - pts[0].x : pts[n].y - pts[0].y) >= 0;
  for (int s = 0; s < n; ++s) {
    // Taken in the order of growing u.
    const LinePoint& a = forward ? pts[s] : pts[n - s];
    const LinePoint& c = forward ? pts[s + 1] : pts[n - s - 1];
    const int64_t au = alongX ? a.x : a.y, av = alongX ? a.y : a.x;
    const int64_t cu = alongX ? c.x : c.y, cv = alongX ? c.y : c.x;
    new (&segs[s]) SweepSegment{BandSlicer(cu - au, cv - av, thickness), au, av};
  }
  const int64_t firstU = segs[0].u, lastU = segs[n - 1].u + (int64_t)segs[n - 1].band.du;
  const int64_t reach = (int64_t)std::ceil(r);
  int64_t u0 = firstU - reach, u1 = lastU + reach + 1;
  u0 = std::max<int64_t>(u0, alongX ? t.x1 : t.y1);
  u1 = std::min<int64_t>(u1, alongX ? t.x2 : t.y2);
  const int64_t v0 = alongX ? t.y1 : t.x1, v1 = alongX ? t.y2 : t.x2;
  uint32_t* pixels = t.img->pixels;
  const size_t stride = (size_t)t.img->width;
  const Blend copy{CopyRow, {}};
  int first = 0, last = 0;  // segments first .. last - 1 may reach line u
  for (int64_t u = u0; u < u1; ++u) {
    while (first < n && segs[first].u + (int64_t)segs[first].band.du + reach < u) ++first;
    while (last < n && segs[last].u - reach <= u) ++last;
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (int s = first; s < last; ++s) {
      double l = HUGE_VAL, h = -HUGE_VAL;
      segs[s].band.Widen(u - segs[s].u, &l, &h);
      if (l < h) lo = std::min(lo, l + (double)segs[s].v), hi = std::max(hi, h + (double)segs[s].v);
    }
    if (!(lo < hi)) continue;
    const int64_t a = std::max(CeilClamped(lo), v0), z = std::min(CeilClamped(hi), v1);
    if (a >= z) continue;
    if (!alongX) {
      LineSpan(t, copy, u, a, z, pixel);
      continue;
    }
    uint32_t* p = pixels + (size_t)a * stride + (size_t)u;
    for (int64_t k = a; k < z; ++k, p += stride) *p = pixel;
  }
}

// Whether the points never go back along x (or along y).
bool MonotoneAlong(const LinePoint* pts, int count, bool alongX) {
  int trend = 0;
  for (int i = 1; i < count; ++i) {
    const int d = alongX ? (pts[i].x > pts[i - 1].x) - (pts[i].x < pts[i - 1].x)
                         : (pts[i].y > pts[i - 1].y) - (pts[i].y < pts[i - 1].y);
    if (d == 0) continue;
    if (trend != 0 && d != trend) return false;
    trend = d;
  }
  return true;
}

}  // namespace

void DrawLine(int x1, int y1, int x2, int y2, ColorValue color, int thickness) {
  Target t;
  if (GetTarget(&t) != 0) return;
  const int64_t adx = std::abs((int64_t)x2 - x1);
  PrepareColorRow(t, color, adx + (thickness > 1 ? (int64_t)thickness + 2 : 1));
  const Blend b = MakeBlend(false, !t.img->hasAlpha);
  const uint32_t pixel = color | 0xFF000000u;
  if (thickness <= 1)
    ThinLine(t, b, pixel, x1, y1, x2, y2);
  else
    ThickLine(t, b, pixel, x1, y1, x2, y2, thickness);
}

void DrawPolyline(const LinePoint* points, int count, ColorValue color, int thickness) {
  if (!points || count < 2) return;
  Target t;
  if (GetTarget(&t) != 0) return;
  PrepareColorRow(t, color, (int64_t)t.x2 - t.x1);
  const Blend b = MakeBlend(false, !t.img->hasAlpha);
  const uint32_t pixel = color | 0xFF000000u;
  if (thickness > 1 && b.fn == CopyRow) {
    // Long polylines go in pieces that share their end points.
    for (int start = 0; start + 1 < count; start += SweepChunk - 1) {
      const int n = std::min(count - start, SweepChunk);
      const LinePoint* piece = points + start;
      if (MonotoneAlong(piece, n, true)) {
        SweepPolyline(t, pixel, piece, n, true, thickness);
      } else if (MonotoneAlong(piece, n, false)) {
        SweepPolyline(t, pixel, piece, n, false, thickness);
      } else {
        for (int i = 0; i + 1 < n; ++i)
          ThickLine(t, b, pixel, piece[i].x, piece[i].y, piece[i + 1].x, piece[i + 1].y, thickness);
      }
    }
    return;
  }
  for (int i = 0; i + 1 < count; ++i) {
    if (thickness <= 1)
      ThinLine(t, b, pixel, points[i].x, points[i].y, points[i + 1].x, points[i + 1].y);
    else
      ThickLine(t, b, pixel, points[i].x, points[i].y, points[i + 1].x, points[i + 1].y, thickness);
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
