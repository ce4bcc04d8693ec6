/*
 * Turns the command line into a ProgramOptions and prints the help and version texts. ParseOptions
 * walks the words once and fills a local copy through small parsers. Those parsers refuse anything
 * but plain decimal text. It then checks the combinations that only make sense together, and
 * copies the result out only when every check has passed. Each failure goes through Fail, which
 * writes one message into the caller's buffer and returns 2. The combination checks run after the
 * loop, so the order of the options does not matter to them.
 */
#include "app/options.h"

#include <cstdlib>
#include <cstring>

#include "visuals/resources.h"

#ifndef VJ_VERSION
// Used when VJ_VERSION is not defined at compile time, so the version line then reads "vj-vorel
// 0".
#define VJ_VERSION "0"
#endif

namespace {

// A whole non-negative number that fits an int, nothing else.
int ParseIndex(const char* text, int* out) {
  // The first character must be a digit, so signs and leading spaces are refused before strtol
  // sees them: "2" gives 2, while "-1", " 2" and "3x" fail.
  if (!text || *text < '0' || *text > '9') return -1;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  // A value above 1000 fails too, and so does an overflowing text, since strtol clamps it to
  // LONG_MAX.
  if (*end != '\0' || value > 1000) return -1;
  *out = (int)value;
  return 0;
}

// Seconds as a positive decimal number up to a day ("90", "2.5", ".5"; no
// sign, exponent or hexadecimal), into whole frames at 60 per second.
int ParseSeconds(const char* text, int* frames) {
  if (!text) return -1;
  int digits = 0, points = 0;
  // Only digits and one point pass. A second point leaves points nonzero, so the test falls
  // through to the failure and "1.2.3" fails before strtod sees it.
  for (const char* c = text; *c; ++c) {
    if (*c >= '0' && *c <= '9')
      ++digits;
    else if (*c == '.' && points++ == 0)
      continue;
    else
      return -1;
  }
  // A text of a point alone, ".", has no digits and fails here.
  if (digits == 0) return -1;
  // Sign, exponent and hexadecimal prefix are already refused, so strtod reads the whole text and
  // its end needs no check.
  double seconds = std::strtod(text, nullptr);
  // The negated test refuses 0 ("0", "0.0") as well as anything over a day.
  if (!(seconds > 0.0) || seconds > 86400.0) return -1;
  // Rounds to the nearest frame: "2.5" gives 150 and ".5" gives 30. "0.01" gives 0.6 + 0.5 = 1.1,
  // so 1 frame. "0.001" gives 0.56, which truncates to 0 and fails below. The largest result is
  // 86400 * 60 = 5184000.
  int count = (int)(seconds * 60.0 + 0.5);
  if (count < 1) return -1;
  *frames = count;
  return 0;
}

// 0..2^32-1, decimal.
int ParseSeed(const char* text, int64_t* out) {
  // Ten digits at most keep strtoll inside long long, so the upper test alone bounds the value.
  // "4294967295" passes; "4294967296" and "00000000001", with eleven characters, fail.
  if (!text || *text < '0' || *text > '9' || std::strlen(text) > 10) return -1;
  char* end = nullptr;
  long long value = std::strtoll(text, &end, 10);
  if (*end != '\0' || value > 4294967295LL) return -1;
  *out = value;
  return 0;
}

// The format takes exactly one string argument. Nothing is written without a buffer, and the
// constant 2 lets callers return the result directly.
int Fail(char* error, int errorSize, const char* format, const char* what) {
  if (error && errorSize > 0) std::snprintf(error, (size_t)errorSize, format, what);
  return 2;
}

}  // namespace

