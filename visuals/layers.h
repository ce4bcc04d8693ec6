// The five image layer renderers.
#pragma once
#include "platform/gfx.h"

enum VisualLayer : int { Scenery = 0, Color = 1, Loop = 2, Monochrome = 3, Face = 4 };
constexpr int LayerCount = 5;

extern double LoopOffsetX, LoopOffsetY;

void DrawImageFullScreen(ImageHandle image);
void DrawSceneryLayer(double strength);
void DrawColorLayer(double strength);
void DrawLoopLayer(double strength);
void DrawMonochromeLayer(double strength);
void DrawFaceLayer();
// Base scale that makes a centred image of this size cover the Canvas.
double MonochromeBaseScale(int width, int height);
void ResetLayersModule();
