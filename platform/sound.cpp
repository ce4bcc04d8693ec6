// Sound: decoded sample buffers, our own mixer and the output device.
//
// Threads: every operation here runs on the main thread; the mixer runs on
// the device's thread (the SDL callback or our silent clock thread), or on
// the main thread for the virtual device of the virtual back end. One
// mutex guards the voices: the mixer holds it while it mixes a block (tens
// of microseconds), the main thread only while it reads or writes a few
// fields. The mixer never allocates, frees, or touches a file: it reads
// samples through pointers that stay valid while a voice uses them, and
// every release happens here on the main thread.
//
// A song is decoded by a loader thread of its own, in order, straight into
// a buffer of its exact length; a counter published with release order says
// how many frames are there. The mixer reads the counter and never waits:
// frames not there yet are silence (with a second's start and a decoder
// hundreds of times faster than playback, normal play never meets them).
// The main thread waits, on the loader's own mutex, for the frames a read,
// a seek or the virtual device needs.
#include "platform/sound.h"


#include <SDL.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/sound_decode.h"
#include "platform/sys_backend.h"

namespace {

constexpr int kMaxBuffers = 256;
constexpr int kMaxSounds = 256;
constexpr int kMixBlock = 512;     // frames per device buffer and per mixing pass
constexpr int kSegments = 32;      // remembered stretches of played position
constexpr int kVirtualRate = 44100;
constexpr int kVirtualKeepFrames = kVirtualRate * 20;
constexpr int kRampMs = 5;         // volume changes glide over this long

// The decoding of one song, shared by the main thread and its loader thread.
struct Loader {
  std::thread thread;
  SoundStream* stream = nullptr;  // the loader's alone until it has finished
  int16_t* samples = nullptr;
  int frames = 0;                 // the length announced by the container
  std::atomic<int>* ready = nullptr;
  std::mutex lock;                // guards want, cancel, finished and the waits
  std::condition_variable moved;  // the loader published frames or finished
  std::condition_variable asked;  // the main thread wants more (held loads) or cancels
  int want = 0;                   // frames the main thread waits for
  int cancel = 0;
  int finished = 0;               // the loader is done; ready is final
};

struct SampleBuffer {
  int handle = 0;  // 0: free entry
  int16_t* samples = nullptr;
  int frames = 0;
  int rateHz = 0;
  int mono = 0;
  int callerHolds = 0;  // the handle has not been deleted yet
  int sounds = 0;       // voices playing from these samples
  Loader* loader = nullptr;  // still decoding, or finished and not yet reaped
};

// A stretch of output during which the source position moved linearly:
// the position of device frame `out` is src + (out - outStart) * step.
struct Segment {
  int64_t outStart;
  uint64_t src;
  uint64_t step;  // 0 holds the position (before new audio reaches the ear)
  int epoch;      // changes at every jump (wrap, seek, start)
};

struct Voice {
  int handle = 0;  // 0: free entry
  int buffer = -1;
  // Copies of the buffer's fields; the mixer reads only these.
  const int16_t* samples = nullptr;
  const std::atomic<int>* ready = nullptr;  // frames decoded so far
  int frames = 0;
  int rateHz = 0;
  int mono = 0;

  int freqHz = 0;
  uint64_t step = 0;
  int loopStart = 0;
  int loopEnd = -1;  // -1: the end of the samples
  // The position was put at or beyond the loop end (a seek, a start, a loop
  // end moved behind it): this pass plays on to the end of the samples.
  int beyondLoopEnd = 0;
  int playing = 0;
  int looping = 0;
  int64_t endOut = -1;  // device frame where a play-once sound ran out, until it is heard
  uint64_t pos = 0;
  int volume = 255;
  float gain = 1.0f;
  float gainTarget = 1.0f;
  float gainDelta = 0.0f;
  int rampLeft = 0;

  Segment seg[kSegments];
  int segNext = 0;
  int segCount = 0;
  int epoch = 0;
  int reportedEpoch = -1;
  uint64_t reported = 0;
};

struct Device {
  int ready = 0;
  int isVirtual = 0;
  int silent = 0;  // no sound card: the mixer runs on a timer, unheard
  int rateHz = kVirtualRate;
  SDL_AudioDeviceID sdl = 0;
  int sdlAudioStarted = 0;
  int queuedFrames = 0;  // what sits in the device after a callback returns

  int64_t outWritten = 0;  // device frames mixed so far
  int64_t cbOutStart = 0;  // first frame of the latest callback
  int cbFrames = 0;
  uint64_t cbCounter = 0;  // performance counter at the latest callback

