/*
 * Maps incoming MIDI and OSC control messages onto the program's actions and knobs, and follows an
 * incoming MIDI clock. Bindings live in the shared Controls table; ReadControlsFile and
 * ReadControlsText fill it from controls.ini, Learn adds to it while a selector key is held, and
 * SaveLearnedControls appends the learned bindings back to the file. Each frame, ApplyControls
 * drains the queued messages through ApplyControlMessage, which records each one and passes it to
 * ApplyMidi or ApplyOsc; FollowClock then turns the pulse ring into a tempo and a beat phase. A
 * binding stores an index into the Actions table, so that index only has meaning against the
 * table's order.
 */
#include "ui/controls.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "music/analysis.h"
#include "music/listen.h"
#include "music/player.h"
#include "music/tempo.h"
#include "platform/encoding.h"
#include "platform/file.h"
#include "platform/gfx.h"
#include "platform/midi.h"
#include "platform/osc.h"
#include "platform/sys.h"
#include "platform/text.h"
#include "settings/settings.h"
#include "ui/input.h"
#include "visuals/layers.h"
#include "visuals/pools.h"
#include "visuals/resources.h"

// The single state of this module: the binding table, the clock's pulse ring and counters, the
// on-screen note and the refusal count; ResetControlsModule replaces it with a default-built one.
ControlsState Controls;

