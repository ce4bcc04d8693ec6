#include "platform/yuv_convert.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>

namespace {

constexpr int kMaxWidth = 800;
constexpr int kPad = 16;  // room for a vector's reach past a row's end

std::atomic<int> WideAllowed{1};

bool HasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

bool Wide() { return WideAllowed.load(std::memory_order_relaxed) && HasAvx2(); }

// The filter's weights at column x: the left neighbour's, then the pixel's
// own (16384 in all). The first columns' left weights are below the
// scaler's cut-off and dropped.
constexpr int LeftWeight(int x) { return x <= 6 ? 0 : 5 * x + 3; }

// Eight times each column's left weight: below 32768 up to the widest picture.
struct Weights {
  alignas(32) int16_t left8[kMaxWidth];
};
constexpr Weights MakeWeights() {
  Weights w{};
  for (int x = 0; x < kMaxWidth; ++x) w.left8[x] = (int16_t)(8 * LeftWeight(x));
  return w;
}
constexpr Weights kWeights = MakeWeights();
static_assert(8 * LeftWeight(kMaxWidth - 1) < 32768);

inline int16_t Saturate16(int v) { return (int16_t)std::clamp(v, -32768, 32767); }
inline uint8_t Clip8(int v) { return (uint8_t)std::clamp(v, 0, 255); }

// ---- portable ----------------------------------------------------------------

void LumaRow(const uint32_t* src, int width, int16_t* y) {
  for (int x = 0; x < width; ++x) {
    uint32_t p = src[x];
    int b = (int)(p & 0xFF), g = (int)(p >> 8 & 0xFF), r = (int)(p >> 16 & 0xFF);
    y[x] = (int16_t)((3208 * b + 16519 * g + 8414 * r + 0x80100) >> 9);
  }
}

// U and V of each pixel pair, from the pair's sums.
void ChromaRow(const uint32_t* src, int width, int16_t* u, int16_t* v) {
  for (int i = 0; i < width / 2; ++i) {
    uint32_t p = src[2 * i], q = src[2 * i + 1];
    int b = (int)(p & 0xFF) + (int)(q & 0xFF);
    int g = (int)(p >> 8 & 0xFF) + (int)(q >> 8 & 0xFF);
    int r = (int)(p >> 16 & 0xFF) + (int)(q >> 16 & 0xFF);
    u[i] = (int16_t)((-4865 * r - 9528 * g + 14392 * b + 0x800200) >> 10);
    v[i] = (int16_t)((14392 * r - 12061 * g - 2332 * b + 0x800200) >> 10);
  }
}

// in[-1] must be readable (its weight at column 0 is 0).
void FilterRow(const int16_t* in, int n, int16_t* out) {
  for (int x = 0; x < n; ++x) {
    int a = LeftWeight(x);
    out[x] = Saturate16((a * in[x - 1] + (16384 - a) * in[x]) >> 13);
  }
}

void StoreLuma(const int16_t* filtered, int n, uint8_t* out) {
  for (int x = 0; x < n; ++x) out[x] = Clip8((filtered[x] + 64) >> 7);
}

// The mean of two filtered rows: the scaler's vector rounding, or (last) the
// rounding of its plain code, which it uses for a picture's last rows.
void StoreChroma(const int16_t* top, const int16_t* bottom, int n, int last, uint8_t* out) {
  for (int x = 0; x < n; ++x)
    out[x] = last ? Clip8((top[x] + bottom[x] + 128) >> 8) : Clip8((4 + (top[x] >> 5) + (bottom[x] >> 5)) >> 3);
}

// ---- wide vectors ------------------------------------------------------------

#define VJ_AVX2 __attribute__((target("avx2")))

VJ_AVX2 void LumaRowAvx2(const uint32_t* src, int width, int16_t* y) {
  const __m256i lowBytes = _mm256_set1_epi32(0x00FF00FF);
  const __m256i blueRed = _mm256_set1_epi32((8414 << 16) | 3208);
  const __m256i green = _mm256_set1_epi32(16519);
  const __m256i round = _mm256_set1_epi32(0x80100);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    __m256i p0 = _mm256_loadu_si256((const __m256i*)(src + x));
    __m256i p1 = _mm256_loadu_si256((const __m256i*)(src + x + 8));
    __m256i y0 = _mm256_add_epi32(_mm256_madd_epi16(_mm256_and_si256(p0, lowBytes), blueRed),
                                  _mm256_madd_epi16(_mm256_srli_epi16(p0, 8), green));
    __m256i y1 = _mm256_add_epi32(_mm256_madd_epi16(_mm256_and_si256(p1, lowBytes), blueRed),
                                  _mm256_madd_epi16(_mm256_srli_epi16(p1, 8), green));
    y0 = _mm256_srai_epi32(_mm256_add_epi32(y0, round), 9);
    y1 = _mm256_srai_epi32(_mm256_add_epi32(y1, round), 9);
    __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(y0, y1), 0xD8);
    _mm256_storeu_si256((__m256i*)(y + x), packed);
  }
  LumaRow(src + x, width - x, y + x);
}

