// Controllers: the controls.ini lines and their errors, soft takeover, the
// OSC address space over real packets, MIDI learn and the save key, the MIDI
// clock's beat and the script's precedence, and the events lines that replay
// a performance.
#include <lo/lo.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/events.h"
#include "music/analysis.h"
#include "music/tempo.h"
#include "platform/control_queue.h"
#include "platform/osc.h"
#include "platform/sys.h"
#include "settings/settings.h"
#include "tests/support.h"
#include "ui/controls.h"
#include "ui/input.h"

namespace {

class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override { StartVirtualPlatform(); }
  void TearDown() override { StopVirtualPlatform(); }

  static void Midi(std::vector<unsigned char> bytes, int64_t atUs = 0, int learn = PanelNothing) {
    ApplyControlMessage(MidiMessage(bytes, atUs), 0, atUs, learn);
  }
  // A packet as liblo's own clients make it, through the socket's handler.
  static void Send(const char* address, lo_message message) {
    size_t size = 0;
    void* data = lo_message_serialise(message, address, nullptr, &size);
    HandleOscPacket(data, (int)size, 0);
    free(data);
    lo_message_free(message);
    ApplyControls(0, 0, PanelNothing);
  }
  static std::string Read(const std::string& text) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* errors = open_memstream(&buffer, &size);
    ReadControlsText(text.data(), (int)text.size(), "controls.ini", errors);
    std::fclose(errors);
    std::string said(buffer, size);
    free(buffer);
    return said;
  }
};

TEST_F(ControlsTest, MappingLinesAndTheirErrors) {
  struct Case {
    const char* line;
    int result;
    const char* text;  // the binding as written back, or the error
  } cases[] = {
      {"cc 7 = red", 1, "cc 7 = red"},
      {"  CC   16:127=waveform-layer  ; fader", 1, "cc 16:127 = waveform-layer"},
      {"note 1:36 = next-song", 1, "note 1:36 = next-song"},
      {"program 0 = screenshot # pad", 1, "program 0 = screenshot"},
      {"cc 64 = invert", 1, "cc 64 = invert"},
      {"# only a comment", 0, ""},
      {"   ", 0, ""},
      {"knob 7 = red", -1, "unknown control 'knob' (cc, note or program)"},
      {"cc 128 = red", -1, "the number is 0..127, not '128'"},
      {"cc -1 = red", -1, "the number is 0..127, not '-1'"},
      {"cc 0:7 = red", -1, "the channel is 1..16, not '0'"},
      {"cc 17:7 = red", -1, "the channel is 1..16, not '17'"},
      {"cc 7 = redd", -1, "unknown knob or action 'redd'"},
      {"note 36 = red", -1, "a note has no value to set a knob ('red') with; map it to an action"},
      {"cc 7 red", -1, "a binding is written 'cc|note|program [CHANNEL:]NUMBER = KNOB or ACTION'"},
      {"cc 7 = red green", -1, "a binding is written 'cc|note|program [CHANNEL:]NUMBER = KNOB or ACTION'"},
      {"cc = red", -1, "a binding is written 'cc|note|program [CHANNEL:]NUMBER = KNOB or ACTION'"},
      {"= red", -1, "a binding is written 'cc|note|program [CHANNEL:]NUMBER = KNOB or ACTION'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ControlBinding b;
    char why[200] = "";
    ASSERT_EQ(ParseControlLine(c.line, &b, why, sizeof why), c.result);
    if (c.result == 1) {
      char text[64];
      FormatControlBinding(b, text, sizeof text);
      EXPECT_STREQ(text, c.text);
    } else if (c.result < 0) {
      EXPECT_STREQ(why, c.text);
    }
  }
  ControlBinding b;
  char why[100];
  EXPECT_EQ(ParseControlLine(std::string(201, ' ').c_str(), &b, why, sizeof why), -1);
  EXPECT_STREQ(why, "the line is longer than 200 characters");
}

TEST_F(ControlsTest, FileSkipsWrongLinesSaysThemAndLaterLinesReplace) {
  // A cp932 comment (not valid UTF-8), CR LF and LF ends, a byte-order mark.
  std::string said = Read(
      "\xEF\xBB\xBF# controller\r\n"
      "cc 7 = red ; \x83\x74\x83\x46\x81\x5B\x83\x5F\x81\x5B\r\n"
      "cc 7 = nothing\n"
      "note 36 = screenshot\n"
      "cc 7 = green\n");
  EXPECT_EQ(said, "vj-vorel: controls.ini:3: unknown knob or action 'nothing'\n");
  ASSERT_EQ(Controls.count, 2);
  char text[64];
  FormatControlBinding(Controls.bindings[0], text, sizeof text);
  EXPECT_STREQ(text, "cc 7 = green");
  // 200 characters with CR LF, also of three UTF-8 bytes or two cp932 bytes each, are a line.
  auto line = [](std::string start, const char* character, int total) {
    for (int n = (int)start.size(); n < total; ++n) start += character;
    return start;
  };
  said = Read("cc 1 = red\n" + std::string(201, 'x') + "\n" + line("cc 2 = blue ;", "y", 200) + "\r\n" +
              line("cc 3 = green;", "\xE3\x81\x82", 200) + "\n" + line("cc 4 = time;", "\x82\xA0", 200) +
              "\n" + line("cc 5 = angle;", "\x82\xA0", 201) + "\n");
  EXPECT_EQ(said,
            "vj-vorel: controls.ini:2: the line is longer than 200 characters\n"
            "vj-vorel: controls.ini:6: the line is longer than 200 characters\n");
  EXPECT_EQ(Controls.count, 4);
}

TEST_F(ControlsTest, SoftTakeover) {
  Read("cc 7 = red\n");
  SetKnob(KnobRed, 50);  // the fader's 63/64 stand for 50
  struct Step {
    int value;
    int red;  // the knob after it
  } steps[] = {
      {0, 50},    // far below: not taken
      {30, 50},   // still below
      {90, 71},   // passed 50 on the way: taken, follows
      {0, 0},     // follows down
      {127, 100},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.value);
    Midi({0xB0, 7, (unsigned char)s.value});
    EXPECT_EQ(GetKnob(KnobRed), s.red);
  }
  // A key or OSC moves the knob: the fader must meet it again.
  SetKnob(KnobRed, 20);
  Midi({0xB0, 7, 120});
  EXPECT_EQ(GetKnob(KnobRed), 20);
  Midi({0xB0, 7, 26});  // 25 ~ 20: standing on it takes it
  EXPECT_EQ(GetKnob(KnobRed), 20);
  Midi({0xB0, 7, 100});
  EXPECT_EQ(GetKnob(KnobRed), 79);
  // A first message that lands on the value takes it at once.
  Read("cc 8 = green\n");
  SetKnob(KnobGreen, 0);
  Midi({0xB0, 8, 0});
  Midi({0xB0, 8, 127});
  EXPECT_EQ(GetKnob(KnobGreen), 100);
}

