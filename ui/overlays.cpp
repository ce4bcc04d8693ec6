/*
 * Draws the frame's text overlays (song title, lyrics, credit title, guidance page and notice),
 * with all their state in the global Overlays record. Lyrics sizes come from LyricsSize. It first
 * looks in an eight-slot cache of fitted blocks, then fits the lines either through
 * PrepareTextBlock or on the frame with FitDefaultFontLines, and stores the result in the least
 * recently used slot. DrawLyrics copies each block it draws into ShownLyrics, so that block stays
 * on screen while a new one is still pending. Credit and guidance pages go through
 * RefreshTextPage, which re-reads a file only when its stamp changes.
 */
#include "ui/overlays.h"

#include <cstdio>
#include <cstring>

#include "platform/gfx.h"
#include "platform/text.h"
#include "settings/settings.h"
#include "ui/panel.h"
#include "visuals/resources.h"

OverlaysRecord Overlays;

namespace {

constexpr int LyricsLines = 32;
constexpr int LargestLyricsSize = 40, SmallestLyricsSize = 20;

// Empty text draws nothing, not even the bar. The blend mode is set again after DrawLabelBar, as
// that function requires, and the text is centred on x = 320.
void DrawTitleLine(const char* text, int barY) {
  if (!text[0]) return;
  int w = GetTextWidth(text, Resources.LabelFont);
  DrawLabelBar(barY, w);
  SetBlendMode(BlendMode::Additive, 255);
  DrawText(320 - w / 2, barY + 5, text, Resources.TextColor, Resources.LabelFont);
}

int LyricsLineCount() {
  int n = 0;
  while (n < LyricsLines && Settings.Lyrics[n][0]) ++n;
  return n;
}

// The widest line stays below 640 - 12 (n - 20).
int LyricsFit(int size, int widest) { return widest < ScreenWidth - 12 * (size - SmallestLyricsSize); }

// A slot matches only when it holds a size, the same count and equal text on every line. Freshly
// reset slots have size -1 and never match.
bool IsCurrentLyrics(const FittedLyrics& block, int count) {
  if (block.size < 0 || block.count != count) return false;
  for (int k = 0; k < count; ++k)
    if (std::strcmp(block.lines[k], Settings.Lyrics[k]) != 0) return false;
  return true;
}

// Copies each whole 256-byte line, not just its text. Setting lastUse is left to the caller.
void KeepLyrics(FittedLyrics* block, int count, int size) {
  block->count = count;
  block->size = size;
  for (int k = 0; k < count; ++k) std::memcpy(block->lines[k], Settings.Lyrics[k], sizeof block->lines[k]);
}

// The size of the current lyrics: the one found before for the same lines,
// else fitted; -1 while they are being prepared off the frame.
int LyricsSize(int count) {
  for (FittedLyrics& block : Overlays.LyricsFits) {
    if (!IsCurrentLyrics(block, count)) continue;
    // A hit takes the next value of the shared counter, which makes this slot the most recent.
    block.lastUse = ++Overlays.LyricsUses;
    return block.size;
  }
  // All 32 pointers are filled, but only the first count are read.
  const char* lines[LyricsLines];
  for (int k = 0; k < LyricsLines; ++k) lines[k] = Settings.Lyrics[k];
  int size = -1;
  // No lines: nothing to measure or render.
  int prepared = count > 0 ? PrepareTextBlock(lines, count, LargestLyricsSize, SmallestLyricsSize, LyricsFit,
                                              Resources.TextColor, 0, &size)
                           : -1;
  // 1 means the block is still being prepared. Nothing is cached, so the next frame asks again and
  // DrawLyrics keeps showing ShownLyrics.
  if (prepared == 1) return -1;
  // A negative result means fitting on this frame with the default font.
  if (prepared < 0) size = FitDefaultFontLines(lines, count, LargestLyricsSize, SmallestLyricsSize, LyricsFit);
  // The victim is the slot with the smallest lastUse, and the first such slot on ties. Unused
  // slots have 0, so they fill first. For example, with lastUse {5, 0, 3, ...} slot 1 is taken.
  FittedLyrics* slot = &Overlays.LyricsFits[0];
  for (FittedLyrics& block : Overlays.LyricsFits)
    if (block.lastUse < slot->lastUse) slot = &block;
  KeepLyrics(slot, count, size);
  slot->lastUse = ++Overlays.LyricsUses;
  return size;
}

// The font size s doubles as the line height. For vertical 0, lines start at y = 10; for 1, they
// are centred on 240; for any other value, they end at 470. Example: 4 lines at s = 30 give total
// = 120, so with vertical 1 the first line sits at 180. For horizontal 0, lines are left-aligned
// at x = 10; for 1, centred on 320; otherwise their right edge is at 470.
void DrawLyricsBlock(const char (*lines)[256], int count, int s) {
  const int total = count * s;
  for (int k = 0; k < count; ++k) {
    const char* line = lines[k];
    int y;
    if (Settings.LyricsVertical == 0)
      y = 10 + k * s;
    else if (Settings.LyricsVertical == 1)
      y = 240 - total / 2 + k * s;
    else
      y = 470 - total + k * s;
    int x;
    if (Settings.LyricsHorizontal == 0) {
      x = 10;
    } else {
      int w = GetTextWidth(line, DefaultFont);
      x = Settings.LyricsHorizontal == 1 ? 320 - w / 2 : 470 - w;
    }
    DrawText(x, y, line, Resources.TextColor, DefaultFont, 0);
  }
}

// Darkens the area from the left edge to right over the full height, then centres the label image
// at labelX, y = 30. Leaves the blend mode Additive.
void DrawPageBackdrop(int right, ImageHandle label, int labelX) {
  SetScaleFilter(ScaleFilter::Nearest);
  SetBlendMode(BlendMode::MultiplyAlpha, 128);
  DrawBox(0, 0, right, ScreenHeight, GetColor(0, 0, 0), 1);
  SetScaleFilter(ScaleFilter::Bilinear);
  SetBlendMode(BlendMode::Additive, 255);
  DrawImageRotated((float)labelX, 30, 1.0, 0.0, label, 1, 0);
}

}  // namespace