VJ_AVX2 void ChromaRowAvx2(const uint32_t* src, int width, int16_t* u, int16_t* v) {
  const __m256i lowBytes = _mm256_set1_epi32(0x00FF00FF);
  const __m256i uBlueRed = _mm256_set1_epi32((int)((uint32_t)(-4865 & 0xFFFF) << 16 | 14392));
  const __m256i uGreen = _mm256_set1_epi32(-9528 & 0xFFFF);
  const __m256i vBlueRed = _mm256_set1_epi32((int)((uint32_t)14392 << 16 | (uint32_t)(-2332 & 0xFFFF)));
  const __m256i vGreen = _mm256_set1_epi32(-12061 & 0xFFFF);
  const __m256i round = _mm256_set1_epi32(0x800200);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    __m256i us[2], vs[2];
    for (int h = 0; h < 2; ++h) {
      __m256 a = _mm256_castsi256_ps(_mm256_loadu_si256((const __m256i*)(src + x + 16 * h)));
      __m256 b = _mm256_castsi256_ps(_mm256_loadu_si256((const __m256i*)(src + x + 16 * h + 8)));
      // The pairs' left and right pixels side by side: pairs 0,1,4,5 | 2,3,6,7.
      __m256i left = _mm256_castps_si256(_mm256_shuffle_ps(a, b, 0x88));
      __m256i right = _mm256_castps_si256(_mm256_shuffle_ps(a, b, 0xDD));
      // The pair's sums of blue and red, and of green (and alpha, weighted 0).
      __m256i br = _mm256_add_epi16(_mm256_and_si256(left, lowBytes), _mm256_and_si256(right, lowBytes));
      __m256i ga = _mm256_add_epi16(_mm256_srli_epi16(left, 8), _mm256_srli_epi16(right, 8));
      __m256i uSum = _mm256_add_epi32(_mm256_madd_epi16(br, uBlueRed), _mm256_madd_epi16(ga, uGreen));
      __m256i vSum = _mm256_add_epi32(_mm256_madd_epi16(br, vBlueRed), _mm256_madd_epi16(ga, vGreen));
      us[h] = _mm256_srai_epi32(_mm256_add_epi32(uSum, round), 10);
      vs[h] = _mm256_srai_epi32(_mm256_add_epi32(vSum, round), 10);
    }
    // Packed: pairs (0,1) (4,5) (8,9) (12,13) | (2,3) (6,7) (10,11) (14,15).
    _mm256_storeu_si256((__m256i*)(u + x / 2), _mm256_permutevar8x32_epi32(_mm256_packs_epi32(us[0], us[1]), order));
    _mm256_storeu_si256((__m256i*)(v + x / 2), _mm256_permutevar8x32_epi32(_mm256_packs_epi32(vs[0], vs[1]), order));
  }
  ChromaRow(src + x, width - x, u + x / 2, v + x / 2);
}

// (a prev + (16384 - a) cur) >> 13 is 2 cur + (a (prev - cur)) >> 13, and
// the latter the high half of (prev - cur) times 8a: exact in 16 bits.
VJ_AVX2 inline __m256i Filter16(const int16_t* in, int x) {
  __m256i prev = _mm256_loadu_si256((const __m256i*)(in + x - 1));
  __m256i cur = _mm256_loadu_si256((const __m256i*)(in + x));
  __m256i weights = _mm256_load_si256((const __m256i*)(kWeights.left8 + x));
  __m256i change = _mm256_mulhi_epi16(_mm256_sub_epi16(prev, cur), weights);
  return _mm256_adds_epi16(_mm256_add_epi16(cur, cur), change);
}

// in[-1] must be readable; n a multiple of 16.
VJ_AVX2 void FilterRowAvx2(const int16_t* in, int n, int16_t* out) {
  for (int x = 0; x < n; x += 16) _mm256_storeu_si256((__m256i*)(out + x), Filter16(in, x));
}

