// Sound capture: one capture device (the default one or the first whose name
// contains a given fragment), its newest frames through a small lock-free
// ring, and its return after it was lost.
#pragma once
#include <cstdint>

// Frames per device buffer: the capture is handed over in pieces this small.
constexpr int CaptureDeviceFrames = 512;
// Frames the ring holds between two takes; older ones are dropped.
constexpr int CaptureRingFrames = 16384;

// Calls each with the name of every capture device the sound system offers;
// the count, or -1 when the sound system cannot be started.
int ListCaptureDevices(void (*each)(const char* name, void* user), void* user);

// Remembers which device to capture from and tries to open it: 0 when it
// captures, -1 when it cannot (one line on stderr; PollCapture tries again).
// nullptr or "" asks for the default capture device.
int OpenCapture(const char* nameFragment);
void CloseCapture();  // later calls do nothing
// Once per frame: a lost device is closed (one line on stderr) and a missing
// one is tried again about once a second (one line when it is back).
// 1 while capturing, 0 while not, -1 when no capture was asked for.
int PollCapture();
int IsCapturing();
int GetCaptureRateHz();  // frames per second of what TakeCapturedFrames gives
// The open device's name; before it has opened, what was asked for.
const char* GetCaptureDeviceName();
// Copies the frames that arrived since the last call, oldest first, at most
// the newest maxFrames of them (older ones are dropped); returns the count.
int TakeCapturedFrames(int16_t* interleavedStereo, int maxFrames);
// Microseconds between the arrival of the newest frame that the last take
// gave and that take; -1 when it gave none.
int64_t GetCaptureTakeDelayUs();

// ---- tests: a capture device with no sound system behind it ----------------
// 1: OpenCapture opens a virtual device called "Virtual capture" at rateHz
// that CaptureFeedFrames fills as a device callback would.
void UseVirtualCapture(int on, int rateHz);
void CaptureFeedFrames(const int16_t* interleavedStereo, int frames);
// 1: the virtual device is unplugged (reported lost, refuses to open); 0: back.
void UnplugVirtualCapture(int gone);
