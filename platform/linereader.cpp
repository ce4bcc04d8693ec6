// The script line reader: a few open text files (or byte ranges in memory),
// each read through its own buffer with an exact byte position, split into
// lines by the CR LF / 255-byte / NUL rules of the script files.
//
// How one ReadTextLine call decides where a line ends, starting at position p:
//  - it looks at the window of up to 255 bytes from p (and three bytes
//    beyond, to see a CR LF that follows a full 255-byte piece, or the whole
//    of a character that starts on the 255th byte);
//  - walking the window one character at a time, CR LF ends the line: the
//    bytes before it are the line, the position moves past the LF. A CR LF
//    directly after 255 content bytes still ends that line, so a line of
//    exactly 255 bytes reads as one line and not as a line plus an empty one;
//  - a NUL ends the line as well: the bytes before it are the line and the
//    position moves to the end of the 255-byte window (p + 255, or the end of
//    the file), so the rest of the window, CR LFs included, is skipped;
//  - otherwise the line is the longest run of whole characters that fits in
//    255 bytes; a character that would cross the 255th byte starts the next
//    piece instead;
//  - a stray byte (a lead byte without its trail, broken UTF-8) counts as a
//    one-byte character, so it never swallows the CR of a line end.
// A file is UTF-8 when it starts with a BOM or all of it is valid UTF-8, and
// cp932 (Shift-JIS as written on Windows) otherwise; the BOM itself is never
// part of a line, and seeking into it lands after it.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/file.h"
#include "platform/encoding.h"

namespace {

constexpr int MaxOpenTextFiles = 8;  // a nested run needs two at once
constexpr int ReadBufferSize = 64 * 1024;
constexpr int LineLimit = 255;
// The line and a CR LF right after it, or a four-byte character starting on
// its last byte, seen whole so that it starts the next piece.
constexpr int WindowSize = LineLimit + 3;

enum Encoding : int { Cp932 = 0, Utf8 = 1 };

struct TextFile {
  int inUse;
  int fd;                    // -1 for a memory file
  const unsigned char* mem;  // memory file bytes, not owned
  int64_t size;
  int64_t position;
  int64_t bodyStart;  // 3 after a UTF-8 BOM, else 0
  int encoding;
  int64_t bufferStart;  // file offset of buffer[0]
  int bufferLength;
  unsigned char buffer[ReadBufferSize];
};

TextFile Files[MaxOpenTextFiles];

TextFile* Lookup(TextFileHandle handle) {
  if (handle < 1 || handle > MaxOpenTextFiles) return nullptr;
  TextFile* f = &Files[handle - 1];
  return f->inUse ? f : nullptr;
}

TextFileHandle FreeSlot() {
  for (int i = 0; i < MaxOpenTextFiles; ++i)
    if (!Files[i].inUse) return i + 1;
  return 0;
}

// Fills the buffer from offset; returns the bytes now available there.
int FillBuffer(TextFile* f, int64_t offset) {
  f->bufferStart = offset;
  f->bufferLength = 0;
  while (f->bufferLength < ReadBufferSize) {
    ssize_t got = pread(f->fd, f->buffer + f->bufferLength,
                        (size_t)(ReadBufferSize - f->bufferLength), offset + f->bufferLength);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    f->bufferLength += (int)got;
  }
  return f->bufferLength;
}

// Bytes from offset up to want (fewer near the end of the file), without copying.
const unsigned char* Bytes(TextFile* f, int64_t offset, int want, int* available) {
  int64_t left = f->size - offset;
  if (left < want) want = left > 0 ? (int)left : 0;
  if (f->mem) {
    *available = want;
    return f->mem + offset;
  }
  if (offset < f->bufferStart || offset + want > f->bufferStart + f->bufferLength) {
    FillBuffer(f, offset);
  }
  int64_t inBuffer = f->bufferStart + f->bufferLength - offset;
  *available = inBuffer < want ? (inBuffer > 0 ? (int)inBuffer : 0) : want;
  return f->buffer + (offset - f->bufferStart);
}

// A character's bytes under the file's encoding; a stray byte counts alone,
// so a lead byte never swallows the CR, LF or NUL after it.
int CharLength(int encoding, const unsigned char* s, int available) {
  return encoding == Utf8 ? CharLengthUtf8(s, available) : CharLengthCp932(s, available);
}

// Whole-file UTF-8 test, a chunk at a time; a sequence cut by a chunk border
// is checked again at the start of the next chunk.
int WholeFileIsUtf8(TextFile* f) {
  int64_t offset = f->bodyStart;
  while (offset < f->size) {
    int available = 0;
    const unsigned char* s = Bytes(f, offset, ReadBufferSize, &available);
    if (available <= 0) return 0;  // unreadable part: not UTF-8 we can vouch for
    int i = 0;
    while (i < available) {
      if (s[i] < 0x80) {
        ++i;
        continue;
      }
      int n = CharLengthUtf8(s + i, available - i);
      if (n == 1) {  // a byte of 0x80 or more on its own: invalid, or cut off
        // Cut off by the chunk, not by the file: read on from here.
        if (available - i < 4 && offset + available < f->size && i > 0) break;
        return 0;
      }
      i += n;
    }
    offset += i;
  }
  return 1;
}

TextFileHandle Open(TextFile* f, TextFileHandle handle) {
  f->inUse = 1;
  f->position = 0;
  f->bodyStart = 0;
  f->bufferStart = 0;
  f->bufferLength = 0;
  int available = 0;
  const unsigned char* head = Bytes(f, 0, 3, &available);
  if (available == 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
    f->bodyStart = 3;
    f->encoding = Utf8;
  } else {
    f->encoding = WholeFileIsUtf8(f) ? Utf8 : Cp932;
  }
  f->position = f->bodyStart;
  return handle;
}

}  // namespace

