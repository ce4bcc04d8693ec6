/*
 * Reads a text script of input events, one per line as a frame number followed by key, move,
 * button, wheel, midi or osc, and replays it into the virtual keyboard, mouse and control queue.
 * ReadEventScript loads the file with size and NUL checks and hands the text to ParseEventScript,
 * which splits lines, lets ParseLine (and ParseControlEvent for midi and osc) fill one
 * ScriptedEvent each, and stops at the first bad line with a "name:line: why" message. The events
 * are then ordered by frame, and PlayEventsUpTo walks them with the script's next index as a
 * cursor, so each event is played once as the frames advance.
 */
#include "app/events.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/file.h"
#include "platform/gfx.h"
#include "platform/sys.h"

namespace {

// One entry of the key name table that ScanCodeOfKeyName searches, case-insensitively.
struct KeyName {
  const char* name;
  int code;
};

const KeyName kKeyNames[] = {
    {"Escape", KeyEscape}, {"1", Key1}, {"2", Key2}, {"3", Key3}, {"4", Key4}, {"5", Key5},
    {"6", Key6}, {"7", Key7}, {"8", Key8}, {"9", Key9}, {"0", Key0},
    {"Q", KeyQ}, {"W", KeyW}, {"E", KeyE}, {"R", KeyR}, {"T", KeyT}, {"Y", KeyY},
    {"U", KeyU}, {"I", KeyI}, {"O", KeyO}, {"P", KeyP}, {"Return", KeyReturn},
    {"A", KeyA}, {"S", KeyS}, {"D", KeyD}, {"F", KeyF}, {"G", KeyG}, {"H", KeyH},
    {"J", KeyJ}, {"K", KeyK}, {"L", KeyL}, {"Z", KeyZ}, {"X", KeyX}, {"C", KeyC},
    {"V", KeyV}, {"B", KeyB}, {"N", KeyN}, {"M", KeyM}, {"Space", KeySpace},
    {"F1", KeyF1}, {"F2", KeyF2}, {"F3", KeyF3}, {"F4", KeyF4}, {"F5", KeyF5},
    {"F6", KeyF6}, {"F7", KeyF7}, {"F8", KeyF8}, {"F9", KeyF9}, {"F10", KeyF10},
    {"F11", KeyF11}, {"F12", KeyF12},
    {"Up", KeyUp}, {"Left", KeyLeft}, {"Right", KeyRight}, {"Down", KeyDown},
};

constexpr int kMaxFrame = 60 * 60 * 24;  // a day of frames
// The longest line accepted, CR and LF not counted; the parse buffer is one byte larger for the
// terminator.
constexpr int kMaxLine = 200;

// A whole integer in lo..hi, decimal (leading zeros too) or 0x hexadecimal.
bool ParseInt(const char* text, int lo, int hi, int* out) {
  // Base 10 rather than 0, so "010" is ten and not octal; "0x1F" gives 31, "-0x10" gives -16, and
  // "12abc" or a value past long's range fails.
  if (!text || !*text) return false;
  const char* digits = text[0] == '-' ? text + 1 : text;
  int base = digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X') ? 16 : 10;
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, base);
  if (errno != 0 || *end != '\0' || value < lo || value > hi) return false;
  *out = (int)value;
  return true;
}

bool ParseDownUp(const char* text, int* down) {
  // On failure *down is left as it was.
  if (!text) return false;
  if (strcasecmp(text, "down") == 0) *down = 1;
  else if (strcasecmp(text, "up") == 0) *down = 0;
  else return false;
  return true;
}

