// Picture making for the content tools: float RGBA pictures, anti-aliased
// shapes from signed distances, blurred glows, text masks rendered through
// the platform's fonts, and saving through the platform's image writers.
// The platform must be initialised (the virtual back end is enough).
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gfx.h"
#include "platform/text.h"

namespace art {

constexpr float Pi = 3.14159265f;

struct Rgba {
  float r = 0, g = 0, b = 0, a = 1;  // straight (not premultiplied), 0..1
};

// Takes the low 24 bits as 0xRRGGBB and scales each byte to 0..1, dropping any higher bits.
// Example: 0x80FF00 gives r = 128/255 ≈ 0.502, g = 1, b = 0.
inline Rgba Hex(uint32_t rgb, float alpha = 1.0f) {
  return {(float)((rgb >> 16) & 255) / 255.0f, (float)((rgb >> 8) & 255) / 255.0f,
          (float)(rgb & 255) / 255.0f, alpha};
}
inline Rgba Grey(float v, float alpha = 1.0f) { return {v, v, v, alpha}; }
// Mixes every channel, alpha included. t is not clamped, so values outside 0..1 extrapolate past a
// or b.
inline Rgba Lerp(Rgba a, Rgba b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}
inline float Clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }
// Maps x onto 0..1 between e0 and e1, clamps it, then eases it with flat ends. With e0 > e1 the
// ramp falls instead: Smooth(0.12, 0.08, 0.10) gives t = 0.5 and returns 0.5.
inline float Smooth(float e0, float e1, float x) {
  float t = Clamp01((x - e0) / (e1 - e0));
  return t * t * (3.0f - 2.0f * t);
}

// Colour stops at positions 0..1, sorted.
struct Stop {
  float at;
  Rgba color;
};
// At or before the first stop t gives that stop's colour, and past the last stop it gives the last
// colour. In between it mixes the two surrounding stops linearly, so stops at 0 and 0.5 with t =
// 0.25 land halfway. An empty list gives the default Rgba, opaque black.
inline Rgba Gradient(const std::vector<Stop>& stops, float t) {
  if (stops.empty()) return {};
  if (t <= stops.front().at) return stops.front().color;
  // The first stop at or beyond t ends the scan, which finds the right pair only when the stops
  // are sorted. The 1e-6 floor keeps two stops at one position from dividing by zero.
  for (size_t i = 1; i < stops.size(); ++i)
    if (t <= stops[i].at)
      return Lerp(stops[i - 1].color, stops[i].color,
                  (t - stops[i - 1].at) / std::max(1e-6f, stops[i].at - stops[i - 1].at));
  return stops.back().color;
}

// The house style: dark translucent panels, white text, one cyan accent.
inline Rgba Accent(float alpha = 1.0f) { return Hex(0x3FD8FF, alpha); }
inline Rgba AccentDeep(float alpha = 1.0f) { return Hex(0x1470A8, alpha); }
inline Rgba Ink(float alpha = 1.0f) { return Hex(0x0A0E16, alpha); }

// ---- pictures -------------------------------------------------------------------
// Premultiplied RGBA floats, four per pixel.
struct Picture {
  int width = 0, height = 0;
  // Holds width × height pixels in rows from the top, with four floats each.
  std::vector<float> px;
  // x and y must lie inside the picture, because the index is not checked.
  float* At(int x, int y) { return &px[((size_t)y * (size_t)width + (size_t)x) * 4]; }
  const float* At(int x, int y) const { return &px[((size_t)y * (size_t)width + (size_t)x) * 4]; }
};

// Stores the fill premultiplied, so {1, 1, 1, 0.5} becomes 0.5, 0.5, 0.5, 0.5. The default fill
// leaves every float at zero.
inline Picture MakePicture(int width, int height, Rgba fill = {0, 0, 0, 0}) {
  Picture p;
  p.width = width;
  p.height = height;
  p.px.resize((size_t)width * (size_t)height * 4);
  for (size_t i = 0; i < p.px.size(); i += 4) {
    p.px[i] = fill.r * fill.a;
    p.px[i + 1] = fill.g * fill.a;
    p.px[i + 2] = fill.b * fill.a;
    p.px[i + 3] = fill.a;
  }
  return p;
}