TEST_F(ControlsTest, ChannelBindingWinsAndActionsActOnPress) {
  Read("note 36 = invert\nnote 2:36 = guidance\ncc 64 = diagnostics\nprogram 3 = credit-title\n");
  Midi({0x91, 36, 100});  // channel 2
  EXPECT_EQ(Input.ShowGuidance, 1);
  EXPECT_EQ(Input.InvertScreen, 0);
  Midi({0x90, 36, 100});
  Midi({0x80, 36, 0});   // note off
  Midi({0x90, 36, 0});   // note on at velocity 0: an off too
  EXPECT_EQ(Input.InvertScreen, 1);
  // A CC button acts as it reaches 64, not while held nor on its release.
  for (int v : {0, 127, 127, 0, 64}) Midi({0xB5, 64, (unsigned char)v});
  EXPECT_EQ(Input.ShowDebug, 0);  // toggled twice
  Midi({0xC0, 3});
  EXPECT_EQ(Input.ShowCreditTitle, 1);
}

TEST_F(ControlsTest, OscAddressSpace) {
  Send("/vj/knob/red", lo_message_new());  // no argument for a knob
  lo_message m = lo_message_new();
  lo_message_add_int32(m, 40);
  Send("/vj/knob/red", m);
  EXPECT_EQ(GetKnob(KnobRed), 40);
  m = lo_message_new();
  lo_message_add_float(m, 0.5f);
  Send("/vj/knob/pitch", m);  // -12..12
  EXPECT_EQ(GetKnob(KnobPitch), 0);
  m = lo_message_new();
  lo_message_add_double(m, 1.0);
  Send("/vj/knob/time", m);
  EXPECT_EQ(GetKnob(KnobTime), 3601);
  m = lo_message_new();
  lo_message_add_int32(m, -12);
  Send("/vj/knob/pitch", m);
  EXPECT_EQ(GetKnob(KnobPitch), -12);
  EXPECT_EQ(Controls.refused, 1);

  // Refused, the knob kept: out of range, a float above 1, a string, two numbers.
  const int before = Controls.refused + RefusedOscMessages();
  m = lo_message_new();
  lo_message_add_int32(m, 101);
  Send("/vj/knob/red", m);
  m = lo_message_new();
  lo_message_add_float(m, 1.5f);
  Send("/vj/knob/red", m);
  m = lo_message_new();
  lo_message_add_string(m, "40");
  Send("/vj/knob/red", m);
  m = lo_message_new();
  lo_message_add_int32(m, 1);
  lo_message_add_int32(m, 2);
  Send("/vj/knob/red", m);
  Send("/vj/knob/redd", lo_message_new());
  Send("/vj/nothing", lo_message_new());
  EXPECT_EQ(GetKnob(KnobRed), 40);
  EXPECT_EQ(Controls.refused + RefusedOscMessages() - before, 6);
  EXPECT_EQ(RefusedControlMessages(), Controls.refused + RefusedOscMessages());

  // Actions: a press with no argument or a number not 0; a 0 is a release.
  Send("/vj/invert", lo_message_new());
  EXPECT_EQ(Input.InvertScreen, 1);
  m = lo_message_new();
  lo_message_add_float(m, 0.0f);
  Send("/vj/invert", m);
  EXPECT_EQ(Input.InvertScreen, 1);
  m = lo_message_new();
  lo_message_add_true(m);
  Send("/vj/overlay/guidance", m);
  EXPECT_EQ(Input.ShowGuidance, 1);
  Send("/vj/tap", lo_message_new());
  EXPECT_EQ(Tempo.TapCount, 1);
  Send("/vj/screenshot", lo_message_new());
  EXPECT_EQ(TakeControlShotRequest(), 1);
  EXPECT_EQ(TakeControlShotRequest(), 0);

  char line[64];
  FormatControlsReadout(line);
  EXPECT_STREQ(line, "MIDI 0  OSC bad 7");
}

