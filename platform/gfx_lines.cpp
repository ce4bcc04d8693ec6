// Lines and polylines: thin ones a pixel per step, thick ones as bands with
// round ends, thick polylines that never turn back as one sweep.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/gfx_internal.h"

using namespace gfx;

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
  int64_t q, rem;
  constexpr int64_t kFits = (int64_t)1 << 30;  // 2 m k0 + steps stays within 64 bits
  if (m > -kFits && m < kFits && k0 < 2 * kFits) {
    const int64_t num = 2 * m * k0 + steps;
    q = num / denom;
    rem = num % denom;
  } else {
    const __int128 num = (__int128)2 * m * k0 + steps;  // far ends overflow 64 bits here
    q = (int64_t)(num / denom);
    rem = (int64_t)(num % denom);
  }
  if (rem < 0) rem += denom, --q;
  const int64_t minorStart = alongX ? y1 : x1;
  if (!alongX && b.fn == CopyRow) {
    // A steep line copied: one pixel a row, stored straight (a music trace
    // is thousands of these a frame).
    uint32_t* pixels = t.img->pixels;
    const int64_t width = t.img->width;
    if (m == 1 || m == -1) {
      // One column over (a trace's step to the next sample): the pixels fall
      // in two runs down a column, and each run's length follows from the
      // remainder without stepping it.
      for (int64_t k = k0; k < k1;) {
        int64_t run = m > 0 ? (denom - rem + 1) >> 1 : (rem >> 1) + 1;
        if (run > k1 - k) run = k1 - k;
        const int64_t x = minorStart + q;
        if (x >= t.x1 && x < t.x2) {
          uint32_t* p = pixels + (start + dir * k) * width + x;
          const int64_t stride = dir * width;
          for (int64_t j = 0; j < run; ++j, p += stride) *p = pixel;
        }
        k += run;
        rem += 2 * m * run;
        if (rem >= denom) rem -= denom, ++q;
        if (rem < 0) rem += denom, --q;
      }
      return;
    }
    for (int64_t k = k0; k < k1; ++k) {
      const int64_t x = minorStart + q, y = start + dir * k;
      rem += 2 * m;
      if (rem >= denom) rem -= denom, ++q;
      if (rem < 0) rem += denom, --q;
      if (x >= t.x1 && x < t.x2) pixels[y * width + x] = pixel;
    }
    return;
  }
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
  if (ChangesNothing(State.mode, State.strength)) return;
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
  if (ChangesNothing(State.mode, State.strength)) return;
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
