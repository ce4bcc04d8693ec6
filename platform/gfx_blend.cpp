// Blending: the per-mode row functions every draw ends in, chosen per draw
// from the blend mode, the strength, the brightness and the source's alpha.
#include <algorithm>
#include <cstring>

#include "platform/gfx_internal.h"

namespace gfx {

bool UseAvx2 = false;

namespace {

// x / 255 rounded, exact for x up to 255 * 255.
VJ_INLINE void Div255(V16& x) {
  x += 128;
  x = (x + (x >> 8)) >> 8;
}

enum Kernel : int { KCopy, KAlpha, KAdd, KSub, KInvert, KMul, KernelCount };

// Second: the strength and brightness of a two-pass row's second pass.
template <int K, bool UseAlpha, bool Bright, bool Second = false>
VJ_INLINE void BlendPixels(V16& r, const V16& src, const V16& d, const BlendParams& bp) {
  const V16 alphaLanes = {0, 0, 0, 0xFFFF, 0, 0, 0, 0xFFFF, 0, 0, 0, 0xFFFF, 0, 0, 0, 0xFFFF};
  const V16 full = {255, 255, 255, 255, 255, 255, 255, 255,
                    255, 255, 255, 255, 255, 255, 255, 255};
  V16 s = src;
  V16 a = Second ? bp.strength2 : bp.strength;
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
    s *= Second ? bp.bright2 : bp.bright;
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

// What a row function does to each group of pixels: one blend, or two one
// after the other (the second's strength and brightness from the second
// set), the first's result kept in 16-bit lanes; it is 0..255 like a stored
// pixel, so the pair gives the pixels of its two row functions in turn.
template <int K, bool UseAlpha, bool Bright>
struct OneBlend {
  static VJ_INLINE void Px(V16& r, const V16& s, const V16& d, const BlendParams& bp) {
    BlendPixels<K, UseAlpha, Bright>(r, s, d, bp);
  }
};
template <int K1, bool Bright1, int K2, bool Bright2>
struct TwoBlends {
  static VJ_INLINE void Px(V16& r, const V16& s, const V16& d, const BlendParams& bp) {
    V16 t;
    BlendPixels<K1, false, Bright1>(t, s, d, bp);
    BlendPixels<K2, false, Bright2, true>(r, s, t, bp);
  }
};

// The last pixels of a row that do not fill a vector.
template <typename P>
VJ_INLINE void BlendTail(uint32_t* d, const uint32_t* s, int i, int n, const BlendParams& bp) {
  V16 sv, dv, rv;
  if (i < n) {
    uint32_t ts[VecPixels] = {}, td[VecPixels] = {};
    std::memcpy(ts, s + i, (size_t)(n - i) * 4);
    std::memcpy(td, d + i, (size_t)(n - i) * 4);
    Load(sv, ts);
    Load(dv, td);
    P::Px(rv, sv, dv, bp);
    Store(td, rv);
    std::memcpy(d + i, td, (size_t)(n - i) * 4);
  }
}

template <typename P>
VJ_INLINE void BlendRowBody(uint32_t* d, const uint32_t* s, int n, const BlendParams& params) {
  // A copy the row's stores cannot reach: it stays in registers instead of
  // being read again after every store.
  const BlendParams bp = params;
  int i = 0;
  V16 sv, dv, rv;
  for (; i + VecPixels <= n; i += VecPixels) {
    Load(sv, s + i);
    Load(dv, d + i);
    P::Px(rv, sv, dv, bp);
    Store(d + i, rv);
  }
  BlendTail<P>(d, s, i, n, bp);
}

// Where a step multiplies by a value v fixed for the draw (a strength, a
// brightness), x * v / 255 rounded is one rounding multiply instead of a
// multiply and a division: (x * Q15[v] + 2^14) >> 15, the rounding multiply
// of AVX2, is the same number for every x from -255 to 255. Each factor is
// searched near v * 32768 / 255 and checked against that whole range here,
// at compile time.
constexpr int RoundDiv255(int x) {  // x / 255 rounded; no ties, 255 being odd
  const int n = 2 * x + 255;
  return n >= 0 ? n / 510 : -((-n + 509) / 510);
}
constexpr bool IsQ15Factor(int v, int m) {
  if (m < 0 || m > 32767) return false;
  for (int x = -255; x <= 255; ++x)
    if (((x * m + 16384) >> 15) != RoundDiv255(x * v)) return false;
  return true;
}
struct Q15Table {
  uint16_t of[256];
};
constexpr Q15Table MakeQ15Table() {
  Q15Table t{};
  for (int v = 0; v < 256; ++v) {
    const int m0 = (v * 32768 + 127) / 255;
    int found = -1;
    for (int d = 0; d <= 64 && found < 0; ++d) {
      if (IsQ15Factor(v, m0 - d)) found = m0 - d;
      else if (IsQ15Factor(v, m0 + d)) found = m0 + d;
    }
    if (found < 0) throw "no factor";  // fails the build
    t.of[v] = (uint16_t)found;
  }
  return t;
}
constexpr Q15Table Q15 = MakeQ15Table();

#if defined(__x86_64__)
// Div255 in two instructions: (x + 128) * 257 >> 16 is the same number.
VJ_INLINE VJ_AVX2 __m256i Div255Wide(__m256i x) {
  return _mm256_mulhi_epu16(_mm256_add_epi16(x, _mm256_set1_epi16(128)),
                            _mm256_set1_epi16(257));
}

// The lanes the AVX2 steps read, loaded once a row: in registers the row's
// stores cannot make the compiler read them again. Their alpha lanes are 0,
// so that the steps that scale by the strength leave the destination's alpha
// as it is: the term and the share of the source are 0 there and the
// multiply's factor is 255. That also holds on the packed bytes of the
// additive and subtractive steps.
struct WideLanes {
  __m256i strength, strength2, strengthQ, strength2Q, brightQ, bright2Q;
};
VJ_INLINE VJ_AVX2 __m256i LanesOf(const V16& v) {
  __m256i r;
  std::memcpy(&r, &v, sizeof r);
  return r;
}
VJ_INLINE VJ_AVX2 WideLanes LanesFor(const BlendParams& p) {
  const __m256i colour = _mm256_set1_epi64x(0x0000FFFFFFFFFFFFll);
  return {_mm256_and_si256(LanesOf(p.strength), colour),
          _mm256_and_si256(LanesOf(p.strength2), colour),
          LanesOf(p.strengthQ),
          LanesOf(p.strength2Q),
          LanesOf(p.brightQ),
          LanesOf(p.bright2Q)};
}

// A step's strength a (times the source's alpha where that takes part) and
// the source s under its brightness. Without the source's alpha, a is the
// strength's factor for MulStrength.
template <bool UseAlpha, bool Bright, bool Second>
VJ_INLINE VJ_AVX2 void StepInputsWide(__m256i& s, __m256i& a, const WideLanes& bp) {
  if constexpr (UseAlpha) {
    __m256i pa = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s, 0xFF), 0xFF);
    a = _mm256_mulhrs_epi16(pa, Second ? bp.strength2Q : bp.strengthQ);
  } else {
    a = Second ? bp.strength2Q : bp.strengthQ;
  }
  if constexpr (Bright) s = _mm256_mulhrs_epi16(s, Second ? bp.bright2Q : bp.brightQ);
}

// x * a / 255 rounded, x from -255 to 255, a as StepInputsWide gives it.
template <bool UseAlpha>
VJ_INLINE VJ_AVX2 __m256i MulStrength(__m256i x, __m256i a) {
  if constexpr (UseAlpha) return Div255Wide(_mm256_mullo_epi16(x, a));
  return _mm256_mulhrs_epi16(x, a);
}

// BlendPixels with AVX2 instructions (rounding multiplies by the factors,
// saturating subtract, unsigned minimum): the same results.
template <int K, bool UseAlpha, bool Bright, bool Second = false>
VJ_INLINE VJ_AVX2 __m256i BlendPixelsWide(__m256i s, __m256i d, const WideLanes& bp) {
  const __m256i full = _mm256_set1_epi16(255);
  __m256i a;
  StepInputsWide<UseAlpha, Bright, Second>(s, a, bp);
  __m256i r;
  if constexpr (K == KCopy) {
    r = s;
  } else if constexpr (K == KAlpha && UseAlpha) {
    r = Div255Wide(_mm256_add_epi16(_mm256_mullo_epi16(s, a),
                                    _mm256_mullo_epi16(d, _mm256_sub_epi16(full, a))));
  } else if constexpr (K == KAlpha) {
    // (s a + d (255 - a)) / 255 rounded is d + (s - d) a / 255 rounded.
    r = _mm256_add_epi16(d, MulStrength<false>(_mm256_sub_epi16(s, d), a));
  } else if constexpr (K == KAdd) {
    r = _mm256_min_epu16(_mm256_add_epi16(MulStrength<UseAlpha>(s, a), d), full);
  } else if constexpr (K == KSub) {
    r = _mm256_subs_epu16(d, MulStrength<UseAlpha>(s, a));
  } else if constexpr (K == KInvert) {
    r = Div255Wide(_mm256_mullo_epi16(s, _mm256_sub_epi16(full, d)));
  } else {
    // (s a + 255 (255 - a)) / 255 rounded is 255 - a + s a / 255 rounded.
    // Without the source's alpha, a is the strength's factor.
    const __m256i share = UseAlpha ? a : Second ? bp.strength2 : bp.strength;
    const __m256i m = _mm256_add_epi16(MulStrength<UseAlpha>(s, a), _mm256_sub_epi16(full, share));
    r = Div255Wide(_mm256_mullo_epi16(d, m));
  }
  // The other steps' alpha words come out as the destination's (see WideLanes).
  if constexpr (K == KCopy || K == KInvert) return _mm256_blend_epi16(r, d, 0x88);
  return r;
}

// The policies of BlendRowBody with AVX2 instructions.
template <typename P>
struct Wide;
template <int K, bool UseAlpha, bool Bright>
struct Wide<OneBlend<K, UseAlpha, Bright>> {
  static VJ_INLINE VJ_AVX2 __m256i Px(__m256i s, __m256i d, const WideLanes& bp) {
    return BlendPixelsWide<K, UseAlpha, Bright>(s, d, bp);
  }
};
template <int K1, bool Bright1, int K2, bool Bright2>
struct Wide<TwoBlends<K1, Bright1, K2, Bright2>> {
  static VJ_INLINE VJ_AVX2 __m256i Px(__m256i s, __m256i d, const WideLanes& bp) {
    return BlendPixelsWide<K2, false, Bright2, true>(s, BlendPixelsWide<K1, false, Bright1>(s, d, bp), bp);
  }
};

// Additive and subtractive steps change the destination by a term of the
// source alone, saturated at 0 and 255: the term is made in 16-bit lanes
// and the step is one saturating instruction on the packed bytes, so the
// destination is never widened. The factors' alpha lanes are 0 (see
// WideLanes), so every term's alpha is 0 and the destination's alpha stays.
template <bool UseAlpha, bool Bright, bool Second = false>
VJ_INLINE VJ_AVX2 __m256i TermWide(__m256i s, const WideLanes& bp) {
  __m256i a;
  StepInputsWide<UseAlpha, Bright, Second>(s, a, bp);
  return MulStrength<UseAlpha>(s, a);
}

template <bool UseAlpha, bool Bright, bool Second = false>
VJ_INLINE VJ_AVX2 __m256i TermBytes(__m256i slo, __m256i shi, const WideLanes& bp) {
  return _mm256_packus_epi16(TermWide<UseAlpha, Bright, Second>(slo, bp),
                             TermWide<UseAlpha, Bright, Second>(shi, bp));
}

template <int K>
VJ_INLINE VJ_AVX2 __m256i StepBytes(__m256i d, __m256i t) {
  static_assert(K == KAdd || K == KSub);
  return K == KAdd ? _mm256_adds_epu8(d, t) : _mm256_subs_epu8(d, t);
}

// Eight pixels of a row function, the source given unpacked (s0 and s1 as
// _mm256_unpacklo_epi8 and _mm256_unpackhi_epi8 make them), the destination
// and the result packed: both widened and mixed by Wide<P>::Px, or, where
// every step is additive or subtractive (or one of them follows a
// multiply), finished on the bytes.
template <typename P>
struct Wide8 {
  static VJ_INLINE VJ_AVX2 __m256i Px(__m256i s0, __m256i s1, __m256i dp, const WideLanes& bp) {
    const __m256i zero = _mm256_setzero_si256();
    return _mm256_packus_epi16(Wide<P>::Px(s0, _mm256_unpacklo_epi8(dp, zero), bp),
                               Wide<P>::Px(s1, _mm256_unpackhi_epi8(dp, zero), bp));
  }
};
template <int K, bool UseAlpha, bool Bright>
  requires(K == KAdd || K == KSub)
struct Wide8<OneBlend<K, UseAlpha, Bright>> {
  static VJ_INLINE VJ_AVX2 __m256i Px(__m256i s0, __m256i s1, __m256i dp, const WideLanes& bp) {
    return StepBytes<K>(dp, TermBytes<UseAlpha, Bright>(s0, s1, bp));
  }
};
template <bool Bright1, bool Bright2>
struct Wide8<TwoBlends<KAdd, Bright1, KSub, Bright2>> {
  static VJ_INLINE VJ_AVX2 __m256i Px(__m256i s0, __m256i s1, __m256i dp, const WideLanes& bp) {
    const __m256i t1 = TermBytes<false, Bright1>(s0, s1, bp);
    const __m256i t2 = TermBytes<false, Bright2, true>(s0, s1, bp);
    return _mm256_subs_epu8(_mm256_adds_epu8(dp, t1), t2);
  }
};
template <bool Bright2>
struct Wide8<TwoBlends<KMul, false, KAdd, Bright2>> {
  static VJ_INLINE VJ_AVX2 __m256i Px(__m256i s0, __m256i s1, __m256i dp, const WideLanes& bp) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i m = _mm256_packus_epi16(
        BlendPixelsWide<KMul, false, false>(s0, _mm256_unpacklo_epi8(dp, zero), bp),
        BlendPixelsWide<KMul, false, false>(s1, _mm256_unpackhi_epi8(dp, zero), bp));
    return _mm256_adds_epu8(m, TermBytes<false, Bright2, true>(s0, s1, bp));
  }
};

