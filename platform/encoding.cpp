// cp932 and UTF-8: character lengths and the conversion to UTF-8, shared by
// the text drawing and the script line reader.
#include "platform/encoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace {

struct EncodingState {
  iconv_t cp932 = (iconv_t)-1;  // opened on first use
  int cp932Tried = 0;
};

EncodingState Encoding;


// Length of a well-formed UTF-8 sequence at p, 0 when there is none.
int Utf8SequenceLength(const unsigned char* p, int available) {
  if (available <= 0) return 0;
  unsigned c = p[0];
  if (c < 0x80) return 1;
  int n;
  unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (available < n) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (int i = 2; i < n; ++i)
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  return n;
}

int IsCp932Lead(unsigned c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
int IsCp932Trail(unsigned c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }

// Copies valid UTF-8, stopping before a character that would not fit.
int CopyUtf8(const char* text, int length, char* out, int outSize) {
  const unsigned char* p = (const unsigned char*)text;
  int i = 0, o = 0;
  while (i < length) {
    int n = Utf8SequenceLength(p + i, length - i);
    if (n == 0) n = 1;  // cannot happen for validated text; keeps the loop finite
    if (o + n > outSize - 1) break;
    memcpy(out + o, text + i, (size_t)n);
    o += n;
    i += n;
  }
  out[o] = 0;
  return o;
}

iconv_t Cp932Converter() {
  if (!Encoding.cp932Tried) {
    Encoding.cp932Tried = 1;
    Encoding.cp932 = iconv_open("UTF-8", "CP932");
  }
  return Encoding.cp932;
}

int AppendReplacement(char* out, int* o, int outSize) {
  if (*o + 3 > outSize - 1) return -1;
  memcpy(out + *o, "\xEF\xBF\xBD", 3);
  *o += 3;
  return 0;
}

int Cp932ToUtf8(const char* text, int length, char* out, int outSize) {
  iconv_t cd = Cp932Converter();
  const unsigned char* p = (const unsigned char*)text;
  int i = 0, o = 0;
  if (cd == (iconv_t)-1) {
    // No converter: ASCII stays, every other character is a replacement.
    while (i < length) {
      if (p[i] < 0x80) {
        if (o + 1 > outSize - 1) break;
        out[o++] = (char)p[i++];
        continue;
      }
      if (AppendReplacement(out, &o, outSize) != 0) break;
      i += CharLengthCp932(p + i, length - i);
    }
    out[o] = 0;
    return o;
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  while (i < length) {
    char* in = (char*)text + i;
    size_t inLeft = (size_t)(length - i);
    char* dst = out + o;
    size_t dstLeft = (size_t)(outSize - 1 - o);
    size_t r = iconv(cd, &in, &inLeft, &dst, &dstLeft);
    int err = errno;
    i = (int)(in - text);
    o = (int)(dst - out);
    if (r != (size_t)-1) break;
    if (err == E2BIG) break;
    // An undefined or cut-off character: one replacement for the whole of it.
    if (AppendReplacement(out, &o, outSize) != 0) break;
    i += CharLengthCp932(p + i, length - i);
  }
  out[o] = 0;
  return o;
}

}  // namespace

int IsValidUtf8(const char* text, int length) {
  if (!text) return 0;
  if (length < 0) length = (int)strlen(text);
  const unsigned char* p = (const unsigned char*)text;
  for (int i = 0; i < length;) {
    int n = Utf8SequenceLength(p + i, length - i);
    if (n == 0) return 0;
    i += n;
  }
  return 1;
}

int CharLengthCp932(const unsigned char* text, int available) {
  if (!text || available <= 0) return 0;
  // Only a real trail byte joins the lead: a stray lead byte must not swallow
  // the NUL, CR or LF after it.
  if (IsCp932Lead(text[0]) && available >= 2 && IsCp932Trail(text[1])) return 2;
  return 1;
}

int CharLengthUtf8(const unsigned char* text, int available) {
  if (!text || available <= 0) return 0;
  int n = Utf8SequenceLength(text, available);
  return n > 0 ? n : 1;
}

int TextToUtf8(const char* text, char* out, int outSize) {
  if (!out || outSize <= 0) return 0;
  if (!text) {
    out[0] = 0;
    return 0;
  }
  int length = (int)strlen(text);
  if (IsValidUtf8(text, length)) return CopyUtf8(text, length, out, outSize);
  return Cp932ToUtf8(text, length, out, outSize);
}

void EncodingShutdown() {
  if (Encoding.cp932 != (iconv_t)-1) iconv_close(Encoding.cp932);
  Encoding = EncodingState();
}
