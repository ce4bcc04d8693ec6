// Outlined, anti-aliased text. Strings are bytes in cp932 (as written on
// Windows) or UTF-8; each string is decoded by what it is (valid UTF-8 is
// taken as UTF-8, anything else as cp932).
#pragma once
#include "platform/encoding.h"
#include "platform/gfx.h"

using FontHandle = int;  // -1 invalid: measuring gives -1, drawing draws nothing
constexpr FontHandle DefaultFont = -2;  // the handle-less font, see SetDefaultFont

int TextInit();       // 0 ok; called by PlatformInit
void TextShutdown();

// face: a family name ("ＭＳ 明朝", "Impact", ...), found through fontconfig with
// stand-ins for the Windows faces; sizePx: character height in pixels;
// thickness: weight / 100 (6 when < 0); edgeSize: outline width in pixels.
FontHandle CreateFont(const char* face, int sizePx, int thickness, int edgeSize);
void DeleteFont(FontHandle font);
void SetDefaultFont(const char* face, int sizePx, int edgeSize);
void SetDefaultFontSize(int sizePx);
int GetDefaultFontSize();
int GetFontSize(FontHandle font);

int GetTextWidth(const char* text, FontHandle font);  // pixels; -1 for an invalid font
// Top-left corner at (x, y); the outline is edgeColor. Blends through the
// current blend mode like an image drawn with its transparency.
void DrawText(int x, int y, const char* text, ColorValue color, FontHandle font,
              ColorValue edgeColor = 0);
void DrawFormattedText(int x, int y, ColorValue color, FontHandle font, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// ---- blocks of lines in the default font --------------------------------------
// fits(size, widest): whether lines whose widest is that many pixels wide fit
// at that size. Wherever it holds it must hold for every narrower width.
using TextFit = int (*)(int size, int widest);
// The largest default-font size from largest down to smallest at which the
// widest line fits; smallest when none does (it is taken unmeasured). One line
// found too wide rules a size out (the one that ruled out the size above is
// tried first), so the lines are all measured only at the size taken. Leaves
// the default font at that size.
int FitDefaultFontLines(const char* const* lines, int count, int largest, int smallest, TextFit fits);
// The same fit, and every line then rendered at the size found as DrawText
// draws it in the default font with color and edgeColor, by a thread of its
// own with fonts of its own: many new lines at once (the lyrics of a song, up
// to 32 lines of 60 kanji, took several hundred milliseconds) then cost no
// frame more than a few copies. Asked again in every frame until it gives 0:
// 1 while the block is being prepared; 0 ready, with *size the size found, the
// default font set to it and the renderings in DrawText's cache; -1 when blocks
// are prepared in the foreground (the default), for more than 32 lines or a
// line longer than 255 bytes: the caller fits and draws in the frame. Asking
// for other lines drops the block asked for before.
int PrepareTextBlock(const char* const* lines, int count, int largest, int smallest, TextFit fits,
                     ColorValue color, ColorValue edgeColor, int* size);
void SetTextBlocksInBackground(int background);
int GetTextBlocksInBackground();

// ---- inspection (tests, benchmarks) -----------------------------------------
// The renderings kept for repeated draws, how many strings were rendered and
// how many were measured (widths not found in the cache of widths).
struct TextCacheStats {
  int entries;
  int capacity;
  long renders;
  long measures;
  long fontOpens;  // a face opened at a size, by the frame or the block worker
};
TextCacheStats GetTextCacheStats();
// Renders the text as DrawText would draw it (ARGB, straight alpha) into out
// without drawing. Sets width and height whenever there is something to draw;
// 0 ok, -1 nothing to draw (invalid font, empty text) or out too small.
int RenderTextPixels(const char* text, ColorValue color, FontHandle font, ColorValue edgeColor,
                     uint32_t* out, int capacity, int* width, int* height);
// The font file and face index a face name resolves to; 0 ok, -1 no font.
int ResolveFontFace(const char* face, int thickness, char* path, int pathSize, int* index);
// Makes font matching see no fonts at all (the no-font path); TextShutdown undoes it.
void TextUseEmptyFontConfig(int on);
