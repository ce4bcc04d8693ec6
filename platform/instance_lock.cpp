// The single-instance lock: a file held with flock in a folder that only
// this user can write, so that nobody else can make or hold it. The kernel
// lets go of it when the process ends, however it ends.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/sys.h"

namespace {

struct LockState {
  int fd = -1;
  char path[4200] = "";
};

LockState Lock;

// A folder itself (no link to one), this user's, that nobody else may write into.
bool IsPrivateFolder(const char* folder) {
  struct stat st;
  return lstat(folder, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

// An absolute path from the environment, or nullptr.
const char* AbsoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value && value[0] == '/' ? value : nullptr;
}

// The candidate folders in order of preference, made where missing; "" for
// one that cannot be named.
void CandidateFolder(int index, char* out, int outSize) {
  out[0] = '\0';
  int written = -1;
  if (index == 0) {
    // The session's own folder, made private by the login manager.
    if (const char* runtime = AbsoluteFromEnvironment("XDG_RUNTIME_DIR"))
      written = std::snprintf(out, (size_t)outSize, "%s", runtime);
  } else if (index == 1) {
    const char* tmp = AbsoluteFromEnvironment("TMPDIR");
    written = std::snprintf(out, (size_t)outSize, "%s/vj-vorel-%u", tmp ? tmp : "/tmp", (unsigned)geteuid());
    if (written > 0 && written < outSize) mkdir(out, 0700);
  } else if (index == 2) {
    // Another user can take a name in the shared temporary folder first; the
    // home folder is the user's alone.
    const char* cache = AbsoluteFromEnvironment("XDG_CACHE_HOME");
    const char* home = AbsoluteFromEnvironment("HOME");
    if (cache)
      written = std::snprintf(out, (size_t)outSize, "%s", cache);
    else if (home)
      written = std::snprintf(out, (size_t)outSize, "%s/.cache", home);
    if (written > 0 && written < outSize) {
      mkdir(out, 0700);
      int length = written;
      written = std::snprintf(out + length, (size_t)(outSize - length), "/vj-vorel");
      written = written < 0 ? -1 : length + written;
      if (written > 0 && written < outSize) mkdir(out, 0700);
    }
  }
  if (written <= 0 || written >= outSize) out[0] = '\0';
}

}  // namespace

int AcquireInstanceLock() {
  ReleaseInstanceLock();
  char folder[4096];
  for (int i = 0; i < 3; ++i) {
    CandidateFolder(i, folder, sizeof folder);
    if (!folder[0] || !IsPrivateFolder(folder)) continue;
    char path[sizeof Lock.path];
    std::snprintf(path, sizeof path, "%s/vj-vorel.lock", folder);
    int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
      close(fd);
      continue;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int why = errno;
      close(fd);
      if (why == EWOULDBLOCK) return InstanceRunning;
      continue;  // a file system without locks: the next place
    }
    Lock.fd = fd;
    std::snprintf(Lock.path, sizeof Lock.path, "%s", path);
    return InstanceLocked;
  }
  return InstanceNoLockPlace;
}

void ReleaseInstanceLock() {
  if (Lock.fd >= 0) {
    flock(Lock.fd, LOCK_UN);
    close(Lock.fd);
  }
  Lock = LockState();
}

const char* InstanceLockPath() { return Lock.path; }
