// Inside the compositor: what its files share. The core (gfx.cpp) owns the
// image table and the drawing state; gfx_blend.cpp the per-mode row
// functions; gfx_sample.cpp the resampling draws; gfx_image_loads.cpp the
// background decoder; gfx_lines.cpp lines and polylines. Only those files
// include this header.
#pragma once
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/gfx.h"
#include "platform/image_codec.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "pixel rows are handled as B, G, R, A bytes");

namespace gfx {

// ---- the image table (gfx.cpp) ------------------------------------------------
// The last plain copy of a whole image onto a target: which image at which
// version, drawn at which size (its own, or the size it is kept stretched
// to), where, inside which clip, and the target's version it left.
struct CopyRecord {
  ImageHandle source;  // 0: none
  uint32_t sourceVersion, targetVersion;
  int w, h;
  double x, y;
  int x1, y1, x2, y2;
};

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
  CopyRecord copied = {};  // when this is a draw target
  // The rows written since that copy (none when writtenY1 >= writtenY2).
  int writtenY1 = 0, writtenY2 = 0;
};

constexpr int64_t MaxTotalBytes = 1536LL * 1024 * 1024;
// Only large stretched draws are worth keeping resampled; small ones (label
// bars of changing widths) are cheap to resample every time.
constexpr int64_t MinCachedPixels = 64LL * 1024;
constexpr int64_t MaxCachedPixels = 4LL * 1024 * 1024;
constexpr int MaxSpan = MaxImageSide;

extern std::vector<Image> Images;  // index = handle; 0 never used
extern int64_t TotalBytes;
extern int Ready;

struct DrawState {
  ImageHandle target;
  BlendMode mode;
  int strength;
  int bright[3];  // r, g, b
  ScaleFilter filter;
  int clipX1, clipY1, clipX2, clipY2;
};
extern DrawState State;
// A draw at strength 0 in a mode that scales the source by it (Alpha,
// Additive, Subtractive, MultiplyAlpha) gives every pixel back as it was.
inline bool ChangesNothing(BlendMode mode, int strength) {
  return strength <= 0 && mode != BlendMode::Opaque && mode != BlendMode::InvertDestination;
}

// The scratch row every draw blends from, sized for the widest possible
// target or source; static storage, so that no draw allocates.
alignas(64) extern uint32_t HorzRow[MaxSpan + 4];

inline Image* Get(ImageHandle h) {
  if (h <= 0 || h >= (int)Images.size() || !Images[h].pixels) return nullptr;
  return &Images[h];
}
void DropStretched(Image* img);
ImageHandle AddImage(uint32_t* pixels, int w, int h, int hasAlpha, int isSurface);
int SizeAllowed(int w, int h);

// ---- blending (gfx_blend.cpp) ------------------------------------------------
// Four pixels at a time, one 16-bit lane per channel (B, G, R, A order).
// Vectors go by reference only: passed by value their ABI would depend on
// whether AVX is on. Each row loop exists twice, plain and built for AVX2,
// chosen once at start-up by what the processor offers.
typedef uint16_t V16 __attribute__((vector_size(32)));
typedef uint8_t V8 __attribute__((vector_size(16)));
constexpr int VecPixels = 4;
#define VJ_INLINE inline __attribute__((always_inline))
#define VJ_AVX2 __attribute__((target("avx2")))

extern bool UseAvx2;

