// Controllers: MIDI controls and OSC addresses mapped onto the knobs and the
// performer's actions. The mapping is the show's controls.ini; MIDI learn
// adds to it while a selector key is held, and the save key (F6) appends
// what was learned to the file. Messages come from the control queue and are
// applied on the frame thread where the keys are.
//
// controls.ini, one binding a line (cp932 or UTF-8; "#" or ";" starts a
// comment; LF or CR LF):
//   cc [CHANNEL:]NUMBER = KNOB|ACTION     a control change; a knob follows it
//                                          across its range with soft takeover,
//                                          an action acts when it reaches 64
//   note [CHANNEL:]NUMBER = ACTION         a note on (velocity above 0)
//   program [CHANNEL:]NUMBER = ACTION      a program change
// CHANNEL 1..16 (none: any channel), NUMBER 0..127. A later line for the
// same control replaces an earlier one.
#pragma once
#include <cstdint>
#include <cstdio>

#include "platform/control_queue.h"

enum ControlType : int { ControlCc = 1, ControlNote = 2, ControlProgram = 3 };

struct ControlBinding {
  int type = ControlCc;
  int channel = 0;  // 0 any, else 1..16
  int number = 0;   // 0..127
  int knob = 0;     // a KnobId, or 0 for an action
  int action = -1;  // an index into the action table, or -1 for a knob
  // Soft takeover: the control's last position (-1 none yet), and whether
  // the knob follows it, which holds while the knob keeps lastSet.
  int lastValue = -1;
  int caught = 0;
  int lastSet = 0;
  int learned = 0;  // learned since the file was read or saved
};

constexpr int MaxControlBindings = 256;

struct ControlsState {
  ControlBinding bindings[MaxControlBindings] = {};
  int count = 0;
  int refused = 0;  // OSC messages to unknown addresses or with a wrong argument
  int inUse = 0;    // 1 once MIDI or OSC is started: the readout shows their line
  // MIDI clock: Start/Continue make it run; the pulses' arrival times give the tempo.
  int clockRunning = 0;
  int clockStopped = 0;      // a Stop came: pulses alone do not restart it
  int clockPulses = 0;       // pulses since Start (or since pulses began)
  int64_t pulseUs[96] = {};  // the latest pulses' arrivals (four beats), a ring
  int pulseCount = 0;        // valid entries of pulseUs
  int pulseNext = 0;
  double clockBpm = 0.0;
  double reportedBpm = 0.0;  // last said on stderr
  int following = 0;         // the beat follows the clock
  int shotRequested = 0;
  // A line in the picture (a learned binding, the save), frames left.
  char note[96] = "";
  int noteFrames = 0;
  // The arrival of the latest message applied (latency measurements); 0 none.
  int64_t lastArrivalUs = 0;
  // --record: applied messages as events lines.
  FILE* record = nullptr;
};

extern ControlsState Controls;

// The actions a note, a program change, a CC or an OSC address starts.
struct ControlAction {
  const char* name;     // in controls.ini
  const char* address;  // in OSC
  void (*run)();
};
int ControlActionCount();
const ControlAction& GetControlAction(int index);
int FindControlAction(const char* name);  // -1 unknown
// A knob's name in controls.ini and OSC ("red", "waveform-layer"); nullptr for none.
const char* ControlKnobName(int knob);
int FindControlKnob(const char* name);  // 0 unknown

// One line of controls.ini. 1 a binding (into out), 0 blank or comment,
// -1 wrong (why says why, NUL-terminated within whySize).
int ParseControlLine(const char* line, ControlBinding* out, char* why, int whySize);
// Replaces the bindings with those of text (size bytes); each wrong line is
// said on errors as "vj-vorel: NAME:LINE: why" and skipped. Returns the bindings.
int ReadControlsText(const char* text, int size, const char* name, FILE* errors);
// controls.ini of the working folder (the show); missing: no bindings, no line.
int ReadControlsFile(const char* path);
// Appends the learned bindings to path (made with a heading when missing).
// 0 written (or nothing to write); -1 with a line on stderr.
int SaveLearnedControls(const char* path);
// The text of a binding as controls.ini has it ("cc 1:7 = red").
void FormatControlBinding(const ControlBinding& b, char* text, int size);

// Takes the queued messages and applies them, in arrival order: frame is the
// frame's number (for --record), nowUs the clock the arrival times are on,
// learnSelection the panel selection of a held selector key (PanelNothing
// when none, or when the window has not the focus). Then the clock's beat.
void ApplyControls(int frame, int64_t nowUs, int learnSelection);
// One message, as ApplyControls applies it.
void ApplyControlMessage(const ControlMessage& m, int frame, int64_t nowUs, int learnSelection);
// The queued messages are dropped (frames in which no input acts).
void DiscardControls();
// The save key, F6, pressed on this frame (the window has the focus).
void HandleControlKeys();
// 1 once, when an action asked for a screenshot.
int TakeControlShotRequest();
// OSC messages refused (by the socket or by the address space) and
// messages dropped by a full queue.
int RefusedControlMessages();
// The readout's controller line: the MIDI ports connected and the refused
// messages (the tempo's lines show the clock's tempo).
void FormatControlsReadout(char line[64]);
// The note line at the foot of the picture while it lasts.
void DrawControlsNote();
void ResetControlsModule();
