// The frame's picture: the layer order on the Canvas, the overlays, the
// closing screen, the start-up logo and the inversion, in that order.
// With the preview window open the overlays for the performer (control
// panel, guidance, clock and seek bar, playlist view, readout) are left out
// of the back buffer, the audience's picture, and drawn over a copy of it in
// the preview image instead, with the status strip below.
#pragma once
#include "platform/gfx.h"
#include "ui/status.h"

constexpr int PreviewHeight = ScreenHeight + StatusStripHeight;

void ComposeFrame();
// Makes the preview image (ScreenWidth x PreviewHeight) unless it is there; 0 ok.
int PreparePreview();
// The performer's picture of the last frame composed with the preview open; -1 before.
ImageHandle PreviewImage();
