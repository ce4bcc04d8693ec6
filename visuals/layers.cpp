#include "visuals/layers.h"

double LoopOffsetX, LoopOffsetY;
void DrawImageFullScreen(ImageHandle) {}
void DrawSceneryLayer(double) {}
void DrawColorLayer(double) {}
void DrawLoopLayer(double) {}
void DrawMonochromeLayer(double) {}
void DrawFaceLayer() {}
double MonochromeBaseScale(int, int) { return 1; }
void ResetLayersModule() {}
