#include "app/closing.h"

#include "app/app.h"

ImageHandle EyeClosedImage = -1, EyeOpenedImage = -1;

// The closing animation comes with a later part of the system; until then the
// sequence only changes the phase so that the program can still end.
void StartClosing() {
  App.ClosingFrames = 0;
  App.AppPhase = Closing;
}
void DrawClosingScreen() {}
