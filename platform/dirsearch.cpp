// Directory search by pattern, folder tests and folder creation.
//
// A search reads the whole folder at FindFirstEntry, sorts the matches and
// closes the folder at once, so an abandoned search holds no descriptor: only
// a slot of the small table below, which the next search reuses when the
// table is full. Handles carry a generation so a stale one is refused.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file.h"

namespace {

struct FoundEntry {
  std::string name;
  int attributes;
};

struct SearchSlot {
  std::vector<FoundEntry> entries;
  size_t next = 0;
  int generation = 0;
  unsigned lastUse = 0;  // for reusing the oldest slot when all are taken
  bool open = false;
};

constexpr int SlotCount = 16;
SearchSlot Slots[SlotCount];
unsigned UseCounter = 0;

// Case-insensitive (ASCII) order a Windows user expects; bytes break ties so
// the order is total and the same on every run.
bool NameBefore(const FoundEntry& a, const FoundEntry& b) {
  const unsigned char* x = (const unsigned char*)a.name.c_str();
  const unsigned char* y = (const unsigned char*)b.name.c_str();
  for (;; ++x, ++y) {
    unsigned cx = (*x >= 'A' && *x <= 'Z') ? *x + 32u : *x;
    unsigned cy = (*y >= 'A' && *y <= 'Z') ? *y + 32u : *y;
    if (cx != cy) return cx < cy;
    if (*x == 0) break;
  }
  return a.name < b.name;
}

bool NameMatches(const char* filePattern, const char* name) {
  // "*.*" is every name on Windows, also one without a dot.
  if (std::strcmp(filePattern, "*.*") == 0 || std::strcmp(filePattern, "*") == 0) return true;
  return fnmatch(filePattern, name, FNM_CASEFOLD) == 0;
}

void FillEntry(const FoundEntry& from, DirEntry* to) {
  if (!to) return;
  size_t n = std::min(from.name.size(), sizeof to->name - 1);
  std::memcpy(to->name, from.name.data(), n);
  to->name[n] = 0;
  to->attributes = from.attributes;
}

SearchSlot* SlotOf(DirSearchHandle search) {
  if (search < 0) return nullptr;
  SearchSlot& slot = Slots[search % SlotCount];
  if (!slot.open || slot.generation != search / SlotCount) return nullptr;
  return &slot;
}

}  // namespace

DirSearchHandle FindFirstEntry(const char* pattern, DirEntry* first) {
  if (!pattern) return -1;
  const char* slash = std::strrchr(pattern, '/');
  std::string folder;
  if (!slash)
    folder.push_back('.');
  else if (slash == pattern)
    folder.push_back('/');  // a pattern at the root
  else
    folder.assign(pattern, (size_t)(slash - pattern));
  const char* filePattern = slash ? slash + 1 : pattern;

  DIR* dir = opendir(folder.c_str());
  if (!dir) return -1;
  std::vector<FoundEntry> found;
  while (const dirent* d = readdir(dir)) {
    const char* name = d->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (!NameMatches(filePattern, name)) continue;
    int attributes;
    if (d->d_type == DT_DIR) {
      attributes = EntryIsDirectory;
    } else if (d->d_type == DT_REG) {
      attributes = 0;
    } else {
      // Symbolic links are followed; entries that cannot be examined (broken
      // links, vanished files) are left out.
      struct stat st;
      std::string path = folder + "/" + name;
      if (stat(path.c_str(), &st) != 0) continue;
      attributes = S_ISDIR(st.st_mode) ? EntryIsDirectory : 0;
    }
    found.push_back({name, attributes});
  }
  closedir(dir);
  if (found.empty()) return -1;
  std::sort(found.begin(), found.end(), NameBefore);

  int chosen = -1;
  for (int i = 0; i < SlotCount; ++i) {
    if (!Slots[i].open) { chosen = i; break; }
  }
  if (chosen < 0) {  // all taken by searches never closed: reuse the oldest
    chosen = 0;
    for (int i = 1; i < SlotCount; ++i)
      if (Slots[i].lastUse < Slots[chosen].lastUse) chosen = i;
  }
  SearchSlot& slot = Slots[chosen];
  slot.entries = std::move(found);
  slot.next = 1;
  slot.generation = (slot.generation + 1) % (0x7fffffff / SlotCount);
  slot.lastUse = ++UseCounter;
  slot.open = true;
  FillEntry(slot.entries[0], first);
  return slot.generation * SlotCount + chosen;
}

