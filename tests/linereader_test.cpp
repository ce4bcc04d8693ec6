#include <cstring>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tests/support.h"

namespace {

struct Piece {
  std::string text;
  int64_t positionAfter;
};

// Every line of a handle until the end, with the position after each.
std::vector<Piece> ReadAll(TextFileHandle file) {
  std::vector<Piece> pieces;
  char line[256];
  while (!IsTextFileAtEnd(file) && pieces.size() < 100000) {
    int n = ReadTextLine(file, line);
    if (n < 0) break;
    EXPECT_EQ((size_t)n, std::string(line).size());
    pieces.push_back({std::string(line, (size_t)n), TellTextFile(file)});
  }
  return pieces;
}

std::string Repeat(const std::string& s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

class LineReader : public ::testing::Test {
 protected:
  void SetUp() override { ResetLineReaderModule(); }
  void TearDown() override { ResetLineReaderModule(); }

  // The same bytes through a file and through memory must read the same.
  std::vector<Piece> ReadBoth(const std::string& bytes) {
    dir.Write("t.ini", bytes);
    TextFileHandle file = OpenTextFile(dir.File("t.ini").c_str());
    EXPECT_NE(file, 0);
    std::vector<Piece> fromFile = ReadAll(file);
    CloseTextFile(file);
    TextFileHandle mem = OpenTextMemory(bytes.data(), (int64_t)bytes.size());
    EXPECT_NE(mem, 0);
    std::vector<Piece> fromMemory = ReadAll(mem);
    CloseTextFile(mem);
    EXPECT_EQ(fromFile.size(), fromMemory.size());
    for (size_t i = 0; i < fromFile.size() && i < fromMemory.size(); ++i) {
      EXPECT_EQ(fromFile[i].text, fromMemory[i].text) << "piece " << i;
      EXPECT_EQ(fromFile[i].positionAfter, fromMemory[i].positionAfter) << "piece " << i;
    }
    return fromFile;
  }

  TempDir dir;
};

TEST_F(LineReader, SplitsLinesByTheRules) {
  const std::string a254(254, 'a'), a255(255, 'a'), x300(300, 'x');
  // cp932: 0x82 0xA0 is one two-byte character (and not UTF-8, so the file is cp932).
  const std::string sjis = "\x82\xA0";
  // UTF-8: "あ" is three bytes.
  const std::string utf = "\xE3\x81\x82";
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Piece> expected;
  } cases[] = {
      {"CR LF ends lines and is removed", "#RED\r\n50\r\n\r\nlast",
       {{"#RED", 6}, {"50", 10}, {"", 12}, {"last", 16}}},
      {"bare LF and bare CR stay in the line", "a\nb\rc\r\n", {{"a\nb\rc", 7}}},
      {"LF-only file is read in 255-byte pieces", Repeat("#RED\n50\n", 40),
       {{Repeat("#RED\n50\n", 40).substr(0, 255), 255}, {Repeat("#RED\n50\n", 40).substr(255), 320}}},
      {"a line of exactly 255 bytes is one line", a255 + "\r\nnext\r\n",
       {{a255, 257}, {"next", 263}}},
      {"CR LF straddling the 255th byte still ends the line", a254 + "\r\nz",
       {{a254, 256}, {"z", 257}}},
      {"600-byte cp932 line never splits a character",
       a254 + Repeat(sjis, 173) + "\r\nnext",
       {{a254, 254}, {Repeat(sjis, 127), 508}, {Repeat(sjis, 46), 602}, {"next", 606}}},
      {"600-byte UTF-8 line never splits a character",
       std::string(253, 'a') + Repeat(utf, 115) + "bb\r\n",
       {{std::string(253, 'a'), 253}, {Repeat(utf, 85), 508}, {Repeat(utf, 30) + "bb", 602}}},
      {"NUL ends the line and skips the rest of its 255 bytes",
       "ab" + std::string(1, '\0') + "cd\r\nef\r\n" + x300 + "\r\n",
       {{"ab", 255}, {std::string(56, 'x'), 313}}},
      {"NUL as the first byte gives an empty line", std::string(1, '\0') + "#RED\r\n",
       {{"", 7}}},
      {"UTF-8 BOM is skipped", "\xEF\xBB\xBF#RED\r\n5", {{"#RED", 9}, {"5", 10}}},
      {"cp932 lead byte before CR LF does not swallow the line end",
       "ab\x82\r\ncd\x82\xA0", {{"ab\x82", 5}, {"cd\x82\xA0", 9}}},
      {"truncated UTF-8 at the end of the file", "ab\xE3\x81", {{"ab\xE3\x81", 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Piece> got = ReadBoth(c.bytes);
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, c.expected[i].text) << "piece " << i;
      EXPECT_EQ(got[i].positionAfter, c.expected[i].positionAfter) << "piece " << i;
    }
  }
}

// The encoding is decided by the whole file, not by its first buffer: a first
// line of 253 ASCII bytes and "あ" reads as 253 + the rest in UTF-8, but in
// cp932 0xE3 0x81 is one two-byte character that still fits into 255 bytes.
TEST_F(LineReader, EncodingIsDecidedByTheWholeFile) {
  const std::string first = std::string(253, 'a') + "\xE3\x81\x82" + "\r\n";
  // A three-byte character across the 64 KiB mark keeps the file valid UTF-8.
  std::string valid = first + std::string(65536 - first.size() - 1, 'b') + "\xE3\x81\x82\r\n";
  std::string invalid = first + std::string(100000, 'b') + "\x82\xA0\r\n";
  std::vector<Piece> asUtf8 = ReadBoth(valid);
  ASSERT_GE(asUtf8.size(), 2u);
  EXPECT_EQ(asUtf8[0].text.size(), 253u);
  EXPECT_EQ(asUtf8[1].text, "\xE3\x81\x82");
  std::vector<Piece> asCp932 = ReadBoth(invalid);
  ASSERT_GE(asCp932.size(), 2u);
  EXPECT_EQ(asCp932[0].text.size(), 255u);
  EXPECT_EQ(asCp932[1].text, "\x82");
}

TEST_F(LineReader, SeekAndTellAreExactBytePositions) {
  const std::string bytes = "\xEF\xBB\xBF#IF\r\n88200\r\n#TITLE\r\nx\r\n";
  dir.Write("t.ini", bytes);
  TextFileHandle file = OpenTextFile(dir.File("t.ini").c_str());
  ASSERT_NE(file, 0);
  EXPECT_EQ(TellTextFile(file), 3);  // after the BOM
  char line[256];
  ASSERT_EQ(ReadTextLine(file, line), 3);
  ASSERT_EQ(ReadTextLine(file, line), 5);
  EXPECT_EQ(TellTextFile(file), 15);
  // Back to the start: the BOM is skipped again.
  EXPECT_EQ(SeekTextFile(file, 0), 0);
  EXPECT_EQ(TellTextFile(file), 3);
  EXPECT_EQ(SeekTextFile(file, 15), 0);
  ASSERT_EQ(ReadTextLine(file, line), 6);
  EXPECT_STREQ(line, "#TITLE");
  // Out of range: refused, position kept.
  EXPECT_EQ(SeekTextFile(file, -1), -1);
  EXPECT_EQ(SeekTextFile(file, (int64_t)bytes.size() + 1), -1);
  EXPECT_EQ(TellTextFile(file), 23);
  EXPECT_EQ(SeekTextFile(file, (int64_t)bytes.size()), 0);
  EXPECT_TRUE(IsTextFileAtEnd(file));
  std::strcpy(line, "kept");
  EXPECT_EQ(ReadTextLine(file, line), -1);
  EXPECT_STREQ(line, "kept");
  CloseTextFile(file);
}

TEST_F(LineReader, HandlesAndFailures) {
  EXPECT_EQ(OpenTextFile(dir.File("missing.ini").c_str()), 0);
  EXPECT_EQ(OpenTextFile(dir.path.c_str()), 0);  // a folder
  EXPECT_EQ(OpenTextFile(nullptr), 0);
  EXPECT_EQ(OpenTextMemory("x", -1), 0);

  dir.Write("empty.ini", "");
  TextFileHandle empty = OpenTextFile(dir.File("empty.ini").c_str());
  ASSERT_NE(empty, 0);
  EXPECT_TRUE(IsTextFileAtEnd(empty));
  CloseTextFile(empty);

  // Eight at once; a ninth is refused until one closes.
  dir.Write("a.ini", "a\r\n");
  std::vector<TextFileHandle> open;
  for (int i = 0; i < 8; ++i) {
    open.push_back(OpenTextFile(dir.File("a.ini").c_str()));
    EXPECT_NE(open.back(), 0);
  }
  EXPECT_EQ(OpenTextFile(dir.File("a.ini").c_str()), 0);
  CloseTextFile(open[3]);
  // A closed handle reads nothing.
  char line[256] = "kept";
  EXPECT_EQ(ReadTextLine(open[3], line), -1);
  EXPECT_STREQ(line, "kept");
  EXPECT_NE(OpenTextFile(dir.File("a.ini").c_str()), 0);
  EXPECT_EQ(ReadTextLine(0, line), -1);
  EXPECT_EQ(ReadTextLine(99, line), -1);
  EXPECT_TRUE(IsTextFileAtEnd(-5));
}

// A character that starts near the 255-byte limit either fits whole or
// starts the next piece; its trail bytes are never taken for stray bytes.
TEST_F(LineReader, CharactersAtTheEndOfAPieceAreNeverSplit) {
  const std::string four = "\xF0\x9F\x8E\xB5";  // U+1F3B5, four bytes in UTF-8
  const std::string three = "\xE3\x81\x82";      // three bytes
  const std::string sjis = "\x82\xA0";            // one cp932 character
  struct Case {
    const char* name;
    int before;  // ASCII bytes ahead of the character
    std::string character;
  } cases[] = {
      {"UTF-8, four bytes from byte 251: fits", 251, four},
      {"UTF-8, four bytes from byte 252: next piece", 252, four},
      {"UTF-8, four bytes from byte 253: next piece", 253, four},
      {"UTF-8, four bytes from byte 254: next piece", 254, four},
      {"UTF-8, three bytes from byte 253: next piece", 253, three},
      {"UTF-8, three bytes from byte 254: next piece", 254, three},
      {"cp932, two bytes from byte 254: next piece", 254, sjis},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string head((size_t)c.before, 'a');
    const int n = (int)c.character.size();
    const int64_t end = c.before + n + 2 + 4;
    std::vector<Piece> got = ReadBoth(head + c.character + "\r\nnext");
    std::vector<Piece> expected;
    if (c.before + n <= 255) {
      expected = {{head + c.character, c.before + n + 2}, {"next", end}};
    } else {
      expected = {{head, c.before}, {c.character, c.before + n + 2}, {"next", end}};
    }
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, expected[i].text) << "piece " << i;
      EXPECT_EQ(got[i].positionAfter, expected[i].positionAfter) << "piece " << i;
    }
  }
}

