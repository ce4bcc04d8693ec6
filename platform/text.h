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

// ---- inspection (tests, benchmarks) -----------------------------------------
// The renderings kept for repeated draws and how many strings were rendered.
struct TextCacheStats {
  int entries;
  int capacity;
  long renders;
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