template <typename P>
VJ_INLINE VJ_AVX2 void BlendRowWideBody(uint32_t* d, const uint32_t* s, int n,
                                        const BlendParams& params) {
  const WideLanes bp = LanesFor(params);
  int i = 0;
  // Eight pixels a step: unpacking splits them into two halves in a lane
  // order that packing restores.
  const __m256i zero = _mm256_setzero_si256();
  for (; i + 8 <= n; i += 8) {
    const __m256i sp = _mm256_loadu_si256((const __m256i*)(s + i));
    const __m256i dp = _mm256_loadu_si256((const __m256i*)(d + i));
    _mm256_storeu_si256(
        (__m256i*)(d + i),
        Wide8<P>::Px(_mm256_unpacklo_epi8(sp, zero), _mm256_unpackhi_epi8(sp, zero), dp, bp));
  }
  V16 sv, dv, rv;
  for (; i + VecPixels <= n; i += VecPixels) {
    LoadWide(sv, s + i);
    LoadWide(dv, d + i);
    P::Px(rv, sv, dv, params);
    StoreWide(d + i, rv);
  }
  BlendTail<P>(d, s, i, n, params);
}

// The row function straight from a row of the source, resampled by the
// planned groups in registers: no resampled row is stored and read back.
// A last group overlapping the one before is resampled into the scratch row
// and only its new pixels blended, so that no pixel is blended twice.
template <typename P>
VJ_INLINE VJ_AVX2 void GatherBlendRowWideBody(uint32_t* d, const uint32_t* line, int n,
                                              const BlendParams& params) {
  const WideLanes bp = LanesFor(params);
  const int whole = n / 8;
  for (int k = 0; k < whole; ++k) {
    __m256i s0, s1;
    GatherGroupLanes(Groups[k], line, s0, s1);
    uint32_t* at = d + Groups[k].at;
    const __m256i dp = _mm256_loadu_si256((const __m256i*)at);
    _mm256_storeu_si256((__m256i*)at, Wide8<P>::Px(s0, s1, dp, bp));
  }
  if (whole < GroupCount) {
    const GatherGroup& last = Groups[GroupCount - 1];
    __m256i s0, s1;
    GatherGroupLanes(last, line, s0, s1);
    _mm256_storeu_si256((__m256i*)(HorzRow + last.at), _mm256_packus_epi16(s0, s1));
    BlendRowWideBody<P>(d + whole * 8, HorzRow + whole * 8, n - whole * 8, params);
  }
}
#endif


