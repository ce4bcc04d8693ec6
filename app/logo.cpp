#include "app/logo.h"

#include "app/app.h"

int LogoVeilStrength(int) { return -1; }
void DrawStartupLogo() {
  ++LogoFrames;
  if (LogoFrames == 120) AppPhase = Running;
}