struct BlendParams {
  V16 strength;  // p in every lane
  V16 bright;    // b, g, r, 255
  V16 strength2, bright2;  // the second pass of MakeTwoBlends's row functions
  // The same four as the AVX2 loops take them: each lane's value v as the
  // factor of one rounding multiply that gives x * v / 255 rounded.
  V16 strengthQ, brightQ, strength2Q, bright2Q;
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

using RowFn = void (*)(uint32_t* d, const uint32_t* s, int n, const BlendParams& bp);
// A plain copy: what an Opaque draw without brightness reduces to.
void CopyRow(uint32_t* d, const uint32_t* s, int n, const BlendParams&);

struct Blend {
  RowFn fn;
  BlendParams params;
  // With AVX2: the same blend from a row resampled by the planned groups
  // (s is then the source row they read, n at least 8); nullptr where
  // there is none.
  RowFn gathered = nullptr;
};

// One row of DrawCutout: out[i] and layers[i] from layers[i] and cut[i].
void CutoutRow(uint32_t* out, uint32_t* layers, const uint32_t* cut, int n);

// A row function doing the first step and then the second to each pixel,
// with the same pixels as the two steps' own row functions one after the
// other, without the image's alpha; fn is nullptr for a pair it has none for.
Blend MakeTwoBlends(const BlendStep& first, const BlendStep& second);

// The row function and parameters for the current state. srcAlpha: the
// source's alpha takes part; plainCopyOk: a plain copy keeps the target's alpha.
Blend MakeBlend(bool srcAlpha, bool plainCopyOk);

// ---- targets (gfx.cpp) -------------------------------------------------------
struct Target {
  Image* img;
  int x1, y1, x2, y2;  // clip, inside the target
};

// The draw target with the clip inside it; -1 when there is nothing to draw on.
// The draw writes no rows outside [rowFrom, rowTo) (where it knows them).
int GetTarget(Target* t, int rowFrom = INT_MIN, int rowTo = INT_MAX);
// The pixels of img, rows y1..y2-1, may change now.
void MarkWritten(Image* img, int y1, int y2);

// GetTarget for a plain copy of a whole image (source, img), drawn at w x h
// at (x, y) and covering rows [rowFrom, rowTo): a target that still holds
// the same copy from before (a layer surface prepared frame after frame from
// an unchanged image) has it there already but for the rows written since,
// and t's clip then holds only those. -1: nothing to draw.
int GetCopyTarget(Target* t, ImageHandle source, const Image* img, int w, int h, double x,
                  double y, int rowFrom, int rowTo);
// The source pixels, copied aside when the source is the target itself.
const uint32_t* SourcePixels(const Image* src, const Target& t);

inline int ClampToInt(double v) {
  if (!(v > -1e9)) return -1000000000;
  if (v > 1e9) return 1000000000;
  return (int)v;
}

// First pixel whose centre lies at or after the edge.
inline int FirstCovered(double edge) { return ClampToInt(std::ceil(edge - 0.5)); }

// Fills the first n pixels of the colour row HorzRow (at most the clip's
// width): a draw fills only as much as its widest span, since thin lines and
// short segments come by the thousand per frame.
void PrepareColorRow(const Target& t, uint32_t color, int64_t n);

// ---- sampling (gfx_sample.cpp) -----------------------------------------------
#if defined(__x86_64__)
// (a * (256 - w) + b * w + 128) >> 8 per 16-bit lane, as Bilerp rounds, for
// a, b 0..255 and w 0..255 given as w << 7. That is a + floor(((b - a) w +
// 128) / 256), and the rounding multiply gives the floor in one step:
// ((b - a) (w << 7) + 2^14) >> 15.
VJ_INLINE VJ_AVX2 __m256i Lerp16(__m256i a, __m256i b, __m256i w7) {
  return _mm256_add_epi16(a, _mm256_mulhrs_epi16(_mm256_sub_epi16(b, a), w7));
}

// A filtered row is resampled eight pixels at a time, straight into
// registers. Where each pair of columns takes its pixels from at most four
// neighbours (any enlargement, and shrinking to half), the pair's neighbours
// are one 16-byte load and their bytes are shuffled straight into the 16-bit
// lanes the mixing works in. Where the eight take theirs from at most sixteen
// neighbours, those are loaded at once and picked by lane; only otherwise are
// they gathered. What to pick and the weights are the same on every row of a
// draw, so they are worked out once for the draw (by DrawAxisAligned), a
// group of eight columns at a time, the groups at 0, 8, 16 ... and, for a row
// not a multiple of eight long, one more ending at its end.
struct GatherGroup {
  // Kinds 0-2: the columns of the two pixels (from first, unless gathered),
  // and for sixteen neighbours the lanes picked from the second eight.
  // Kind 3: the byte shuffles of the two pixels for columns 0, 1, 4, 5 (i0,
  // i1) and 2, 3, 6, 7 (m0, m1), from the loads at pair[0..3].
  __m256i i0, i1, m0, m1;
  __m256i w0, w1;    // the weights as Lerp16 takes them, for the two halves
  int at, first, kind;  // kind 0: eight neighbours; 1: sixteen; 2: gathers; 3: pairs
  int pair[4];       // kind 3: the first neighbour of columns 0-1, 2-3, 4-5, 6-7
};
constexpr int MaxGatherGroups = (MaxSpan + 4) / 8 + 2;
extern GatherGroup Groups[MaxGatherGroups];
extern int GroupCount;

// The group's eight pixels from the row line, unpacked to 16-bit lanes as
// _mm256_unpacklo_epi8 and _mm256_unpackhi_epi8 of the packed eight would be.
VJ_INLINE VJ_AVX2 void GatherGroupLanes(const GatherGroup& g, const uint32_t* line, __m256i& lo,
                                        __m256i& hi) {
  if (g.kind == 3) {
    const __m256i p02 = _mm256_loadu2_m128i((const __m128i*)(line + g.pair[2]),
                                            (const __m128i*)(line + g.pair[0]));
    const __m256i p13 = _mm256_loadu2_m128i((const __m128i*)(line + g.pair[3]),
                                            (const __m128i*)(line + g.pair[1]));
    lo = Lerp16(_mm256_shuffle_epi8(p02, g.i0), _mm256_shuffle_epi8(p02, g.i1), g.w0);
    hi = Lerp16(_mm256_shuffle_epi8(p13, g.m0), _mm256_shuffle_epi8(p13, g.m1), g.w1);
    return;
  }
  __m256i a, b;
  if (g.kind == 0) {
    const __m256i near = _mm256_loadu_si256((const __m256i*)(line + g.first));
    a = _mm256_permutevar8x32_epi32(near, g.i0);
    b = _mm256_permutevar8x32_epi32(near, g.i1);
  } else if (g.kind == 1) {
    const __m256i near0 = _mm256_loadu_si256((const __m256i*)(line + g.first));
    const __m256i near1 = _mm256_loadu_si256((const __m256i*)(line + g.first + 8));
    a = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(near0, g.i0),
                           _mm256_permutevar8x32_epi32(near1, g.i0), g.m0);
    b = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(near0, g.i1),
                           _mm256_permutevar8x32_epi32(near1, g.i1), g.m1);
  } else {
    a = _mm256_i32gather_epi32((const int*)line, g.i0, 4);
    b = _mm256_i32gather_epi32((const int*)line, g.i1, 4);
  }
  const __m256i zero = _mm256_setzero_si256();
  lo = Lerp16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero), g.w0);
  hi = Lerp16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero), g.w1);
}
#endif