  int64_t virtualRemainder = 0;  // thousandths of a frame not yet mixed
  int16_t* ring = nullptr;       // virtual output, oldest at ringStart
  int64_t ringStart = 0;
  int64_t ringCount = 0;
};

std::mutex mixLock;
std::thread silentThread;
std::atomic<int> silentRunning{0};

Device device;
SampleBuffer buffers[kMaxBuffers];
// Frames of each buffer that may be read; apart from the records so that a
// voice may point at one while the record is reset.
std::atomic<int> bufferReady[kMaxBuffers];
int loadInBackground = 1;
std::atomic<int> holdLoads{0};  // tests: loaders stop after the start (a tenth of a second) until asked
int loadsRunning = 0;  // loaders not yet reaped

// Giving back a song's memory (some milliseconds for a long one) and ending
// its loader happen on a thread of their own, joined later.
constexpr int kMaxReleases = 8;
constexpr size_t kReleaseInlineBytes = 1 << 20;
struct Release {
  std::thread thread;
  std::atomic<int> done{0};
  // A program (or test) may end without SoundShutdown while a release runs;
  // a joinable thread destroyed at exit would abort it.
  ~Release() {
    if (thread.joinable()) thread.join();
  }
};
Release releases[kMaxReleases];
int releasesRunning = 0;
Voice voices[kMaxSounds];
int nextBufferHandle = 1;
int nextSoundHandle = 1;
int backgroundSound = 0;
int createDataType = SoundDataFromFile;
float mixAccumulator[kMixBlock * 2];

int NextHandle(int* counter) {
  int h = *counter;
  *counter = h >= INT_MAX - 1 ? 1 : h + 1;
  return h;
}

int FindBuffer(int handle) {
  if (handle <= 0) return -1;
  for (int i = 0; i < kMaxBuffers; ++i)
    if (buffers[i].handle == handle) return i;
  return -1;
}

int FindVoice(int handle) {
  if (handle <= 0) return -1;
  for (int i = 0; i < kMaxSounds; ++i)
    if (voices[i].handle == handle) return i;
  return -1;
}

void LoaderMain(Loader* l) {
  int done = 0;
  bool started = false;
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(l->lock);
      if (holdLoads && done >= l->want)
        l->asked.wait(hold, [&] { return l->cancel || !holdLoads || done < l->want; });
      if (l->cancel) break;
    }
    int n = ReadSoundStream(l->stream, l->samples + (size_t)done * 2, l->frames - done);
    if (n <= 0) break;
    done += n;
    int wake = 0, cancelled;
    {
      // A cancelled loader's buffer slot may already hold the next song: its
      // count must not be touched any more.
      std::lock_guard<std::mutex> hold(l->lock);
      cancelled = l->cancel;
      if (!cancelled) {
        l->ready->store(done, std::memory_order_release);
        wake = done >= l->want;
      }
    }
    if (cancelled) break;
    if (wake) l->moved.notify_all();
    if (done >= l->frames) break;
    if (wake && !started) {
      // The switch has its start: the rest yields to the frame loop and to
      // the start of the next song (it still decodes far faster than it plays).
      started = true;
      setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), 5);
    }
  }
  CloseSoundStream(l->stream);
  l->stream = nullptr;
  {
    std::lock_guard<std::mutex> hold(l->lock);
    l->finished = 1;
  }
  l->moved.notify_all();
}

// Waits until the loader of buffer index has frames 0..upTo-1 or has finished.
void WaitForFrames(int index, int upTo) {
  Loader* l = buffers[index].loader;
  if (!l || bufferReady[index].load(std::memory_order_acquire) >= upTo) return;
  std::unique_lock<std::mutex> hold(l->lock);
  if (upTo > l->want) l->want = upTo;
  l->asked.notify_all();
  l->moved.wait(hold, [&] { return l->finished || bufferReady[index].load(std::memory_order_acquire) >= upTo; });
}

// From here on the loader stores nothing and stops at its next step.
void CancelLoader(Loader* l) {
  {
    std::lock_guard<std::mutex> hold(l->lock);
    l->cancel = 1;
  }
  l->asked.notify_all();
}

void EndLoader(Loader* l, int cancel) {
  if (cancel) CancelLoader(l);
  l->thread.join();
  delete l;
}

// Ends the loader of buffer index (cancelling it if asked) and frees it.
void JoinLoader(int index, int cancel) {
  Loader* l = buffers[index].loader;
  if (!l) return;
  EndLoader(l, cancel);
  buffers[index].loader = nullptr;
  --loadsRunning;
}

void ReleaseMain(Release* r, Loader* l, int16_t* samples) {
  if (l) EndLoader(l, 1);
  std::free(samples);
  r->done.store(1, std::memory_order_release);
}

void JoinReleases(int all) {
  if (releasesRunning == 0) return;
  for (Release& r : releases) {
    if (!r.thread.joinable()) continue;
    if (!all && !r.done.load(std::memory_order_acquire)) continue;
    r.thread.join();
    r.done.store(0, std::memory_order_relaxed);
    --releasesRunning;
  }
}

void ReleaseBufferIfUnused(int index) {
  SampleBuffer& b = buffers[index];
  if (b.handle == 0 || b.callerHolds || b.sounds > 0) return;
  Loader* l = b.loader;
  int16_t* samples = b.samples;
  size_t bytes = (size_t)b.frames * 4;
  // Cancelled here, not on the release thread: the slot is free for the
  // next song at once, and the loader must stop counting in it first.
  if (l) CancelLoader(l);
  bufferReady[index].store(0, std::memory_order_relaxed);
  if (l) --loadsRunning;
  b = SampleBuffer();
  if (l || bytes >= kReleaseInlineBytes) {
    JoinReleases(0);
    for (Release& r : releases) {
      if (r.thread.joinable()) continue;
      ++releasesRunning;
      r.thread = std::thread(ReleaseMain, &r, l, samples);
      return;
    }
  }
  if (l) EndLoader(l, 1);
  std::free(samples);
}

