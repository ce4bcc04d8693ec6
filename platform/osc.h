// OSC over UDP: a socket of the program's own, bound to one address, and
// liblo to read the packets. Each message with at most one number (int32,
// int64, float, double, or true/false) goes into the control queue
// (platform/control_queue.h) with its address; what cannot be taken is
// counted and dropped.
#pragma once
#include <cstdint>

// Packets larger than this are refused whole.
constexpr int OscMaxPacketBytes = 1024;

// Listens on address (an IPv4 or IPv6 address, or a host name; 127.0.0.1 by
// default) and port, on a thread of its own. 0 ok; -1 with a line on stderr.
int StartOsc(const char* address, int port);
void StopOsc();
// The port listened on (its number when port 0 let the system choose); 0 when none.
int OscPort();
// One received packet, as the receiving thread hands it on: a message or a
// bundle of them (tests and fuzzing call it directly).
void HandleOscPacket(const void* data, int size, int64_t arrivalUs);
// Packets and messages refused since the start: oversized, malformed, or
// with arguments the address space never takes.
int RefusedOscMessages();
void ResetOscModule();