// Source positions of the destination pixels lo..hi-1 along one axis: the
// image's srcLen pixels span [start, start + len). Nearest takes the pixel
// under the destination pixel's centre; bilinear the two around it (x0, x1)
// with a weight f 0..255 for the second, clamped at the image's edges.
// Element k of each array is pixel lo + k's.
void MapAxis(double start, double len, int srcLen, bool mirror, bool bilinear, int lo, int hi,
             int* x0, int* x1, int* f);

// Draws the source pixels (sw x sh, row stride sw) into the destination
// rectangle [x1, x2) x [y1, y2) (real coordinates, pixel centres decide
// coverage), flipped as asked, through the blend b into dst within the clip.
void DrawAxisAligned(uint32_t* dst, int dstStride, int cx1, int cy1, int cx2, int cy2,
                     const uint32_t* src, int sw, int sh, double x1, double y1, double x2,
                     double y2, bool mirrorX, bool mirrorY, bool bilinear, const Blend& b);
// The general case: the source centred on (cx, cy), scaled and turned.
void DrawTransformed(const Target& t, const uint32_t* src, int sw, int sh, double cx, double cy,
                     double scale, double angle, bool mirror, bool bilinear, const Blend& b);
// One image drawn axis-aligned into a real rectangle with the current state.
void DrawRect(ImageHandle image, double x1, double y1, double x2, double y2, bool mirror,
              int useAlpha, bool forceNearest);

// ---- images decoded off the frame thread (gfx_image_loads.cpp) ---------------
// Stops the decoder and drops every load, finished or not.
void EndAllImageLoads();

}  // namespace gfx
