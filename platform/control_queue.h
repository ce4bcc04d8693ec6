// Messages from controllers (MIDI ports, the OSC socket): their threads put
// them here as they arrive, the frame thread takes them at the point where
// it reads the keys. A fixed ring under a briefly held lock: nothing is
// allocated per message, and a full ring drops the newest (counted).
#pragma once
#include <cstdint>

enum ControlKind : int { ControlMidi = 1, ControlOsc = 2 };
// An OSC message's one argument, as the address space takes it.
enum OscArgumentKind : int { OscNoArgument = 0, OscInt = 1, OscFloat = 2 };
constexpr int OscAddressBytes = 64;  // with its NUL
constexpr int ControlQueueCapacity = 1024;

struct ControlMessage {
  int kind = ControlMidi;
  int64_t arrivalUs = 0;  // the steady clock (GetSteadyUs) when it arrived
  // MIDI: the bytes of one channel or real-time message.
  unsigned char midi[3] = {};
  int midiLength = 0;
  // OSC: the address and its argument.
  char address[OscAddressBytes] = "";
  int argument = OscNoArgument;
  int32_t intValue = 0;
  double floatValue = 0.0;
};

// From any thread. 0 queued; -1 the ring is full (the message is dropped).
int PushControlMessage(const ControlMessage& message);
// The frame thread: up to max of the oldest messages into out; returns how many.
int TakeControlMessages(ControlMessage* out, int max);
// Messages dropped by a full ring since the start.
int DroppedControlMessages();
void ResetControlQueue();
