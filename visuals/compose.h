// Composition of one frame: loudness response, layer strengths, draw order.
#pragma once

struct LayerStrengths {
  double Response, IntensityBase;
  double SceneryIntensity, ColorIntensity, LoopIntensity, MonochromeIntensity;
};

// The loudness response with its soft limit (0 for a non-positive or NaN ambient).
double ComputeResponse(double instant, double ambient, int intensity);
// Response, IntensityBase and the four strengths from the current analysis and settings.
LayerStrengths ComputeLayerStrengths();
// A real strength as a blend strength: truncated toward zero, then 0..255 (NaN gives 0).
int ToBlendStrength(double strength);
void ComposeFrame();
