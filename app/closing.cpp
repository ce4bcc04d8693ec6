/*
 * Runs the closing sequence: StartClosing puts App into the closing phase at frame 0, loads both
 * eye images and plays the shutdown sound, and DrawClosingScreen then turns App.ClosingFrames into
 * blend strengths each frame: a black veil and the closed eye rise together, then the closed eye
 * fades as the opened eye rises.
 */
#include "app/closing.h"

#include "app/app.h"
#include "platform/sound.h"
#include "visuals/resources.h"

ImageHandle EyeClosedImage = -1, EyeOpenedImage = -1;

// C++ division truncates toward zero, also for the negative dividends of the
// opened-eye phase, as the table wants.
ClosingStrengths ClosingStrengthsAt(int c) {
  // Worked: at c 30 the veil and closed eye are both 127; at c 90 the closed eye is 128 and the
  // opened eye 127; at c 120 the closed eye is 0 and the opened eye 255.
  ClosingStrengths s;
  s.veil = c < 60 ? c * 255 / 60 : 255;
  s.closedEye = c < 60 ? c * 255 / 60 : (60 - c) * 255 / 60 + 255;
  s.openedEye = c > 60 ? (c - 60) * 255 / 60 : -1;
  return s;
}

void StartClosing() {
  App.ClosingFrames = 0;
  App.AppPhase = AppPhaseValue::Closing;
  char path[1024];
  SystemPath("the eye - closed.png", path, sizeof path);
  EyeClosedImage = LoadImage(path);
  SystemPath("the eye - opened.png", path, sizeof path);
  EyeOpenedImage = LoadImage(path);
  SystemPath("shutdown sound.wav", path, sizeof path);
  PlaySoundFile(path, PlayOnceBack);
}

void DrawClosingScreen() {
  SetScaleFilter(ScaleFilter::Nearest);
  const ClosingStrengths s = ClosingStrengthsAt(App.ClosingFrames);
  SetBlendMode(BlendMode::MultiplyAlpha, s.veil);
  DrawBox(0, 0, ScreenWidth, ScreenHeight, GetColor(0, 0, 0), 1);
  SetBlendMode(BlendMode::Additive, s.closedEye);
  DrawImageRotated(320.0f, 240.0f, 1.0, 0.0, EyeClosedImage, 0, 0);
  if (s.openedEye >= 0) {
    SetBlendMode(BlendMode::Additive, s.openedEye);
    DrawImageRotated(320.0f, 240.0f, 1.0, 0.0, EyeOpenedImage, 0, 0);
  }
}

void ResetClosingModule() { EyeClosedImage = EyeOpenedImage = -1; }
