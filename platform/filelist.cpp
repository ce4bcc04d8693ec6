// The folder scan that fills a FileList, and reading entries back.
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/file.h"

namespace {

constexpr const char* SongPatterns[] = {"/*.wav", "/*.mp3", "/*.ogg"};
constexpr const char* ImagePatterns[] = {"/*.bmp", "/*.jpg", "/*.png"};

bool IsDotName(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// A line feed separates entries, so a name holding one cannot be listed.
bool HasLineFeed(const char* text) { return std::strchr(text, '\n') != nullptr; }

// The subfolder names of one folder, in the search's order.
void ListSubfolders(const std::string& folder, std::vector<std::string>* out) {
  out->clear();
  std::string pattern = folder + "/*.*";
  DirEntry entry;
  DirSearchHandle search = FindFirstEntry(pattern.c_str(), &entry);
  if (search < 0) return;
  do {
    if (IsDotName(entry.name) || !(entry.attributes & EntryIsDirectory)) continue;
    if (HasLineFeed(entry.name)) continue;
    out->push_back(entry.name);
  } while (FindNextEntry(search, &entry) == 0);
  CloseDirSearch(search);
}

}  // namespace

void ClearFileList(FileList* list) {
  if (!list) return;
  list->text.assign(1, '\0');
  list->lineStart.clear();
  list->scanPosition = 0;
  list->count = 0;
}

void AppendMatches(FileList* list, const char* folder, const char* pattern) {
  if (!list || !folder || !pattern || HasLineFeed(folder)) return;
  if (list->text.empty()) list->text.push_back('\0');
  std::string searchPath = std::string(folder) + pattern;
  DirEntry entry;
  DirSearchHandle search = FindFirstEntry(searchPath.c_str(), &entry);
  if (search >= 0) {
    list->text.pop_back();  // the terminating NUL, put back below
    size_t folderLength = std::strlen(folder);
    do {
      if (IsDotName(entry.name) || (entry.attributes & EntryIsDirectory)) continue;
      if (HasLineFeed(entry.name)) continue;
      list->text.push_back('\n');
      list->text.insert(list->text.end(), folder, folder + folderLength);
      list->text.push_back('/');
      list->text.insert(list->text.end(), entry.name, entry.name + std::strlen(entry.name));
    } while (FindNextEntry(search, &entry) == 0);
    CloseDirSearch(search);
    list->text.push_back('\0');
  }
  // Index only what this call appended.
  while (list->text[list->scanPosition] != '\0') {
    if (list->text[list->scanPosition] == '\n') {
      list->lineStart.push_back(list->scanPosition + 1);
      ++list->count;
    }
    ++list->scanPosition;
  }
}

void ScanFolder(FileList* list, const char* folder, ScanKind kind) {
  if (!list || !folder) return;
  const char* const* patterns = nullptr;
  if (kind == ScanKind::Songs) patterns = SongPatterns;
  if (kind == ScanKind::Images) patterns = ImagePatterns;

  // Depth first, files before subfolders, walked with our own stack so that a
  // very deep tree cannot exhaust the call stack. Each folder is visited once,
  // so symbolic links that loop (or reach a folder twice) end the walk.
  std::unordered_set<uint64_t> visited;
  std::vector<std::string> pending{folder};
  std::vector<std::string> subfolders;
  while (!pending.empty()) {
    std::string current = std::move(pending.back());
    pending.pop_back();
    uint64_t id = 0;
    if (GetFolderId(current.c_str(), &id) != 0 || !visited.insert(id).second) continue;
    if (patterns)
      for (int i = 0; i < 3; ++i) AppendMatches(list, current.c_str(), patterns[i]);
    ListSubfolders(current, &subfolders);
    // Reversed, so the first subfolder is walked first.
    for (size_t i = subfolders.size(); i-- > 0;) pending.push_back(current + "/" + subfolders[i]);
  }
}

void ReadEntry(const FileList* list, int index, char* buffer) {
  if (!buffer) return;
  if (list && index >= 0 && index < list->count && index < (int)list->lineStart.size()) {
    const char* text = list->text.data();
    size_t position = (size_t)list->lineStart[index];
    size_t size = list->text.size();
    int copied = 0;
    while (copied < 255 && position < size) {
      char c = text[position++];
      if (c == '\n' || c == '\0') {
        buffer[copied] = '\0';
        break;
      }
      buffer[copied++] = c;
    }
    if (copied < 255 && position >= size) buffer[copied] = '\0';
  }
  buffer[255] = '\0';
}

