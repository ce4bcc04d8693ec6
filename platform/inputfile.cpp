// Opening the files the program reads. A named pipe in place of a file blocks
// a plain open until some writer appears, and a device can feed a reader for
// ever, so a song, an image or a script that is one of those would hold the
// frame loop, a loader thread or a render for good. Only regular files are
// taken: the name is looked at before it is opened (a device is never opened
// at all: opening one can act on it) and the open itself cannot wait, with
// the descriptor checked again in case the name changed in between.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/file.h"

namespace {

const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISSOCK(mode)) return "a socket";
  return "something else";
}

int Refuse(const char* path, mode_t mode) {
  std::fprintf(stderr, "vj-vorel: '%s' is %s, not a regular file; skipped\n", path, KindOf(mode));
  return InputNotRegular;
}

}  // namespace

int OpenInputFile(const char* path, int64_t* size) {
  if (size) *size = 0;
  if (!path || !path[0]) {
    errno = ENOENT;
    return InputUnreadable;
  }
  struct stat st;
  if (stat(path, &st) != 0) return InputUnreadable;
  if (!S_ISREG(st.st_mode)) return Refuse(path, st.st_mode);
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return InputUnreadable;
  if (fstat(fd, &st) != 0) {
    int why = errno;
    close(fd);
    errno = why;
    return InputUnreadable;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return Refuse(path, st.st_mode);
  }
  // Reads of a regular file never wait anyway; the libraries get an ordinary descriptor.
  int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (size) *size = (int64_t)st.st_size;
  return fd;
}
