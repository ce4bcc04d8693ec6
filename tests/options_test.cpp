/*
 * Table-driven tests for the command-line parser ParseOptions. Each case's arguments get a program
 * name put in front and are parsed into a fresh ProgramOptions with an error buffer, and the
 * filled fields are then compared with the case. Accepted lines must return 0 with an empty error.
 * Refused lines must return 2 with a one-line message holding the expected reason, and must leave
 * the caller's options as they were. Across the cases, a value may come as the next argument or
 * after '=', the last of two conflicting flags wins, and --seconds becomes a frame count at 60
 * frames a second.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/options.h"

namespace {

// The outcome of one parse: the return code, the options as filled, and the error text copied out
// of the buffer.
struct Parsed {
  int result;
  ProgramOptions options;
  std::string error;
};

// Takes the vector by value, so putting the program name in front never changes the case table.
Parsed Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "vj-vorel");
  Parsed p{};
  // Starts as "unset" rather than empty, so an accepted line only passes the empty-error check if
  // the parser clears the buffer itself.
  char error[256] = "unset";
  // The size goes in as argc, and the vector's storage serves as argv.
  p.result = ParseOptions((int)args.size(), args.data(), &p.options, error, sizeof error);
  p.error = error;
  return p;
}

// Joins the arguments, each followed by a space, so a failing case's trace shows its whole command
// line.
std::string CommandLine(const std::vector<const char*>& args) {
  std::string line;
  for (const char* a : args) line += std::string(a) + " ";
  return line;
}

// Each row sets only the fields it needs; the rest keep the defaults declared in Case.
TEST(Options, AcceptedCommandLines) {
  using enum ProgramAction;
  // Aggregate rows fill the fields in order, so a row that sets a late field must also spell out
  // every field before it. The --default-show rows, for example, pass listen 0, device nullptr and
  // overwrite 0 to reach defaultShow 1.
  struct Case {
    std::vector<const char*> args;
    ProgramAction action;
    // -1 means not given. windowed is 0 after --fullscreen and 1 after --window.
    int windowed, display;
    const char* show;
    const char* frameLog = nullptr;
    const char* render = nullptr;
    // -1 when no --seconds is given. Otherwise seconds times 60: "20" gives 1200, "2.5" gives 150,
    // ".5" gives 30. "0.01" still gives 1 frame, while "0.001" is refused.
    int renderFrames = -1;
    const char* input = nullptr;
    // int64_t so that 4294967295, the largest accepted seed, fits; 4294967296 and -1 are refused.
    int64_t seed = -1;
    // listen is 1 after --listen with or without a device; "--listen=" gives no device name.
    int listen = 0;
    const char* device = nullptr;
    int overwrite = 0;
    int defaultShow = 0;
  } cases[] = {
      {{}, ProgramAction::PlayShow, -1, -1, nullptr},
      {{"--frame-log", "times.txt"}, ProgramAction::PlayShow, -1, -1, nullptr, "times.txt"},
      {{"--frame-log=/tmp/t", "gig"}, ProgramAction::PlayShow, -1, -1, "gig", "/tmp/t"},
      {{"--help"}, ProgramAction::PrintHelp, -1, -1, nullptr},
      {{"-h"}, ProgramAction::PrintHelp, -1, -1, nullptr},
      {{"--version"}, ProgramAction::PrintVersion, -1, -1, nullptr},
      {{"--fullscreen"}, ProgramAction::PlayShow, 0, -1, nullptr},
      {{"--window"}, ProgramAction::PlayShow, 1, -1, nullptr},
      {{"--fullscreen", "--window"}, ProgramAction::PlayShow, 1, -1, nullptr},  // the last one counts
      {{"--display", "1"}, ProgramAction::PlayShow, -1, 1, nullptr},
      {{"--display=0"}, ProgramAction::PlayShow, -1, 0, nullptr},
      {{"--show", "my show"}, ProgramAction::PlayShow, -1, -1, "my show"},
      {{"--show=/srv/set"}, ProgramAction::PlayShow, -1, -1, "/srv/set"},
      {{"gig"}, ProgramAction::PlayShow, -1, -1, "gig"},
      {{"--window", "gig", "--display", "2"}, ProgramAction::PlayShow, 1, 2, "gig"},
      {{"--render", "set.mp4"}, ProgramAction::RenderVideo, -1, -1, nullptr, nullptr, "set.mp4"},
      {{"gig", "--render=o.mp4", "--seconds", "20"}, ProgramAction::RenderVideo, -1, -1, "gig", nullptr, "o.mp4", 1200},
      {{"--render", "o.mp4", "--seconds=2.5"}, ProgramAction::RenderVideo, -1, -1, nullptr, nullptr, "o.mp4", 150},
      {{"--render", "o.mp4", "--seconds", "0.01"}, ProgramAction::RenderVideo, -1, -1, nullptr, nullptr, "o.mp4", 1},
      {{"--render", "o.mp4", "--input", "ev.txt", "--seed", "4294967295"}, ProgramAction::RenderVideo, -1, -1, nullptr,
       nullptr, "o.mp4", -1, "ev.txt", 4294967295LL},
      {{"--seed=0", "--render", "o.mp4"}, ProgramAction::RenderVideo, -1, -1, nullptr, nullptr, "o.mp4", -1, nullptr, 0},
      {{"--render", "o.mp4", "--help"}, ProgramAction::PrintHelp, -1, -1, nullptr, nullptr, "o.mp4"},
      {{"--listen"}, ProgramAction::PlayShow, -1, -1, nullptr, nullptr, nullptr, -1, nullptr, -1, 1, nullptr},
      {{"--listen", "Monitor of"}, ProgramAction::PlayShow, -1, -1, nullptr, nullptr, nullptr, -1, nullptr, -1, 1, "Monitor of"},
      {{"--listen=USB"}, ProgramAction::PlayShow, -1, -1, nullptr, nullptr, nullptr, -1, nullptr, -1, 1, "USB"},
      {{"--listen="}, ProgramAction::PlayShow, -1, -1, nullptr, nullptr, nullptr, -1, nullptr, -1, 1, nullptr},
      // A following option is no device name; a show folder goes before --listen.
      {{"--listen", "--window"}, ProgramAction::PlayShow, 1, -1, nullptr, nullptr, nullptr, -1, nullptr, -1, 1, nullptr},
      {{"gig", "--listen", "mixer"}, ProgramAction::PlayShow, -1, -1, "gig", nullptr, nullptr, -1, nullptr, -1, 1, "mixer"},
      {{"--show", "gig", "--listen"}, ProgramAction::PlayShow, -1, -1, "gig", nullptr, nullptr, -1, nullptr, -1, 1, nullptr},
      {{"--list-devices"}, ProgramAction::PrintCaptureDevices, -1, -1, nullptr},
      {{"--list-displays"}, ProgramAction::PrintDisplays, -1, -1, nullptr},
      // The desktop entry's line: the folder the file manager opens wins.
      {{"--default-show"}, ProgramAction::PlayShow, -1, -1, nullptr, nullptr, nullptr, -1, nullptr, -1, 0, nullptr, 0, 1},
      {{"--default-show", "/srv/gig"}, ProgramAction::PlayShow, -1, -1, "/srv/gig", nullptr, nullptr, -1, nullptr, -1, 0, nullptr, 0,
       1},
      // Seconds are decimal: a leading zero is no octal or hexadecimal prefix.
      {{"--render", "o.mp4", "--seconds", "010"}, ProgramAction::RenderVideo, -1, -1, nullptr, nullptr, "o.mp4", 600},
      {{"--render", "o.mp4", "--seconds", ".5"}, ProgramAction::RenderVideo, -1, -1, nullptr, nullptr, "o.mp4", 30},
      {{"--render", "o.mp4", "--seconds", "2."}, ProgramAction::RenderVideo, -1, -1, nullptr, nullptr, "o.mp4", 120},
      {{"--render", "o.mp4", "--overwrite"}, ProgramAction::RenderVideo, -1, -1, nullptr, nullptr, "o.mp4", -1, nullptr, -1, 0,
       nullptr, 1},
      {{"--overwrite", "--frame-log", "t"}, ProgramAction::PlayShow, -1, -1, nullptr, "t", nullptr, -1, nullptr, -1, 0, nullptr, 1},
  };
  // The ASSERT on the return code ends the whole test at the first refused line, so later rows
  // then go unchecked.
  for (const Case& c : cases) {
    Parsed p = Parse(c.args);
    SCOPED_TRACE(CommandLine(c.args));
    ASSERT_EQ(p.result, 0) << p.error;
    // Checks that an accepted line clears the "unset" text that Parse put in the buffer.
    EXPECT_EQ(p.error, "");
    EXPECT_EQ(p.options.action, c.action);
    EXPECT_EQ(p.options.windowed, c.windowed);
    EXPECT_EQ(p.options.display, c.display);
    // Maps null to "(none)" on both sides, so a missing or unexpected string prints readably when
    // it fails.
    EXPECT_STREQ(p.options.showFolder ? p.options.showFolder : "(none)", c.show ? c.show : "(none)");
    EXPECT_STREQ(p.options.frameLog ? p.options.frameLog : "(none)", c.frameLog ? c.frameLog : "(none)");
    EXPECT_STREQ(p.options.renderFile ? p.options.renderFile : "(none)", c.render ? c.render : "(none)");
    EXPECT_EQ(p.options.renderFrames, c.renderFrames);
    EXPECT_STREQ(p.options.inputFile ? p.options.inputFile : "(none)", c.input ? c.input : "(none)");
    // Compared as int64_t, so a row that sets no seed expects -1.
    EXPECT_EQ(p.options.seed, c.seed);
    EXPECT_EQ(p.options.listen, c.listen);
    EXPECT_STREQ(p.options.listenDevice ? p.options.listenDevice : "(none)", c.device ? c.device : "(none)");
    EXPECT_EQ(p.options.defaultShow, c.defaultShow);
    EXPECT_EQ(p.options.overwrite, c.overwrite);
  }
}

// Checks how --preview, --preview-display and --render-preview set the preview fields together
// with the action.
TEST(Options, ThePreviewAndThePerformersRender) {
  using enum ProgramAction;
  struct Case {
    std::vector<const char*> args;
    // previewDisplay is -1 unless given. Giving it also sets preview to 1, even when --display
    // names another monitor.
    int preview, previewDisplay, renderPreview;
    ProgramAction action;
    // The rows show that --render-preview sets preview and renderPreview along with RenderVideo. A
    // later --render replaces the file and clears both flags.
    const char* render;
  } cases[] = {
      {{}, 0, -1, 0, PlayShow, nullptr},
      {{"--preview"}, 1, -1, 0, PlayShow, nullptr},
      {{"--preview-display", "1"}, 1, 1, 0, PlayShow, nullptr},
      {{"--preview-display=0", "--display", "1"}, 1, 0, 0, PlayShow, nullptr},
      {{"--render", "o.mp4"}, 0, -1, 0, RenderVideo, "o.mp4"},
      {{"--render", "o.mp4", "--preview"}, 1, -1, 0, RenderVideo, "o.mp4"},
      {{"--render-preview", "t.mp4"}, 1, -1, 1, RenderVideo, "t.mp4"},
      {{"--render-preview=t.mp4", "--seconds", "2"}, 1, -1, 1, RenderVideo, "t.mp4"},
      // The last video named counts, with its picture.
      {{"--render-preview", "t.mp4", "--render", "o.mp4"}, 0, -1, 0, RenderVideo, "o.mp4"},
  };
  // Only the preview fields, the action and the render file are checked here; the other fields are
  // left to the first test.
  for (const Case& c : cases) {
    Parsed p = Parse(c.args);
    SCOPED_TRACE(CommandLine(c.args));
    ASSERT_EQ(p.result, 0) << p.error;
    EXPECT_EQ(p.options.preview, c.preview);
    EXPECT_EQ(p.options.previewDisplay, c.previewDisplay);
    EXPECT_EQ(p.options.renderPreview, c.renderPreview);
    EXPECT_EQ(p.options.action, c.action);
    EXPECT_STREQ(p.options.renderFile ? p.options.renderFile : "(none)", c.render ? c.render : "(none)");
  }
}

// --threads: the render's encoder threads; 0 or none leaves the choice to the program.
TEST(Options, TheRendersThreads) {
  // threads is the expected renderThreads: 0 when none is given or 0 is given, and otherwise 1..64
  // with the last one given winning.
  struct Case {
    std::vector<const char*> args;
    int threads;
  } cases[] = {
      {{"--render", "o.mp4"}, 0},
      {{"--render", "o.mp4", "--threads", "1"}, 1},
      {{"--threads=64", "--render-preview", "t.mp4"}, 64},
      {{"--render", "o.mp4", "--threads", "0"}, 0},
      {{"--render", "o.mp4", "--threads", "3", "--threads", "2"}, 2},  // the last one counts
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.args);
    SCOPED_TRACE(CommandLine(c.args));
    ASSERT_EQ(p.result, 0) << p.error;
    // Every row names a video, so each one must parse as RenderVideo.
    EXPECT_EQ(p.options.action, ProgramAction::RenderVideo);
    EXPECT_EQ(p.options.renderThreads, c.threads);
  }
}

// Each row must be refused with code 2, and its reason must appear somewhere in the message.
TEST(Options, RefusedCommandLinesSayWhy) {
  struct Case {
    std::vector<const char*> args;
    // A substring, so one reason like "not '-1'" covers several options whose messages share that
    // tail. The 65-thread row spells out the whole message, range included.
    const char* reason;  // part of the one-line error
  } cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"-x"}, "unknown option '-x'"},
      {{"--show"}, "--show needs a folder"},
      {{"--show="}, "--show needs a folder"},
      {{"--frame-log"}, "--frame-log needs a file"},
      {{"--frame-log="}, "--frame-log needs a file"},
      {{"--display"}, "--display needs a monitor number"},
      {{"--display", "one"}, "not 'one'"},
      {{"--display", "-1"}, "not '-1'"},
      {{"--display", "2x"}, "not '2x'"},
      {{"--display", "99999999999"}, "not '99999999999'"},
      {{"--help=yes"}, "--help takes no value"},
      {{"--fullscreen=1"}, "--fullscreen takes no value"},
      {{"a", "b"}, "more than one show folder"},
      {{"--render"}, "--render needs a video file"},
      {{"--render="}, "--render needs a video file"},
      {{"--render", "o.mp4", "--seconds"}, "--seconds needs a number"},
      {{"--render", "o.mp4", "--seconds", "0"}, "not '0'"},
      {{"--render", "o.mp4", "--seconds", "-3"}, "not '-3'"},
      {{"--render", "o.mp4", "--seconds", "3s"}, "not '3s'"},
      {{"--render", "o.mp4", "--seconds", "nan"}, "not 'nan'"},
      {{"--render", "o.mp4", "--seconds", "86401"}, "not '86401'"},
      {{"--render", "o.mp4", "--seconds", "0.001"}, "not '0.001'"},  // less than one frame
      {{"--render", "o.mp4", "--input"}, "--input needs an events file"},
      {{"--render", "o.mp4", "--seed", "-1"}, "not '-1'"},
      {{"--render", "o.mp4", "--seed", "4294967296"}, "not '4294967296'"},
      {{"--render", "o.mp4", "--seed", "0x10"}, "not '0x10'"},
      {{"--seconds", "3"}, "--seconds only goes with --render"},
      {{"--input", "e.txt"}, "--input only goes with --render"},
      {{"--seed", "4"}, "--seed only goes with --render"},
      {{"--list-devices=all"}, "--list-devices takes no value"},
      {{"--list-displays=1"}, "--list-displays takes no value"},
      {{"--default-show=~/x"}, "--default-show takes no value"},
      {{"--listen", "mixer", "extra", "more"}, "more than one show folder"},
      {{"--render", "o.mp4", "--listen"}, "--listen does not go with --render"},
      // Seconds in plain decimal notation only.
      {{"--render", "o.mp4", "--seconds", "0x10"}, "not '0x10'"},
      {{"--render", "o.mp4", "--seconds", "1e2"}, "not '1e2'"},
      {{"--render", "o.mp4", "--seconds", "inf"}, "not 'inf'"},
      {{"--render", "o.mp4", "--seconds", " 5"}, "not ' 5'"},
      {{"--render", "o.mp4", "--seconds", "+5"}, "not '+5'"},
      {{"--render", "o.mp4", "--seconds", "1.5.2"}, "not '1.5.2'"},
      {{"--render", "o.mp4", "--seconds", "."}, "not '.'"},
      {{"--render", "o.mp4", "--seconds", ""}, "not ''"},
      {{"--overwrite"}, "--overwrite only goes with --render or --frame-log"},
      {{"--preview=yes"}, "--preview takes no value"},
      {{"--preview-display"}, "--preview-display needs a monitor number"},
      {{"--preview-display", "left"}, "not 'left'"},
      {{"--render-preview"}, "--render-preview needs a video file"},
      {{"--render-preview", "t.mp4", "--listen"}, "--listen does not go with --render"},
      {{"--render", "o.mp4", "--overwrite=yes"}, "--overwrite takes no value"},
      {{"--render", "o.mp4", "--threads"}, "--threads needs a number of threads"},
      {{"--render", "o.mp4", "--threads", "65"}, "--threads needs a number of threads 0..64 (0: the best for this machine), not '65'"},
      {{"--render", "o.mp4", "--threads", "-1"}, "not '-1'"},
      {{"--render", "o.mp4", "--threads", "two"}, "not 'two'"},
      {{"--render", "o.mp4", "--threads=2.5"}, "not '2.5'"},
      {{"--render", "o.mp4", "--threads="}, "not ''"},
      {{"--threads", "2"}, "--threads only goes with --render"},
  };
  // The trace shows only the first argument, or nothing for an empty line.
  for (const Case& c : cases) {
    Parsed p = Parse(c.args);
    SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
    // 2 is the refusal code, unlike the 0 that accepted lines return.
    EXPECT_EQ(p.result, 2);
    // find rather than equality, so text around the reason in the message doesn't matter.
    EXPECT_NE(p.error.find(c.reason), std::string::npos) << p.error;
    // The error must hold no newline at all, not even a trailing one.
    EXPECT_EQ(p.error.find('\n'), std::string::npos) << "one line";
  }
}

// Calls ParseOptions directly on options the caller has already changed, to see what a refused
// line leaves behind.
TEST(Options, ARefusedLineLeavesTheOptionsAsTheyWere) {
  ProgramOptions options;
  // Preset to 7, a value no argument here sets, so a reset to the default would show up.
  options.display = 7;
  // --window comes before the unknown option, yet it must not reach the options either.
  const char* args[] = {"vj-vorel", "--window", "--nope"};
  char error[128];
  // A 128-byte buffer, smaller than the one Parse uses.
  EXPECT_EQ(ParseOptions(3, args, &options, error, sizeof error), 2);
  EXPECT_EQ(options.display, 7);
  // windowed is still -1, the default of a fresh ProgramOptions, so the earlier --window was not
  // applied.
  EXPECT_EQ(options.windowed, -1);
}

}  // namespace
