#include "music/listen.h"

#include <climits>
#include <cstring>

#include "music/analysis.h"
#include "music/player.h"
#include "platform/capture.h"
#include "platform/sys.h"
#include "settings/settings.h"

ListenState Listen;

void ResetListenModule() { Listen = ListenState(); }

static void NoteDevice() {
  std::strncpy(Listen.DeviceName, GetCaptureDeviceName(), sizeof Listen.DeviceName - 1);
  if (IsCapturing()) Listen.RateHz = GetCaptureRateHz();
}

int StartListening(const char* device) {
  ResetListenModule();
  Listen.Active = 1;
  int result = OpenCapture(device);
  NoteDevice();
  Listen.LastClockMs = GetNowMs();
  // The Waveform ring samples every n-th frame counted from the first captured one.
  RestartWaveCounter();
  SetSongTitle(Listen.DeviceName);
  return result;
}

void StopListening() {
  if (!Listen.Active) return;
  CloseCapture();
  Listen.Active = 0;
}

int IsListening() { return Listen.Active; }

// Appends count frames (nullptr: silence) at the end of the history.
static void Keep(const int16_t* frames, int count) {
  for (int i = 0; i < count; ++i) {
    int slot = (int)((unsigned)(Listen.Position + i) % ListenHistoryFrames);
    Listen.History[2 * slot] = frames ? frames[2 * i] : 0;
    Listen.History[2 * slot + 1] = frames ? frames[2 * i + 1] : 0;
  }
  Listen.Position += count;
  Listen.FramesTotal += count;
  if (Listen.Position >= ListenRebaseAt) {
    Listen.Position -= ListenRebaseBy;
    RebaseAnalysedPosition(ListenRebaseBy);
  }
}

// Frames of silence for the time since the last frame, as a device would deliver them.
static int SilentFramesSince(int now) {
  int elapsed = (int)(((unsigned)now - (unsigned)Listen.LastClockMs) & 0x7FFFFFFFu);
  int64_t scaled = (int64_t)elapsed * Listen.RateHz + Listen.SilenceRemainder;
  int64_t frames = scaled / 1000;
  Listen.SilenceRemainder = (int)(scaled % 1000);
  return frames > ListenMaxNewFrames ? ListenMaxNewFrames : (int)frames;
}

void UpdateListen() {
  if (!Listen.Active) return;
  int now = GetNowMs();
  int wasCapturing = IsCapturing();
  int capturing = PollCapture() == 1;
  if (capturing && !wasCapturing) NoteDevice();
  if (!Listen.Updated || (capturing && !wasCapturing)) RestartSongFrameCount();
  Listen.Updated = 1;
  if (capturing) {
    Keep(Listen.Taken, TakeCapturedFrames(Listen.Taken, ListenMaxNewFrames));
    Listen.SilenceRemainder = 0;
  } else {
    // Whatever the lost device left is dropped; the picture follows silence now.
    TakeCapturedFrames(Listen.Taken, ListenMaxNewFrames);
    Keep(nullptr, SilentFramesSince(now));
  }
  Listen.LastClockMs = now;
  if (std::strcmp(Settings.Title, Listen.DeviceName) != 0 || Settings.Artist[0]) SetSongTitle(Listen.DeviceName);
}

AnalysisSource ListenAnalysisSource() {
  AnalysisSource source;
  source.position = Listen.Position;
  source.count = INT_MAX;
  source.read = ReadListenFrame;
  source.beatPosition = (double)Listen.FramesTotal;
  source.rateHz = Listen.RateHz;
  // The newest frame waited in the device's buffer, then until the take.
  const int64_t delayUs = GetCaptureTakeDelayUs();
  source.leadSeconds = (double)CaptureDeviceFrames / Listen.RateHz + (delayUs > 0 ? delayUs / 1e6 : 0.0);
  return source;
}

int ReadListenFrame(int position, int* left, int* right) {
  if (position < 0 || position >= Listen.Position || Listen.Position - position > ListenHistoryFrames) return -1;
  int slot = position % ListenHistoryFrames;
  *left = Listen.History[2 * slot];
  *right = Listen.History[2 * slot + 1];
  return 0;
}
