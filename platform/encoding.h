// Texts are bytes in cp932 (as written on Windows) or UTF-8; valid UTF-8 is
// taken as UTF-8, anything else as cp932.
#pragma once

int IsValidUtf8(const char* text, int length);  // 1 or 0; length < 0: up to the NUL
// Bytes of the character that starts at text[0] under the given encoding
// (cp932 lead bytes 0x81..0x9F, 0xE0..0xFC take two with a trail byte
// 0x40..0x7E, 0x80..0xFC after them); 1 for a stray byte, 0 when none is available.
int CharLengthCp932(const unsigned char* text, int available);
int CharLengthUtf8(const unsigned char* text, int available);
// Converts to UTF-8 (cp932 read as Microsoft's code page). Returns the bytes
// written (NUL excluded), always NUL-terminates within outSize.
int TextToUtf8(const char* text, char* out, int outSize);
// Releases the converter (it opens again when next needed).
void EncodingShutdown();