TEST_F(ControlsTest, OscBundlesAndBrokenPackets) {
  lo_bundle bundle = lo_bundle_new(LO_TT_IMMEDIATE);
  lo_message a = lo_message_new();
  lo_message_add_int32(a, 10);
  lo_message b = lo_message_new();
  lo_message_add_int32(b, 20);
  lo_bundle_add_message(bundle, "/vj/knob/red", a);
  lo_bundle_add_message(bundle, "/vj/knob/green", b);
  size_t size = 0;
  void* data = lo_bundle_serialise(bundle, nullptr, &size);
  HandleOscPacket(data, (int)size, 0);
  ApplyControls(0, 0, PanelNothing);
  EXPECT_EQ(GetKnob(KnobRed), 10);
  EXPECT_EQ(GetKnob(KnobGreen), 20);
  // Cut short: the element's length runs past the end.
  const int before = RefusedOscMessages();
  HandleOscPacket(data, (int)size - 4, 0);
  free(data);
  lo_bundle_free_recursive(bundle);
  std::string junk = "/vj/knob/red\0\0\0\0,i\0\0";  // no room for its integer
  HandleOscPacket(junk.data(), (int)junk.size(), 0);
  std::string big(OscMaxPacketBytes + 4, '\0');
  HandleOscPacket(big.data(), (int)big.size(), 0);
  EXPECT_EQ(RefusedOscMessages() - before, 3);
}

