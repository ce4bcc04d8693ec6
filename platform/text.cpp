#include "platform/text.h"

int TextInit() { return 0; }
void TextShutdown() {}
FontHandle CreateFont(const char*, int, int, int) { return {}; }
void DeleteFont(FontHandle) {}
void SetDefaultFont(const char*, int, int) {}
void SetDefaultFontSize(int) {}
int GetDefaultFontSize() { return -1; }
int GetFontSize(FontHandle) { return -1; }
int GetTextWidth(const char*, FontHandle) { return -1; }
void DrawText(int, int, const char*, ColorValue, FontHandle, ColorValue) {}
void DrawFormattedText(int, int, ColorValue, FontHandle, const char*, ...) {}
int IsValidUtf8(const char*, int) { return -1; }
int CharLengthCp932(const unsigned char*, int) { return -1; }
int CharLengthUtf8(const unsigned char*, int) { return -1; }
int TextToUtf8(const char*, char*, int) { return -1; }
