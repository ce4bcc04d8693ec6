#include "visuals/compose.h"

#include <climits>
#include <cmath>

#include "app/app.h"
#include "app/closing.h"
#include "app/logo.h"
#include "music/analysis.h"
#include "platform/gfx.h"
#include "settings/settings.h"
#include "ui/input.h"
#include "ui/overlays.h"
#include "ui/panel.h"
#include "ui/status.h"
#include "visuals/layers.h"
#include "visuals/resources.h"
#include "visuals/waveform.h"

double ComputeResponse(double instant, double ambient, int intensity) {
  if (!(ambient > 0)) return 0.0;
  double r = instant * 128 / ((3 * ambient + 8192) / 5) * intensity / 30;
  if (r > 255) r = 255 + std::pow(r - 255, 0.75);
  // Also catches a non-number from a broken measurement: the response is never below 0.
  if (!(r >= 0)) r = 0;
  return r;
}

LayerStrengths ComputeLayerStrengths() {
  LayerStrengths s;
  s.Response = ComputeResponse(InstantLoudness, AmbientLoudness, Settings.Intensity);
  const double g = s.Response * Settings.LocalIntensity * BeatFactor;
  s.IntensityBase = g;
  s.SceneryIntensity = 255 - Settings.LocalIntensityS * g * 0.5;
  s.ColorIntensity = Settings.LocalIntensityC * g + 16;
  const double loop = g * Settings.LocalIntensityL;
  s.LoopIntensity = loop < 0 ? 0.0 : std::sqrt(loop) * 4 + 64;
  const double mono = Settings.LocalIntensityM * g;
  s.MonochromeIntensity = mono * mono / 255;
  return s;
}

int ToBlendStrength(double strength) {
  if (!(strength > 0)) return 0;  // negative, zero and not a number
  if (strength >= 255) return 255;
  return (int)strength;
}

// Truncation toward zero for the readout, saturating instead of overflowing.
static int TruncateToInt(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return INT_MAX;
  if (value <= -2147483648.0) return INT_MIN;
  return (int)value;
}

static void WaveformCheck(int position) {
  if (Settings.WaveformChannel <= 0 || Settings.WaveformLayer != position) return;
  // A colour index out of the table (a script can set any number) names no colour.
  const int color = Settings.WaveformColor;
  if (color < 0 || color >= 16) return;
  DrawWaveform(NamedColors[color], Settings.WaveformThickness, Settings.WaveformChannel,
               Settings.WaveformDirection);
}

static void DrawLayersAndOverlays() {
  const LayerStrengths s = ComputeLayerStrengths();
  SetDrawTarget(Canvas);
  WaveformCheck(0);
  DrawSceneryLayer(s.SceneryIntensity);
  WaveformCheck(1);
  DrawColorLayer(s.ColorIntensity);
  WaveformCheck(2);
  DrawLoopLayer(s.LoopIntensity);
  WaveformCheck(3);
  DrawMonochromeLayer(s.MonochromeIntensity);
  WaveformCheck(4);
  DrawFaceLayer();  // leaves the back buffer as target, holding the picture
  WaveformCheck(5);

  if (PanelSelection > 0 && Settings.ControlPanelMode > 0) DrawControlPanel();
  if (Settings.ShowTitle == -1 || SongFrameCount < Settings.ShowTitle) DrawSongTitle();
  if (ShowCreditTitle == 1) DrawCreditTitle();
  if (ShowGuidance == 1) DrawGuidance();
  if (ShowClock == 1) DrawClock();
  if (ShowPlaylist == 1) DrawPlaylist();
  if (ShowDebug == 1) {
    DrawDebugReadout(TruncateToInt(s.IntensityBase), TruncateToInt(s.SceneryIntensity),
                     TruncateToInt(s.ColorIntensity), TruncateToInt(s.LoopIntensity),
                     TruncateToInt(s.MonochromeIntensity));
  }
}

void ComposeFrame() {
  SetScaleFilter(Nearest);
  SetClipRect(0, 0, ScreenWidth, ScreenHeight);
  if (AppPhase > Starting && ClosingFrames < 60) DrawLayersAndOverlays();
  if (AppPhase == Closing) DrawClosingScreen();
  if (LogoFrames < 240) DrawStartupLogo();
  if (InvertScreen == 1) {
    SetScaleFilter(Nearest);
    SetBlendMode(InvertDestination, 255);
    DrawBox(0, 0, ScreenWidth, ScreenHeight, TextColor, 1);
  }
}
