#include "visuals/layers.h"

#include <cmath>

#include "music/analysis.h"
#include "platform/sys.h"
#include "settings/settings.h"
#include "visuals/pools.h"
#include "visuals/resources.h"

LayersState Layers;

void ResetLayersModule() { Layers = LayersState(); }

int ToBlendStrength(double strength) {
  if (!(strength > 0)) return 0;  // negative, zero and not a number
  if (strength >= 255) return 255;
  return (int)strength;
}

void RestartLoopDrift() {
  // The random draws come in this order: direction (only for a random
  // Angle), then x, then y.
  DeriveLoopDirection();
  Layers.LoopOffsetX = GetRandom(10000) * 640 / 10000;
  Layers.LoopOffsetY = GetRandom(10000) * 480 / 10000;
}

static bool IsScreenSized(int w, int h) { return w == ScreenWidth && h == ScreenHeight; }

// A screen-sized image maps pixel for pixel; anything else is stretched to fill.
void DrawImageFullScreen(ImageHandle image) {
  int w = 0, h = 0;
  GetImageSize(image, &w, &h);
  if (IsScreenSized(w, h)) {
    SetScaleFilter(ScaleFilter::Nearest);
    DrawImage(0, 0, image, 0);
  } else {
    SetScaleFilter(ScaleFilter::Bilinear);
    DrawImageStretched(0, 0, ScreenWidth, ScreenHeight, image, 0);
  }
}

void DrawSceneryLayer(double strength) {
  SetBlendMode(BlendMode::Additive, ToBlendStrength(strength));
  DrawImageFullScreen(ImagePools[VisualLayer::Scenery].image);
}

void DrawColorLayer(double strength) {
  ImageHandle image = ImagePools[VisualLayer::Color].image;
  const BlendStep multiply{BlendMode::MultiplyAlpha, ToBlendStrength(strength * 0.5), 255, 255, 255};
  const BlendStep add{BlendMode::Additive, ToBlendStrength(strength), 255, 255, 255};
  int w = 0, h = 0;
  GetImageSize(image, &w, &h);
  if (IsScreenSized(w, h)) {
    // Both passes cover the screen pixel for pixel: one pass over the Canvas.
    SetScaleFilter(ScaleFilter::Nearest);
    DrawImageTwice(320.0f, 240.0f, 1.0, image, multiply, add);
    SetBlendMode(add.mode, add.strength);
    return;
  }
  SetBlendMode(multiply.mode, multiply.strength);
  DrawImageFullScreen(image);
  // The additive pass keeps the image's own size, anchored top left.
  SetBlendMode(add.mode, add.strength);
  DrawImage(0, 0, image, 0);
}

// Brings an offset back into [0, span]. A drift of more than one span in a
// frame is folded in completely, so the four tiles always cover the Canvas.
static double WrapOffset(double value, double span) {
  if (value < 0.0 || value > span) {
    value = std::fmod(value, span);
    if (value < 0.0) value += span;
  }
  return value;
}

void DrawLoopLayer(double strength) {
  ImageHandle image = ImagePools[VisualLayer::Loop].image;
  SetBlendMode(BlendMode::Alpha, ToBlendStrength(strength));
  int w = 0, h = 0;
  GetImageSize(image, &w, &h);
  const float x = (float)Layers.LoopOffsetX, y = (float)Layers.LoopOffsetY;
  const float sw = (float)ScreenWidth, sh = (float)ScreenHeight;
  // The four tiles do not overlap. The two in a column are drawn one after
  // the other: the second takes the first one's plan of the columns.
  if (IsScreenSized(w, h)) {
    SetScaleFilter(ScaleFilter::Nearest);
    DrawImageF(x, y, image, 0);
    DrawImageF(x, y - sh, image, 0);
    DrawImageF(x - sw, y, image, 0);
    DrawImageF(x - sw, y - sh, image, 0);
  } else {
    SetScaleFilter(ScaleFilter::Bilinear);
    DrawImageStretchedF(x, y, x + sw, y + sh, image, 0);
    DrawImageStretchedF(x, y - sh, x + sw, y, image, 0);
    DrawImageStretchedF(x - sw, y, x, y + sh, image, 0);
    DrawImageStretchedF(x - sw, y - sh, x, y, image, 0);
  }

  const double k = Analysis.AmbientLoudness * 4.5 / 32768 + 0.5;
  const double q = Settings.Quickness;
  const double f = Settings.LocalQuickness;
  const double nextX = Layers.LoopOffsetX + std::cos(LoopDirection) * k * q * f / 30;
  const double nextY = Layers.LoopOffsetY + std::sin(LoopDirection) * k * q * f / 30;
  // A non-number or infinite step (from a broken loudness or factor) would stick
  // forever; the pattern stands still for that frame instead.
  if (std::isfinite(nextX) && std::isfinite(nextY)) {
    Layers.LoopOffsetX = WrapOffset(nextX, ScreenWidth);
    Layers.LoopOffsetY = WrapOffset(nextY, ScreenHeight);
  }
}

