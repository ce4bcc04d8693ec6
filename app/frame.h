// The frame's picture: the layer order on the Canvas, the overlays, the
// closing screen, the start-up logo and the inversion, in that order.
#pragma once

void ComposeFrame();
