// Sample buffers and their loaders.
//
// A song is decoded by a loader thread of its own, in order, straight into
// a buffer of its exact length; a counter published with release order says
// how many frames are there. The mixer reads the counter and never waits:
// frames not there yet are silence (with a second's start and a decoder
// hundreds of times faster than playback, normal play never meets them).
// The main thread waits, on the loader's own mutex, for the frames a read,
// a seek or the virtual device needs.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/sound_internal.h"

namespace sound {

SampleBuffer buffers[kMaxBuffers];
std::atomic<int> bufferReady[kMaxBuffers];

int FindBuffer(int handle) {
  if (handle <= 0) return -1;
  for (int i = 0; i < kMaxBuffers; ++i)
    if (buffers[i].handle == handle) return i;
  return -1;
}

namespace {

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
int nextBufferHandle = 1;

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

}  // namespace

void WaitForFrames(int index, int upTo) {
  Loader* l = buffers[index].loader;
  if (!l || bufferReady[index].load(std::memory_order_acquire) >= upTo) return;
  std::unique_lock<std::mutex> hold(l->lock);
  if (upTo > l->want) l->want = upTo;
  l->asked.notify_all();
  l->moved.wait(hold, [&] { return l->finished || bufferReady[index].load(std::memory_order_acquire) >= upTo; });
}

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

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

void EndAllSampleBuffers() {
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
}

namespace {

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

SampleBufferHandle DecodeWhole(const char* path) {
  DecodedSound decoded;
  if (DecodeWholeFile(path, &decoded) != 0) return -1;
  return AddBuffer(decoded.samples, decoded.frames, decoded.rateHz, decoded.mono);
}

}  // namespace
}  // namespace sound

using namespace sound;

// ---- decoded sample buffers ---------------------------------------------------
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
  int16_t frame[2];
  if (ReadSampleFrames(buffer, position, 1, frame) != 1) return -1;
  if (left) *left = frame[0];
  if (right) *right = frame[1];
  return 0;
}

int ReadSampleFrames(SampleBufferHandle buffer, int position, int count, int16_t* interleaved) {
  int i = FindBuffer(buffer);
  if (i < 0 || !buffers[i].callerHolds || !interleaved || count < 0) return -1;
  const SampleBuffer& b = buffers[i];
  if (position < 0 || position >= b.frames) return -1;
  if (count > b.frames - position) count = b.frames - position;
  const int upTo = position + count;
  if (upTo > bufferReady[i].load(std::memory_order_acquire)) WaitForFrames(i, upTo);
  const int ready = bufferReady[i].load(std::memory_order_acquire);
  if (ready < upTo) count = ready > position ? ready - position : 0;  // found broken before the end
  std::memcpy(interleaved, b.samples + (size_t)position * 2, (size_t)count * 4);
  return count;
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