const TextPage& RefreshTextPage(TextPage* page) {
  char path[1024];
  SystemPath(page->name, path, sizeof path);
  FileStamp now;
  // An empty path or a failed stamp read empties the page and clears loaded, so the file is read
  // afresh once it can be stamped again.
  if (!path[0] || GetFileStamp(path, &now) != 0) {
    // A pipe or a device under the name: the open refuses it with its stderr
    // line, once, not in every frame that shows the page.
    if (path[0] && !page->refused && PathExists(path)) {
      // The file is opened and closed at once only for the message the open gives. The refused
      // flag keeps that message from repeating.
      CloseTextFile(OpenTextFile(path));
      page->refused = true;
    }
    page->lines.clear();
    page->loaded = false;
    return *page;
  }
  // Cleared once the stamp reads, so a later refusal is reported again.
  page->refused = false;
  if (page->loaded && SameFileStamp(now, page->stamp)) return *page;

  page->lines.clear();
  // The stamp and loaded flag are set before reading. A failed open or short read therefore counts
  // as loaded for this stamp and is not retried until the file changes.
  page->stamp = now;
  page->loaded = true;
  ++page->reads;
  TextFileHandle file = OpenTextFile(path);
  // A handle of 0 means the open failed. Reading stops at maxLines, at the end of the file, or at
  // the first negative read result; lines already read stay.
  while (file != 0 && (int)page->lines.size() < page->maxLines && !IsTextFileAtEnd(file)) {
    std::array<char, 256> line{};
    if (ReadTextLine(file, line.data()) < 0) break;
    page->lines.push_back(line);
  }
  CloseTextFile(file);
  return *page;
}

void SetCreditLogo(ImageHandle logo) { Overlays.LogoImage = logo; }

void DrawSongTitle() {
  DrawTitleLine(Settings.Title, 41);
  DrawTitleLine(Settings.Artist, 76);
}

void DrawLyrics() {
  const int count = LyricsLineCount();
  // A negative LyricsFontSize means the size is fitted automatically.
  if (Settings.LyricsFontSize < 0) {
    const int size = LyricsSize(count);
    if (size < 0) {
      const FittedLyrics& shown = Overlays.ShownLyrics;
      // While the new block is pending, the last block shown is drawn from its own copy of lines,
      // count and size, and nothing is drawn if none has been shown yet.
      if (shown.size < 0) return;
      SetDefaultFontSize(shown.size);
      DrawLyricsBlock(shown.lines, shown.count, shown.size);
      return;
    }
    SetDefaultFontSize(size);
    SetLyricsFontSize(size);
    // Recorded here so that a later pending block still has something to show.
    KeepLyrics(&Overlays.ShownLyrics, count, size);
  } else if (GetDefaultFontSize() != Settings.LyricsFontSize) {
    SetDefaultFontSize(Settings.LyricsFontSize);  // the platform was started again
  }
  DrawLyricsBlock(Settings.Lyrics, count, Settings.LyricsFontSize);
}

