// Images decoded off the frame thread: one worker decodes the loads in the
// order asked; the frame thread takes each finished one into the image table.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/gfx_internal.h"

using namespace gfx;

namespace {

constexpr int kMaxImageLoads = 16;
struct ImageLoad {
  char path[1024] = {};
  int fitWidth = 0, fitHeight = 0;
  DecodedImage decoded{};
  int result = -1;
  std::atomic<int> done{0};       // decoded or skipped; set by the worker
  std::atomic<int> cancelled{0};  // set by the frame thread; a queued load is then skipped
  int inUse = 0;                  // handed out and not yet taken or reaped
};
ImageLoad ImageLoads[kMaxImageLoads];
int ImageLoadsInBackground = 0;

// One thread decodes the loads in the order asked. A switch asks for five
// images at once; five decoders at once pushed the frame loop off a core for
// up to 12 ms on a machine with two cores, even at the idle priority.
struct ImageWorkerState {
  std::thread thread;
  std::mutex lock;
  std::condition_variable wake;
  std::condition_variable finished;  // a load is done
  int queue[kMaxImageLoads] = {};
  int head = 0;
  int count = 0;
  int stop = 0;
};
ImageWorkerState ImageWorker;

void ImageWorkerMain() {
  // Below the frame loop and the song loader: it runs in the time the frame
  // loop sleeps.
  sched_param idle{};
  sched_setscheduler((pid_t)syscall(SYS_gettid), SCHED_IDLE, &idle);
  for (;;) {
    int index;
    {
      std::unique_lock<std::mutex> hold(ImageWorker.lock);
      ImageWorker.wake.wait(hold, [] { return ImageWorker.stop || ImageWorker.count > 0; });
      if (ImageWorker.stop) return;
      index = ImageWorker.queue[ImageWorker.head];
      ImageWorker.head = (ImageWorker.head + 1) % kMaxImageLoads;
      --ImageWorker.count;
    }
    ImageLoad& load = ImageLoads[index];
    // An overtaken load (a key held on an image step) is not decoded at all.
    if (!load.cancelled.load(std::memory_order_acquire)) load.result = DecodeImageFile(load.path, &load.decoded, load.fitWidth, load.fitHeight);
    load.done.store(1, std::memory_order_release);
    { std::lock_guard<std::mutex> hold(ImageWorker.lock); }
    ImageWorker.finished.notify_all();
  }
}

// Ends the worker; loads still queued are dropped with their slots.
void StopImageWorker() {
  if (ImageWorker.thread.joinable()) {
    {
      std::lock_guard<std::mutex> hold(ImageWorker.lock);
      ImageWorker.stop = 1;
    }
    ImageWorker.wake.notify_all();
    ImageWorker.thread.join();
  }
  ImageWorker.head = ImageWorker.count = ImageWorker.stop = 0;
}

// Frees a slot whose load has finished (or will never run); a cancelled one
// gives its pixels back.
void EndImageLoad(ImageLoad& load) {
  if (load.done.load(std::memory_order_acquire) && load.result == 0 && load.cancelled.load(std::memory_order_relaxed))
    std::free(load.decoded.pixels);
  load.decoded = DecodedImage{};
  load.result = -1;
  load.done.store(0, std::memory_order_relaxed);
  load.cancelled.store(0, std::memory_order_relaxed);
  load.inUse = 0;
}

void ReapImageLoads() {
  for (ImageLoad& load : ImageLoads)
    if (load.inUse && load.cancelled.load(std::memory_order_relaxed) && load.done.load(std::memory_order_acquire))
      EndImageLoad(load);
}

}  // namespace

void SetImageLoadsInBackground(int background) { ImageLoadsInBackground = background ? 1 : 0; }

ImageLoadHandle BeginImageLoad(const char* path, int fitWidth, int fitHeight) {
  if (!Ready || !ImageLoadsInBackground || !path || std::strlen(path) >= sizeof ImageLoads[0].path) return -1;
  ReapImageLoads();
  for (int i = 0; i < kMaxImageLoads; ++i) {
    ImageLoad& load = ImageLoads[i];
    if (load.inUse) continue;
    if (!ImageWorker.thread.joinable()) ImageWorker.thread = std::thread(ImageWorkerMain);
    std::strcpy(load.path, path);
    load.fitWidth = fitWidth;
    load.fitHeight = fitHeight;
    load.inUse = 1;
    {
      // A slot is queued once while in use, so the queue never overflows.
      std::lock_guard<std::mutex> hold(ImageWorker.lock);
      ImageWorker.queue[(ImageWorker.head + ImageWorker.count) % kMaxImageLoads] = i;
      ++ImageWorker.count;
    }
    ImageWorker.wake.notify_one();
    return i;
  }
  return -1;
}

int TakeImageLoad(ImageLoadHandle handle, ImageHandle* image) {
  if (handle < 0 || handle >= kMaxImageLoads || !ImageLoads[handle].inUse ||
      ImageLoads[handle].cancelled.load(std::memory_order_relaxed))
    return -1;
  ImageLoad& load = ImageLoads[handle];
  if (!load.done.load(std::memory_order_acquire)) return 1;
  DecodedImage d = load.decoded;
  int result = load.result;
  EndImageLoad(load);
  ImageHandle made = -1;
  if (result == 0) {
    if (SizeAllowed(d.width, d.height))
      made = AddImage(d.pixels, d.width, d.height, d.hasAlpha, 0);
    else
      std::free(d.pixels);
  }
  if (image) *image = made;
  return 0;
}

void CancelImageLoad(ImageLoadHandle handle) {
  if (handle < 0 || handle >= kMaxImageLoads || !ImageLoads[handle].inUse) return;
  ImageLoads[handle].cancelled.store(1, std::memory_order_release);
  ReapImageLoads();
}

void WaitForImageLoads() {
  for (ImageLoad& load : ImageLoads) {
    std::unique_lock<std::mutex> hold(ImageWorker.lock);
    ImageWorker.finished.wait(hold, [&] { return !load.inUse || load.done.load(std::memory_order_acquire); });
  }
  ReapImageLoads();
}

int CountImageLoads() {
  int n = 0;
  for (const ImageLoad& load : ImageLoads) n += load.inUse;
  return n;
}

void gfx::EndAllImageLoads() {
  StopImageWorker();
  for (ImageLoad& load : ImageLoads) {
    if (!load.inUse) continue;
    load.cancelled.store(1, std::memory_order_relaxed);
    EndImageLoad(load);
  }
  ImageLoadsInBackground = 0;
}