template <typename P>
void BlendRow(uint32_t* d, const uint32_t* s, int n, const BlendParams& bp) {
  BlendRowBody<P>(d, s, n, bp);
}
template <typename P>
VJ_AVX2 void BlendRowAvx2(uint32_t* d, const uint32_t* s, int n, const BlendParams& bp) {
#if defined(__x86_64__)
  BlendRowWideBody<P>(d, s, n, bp);
#else
  BlendRowBody<P>(d, s, n, bp);
#endif
}
#if defined(__x86_64__)
template <typename P>
VJ_AVX2 void GatherBlendRowAvx2(uint32_t* d, const uint32_t* line, int n, const BlendParams& bp) {
  GatherBlendRowWideBody<P>(d, line, n, bp);
}
#endif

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

}  // namespace

namespace {

// The four draws of a cut-out per channel, l and k 0..255: the subtraction
// at full strength takes k itself (k x 255 / 255 rounds to k), and the
// additive draw of the new layers pixel adds it itself likewise. Both
// results keep the layers' alpha, as the copy and the draws after it do.
VJ_INLINE void CutoutPixels(V16& out, V16& l, const V16& k) {
  const V16 alphaLanes = {0, 0, 0, 0xFFFF, 0, 0, 0, 0xFFFF, 0, 0, 0, 0xFFFF, 0, 0, 0, 0xFFFF};
  const V16 full = {255, 255, 255, 255, 255, 255, 255, 255,
                    255, 255, 255, 255, 255, 255, 255, 255};
  V16 inv = k * (full - l);
  Div255(inv);
  V16 sum = (l > k ? l - k : V16{}) + inv;
  sum = sum > full ? full : sum;
  out = (sum & ~alphaLanes) | (l & alphaLanes);
  l = (inv & ~alphaLanes) | (l & alphaLanes);
}

// From pixel i on.
VJ_INLINE void CutoutRowBody(uint32_t* out, uint32_t* layers, const uint32_t* cut, int i, int n) {
  V16 l, k, o;
  for (; i + VecPixels <= n; i += VecPixels) {
    Load(l, layers + i);
    Load(k, cut + i);
    CutoutPixels(o, l, k);
    Store(out + i, o);
    Store(layers + i, l);
  }
  if (i < n) {
    uint32_t tl[VecPixels] = {}, tk[VecPixels] = {}, to[VecPixels] = {};
    std::memcpy(tl, layers + i, (size_t)(n - i) * 4);
    std::memcpy(tk, cut + i, (size_t)(n - i) * 4);
    Load(l, tl);
    Load(k, tk);
    CutoutPixels(o, l, k);
    Store(to, o);
    Store(tl, l);
    std::memcpy(out + i, to, (size_t)(n - i) * 4);
    std::memcpy(layers + i, tl, (size_t)(n - i) * 4);
  }
}

void CutoutRowPlain(uint32_t* out, uint32_t* layers, const uint32_t* cut, int n) {
  CutoutRowBody(out, layers, cut, 0, n);
}
#if defined(__x86_64__)
VJ_AVX2 void CutoutRowAvx2(uint32_t* out, uint32_t* layers, const uint32_t* cut, int n) {
  int i = 0;
  // The same sums: the inverse in 16-bit lanes, the rest on the packed
  // bytes with saturating steps. The cut's alpha bytes are taken as 0, which
  // makes the inverse's 0 and leaves the layers' alpha through both steps;
  // the new layers pixel takes it back.
  const __m256i zero = _mm256_setzero_si256(), full = _mm256_set1_epi16(255);
  const __m256i alpha = _mm256_set1_epi32((int)0xFF000000u);
  for (; i + 8 <= n; i += 8) {
    const __m256i lp = _mm256_loadu_si256((const __m256i*)(layers + i));
    const __m256i kp = _mm256_andnot_si256(alpha, _mm256_loadu_si256((const __m256i*)(cut + i)));
    const __m256i invLo = Div255Wide(_mm256_mullo_epi16(
        _mm256_unpacklo_epi8(kp, zero), _mm256_sub_epi16(full, _mm256_unpacklo_epi8(lp, zero))));
    const __m256i invHi = Div255Wide(_mm256_mullo_epi16(
        _mm256_unpackhi_epi8(kp, zero), _mm256_sub_epi16(full, _mm256_unpackhi_epi8(lp, zero))));
    const __m256i inv = _mm256_packus_epi16(invLo, invHi);
    _mm256_storeu_si256((__m256i*)(out + i), _mm256_adds_epu8(_mm256_subs_epu8(lp, kp), inv));
    _mm256_storeu_si256((__m256i*)(layers + i), _mm256_or_si256(inv, _mm256_and_si256(lp, alpha)));
  }
  CutoutRowBody(out, layers, cut, i, n);
}
#else
void CutoutRowAvx2(uint32_t* out, uint32_t* layers, const uint32_t* cut, int n) {
  CutoutRowBody(out, layers, cut, 0, n);
}
#endif

}  // namespace