TEST_F(ControlsTest, LearnWhileASelectorIsHeldAndSaveAppends) {
  TempDir dir;
  ChangeDir in(dir.path);
  dir.Write("controls.ini", "# mine\r\ncc 7 = red\r\n");
  ReadControlsFile("controls.ini");
  ASSERT_EQ(Controls.count, 1);
  SetKnob(KnobGreen, 100);
  // Green held: the fader at 0 takes Green at once, far from its value.
  Midi({0xB2, 21, 0}, 0, KnobGreen);
  EXPECT_EQ(GetKnob(KnobGreen), 0);
  EXPECT_NE(std::string(Controls.note).find("cc 3:21 = green"), std::string::npos) << Controls.note;
  Midi({0xB2, 21, 127});
  EXPECT_EQ(GetKnob(KnobGreen), 100);
  // The Color layer's selector: a pad steps its images.
  Midi({0x90, 40, 90}, 0, PanelColor);
  // The Waveform's selector: the row chosen.
  Input.WaveformItem = 5;
  Midi({0xB0, 22, 127}, 0, PanelWaveform);
  EXPECT_EQ(GetKnob(KnobWaveformLayer), 5);
  // A knob's selector leaves a note alone.
  Midi({0x90, 41, 90}, 0, KnobRed);
  EXPECT_EQ(Controls.count, 4);
  std::ifstream unchanged(dir.File("controls.ini"));
  std::stringstream before;
  before << unchanged.rdbuf();
  EXPECT_EQ(before.str(), "# mine\r\ncc 7 = red\r\n");

  Input.KeyHeldFrames[KeyF6] = 1;
  HandleControlKeys();
  std::ifstream saved(dir.File("controls.ini"));
  std::stringstream text;
  text << saved.rdbuf();
  EXPECT_EQ(text.str(),
            "# mine\r\ncc 7 = red\r\ncc 3:21 = green\r\nnote 1:40 = next-color\r\ncc 1:22 = waveform-layer\r\n");
  // Read back, the file gives the same bindings; a second save writes nothing.
  HandleControlKeys();
  EXPECT_EQ(ReadControlsFile("controls.ini"), 4);
}

TEST_F(ControlsTest, ClockGivesTempoAndPhaseAndTheScriptWins) {
  const double pulse = 500000.0 / 24;  // 120 BPM
  const int64_t t = 1000000;
  auto at = [&](double pulses) { return t + (int64_t)(pulses * pulse); };
  Midi({0xFA}, t);
  for (int i = 0; i < 30; ++i) Midi({0xF8}, at(i));
  // 30 pulses: a quarter of the way from the 30th to the 31st, the 6th of the second beat.
  ApplyControls(0, at(29.25), PanelNothing);
  EXPECT_EQ(Tempo.ClockRunning, 1);
  EXPECT_NEAR(Tempo.ClockBpm, 120.0, 0.01);
  EXPECT_NEAR(Tempo.ClockPhase, (5 + 0.25) / 24.0, 1e-4);

  AnalysisSource source;
  Settings.LocalBpm = 0.0;
  Settings.LocalBpmAmount = 10.0;
  UpdateBeatFactor(source);
  EXPECT_EQ(Tempo.Source, TempoClocked);
  EXPECT_NEAR(Analysis.BeatFactor, (1.0 - 2.0 * (5.25 / 24.0)) + 1.0, 1e-3);
  // "#LOCALBPM" in the script wins: before its offset its phase is 0, the factor 1.
  Settings.LocalBpm = 90.0;
  Settings.LocalBpmOffset = 100.0;
  UpdateBeatFactor(source);
  EXPECT_EQ(Tempo.Source, TempoScripted);
  EXPECT_DOUBLE_EQ(Analysis.BeatFactor, 1.0);
  Settings.LocalBpm = 0.0;

  // Stop ends it; pulses alone do not start it again.
  Midi({0xFC}, at(29.5));
  for (int i = 30; i < 60; ++i) Midi({0xF8}, at(i));
  ApplyControls(0, at(59), PanelNothing);
  EXPECT_EQ(Tempo.ClockRunning, 0);
  // Continue resumes, at a new tempo (the window follows it); a source gone
  // silent for half a second is let go.
  Midi({0xFB}, at(59.5));
  const double slower = 500000.0 * 120 / 100 / 24;  // 100 BPM
  for (int i = 1; i <= 96; ++i) Midi({0xF8}, at(59) + (int64_t)(i * slower));
  ApplyControls(0, at(59) + (int64_t)(96 * slower), PanelNothing);
  EXPECT_EQ(Tempo.ClockRunning, 1);
  EXPECT_NEAR(Tempo.ClockBpm, 100.0, 0.01);
  ApplyControls(0, at(59) + (int64_t)(96 * slower) + 600000, PanelNothing);
  EXPECT_EQ(Tempo.ClockRunning, 0);
}