// "midi BYTE..." or "osc ADDRESS [i N | f X]", each with an optional "-US".
bool ParseControlEvent(const char* const* word, int words, ScriptedEvent* event, std::string* why) {
  ControlMessage& m = event->control;
  // Cleared first so that no field of an earlier message survives into this one.
  m = ControlMessage();
  int last = words;
  int age = 0;
  // A last word after "i" or "f" is the argument, not the arrival.
  const bool argumentLast = words >= 5 && (std::strcmp(word[words - 2], "i") == 0 || std::strcmp(word[words - 2], "f") == 0);
  // "12 osc /a i -5" has -5 as its int argument; "12 midi -3" has only three words, so -3 goes on
  // to the byte check and fails there.
  if (words > 3 && word[words - 1][0] == '-' && !argumentLast) {
    // The arrival is 0..60,000,000 microseconds, one minute.
    if (!ParseInt(word[words - 1] + 1, 0, 60 * 1000000, &age)) {
      *why = std::string("the arrival is -US, microseconds before the frame (up to a minute), not '") +
             word[words - 1] + "'";
      return false;
    }
    --last;
  }
  event->a = age;
  if (strcasecmp(word[1], "midi") == 0) {
    event->kind = EventMidi;
    m.kind = ControlMidi;
    // last counts FRAME and midi as well, so 3..5 means one to three bytes.
    if (last < 3 || last > 5) {
      *why = "'midi' is written 'FRAME midi BYTE [BYTE [BYTE]] [-US]'";
      return false;
    }
    for (int i = 2; i < last; ++i) {
      char* end = nullptr;
      long byte = std::strtol(word[i], &end, 16);
      // Only the first byte may be 80..FF and every later byte must be below 80; strtol also
      // accepts a 0x prefix here.
      if (*end != '\0' || byte < 0 || byte > 255 || (i == 2) != (byte >= 0x80)) {
        *why = std::string("a MIDI message is a status byte 80..FF and data bytes 00..7F in hexadecimal, not '") +
               word[i] + "'";
        return false;
      }
      m.midi[m.midiLength++] = (unsigned char)byte;
    }
    return true;
  }
  event->kind = EventOsc;
  m.kind = ControlOsc;
  // last 3 is an address alone, last 5 an address with its type letter and value.
  if (last != 3 && last != 5) {
    *why = "'osc' is written 'FRAME osc ADDRESS [i N | f X] [-US]'";
    return false;
  }
  // The address must fit m.address with its terminating NUL, 63 characters at most.
  if (word[2][0] != '/' || std::strlen(word[2]) >= sizeof m.address) {
    *why = std::string("an OSC address starts with / and has at most 63 characters, not '") + word[2] + "'";
    return false;
  }
  std::snprintf(m.address, sizeof m.address, "%s", word[2]);
  if (last == 5) {
    char* end = nullptr;
    if (std::strcmp(word[3], "i") == 0) {
      m.argument = OscInt;
      // A failed parse sets argument to -1, so the unknown-type case and both bad values share the
      // one error below.
      if (!ParseInt(word[4], INT32_MIN, INT32_MAX, &m.intValue)) m.argument = -1;
    } else if (std::strcmp(word[3], "f") == 0) {
      m.argument = OscFloat;
      m.floatValue = std::strtod(word[4], &end);
      if (*end != '\0') m.argument = -1;
    } else {
      m.argument = -1;
    }
    if (m.argument < 0) {
      *why = std::string("an OSC argument is 'i N' or 'f X', not '") + word[3] + " " + word[4] + "'";
      return false;
    }
  }
  return true;
}

