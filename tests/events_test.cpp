// The events file of a scripted performance: its lines, its errors, and how
// its events reach the key and mouse sampling.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/events.h"
#include "platform/sys.h"
#include "tests/support.h"
#include "ui/input.h"

namespace {

// What one parse gives: its return code, the events read, and the message written into the error
// buffer.
struct Result {
  int code;
  EventScript script;
  std::string error;
};

Result Parse(const std::string& text) {
  Result r{};
  // "unset" stays in the message if the parser writes none; the name "show.events" makes each
  // message start with "show.events:" and the line number.
  char error[300] = "unset";
  r.code = ParseEventScript(text.c_str(), "show.events", &r.script, error, sizeof error);
  r.error = error;
  return r;
}

}  // namespace

TEST(Events, KeyNamesAndScanCodes) {
  struct Case {
    const char* name;
    int code;
  } cases[] = {
      {"Right", KeyRight}, {"KeyRight", KeyRight}, {"right", KeyRight}, {"F12", KeyF12},
      {"f1", KeyF1},       {"Escape", KeyEscape},  {"Return", KeyReturn}, {"1", Key1},
      {"0", Key0},         {"R", KeyR},            {"Space", KeySpace},   {"Key", -1},
      {"Enter", -1},       {"", -1},               {"F13", -1},
  };
  // Names are matched without regard to case, with or without a "Key" prefix; an unknown name, a
  // bare "Key", "Enter", "F13" and the empty name give -1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ScanCodeOfKeyName(c.name), c.code);
  }
}

TEST(Events, LinesBecomeEventsInFrameOrder) {
  // The lines mix a CR LF comment, a blank line, a trailing comment, tabs, a scan code in hex and
  // in decimal, upper-case words and a last line with no newline.
  Result r = Parse(
      "# a scripted set\r\n"
      "\n"
      "200 move 320 240   # to the middle\n"
      "120 key Right down\n"
      "130 key 0x1C up\n"
      "120\tkey\t28\tdown\n"
      "200 button left down\n"
      "210 button middle up\n"
      "215 wheel -3\n"
      "5 KEY f1 DOWN");  // no newline at the end
  ASSERT_EQ(r.code, 0) << r.error;
  // Events come out sorted by frame, and events of one frame keep file order: at frame 120 Right
  // comes before code 28; 0x1C and 28 both give KeyReturn. For buttons, a holds 1 for left and 4
  // for middle.
  struct Want {
    int frame, kind, a, b;
  } want[] = {
      {5, EventKey, KeyF1, 1},     {120, EventKey, KeyRight, 1}, {120, EventKey, KeyReturn, 1},
      {130, EventKey, KeyReturn, 0}, {200, EventMove, 320, 240},   {200, EventButton, 1, 1},
      {210, EventButton, 4, 0},    {215, EventWheel, -3, 0},
  };
  ASSERT_EQ(r.script.events.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    const ScriptedEvent& e = r.script.events[i];
    EXPECT_EQ(e.frame, want[i].frame);
    EXPECT_EQ(e.kind, want[i].kind);
    EXPECT_EQ(e.a, want[i].a);
    // A wheel event carries only its turn in a, so b is not checked.
    if (e.kind != EventWheel) {
      EXPECT_EQ(e.b, want[i].b);
    }
  }
}

// Text as editors save it: a byte-order mark, CR LF line ends, numbers with
// leading zeros. The line limit counts the line, not its end.
TEST(Events, EditorFormsOfTheSameLines) {
  // "7 key A down" is 12 characters, so 188 spaces make exactly 200, the longest line allowed; one
  // more space is rejected below.
  const std::string padded = "7 key A down" + std::string(188, ' ');  // 200 characters
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* what;
    std::string text;
    int frame;
  } cases[] = {
      {"a byte-order mark", bom + "7 key A down\n", 7},
      {"a byte-order mark before a comment", bom + "# set\r\n7 key A down\r\n", 7},
      {"200 characters, LF", padded + "\n", 7},
      {"200 characters, CR LF", padded + "\r\n", 7},
      {"200 characters, CR LF, last line", "\n" + padded + "\r\n", 7},
      {"a leading zero is decimal", "010 key A down\n", 10},
      {"leading zeros are decimal", "0009 key A down\n", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result r = Parse(c.text);
    EXPECT_EQ(r.code, 0) << r.error;
    EXPECT_EQ(r.script.events.size(), 1u);
    // Skips the field checks when the count is wrong, so an empty event list is never indexed.
    if (r.script.events.size() != 1u) continue;
    EXPECT_EQ(r.script.events[0].frame, c.frame);
    EXPECT_EQ(r.script.events[0].a, KeyA);
  }
}

