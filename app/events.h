// A scripted performance: timed key and mouse events read from a text file,
// one per line, played into the virtual back end before the frame they
// name samples its input.
//
//   # a comment; blank lines are skipped
//   FRAME key NAME down|up      NAME: a key as named in platform/sys.h
//                               without "Key" (Right, F1, A, 1, Return, ...),
//                               or a scan code, 0x1C or 28
//   FRAME move X Y              the pointer, in picture pixels (0..639, 0..479)
//   FRAME button left|right|middle down|up
//   FRAME wheel N               N notches, away from the performer > 0
//   FRAME midi BYTE [BYTE [BYTE]] [-US]
//                               a MIDI message in hexadecimal (B0 07 40), as
//                               a controller sends it
//   FRAME osc ADDRESS [i N | f X] [-US]
//                               an OSC message with no argument, an integer
//                               or a float
//   -US: the message arrived US microseconds before the frame (the MIDI
//   clock's tempo is taken from these times); --record writes these lines.
//
// FRAME counts from 0, the first frame of the run (the start-up logo); a
// line acts before that frame reads the keyboard and the mouse. Lines may
// come in any order of frames; within a frame they act in file order.
#pragma once
#include <vector>

#include "platform/control_queue.h"

enum EventKind : int {
  EventKey = 0, EventMove = 1, EventButton = 2, EventWheel = 3, EventMidi = 4, EventOsc = 5,
};

struct ScriptedEvent {
  int frame = 0;
  int kind = EventKey;
  int a = 0, b = 0;  // key: scan code, down; move: x, y; button: bit, down; wheel: notches
  // midi and osc: the message as it goes into the control queue, with its
  // arrival as microseconds before the frame.
  ControlMessage control;
};

struct EventScript {
  std::vector<ScriptedEvent> events;  // sorted by frame, file order within one
  int next = 0;                       // the first event not yet played
  int mouseX = 0, mouseY = 0, buttons = 0;
};

// 0 ok. -1 when the file cannot be read or a line is wrong: error then holds
// "PATH:LINE: why" (or "PATH: why") and script is left empty.
int ReadEventScript(const char* path, EventScript* script, char* error, int errorSize);
// The same over text in memory, named name in errors.
int ParseEventScript(const char* text, const char* name, EventScript* script, char* error,
                     int errorSize);
// Plays every event of frames up to frame into the virtual back end.
void PlayEventsUpTo(EventScript* script, int frame);
// The scan code of a key name ("Right", "KeyRight", "f12", case ignored); -1 if unknown.
int ScanCodeOfKeyName(const char* name);
