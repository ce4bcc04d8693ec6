// Text overlays: song title, lyrics, credit title, guidance.
#pragma once

void DrawSongTitle();
void DrawLyrics();
void DrawCreditTitle();
void DrawGuidance();
