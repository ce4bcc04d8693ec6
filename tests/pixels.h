// Pixel helpers shared by the tests that look at composed pictures.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/gfx.h"
#include "visuals/pools.h"
#include "visuals/resources.h"

// Channel 0 red, 1 green, 2 blue of an 0xAARRGGBB pixel.
inline int Channel(uint32_t argb, int ch) { return (int)((argb >> (16 - 8 * ch)) & 255); }

// Packs the channels as 0xAARRGGBB with alpha always 255, the layout Channel reads back. Each
// channel must lie in 0..255, since none is masked before shifting.
inline uint32_t Rgb(int r, int g, int b) {
  return 0xFF000000u | ((uint32_t)r << 16) | ((uint32_t)g << 8) | (uint32_t)b;
}

// Reads the buffer row by row, at index y * w + x, so x and y must lie inside the image. An image
// with no pixel buffer reads as 0, which no Rgb value equals because Rgb sets alpha.
inline uint32_t PixelAt(ImageHandle image, int x, int y) {
  int w = 0, h = 0;
  uint32_t* p = GetImagePixels(image, &w, &h);
  return p ? p[y * w + x] : 0;
}

// Calls the callback once per pixel in row order, then builds the image from the filled buffer.
inline ImageHandle MakeImage(int w, int h, const std::function<uint32_t(int, int)>& at) {
  std::vector<uint32_t> px((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px[(size_t)y * w + x] = at(x, y);
  return MakeImageFromPixels(px.data(), w, h, 0);
}

// The lambda captures r, g and b by reference, which holds because MakeImage calls it only before
// it returns.
inline ImageHandle Solid(int w, int h, int r, int g, int b) {
  return MakeImage(w, h, [&](int, int) { return Rgb(r, g, b); });
}

// The surfaces and colours a composition needs, with every layer empty.
inline void MakeCompositionSurfaces() {
  Resources.Canvas = MakeSurface(ScreenWidth, ScreenHeight);
  Resources.FaceSurface = MakeSurface(ScreenWidth, ScreenHeight);
  Resources.TextColor = GetColor(255, 255, 255);
  // -1 leaves each pool with no image, the value the tests also assign to drop a resource image.
  for (ImagePool& pool : ImagePools) pool.image = -1;
}

// The do/while(0) lets the macro stand as one statement after an if. The pixel expression is
// evaluated once into p_.
#define EXPECT_RGB_NEAR(pixel, r, g, b, tol)   \
  do {                                         \
    uint32_t p_ = (pixel);                     \
    EXPECT_NEAR(Channel(p_, 0), (r), (tol));   \
    EXPECT_NEAR(Channel(p_, 1), (g), (tol));   \
    EXPECT_NEAR(Channel(p_, 2), (b), (tol));   \
  } while (0)