// Source-over of colour c at coverage k.
inline void Blend(float* d, Rgba c, float k) {
  // Coverage is clamped to 0..1 and scales the colour's alpha. Example: opaque c at k = 0.25 over
  // opaque black gives red 0.25 × c.r and alpha 1.
  float a = c.a * Clamp01(k);
  d[0] = c.r * a + d[0] * (1.0f - a);
  d[1] = c.g * a + d[1] * (1.0f - a);
  d[2] = c.b * a + d[2] * (1.0f - a);
  d[3] = a + d[3] * (1.0f - a);
}
// Sums the weighted colour onto each channel and clips it at 1, so draw order only matters once a
// channel saturates.
inline void AddLight(float* d, Rgba c, float k) {
  float a = c.a * Clamp01(k);
  d[0] = std::min(1.0f, d[0] + c.r * a);
  d[1] = std::min(1.0f, d[1] + c.g * a);
  d[2] = std::min(1.0f, d[2] + c.b * a);
  d[3] = std::min(1.0f, d[3] + a);
}

// Every pixel from a function of its centre (x + 0.5, y + 0.5).
template <class F>
void PaintEach(Picture& p, F color) {
  // Overwrites every pixel without blending and stores the returned straight colour premultiplied.
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      Rgba c = color((float)x + 0.5f, (float)y + 0.5f);
      float* d = p.At(x, y);
      d[0] = c.r * c.a;
      d[1] = c.g * c.a;
      d[2] = c.b * c.a;
      d[3] = c.a;
    }
}

// Fills where the signed distance (pixels, negative inside) is below zero,
// anti-aliased over one pixel. paint(x, y) gives the colour there.
template <class Sdf, class Paint>
void FillShape(Picture& p, Sdf sdf, Paint paint, bool additive = false) {
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      float fx = (float)x + 0.5f, fy = (float)y + 0.5f;
      // Coverage ramps over one pixel centred on the outline. A distance of -0.5 or less gives 1
      // after Blend's clamp, 0 gives 0.5, and +0.5 or more draws nothing.
      float k = 0.5f - sdf(fx, fy);
      if (k <= 0.0f) continue;
      if (additive) AddLight(p.At(x, y), paint(fx, fy), k);
      else Blend(p.At(x, y), paint(fx, fy), k);
    }
}
template <class Sdf>
void FillShape(Picture& p, Sdf sdf, Rgba c, bool additive = false) {
  FillShape(p, sdf, [c](float, float) { return c; }, additive);
}

// ---- signed distances -------------------------------------------------------------
inline float Length(float x, float y) { return std::sqrt(x * x + y * y); }
inline auto Circle(float cx, float cy, float r) {
  return [=](float x, float y) { return Length(x - cx, y - cy) - r; };
}
inline auto Ring(float cx, float cy, float r, float halfWidth) {
  // Gives a band 2 × halfWidth wide, centred on the circle of radius r.
  return [=](float x, float y) { return std::fabs(Length(x - cx, y - cy) - r) - halfWidth; };
}
// Approximate ellipse distance, good near the outline (where anti-aliasing looks).
inline auto Ellipse(float cx, float cy, float rx, float ry) {
  // Divides the implicit value k - 1 by the gradient of k, which is grad / k. With rx = ry = r
  // this is the exact circle: k = d / r, grad = d / r², and the result is d - r. At the centre the
  // gradient vanishes, so a fixed depth is returned instead.
  return [=](float x, float y) {
    float dx = (x - cx) / rx, dy = (y - cy) / ry;
    float k = Length(dx, dy);
    float grad = Length(dx / rx, dy / ry);
    return k < 1e-6f ? -std::min(rx, ry) : (k - 1.0f) * k / std::max(grad, 1e-6f);
  };
}
inline auto RoundBox(float x1, float y1, float x2, float y2, float radius) {
  float cx = (x1 + x2) * 0.5f, cy = (y1 + y2) * 0.5f;
  // These are the half-sizes of the inner box whose corners radius rounds off.
  float hx = (x2 - x1) * 0.5f - radius, hy = (y2 - y1) * 0.5f - radius;
  return [=](float x, float y) {
    float qx = std::fabs(x - cx) - hx, qy = std::fabs(y - cy) - hy;
    // Outside the inner box the first term is the distance to it; inside, the second term is minus
    // the distance to the nearer side. Subtracting radius grows the shape out to the rounded
    // outline.
    return Length(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) - radius;
  };
}
inline float SegmentDistance(float x, float y, float ax, float ay, float bx, float by) {
  float px = x - ax, py = y - ay, vx = bx - ax, vy = by - ay;
  // h projects the point onto the segment and is clamped, so the ends are nearest beyond them. The
  // floor keeps a zero-length segment from dividing by zero, and h is then 0.
  float h = Clamp01((px * vx + py * vy) / std::max(1e-6f, vx * vx + vy * vy));
  return Length(px - vx * h, py - vy * h);
}
inline auto Capsule(float ax, float ay, float bx, float by, float halfWidth) {
  return [=](float x, float y) { return SegmentDistance(x, y, ax, ay, bx, by) - halfWidth; };
}
// Convex or concave polygon, by the winding of its edges.
inline auto Polygon(std::vector<float> xy) {
  // xy holds x, y pairs. The distance is the least over all edges. Its sign comes from an even-odd
  // count of the edges crossed by a ray from the point towards +x.
  return [xy](float x, float y) {
    size_t n = xy.size() / 2;
    float d = 1e30f;
    bool inside = false;
    // j trails i and starts at the last vertex, so the first edge closes the outline.
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
      float xi = xy[i * 2], yi = xy[i * 2 + 1], xj = xy[j * 2], yj = xy[j * 2 + 1];
      d = std::min(d, SegmentDistance(x, y, xi, yi, xj, yj));
      // Only edges straddling the point's height pass this test, so yj - yi is never zero in the
      // division.
      if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
    }
    return inside ? -d : d;
  };
}
// Makes 2 × points vertices that alternate outer (even) and inner (odd) radius, Pi / points
// radians apart. With turn 0 the first vertex sits at (cx, cy - outer), and five points give ten
// vertices 36 degrees apart.
inline std::vector<float> StarPoints(float cx, float cy, float outer, float inner, int points, float turn) {
  std::vector<float> xy;
  for (int i = 0; i < points * 2; ++i) {
    float r = i % 2 ? inner : outer;
    float a = turn + (float)i * Pi / (float)points - Pi / 2.0f;
    xy.push_back(cx + r * std::cos(a));
    xy.push_back(cy + r * std::sin(a));
  }
  return xy;
}