// A loader that ended short of the announced length found the file broken
// there: the song becomes as long as what was decoded, as a file cut there
// would be, and loop points beyond it are dropped as they would be refused.
void ShortenBuffer(int index, int frames) {
  std::lock_guard<std::mutex> hold(mixLock);
  buffers[index].frames = frames;
  for (Voice& v : voices) {
    if (!v.handle || v.buffer != index) continue;
    v.frames = frames;
    if (v.loopStart >= frames) v.loopStart = 0;
    if (v.loopEnd >= frames) v.loopEnd = -1;
    if ((v.pos >> 32) > (uint64_t)frames) v.pos = (uint64_t)frames << 32;
    v.beyondLoopEnd = (v.pos >> 32) >= (uint64_t)(v.loopEnd > v.loopStart && v.loopEnd <= v.frames ? v.loopEnd : v.frames);
  }
}

// Joins the loaders that have finished and applies their outcome.
void ReapLoaders() {
  JoinReleases(0);
  if (loadsRunning == 0) return;
  for (int i = 0; i < kMaxBuffers; ++i) {
    Loader* l = buffers[i].loader;
    if (!l) continue;
    int finished;
    {
      std::lock_guard<std::mutex> hold(l->lock);
      finished = l->finished;
    }
    if (!finished) continue;
    JoinLoader(i, 0);
    int got = bufferReady[i].load(std::memory_order_acquire);
    if (got < buffers[i].frames && got > 0) ShortenBuffer(i, got);
  }
}

int AddBuffer(int16_t* samples, int frames, int rateHz, int mono) {
  for (int i = 0; i < kMaxBuffers; ++i) {
    if (buffers[i].handle != 0) continue;
    SampleBuffer& b = buffers[i];
    int handle = NextHandle(&nextBufferHandle);
    while (FindBuffer(handle) >= 0) handle = NextHandle(&nextBufferHandle);
    b.handle = handle;
    b.samples = samples;
    b.frames = frames;
    b.rateHz = rateHz;
    b.mono = mono;
    b.callerHolds = 1;
    b.sounds = 0;
    bufferReady[i].store(frames, std::memory_order_release);
    return handle;
  }
  std::free(samples);
  return -1;
}

uint64_t StepFor(int freqHz) {
  int rate = device.rateHz > 0 ? device.rateHz : kVirtualRate;
  // Nearest step (freqHz <= 10^6: no overflow), so that a second of a song
  // at 48 kHz mixed at 44.1 kHz ends on frame 48,000, not 47,999.
  return (((uint64_t)freqHz << 32) + (uint64_t)rate / 2) / (uint64_t)rate;
}

// 50*log10(v/255) dB, floored at -100 dB: (v/255)^2.5, at least 1e-5.
float GainForVolume(int volume) {
  if (volume <= 0) return 0.0f;
  if (volume >= 255) return 1.0f;
  double g = std::pow(volume / 255.0, 2.5);
  return (float)(g < 1e-5 ? 1e-5 : g);
}

void PushSegment(Voice& v, int64_t outStart, uint64_t src, uint64_t step) {
  v.seg[v.segNext] = Segment{outStart, src, step, v.epoch};
  v.segNext = (v.segNext + 1) % kSegments;
  if (v.segCount < kSegments) ++v.segCount;
}

// After a jump made here (start, seek, stop): forget the old stretches and
// hold the new position until the device reaches the audio mixed from it.
void RestartSegments(Voice& v) {
  ++v.epoch;
  v.segCount = 0;
  v.segNext = 0;
  v.endOut = -1;
  PushSegment(v, device.outWritten, v.pos, 0);
}

// The device frame leaving the speakers now.
int64_t HeardOutFrame() {
  if (device.isVirtual || device.cbFrames == 0) return device.outWritten;
  uint64_t now = SDL_GetPerformanceCounter();
  double freq = (double)SDL_GetPerformanceFrequency();
  double elapsed = now > device.cbCounter ? (double)(now - device.cbCounter) * device.rateHz / freq : 0.0;
  if (elapsed > device.cbFrames) elapsed = device.cbFrames;
  return device.cbOutStart + (int64_t)elapsed - device.queuedFrames;
}

// Source position heard at device frame `out`, 32.32.
uint64_t PositionAt(const Voice& v, int64_t out, int* epoch) {
  if (v.segCount == 0) {
    *epoch = v.epoch;
    return v.pos;
  }
  for (int k = 1; k <= v.segCount; ++k) {
    const Segment& s = v.seg[(v.segNext - k + kSegments) % kSegments];
    if (s.outStart <= out || k == v.segCount) {
      *epoch = s.epoch;
      if (s.outStart >= out) return s.src;
      return s.src + (uint64_t)(out - s.outStart) * s.step;
    }
  }
  *epoch = v.epoch;
  return v.pos;
}