// One line into event; an empty why means a blank or comment line (no event).
bool ParseLine(char* line, ScriptedEvent* event, bool* isEvent, std::string* why) {
  *isEvent = false;
  // A # anywhere ends the line's content, also inside an OSC address.
  if (char* hash = std::strchr(line, '#')) *hash = '\0';
  const char* word[6] = {};
  int words = 0;
  // At most six words fit, which is the longest form: an osc event with an argument and an
  // arrival.
  for (char* save = nullptr, *w = strtok_r(line, " \t\r\n", &save); w; w = strtok_r(nullptr, " \t\r\n", &save)) {
    if (words == 6) {
      *why = "too many words";
      return false;
    }
    word[words++] = w;
  }
  // A blank or comment-only line returns true with isEvent false and why empty.
  if (words == 0) return true;
  if (!ParseInt(word[0], 0, kMaxFrame, &event->frame)) {
    *why = std::string("the line must start with a frame number (0..") + std::to_string(kMaxFrame) +
           "), not '" + word[0] + "'";
    return false;
  }
  if (words < 2) {
    *why = "a frame number needs an event after it (key, move, button, wheel, midi or osc)";
    return false;
  }
  const char* kind = word[1];
  // key, move, button and wheel need exactly this count of words; midi and osc check their own.
  auto count = [&](int wanted, const char* form) {
    if (words == wanted) return true;
    *why = std::string("'") + kind + "' is written '" + form + "'";
    return false;
  };
  if (strcasecmp(kind, "key") == 0) {
    if (!count(4, "FRAME key NAME down|up")) return false;
    event->kind = EventKey;
    event->a = ScanCodeOfKeyName(word[2]);
    // The name is tried first, so "1" is the key named 1 rather than scan code 1.
    if (event->a < 0 && !ParseInt(word[2], 1, 255, &event->a)) {
      *why = std::string("unknown key '") + word[2] + "' (a name such as Right or F1, or a scan code 1..255)";
      return false;
    }
    if (!ParseDownUp(word[3], &event->b)) {
      *why = std::string("a key goes 'down' or 'up', not '") + word[3] + "'";
      return false;
    }
  } else if (strcasecmp(kind, "move") == 0) {
    if (!count(4, "FRAME move X Y")) return false;
    event->kind = EventMove;
    // The bounds follow the screen size: X 0..ScreenWidth-1 and Y 0..ScreenHeight-1.
    if (!ParseInt(word[2], 0, ScreenWidth - 1, &event->a) || !ParseInt(word[3], 0, ScreenHeight - 1, &event->b)) {
      *why = std::string("the pointer goes to X 0..") + std::to_string(ScreenWidth - 1) + " and Y 0.." +
             std::to_string(ScreenHeight - 1) + ", not '" + word[2] + " " + word[3] + "'";
      return false;
    }
  } else if (strcasecmp(kind, "button") == 0) {
    if (!count(4, "FRAME button left|right|middle down|up")) return false;
    event->kind = EventButton;
    // The button values 1, 2 and 4 are bits, combined into one mask in PlayEventsUpTo.
    if (strcasecmp(word[2], "left") == 0) event->a = 1;
    else if (strcasecmp(word[2], "right") == 0) event->a = 2;
    else if (strcasecmp(word[2], "middle") == 0) event->a = 4;
    else {
      *why = std::string("a button is left, right or middle, not '") + word[2] + "'";
      return false;
    }
    if (!ParseDownUp(word[3], &event->b)) {
      *why = std::string("a button goes 'down' or 'up', not '") + word[3] + "'";
      return false;
    }
  } else if (strcasecmp(kind, "wheel") == 0) {
    if (!count(3, "FRAME wheel N")) return false;
    event->kind = EventWheel;
    if (!ParseInt(word[2], -100, 100, &event->a) || event->a == 0) {
      *why = std::string("the wheel turns -100..100 notches (not 0), not '") + word[2] + "'";
      return false;
    }
  } else if (strcasecmp(kind, "midi") == 0 || strcasecmp(kind, "osc") == 0) {
    if (!ParseControlEvent(word, words, event, why)) return false;
  } else {
    *why = std::string("unknown event '") + kind + "' (key, move, button, wheel, midi or osc)";
    return false;
  }
  *isEvent = true;
  return true;
}

void Report(char* error, int errorSize, const char* name, int line, const std::string& why) {
  if (!error || errorSize <= 0) return;
  if (line > 0)
    std::snprintf(error, (size_t)errorSize, "%s:%d: %s", name, line, why.c_str());
  else
    std::snprintf(error, (size_t)errorSize, "%s: %s", name, why.c_str());
}

}  // namespace

int ScanCodeOfKeyName(const char* name) {
  if (!name) return -1;
  // Both "KeyF1" and "F1" match; "Key" alone is not stripped and matches nothing.
  if (strncasecmp(name, "Key", 3) == 0 && name[3] != '\0') name += 3;
  for (const KeyName& k : kKeyNames)
    if (strcasecmp(k.name, name) == 0) return k.code;
  return -1;
}