// ---- masks, blur, glow --------------------------------------------------------------
struct Mask {
  int width = 0, height = 0;
  std::vector<float> v;
  float At(int x, int y) const {
    return x < 0 || y < 0 || x >= width || y >= height ? 0.0f : v[(size_t)y * (size_t)width + (size_t)x];
  }
};

inline Mask AlphaOf(const Picture& p) {
  Mask m{p.width, p.height, std::vector<float>((size_t)p.width * (size_t)p.height)};
  for (size_t i = 0; i < m.v.size(); ++i) m.v[i] = p.px[i * 4 + 3];
  return m;
}

// Three box passes approximate a Gaussian of about this radius.
inline void Blur(Mask& m, int radius) {
  // Each pass blurs the rows into tmp, then the columns of tmp back into v, so the three passes
  // compound. A running window sum keeps the cost per pixel independent of radius.
  if (radius < 1 || m.width == 0 || m.height == 0) return;
  std::vector<float> tmp(m.v.size());
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < m.height; ++y) {
      float sum = 0;
      const float* row = &m.v[(size_t)y * (size_t)m.width];
      // Seeds the window for x = 0 with -radius..radius, and the part off the row counts as 0.
      for (int x = -radius; x <= radius; ++x) sum += x >= 0 && x < m.width ? row[x] : 0.0f;
      for (int x = 0; x < m.width; ++x) {
        // Always divides by the full window width, so values near the edges fade as if zeros lay
        // beyond the mask.
        tmp[(size_t)y * (size_t)m.width + (size_t)x] = sum / (float)(2 * radius + 1);
        // Slides the window to x + 1: the sample at x - radius leaves and the one at x + radius +
        // 1 enters, each only when it is inside the row.
        int out = x - radius, in = x + radius + 1;
        if (out >= 0) sum -= row[out];
        if (in < m.width) sum += row[in];
      }
    }
    for (int x = 0; x < m.width; ++x) {
      float sum = 0;
      for (int y = -radius; y <= radius; ++y) sum += y >= 0 && y < m.height ? tmp[(size_t)y * (size_t)m.width + (size_t)x] : 0.0f;
      for (int y = 0; y < m.height; ++y) {
        m.v[(size_t)y * (size_t)m.width + (size_t)x] = sum / (float)(2 * radius + 1);
        int out = y - radius, in = y + radius + 1;
        if (out >= 0) sum -= tmp[(size_t)out * (size_t)m.width + (size_t)x];
        if (in < m.height) sum += tmp[(size_t)in * (size_t)m.width + (size_t)x];
      }
    }
  }
}