// A busy moment holds up a pulse or a few: the tempo stays where the clock is.
// Arrivals a cycle of the audio server apart (5.3 ms steps) are no such moment.
TEST_F(ControlsTest, ClockTempoRidesOverLatePulses) {
  const double pulse = 500000.0 / 24;  // 120 BPM
  struct Case {
    const char* name;
    int late;          // the newest pulses held up, all arriving...
    int64_t delayUs;   // ...this long after the newest one was due
    int64_t stepUs;    // arrivals rounded up to steps of this (0: exact)
  } cases[] = {
      {"the newest pulse 90 ms late", 1, 90000, 0},
      {"the newest four in one burst, 70 ms after the last was due", 4, 70000, 0},
      {"arrivals in steps of a 256-frame cycle", 0, 0, 5333},
  };
  int64_t t = 1000000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Midi({0xFA}, t);
    int64_t last = t;
    for (int i = 0; i < 96; ++i) {
      int64_t arrival = t + (int64_t)(i * pulse);
      if (i >= 96 - c.late) arrival = t + (int64_t)(95 * pulse) + c.delayUs;
      if (c.stepUs) arrival = (arrival + c.stepUs - 1) / c.stepUs * c.stepUs;
      Midi({0xF8}, arrival);
      last = arrival;
    }
    ApplyControls(0, last, PanelNothing);
    EXPECT_EQ(Tempo.ClockRunning, 1);
    // Within the step at which the program reports a new tempo (first to
    // last pulse would give 114.8 and 115.9 for the first two).
    EXPECT_NEAR(Tempo.ClockBpm, 120.0, 2.0);
    Midi({0xFC}, last);
    ApplyControls(0, last + 600000, PanelNothing);  // the source let go
    t = last + 1000000;
  }
}

TEST_F(ControlsTest, EventsLinesReplayAPerformance) {
  EventScript script;
  char error[300] = "";
  ASSERT_EQ(ParseEventScript("2 osc /vj/knob/red i 30 -1200\n"
                             "2 osc /vj/knob/pitch i -5\n"
                             "3 midi B0 07 7F -50\n"
                             "3 osc /vj/invert\n"
                             "4 osc /vj/knob/blue f 0.25 -7\n",
                             "played.events", &script, error, sizeof error),
            0)
      << error;
  Read("cc 7 = green\n");
  SetKnob(KnobGreen, 100);
  for (int frame = 0; frame < 5; ++frame) {
    PlayEventsUpTo(&script, frame);
    ApplyControls(frame, (int64_t)GetNowMs() * 1000, PanelNothing);
    if (frame == 2) {
      EXPECT_EQ(GetKnob(KnobRed), 30);
      EXPECT_EQ(GetKnob(KnobPitch), -5);
      EXPECT_EQ(Input.InvertScreen, 0);
    }
  }
  EXPECT_EQ(Input.InvertScreen, 1);
  EXPECT_EQ(GetKnob(KnobGreen), 100);
  EXPECT_EQ(GetKnob(KnobBlue), 25);

  struct Case {
    const char* line;
    const char* error;
  } wrong[] = {
      {"1 midi 07 B0", "played.events:1: a MIDI message is a status byte 80..FF and data bytes 00..7F in hexadecimal, not '07'"},
      {"1 midi B0 07 80", "played.events:1: a MIDI message is a status byte 80..FF and data bytes 00..7F in hexadecimal, not '80'"},
      {"1 midi", "played.events:1: 'midi' is written 'FRAME midi BYTE [BYTE [BYTE]] [-US]'"},
      {"1 osc vj/invert", "played.events:1: an OSC address starts with / and has at most 63 characters, not 'vj/invert'"},
      {"1 osc /vj/knob/red s x", "played.events:1: an OSC argument is 'i N' or 'f X', not 's x'"},
      {"1 osc /vj/knob/red i", "played.events:1: 'osc' is written 'FRAME osc ADDRESS [i N | f X] [-US]'"},
      {"1 osc /vj/invert -x", "played.events:1: the arrival is -US, microseconds before the frame (up to a minute), not '-x'"},
  };
  for (const Case& c : wrong) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ParseEventScript(c.line, "played.events", &script, error, sizeof error), -1);
    EXPECT_STREQ(error, c.error);
  }
}

