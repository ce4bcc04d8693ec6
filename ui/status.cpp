#include "ui/status.h"

// The status displays come with a later part of the system.
void DrawClock() {}
void DrawPlaylist() {}
void DrawDebugReadout(int, int, int, int, int) {}
void HandleMouse() {}