void CutoutRow(uint32_t* out, uint32_t* layers, const uint32_t* cut, int n) {
  (UseAvx2 ? CutoutRowAvx2 : CutoutRowPlain)(out, layers, cut, n);
}

void CopyRow(uint32_t* d, const uint32_t* s, int n, const BlendParams&) {
  std::memmove(d, s, (size_t)n * 4);
}

namespace {

template <int K>
constexpr RowFn RowFns[8] = {
    BlendRow<OneBlend<K, false, false>>,     BlendRow<OneBlend<K, false, true>>,
    BlendRow<OneBlend<K, true, false>>,      BlendRow<OneBlend<K, true, true>>,
    BlendRowAvx2<OneBlend<K, false, false>>, BlendRowAvx2<OneBlend<K, false, true>>,
    BlendRowAvx2<OneBlend<K, true, false>>,  BlendRowAvx2<OneBlend<K, true, true>>};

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

#if defined(__x86_64__)
template <int K>
constexpr RowFn GatheredFns[4] = {
    GatherBlendRowAvx2<OneBlend<K, false, false>>, GatherBlendRowAvx2<OneBlend<K, false, true>>,
    GatherBlendRowAvx2<OneBlend<K, true, false>>, GatherBlendRowAvx2<OneBlend<K, true, true>>};
#else
template <int K>
constexpr RowFn GatheredFns[4] = {};
#endif

bool IsPrecise(int kernel, bool useAlpha, bool bright) {
  return (useAlpha && bright) || (kernel == KMul && (useAlpha || bright));
}

// Per kernel, in the order of Kernel.
constexpr const RowFn* RowTables[KernelCount] = {RowFns<KCopy>, RowFns<KAlpha>, RowFns<KAdd>,
                                                 RowFns<KSub>,  RowFns<KInvert>, RowFns<KMul>};

RowFn PickRow(int kernel, bool useAlpha, bool bright) {
  if (IsPrecise(kernel, useAlpha, bright)) return PickPrecise(kernel);
  return RowTables[kernel][(UseAvx2 ? 4 : 0) + (useAlpha ? 2 : 0) + (bright ? 1 : 0)];
}

RowFn PickGathered(int kernel, bool useAlpha, bool bright) {
  constexpr const RowFn* tables[KernelCount] = {GatheredFns<KCopy>, GatheredFns<KAlpha>,
                                                GatheredFns<KAdd>,  GatheredFns<KSub>,
                                                GatheredFns<KInvert>, GatheredFns<KMul>};
  if (!UseAvx2 || IsPrecise(kernel, useAlpha, bright)) return nullptr;
  return tables[kernel][(useAlpha ? 2 : 0) + (bright ? 1 : 0)];
}

// The factors of the strengths and brightnesses set in params, 0 in the
// alpha lanes (see WideLanes).
void SetFactors(BlendParams& params) {
  for (int i = 0; i < 16; ++i) {
    const bool colour = (i & 3) != 3;
    params.strengthQ[i] = colour ? Q15.of[params.strength[i] & 255] : 0;
    params.brightQ[i] = colour ? Q15.of[params.bright[i] & 255] : 0;
    params.strength2Q[i] = colour ? Q15.of[params.strength2[i] & 255] : 0;
    params.bright2Q[i] = colour ? Q15.of[params.bright2[i] & 255] : 0;
  }
}

}  // namespace

