// Names the program is asked to write to: what stands under them, and
// whether a file is one of those below a folder.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/file.h"

int ExamineName(const char* path, FileId* id) {
  if (id) *id = FileId();
  if (!path || !*path) {
    errno = ENOENT;
    return -1;
  }
  struct stat st;
  if (lstat(path, &st) != 0) return errno == ENOENT ? NameIsFree : -1;
  if (S_ISLNK(st.st_mode) && stat(path, &st) != 0) return errno == ENOENT ? NameIsOther : -1;
  if (id) *id = FileId{(uint64_t)st.st_dev, (uint64_t)st.st_ino};
  if (S_ISREG(st.st_mode)) return NameIsFile;
  if (S_ISDIR(st.st_mode)) return NameIsFolder;
  return NameIsOther;
}

int HoldsFile(const char* path, const FileId& id) {
  if (!path || id == FileId()) return 0;
  struct stat st;
  if (stat(path, &st) != 0) return 0;
  if (!S_ISDIR(st.st_mode)) return S_ISREG(st.st_mode) && FileId{(uint64_t)st.st_dev, (uint64_t)st.st_ino} == id;
  // Our own stack and a set of visited folders: a deep tree cannot exhaust
  // the call stack and links that loop end the walk.
  std::unordered_set<uint64_t> visited;
  std::vector<std::string> pending{path};
  while (!pending.empty()) {
    std::string folder = std::move(pending.back());
    pending.pop_back();
    uint64_t folderId = 0;
    if (GetFolderId(folder.c_str(), &folderId) != 0 || !visited.insert(folderId).second) continue;
    DIR* dir = opendir(folder.c_str());
    if (!dir) continue;
    while (const dirent* entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      std::string inside = folder + "/" + entry->d_name;
      if (stat(inside.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        pending.push_back(std::move(inside));
      } else if (S_ISREG(st.st_mode) && FileId{(uint64_t)st.st_dev, (uint64_t)st.st_ino} == id) {
        closedir(dir);
        return 1;
      }
    }
    closedir(dir);
  }
  return 0;
}

int MakeAbsolutePath(const char* path, char* out, int outSize) {
  if (!path || !out || outSize <= 0) return -1;
  char folder[4096] = "";
  if (path[0] != '/' && !getcwd(folder, sizeof folder)) return -1;
  int length = std::snprintf(out, (size_t)outSize, "%s%s%s", folder, folder[0] ? "/" : "", path);
  if (length < 0 || length >= outSize) {
    out[0] = '\0';
    return -1;
  }
  return 0;
}
