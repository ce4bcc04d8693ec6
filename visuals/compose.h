// The loudness response and the layer strengths it gives each frame.
#pragma once

struct LayerStrengths {
  double Response, IntensityBase;
  double SceneryIntensity, ColorIntensity, LoopIntensity, MonochromeIntensity;
};

// The loudness response with its soft limit (0 for a non-positive or NaN ambient).
double ComputeResponse(double instant, double ambient, int intensity);
// Response, IntensityBase and the four strengths from the current analysis and settings.
LayerStrengths ComputeLayerStrengths();