TextFileHandle OpenTextFileUpTo(const char* path, int64_t maxBytes, int64_t* size) {
  if (size) *size = 0;
  if (!path) return 0;
  TextFileHandle handle = FreeSlot();
  if (!handle) return 0;
  int64_t bytes = 0;
  int fd = OpenInputFile(path, &bytes);
  if (fd < 0) return 0;
  if (size) *size = bytes;
  // Before the encoding is detected: that reads the whole file.
  if (bytes > maxBytes) {
    close(fd);
    return 0;
  }
  TextFile* f = &Files[handle - 1];
  f->fd = fd;
  f->mem = nullptr;
  f->size = bytes;
  return Open(f, handle);
}

TextFileHandle OpenTextFile(const char* path) { return OpenTextFileUpTo(path, INT64_MAX, nullptr); }

TextFileHandle OpenTextMemory(const char* data, int64_t size) {
  if (size < 0 || (!data && size > 0)) return 0;
  TextFileHandle handle = FreeSlot();
  if (!handle) return 0;
  static const unsigned char empty[1] = {0};
  TextFile* f = &Files[handle - 1];
  f->fd = -1;
  f->mem = data ? reinterpret_cast<const unsigned char*>(data) : empty;
  f->size = size;
  return Open(f, handle);
}

void CloseTextFile(TextFileHandle handle) {
  TextFile* f = Lookup(handle);
  if (!f) return;
  if (f->fd >= 0) close(f->fd);
  f->fd = -1;
  f->mem = nullptr;
  f->inUse = 0;
}

int SeekTextFile(TextFileHandle handle, int64_t offset) {
  TextFile* f = Lookup(handle);
  if (!f || offset < 0 || offset > f->size) return -1;
  f->position = offset < f->bodyStart ? f->bodyStart : offset;
  return 0;
}

int IsTextFileAtEnd(TextFileHandle handle) {
  TextFile* f = Lookup(handle);
  return !f || f->position >= f->size;
}

int64_t TellTextFile(TextFileHandle handle) {
  TextFile* f = Lookup(handle);
  return f ? f->position : -1;
}

int ReadTextLine(TextFileHandle handle, char buffer[256]) {
  TextFile* f = Lookup(handle);
  if (!f || f->position >= f->size) return -1;
  int available = 0;
  const unsigned char* s = Bytes(f, f->position, WindowSize, &available);
  if (available <= 0) {
    // The file shrank or cannot be read any more: treat it as ended.
    f->position = f->size;
    return -1;
  }
  int window = available < LineLimit ? available : LineLimit;
  int length = 0;
  int64_t advance = -1;
  while (length < window) {
    unsigned char c = s[length];
    if (c == 0) {
      advance = window;
      break;
    }
    if (c == '\r' && length + 1 < available && s[length + 1] == '\n') {
      advance = length + 2;
      break;
    }
    int n = CharLength(f->encoding, s + length, available - length);
    if (length + n > LineLimit) break;  // the character starts the next piece
    length += n;
  }
  if (advance < 0) {
    // A full piece: a CR LF right after it still belongs to this line.
    if (length + 1 < available && s[length] == '\r' && s[length + 1] == '\n') {
      advance = length + 2;
    } else {
      advance = length;
    }
  }
  std::memcpy(buffer, s, (size_t)length);
  buffer[length] = 0;
  f->position += advance;
  return length;
}

int TextLineNumberAt(TextFileHandle handle, int64_t offset) {
  TextFile* f = Lookup(handle);
  if (!f) return 0;
  if (offset > f->size) offset = f->size;
  int64_t lines = 1;
  // A CR at a chunk's end pairs with the LF that starts the next one.
  bool afterCr = false;
  for (int64_t at = 0; at < offset;) {
    int want = offset - at < ReadBufferSize ? (int)(offset - at) : ReadBufferSize;
    int available = 0;
    const unsigned char* s = Bytes(f, at, want, &available);
    if (available <= 0) break;
    for (int i = 0; i < available; ++i) {
      if (s[i] == '\n' && afterCr) ++lines;
      afterCr = s[i] == '\r';
    }
    at += available;
  }
  return lines > 0x7FFFFFFF ? 0x7FFFFFFF : (int)lines;
}

void ResetLineReaderModule() {
  for (int i = 0; i < MaxOpenTextFiles; ++i) CloseTextFile(i + 1);
}
