// Text overlays: song title, lyrics, credit title, guidance.
#pragma once
#include <array>
#include <vector>

#include "platform/file.h"
#include "platform/gfx.h"

// A help text of the system folder, kept as read until the file changes on disk.
struct TextPage {
  const char* name;  // file name in the system folder
  int maxLines;      // lines below these fall under the picture's bottom edge
  FileStamp stamp{};
  bool loaded = false;  // lines hold the file that stamp names
  std::vector<std::array<char, 256>> lines;
  long reads = 0;  // times the file was opened and read
  bool refused = false;  // the name is something other than a regular file, and was reported
};

// A block of lyrics and the size it was fitted to.
struct FittedLyrics {
  int count = 0;
  int size = -1;  // -1: none
  char lines[32][256] = {};
  long lastUse = 0;
};

struct OverlaysRecord {
  ImageHandle LogoImage = -1;  // shown on the credit title
  TextPage CreditTitlePage{"credit title.txt", 16, {}, false, {}, 0};  // y = 170 + 20 k
  TextPage GuidancePage{"guidance.txt", 25, {}, false, {}, 0};         // y = 58 + 17 k
  // A notice drawn in the middle of the picture over everything else.
  char NoticeLines[8][256] = {};
  int NoticeCount = 0;
  // The blocks fitted last, so that a script run again (at a loop, or a timed
  // section again) finds its size without measuring anything.
  FittedLyrics LyricsFits[8];
  long LyricsUses = 0;
  // The block on the screen, which stays while a new one is prepared off the frame.
  FittedLyrics ShownLyrics;
};
extern OverlaysRecord Overlays;

// The logo the credit title shows (the program's start-up logo).
void SetCreditLogo(ImageHandle logo);
void DrawSongTitle();
// The lyrics at the largest size, 40 down to 20, whose widest line stays below
// 640 - 12 (n - 20), fitted once per block of lines. When text blocks are
// prepared in the background (SetTextBlocksInBackground) a new block shows
// once it is fitted and rendered, the block before it until then.
void DrawLyrics();
// Opens the default font at every size the lyrics may be fitted to, so that
// the first song with lyrics does not open them in its first frame. Where text
// blocks are prepared in the background the frame does not fit lyrics, and
// nothing is opened.
void PrepareLyricsFonts();
void DrawCreditTitle();
// The notice of up to 8 lines (more are dropped; 0 lines take it away), for
// what the user must know before anything can play, such as a show folder
// without songs or images. Drawn on every frame until taken away.
void SetNotice(const char* const* lines, int count);
void DrawNotice();
void DrawGuidance();
// The page's lines as the file holds them now: re-read only when its identity,
// size or times changed; no lines when the file is missing. Reading stops at
// maxLines, so a huge file costs no more than a short one.
const TextPage& RefreshTextPage(TextPage* page);
void ResetOverlaysModule();