TEST_F(LineReader, TenMegabyteLineWithoutLineEndIsReadInPieces) {
  const int64_t size = 10 * 1024 * 1024;
  dir.Write("big.ini", std::string((size_t)size, 'q'));
  TextFileHandle file = OpenTextFile(dir.File("big.ini").c_str());
  ASSERT_NE(file, 0);
  char line[256];
  int64_t pieces = 0, total = 0;
  int n;
  while ((n = ReadTextLine(file, line)) >= 0) {
    ++pieces;
    total += n;
    if (n != 255 && TellTextFile(file) != size) ADD_FAILURE() << "short piece " << n;
  }
  EXPECT_EQ(total, size);
  EXPECT_EQ(pieces, (size + 254) / 255);
  CloseTextFile(file);
}

}  // namespace

// Line numbers as an editor shows them: only CR LF ends a line, also across
// the reader's 64 KiB chunks and inside lines read in pieces.
TEST_F(LineReader, LineNumbersCountCrLfLineEndsOnly) {
  const std::string chunkEdge = std::string(65535, 'x') + "\r\ny\r\nz";
  struct Case {
    const char* name;
    std::string bytes;
    int64_t offset;
    int line;
  } cases[] = {
      {"the first byte", "a\r\nb\r\n", 0, 1},
      {"after one CR LF", "a\r\nb\r\n", 3, 2},
      {"on the LF of a CR LF", "a\r\nb\r\n", 2, 1},
      {"bare LFs do not count", "a\nb\nc\r\nd", 7, 2},
      {"a bare CR does not count", "a\rb\r\nc", 5, 2},
      {"a long line is one line", std::string(600, 'a') + "\r\n#X", 602, 2},
      {"a BOM is no line", "\xEF\xBB\xBF" "a\r\nb", 6, 2},
      {"a CR LF across the chunk border", chunkEdge, 65537, 2},
      {"and one after it", chunkEdge, 65540, 3},
      {"past the end counts to the end", "a\r\nb\r\n", 99, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("t.ini", c.bytes);
    TextFileHandle file = OpenTextFile(dir.File("t.ini").c_str());
    ASSERT_NE(file, 0);
    const std::vector<Piece> whole = ReadAll(file);
    ASSERT_EQ(SeekTextFile(file, 0), 0);
    // Asked between two reads, the count leaves the reading where it was.
    char line[256];
    ASSERT_GE(ReadTextLine(file, line), 0);
    EXPECT_EQ(TextLineNumberAt(file, c.offset), c.line);
    std::vector<Piece> rest = ReadAll(file);
    rest.insert(rest.begin(), Piece{line, 0});
    ASSERT_EQ(rest.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(rest[i].text, whole[i].text) << "piece " << i;
    CloseTextFile(file);
    TextFileHandle mem = OpenTextMemory(c.bytes.data(), (int64_t)c.bytes.size());
    EXPECT_EQ(TextLineNumberAt(mem, c.offset), c.line);
    CloseTextFile(mem);
  }
  EXPECT_EQ(TextLineNumberAt(0, 0), 0);
}
