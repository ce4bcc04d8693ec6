// The five image layer renderers.
#pragma once
#include "platform/gfx.h"

// The layers in drawing order. Each is also the index of its entry in the
// per-layer tables (ImagePools, LayerFolders) and what the pool operations
// take, so the names are scoped but stay plain integers.
namespace VisualLayer {
enum Index : int { Scenery = 0, Color = 1, Loop = 2, Monochrome = 3, Face = 4 };
}
constexpr int LayerCount = 5;

struct LayersState {
  double LoopOffsetX = 0.0, LoopOffsetY = 0.0;  // the Loop tiles' drift
};

extern LayersState Layers;

// A real strength as a blend strength: truncated toward zero, then 0..255 (NaN gives 0).
int ToBlendStrength(double strength);
// A new Loop image starts its drift: direction from the Angle knob, random offsets.
void RestartLoopDrift();
void DrawImageFullScreen(ImageHandle image);
void DrawSceneryLayer(double strength);
void DrawColorLayer(double strength);
void DrawLoopLayer(double strength);
void DrawMonochromeLayer(double strength);
// The Face image onto the Face surface, which stays the draw target so that
// more can be painted into it before it is composited.
void PrepareFaceLayer();
// The Face surface cut out of the Canvas onto the back buffer; the back buffer
// is the target afterwards, holding the picture.
void CompositeFaceLayer();
// Both steps with nothing painted in between.
void DrawFaceLayer();
// Base scale that makes a centred image of this size cover the Canvas.
double MonochromeBaseScale(int width, int height);
void ResetLayersModule();