Blend MakeBlend(bool srcAlpha, bool plainCopyOk) {
  Blend b{};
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
  SetFactors(b.params);
  b.params.p = p;
  for (int c = 0; c < 3; ++c) b.params.rgb[c] = State.bright[c];
  b.params.useAlpha = srcAlpha;
  if (kernel == KCopy && !bright && plainCopyOk) {
    b.fn = CopyRow;
  } else {
    b.fn = PickRow(kernel, srcAlpha, bright);
    b.gathered = PickGathered(kernel, srcAlpha, bright);
  }
  return b;
}

namespace {

// The row functions of a pair of steps, plain or AVX2 (v).
template <typename P>
void SetPairFns(Blend& b, int v) {
  constexpr RowFn rows[2] = {BlendRow<P>, BlendRowAvx2<P>};
  b.fn = rows[v];
#if defined(__x86_64__)
  if (v) b.gathered = GatherBlendRowAvx2<P>;
#endif
}

// A step's strength and brightness in the lanes of a row function.
void SetLanes(V16& strength, V16& bright, const BlendStep& step) {
  auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
  const int rgb[3] = {clamp(step.r), clamp(step.g), clamp(step.b)};
  for (int i = 0; i < 16; ++i) {
    const int c = i & 3;
    strength[i] = (uint16_t)clamp(step.strength);
    bright[i] = (uint16_t)(c == 3 ? 255 : rgb[2 - c]);
  }
}

}  // namespace

Blend MakeTwoBlends(const BlendStep& first, const BlendStep& second) {
  Blend b{nullptr, {}};
  const bool firstBright = first.r != 255 || first.g != 255 || first.b != 255;
  const int v = UseAvx2 ? 1 : 0;
  const bool secondBright = second.r != 255 || second.g != 255 || second.b != 255;
  if (first.mode == BlendMode::Additive && second.mode == BlendMode::Subtractive) {
    SetPairFns<TwoBlends<KAdd, true, KSub, true>>(b, v);
  } else if (first.mode == BlendMode::MultiplyAlpha && !firstBright &&
             second.mode == BlendMode::Additive) {
    if (secondBright)
      SetPairFns<TwoBlends<KMul, false, KAdd, true>>(b, v);
    else
      SetPairFns<TwoBlends<KMul, false, KAdd, false>>(b, v);
  }
  if (!b.fn) return b;
  SetLanes(b.params.strength, b.params.bright, first);
  SetLanes(b.params.strength2, b.params.bright2, second);
  SetFactors(b.params);
  b.params.p = b.params.strength[0];
  for (int c = 0; c < 3; ++c) b.params.rgb[c] = b.params.bright[2 - c];
  b.params.useAlpha = 0;
  return b;
}

}  // namespace gfx