int IsAudible(const Voice& v) {
  return v.playing || (v.endOut >= 0 && HeardOutFrame() < v.endOut);
}

// Position as heard, never past the length, never backwards within a pass.
uint64_t HeardPosition(Voice& v) {
  if (!IsAudible(v)) return v.pos;
  int epoch = 0;
  uint64_t p = PositionAt(v, HeardOutFrame(), &epoch);
  if (epoch == v.reportedEpoch && p < v.reported) p = v.reported;
  v.reportedEpoch = epoch;
  v.reported = p;
  return p;
}

int ClampFrame(const Voice& v, uint64_t pos) {
  uint64_t frame = pos >> 32;
  return frame > (uint64_t)v.frames ? v.frames : (int)frame;
}

int LoopEndOf(const Voice& v) {
  return v.loopEnd > v.loopStart && v.loopEnd <= v.frames ? v.loopEnd : v.frames;
}

// After the position or the loop points were set from outside the mixer.
void NoteLoopEndPassed(Voice& v) { v.beyondLoopEnd = (v.pos >> 32) >= (uint64_t)LoopEndOf(v); }

// Where the current pass ends. Reaching the loop end by playing wraps, also
// when it falls on the first frame of a mixing pass; only a position put
// beyond it plays on to the end of the samples.
int64_t EndFrameFor(const Voice& v) {
  if (!v.looping || v.beyondLoopEnd) return v.frames;
  return LoopEndOf(v);
}

inline float Hermite(float xm1, float x0, float x1, float x2, float t) {
  float c1 = 0.5f * (x1 - xm1);
  float c2 = xm1 - 2.5f * x0 + 2.0f * x1 - 0.5f * x2;
  float c3 = 0.5f * (x2 - xm1) + 1.5f * (x0 - x1);
  return ((c3 * t + c2) * t + c1) * t + x0;
}

// Frame k as the listener should hear it around the edges: past the loop
// end the loop start follows, past the end of a sound (or of what has been
// decoded) silence.
inline const int16_t* FetchFrame(const Voice& v, int64_t k, int64_t end, int64_t avail) {
  static const int16_t silence[2] = {0, 0};
  if (k < 0) return silence;
  if (k >= end) {
    if (!v.looping || end <= v.loopStart) return silence;
    int64_t len = end - v.loopStart;
    k = v.loopStart + (k - end) % len;
  }
  if (k >= v.frames || k >= avail) return silence;
  return v.samples + k * 2;
}

void MixVoice(Voice& v, float* acc, int n, int64_t outStart) {
  if (!v.playing || !v.samples) return;
  PushSegment(v, outStart, v.pos, v.step);
  int64_t end = EndFrameFor(v);
  int64_t avail = v.ready ? v.ready->load(std::memory_order_acquire) : v.frames;
  const float inv32 = 1.0f / 4294967296.0f;
  for (int i = 0; i < n; ++i) {
    if ((v.pos >> 32) >= (uint64_t)end) {
      if (!v.looping) {
        v.playing = 0;
        v.endOut = outStart + i;
        v.pos = (uint64_t)v.frames << 32;
        PushSegment(v, outStart + i, v.pos, 0);
        return;
      }
      uint64_t endFix = (uint64_t)end << 32;
      uint64_t startFix = (uint64_t)v.loopStart << 32;
      uint64_t over = v.pos - endFix;
      uint64_t len = endFix - startFix;
      if (len == 0) {  // nothing to loop over
        v.playing = 0;
        return;
      }
      if (over >= len) over %= len;
      v.pos = startFix + over;
      v.beyondLoopEnd = 0;
      ++v.epoch;
      PushSegment(v, outStart + i, v.pos, v.step);
      end = EndFrameFor(v);
    }
    float g = v.gain;
    if (v.rampLeft > 0) {
      g += v.gainDelta;
      if (--v.rampLeft == 0) g = v.gainTarget;
      v.gain = g;
    }
    if (g == 0.0f) {  // a faded-out song still moves on
      v.pos += v.step;
      continue;
    }
    int64_t k = (int64_t)(v.pos >> 32);
    float t = (float)(uint32_t)v.pos * inv32;
    const int16_t *a, *b, *c, *d;
    if (k >= 1 && k + 2 < end && k + 2 < avail) {
      a = v.samples + (k - 1) * 2;
      b = a + 2;
      c = a + 4;
      d = a + 6;
    } else {
      a = FetchFrame(v, k - 1, end, avail);
      b = FetchFrame(v, k, end, avail);
      c = FetchFrame(v, k + 1, end, avail);
      d = FetchFrame(v, k + 2, end, avail);
    }
    float left = Hermite(a[0], b[0], c[0], d[0], t);
    float right = v.mono ? left : Hermite(a[1], b[1], c[1], d[1], t);
    acc[i * 2] += left * g;
    acc[i * 2 + 1] += right * g;
    v.pos += v.step;
  }
}