int ParseEventScript(const char* text, const char* name, EventScript* script, char* error,
                     int errorSize) {
  *script = EventScript();
  // The script is emptied first, so a failure leaves no events behind.
  if (error && errorSize > 0) error[0] = '\0';
  std::vector<ScriptedEvent> events;
  int lineNumber = 0;
  const char* at = text;
  // The byte-order mark some editors put before UTF-8 text.
  if (std::strncmp(at, "\xEF\xBB\xBF", 3) == 0) at += 3;
  // Lines end at LF; the last one may lack it.
  while (*at) {
    ++lineNumber;
    const char* end = std::strchr(at, '\n');
    size_t length = end ? (size_t)(end - at) : std::strlen(at);
    // The limit is the line's own; a CR before the LF is its end, not part of it.
    if (end && length > 0 && at[length - 1] == '\r') --length;
    // A longer line is an error rather than being cut, since the fixed buffer below holds kMaxLine
    // bytes.
    if (length > kMaxLine) {
      Report(error, errorSize, name, lineNumber, "the line is longer than 200 characters");
      return -1;
    }
    char line[kMaxLine + 1];
    std::memcpy(line, at, length);
    line[length] = '\0';
    ScriptedEvent event;
    bool isEvent = false;
    std::string why;
    if (!ParseLine(line, &event, &isEvent, &why)) {
      Report(error, errorSize, name, lineNumber, why);
      return -1;
    }
    if (isEvent) events.push_back(event);
    // Without a final LF, at+length reaches the text's NUL and the loop ends.
    at = end ? end + 1 : at + length;
  }
  // Stable, so events of one frame keep their file order: a key down written before its up is
  // replayed before it.
  std::stable_sort(events.begin(), events.end(),
                   [](const ScriptedEvent& x, const ScriptedEvent& y) { return x.frame < y.frame; });
  script->events = std::move(events);
  return 0;
}

int ReadEventScript(const char* path, EventScript* script, char* error, int errorSize) {
  *script = EventScript();
  // Without blocking, and only a regular file: a pipe that nobody writes
  // into would hold the start for good.
  int fd = OpenInputFile(path, nullptr);
  // OpenInputFile returns InputNotRegular for anything but a regular file; other failures leave
  // errno set.
  if (fd < 0) {
    Report(error, errorSize, path, 0,
           std::string("cannot read it: ") + (fd == InputNotRegular ? "not a regular file" : std::strerror(errno)));
    return -1;
  }
  // 16 MiB; the loop stops once it is passed, so at most one chunk more is read.
  constexpr size_t kMaxBytes = 16u << 20;
  std::string text;
  char chunk[4096];
  bool failed = false;
  for (;;) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    // A read cut short by a signal is tried again rather than taken as a failure.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failed = true;
    if (got <= 0) break;
    text.append(chunk, (size_t)got);
    if (text.size() > kMaxBytes) break;
  }
  close(fd);
  if (failed) {
    Report(error, errorSize, path, 0, "cannot read it");
    return -1;
  }
  if (text.size() > kMaxBytes) {
    Report(error, errorSize, path, 0, "larger than 16 MB");
    return -1;
  }
  if (text.find('\0') != std::string::npos) {
    int line = 1 + (int)std::count(text.begin(), text.begin() + (long)text.find('\0'), '\n');
    Report(error, errorSize, path, line, "a NUL byte: this is not a text file");
    return -1;
  }
  return ParseEventScript(text.c_str(), path, script, error, errorSize);
}

void PlayEventsUpTo(EventScript* script, int frame) {
  int wheel = 0;
  bool mouseChanged = false;
  // next only moves forward: a later call with an earlier frame plays nothing, and each event is
  // played once.
  while (script->next < (int)script->events.size() && script->events[(size_t)script->next].frame <= frame) {
    const ScriptedEvent& e = script->events[(size_t)script->next++];
    switch (e.kind) {
      case EventKey:
        VirtualSetKey(e.a, e.b);
        break;
      case EventMove:
        script->mouseX = e.a;
        script->mouseY = e.b;
        mouseChanged = true;
        break;
      case EventButton:
        // A down sets the button's bit in the mask and an up clears it.
        script->buttons = e.b ? (script->buttons | e.a) : (script->buttons & ~e.a);
        // Seen at once, so that a press and its release in one frame still count.
        if (e.b) VirtualSetMouse(script->mouseX, script->mouseY, script->buttons, 0);
        mouseChanged = true;
        break;
      case EventWheel:
        // Notches are summed over the frame and handed over once below.
        wheel += e.a;
        mouseChanged = true;
        break;
      case EventMidi:
      case EventOsc: {
        // On the show's clock, where a render's frame takes them (ControlClockUs).
        ControlMessage m = e.control;
        // The message is dated e.a microseconds before the show's current time.
        m.arrivalUs = (int64_t)GetNowMs() * 1000 - e.a;
        PushControlMessage(m);
        break;
      }
    }
  }
  // One update carries the last position, the buttons held and the summed wheel.
  if (mouseChanged) VirtualSetMouse(script->mouseX, script->mouseY, script->buttons, wheel);
}