int FindNextEntry(DirSearchHandle search, DirEntry* next) {
  SearchSlot* slot = SlotOf(search);
  if (!slot || slot->next >= slot->entries.size()) return -1;
  slot->lastUse = ++UseCounter;
  FillEntry(slot->entries[slot->next++], next);
  return 0;
}

void CloseDirSearch(DirSearchHandle search) {
  SearchSlot* slot = SlotOf(search);
  if (!slot) return;
  slot->open = false;
  slot->entries.clear();
  slot->entries.shrink_to_fit();
  slot->next = 0;
}

int FolderExists(const char* path) {
  struct stat st;
  return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int PathExists(const char* path) {
  // lstat: a dangling link still occupies the name.
  struct stat st;
  return path && lstat(path, &st) == 0 ? 1 : 0;
}

int MakeFolder(const char* path) {
  if (!path) return -1;
  if (mkdir(path, 0777) == 0) return 0;
  return errno == EEXIST && FolderExists(path) ? 0 : -1;
}

int CreateNewFile(const char* path) {
  if (!path) return -1;
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno == EEXIST ? 1 : -1;
  close(fd);
  return 0;
}

int RemoveFile(const char* path) { return path && unlink(path) == 0 ? 0 : -1; }

int RenameWithoutReplacing(const char* from, const char* to) {
  if (!from || !to) return -1;
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno == EEXIST) return 1;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without the flag: a second name, then the first one goes.
  if (link(from, to) != 0) return errno == EEXIST ? 1 : -1;
  unlink(from);
  return 0;
}

int GetWorkingFolder(char* out, int outSize) {
  if (!out || outSize <= 0 || !getcwd(out, (size_t)outSize)) return -1;
  return 0;
}

int GetUserDataFolder(char* out, int outSize) {
  if (!out || outSize <= 0) return -1;
  // Only an absolute XDG_DATA_HOME counts; a relative one is to be ignored.
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  int written;
  if (data && data[0] == '/')
    written = std::snprintf(out, (size_t)outSize, "%s", data);
  else if (home && home[0])
    written = std::snprintf(out, (size_t)outSize, "%s/.local/share", home);
  else
    return -1;
  return written > 0 && written < outSize ? 0 : -1;
}

int GetFolderId(const char* path, uint64_t* id) {
  struct stat st;
  if (!path || stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
  // Inodes are unique within a device; mixing the device in keeps folders of
  // different devices apart.
  if (id) *id = (uint64_t)st.st_ino ^ ((uint64_t)st.st_dev * 0x9E3779B97F4A7C15ull);
  return 0;
}

int GetProgramFolder(char* out, int outSize) {
  if (!out || outSize <= 0) return -1;
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return -1;
  path[n] = '\0';
  char* slash = std::strrchr(path, '/');
  if (!slash) return -1;
  *slash = '\0';
  int written = std::snprintf(out, (size_t)outSize, "%s", path[0] ? path : "/");
  return written >= 0 && written < outSize ? 0 : -1;
}

int ChangeWorkingFolder(const char* path) { return path && chdir(path) == 0 ? 0 : -1; }

int GetFileStamp(const char* path, FileStamp* stamp) {
  FileStamp result{};
  struct stat st;
  int ok = path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    result.device = (uint64_t)st.st_dev;
    result.inode = (uint64_t)st.st_ino;
    result.size = (int64_t)st.st_size;
    result.modifiedNs = (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
    // The change time also moves when a file is rewritten with its old time stamp.
    result.changedNs = (int64_t)st.st_ctim.tv_sec * 1000000000 + st.st_ctim.tv_nsec;
  }
  if (stamp) *stamp = result;
  return ok ? 0 : -1;
}