double MonochromeBaseScale(int width, int height) {
  long long fourThirds = 4LL * height / 3;
  long long u = width < fourThirds ? width : fourThirds;
  if (u <= 0) return 1.0;
  return 1.0 / ((double)u / 640);
}

void DrawMonochromeLayer(double strength) {
  ImageHandle image = ImagePools[VisualLayer::Monochrome].image;
  SetScaleFilter(ScaleFilter::Bilinear);
  int w = 0, h = 0;
  GetImageSize(image, &w, &h);
  const double zoom = strength * 0.002 + MonochromeBaseScale(w, h);
  const int blend = ToBlendStrength(strength);
  const int red = Settings.Red, green = Settings.Green, blue = Settings.Blue;
  const int subR = 255 - red * 255 / 100, subG = 255 - green * 255 / 100,
            subB = 255 - blue * 255 / 100;
  // A non-number zoom cannot be drawn; the layer is left out for the frame.
  // Passes that cannot change a pixel (strength 0, or subtracting black at
  // full knobs) are skipped: this is the costliest layer of the frame.
  const bool drawn = std::isfinite(zoom) && blend > 0;
  const BlendStep add{BlendMode::Additive, blend, red * 127 / 100 + 128, green * 127 / 100 + 128,
                      blue * 127 / 100 + 128};
  const BlendStep sub{BlendMode::Subtractive, blend, subR, subG, subB};
  SetBlendMode(add.mode, blend);
  SetBrightness(add.r, add.g, add.b);
  if (drawn && (subR | subG | subB) != 0)
    DrawImageTwice(320.0f, 240.0f, zoom, image, add, sub);
  else if (drawn)
    DrawImageRotated(320.0f, 240.0f, zoom, 0.0, image, 0, 0);
  SetBlendMode(sub.mode, blend);
  SetBrightness(255, 255, 255);
}

void PrepareFaceLayer() {
  SetDrawTarget(Resources.FaceSurface);
  SetBlendMode(BlendMode::Opaque, 255);
  DrawImageFullScreen(ImagePools[VisualLayer::Face].image);
}

void CompositeFaceLayer() {
  SetScaleFilter(ScaleFilter::Nearest);
  // Both steps below in one pass over the screen where the surfaces allow it.
  if (DrawCutout(BackBuffer, Resources.Canvas, Resources.FaceSurface) == 0) {
    SetDrawTarget(BackBuffer);
    SetBlendMode(BlendMode::Additive, 255);
    return;
  }
  // Back buffer = max(0, C - F).
  SetDrawTarget(BackBuffer);
  SetBlendMode(BlendMode::Opaque, 255);
  DrawImage(0, 0, Resources.Canvas, 0);
  SetBlendMode(BlendMode::Subtractive, 255);
  DrawImage(0, 0, Resources.FaceSurface, 0);

  // Canvas = F x (1 - C); it stays so for the next frame's layers.
  SetDrawTarget(Resources.Canvas);
  SetBlendMode(BlendMode::InvertDestination, 255);
  DrawImage(0, 0, Resources.FaceSurface, 0);

  SetDrawTarget(BackBuffer);
  SetBlendMode(BlendMode::Additive, 255);
  DrawImage(0, 0, Resources.Canvas, 0);
}

void DrawFaceLayer() {
  PrepareFaceLayer();
  CompositeFaceLayer();
}
