// The closing sequence.
#pragma once
#include "platform/gfx.h"

extern ImageHandle EyeClosedImage, EyeOpenedImage;

void StartClosing();
void DrawClosingScreen();
