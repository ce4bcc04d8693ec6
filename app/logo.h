// The start-up logo animation.
#pragma once

// Veil strength over the picture on logo frame n (1..239), -1 where none is drawn.
int LogoVeilStrength(int n);
void DrawStartupLogo();
