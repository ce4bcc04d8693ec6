#include "app/logo.h"

#include "app/app.h"
#include "platform/gfx.h"
#include "visuals/resources.h"

// Frames 1..29 emerge from white, 30..59 show the logo, 60..119 dissolve into
// white, 120 is white, 121..239 thin the white away over the running picture.
int LogoVeilStrength(int n) {
  if (n >= 1 && n <= 29) return 255 - n * 255 / 30;
  if (n >= 60 && n <= 119) return (n - 60) * 255 / 60;
  if (n == 120) return 255;
  if (n >= 121 && n <= 239) return (120 - n) * 255 / 120 + 255;
  return -1;
}

void DrawStartupLogo() {
  SetScaleFilter(ScaleFilter::Nearest);
  const int n = ++App.LogoFrames;
  if (n == 120) App.AppPhase = AppPhaseValue::Running;
  if (n >= 1 && n <= 119) {
    SetBlendMode(BlendMode::Opaque, 255);
    DrawImageRotated(320.0f, 240.0f, 1.0, 0.0, App.LogoImage, 1, 0);
  }
  const int veil = LogoVeilStrength(n);
  if (veil >= 0) {
    SetBlendMode(BlendMode::Alpha, veil);
    DrawBox(0, 0, ScreenWidth, ScreenHeight, Resources.TextColor, 1);
  }
}
