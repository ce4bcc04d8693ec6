// The background writer: a bounded queue of picture copies and one thread that
// encodes them, so that a slow encoder (PNG at level 9) never holds up a frame.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/gfx.h"
#include "platform/image_codec.h"

namespace {

struct SaveJob {
  char path[1024];
  char finalPath[1024];  // "": the picture stays at path
  std::vector<uint32_t> pixels;  // grows once to the largest picture, then reused
  int width, height;
  ImageFileFormat format;
  int param;
};

struct Writer {
  std::mutex lock;
  std::condition_variable wake;  // the writer: a job came or stop
  std::condition_variable done;  // the frame thread: all written
  SaveJob jobs[BackgroundSaveSlots];
  int head = 0;   // next job to write
  int count = 0;  // jobs waiting, the one being written included
  bool stop = false;
  bool held = false;  // tests: nothing is written while set
  std::thread thread;

  void Run() {
    // Below the frame thread, which shares the processor with us.
    setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), 10);
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      wake.wait(hold, [this] { return stop || (count > 0 && !held); });
      if (count == 0) return;  // stop with nothing left
      SaveJob& job = jobs[head];
      hold.unlock();
      // The slot stays ours until count drops: the frame thread never fills it meanwhile.
      Write(job);
      hold.lock();
      head = (head + 1) % BackgroundSaveSlots;
      --count;
      done.notify_all();
    }
  }

  // Encodes into the job's path, then moves the finished file to its final
  // name: a file under that name is never empty or half written.
  static void Write(const SaveJob& job) {
    if (EncodeImageFile(job.path, job.pixels.data(), job.width, job.height, job.width, 0, job.format,
                        job.param) != 0) {
      std::fprintf(stderr, "vj-vorel: cannot write the picture '%s' (is the disk full?)\n",
                   job.finalPath[0] ? job.finalPath : job.path);
      return;
    }
    if (!job.finalPath[0]) return;
    int moved = RenameWithoutReplacing(job.path, job.finalPath);
    if (moved == 0) return;
    RemoveFile(job.path);
    std::fprintf(stderr, "vj-vorel: the picture '%s' was not saved: %s\n", job.finalPath,
                 moved == 1 ? "another file took its name meanwhile" : "it cannot be renamed there");
  }

  // Writes what is queued, then ends the thread.
  void Stop() {
    {
      std::lock_guard<std::mutex> hold(lock);
      if (!thread.joinable()) return;
      stop = true;
      held = false;
    }
    wake.notify_all();
    thread.join();
    stop = false;
    for (SaveJob& job : jobs) std::vector<uint32_t>().swap(job.pixels);
  }

  ~Writer() { Stop(); }
};

Writer TheWriter;

}  // namespace

int SaveDrawTargetRectInBackground(const char* path, int x1, int y1, int x2, int y2,
                                   ImageFileFormat format, int param, const char* finalPath) {
  int tw = 0, th = 0;
  const uint32_t* src = GetImagePixels(GetDrawTarget(), &tw, &th);
  if (!src || !path || std::strlen(path) >= sizeof SaveJob::path) return -1;
  if (finalPath && std::strlen(finalPath) >= sizeof SaveJob::finalPath) return -1;
  if (x1 < 0) x1 = 0;
  if (y1 < 0) y1 = 0;
  if (x2 > tw) x2 = tw;
  if (y2 > th) y2 = th;
  if (x1 >= x2 || y1 >= y2) return -1;
  const int w = x2 - x1, h = y2 - y1;

  Writer& wr = TheWriter;
  std::unique_lock<std::mutex> hold(wr.lock);
  if (!wr.thread.joinable()) wr.thread = std::thread([] { TheWriter.Run(); });
  // A writer that cannot keep up must not hold up the frame: no place, no save.
  if (wr.count >= BackgroundSaveSlots) return 1;
  SaveJob& job = wr.jobs[(wr.head + wr.count) % BackgroundSaveSlots];
  hold.unlock();
  // Only this thread adds jobs, so the free slot stays free while it is filled.
  std::snprintf(job.path, sizeof job.path, "%s", path);
  std::snprintf(job.finalPath, sizeof job.finalPath, "%s", finalPath ? finalPath : "");
  job.pixels.resize((size_t)w * h);
  for (int y = 0; y < h; ++y)
    std::memcpy(job.pixels.data() + (size_t)y * w, src + (size_t)(y1 + y) * tw + x1,
                sizeof(uint32_t) * w);
  job.width = w;
  job.height = h;
  job.format = format;
  job.param = param;
  hold.lock();
  ++wr.count;
  hold.unlock();
  wr.wake.notify_one();
  return 0;
}

void FinishBackgroundSaves() {
  Writer& wr = TheWriter;
  std::unique_lock<std::mutex> hold(wr.lock);
  wr.done.wait(hold, [] { return TheWriter.count == 0; });
}

void StopBackgroundSaves() { TheWriter.Stop(); }

void HoldBackgroundSaves(int hold) {
  {
    std::lock_guard<std::mutex> lock(TheWriter.lock);
    TheWriter.held = hold != 0;
  }
  TheWriter.wake.notify_all();
}