namespace {

// While IsListening is true, song steps and the clock and playlist toggles do nothing.
void NextSong() { if (!IsListening()) UpdateSong(1, 1); }
void PreviousSong() { if (!IsListening()) UpdateSong(-1, 1); }
void NextScenery() { StepImage(VisualLayer::Scenery, 1); }
void PreviousScenery() { StepImage(VisualLayer::Scenery, -1); }
void NextColor() { StepImage(VisualLayer::Color, 1); }
void PreviousColor() { StepImage(VisualLayer::Color, -1); }
void NextLoop() { StepImage(VisualLayer::Loop, 1); }
void PreviousLoop() { StepImage(VisualLayer::Loop, -1); }
void NextMonochrome() { StepImage(VisualLayer::Monochrome, 1); }
void PreviousMonochrome() { StepImage(VisualLayer::Monochrome, -1); }
void NextFace() { StepImage(VisualLayer::Face, 1); }
void PreviousFace() { StepImage(VisualLayer::Face, -1); }
void ToggleGuidance() { Input.ShowGuidance ^= 1; }
// The clock and the playlist are about songs, as with their keys.
void ToggleClock() { if (!IsListening()) Input.ShowClock ^= 1; }
void TogglePlaylist() { if (!IsListening()) Input.ShowPlaylist ^= 1; }
void ToggleCreditTitle() { Input.ShowCreditTitle ^= 1; }
void ToggleDiagnostics() { Input.ShowDebug ^= 1; }
void ToggleInversion() { Input.InvertScreen ^= 1; }
// Only raises a flag; TakeControlShotRequest reads it and clears it.
void RequestShot() { Controls.shotRequested = 1; }

// One row an action: its name in controls.ini, its OSC address, what it does.
constexpr ControlAction Actions[] = {
    {"next-song", "/vj/song/next", NextSong},
    {"previous-song", "/vj/song/previous", PreviousSong},
    {"next-scenery", "/vj/image/scenery/next", NextScenery},
    {"previous-scenery", "/vj/image/scenery/previous", PreviousScenery},
    {"next-color", "/vj/image/color/next", NextColor},
    {"previous-color", "/vj/image/color/previous", PreviousColor},
    {"next-loop", "/vj/image/loop/next", NextLoop},
    {"previous-loop", "/vj/image/loop/previous", PreviousLoop},
    {"next-monochrome", "/vj/image/monochrome/next", NextMonochrome},
    {"previous-monochrome", "/vj/image/monochrome/previous", PreviousMonochrome},
    {"next-face", "/vj/image/face/next", NextFace},
    {"previous-face", "/vj/image/face/previous", PreviousFace},
    {"guidance", "/vj/overlay/guidance", ToggleGuidance},
    {"clock", "/vj/overlay/clock", ToggleClock},
    {"playlist", "/vj/overlay/playlist", TogglePlaylist},
    {"credit-title", "/vj/overlay/credit-title", ToggleCreditTitle},
    {"diagnostics", "/vj/overlay/diagnostics", ToggleDiagnostics},
    {"invert", "/vj/invert", ToggleInversion},
    {"screenshot", "/vj/screenshot", RequestShot},
    {"fullscreen", "/vj/fullscreen", ToggleFullScreen},
    {"tap", "/vj/tap", TapTempoNow},
};
// Act and FormatControlBinding index Actions with a binding's action, and FindControlAction
// returns positions below this count.
constexpr int ActionCount = (int)(sizeof Actions / sizeof Actions[0]);

struct KnobName {
  int knob;
  const char* name;
};
// Knob names as written in controls.ini and after /vj/knob/ in OSC addresses, matched without
// regard to case.
constexpr KnobName KnobNames[] = {
    {KnobRed, "red"},
    {KnobGreen, "green"},
    {KnobBlue, "blue"},
    {KnobVolume, "volume"},
    {KnobDecay, "decay"},
    {KnobTime, "time"},
    {KnobIntensity, "intensity"},
    {KnobQuickness, "quickness"},
    {KnobAngle, "angle"},
    {KnobPitch, "pitch"},
    {KnobWaveformChannel, "waveform-channel"},
    {KnobWaveformInterval, "waveform-interval"},
    {KnobWaveformDirection, "waveform-direction"},
    {KnobWaveformColor, "waveform-color"},
    {KnobWaveformThickness, "waveform-thickness"},
    {KnobWaveformLayer, "waveform-layer"},
};
// There must be one name for each knob from KnobRed up to KnobEnd, so a knob added without a name
// fails to compile.
static_assert(sizeof KnobNames / sizeof KnobNames[0] == KnobEnd - KnobRed);

// Indexed by ControlCc through ControlProgram; slot 0 is empty, and a parsed type of 0 means the
// word was none of these.
constexpr const char* TypeNames[] = {"", "cc", "note", "program"};
constexpr int MaxLine = 200;
constexpr int NoteFrames = 180;  // three seconds
constexpr const char* KnobAddress = "/vj/knob/";
// The number of pulse arrival times kept; once the ring is full, the tempo is fitted over that
// many pulses.
constexpr int PulseRing = (int)(sizeof Controls.pulseUs / sizeof Controls.pulseUs[0]);
// The tempo is said once this many pulses are measured: arrival times come in
// the sound server's periods (JACK's are often 10 ms), so a short stretch of
// pulses gives a rough tempo.
constexpr int SettledPulses = 48;

// The text is cut to the size of Controls.note; DrawControlsNote shows it while noteFrames is
// positive, and ApplyControls counts that down by one each frame.
void SetNote(const char* text) {
  std::snprintf(Controls.note, sizeof Controls.note, "%s", text);
  Controls.noteFrames = NoteFrames;
}

// A whole decimal number in lo..hi.
bool ParseNumber(const char* text, int lo, int hi, int* out) {
  // Only plain digits are accepted, at most four of them: empty text, signs and spaces are
  // refused, and the length cap keeps atoi far from overflow, so '0127' gives 127 but '00127' is
  // refused.
  if (!*text) return false;
  for (const char* p = text; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  if (std::strlen(text) > 4) return false;
  int v = std::atoi(text);
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Writes the reason only when a buffer is given; a format with no %s simply ignores a and b.
void Why(char* why, int size, const char* format, const char* a = "", const char* b = "") {
  if (why && size > 0) std::snprintf(why, (size_t)size, format, a, b);
}

// The bound target plays no part, and channel 0 (any channel) is a different control from channel
// 1.
bool SameControl(const ControlBinding& x, const ControlBinding& y) {
  return x.type == y.type && x.channel == y.channel && x.number == y.number;
}

// Adds the binding, or replaces the one of the same control. The new one
// starts its takeover afresh. -1 when the table is full.
int Bind(const ControlBinding& b) {
  // A later line for the same control overwrites the earlier binding in place and keeps its index.
  for (int i = 0; i < Controls.count; ++i)
    if (SameControl(Controls.bindings[i], b)) {
      Controls.bindings[i] = b;
      return i;
    }
  if (Controls.count == MaxControlBindings) return -1;
  Controls.bindings[Controls.count] = b;
  return Controls.count++;
}

// The knob value a control position 0..127 stands for, across the knob's range.
int ScaleToKnob(const KnobRow* row, int value) {
  // Maps 0..127 linearly onto low..high with rounding, in 64 bits so a wide span cannot overflow:
  // on 0..255, value 64 gives (255*64+63)/127 = 129, value 0 gives low and value 127 gives high.
  const int64_t span = (int64_t)row->high - row->low;
  return (int)(row->low + (span * value + 63) / 127);
}

// Appends one line for each message while a record file is open: the frame, then 'midi' with hex
// bytes or 'osc' with its address and typed argument, then '-' and the microseconds waited since
// arrival, never negative; each line is flushed.
void Record(int frame, int64_t nowUs, const ControlMessage& m) {
  if (!Controls.record) return;
  long long age = nowUs > m.arrivalUs ? (long long)(nowUs - m.arrivalUs) : 0;
  if (m.kind == ControlMidi) {
    std::fprintf(Controls.record, "%d midi", frame);
    for (int i = 0; i < m.midiLength; ++i) std::fprintf(Controls.record, " %02X", m.midi[i]);
  } else {
    std::fprintf(Controls.record, "%d osc %s", frame, m.address);
    if (m.argument == OscInt) std::fprintf(Controls.record, " i %d", m.intValue);
    if (m.argument == OscFloat) std::fprintf(Controls.record, " f %.9g", m.floatValue);
  }
  std::fprintf(Controls.record, " -%lld\n", age);
  std::fflush(Controls.record);
}

// A control change on a knob, with soft takeover: the knob follows the
// control once the control has met its value (passed it, or stands on it),
// and until something else changes the knob.
void TurnKnob(ControlBinding* b, int value) {
  const KnobRow* row = FindKnob(b->knob);
  // A knob with no row leaves even lastValue untouched.
  if (!row) return;
  const int current = GetKnob(b->knob);
  const int target = ScaleToKnob(row, value);
  // The catch holds only while nothing else has set the knob since this binding last set it; a key
  // or an OSC message that changes the knob breaks it.
  bool caught = b->caught && current == b->lastSet;
  if (!caught) {
    // The positions either side of this one and the last bound the values met.
    int from = b->lastValue >= 0 ? b->lastValue : value;
    int lo = ScaleToKnob(row, from < value ? from : value);
    int hi = ScaleToKnob(row, from < value ? value : from);
    // On the first message, with no earlier position, the neighbours on either side stand in for
    // the travel: value 64 on a 0..255 knob catches any current value from ScaleToKnob(63) = 126
    // to ScaleToKnob(65) = 131.
    if (b->lastValue < 0) {
      lo = ScaleToKnob(row, value > 0 ? value - 1 : 0);
      hi = ScaleToKnob(row, value < 127 ? value + 1 : 127);
    }
    caught = current >= lo && current <= hi;
  }
  b->lastValue = value;
  b->caught = caught;
  // lastSet keeps what SetKnob returned, and the next call compares it with GetKnob.
  if (caught) b->lastSet = SetKnob(b->knob, target);
}

void Act(ControlBinding* b, int value, int isPress) {
  // A knob binding reacts only to control changes; ParseControlLine refuses knob bindings for
  // notes and programs.
  if (b->knob) {
    if (b->type == ControlCc) TurnKnob(b, value);
    return;
  }
  if (b->type == ControlCc) {
    // A button that sends control changes: it acts when it goes up to 64 or more.
    isPress = value >= 64 && (b->lastValue < 64);
    // lastValue tracks the level, so only a rise across 64 presses: 0 then 100 presses, 100 then
    // 120 does not, and a control held at 127 presses once.
    b->lastValue = value;
  }
  // The range check keeps an action index outside the table from being run.
  if (isPress && b->action >= 0 && b->action < ActionCount) Actions[b->action].run();
}

// The learned binding of a control while a selector key is held: a knob's
// selector (the Waveform's chooses its row) takes a control change, a
// layer's selector any control, for the layer's next image. 1 learned.
int Learn(int type, int channel, int number, int value, int learnSelection) {
  ControlBinding b;
  b.type = type;
  b.channel = channel;
  b.number = number;
  b.learned = 1;
  static_assert(VisualLayer::Scenery == 0 && VisualLayer::Face == 4, "the layers' next-image actions go in layer order");
  if (IsKnobSelection(learnSelection) || learnSelection == PanelWaveform) {
    if (type != ControlCc) return 0;
    // For the Waveform panel, the knob is the one for the row chosen by Input.WaveformItem;
    // otherwise the selection itself is the knob.
    b.knob = learnSelection == PanelWaveform ? WaveformKnob(Input.WaveformItem) : learnSelection;
  } else if (IsLayerSelection(learnSelection)) {
    // Actions list each layer's next and previous actions as a pair, starting at next-scenery, so
    // layer k's next action is next-scenery's index plus 2k: the face layer (4) gets next-scenery
    // + 8, which is next-face.
    b.action = FindControlAction("next-scenery") + 2 * SelectedLayer(learnSelection);
  } else {
    return 0;
  }
  int index = Bind(b);
  // With the table full, nothing is learned and ApplyMidi passes the message on to the existing
  // bindings.
  if (index < 0) return 0;
  ControlBinding* bound = &Controls.bindings[index];
  if (bound->knob) {
    // The control was moved to learn it: the knob follows it at once.
    bound->caught = 1;
    bound->lastValue = value;
    bound->lastSet = SetKnob(bound->knob, ScaleToKnob(FindKnob(bound->knob), value));
  } else {
    // Storing the value keeps a control-change button that stays at 64 or more from pressing on
    // its next message.
    bound->lastValue = value;
  }
  char text[64], note[96];
  FormatControlBinding(*bound, text, sizeof text);
  std::snprintf(note, sizeof note, "learned: %s (F6 saves)", text);
  SetNote(note);
  return 1;
}

void ApplyMidi(const ControlMessage& m, int learnSelection) {
  const int status = m.midi[0];
  // System real-time bytes (0xF8 and up) drive only the clock state; they are never learned or
  // bound.
  if (status >= 0xF8) {
    if (status == 0xF8) {
      // The ring keeps the latest arrival times, and pulseCount stops growing at the ring size;
      // clockPulses keeps counting and gives the position in the beat.
      Controls.pulseUs[Controls.pulseNext] = m.arrivalUs;
      Controls.pulseNext = (Controls.pulseNext + 1) % PulseRing;
      if (Controls.pulseCount < PulseRing) ++Controls.pulseCount;
      ++Controls.clockPulses;
      // A source that sends pulses without a Start is followed all the same.
      if (!Controls.clockRunning && !Controls.clockStopped && Controls.clockPulses >= 24)
        Controls.clockRunning = 1;
    } else if (status == 0xFA || status == 0xFB) {
      Controls.clockRunning = 1;
      Controls.clockStopped = 0;
      // Start counts the beat again from its first pulse and Continue keeps the count; Stop sets
      // clockStopped, so pulses alone resume following only after a Start or a Continue.
      if (status == 0xFA) Controls.clockPulses = 0;
    } else if (status == 0xFC) {
      Controls.clockRunning = 0;
      Controls.clockStopped = 1;
    }
    return;
  }
  const int kind = status & 0xF0, channel = (status & 0x0F) + 1;
  int type = 0, number = 0, value = 0, press = 0;
  if (kind == 0xB0 && m.midiLength == 3) {
    type = ControlCc;
    number = m.midi[1] & 0x7F;
    value = m.midi[2] & 0x7F;
  } else if (kind == 0x90 && m.midiLength == 3 && (m.midi[2] & 0x7F) > 0) {
    type = ControlNote;
    number = m.midi[1] & 0x7F;
    value = m.midi[2] & 0x7F;
    press = 1;
  } else if (kind == 0xC0 && m.midiLength >= 2) {
    type = ControlProgram;
    number = m.midi[1] & 0x7F;
    press = 1;
  } else {
    return;
  }
  // A message that is learned is not acted on as well; one Learn refuses, such as a note while a
  // knob selector is held, goes on to the normal dispatch.
  if (learnSelection != 0 && Learn(type, channel, number, value, learnSelection)) return;
  // A binding for this very channel wins over one for any channel.
  ControlBinding* any = nullptr;
  for (int i = 0; i < Controls.count; ++i) {
    ControlBinding& b = Controls.bindings[i];
    if (b.type != type || b.number != number) continue;
    // The first binding for this exact channel acts at once; the first any-channel binding is used
    // only when no exact one exists.
    if (b.channel == channel) return Act(&b, value, press);
    if (b.channel == 0 && !any) any = &b;
  }
  if (any) Act(any, value, press);
}

void ApplyOsc(const ControlMessage& m) {
  // /vj/knob/NAME sets the knob directly, with no soft takeover: an integer must lie in the knob's
  // own range, and a float in 0..1 is scaled with rounding, so 0.5 on 0..255 gives floor(127.5 +
  // 0.5) = 128. Anything else is counted as refused.
  if (std::strncmp(m.address, KnobAddress, std::strlen(KnobAddress)) == 0) {
    const int knob = FindControlKnob(m.address + std::strlen(KnobAddress));
    const KnobRow* row = FindKnob(knob);
    if (!row) {
      ++Controls.refused;
      return;
    }
    if (m.argument == OscInt && m.intValue >= row->low && m.intValue <= row->high) {
      SetKnob(knob, m.intValue);
    } else if (m.argument == OscFloat && m.floatValue >= 0.0 && m.floatValue <= 1.0) {
      const double span = (double)row->high - row->low;
      SetKnob(knob, (int)(row->low + std::floor(m.floatValue * span + 0.5)));
    } else {
      ++Controls.refused;
    }
    return;
  }
  // Other addresses must match an action's address exactly, with case; an address that matches
  // none is counted as refused.
  for (const ControlAction& a : Actions) {
    if (std::strcmp(a.address, m.address) != 0) continue;
    // A button's release (0) does nothing; no argument or anything else presses it.
    const bool press = m.argument == OscNoArgument || (m.argument == OscInt && m.intValue != 0) ||
                       (m.argument == OscFloat && m.floatValue != 0.0);
    if (press) a.run();
    return;
  }
  ++Controls.refused;
}

// The pulse interval over the window: the least-squares slope of arrival
// against pulse number. A pulse held up by a busy moment (the last one of a
// run, say, 90 ms late) moves it by well under a percent, where the span from
// first to last pulse would move by the whole delay over the window.
double PulseIntervalUs() {
  const int n = Controls.pulseCount;
  // The n buffered pulses are taken oldest first, and their times are measured from the oldest so
  // the doubles keep their precision; with a single pulse the denominator is 0 and the result is
  // 0.
  const int first = (Controls.pulseNext + PulseRing - n) % PulseRing;
  const int64_t t0 = Controls.pulseUs[first];
  const double mean = (n - 1) / 2.0;
  double num = 0.0, den = 0.0;
  for (int i = 0; i < n; ++i) {
    const double di = i - mean;
    num += di * (double)(Controls.pulseUs[(first + i) % PulseRing] - t0);
    den += di * di;
  }
  return den > 0.0 ? num / den : 0.0;
}

// The clock's tempo over the pulses of the latest four beats, and its phase now.
void FollowClock(int64_t nowUs) {
  // The newest pulse sits in the slot just before pulseNext.
  const int64_t newest = Controls.pulseUs[(Controls.pulseNext + PulseRing - 1) % PulseRing];
  // A source that stops sending is no longer followed after half a second.
  if (Controls.pulseCount > 0 && nowUs - newest > 500000) {
    Controls.pulseCount = 0;
    Controls.clockRunning = 0;
    Controls.clockPulses = 0;
  }
  // Six pulses are the fewest a tempo is fitted from; with fewer, or while the clock is not
  // running, following ends below.
  if (Controls.pulseCount >= 6) {
    const double interval = PulseIntervalUs();
    // 24 pulses make a beat, so an interval of 20833 µs gives 60e6 / (20833 * 24) ≈ 120 BPM.
    Controls.clockBpm = interval > 0.0 ? 60e6 / (interval * 24.0) : 0.0;
    if (Controls.clockRunning && Controls.clockPulses > 0 && Controls.clockBpm > 0.0) {
      double since = interval > 0.0 ? (double)(nowUs - newest) / interval : 0.0;
      since = since < 0.0 ? 0.0 : since > 1.0 ? 1.0 : since;
      // The phase in the beat is the pulse count since Start, less one so the first pulse is phase
      // 0, taken modulo 24, plus the fraction of an interval since the newest pulse, clamped to
      // one; pulse 30 half an interval ago gives (5 + 0.5) / 24 ≈ 0.23.
      const double phase = (((Controls.clockPulses - 1) % 24) + since) / 24.0;
      SetClockBeat(Controls.clockBpm, phase);
      // Printed only once the tempo has settled and has moved by 2 BPM or more since the last
      // print, so jitter does not flood stderr.
      if (Controls.pulseCount >= SettledPulses && std::fabs(Controls.clockBpm - Controls.reportedBpm) >= 2.0) {
        std::fprintf(stderr, "vj-vorel: following the MIDI clock at %.1f BPM\n", Controls.clockBpm);
        Controls.reportedBpm = Controls.clockBpm;
      }
      Controls.following = 1;
      return;
    }
  }
  // Reached on any frame the clock is not followed; the message and StopClockBeat come once for
  // each loss.
  if (Controls.following) {
    std::fprintf(stderr, "vj-vorel: the MIDI clock stopped\n");
    StopClockBeat();
    Controls.following = 0;
    Controls.reportedBpm = 0.0;
  }
}

}  // namespace

int ControlActionCount() { return ActionCount; }
const ControlAction& GetControlAction(int index) { return Actions[index]; }

// Matched without regard to case; -1 when no action has the name.
int FindControlAction(const char* name) {
  for (int i = 0; i < ActionCount; ++i)
    if (strcasecmp(Actions[i].name, name) == 0) return i;
  return -1;
}

const char* ControlKnobName(int knob) {
  for (const KnobName& k : KnobNames)
    if (k.knob == knob) return k.name;
  return nullptr;
}

// 0 stands for no knob, which ParseControlLine and ApplyOsc take as not found.
int FindControlKnob(const char* name) {
  for (const KnobName& k : KnobNames)
    if (strcasecmp(k.name, name) == 0) return k.knob;
  return 0;
}

void FormatControlBinding(const ControlBinding& b, char* text, int size) {
  // Writes the form ParseControlLine reads, such as 'cc 2:7 = volume', or 'note 60 = tap' for a
  // binding on any channel.
  const char* target = b.knob ? ControlKnobName(b.knob) : b.action >= 0 ? Actions[b.action].name : "?";
  const char* type = b.type >= ControlCc && b.type <= ControlProgram ? TypeNames[b.type] : "?";
  if (b.channel)
    std::snprintf(text, (size_t)size, "%s %d:%d = %s", type, b.channel, b.number, target);
  else
    std::snprintf(text, (size_t)size, "%s %d = %s", type, b.number, target);
}

// Returns 1 with *out filled, 0 for a blank or comment-only line, and -1 with a reason in why; the
// length limit counts UTF-8 characters, not bytes.
int ParseControlLine(const char* line, ControlBinding* out, char* why, int whySize) {
  // UTF-8 takes up to three bytes for a character of a cp932 file.
  char text[3 * MaxLine + 1];
  int characters = 0;
  for (const char* p = line; *p; ++p) characters += ((unsigned char)*p & 0xC0) != 0x80;
  if (characters > MaxLine || std::strlen(line) >= sizeof text) {
    Why(why, whySize, "the line is longer than 200 characters");
    return -1;
  }
  std::snprintf(text, sizeof text, "%s", line);
  // Everything from the first '#', ';' or line end onward is a comment.
  text[std::strcspn(text, "#;\r\n")] = '\0';
  char* equals = std::strchr(text, '=');
  const char* word[4] = {};
  int words = 0;
  char* save = nullptr;
  // Splitting at '=' first lets 'cc 7=volume' parse without spaces around the sign.
  if (equals) *equals = '\0';
  for (char* w = strtok_r(text, " \t", &save); w; w = strtok_r(nullptr, " \t", &save)) {
    // Collection stops at three words, and a count of three left of '=' refuses the line.
    if (words == 3) break;
    word[words++] = w;
  }
  if (words == 0 && !equals) return 0;
  const char* form = "a binding is written 'cc|note|program [CHANNEL:]NUMBER = KNOB or ACTION'";
  if (!equals || words != 2) {
    Why(why, whySize, "%s", form);
    return -1;
  }
  char* target = nullptr;
  int targets = 0;
  // The right side is split afresh from just after '=', reusing save.
  for (char* w = strtok_r(equals + 1, " \t", &save); w; w = strtok_r(nullptr, " \t", &save)) {
    target = target ? target : w;
    ++targets;
  }
  if (targets != 1) {
    Why(why, whySize, "%s", form);
    return -1;
  }
  ControlBinding b;
  b.type = 0;
  for (int t = ControlCc; t <= ControlProgram; ++t)
    if (strcasecmp(word[0], TypeNames[t]) == 0) b.type = t;
  if (!b.type) {
    Why(why, whySize, "unknown control '%s' (cc, note or program)", word[0]);
    return -1;
  }
  char number[16];
  std::snprintf(number, sizeof number, "%s", word[1]);
  const char* digits = number;
  if (char* colon = std::strchr(number, ':')) {
    *colon = '\0';
    if (!ParseNumber(number, 1, 16, &b.channel)) {
      Why(why, whySize, "the channel is 1..16, not '%s'", number);
      return -1;
    }
    digits = colon + 1;
  }
  if (!ParseNumber(digits, 0, 127, &b.number)) {
    // The reason quotes the whole word, channel included, for example '1:200'.
    Why(why, whySize, "the number is 0..127, not '%s'", word[1]);
    return -1;
  }
  b.knob = FindControlKnob(target);
  b.action = b.knob ? -1 : FindControlAction(target);
  if (!b.knob && b.action < 0) {
    Why(why, whySize, "unknown knob or action '%s'", target);
    return -1;
  }
  // Only a control change carries a 0..127 value, so notes and programs can only be bound to
  // actions.
  if (b.knob && b.type != ControlCc) {
    Why(why, whySize, "a %s has no value to set a knob ('%s') with; map it to an action", TypeNames[b.type],
        target);
    return -1;
  }
  *out = b;
  return 1;
}

int ReadControlsText(const char* text, int size, const char* name, FILE* errors) {
  // The table is emptied first, so reading replaces every binding, learned ones included.
  Controls.count = 0;
  int lineNumber = 0;
  int at = 0;
  // A UTF-8 byte-order mark at the start is skipped.
  if (size >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) at = 3;
  while (at < size) {
    ++lineNumber;
    const char* start = text + at;
    const void* lf = std::memchr(start, '\n', (size_t)(size - at));
    int length = lf ? (int)(static_cast<const char*>(lf) - start) : size - at;
    // at moves past the newline, and a last line without one runs to the end of the text.
    at += length + (lf ? 1 : 0);
    if (length > 0 && start[length - 1] == '\r') --length;
    // Bytes: up to three a character (UTF-8), each up to three again once
    // converted from cp932.
    char raw[3 * MaxLine + 1];
    char line[9 * MaxLine + 1];
    char why[160];
    // Lines too long in bytes are reported and skipped before conversion; ParseControlLine counts
    // characters again afterwards.
    if (length > 3 * MaxLine) {
      if (errors) std::fprintf(errors, "vj-vorel: %s:%d: the line is longer than 200 characters\n", name, lineNumber);
      continue;
    }
    std::memcpy(raw, start, (size_t)length);
    raw[length] = '\0';
    // A NUL in the file ends its line there.
    TextToUtf8(raw, line, sizeof line);
    ControlBinding b;
    int got = ParseControlLine(line, &b, why, sizeof why);
    // Once the table is full, each further binding line is reported, while the bindings already
    // made stay.
    if (got == 1 && Bind(b) < 0) {
      got = -1;
      std::snprintf(why, sizeof why, "more than %d bindings; the rest are left out", MaxControlBindings);
    }
    if (got < 0 && errors) std::fprintf(errors, "vj-vorel: %s:%d: %s\n", name, lineNumber, why);
  }
  return Controls.count;
}

int ReadControlsFile(const char* path) {
  Controls.count = 0;
  int64_t size = 0;
  int fd = OpenInputFile(path, &size);
  if (fd < 0) {
    // A missing file is not an error: nothing is bound and nothing is printed.
    if (fd == InputUnreadable && errno == ENOENT) return 0;
    std::fprintf(stderr, "vj-vorel: %s: cannot read it%s\n", path, fd == InputNotRegular ? ": not a regular file" : "");
    return 0;
  }
  constexpr int64_t MaxBytes = 1 << 20;
  // A file over 1 MB is refused whole, and the table stays empty.
  if (size > MaxBytes) {
    close(fd);
    std::fprintf(stderr, "vj-vorel: %s: larger than 1 MB; no controls are mapped\n", path);
    return 0;
  }
  char* text = static_cast<char*>(std::malloc((size_t)size + 1));
  int64_t got = 0;
  // Reads until size bytes or end of file; EINTR retries, while any other error or a short file
  // stops early and only the bytes read are parsed. A failed malloc maps nothing.
  while (text && got < size) {
    ssize_t n = read(fd, text + got, (size_t)(size - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  close(fd);
  int count = text ? ReadControlsText(text, (int)got, path, stderr) : 0;
  std::free(text);
  return count;
}

int SaveLearnedControls(const char* path) {
  int learned = 0;
  for (int i = 0; i < Controls.count; ++i) learned += Controls.bindings[i].learned;
  if (learned == 0) {
    SetNote("nothing learned to save");
    return 0;
  }
  const bool exists = PathExists(path);
  // Appending keeps the earlier lines, and when the file is read back, later lines for the same
  // control win; the header is written only when the file did not exist before.
  FILE* file = std::fopen(path, "ab");
  if (!file) {
    std::fprintf(stderr, "vj-vorel: cannot write %s: %s\n", path, std::strerror(errno));
    SetNote("cannot write controls.ini");
    return -1;
  }
  if (!exists)
    std::fprintf(file,
                 "# VJ vorel controls: cc|note|program [CHANNEL:]NUMBER = KNOB or ACTION\r\n"
                 "# a later line for the same control replaces an earlier one\r\n");
  for (int i = 0; i < Controls.count; ++i) {
    ControlBinding& b = Controls.bindings[i];
    if (!b.learned) continue;
    char text[64];
    FormatControlBinding(b, text, sizeof text);
    std::fprintf(file, "%s\r\n", text);
  }
  if (std::fclose(file) != 0) {
    std::fprintf(stderr, "vj-vorel: cannot write %s: %s\n", path, std::strerror(errno));
    SetNote("cannot write controls.ini");
    return -1;
  }
  // Learned flags are cleared only after a successful close, so after a failed save another F6
  // tries again.
  for (int i = 0; i < Controls.count; ++i) Controls.bindings[i].learned = 0;
  char note[96];
  std::snprintf(note, sizeof note, "saved %d learned control%s to %s", learned, learned == 1 ? "" : "s", path);
  std::fprintf(stderr, "vj-vorel: %s\n", note);
  SetNote(note);
  return 0;
}

void ApplyControlMessage(const ControlMessage& m, int frame, int64_t nowUs, int learnSelection) {
  // Every message is recorded, including those then ignored, and lastArrivalUs is set even for a
  // MIDI message with no bytes.
  Record(frame, nowUs, m);
  if (m.kind == ControlMidi && m.midiLength > 0)
    ApplyMidi(m, learnSelection);
  else if (m.kind == ControlOsc)
    ApplyOsc(m);
  Controls.lastArrivalUs = m.arrivalUs;
}

void ApplyControls(int frame, int64_t nowUs, int learnSelection) {
  // Messages are taken 64 at a time until the queue is empty, so every pending message is applied
  // in this frame with the same frame number and nowUs.
  static ControlMessage batch[64];
  int n = 0;
  while ((n = TakeControlMessages(batch, 64)) > 0)
    for (int i = 0; i < n; ++i) ApplyControlMessage(batch[i], frame, nowUs, learnSelection);
  // FollowClock runs on every frame, even one with no messages, so a clock source that goes silent
  // is dropped after half a second.
  FollowClock(nowUs);
  if (Controls.noteFrames > 0) --Controls.noteFrames;
}

void DiscardControls() {
  // Empties the queue without applying or recording anything and without following the clock.
  static ControlMessage batch[64];
  while (TakeControlMessages(batch, 64) > 0) {
  }
}

void HandleControlKeys() {
  // Acts only on the first frame F6 is held, so holding the key saves once.
  if (Input.KeyHeldFrames[KeyF6] == 1) SaveLearnedControls("controls.ini");
}

int TakeControlShotRequest() {
  int requested = Controls.shotRequested;
  Controls.shotRequested = 0;
  return requested;
}

int RefusedControlMessages() {
  // This module's refusals added to the refused-OSC and dropped-message counts that those two
  // calls report.
  return Controls.refused + RefusedOscMessages() + DroppedControlMessages();
}

void FormatControlsReadout(char line[64]) {
  // At most 64 bytes are written into line, and longer text is cut.
  std::snprintf(line, 64, "MIDI %d  OSC bad %d", ConnectedMidiPorts(), RefusedControlMessages());
}

void DrawControlsNote() {
  if (Controls.noteFrames <= 0 || !Controls.note[0]) return;
  SetScaleFilter(ScaleFilter::Nearest);
  SetBlendMode(BlendMode::MultiplyAlpha, 192);
  // A dark strip 28 pixels high runs across the bottom of the screen, with the text 4 pixels below
  // its top and 8 in from the left.
  DrawBox(0, ScreenHeight - 28, ScreenWidth, ScreenHeight, GetColor(0, 0, 0), 1);
  SetBlendMode(BlendMode::Alpha, 255);
  DrawText(8, ScreenHeight - 24, Controls.note, Resources.TextColor, Resources.TextFont);
}

void ResetControlsModule() { Controls = ControlsState(); }
