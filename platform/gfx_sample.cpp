// Sampling: the source pixels under each target pixel, nearest or bilinear,
// for axis-aligned draws (a row mapping per axis, then whole rows) and for
// turned ones (a 16.16 position stepped along each row).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "platform/gfx_internal.h"

namespace gfx {

#if defined(__x86_64__)
alignas(32) GatherGroup Groups[MaxGatherGroups];
int GroupCount = 0;
#endif

namespace {

// Scratch rows and per-column mappings, sized for the widest possible target
// or source; kept in static storage so no draw allocates.
alignas(64) uint32_t VertRow[MaxSpan + 4];
alignas(64) uint32_t GatherA[MaxSpan + 4];
alignas(64) uint32_t GatherB[MaxSpan + 4];
alignas(64) uint16_t ColWeights[(MaxSpan + 4) * 4];
int ColX0[MaxSpan + 4], ColX1[MaxSpan + 4], ColF[MaxSpan + 4];
int RowY0[MaxSpan + 4], RowY1[MaxSpan + 4], RowF[MaxSpan + 4];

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

#if defined(__x86_64__)
// Eight pixels of LerpConst, for w from 1 to 255: ww holds the byte pair
// 256 - w, w in every 16-bit lane. The pixels' bytes, less 128, are paired
// with the next row's and each pair weighed and summed in one multiply-add:
// (256 - w)(a - 128) + w (b - 128) = (256 - w) a + w b - 32768, from -32768
// to 32512, so it never saturates. Adding 32768 + 128 puts the rounded
// result in the high byte of each lane, and byte shuffles collect those.
VJ_INLINE VJ_AVX2 void LerpConst8(uint32_t* out, const uint32_t* a, const uint32_t* b, __m256i ww) {
  const __m256i bias = _mm256_set1_epi8((char)0x80);
  const __m256i round = _mm256_set1_epi16((short)0x8080);
  const __m256i highLo = _mm256_setr_epi8(1, 3, 5, 7, 9, 11, 13, 15, -1, -1, -1, -1, -1, -1, -1, -1,
                                          1, 3, 5, 7, 9, 11, 13, 15, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i highHi = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 1, 3, 5, 7, 9, 11, 13, 15,
                                          -1, -1, -1, -1, -1, -1, -1, -1, 1, 3, 5, 7, 9, 11, 13, 15);
  const __m256i p = _mm256_xor_si256(_mm256_loadu_si256((const __m256i*)a), bias);
  const __m256i q = _mm256_xor_si256(_mm256_loadu_si256((const __m256i*)b), bias);
  const __m256i lo = _mm256_add_epi16(_mm256_maddubs_epi16(ww, _mm256_unpacklo_epi8(p, q)), round);
  const __m256i hi = _mm256_add_epi16(_mm256_maddubs_epi16(ww, _mm256_unpackhi_epi8(p, q)), round);
  _mm256_storeu_si256((__m256i*)out, _mm256_or_si256(_mm256_shuffle_epi8(lo, highLo),
                                                     _mm256_shuffle_epi8(hi, highHi)));
}

#endif

void LerpConstPlain(uint32_t* out, const uint32_t* a, const uint32_t* b, int n, int w) {
  LerpConstBody(out, a, b, n, w);
}
VJ_AVX2 void LerpConstAvx2(uint32_t* out, const uint32_t* a, const uint32_t* b, int n, int w) {
  int i = 0;
#if defined(__x86_64__)
  // Weight 0 leaves the first row as it is; 256 has no byte.
  if (w == 0) {
    std::memcpy(out, a, (size_t)n * 4);
    return;
  }
  // Eight pixels a step.
  const __m256i ww = _mm256_set1_epi16((int16_t)(w << 8 | (256 - w)));
  for (; i + 8 <= n; i += 8) LerpConst8(out + i, a + i, b + i, ww);
  // A row not a multiple of eight long ends with its last eight again: the
  // pixels they share with the step before come out the same.
  if (i < n && n >= 8) {
    LerpConst8(out + n - 8, a + n - 8, b + n - 8, ww);
    i = n;
  }
  // Rows shorter than eight: the same sums with the one-instruction widening.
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

// MapAxis one position at a time (a weight that rounds to 256 moves on to
// the next pixel at 0).
VJ_INLINE void MapAxisBody(double start, double len, int srcLen, bool mirror, bool bilinear,
                           int lo, int hi, int* x0, int* x1, int* f) {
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

void MapAxisPlain(double start, double len, int srcLen, bool mirror, bool bilinear, int lo, int hi,
                  int* x0, int* x1, int* f) {
  MapAxisBody(start, len, srcLen, mirror, bilinear, lo, hi, x0, x1, f);
}
// Four positions a step, with the same operations on doubles in the same
// order (so the same positions); the choices between cases become masks.
// Every double converted is a whole number within the image by then.
VJ_AVX2 void MapAxisAvx2(double start, double len, int srcLen, bool mirror, bool bilinear, int lo,
                         int hi, int* x0, int* x1, int* f) {
  int i = lo;
#if defined(__x86_64__)
  const __m256d scale = _mm256_set1_pd(srcLen / len), from = _mm256_set1_pd(start);
  const __m256d half = _mm256_set1_pd(0.5), one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd();
  const __m256d length = _mm256_set1_pd(srcLen), last = _mm256_set1_pd(srcLen - 1);
  const __m256d w256 = _mm256_set1_pd(256.0);
  for (; i + 4 <= hi; i += 4) {
    const int k = i - lo;
    const __m256d at = _mm256_cvtepi32_pd(_mm_add_epi32(_mm_set1_epi32(i), _mm_setr_epi32(0, 1, 2, 3)));
    __m256d t = _mm256_mul_pd(_mm256_sub_pd(_mm256_add_pd(at, half), from), scale);
    if (mirror) t = _mm256_sub_pd(length, t);
    if (!bilinear) {
      const __m256d fl = _mm256_floor_pd(t);
      __m256d s = _mm256_blendv_pd(fl, last, _mm256_cmp_pd(fl, last, _CMP_GT_OQ));
      s = _mm256_blendv_pd(s, zero, _mm256_cmp_pd(fl, zero, _CMP_LT_OQ));
      const __m128i si = _mm256_cvttpd_epi32(s);
      _mm_storeu_si128((__m128i*)(x0 + k), si);
      _mm_storeu_si128((__m128i*)(x1 + k), si);
      _mm_storeu_si128((__m128i*)(f + k), _mm_setzero_si128());
      continue;
    }
    const __m256d u = _mm256_sub_pd(t, half);
    __m256d fl = _mm256_floor_pd(u);
    __m256d w = _mm256_round_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(u, fl), w256), half),
                                _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256d carry = _mm256_cmp_pd(w, w256, _CMP_EQ_OQ);
    fl = _mm256_add_pd(fl, _mm256_and_pd(carry, one));
    w = _mm256_andnot_pd(carry, w);
    const __m256d below = _mm256_cmp_pd(fl, zero, _CMP_LT_OQ);
    const __m256d beyond = _mm256_cmp_pd(fl, last, _CMP_GE_OQ);
    const __m256d edge = _mm256_or_pd(below, beyond);
    const __m256d clamped = _mm256_blendv_pd(_mm256_blendv_pd(fl, last, beyond), zero, below);
    const __m256d next = _mm256_add_pd(fl, _mm256_and_pd(_mm256_cmp_pd(w, zero, _CMP_NEQ_OQ), one));
    _mm_storeu_si128((__m128i*)(x0 + k), _mm256_cvttpd_epi32(clamped));
    _mm_storeu_si128((__m128i*)(x1 + k), _mm256_cvttpd_epi32(_mm256_blendv_pd(next, clamped, edge)));
    _mm_storeu_si128((__m128i*)(f + k), _mm256_cvttpd_epi32(_mm256_andnot_pd(edge, w)));
  }
#endif
  MapAxisBody(start, len, srcLen, mirror, bilinear, i, hi, x0 + (i - lo), x1 + (i - lo), f + (i - lo));
}

}  // namespace

void MapAxis(double start, double len, int srcLen, bool mirror, bool bilinear, int lo, int hi,
             int* x0, int* x1, int* f) {
  (UseAvx2 ? MapAxisAvx2 : MapAxisPlain)(start, len, srcLen, mirror, bilinear, lo, hi, x0, x1, f);
}

namespace {

// out[k] = line[ColX0[k]] and line[ColX1[k]] mixed by ColF[k], as LerpVar.
void GatherLerpPlain(uint32_t* out, const uint32_t* line, int k, int n) {
  for (int i = k; i < n; ++i) {
    GatherA[i] = line[ColX0[i]];
    GatherB[i] = line[ColX1[i]];
  }
  LerpVarPlain(out + k, GatherA + k, GatherB + k, ColWeights + k * 4, n - k);
}

#if defined(__x86_64__)
// Kind 3's plan, if each pair of the eight columns from k on reads at most
// four neighbours, all within a row.
VJ_INLINE bool PlanPairs(GatherGroup& g, int k, int lineLen) {
  alignas(32) uint8_t shuffle[4][32];  // i0, i1, m0, m1
  for (int p = 0; p < 4; ++p) {
    const int c = k + 2 * p;
    const int lo = std::min(ColX0[c], ColX0[c + 1]);
    const int hi = std::max(ColX1[c], ColX1[c + 1]);
    if (hi - lo > 3 || lo + 4 > lineLen) return false;
    g.pair[p] = lo;
    // Pairs 0 and 2 make the low half's lanes, 1 and 3 the high half's, as
    // unpacking eight pixels would place them.
    uint8_t* a = shuffle[(p & 1) * 2];
    uint8_t* b = shuffle[(p & 1) * 2 + 1];
    const int at = (p >> 1) * 16;
    for (int j = 0; j < 2; ++j)
      for (int ch = 0; ch < 4; ++ch) {
        const int lane = at + 8 * j + 2 * ch;
        a[lane] = (uint8_t)(4 * (ColX0[c + j] - lo) + ch);
        b[lane] = (uint8_t)(4 * (ColX1[c + j] - lo) + ch);
        a[lane + 1] = b[lane + 1] = 0x80;  // the lane's high byte: 0
      }
  }
  std::memcpy(&g.i0, shuffle[0], 32);
  std::memcpy(&g.i1, shuffle[1], 32);
  std::memcpy(&g.m0, shuffle[2], 32);
  std::memcpy(&g.m1, shuffle[3], 32);
  g.kind = 3;
  return true;
}

// The group of the eight columns from k on; lineLen: pixels readable on a row.
VJ_INLINE VJ_AVX2 void PlanGroup(GatherGroup& g, int k, int lineLen) {
  g.at = k;
  __m256i f = _mm256_slli_epi32(_mm256_loadu_si256((const __m256i*)(ColF + k)), 7);
  f = _mm256_or_si256(f, _mm256_slli_epi32(f, 16));
  g.w0 = _mm256_unpacklo_epi32(f, f);
  g.w1 = _mm256_unpackhi_epi32(f, f);
  if (PlanPairs(g, k, lineLen)) return;
  const __m256i x0 = _mm256_loadu_si256((const __m256i*)(ColX0 + k));
  const __m256i x1 = _mm256_loadu_si256((const __m256i*)(ColX1 + k));
  // The columns run monotonically, either way for a mirrored draw.
  const int first = std::min(ColX0[k], ColX0[k + 7]);
  const int last = std::max(ColX1[k], ColX1[k + 7]);
  g.first = first;
  if (last - first < 8 && first + 8 <= lineLen) {
    g.kind = 0;
  } else if (last - first < 16 && first + 16 <= lineLen) {
    // Shrinking to no less than 7/16: a pick from each half, the second
    // half's where the offset is 8 or more.
    g.kind = 1;
  } else {
    g.kind = 2;
  }
  const __m256i base = _mm256_set1_epi32(g.kind == 2 ? 0 : first), seven = _mm256_set1_epi32(7);
  g.i0 = _mm256_sub_epi32(x0, base);
  g.i1 = _mm256_sub_epi32(x1, base);
  g.m0 = _mm256_cmpgt_epi32(g.i0, seven);
  g.m1 = _mm256_cmpgt_epi32(g.i1, seven);
}

VJ_AVX2 void PlanGatherAvx2(int lineLen, int n) {
  GroupCount = 0;
  int k = 0;
  for (; k + 8 <= n; k += 8) PlanGroup(Groups[GroupCount++], k, lineLen);
  // A row not a multiple of eight long ends with its last eight again: the
  // pixels they share with the group before come out the same.
  if (k < n && n >= 8) PlanGroup(Groups[GroupCount++], n - 8, lineLen);
}

VJ_AVX2 void GatherLerpAvx2(uint32_t* out, const uint32_t* line, int n) {
  for (int k = 0; k < GroupCount; ++k) {
    __m256i lo, hi;
    GatherGroupLanes(Groups[k], line, lo, hi);
    _mm256_storeu_si256((__m256i*)(out + Groups[k].at), _mm256_packus_epi16(lo, hi));
  }
  if (n < 8) GatherLerpPlain(out, line, 0, n);
}
#endif

// Before the rows of a draw: the plan of GatherLerp for the columns in
// ColX0, ColX1 and ColF, rows lineLen pixels long.
void PlanGather(int lineLen, int n) {
#if defined(__x86_64__)
  if (UseAvx2) PlanGatherAvx2(lineLen, n);
#else
  (void)lineLen;
  (void)n;
#endif
}

void GatherLerp(uint32_t* out, const uint32_t* line, int n) {
#if defined(__x86_64__)
  if (UseAvx2) {
    GatherLerpAvx2(out, line, n);
    return;
  }
#endif
  GatherLerpPlain(out, line, 0, n);
}

// What the columns of an axis-aligned draw read, worked out once for the
// draw: the positions (ColX0, ColX1, ColF), their summary and the plan of
// GatherLerp. The next draw over the same columns of an image as wide (the
// Loop layer's tiles one above the other) takes it as it stands.
struct ColumnPlan {
  double x1 = 0, len = 0;
  int sw = 0, i0 = 0, i1 = 0;
  bool mirror = false, bilinear = false, wide = false;
  bool valid = false;
  // A run of consecutive source pixels needs no resampling along the row.
  bool direct = false, anyWeight = false;
  int xmin = 0, xmax = 0;  // the columns read
};
ColumnPlan LastColumns;

bool SameColumns(const ColumnPlan& a, const ColumnPlan& b) {
  return b.valid && a.x1 == b.x1 && a.len == b.len && a.sw == b.sw && a.i0 == b.i0 && a.i1 == b.i1 &&
         a.mirror == b.mirror && a.bilinear == b.bilinear && a.wide == b.wide;
}

void PlanColumns(const ColumnPlan& key) {
  const int n = key.i1 - key.i0;
  MapAxis(key.x1, key.len, key.sw, key.mirror, key.bilinear, key.i0, key.i1, ColX0, ColX1, ColF);
  ColumnPlan& p = LastColumns;
  p = key;
  p.valid = true;
  p.direct = true;
  p.anyWeight = false;
  p.xmin = p.xmax = ColX0[0];
  for (int k = 0; k < n; ++k) {
    if (ColX0[k] != ColX0[0] + k || ColF[k] != 0) p.direct = false;
    if (ColX0[k] < p.xmin) p.xmin = ColX0[k];
    if (ColX1[k] > p.xmax) p.xmax = ColX1[k];
    if (ColF[k]) p.anyWeight = true;
  }
  if (p.direct || !p.anyWeight) return;
  // The plain loops' weights; the AVX2 ones take theirs from the plan.
  if (!key.wide || n < 8) {
    for (int k = 0; k < n; ++k) {
      uint16_t w = (uint16_t)ColF[k];
      ColWeights[k * 4] = ColWeights[k * 4 + 1] = ColWeights[k * 4 + 2] = ColWeights[k * 4 + 3] = w;
    }
  }
  // Planned for rows of the image's width: the image's own rows end there,
  // and the vertically mixed rows in scratch have room past it.
  PlanGather(key.sw, n);
}

}  // namespace

void DrawAxisAligned(uint32_t* dst, int dstStride, int cx1, int cy1, int cx2, int cy2,
                     const uint32_t* src, int sw, int sh, double x1, double y1, double x2,
                     double y2, bool mirrorX, bool mirrorY, bool bilinear, const Blend& b) {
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

  MapAxis(y1, y2 - y1, sh, mirrorY, bilinear, j0, j1, RowY0, RowY1, RowF);
  const ColumnPlan columns{x1, x2 - x1, sw, i0, i1, mirrorX, bilinear, UseAvx2};
  if (!SameColumns(columns, LastColumns)) PlanColumns(columns);
  const bool direct = LastColumns.direct, anyWeight = LastColumns.anyWeight;
  const int xmin = LastColumns.xmin, xmax = LastColumns.xmax;
  // With AVX2 the blend takes the planned groups' pixels straight from registers.
  const bool fused = !direct && anyWeight && b.gathered && UseAvx2 && n >= 8;

  for (int j = j0; j < j1; ++j) {
    int r = j - j0;
    const uint32_t* line = src + (size_t)RowY0[r] * sw;
    if (RowF[r]) {
      const uint32_t* next = src + (size_t)RowY1[r] * sw;
      LerpConst(VertRow + xmin, line + xmin, next + xmin, xmax - xmin + 1, RowF[r]);
      line = VertRow;
    }
    if (fused) {
      b.gathered(dst + (size_t)j * dstStride + i0, line, n, b.params);
      continue;
    }
    uint32_t* out = HorzRow;
    const uint32_t* row = out;
    if (direct) {
      row = line + ColX0[0];
    } else if (!anyWeight) {
      for (int k = 0; k < n; ++k) out[k] = line[ColX0[k]];
    } else {
      GatherLerp(out, line, n);
    }
    b.fn(dst + (size_t)j * dstStride + i0, row, n, b.params);
  }
}

namespace {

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
    const __m256i low = _mm256_set1_epi32(255 << 7);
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
      // Each weight (shifted as Lerp16 takes it) in two 16-bit copies, then
      // in four: one per channel.
      __m256i fx = _mm256_and_si256(_mm256_srli_epi32(uu, 1), low);
      __m256i fy = _mm256_and_si256(_mm256_srli_epi32(vv, 1), low);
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

}  // namespace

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

void DrawRect(ImageHandle image, double x1, double y1, double x2, double y2, bool mirror,
              int useAlpha, bool forceNearest) {
  if (ChangesNothing(State.mode, State.strength)) return;
  Image* img = Get(image);
  if (!img) return;
  // A whole opaque image copied pixel for pixel (whatever the filter: an
  // integer place at its own size samples no neighbours) onto a target that
  // still holds the same copy from before is there already, but for the
  // rows written since.
  Image* target = Get(State.target);
  const bool plainCopy =
      target && target != img && !mirror && !img->hasAlpha && !target->hasAlpha &&
      State.mode == BlendMode::Opaque && State.bright[0] == 255 && State.bright[1] == 255 &&
      State.bright[2] == 255 && x2 - x1 == img->width && y2 - y1 == img->height &&
      x1 == std::floor(x1) && y1 == std::floor(y1);
  // The rows the draw covers, as DrawAxisAligned takes them.
  const int rowFrom = FirstCovered(std::min(y1, y2)), rowTo = FirstCovered(std::max(y1, y2));
  Target t;
  if ((plainCopy ? GetCopyTarget(&t, image, img, img->width, img->height, x1, y1, rowFrom, rowTo)
                 : GetTarget(&t, rowFrom, rowTo)) != 0)
    return;
  const uint32_t* src = SourcePixels(img, t);
  if (!src) return;
  bool srcAlpha = useAlpha && img->hasAlpha;
  Blend b = MakeBlend(srcAlpha, !img->hasAlpha && !t.img->hasAlpha);
  bool bilinear = State.filter == ScaleFilter::Bilinear && !forceNearest;
  DrawAxisAligned(t.img->pixels, t.img->width, t.x1, t.y1, t.x2, t.y2, src, img->width,
                  img->height, x1, y1, x2, y2, mirror, false, bilinear, b);
}

}  // namespace gfx