// Mixes n <= kMixBlock frames of every playing voice into out. Holds mixLock.
void MixBlock(int16_t* out, int n) {
  std::memset(mixAccumulator, 0, sizeof(float) * 2 * (size_t)n);
  for (Voice& v : voices)
    if (v.handle) MixVoice(v, mixAccumulator, n, device.outWritten);
  for (int i = 0; i < n * 2; ++i) {
    float s = mixAccumulator[i];
    s += s >= 0 ? 0.5f : -0.5f;
    out[i] = s >= 32767.0f ? 32767 : s <= -32768.0f ? -32768 : (int16_t)s;
  }
  device.outWritten += n;
}

void SDLCALL DeviceCallback(void*, Uint8* stream, int len) {
  uint64_t now = SDL_GetPerformanceCounter();
  int frames = len / 4;
  std::lock_guard<std::mutex> hold(mixLock);
  device.cbOutStart = device.outWritten;
  device.cbFrames = frames;
  device.cbCounter = now;
  int16_t* out = (int16_t*)stream;
  while (frames > 0) {
    int n = frames < kMixBlock ? frames : kMixBlock;
    MixBlock(out, n);
    out += n * 2;
    frames -= n;
  }
}

// Without a sound card: consume blocks in real time and drop them, so that
// songs still advance and end.
void SilentOutputLoop() {
  int16_t scratch[kMixBlock * 2];
  auto start = std::chrono::steady_clock::now();
  int64_t blocks = 0;
  while (silentRunning.load()) {
    DeviceCallback(nullptr, (Uint8*)scratch, (int)sizeof scratch);
    ++blocks;
    auto due = start + std::chrono::microseconds(blocks * kMixBlock * 1000000 / device.rateHz);
    std::this_thread::sleep_until(due);
  }
}

int OpenSdlDevice() {
  // The names the desktop's mixer shows for our stream.
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "VJ vorel");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "Music");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_ROLE, "music");
  if (InitSdlAudio() != 0) return -1;
  device.sdlAudioStarted = 1;
  SDL_AudioSpec want, have;
  SDL_zero(want);
  SDL_zero(have);
  want.freq = 48000;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = kMixBlock;
  want.callback = DeviceCallback;
  SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (id == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    device.sdlAudioStarted = 0;
    return -1;
  }
  device.sdl = id;
  device.rateHz = have.freq;
  device.queuedFrames = have.samples;
  return 0;
}

void StopOutput() {
  if (device.sdl) {
    SDL_CloseAudioDevice(device.sdl);  // waits for a running callback
    device.sdl = 0;
  }
  if (device.sdlAudioStarted) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    device.sdlAudioStarted = 0;
  }
  if (silentThread.joinable()) {
    silentRunning.store(0);
    silentThread.join();
  }
}

void DeleteVoiceAt(int index) {
  int buffer;
  {
    std::lock_guard<std::mutex> hold(mixLock);
    buffer = voices[index].buffer;
    voices[index] = Voice();
  }
  if (buffer >= 0) {
    --buffers[buffer].sounds;
    ReleaseBufferIfUnused(buffer);
  }
}

// Makes a voice on buffer index b; the handle or -1.
int MakeVoice(int b) {
  for (int i = 0; i < kMaxSounds; ++i) {
    if (voices[i].handle != 0) continue;
    int handle = NextHandle(&nextSoundHandle);
    while (FindVoice(handle) >= 0) handle = NextHandle(&nextSoundHandle);
    std::lock_guard<std::mutex> hold(mixLock);
    Voice& v = voices[i];
    v = Voice();
    v.buffer = b;
    v.samples = buffers[b].samples;
    v.ready = &bufferReady[b];
    v.frames = buffers[b].frames;
    v.rateHz = buffers[b].rateHz;
    v.mono = buffers[b].mono;
    v.freqHz = v.rateHz;
    v.step = StepFor(v.freqHz);
    v.handle = handle;
    ++buffers[b].sounds;
    return handle;
  }
  return -1;
}

// The background sound file's samples go once it has been heard out.
void SweepBackgroundSound() {
  if (!backgroundSound) return;
  int i = FindVoice(backgroundSound);
  int finished = 1;
  if (i >= 0) {
    std::lock_guard<std::mutex> hold(mixLock);
    finished = !IsAudible(voices[i]);
  }
  if (!finished) return;
  if (i >= 0) DeleteVoiceAt(i);
  backgroundSound = 0;
}

}  // namespace

// ---- device -------------------------------------------------------------------

int SoundInit(int deviceKind) {
  if (device.ready) return 0;
  device = Device();
  if (deviceKind == SoundDeviceVirtual) {
    device.isVirtual = 1;
    device.rateHz = kVirtualRate;
    device.ring = (int16_t*)std::malloc((size_t)kVirtualKeepFrames * 4);
  } else if (OpenSdlDevice() != 0) {
    device.rateHz = kVirtualRate;
    device.queuedFrames = 0;
    device.silent = 1;
    silentRunning.store(1);
    silentThread = std::thread(SilentOutputLoop);
  }
  {
    std::lock_guard<std::mutex> hold(mixLock);
    for (Voice& v : voices)
      if (v.handle) v.step = StepFor(v.freqHz);
  }
  device.ready = 1;
  if (device.sdl) SDL_PauseAudioDevice(device.sdl, 0);
  return 0;
}