TEST_F(ControlsTest, RecordWritesLinesTheEventsFileReadsBack) {
  char* buffer = nullptr;
  size_t size = 0;
  Controls.record = open_memstream(&buffer, &size);
  ControlMessage m;
  m.kind = ControlOsc;
  std::snprintf(m.address, sizeof m.address, "/vj/knob/blue");
  m.argument = OscFloat;
  m.floatValue = 0.125;
  m.arrivalUs = 1000;
  ApplyControlMessage(m, 7, 4000, PanelNothing);
  ApplyControlMessage(MidiMessage({0x90, 36, 100}, 4000), 8, 4000, PanelNothing);
  std::fclose(Controls.record);
  Controls.record = nullptr;
  std::string text(buffer, size);
  free(buffer);
  EXPECT_EQ(text, "7 osc /vj/knob/blue f 0.125 -3000\n8 midi 90 24 64 -0\n");
  EventScript script;
  char error[300] = "";
  ASSERT_EQ(ParseEventScript(text.c_str(), "played.events", &script, error, sizeof error), 0) << error;
  ASSERT_EQ(script.events.size(), 2u);
  EXPECT_EQ(script.events[0].a, 3000);
  EXPECT_EQ(script.events[0].control.floatValue, 0.125);
}

}  // namespace

namespace {

// The threads that feed the queue and the frame thread that takes from it.
class ControlThreads : public ::testing::Test {
 protected:
  void SetUp() override { StartVirtualPlatform(); }
  void TearDown() override {
    StopOsc();
    StopVirtualPlatform();
  }
};

TEST_F(ControlThreads, OscOverTheLoopbackInterfaceReachesTheFrame) {
  ASSERT_EQ(StartOsc("127.0.0.1", 0), 0);
  ASSERT_GT(OscPort(), 0);
  lo_address to = lo_address_new("127.0.0.1", std::to_string(OscPort()).c_str());
  const int64_t sent = GetSteadyUs();
  for (int value = 1; value <= 50; ++value) lo_send(to, "/vj/knob/red", "i", value);
  lo_send(to, "/vj/knob/green", "f", 0.0f);
  lo_address_free(to);
  for (int i = 0; i < 200 && GetKnob(KnobGreen) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ApplyControls(i, GetSteadyUs(), PanelNothing);
  }
  // In order: the last of the fifty is the value left.
  EXPECT_EQ(GetKnob(KnobRed), 50);
  EXPECT_EQ(GetKnob(KnobGreen), 0);
  EXPECT_GE(Controls.lastArrivalUs, sent);
  // Another address than the loopback's is not listened on.
  StopOsc();
  EXPECT_EQ(OscPort(), 0);
  EXPECT_EQ(StartOsc("192.0.2.1", 0), -1);
}

TEST_F(ControlThreads, ManyWritersOneReaderNothingLostUntilTheRingIsFull) {
  constexpr int Writers = 4, Each = 200;
  std::vector<std::thread> writers;
  for (int w = 0; w < Writers; ++w)
    writers.emplace_back([w] {
      for (int i = 0; i < Each; ++i) {
        PushControlMessage(MidiMessage({(unsigned char)(0xB0 | w), 1, (unsigned char)(i % 128)}, i));
      }
    });
  int taken = 0;
  int64_t last[Writers] = {-1, -1, -1, -1};
  ControlMessage batch[32];
  bool ordered = true;
  while (taken < Writers * Each) {
    int n = TakeControlMessages(batch, 32);
    for (int i = 0; i < n; ++i) {
      int w = batch[i].midi[0] & 0x0F;
      ordered &= batch[i].arrivalUs > last[w];
      last[w] = batch[i].arrivalUs;
    }
    taken += n;
  }
  for (std::thread& t : writers) t.join();
  EXPECT_TRUE(ordered);
  EXPECT_EQ(DroppedControlMessages(), 0);
  ControlMessage m;
  for (int i = 0; i < ControlQueueCapacity + 5; ++i) PushControlMessage(m);
  EXPECT_EQ(DroppedControlMessages(), 5);
}

}  // namespace