int ParseOptions(int argc, const char* const* argv, ProgramOptions* out, char* error,
                 int errorSize) {
  // A local copy, copied to out only at the very end, so out is left untouched on every failure.
  ProgramOptions options;
  int threadsGiven = 0;
  // The error text starts empty, so a caller sees no stale message after success.
  if (error && errorSize > 0) error[0] = '\0';
  // Each pass reads one word. value and optionalValue may also consume the following word by
  // advancing i.
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // "--name=value" and "--name value" both work for options with a value.
    const char* inlineValue = nullptr;
    char name[64];
    // name is the word cut to 63 characters. For a "--" word with '=' it is cut at the '=', so
    // "--show=DIR" compares as "--show" and DIR becomes the inline value. Single-dash words never
    // take an inline value.
    std::snprintf(name, sizeof name, "%s", arg);
    if (std::strncmp(arg, "--", 2) == 0) {
      if (const char* eq = std::strchr(arg, '=')) {
        size_t length = (size_t)(eq - arg);
        // When the part before '=' has 64 characters or more, name stays cut at 63 and matches no
        // option.
        if (length < sizeof name) name[length] = '\0';
        inlineValue = eq + 1;
      }
    }
    // Takes the inline text, or consumes the next word whatever it looks like; it fails only when
    // no word is left. "--show=" passes here with an empty text, which the callers test for.
    auto value = [&](const char** into) {
      if (inlineValue) {
        *into = inlineValue;
        return 0;
      }
      if (i + 1 >= argc) return -1;
      *into = argv[++i];
      return 0;
    };
    // Is false for "--help=", whose inline value is empty but present, so such a word fails as
    // taking a value.
    auto noValue = [&]() { return inlineValue == nullptr; };
    // An optional value: inline, or a following word that is no option; nullptr without.
    auto optionalValue = [&]() -> const char* {
      if (inlineValue) return *inlineValue ? inlineValue : nullptr;
      // A following word is taken unless it is empty or starts with '-', so "--listen DIR" takes
      // DIR as the device. An empty inline value, as in "--midi=", means none.
      if (i + 1 < argc && argv[i + 1][0] != '-' && argv[i + 1][0] != '\0') return argv[++i];
      return nullptr;
    };

    if (std::strcmp(name, "--help") == 0 || std::strcmp(name, "-h") == 0) {
      if (!noValue()) return Fail(error, errorSize, "%s takes no value", name);
      options.action = ProgramAction::PrintHelp;
    } else if (std::strcmp(name, "--version") == 0) {
      if (!noValue()) return Fail(error, errorSize, "%s takes no value", name);
      options.action = ProgramAction::PrintVersion;
    } else if (std::strcmp(name, "--fullscreen") == 0 || std::strcmp(name, "--window") == 0) {
      if (!noValue()) return Fail(error, errorSize, "%s takes no value", name);
      // The third character tells the two apart: 'w' for --window gives 1, and --fullscreen gives
      // 0. Whichever comes last wins.
      options.windowed = name[2] == 'w' ? 1 : 0;
    } else if (std::strcmp(name, "--show") == 0) {
      const char* folder = nullptr;
      // An empty folder, from "--show=" or an empty word, is refused.
      if (value(&folder) != 0 || !*folder)
        return Fail(error, errorSize, "%s needs a folder", "--show");
      options.showFolder = folder;
    } else if (std::strcmp(name, "--display") == 0) {
      const char* text = nullptr;
      if (value(&text) != 0) return Fail(error, errorSize, "%s needs a monitor number", "--display");
      if (ParseIndex(text, &options.display) != 0)
        return Fail(error, errorSize, "--display needs a monitor number (0, 1, ...), not '%s'", text);
    } else if (std::strcmp(name, "--preview-display") == 0) {
      const char* text = nullptr;
      if (value(&text) != 0) return Fail(error, errorSize, "%s needs a monitor number", "--preview-display");
      if (ParseIndex(text, &options.previewDisplay) != 0)
        return Fail(error, errorSize, "--preview-display needs a monitor number (0, 1, ...), not '%s'", text);
      // A preview monitor implies the preview itself.
      options.preview = 1;
    } else if (std::strcmp(name, "--preview") == 0) {
      if (!noValue()) return Fail(error, errorSize, "%s takes no value", name);
      options.preview = 1;
    } else if (std::strcmp(name, "--frame-log") == 0) {
      const char* file = nullptr;
      if (value(&file) != 0 || !*file) return Fail(error, errorSize, "%s needs a file", "--frame-log");
      options.frameLog = file;
    } else if (std::strcmp(name, "--render") == 0 || std::strcmp(name, "--render-preview") == 0) {
      const char* file = nullptr;
      if (value(&file) != 0 || !*file) return Fail(error, errorSize, "%s needs a video file", name);
      options.renderFile = file;
      // "--render" ends at index 8, while "--render-preview" has '-' there, so only the latter
      // sets renderPreview.
      options.renderPreview = name[8] == '-';
    } else if (std::strcmp(name, "--overwrite") == 0) {
      if (!noValue()) return Fail(error, errorSize, "%s takes no value", name);
      options.overwrite = 1;
    } else if (std::strcmp(name, "--seconds") == 0) {
      const char* text = nullptr;
      if (value(&text) != 0) return Fail(error, errorSize, "%s needs a number of seconds", "--seconds");
      if (ParseSeconds(text, &options.renderFrames) != 0)
        return Fail(error, errorSize, "--seconds needs a number of seconds above 0 (up to 86400), not '%s'",
                    text);
    } else if (std::strcmp(name, "--input") == 0) {
      const char* file = nullptr;
      if (value(&file) != 0 || !*file) return Fail(error, errorSize, "%s needs an events file", "--input");
      options.inputFile = file;
    } else if (std::strcmp(name, "--seed") == 0) {
      const char* text = nullptr;
      if (value(&text) != 0) return Fail(error, errorSize, "%s needs a number", "--seed");
      if (ParseSeed(text, &options.seed) != 0)
        return Fail(error, errorSize, "--seed needs a whole number 0..4294967295, not '%s'", text);
    } else if (std::strcmp(name, "--threads") == 0) {
      const char* text = nullptr;
      if (value(&text) != 0) return Fail(error, errorSize, "%s needs a number of threads", "--threads");
      // Recorded separately because 0 is a valid thread count and so cannot mark absence for the
      // check after the loop.
      threadsGiven = 1;
      // ParseIndex allows up to 1000; this tighter test limits threads to 0..64.
      if (ParseIndex(text, &options.renderThreads) != 0 || options.renderThreads > 64)
        return Fail(error, errorSize, "--threads needs a number of threads 0..64 (0: the best for this machine), not '%s'",
                    text);
    } else if (std::strcmp(name, "--listen") == 0) {
      options.listen = 1;
      options.listenDevice = optionalValue();
    } else if (std::strcmp(name, "--midi") == 0) {
      options.midi = 1;
      options.midiPort = optionalValue();
    } else if (std::strcmp(name, "--list-midi") == 0) {
      if (!noValue()) return Fail(error, errorSize, "%s takes no value", name);
      options.action = ProgramAction::PrintMidiPorts;
    } else if (std::strcmp(name, "--osc") == 0) {
      const char* text = nullptr;
      if (value(&text) != 0) return Fail(error, errorSize, "%s needs a port number", "--osc");
      char* end = nullptr;
      long port = std::strtol(text, &end, 10);
      // The same digit-first rule as ParseIndex, with the port range instead: "0" and "65536"
      // fail.
      if (*text < '0' || *text > '9' || *end != '\0' || port < 1 || port > 65535)
        return Fail(error, errorSize, "--osc needs a port number 1..65535, not '%s'", text);
      options.oscPort = (int)port;
    } else if (std::strcmp(name, "--osc-bind") == 0) {
      const char* text = nullptr;
      if (value(&text) != 0 || !*text) return Fail(error, errorSize, "%s needs an address", "--osc-bind");
      options.oscBind = text;
    } else if (std::strcmp(name, "--record") == 0) {
      const char* file = nullptr;
      if (value(&file) != 0 || !*file) return Fail(error, errorSize, "%s needs a file", "--record");
      options.recordFile = file;
    } else if (std::strcmp(name, "--list-devices") == 0) {
      if (!noValue()) return Fail(error, errorSize, "%s takes no value", name);
      options.action = ProgramAction::PrintCaptureDevices;
    } else if (std::strcmp(name, "--list-displays") == 0) {
      if (!noValue()) return Fail(error, errorSize, "%s takes no value", name);
      options.action = ProgramAction::PrintDisplays;
    } else if (std::strcmp(name, "--default-show") == 0) {
      if (!noValue()) return Fail(error, errorSize, "%s takes no value", name);
      options.defaultShow = 1;
    } else if (arg[0] == '-' && arg[1] != '\0') {
      return Fail(error, errorSize, "unknown option '%s'", arg);
    } else if (!options.showFolder) {
      options.showFolder = arg;  // "vj-vorel FOLDER", as a file manager starts it
    } else {
      return Fail(error, errorSize, "more than one show folder given ('%s')", arg);
    }
  }
  // These run after every word is read, so "--seconds 5 --render out.mp4" passes. A renderFrames
  // or seed of 0 or more counts as given.
  if (!options.renderFile) {
    if (options.renderFrames >= 0) return Fail(error, errorSize, "%s only goes with --render", "--seconds");
    if (options.inputFile) return Fail(error, errorSize, "%s only goes with --render", "--input");
    if (options.seed >= 0) return Fail(error, errorSize, "%s only goes with --render", "--seed");
    if (threadsGiven) return Fail(error, errorSize, "%s only goes with --render", "--threads");
  } else if (options.action == ProgramAction::PlayShow) {
    options.action = ProgramAction::RenderVideo;
  }
  // The performer's picture is the preview's: the render composes it too.
  if (options.renderPreview) options.preview = 1;
  // Without a file to write there is nothing to overwrite.
  if (options.overwrite && !options.renderFile && !options.frameLog)
    return Fail(error, errorSize, "%s only goes with --render or --frame-log", "--overwrite");
  // A render runs faster than real time: live input cannot keep up with it.
  if (options.listen && options.renderFile) return Fail(error, errorSize, "%s does not go with --render", "--listen");
  // This is tested before the next check, so "--render x --record y" blames --render rather than
  // the missing --midi or --osc. The message names --midi if set, else --osc, else --record.
  if (options.renderFile && (options.midi || options.oscPort || options.recordFile))
    return Fail(error, errorSize, "%s does not go with --render (replay a recording with --input)",
                options.midi ? "--midi" : options.oscPort ? "--osc" : "--record");
  // A recording is written from what live MIDI or OSC controllers send, so it needs one of them.
  if (options.recordFile && !options.midi && !options.oscPort)
    return Fail(error, errorSize, "%s only goes with --midi or --osc", "--record");
  *out = options;
  return 0;
}