void SoundShutdown() {
  StopOutput();
  for (Voice& v : voices) v = Voice();
  for (int i = 0; i < kMaxBuffers; ++i) {
    JoinLoader(i, 1);
    bufferReady[i].store(0, std::memory_order_relaxed);
    std::free(buffers[i].samples);
    buffers[i] = SampleBuffer();
  }
  JoinReleases(1);
  loadsRunning = 0;
  holdLoads = 0;
  loadInBackground = 1;
  std::free(device.ring);
  device = Device();
  backgroundSound = 0;
  createDataType = SoundDataFromFile;
}

int GetDeviceRateHz() { return device.ready ? device.rateHz : -1; }

// ---- decoded sample buffers ---------------------------------------------------

namespace {

SampleBufferHandle DecodeWhole(const char* path) {
  DecodedSound decoded;
  if (DecodeWholeFile(path, &decoded) != 0) return -1;
  return AddBuffer(decoded.samples, decoded.frames, decoded.rateHz, decoded.mono);
}

}  // namespace

SampleBufferHandle DecodeSoundFile(const char* path) {
  SweepBackgroundSound();
  ReapLoaders();
  if (!loadInBackground) return DecodeWhole(path);
  SoundStream* stream = nullptr;
  int frames = 0, rateHz = 0, mono = 0;
  int opened = OpenSoundStream(path, &stream, &frames, &rateHz, &mono);
  if (opened == StreamNeedsWholeDecode) return DecodeWhole(path);
  if (opened != StreamOpened) return -1;
  // The sizes come from the file: OpenSoundStream holds them to the caps.
  int16_t* samples = (int16_t*)std::malloc((size_t)frames * 4);
  if (!samples) {
    CloseSoundStream(stream);
    return -1;
  }
  SampleBufferHandle handle = AddBuffer(samples, frames, rateHz, mono);
  int index = FindBuffer(handle);
  if (index < 0) {
    CloseSoundStream(stream);
    return -1;
  }
  Loader* l = new Loader();
  l->stream = stream;
  l->samples = samples;
  l->frames = frames;
  l->ready = &bufferReady[index];
  // The switch waits for a tenth of a second of the song: its frame reads a
  // few hundredths, and the loader then decodes many times faster than the
  // song plays. (A whole second cost the switching frame up to 10 ms.)
  const int start = rateHz / 10;
  l->want = frames < start ? frames : start;
  bufferReady[index].store(0, std::memory_order_release);
  buffers[index].loader = l;
  ++loadsRunning;
  l->thread = std::thread(LoaderMain, l);
  // The switch goes on with the start there.
  WaitForFrames(index, l->want);
  int got;
  {
    std::lock_guard<std::mutex> hold(l->lock);
    got = l->finished ? bufferReady[index].load(std::memory_order_acquire) : frames;
  }
  if (got <= 0) {  // nothing decodable: refused, as a whole decode refuses it
    DeleteSampleBuffer(handle);
    return -1;
  }
  if (got < frames) ReapLoaders();
  return handle;
}

void SetSoundLoadInBackground(int background) { loadInBackground = background ? 1 : 0; }

void HoldSoundLoads(int hold) {
  holdLoads = hold ? 1 : 0;
  if (hold) return;
  for (SampleBuffer& b : buffers) {
    if (!b.loader) continue;
    { std::lock_guard<std::mutex> h(b.loader->lock); }
    b.loader->asked.notify_all();
  }
}

void WaitForSoundLoads() {
  for (int i = 0; i < kMaxBuffers; ++i)
    if (buffers[i].loader) WaitForFrames(i, buffers[i].frames);
  ReapLoaders();
  JoinReleases(1);
}

int CountSoundLoads() { return loadsRunning + releasesRunning; }

int CountSampleBuffers() {
  int n = 0;
  for (const SampleBuffer& b : buffers) n += b.handle != 0;
  return n;
}

int GetSampleBufferFrames(SampleBufferHandle buffer) {
  ReapLoaders();
  int i = FindBuffer(buffer);
  return i < 0 || !buffers[i].callerHolds ? -1 : buffers[i].frames;
}

int GetSampleBufferRateHz(SampleBufferHandle buffer) {
  int i = FindBuffer(buffer);
  return i < 0 || !buffers[i].callerHolds ? -1 : buffers[i].rateHz;
}

int ReadSampleFrame(SampleBufferHandle buffer, int position, int* left, int* right) {
  int i = FindBuffer(buffer);
  if (i < 0 || !buffers[i].callerHolds) return -1;
  const SampleBuffer& b = buffers[i];
  if (position < 0 || position >= b.frames) return -1;
  if (position >= bufferReady[i].load(std::memory_order_acquire)) {
    WaitForFrames(i, position + 1);
    if (position >= bufferReady[i].load(std::memory_order_acquire)) return -1;  // found broken before it
  }
  if (left) *left = b.samples[position * 2];
  if (right) *right = b.samples[position * 2 + 1];
  return 0;
}