void PrepareLyricsFonts() {
  // The worker fits and renders with fonts of its own: 21 sizes opened here
  // would hold several megabytes for nothing.
  if (GetTextBlocksInBackground()) return;
  // Measuring a sample line at each size from 40 down to 20 opens the font at that size. The
  // caller's size is restored afterwards.
  const int size = GetDefaultFontSize();
  for (int n = LargestLyricsSize; n >= SmallestLyricsSize; --n) {
    SetDefaultFontSize(n);
    GetTextWidth("The quick brown fox jumps over the lazy dog 0123456789", DefaultFont);
  }
  SetDefaultFontSize(size);
}

void DrawCreditTitle() {
  const TextPage& page = RefreshTextPage(&Overlays.CreditTitlePage);
  // Full-width backdrop; the logo is drawn at half scale at y = 110, then each line is centred at
  // 20-pixel steps from y = 170.
  DrawPageBackdrop(ScreenWidth, Resources.CreditTitleLabelImage, 320);
  DrawImageRotated(320, 110, 0.5, 0.0, Overlays.LogoImage, 1, 0);
  int y = 170;
  for (const auto& line : page.lines) {
    int w = GetTextWidth(line.data(), Resources.TextFont);
    DrawText(320 - w / 2, y, line.data(), Resources.TextColor, Resources.TextFont);
    y += 20;
  }
}

void SetNotice(const char* const* lines, int count) {
  // The count is reset first, so a count of 0 or less clears the notice. A null line becomes
  // empty. Each line is cut to fit its 256 bytes.
  Overlays.NoticeCount = 0;
  for (int i = 0; i < count && i < 8; ++i) {
    std::snprintf(Overlays.NoticeLines[i], sizeof Overlays.NoticeLines[i], "%s", lines[i] ? lines[i] : "");
    Overlays.NoticeCount = i + 1;
  }
}

void DrawNotice() {
  const int count = Overlays.NoticeCount;
  if (count == 0) return;
  constexpr int LineHeight = 22;
  // The notice is centred on y = 240. Example: 3 lines give top = 207, and the box runs from 193
  // to 285.
  const int top = 240 - count * LineHeight / 2;
  SetScaleFilter(ScaleFilter::Nearest);
  SetBlendMode(BlendMode::MultiplyAlpha, 192);
  DrawBox(0, top - 14, ScreenWidth, top + count * LineHeight + 12, GetColor(0, 0, 0), 1);
  SetBlendMode(BlendMode::Alpha, 255);
  for (int k = 0; k < count; ++k) {
    const char* line = Overlays.NoticeLines[k];
    int w = GetTextWidth(line, Resources.TextFont);
    if (w < 0) continue;
    // A line wider than the picture starts at its left edge rather than off it.
    DrawText(w < ScreenWidth ? 320 - w / 2 : 4, top + k * LineHeight, line, Resources.TextColor, Resources.TextFont);
  }
}

void DrawGuidance() {
  const TextPage& page = RefreshTextPage(&Overlays.GuidancePage);
  // A 220-pixel-wide backdrop with its label at x = 110; lines are left-aligned at x = 6 at
  // 17-pixel steps from y = 58.
  DrawPageBackdrop(220, Resources.GuidanceLabelImage, 110);
  int y = 58;
  for (const auto& line : page.lines) {
    DrawText(6, y, line.data(), Resources.TextColor, Resources.TextFont);
    y += 17;
  }
}

void ResetOverlaysModule() {
  // Keeps the lines' storage, as a frame would.
  Overlays.LogoImage = -1;
  Overlays.NoticeCount = 0;
  for (TextPage* page : {&Overlays.CreditTitlePage, &Overlays.GuidancePage}) {
    page->lines.clear();
    page->loaded = false;
    page->stamp = FileStamp{};
    page->reads = 0;
    page->refused = false;
  }
  // Clearing every slot and the counter makes each block be fitted again.
  for (FittedLyrics& block : Overlays.LyricsFits) block = FittedLyrics();
  Overlays.LyricsUses = 0;
  Overlays.ShownLyrics = FittedLyrics();
}