TEST(Events, WrongLinesNameTheFileAndLine) {
  struct Case {
    std::string text;
    const char* error;  // the whole message begins with it
  } cases[] = {
      {"10 key Right down\nten key Right down\n", "show.events:2: the line must start with a frame number"},
      {"-1 key Right down\n", "show.events:1: the line must start with a frame number"},
      {"99999999 key A up\n", "show.events:1: the line must start with a frame number"},
      {"# only\n\n12\n", "show.events:3: a frame number needs an event"},
      {"1 key Rigth down\n", "show.events:1: unknown key 'Rigth'"},
      {"1 key 0x100 down\n", "show.events:1: unknown key '0x100'"},
      {"1 key 0 up\n1 key Right pressed\n", "show.events:2: a key goes 'down' or 'up', not 'pressed'"},
      {"1 key Right\n", "show.events:1: 'key' is written 'FRAME key NAME down|up'"},
      {"1 key Right down now\n", "show.events:1: 'key' is written"},
      {"1 move 640 10\n", "show.events:1: the pointer goes to X 0..639 and Y 0..479, not '640 10'"},
      {"1 move 10 -1\n", "show.events:1: the pointer goes to"},
      {"1 move 10\n", "show.events:1: 'move' is written 'FRAME move X Y'"},
      {"1 button side down\n", "show.events:1: a button is left, right or middle, not 'side'"},
      {"1 button left click\n", "show.events:1: a button goes 'down' or 'up'"},
      {"1 wheel 0\n", "show.events:1: the wheel turns"},
      {"1 wheel lots\n", "show.events:1: the wheel turns"},
      {"1 jump\n", "show.events:1: unknown event 'jump'"},
      {"1 a b c d e f g\n", "show.events:1: too many words"},
      {"\n\n\n1 key A down" + std::string(300, ' ') + "\n", "show.events:4: the line is longer than 200"},
      // The limit is the same whatever ends the line.
      {"1 key A down" + std::string(189, ' ') + "\n", "show.events:1: the line is longer than 200"},
      {"1 key A down" + std::string(189, ' ') + "\r\n", "show.events:1: the line is longer than 200"},
      // A byte-order mark counts only at the very start.
      {"1 key A down\n\xEF\xBB\xBF" "2 key A up\n", "show.events:2: the line must start with a frame number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result r = Parse(c.text);
    EXPECT_EQ(r.code, -1);
    // rfind from position 0 only matches at the start, so this checks the message begins with the
    // expected text.
    EXPECT_EQ(r.error.rfind(c.error, 0), 0u) << r.error;
    // A failed parse keeps none of the events read before the wrong line.
    EXPECT_TRUE(r.script.events.empty());
  }
}

TEST(Events, FilesThatCannotBeUsed) {
  TempDir dir;
  dir.Write("nul.events", std::string("1 key A down\n2 key A\0up\n", 24));
  // A pipe nobody writes into would hold the program at its start for good.
  ASSERT_EQ(mkfifo(dir.File("pipe.events").c_str(), 0600), 0);
  struct Case {
    std::string path;
    const char* error;
  } cases[] = {
      {dir.File("missing.events"), "missing.events: cannot read it: No such file or directory"},
      {dir.path, "cannot read it"},  // a folder
      {dir.File("nul.events"), "nul.events:2: a NUL byte"},
      {dir.File("pipe.events"), "pipe.events: cannot read it: not a regular file"},
      {"/dev/null", "/dev/null: cannot read it: not a regular file"},
  };
  // The file names are full temporary paths, so the message is checked by containment, not by its
  // start.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EventScript script;
    char error[300];
    EXPECT_EQ(ReadEventScript(c.path.c_str(), &script, error, sizeof error), -1);
    // A folder is only checked for "cannot read it", since its full message is not given.
    EXPECT_NE(std::string(error).find(c.error), std::string::npos) << error;
  }
}

// The events reach SampleKeyboard and SampleMouse before the frame they name.
TEST(Events, PlayedEventsAreWhatTheNextSamplingSees) {
  // Sampling needs the virtual platform running; it is stopped at the end of the test.
  StartVirtualPlatform();
  Result r = Parse(
      "3 key R down\n"
      "3 move 100 50\n"
      "3 button right down\n"
      "3 wheel 2\n"
      "3 wheel 1\n"
      "5 key R up\n"
      "5 button right up\n");
  ASSERT_EQ(r.code, 0) << r.error;
  // Each step plays events up to its frame and then samples. R pressed at frame 3 is held 1 frame,
  // then 2 at frame 4, and 0 once released at frame 5; the right button counts the same way in
  // buttons[1], while the left stays 0. The wheel's 2 and 1 add to 3 at frame 3 and read 0 at the
  // next sampling. The pointer stays at 100, 50 after its move.
  struct Step {
    int frame, heldR, x, y, rightHeld, wheel;
  } steps[] = {
      {2, 0, 0, 0, 0, 0}, {3, 1, 100, 50, 1, 3}, {4, 2, 100, 50, 2, 0}, {5, 0, 100, 50, 0, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.frame);
    PlayEventsUpTo(&r.script, s.frame);
    SampleKeyboard();
    SampleMouse();
    EXPECT_EQ(Input.KeyHeldFrames[KeyR], s.heldR);
    EXPECT_EQ(Input.MouseState.x, s.x);
    EXPECT_EQ(Input.MouseState.y, s.y);
    EXPECT_EQ(Input.MouseState.buttons[0], 0);
    EXPECT_EQ(Input.MouseState.buttons[1], s.rightHeld);
    EXPECT_EQ(Input.MouseState.wheel, s.wheel);
  }
  StopVirtualPlatform();
}