void DeleteSampleBuffer(SampleBufferHandle buffer) {
  int i = FindBuffer(buffer);
  if (i < 0 || !buffers[i].callerHolds) return;
  buffers[i].callerHolds = 0;
  ReleaseBufferIfUnused(i);
}

SampleBufferHandle MakeSampleBuffer(const int16_t* interleavedStereo, int frames, int rateHz) {
  if (!interleavedStereo || frames <= 0 || frames > kMaxSoundFrames) return -1;
  if (rateHz < kMinSoundRateHz || rateHz > kMaxSoundRateHz) return -1;
  int16_t* copy = (int16_t*)std::malloc((size_t)frames * 4);
  if (!copy) return -1;
  std::memcpy(copy, interleavedStereo, (size_t)frames * 4);
  return AddBuffer(copy, frames, rateHz, 0);
}

// ---- playable sounds ----------------------------------------------------------

// Whole songs are held in memory either way; the type is kept for callers.
void SetCreateSoundDataType(int type) {
  if (type == SoundDataFromFile || type == SoundDataStreamed) createDataType = type;
}

SoundHandle MakeSoundFromBuffer(SampleBufferHandle buffer, int) {
  int b = FindBuffer(buffer);
  if (b < 0 || !buffers[b].callerHolds) return -1;
  return MakeVoice(b);
}

void DeleteSound(SoundHandle sound) {
  int i = FindVoice(sound);
  if (i < 0) return;
  if (sound == backgroundSound) backgroundSound = 0;
  DeleteVoiceAt(i);
}

void StopSound(SoundHandle sound) {
  int i = FindVoice(sound);
  if (i < 0) return;
  std::lock_guard<std::mutex> hold(mixLock);
  Voice& v = voices[i];
  if (!v.playing && v.endOut < 0) return;
  // Resume from what was heard, not from what the mixer ran ahead to.
  uint64_t heard = HeardPosition(v);
  if (v.playing) v.pos = heard;
  v.playing = 0;
  RestartSegments(v);
  v.segCount = 0;
}

int PlaySound(SoundHandle sound, int playType, int fromTop) {
  int i = FindVoice(sound);
  if (i < 0 || (playType != PlayOnceBack && playType != PlayLoopBack)) return -1;
  std::lock_guard<std::mutex> hold(mixLock);
  Voice& v = voices[i];
  int wasLooping = v.looping;
  v.looping = playType == PlayLoopBack;
  if (v.playing && !fromTop) {
    if (v.looping != wasLooping) NoteLoopEndPassed(v);
    return 0;
  }
  if (fromTop || (v.pos >> 32) >= (uint64_t)v.frames) v.pos = 0;
  NoteLoopEndPassed(v);
  v.gain = v.gainTarget;  // it was silent: nothing to glide from
  v.rampLeft = 0;
  v.playing = 1;
  RestartSegments(v);
  return 0;
}

int IsSoundPlaying(SoundHandle sound) {
  ReapLoaders();
  int i = FindVoice(sound);
  if (i < 0) return -1;
  std::lock_guard<std::mutex> hold(mixLock);
  return IsAudible(voices[i]) ? 1 : 0;
}

int GetSoundPosition(SoundHandle sound) {
  int i = FindVoice(sound);
  if (i < 0) return -1;
  std::lock_guard<std::mutex> hold(mixLock);
  return ClampFrame(voices[i], HeardPosition(voices[i]));
}

int SetSoundPosition(SoundHandle sound, int frame) {
  int i = FindVoice(sound);
  if (i < 0) return -1;
  Voice& v = voices[i];
  if (frame < 0 || frame > v.frames) return -1;
  // The second from there on decoded first: a seek ahead of the loader
  // waits, and the mixer goes on meanwhile.
  if (v.buffer >= 0) WaitForFrames(v.buffer, frame + (v.frames - frame < v.rateHz ? v.frames - frame : v.rateHz));
  std::lock_guard<std::mutex> hold(mixLock);
  v.pos = (uint64_t)frame << 32;
  NoteLoopEndPassed(v);
  RestartSegments(v);
  if (!v.playing) v.segCount = 0;
  return 0;
}

int GetSoundLengthFrames(SoundHandle sound) {
  ReapLoaders();
  int i = FindVoice(sound);
  return i < 0 ? -1 : voices[i].frames;
}

int GetSoundTimeMs(SoundHandle sound) {
  int i = FindVoice(sound);
  if (i < 0) return -1;
  int frame = GetSoundPosition(sound);
  return (int)((int64_t)frame * 1000 / voices[i].rateHz);
}

int GetSoundLengthMs(SoundHandle sound) {
  int i = FindVoice(sound);
  if (i < 0) return -1;
  return (int)((int64_t)voices[i].frames * 1000 / voices[i].rateHz);
}

int SetSoundVolume(SoundHandle sound, int volume) {
  int i = FindVoice(sound);
  if (i < 0) return -1;
  std::lock_guard<std::mutex> hold(mixLock);
  Voice& v = voices[i];
  v.volume = volume < 0 ? 0 : volume > 255 ? 255 : volume;
  float target = GainForVolume(v.volume);
  if (target == v.gainTarget) return 0;
  v.gainTarget = target;
  if (!v.playing) {
    v.gain = target;
    v.rampLeft = 0;
    return 0;
  }
  int ramp = device.rateHz * kRampMs / 1000;
  v.rampLeft = ramp > 0 ? ramp : 1;
  v.gainDelta = (target - v.gain) / (float)v.rampLeft;
  return 0;
}