// Paints colour c through a mask placed with its top-left at (ox, oy).
inline void Stamp(Picture& p, const Mask& m, int ox, int oy, Rgba c, float gain = 1.0f, bool additive = false) {
  // Only the overlap of mask and picture is visited, so a mask placed partly outside is clipped.
  // gain scales coverage, and Blend or AddLight then clamps it to 0..1.
  for (int y = std::max(0, oy); y < std::min(p.height, oy + m.height); ++y)
    for (int x = std::max(0, ox); x < std::min(p.width, ox + m.width); ++x) {
      float k = m.v[(size_t)(y - oy) * (size_t)m.width + (size_t)(x - ox)] * gain;
      if (k <= 0.0f) continue;
      if (additive) AddLight(p.At(x, y), c, k);
      else Blend(p.At(x, y), c, k);
    }
}

// A mask grown by `pad` pixels on every side (room for a glow).
inline Mask Padded(const Mask& m, int pad) {
  // Copies the source at offset (pad, pad) into zeros, so a 10 × 4 mask with pad 3 becomes 16 ×
  // 10.
  Mask out{m.width + 2 * pad, m.height + 2 * pad, {}};
  out.v.assign((size_t)out.width * (size_t)out.height, 0.0f);
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x)
      out.v[(size_t)(y + pad) * (size_t)out.width + (size_t)(x + pad)] = m.v[(size_t)y * (size_t)m.width + (size_t)x];
  return out;
}

// ---- text -------------------------------------------------------------------------------
// The coverage of a text line drawn by the platform's font renderer, cropped
// to its ink. tracking adds pixels between characters (ASCII texts); -1 when
// no font could be made (the mask is then empty).
inline int RenderText(Mask* out, const char* text, const char* face, int sizePx, int thickness,
                      float tracking = 0.0f) {
  *out = Mask{};
  FontHandle font = CreateFont(face, sizePx, thickness, 0);
  if (font == -1) return -1;
  std::string s = text;
  // Tracking needs the characters drawn one at a time. Any byte of 0x80 or above, as in multibyte
  // text, switches back to whole-line drawing, and tracking is then ignored.
  bool perChar = tracking != 0.0f;
  for (unsigned char c : s)
    if (c >= 0x80) perChar = false;
  int width = 0;
  if (perChar) {
    for (size_t i = 0; i < s.size(); ++i) width += GetTextWidth(s.substr(i, 1).c_str(), font) + (int)tracking;
  } else {
    width = GetTextWidth(text, font);
  }
  if (width <= 0) {
    DeleteFont(font);
    return -1;
  }
  // The pad on each side and the height of three sizes leave room for ink beyond the measured
  // width and above or below the line drawn at y = sizePx. The crop removes the margin afterwards.
  // Example: sizePx 40 and width 200 give a 280 × 120 surface.
  int pad = sizePx, w = width + 2 * pad, h = sizePx * 3;
  ImageHandle surface = MakeSurface(w, h);
  ImageHandle previous = GetDrawTarget();
  if (surface == -1 || SetDrawTarget(surface) != 0) {
    DeleteFont(font);
    UnloadImage(surface);
    return -1;
  }
  // White glyphs drawn opaquely on black let each pixel's brightest channel stand for coverage.
  ClearDrawTarget();
  SetBlendMode(BlendMode::Opaque, 255);
  ColorValue white = GetColor(255, 255, 255), black = GetColor(0, 0, 0);
  if (perChar) {
    float x = (float)pad;
    for (size_t i = 0; i < s.size(); ++i) {
      std::string one = s.substr(i, 1);
      // x stays a float so fractional tracking accumulates, and it is rounded only for each
      // character's position.
      DrawText((int)std::lround(x), sizePx, one.c_str(), white, font, black);
      x += (float)GetTextWidth(one.c_str(), font) + tracking;
    }
  } else {
    DrawText(pad, sizePx, text, white, font, black);
  }
  int pw = 0, ph = 0;
  const uint32_t* pixels = GetImagePixels(surface, &pw, &ph);
  // The bounds start inverted, so the first inked pixel sets all four. If no ink is found, x2
  // stays below x1.
  int x1 = pw, y1 = ph, x2 = -1, y2 = -1;
  std::vector<float> cover((size_t)pw * (size_t)ph, 0.0f);
  for (int y = 0; y < ph && pixels; ++y)
    for (int x = 0; x < pw; ++x) {
      uint32_t p = pixels[(size_t)y * (size_t)pw + (size_t)x];
      float k = (float)std::max({(p >> 16) & 255u, (p >> 8) & 255u, p & 255u}) / 255.0f;
      cover[(size_t)y * (size_t)pw + (size_t)x] = k;
      if (k > 0.0f) {
        x1 = std::min(x1, x);
        y1 = std::min(y1, y);
        x2 = std::max(x2, x);
        y2 = std::max(y2, y);
      }
    }
  // Restores the caller's target before the surface is freed.
  SetDrawTarget(previous);
  UnloadImage(surface);
  DeleteFont(font);
  if (x2 < x1) return -1;
  // The crop is the inclusive bounding box of the ink, hence the + 1.
  out->width = x2 - x1 + 1;
  out->height = y2 - y1 + 1;
  out->v.resize((size_t)out->width * (size_t)out->height);
  for (int y = 0; y < out->height; ++y)
    for (int x = 0; x < out->width; ++x)
      out->v[(size_t)y * (size_t)out->width + (size_t)x] = cover[(size_t)(y + y1) * (size_t)pw + (size_t)(x + x1)];
  return 0;
}

