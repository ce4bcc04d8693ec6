// Status displays: clock and seek bar, playlist view, diagnostic readout.
#pragma once

void DrawClock();
void DrawPlaylist();
void DrawDebugReadout(int base, int scenery, int color, int loop, int monochrome);
void HandleMouse();
