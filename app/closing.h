// The closing sequence.
#pragma once
#include "platform/gfx.h"

extern ImageHandle EyeClosedImage, EyeOpenedImage;

// Strengths of the closing screen at closing frame c: the black veil, the
// closed eye and the opened eye (-1 where that eye is not drawn).
struct ClosingStrengths {
  int veil, closedEye, openedEye;
};
ClosingStrengths ClosingStrengthsAt(int c);

// Enters the closing phase (ClosingFrames 0), loads the eye images and plays
// the shutdown sound. The key handler clears the panel selection itself.
void StartClosing();
void DrawClosingScreen();
void ResetClosingModule();  // tests: the eye handles back to -1