// The filter and the rounding to 8 bits at once; n a multiple of 32.
VJ_AVX2 void FilterLumaAvx2(const int16_t* in, int n, uint8_t* out) {
  const __m256i half = _mm256_set1_epi16(64);
  for (int x = 0; x < n; x += 32) {
    // Saturating: from 32704 up the sum is 255 after the shift either way.
    __m256i a = _mm256_srai_epi16(_mm256_adds_epi16(Filter16(in, x), half), 7);
    __m256i b = _mm256_srai_epi16(_mm256_adds_epi16(Filter16(in, x + 16), half), 7);
    _mm256_storeu_si256((__m256i*)(out + x), _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
  }
}

VJ_AVX2 void StoreChromaAvx2(const int16_t* top, const int16_t* bottom, int n, int last, uint8_t* out) {
  int x = 0;
  if (!last) {
    const __m256i four = _mm256_set1_epi16(4);
    for (; x + 32 <= n; x += 32) {
      __m256i r[2];
      for (int h = 0; h < 2; ++h) {
        __m256i t = _mm256_srai_epi16(_mm256_loadu_si256((const __m256i*)(top + x + 16 * h)), 5);
        __m256i b = _mm256_srai_epi16(_mm256_loadu_si256((const __m256i*)(bottom + x + 16 * h)), 5);
        r[h] = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(t, b), four), 3);
      }
      _mm256_storeu_si256((__m256i*)(out + x), _mm256_permute4x64_epi64(_mm256_packus_epi16(r[0], r[1]), 0xD8));
    }
  }
  StoreChroma(top + x, bottom + x, n - x, last, out + x);
}

}  // namespace

int YuvConversionFits(int width, int height) {
  return width > 0 && height > 0 && width % 32 == 0 && width <= kMaxWidth && height % 2 == 0;
}

void SetYuvWideVectors(int allow) { WideAllowed.store(allow ? 1 : 0, std::memory_order_relaxed); }

int YuvWideVectors() { return Wide() ? 1 : 0; }

void ConvertToYuv420(const uint32_t* argb, int pitchPixels, int width, int height, int firstRow, int rowCount,
                     uint8_t* const planes[3], const int linesizes[3]) {
  if (!YuvConversionFits(width, height) || firstRow < 0 || (firstRow | rowCount) & 1 || rowCount <= 0 ||
      firstRow + rowCount > height)
    return;
  const bool wide = Wide();
  // Each row's intermediate values; [0] is the left neighbour of column 0.
  alignas(32) int16_t luma[kMaxWidth + kPad], lumaOut[kMaxWidth + kPad];  // lumaOut: the portable code's
  alignas(32) int16_t u[kMaxWidth / 2 + kPad], v[kMaxWidth / 2 + kPad];
  alignas(32) int16_t uRows[2][kMaxWidth / 2 + kPad], vRows[2][kMaxWidth / 2 + kPad];
  luma[0] = u[0] = v[0] = 0;
  const int half = width / 2;
  for (int y = firstRow; y < firstRow + rowCount; ++y) {
    const uint32_t* row = argb + (size_t)(y - firstRow) * (size_t)pitchPixels;
    int k = y & 1;
    if (wide) {
      LumaRowAvx2(row, width, luma + 1);
      FilterLumaAvx2(luma + 1, width, planes[0] + (size_t)y * (size_t)linesizes[0]);
      ChromaRowAvx2(row, width, u + 1, v + 1);
      FilterRowAvx2(u + 1, half, uRows[k]);
      FilterRowAvx2(v + 1, half, vRows[k]);
    } else {
      LumaRow(row, width, luma + 1);
      FilterRow(luma + 1, width, lumaOut);
      StoreLuma(lumaOut, width, planes[0] + (size_t)y * (size_t)linesizes[0]);
      ChromaRow(row, width, u + 1, v + 1);
      FilterRow(u + 1, half, uRows[k]);
      FilterRow(v + 1, half, vRows[k]);
    }
    if (k == 1) {
      int last = y == height - 1;
      uint8_t* uOut = planes[1] + (size_t)(y / 2) * (size_t)linesizes[1];
      uint8_t* vOut = planes[2] + (size_t)(y / 2) * (size_t)linesizes[2];
      if (wide) {
        StoreChromaAvx2(uRows[0], uRows[1], half, last, uOut);
        StoreChromaAvx2(vRows[0], vRows[1], half, last, vOut);
      } else {
        StoreChroma(uRows[0], uRows[1], half, last, uOut);
        StoreChroma(vRows[0], vRows[1], half, last, vOut);
      }
    }
  }
}
