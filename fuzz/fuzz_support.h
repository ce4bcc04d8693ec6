// Helpers shared by the fuzz targets.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "app/app.h"
#include "platform/sys.h"

namespace fuzz {

// Every module at its defaults, with no platform, and a fixed seed: returns
// 0, for a static initialiser that runs it once.
inline int ResetModules() {
  ResetAllModules();
  SeedRandom(1);
  return 0;
}

// A failed invariant stops the run where a sanitizer would.
inline void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// The loaders open files by name: the bytes go into one anonymous in-memory
// file, reopened through its /proc/self/fd name, so nothing touches the disk.
// Returns that name; each call replaces the previous content.
inline const char* BytesAsFile(const uint8_t* data, size_t size) {
  static int fd = memfd_create("vj-fuzz-input", MFD_CLOEXEC);
  static char path[64];
  Check(fd >= 0);
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  Check(ftruncate(fd, 0) == 0);
  size_t done = 0;
  while (done < size) {
    ssize_t wrote = pwrite(fd, data + done, size - done, (off_t)done);
    Check(wrote > 0);
    done += (size_t)wrote;
  }
  return path;
}

}  // namespace fuzz