int GetSoundFrequency(SoundHandle sound) {
  int i = FindVoice(sound);
  return i < 0 ? -1 : voices[i].freqHz;
}

int SetSoundFrequency(SoundHandle sound, int hz) {
  int i = FindVoice(sound);
  if (i < 0 || hz < 1 || hz > 1000000) return -1;
  std::lock_guard<std::mutex> hold(mixLock);
  voices[i].freqHz = hz;
  voices[i].step = StepFor(hz);
  return 0;
}

int ResetSoundFrequency(SoundHandle sound) {
  int i = FindVoice(sound);
  if (i < 0) return -1;
  return SetSoundFrequency(sound, voices[i].rateHz);
}

int SetSoundLoopStart(SoundHandle sound, int frame) {
  int i = FindVoice(sound);
  if (i < 0) return -1;
  std::lock_guard<std::mutex> hold(mixLock);
  Voice& v = voices[i];
  if (frame == -1) frame = 0;
  if (frame < 0 || frame >= v.frames) return -1;
  v.loopStart = frame;
  NoteLoopEndPassed(v);
  return 0;
}

int SetSoundLoopEnd(SoundHandle sound, int frame) {
  int i = FindVoice(sound);
  if (i < 0) return -1;
  std::lock_guard<std::mutex> hold(mixLock);
  Voice& v = voices[i];
  if (frame < -1 || frame >= v.frames) return -1;
  v.loopEnd = frame;
  NoteLoopEndPassed(v);
  return 0;
}

// ---- background sound file ----------------------------------------------------

int PlaySoundFile(const char* path, int playType) {
  StopSoundFile();
  if (playType != PlayOnceBack && playType != PlayLoopBack) return -1;
  SampleBufferHandle buffer = DecodeSoundFile(path);
  if (buffer <= 0) return -1;
  SoundHandle sound = MakeSoundFromBuffer(buffer, 3);
  DeleteSampleBuffer(buffer);  // the sound keeps the samples
  if (sound <= 0) return -1;
  PlaySound(sound, playType, 1);
  backgroundSound = sound;
  return 0;
}

void StopSoundFile() {
  if (backgroundSound) DeleteSound(backgroundSound);
  backgroundSound = 0;
}

void SetSoundFileVolume(int volume) {
  if (backgroundSound) SetSoundVolume(backgroundSound, volume);
}

// ---- virtual device -------------------------------------------------------------

void SoundAdvanceVirtualDevice(int ms) {
  if (!device.ready || !device.isVirtual || ms <= 0) return;
  std::lock_guard<std::mutex> hold(mixLock);
  int64_t total = (int64_t)ms * device.rateHz + device.virtualRemainder;
  int64_t frames = total / 1000;
  device.virtualRemainder = total % 1000;
  int16_t block[kMixBlock * 2];
  while (frames > 0) {
    int n = frames < kMixBlock ? (int)frames : kMixBlock;
    // Made on this thread, the output waits for what it plays: the virtual
    // device hears every song whole, however far the clock jumps.
    for (const Voice& v : voices) {
      if (!v.handle || !v.playing || v.buffer < 0) continue;
      int64_t need = (int64_t)(v.pos >> 32) + (int64_t)(((uint64_t)n * v.step) >> 32) + 4;
      WaitForFrames(v.buffer, need < v.frames ? (int)need : v.frames);
    }
    MixBlock(block, n);
    frames -= n;
    if (!device.ring) continue;
    for (int k = 0; k < n; ++k) {
      if (device.ringCount == kVirtualKeepFrames) {  // drop the oldest
        device.ringStart = (device.ringStart + 1) % kVirtualKeepFrames;
        --device.ringCount;
      }
      int64_t at = (device.ringStart + device.ringCount) % kVirtualKeepFrames;
      device.ring[at * 2] = block[k * 2];
      device.ring[at * 2 + 1] = block[k * 2 + 1];
      ++device.ringCount;
    }
  }
}

int SoundTakeVirtualOutput(int16_t* interleavedStereo, int maxFrames) {
  if (!device.ready || !device.isVirtual || !device.ring) return -1;
  if (!interleavedStereo || maxFrames <= 0) return 0;
  std::lock_guard<std::mutex> hold(mixLock);
  int n = device.ringCount < maxFrames ? (int)device.ringCount : maxFrames;
  for (int k = 0; k < n; ++k) {
    int64_t at = (device.ringStart + k) % kVirtualKeepFrames;
    interleavedStereo[k * 2] = device.ring[at * 2];
    interleavedStereo[k * 2 + 1] = device.ring[at * 2 + 1];
  }
  device.ringStart = (device.ringStart + n) % kVirtualKeepFrames;
  device.ringCount -= n;
  return n;
}

int IsSoundSilent() { return device.silent; }
