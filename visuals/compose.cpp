/*
 * Turns the analysis's instant and ambient loudness and the intensity knobs into one response,
 * then derives this frame's layer strengths from it.
 */
#include "visuals/compose.h"

#include <cmath>

#include "music/analysis.h"
#include "settings/settings.h"

double ComputeResponse(double instant, double ambient, int intensity) {
  if (!(ambient > 0)) return 0.0;
  // Example: instant 8192, ambient 8192 and intensity 30 give 8192 * 128 / 6553.6 = 160.
  double r = instant * 128 / ((3 * ambient + 8192) / 5) * intensity / 30;
  // Soft limit above 255: r = 271 becomes 255 + 16^0.75 = 263.
  if (r > 255) r = 255 + std::pow(r - 255, 0.75);
  // Also catches a non-number from a broken measurement: the response is never below 0.
  if (!(r >= 0)) r = 0;
  return r;
}

LayerStrengths ComputeLayerStrengths() {
  LayerStrengths s;
  s.Response = ComputeResponse(Analysis.InstantLoudness, Analysis.AmbientLoudness, Settings.Intensity);
  const double g = s.Response * Settings.LocalIntensity * Analysis.BeatFactor;
  s.IntensityBase = g;
  s.SceneryIntensity = 255 - Settings.LocalIntensityS * g * 0.5;
  s.ColorIntensity = Settings.LocalIntensityC * g + 16;
  const double loop = g * Settings.LocalIntensityL;
  // A negative product skips the square root and gives 0.
  s.LoopIntensity = loop < 0 ? 0.0 : std::sqrt(loop) * 4 + 64;
  const double mono = Settings.LocalIntensityM * g;
  s.MonochromeIntensity = mono * mono / 255;
  return s;
}