void PrintUsage(FILE* to) {
  // The single %s receives the system folder. Any literal percent sign added to this text must be
  // written as %%.
  std::fprintf(to,
               "Usage: vj-vorel [OPTION]... [SHOW-FOLDER]\n"
               "Plays the songs of a show folder's \"music\" folder and composes a picture\n"
               "from the images of its \"image\" folders, driven by the music.\n"
               "\n"
               "  --show DIR      play the show in DIR (default: the working folder)\n"
               "  --default-show  without a show folder, play your own one:\n"
               "                  $XDG_DATA_HOME/vj-vorel/show (~/.local/share/vj-vorel/show),\n"
               "                  made empty when missing (the desktop menu starts this)\n"
               "  --fullscreen    start in full screen, whatever config.ini says\n"
               "  --window        start in a window, whatever config.ini says\n"
               "  --display N     the output window's monitor (0 is the first)\n"
               "  --list-displays print the monitors with their numbers and exit\n"
               "  --preview       open the performer's preview window beside the output:\n"
               "                  the picture with the panels, clock, playlist and readout,\n"
               "                  and a status strip; the output shows the audience's part\n"
               "  --preview-display N  the preview's monitor (default: another than the\n"
               "                  output's); implies --preview\n"
               "  --frame-log FILE  write each frame's times in milliseconds to FILE\n"
               "  --render FILE   render the show to the video FILE (MP4: H.264 and AAC),\n"
               "                  60 frames a second, with no window and no sound card\n"
               "  --render-preview FILE  as --render, with the performer's picture (the\n"
               "                  preview's, without its status strip) instead\n"
               "  --seconds N     with --render: N seconds (default: until the first song ends)\n"
               "  --input EVENTS  with --render: play the timed keys and mouse of EVENTS\n"
               "  --seed S        with --render: the seed of the random choices (0..4294967295)\n"
               "  --threads N     with --render: the video encoder's threads, 1..64 (default or\n"
               "                  0: 1.5 per processor, the encoder's own choice); the\n"
               "                  colour conversion and encoding run beside the composing\n"
               "                  on a thread of their own in any case\n"
               "  --overwrite     let --render and --frame-log replace an existing file\n"
               "                  (never one the show reads, nor the events file)\n"
               "  --listen [DEVICE]  follow a sound card input instead of the music folder:\n"
               "                  the default capture device, or the first whose name\n"
               "                  contains DEVICE (give the show folder before it)\n"
               "  --list-devices  print the names of the capture devices and exit\n"
               "  --midi [PORT]   play from MIDI controllers: every input, or the first\n"
               "                  whose name contains PORT; also ones that appear later\n"
               "  --list-midi     print the names of the MIDI inputs and exit\n"
               "  --osc PORT      take OSC messages over UDP on 127.0.0.1, port PORT\n"
               "  --osc-bind ADDR with --osc: listen on ADDR instead (0.0.0.0: every network)\n"
               "  --record EVENTS with --midi or --osc: write what the controllers play to\n"
               "                  the new file EVENTS, for --render --input\n"
               "  --help          print this help and exit\n"
               "  --version       print the version and exit\n"
               "\n"
               "A show folder holds music/, image/scenery/, image/color/, image/loop/,\n"
               "image/monochrome/, image/face/ and optionally config.ini and system/.\n"
               "Without its own system/ folder the program uses %s.\n"
               "Script files (config.ini, song scripts) need CR LF line ends: save them so,\n"
               "or convert them with unix2dos.\n"
               "\n"
               "Keys, once the window is up (F1 shows them in the picture):\n"
               "  hold R G B V D T I Q A P, then Up/Down   tint, volume, decay, time,\n"
               "                                           intensity, quickness, angle, pitch\n"
               "  hold S C L M F, then Up/Down             the layers' images\n"
               "  hold W, then Up/Down, Left/Right         the waveform's settings\n"
               "  Left / Right   previous / next song      F1   the keys in the picture\n"
               "  F5    read config.ini again              F7   clock and seek bar\n"
               "  F8    playlist (wheel, click, drag)      F11  window / full screen\n"
               "  F12   screenshot, in \"screen shot\"       C+T  credit title\n"
               "  I+C   invert the picture                 F+W  window frame\n"
               "  D+B   diagnostics                        Escape held 1 s: quit\n"
               "  F9    preview window open / closed       F10  output to the next monitor\n"
               "  Space tap the beat (four taps); held 1 s: the detected beat again\n"
               "  hold a selector and move a MIDI control: learn it   F6  save what was learned\n",
               SystemFolderOutsideShow());
}

void PrintVersionLine(FILE* to) { std::fprintf(to, "vj-vorel %s\n", VJ_VERSION); }
