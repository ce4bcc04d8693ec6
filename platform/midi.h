// MIDI input through RtMidi: the ALSA sequencer where the machine has one,
// and JACK while a JACK server runs. Every message of a connected port goes
// into the control queue (platform/control_queue.h) with its arrival time;
// system exclusive and active sensing are left out, the clock is kept.
#pragma once
#include <cstdio>

// --list-midi: the input ports there are, one name a line on to (nothing
// when there are none). Returns how many.
int ListMidiPorts(FILE* to);
// Connects the first input port whose name contains match (letter case
// ignored), or with nullptr or "" every input port, now and, on a thread of
// its own that looks about once a second, as ports appear (with a name: when
// none is connected). A port connected or gone
// is said in one line on stderr, and so is a start without any. A JACK
// server started later is found as well. 0.
int StartMidi(const char* match);
// Closes every port and ends the watching thread.
void StopMidi();
// Ports connected now (tests, the readout).
int ConnectedMidiPorts();
