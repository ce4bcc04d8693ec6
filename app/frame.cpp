#include "app/frame.h"

#include <climits>
#include <cmath>

#include "app/app.h"
#include "app/closing.h"
#include "app/logo.h"
#include "music/player.h"
#include "platform/gfx.h"
#include "settings/settings.h"
#include "ui/controls.h"
#include "ui/input.h"
#include "ui/overlays.h"
#include "ui/panel.h"
#include "ui/status.h"
#include "visuals/compose.h"
#include "visuals/layers.h"
#include "visuals/resources.h"
#include "visuals/waveform.h"

// Truncation toward zero for the readout, saturating instead of overflowing.
static int TruncateToInt(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return INT_MAX;
  if (value <= -2147483648.0) return INT_MIN;
  return (int)value;
}

// The trace goes between the layers at the place the settings choose.
static void WaveformCheck(int position) {
  if (Settings.WaveformChannel <= 0 || Settings.WaveformLayer != position) return;
  // A colour index out of the table (a script can set any number) names no colour.
  const int color = Settings.WaveformColor;
  if (color < 0 || color >= 16) return;
  DrawWaveform(Resources.NamedColors[color], Settings.WaveformThickness, Settings.WaveformChannel,
               Settings.WaveformDirection);
}

static void DrawLayersAndOverlays() {
  const LayerStrengths s = ComputeLayerStrengths();
  SetDrawTarget(Resources.Canvas);
  WaveformCheck(0);
  DrawSceneryLayer(s.SceneryIntensity);
  WaveformCheck(1);
  DrawColorLayer(s.ColorIntensity);
  WaveformCheck(2);
  DrawLoopLayer(s.LoopIntensity);
  WaveformCheck(3);
  DrawMonochromeLayer(s.MonochromeIntensity);
  WaveformCheck(4);
  PrepareFaceLayer();  // the Face surface is the target while the lyrics are painted in
  DrawLyrics();
  CompositeFaceLayer();  // leaves the back buffer as target, holding the picture
  WaveformCheck(5);

  if (Input.PanelSelection > 0 && Settings.ControlPanelMode > 0) DrawControlPanel();
  if (Settings.ShowTitle == -1 || Player.SongFrameCount < Settings.ShowTitle) DrawSongTitle();
  if (Input.ShowCreditTitle == 1) DrawCreditTitle();
  if (Input.ShowGuidance == 1) DrawGuidance();
  if (Input.ShowClock == 1) DrawClock();
  if (Input.ShowPlaylist == 1) DrawPlaylist();
  if (Input.ShowDebug == 1) {
    DrawDebugReadout(TruncateToInt(s.IntensityBase), TruncateToInt(s.SceneryIntensity),
                     TruncateToInt(s.ColorIntensity), TruncateToInt(s.LoopIntensity),
                     TruncateToInt(s.MonochromeIntensity));
  }
}

void ComposeFrame() {
  SetScaleFilter(Nearest);
  SetClipRect(0, 0, ScreenWidth, ScreenHeight);
  if (App.AppPhase > Starting && App.ClosingFrames < 60) DrawLayersAndOverlays();
  if (App.AppPhase == Closing) DrawClosingScreen();
  if (App.LogoFrames < 240) DrawStartupLogo();
  if (Input.InvertScreen == 1) {
    SetScaleFilter(Nearest);
    SetBlendMode(InvertDestination, 255);
    DrawBox(0, 0, ScreenWidth, ScreenHeight, Resources.TextColor, 1);
  }
  DrawNotice();
  DrawControlsNote();
}
