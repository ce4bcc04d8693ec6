// The README and the manual page against the program: every option of the
// help is documented, the keys of the help are in the manual's KEYS section,
// and the frame log's fields are the ones the documents name.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/options.h"
#include "platform/sys.h"
#include "tests/support.h"

namespace {

// Reads a file of the source tree as raw bytes; a file that cannot be opened gives an empty
// string, so the tests below fail on their find checks rather than stopping.
std::string ReadSource(const std::string& name) {
  std::ifstream in(std::string(VJ_SOURCE_DIR) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Captures what PrintUsage writes by handing it an in-memory stream; text and size hold the whole
// output only once the stream is closed, so fclose must come before the copy, and the buffer the
// stream allocated is freed here.
std::string Usage() {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  PrintUsage(out);
  std::fclose(out);
  std::string usage(text, size);
  std::free(text);
  return usage;
}

// Collects capture group 1 of every match, so each pattern needs one group; the set drops repeats
// and sorts what it keeps.
std::set<std::string> Matches(const std::string& text, const std::string& pattern) {
  std::set<std::string> found;
  std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    found.insert((*it)[1].str());
  return found;
}

// The groff text of one section of the manual, up to the next.
std::string ManSection(const std::string& man, const std::string& name) {
  // The header must sit on a line of its own, as ".SH KEYS" followed by a newline; a missing
  // section gives an empty string.
  size_t start = man.find(".SH " + name + "\n");
  if (start == std::string::npos) return "";
  // Searching from start + 1 skips the section's own header; the text returned keeps that header
  // and stops before the newline of the next one, or runs to the end of the file.
  size_t end = man.find("\n.SH ", start + 1);
  return man.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

TEST(Docs, EveryOptionOfTheHelpIsInTheManualAndTheReadme) {
  const std::string usage = Usage(), readme = ReadSource("README.md");
  const std::string man = ManSection(ReadSource("data/vj-vorel.1"), "OPTIONS");
  std::set<std::string> options = Matches(usage, "\\n  (--[a-z-]+)");
  // Guards against a pattern that matches nothing, which would let the loop below pass with no
  // option checked.
  EXPECT_TRUE(options.count("--default-show") && options.count("--list-displays")) << usage;
  for (const std::string& option : options) {
    // In groff every hyphen is written "\-".
    std::string groff = std::regex_replace(option, std::regex("-"), "\\-");
    EXPECT_NE(man.find(groff), std::string::npos) << option << " is not in the manual's OPTIONS";
    // The README is searched as a whole and in plain form, not by section.
    EXPECT_NE(readme.find(option), std::string::npos) << option << " is not in the README";
  }
}

TEST(Docs, TheKeysOfTheHelpAreInTheManualsKeysSection) {
  const std::string usage = Usage(), keys = ManSection(ReadSource("data/vj-vorel.1"), "KEYS");
  ASSERT_FALSE(keys.empty()) << "the manual has no KEYS section";
  // Only the text from "Keys," on is searched, so options above it are not taken for key names.
  std::string help = usage.substr(usage.find("Keys,"));
  // Matches function keys, "Escape" and one-letter chords such as "C+T".
  std::set<std::string> named = Matches(help, "\\b(F[0-9]+|Escape|[A-Z]\\+[A-Z])\\b");
  EXPECT_TRUE(named.count("F1") && named.count("F12") && named.count("Escape") && named.count("C+T")) << help;
  for (const std::string& key : named) {
    // A chord is written with spaced plus in the manual: "C+T" is looked for as "C + T"; other
    // names are looked for unchanged.
    std::string groff = key.size() == 3 && key[1] == '+' ? std::string(1, key[0]) + " + " + key[2] : key;
    EXPECT_NE(keys.find(groff), std::string::npos) << key << " is in --help but not in the manual's KEYS";
  }
  // What to do once the window is up.
  EXPECT_NE(help.find("F1"), std::string::npos);
  EXPECT_NE(keys.find("60 frames"), std::string::npos);
}

namespace {

// Frame hook for the test below: it asks the program to close when frame 10 comes, and the test
// then expects nine log lines.
void CloseAfterTen(int frame, void*) {
  if (frame == 10) VirtualRequestClose();
}

}  // namespace

// The fields the documents name, one word each, are the fields of every line
// the program writes.
TEST(Docs, TheFrameLogHasTheFieldsTheDocumentsName) {
  const std::string fieldsLine = "FRAME WORK INTERVAL SWITCHED CPU";
  EXPECT_NE(ReadSource("data/vj-vorel.1").find("\n" + fieldsLine + "\n"), std::string::npos);
  // In the README the line is indented four spaces, a Markdown code block.
  EXPECT_NE(ReadSource("README.md").find("    " + fieldsLine + "\n"), std::string::npos);
  std::istringstream named(fieldsLine);
  // The words split on whitespace give the field names; their count is what every log line must
  // match.
  const std::vector<std::string> fields{std::istream_iterator<std::string>(named), {}};

  TempDir show;
  ChangeDir in(show.path);
  StartVirtualPlatform();
  PlatformShutdown();  // RunProgram initialises the platform itself
  UseVirtualBackend(1);
  VirtualSetFrameHook(CloseAfterTen, nullptr);
  const std::string log = show.File("frames.txt");
  ASSERT_EQ(StartFrameLog(log.c_str(), 0), 0);
  // The program's error output is captured and dropped so that it does not mix with the test's
  // output.
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunProgram(), 0);
  testing::internal::GetCapturedStderr();
  // The hook is cleared so that later runs are not closed at frame 10.
  VirtualSetFrameHook(nullptr, nullptr);

  std::ifstream lines(log);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> values{std::istream_iterator<std::string>(words), {}};
    ASSERT_EQ(values.size(), fields.size()) << line;
    EXPECT_EQ(std::stoi(values[0]), number) << "FRAME counts from 0";
    EXPECT_TRUE(values[3] == "0" || values[3] == "1") << "SWITCHED: " << line;
    // stod throws on a value that is not a number, which fails the test as well.
    for (const std::string& v : values) EXPECT_GE(std::stod(v), 0.0) << line;
    ++number;
  }
  EXPECT_EQ(number, 9) << "one line for each frame that ran to its end";
}

TEST(Docs, TheManualNamesItsFilesUnderTheInstallPrefix) {
  const std::string files = ManSection(ReadSource("data/vj-vorel.1"), "FILES");
  // The manual is read before the build substitutes the install prefix, so the placeholder itself
  // must be there and no fixed path.
  EXPECT_NE(files.find("@CMAKE_INSTALL_PREFIX@/share/vj-vorel/system"), std::string::npos) << files;
  EXPECT_EQ(files.find("/usr/local"), std::string::npos) << "a fixed prefix: " << files;
  // The manual's names are written with the groff hyphen escape, except the show folder's path.
  for (const char* written : {"vj\\-vorel.lock", "screen shot", "frame\\-log", "render", "fontconfig", "vj-vorel/show"})
    EXPECT_NE(files.find(written), std::string::npos) << written;
}
