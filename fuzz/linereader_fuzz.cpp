// libFuzzer target: any bytes as a script file, read line by line from a real
// file and from memory at once. Both must give the same pieces at the same
// positions; every piece is the file's own bytes, at most 255 of them, ends at
// a line end, a NUL, the end of the file or a character border, and never
// splits a character of the file's encoding.
//
// An input that starts with 0xFE is a pattern: the rest is repeated past the
// reader's 64 KB buffer, so small inputs reach its refills.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/app.h"
#include "fuzz/fuzz_support.h"
#include "platform/file.h"

namespace {

using fuzz::Check;

constexpr int64_t PatternLength = 64 * 1024 + 700;

// Decodes one strict UTF-8 character (shortest form, no surrogates, at most
// U+10FFFF); its length, or 0 when s does not start with one.
int Utf8Char(const unsigned char* s, int64_t available) {
  unsigned c = s[0];
  int n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || available < n) return 0;
  if (n == 1) return 1;
  uint32_t code = c & (0x7F >> n);
  for (int i = 1; i < n; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (s[i] & 0x3F);
  }
  static const uint32_t shortest[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < shortest[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

bool ValidUtf8(const unsigned char* s, int64_t size) {
  for (int64_t i = 0; i < size;) {
    int n = Utf8Char(s + i, size - i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Character starts of cp932 text read from the top: a lead byte with a trail
// byte after it is one character, anything else a byte of its own.
std::vector<char> Cp932Starts(const unsigned char* s, int64_t size) {
  std::vector<char> starts((size_t)size + 1, 0);
  for (int64_t i = 0; i < size;) {
    starts[(size_t)i] = 1;
    unsigned c = s[i];
    bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    unsigned t = i + 1 < size ? s[i + 1] : 0;
    bool trail = (t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC);
    i += lead && i + 1 < size && trail ? 2 : 1;
  }
  starts[(size_t)size] = 1;
  return starts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int ready = (ResetAllModules(), 0);
  (void)ready;
  if (size > (1u << 20)) return 0;
  std::vector<unsigned char> bytes(data, data + size);
  if (size >= 2 && data[0] == 0xFE) {
    bytes.clear();
    while ((int64_t)bytes.size() < PatternLength) bytes.insert(bytes.end(), data + 1, data + size);
  }
  const unsigned char* s = bytes.data();
  const int64_t n = (int64_t)bytes.size();

  ResetLineReaderModule();
  TextFileHandle file = OpenTextFile(fuzz::BytesAsFile(s, (size_t)n));
  TextFileHandle memory = OpenTextMemory((const char*)s, n);
  Check(file != 0 && memory != 0);

  const bool bom = n >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF;
  const int64_t body = bom ? 3 : 0;
  const bool hasNul = n > 0 && std::memchr(s, 0, (size_t)n) != nullptr;
  // A NUL skips to the end of its window, which may land inside a character;
  // the character checks hold for files without one.
  const bool utf8 = !hasNul && ValidUtf8(s + body, n - body);
  const bool cp932 = !hasNul && !bom && !utf8;
  std::vector<char> starts;
  if (cp932) starts = Cp932Starts(s, n);

  int64_t position = TellTextFile(memory);
  Check(position == body && TellTextFile(file) == body);
  for (int64_t lines = 0;; ++lines) {
    Check(lines <= n);  // every read moves forward
    char a[257], b[257];
    std::memset(a, 0x55, sizeof a);
    std::memset(b, 0x55, sizeof b);
    int na = ReadTextLine(file, a);
    int nb = ReadTextLine(memory, b);
    Check(na == nb);
    if (na < 0) {
      Check(position == n);
      Check(IsTextFileAtEnd(file) && IsTextFileAtEnd(memory));
      Check(a[0] == 0x55 && b[0] == 0x55);  // untouched at the end
      break;
    }
    Check(!IsTextFileAtEnd(memory) || TellTextFile(memory) == n);
    Check(na <= 255 && a[na] == 0 && std::strlen(a) == (size_t)na && a[256] == 0x55);
    Check(std::memcmp(a, b, (size_t)na) == 0 && std::memcmp(a, s + position, (size_t)na) == 0);
    int64_t next = TellTextFile(memory);
    Check(TellTextFile(file) == next && next > position && next <= n);
    int64_t advance = next - position;
    bool lineEnd = advance == na + 2 && s[position + na] == '\r' && s[position + na + 1] == '\n';
    bool nul = position + na < n && s[position + na] == 0;
    if (nul) {
      Check(next == (n - position < 255 ? n : position + 255));
    } else {
      Check(lineEnd || advance == na);
      // A piece without a line end is full, up to a character, or the last.
      Check(lineEnd || na > 255 - 4 || next == n);
    }
    if (utf8) Check(ValidUtf8((const unsigned char*)a, na));
    if (cp932) Check(starts[(size_t)(position + na)] != 0);
    position = next;
  }

  // Seeking somewhere and reading on gives the same in both.
  int64_t middle = n / 2;
  Check(SeekTextFile(file, middle) == 0 && SeekTextFile(memory, middle) == 0);
  Check(TellTextFile(file) == TellTextFile(memory));
  Check(TellTextFile(memory) == (middle < body ? body : middle));
  char a[256], b[256];
  int na = ReadTextLine(file, a);
  int nb = ReadTextLine(memory, b);
  Check(na == nb && (na < 0 || std::memcmp(a, b, (size_t)na + 1) == 0));
  Check(TellTextFile(file) == TellTextFile(memory));
  Check(SeekTextFile(memory, n + 1) == -1 && SeekTextFile(memory, -1) == -1);
  CloseTextFile(file);
  CloseTextFile(memory);
  return 0;
}
