#include "ui/overlays.h"

// The text overlays come with a later part of the system.
void DrawSongTitle() {}
void DrawLyrics() {}
void DrawCreditTitle() {}
void DrawGuidance() {}
