#include "app/frame.h"

#include <climits>
#include <cmath>

#include "app/app.h"
#include "app/closing.h"
#include "app/logo.h"
#include "music/player.h"
#include "platform/sys.h"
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

// The control panel, the guidance, the clock and seek bar, the playlist view
// and the readout: the performer's part of the picture. When all share one
// picture the panel goes under the audience's texts and the caller draws it.
static void DrawPerformerOverlays(const LayerStrengths& s, bool withPanel) {
  if (withPanel && Input.PanelSelection > 0 && Settings.ControlPanelMode > 0) DrawControlPanel();
  if (Input.ShowGuidance == 1) DrawGuidance();
  if (Input.ShowClock == 1) DrawClock();
  if (Input.ShowPlaylist == 1) DrawPlaylist();
  if (Input.ShowDebug == 1) {
    DrawDebugReadout(TruncateToInt(s.IntensityBase), TruncateToInt(s.SceneryIntensity),
                     TruncateToInt(s.ColorIntensity), TruncateToInt(s.LoopIntensity),
                     TruncateToInt(s.MonochromeIntensity));
  }
}

// The layers and the texts on the back buffer; with separate pictures only
// the audience's texts, else the performer's overlays among them as well.
static LayerStrengths DrawLayersAndOverlays(bool separate) {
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

  if (!separate && Input.PanelSelection > 0 && Settings.ControlPanelMode > 0) DrawControlPanel();
  if (Settings.ShowTitle == -1 || Player.SongFrameCount < Settings.ShowTitle) DrawSongTitle();
  if (Input.ShowCreditTitle == 1) DrawCreditTitle();
  if (!separate) DrawPerformerOverlays(s, false);
  return s;
}

int PreparePreview() {
  int w = 0, h = 0;
  if (GetImageSize(App.PreviewImage, &w, &h) == 0 && w == ScreenWidth && h == PreviewHeight) return 0;
  App.PreviewImage = MakeSurface(ScreenWidth, PreviewHeight);
  return App.PreviewImage >= 0 ? 0 : -1;
}

ImageHandle PreviewImage() { return App.PreviewImage; }

void ComposeFrame() {
  // The performer's picture is made only for an open preview window.
  const bool separate = !App.AudienceOnly && IsPreviewOpen() && PreparePreview() == 0;
  SetScaleFilter(ScaleFilter::Nearest);
  SetClipRect(0, 0, ScreenWidth, ScreenHeight);
  const bool layers = App.AppPhase > AppPhaseValue::Starting && App.ClosingFrames < 60;
  // The layers' last step writes every pixel of the back buffer; the other
  // frames start from black.
  if (!layers) ClearDrawTarget();
  LayerStrengths s{};
  if (layers) s = DrawLayersAndOverlays(separate || App.AudienceOnly);
  if (App.AppPhase == AppPhaseValue::Closing) DrawClosingScreen();
  if (App.LogoFrames < 240) DrawStartupLogo();
  if (Input.InvertScreen == 1) {
    SetScaleFilter(ScaleFilter::Nearest);
    SetBlendMode(BlendMode::InvertDestination, 255);
    DrawBox(0, 0, ScreenWidth, ScreenHeight, Resources.TextColor, 1);
  }
  DrawNotice();
  // The line of a learned control is the performer's: in the preview when it is open.
  if (!separate) {
    if (!App.AudienceOnly) DrawControlsNote();
    return;
  }

  // The audience's picture, then the performer's part over a copy of it.
  SetDrawTarget(App.PreviewImage);
  SetScaleFilter(ScaleFilter::Nearest);
  SetBlendMode(BlendMode::Opaque, 0);
  SetClipRect(0, 0, ScreenWidth, ScreenHeight);
  DrawImage(0, 0, BackBuffer, 0);
  if (layers) DrawPerformerOverlays(s, true);
  DrawControlsNote();
  DrawStatusStrip(ScreenHeight);
  SetDrawTarget(BackBuffer);
}