// Text centred on (cx, cy) with a soft glow of the given colour behind it.
inline void GlowText(Picture& p, const Mask& text, float cx, float cy, Rgba fill, Rgba glow, int glowRadius,
                     float glowGain) {
  // Rounds the top-left so the mask's centre lands on (cx, cy) at a whole pixel.
  int ox = (int)std::lround(cx - (float)text.width / 2.0f), oy = (int)std::lround(cy - (float)text.height / 2.0f);
  if (glowRadius > 0) {
    // Three box passes can spread ink up to three radii. A pad of two radii keeps most of the halo
    // inside the mask instead of cutting it at the text's edge.
    int pad = glowRadius * 2;
    Mask halo = Padded(text, pad);
    Blur(halo, glowRadius);
    // The halo is shifted back by pad to stay centred, and it is stamped first so the text covers
    // it.
    Stamp(p, halo, ox - pad, oy - pad, glow, glowGain);
  }
  Stamp(p, text, ox, oy, fill);
}

// ---- saving -----------------------------------------------------------------------------
// Straight ARGB; fully transparent pixels are stored as 0 so that additive
// draws which ignore the alpha add nothing there.
inline std::vector<uint32_t> ToArgb(const Picture& p, bool keepAlpha) {
  std::vector<uint32_t> out((size_t)p.width * (size_t)p.height);
  for (size_t i = 0; i < out.size(); ++i) {
    const float* s = &p.px[i * 4];
    // Colours are turned back to straight only when alpha is kept. Otherwise the premultiplied
    // values are written as the picture over black. Example: 0.25, 0, 0, 0.5 gives opaque red 64,
    // or red 128 with alpha 128 when alpha is kept.
    float a = Clamp01(s[3]);
    float r = s[0], g = s[1], b = s[2];
    if (keepAlpha) {
      if (a <= 0.0f) {
        out[i] = 0;
        continue;
      }
      r /= a;
      g /= a;
      b /= a;
    }
    auto q = [](float v) { return (uint32_t)std::lround(Clamp01(v) * 255.0f); };
    uint32_t alpha = keepAlpha ? q(a) : 255u;
    out[i] = alpha << 24 | q(r) << 16 | q(g) << 8 | q(b);
  }
  return out;
}

// 0 ok, -1 failure. PNG keeps the alpha channel; BMP and JPEG are opaque.
inline int Save(const Picture& p, const std::string& path, ImageFileFormat format, bool keepAlpha) {
  // Alpha survives only for PNG, whatever keepAlpha asks for the other formats.
  bool alpha = keepAlpha && format == FormatPng;
  std::vector<uint32_t> argb = ToArgb(p, alpha);
  ImageHandle image = MakeImageFromPixels(argb.data(), p.width, p.height, alpha ? 1 : 0);
  if (image == -1) return -1;
  // Passes a format-specific setting through to SaveImageFile: 92 for JPEG, 6 for PNG and 0
  // otherwise.
  int param = format == FormatJpeg ? 92 : format == FormatPng ? 6 : 0;
  int result = SaveImageFile(path.c_str(), image, format, param);
  UnloadImage(image);
  return result == 0 ? 0 : -1;
}

}  // namespace art
