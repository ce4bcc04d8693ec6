// The platform's file half: the script line reader, directory search and
// path tests. Paths are relative to the working directory, in UTF-8.
#pragma once
#include <cstdint>

// ---- line reader ------------------------------------------------------------
// A line ends at CR LF (both removed); a bare LF does not end it. A line is at
// most 255 bytes: a longer one is read in pieces that never split a multi-byte
// character (cp932 or UTF-8, as the file is detected at open). A NUL ends the
// line and the rest of the bytes read with it are skipped.
using TextFileHandle = int;  // 0 when the file cannot be opened
TextFileHandle OpenTextFile(const char* path);
void CloseTextFile(TextFileHandle file);
int SeekTextFile(TextFileHandle file, int64_t offset);  // from the start; 0 ok
int IsTextFileAtEnd(TextFileHandle file);               // 1 when position == size
int64_t TellTextFile(TextFileHandle file);
// Reads one line into buffer (256 bytes, NUL-terminated); returns the number
// of bytes stored, or -1 at the end of the file (buffer untouched).
int ReadTextLine(TextFileHandle file, char buffer[256]);
// Same rules over bytes in memory (for fuzzing and tests); the bytes are not
// copied and must outlive the handle.
TextFileHandle OpenTextMemory(const char* data, int64_t size);
// Tests: closes every open text file.
void ResetLineReaderModule();

// ---- directory search -------------------------------------------------------
enum : int { EntryIsDirectory = 0x10 };
struct DirEntry {
  char name[1024];  // without the folder
  int attributes;   // EntryIsDirectory for folders
};
using DirSearchHandle = int;  // -1 when nothing matched or the folder is unreadable
// pattern: folder + "/" + a file pattern with * and ?, matched without letter case,
// e.g. "music/*.wav" or "music/*.*". The first entry is stored in first.
DirSearchHandle FindFirstEntry(const char* pattern, DirEntry* first);
int FindNextEntry(DirSearchHandle search, DirEntry* next);  // 0 ok, -1 at the end
void CloseDirSearch(DirSearchHandle search);

int FolderExists(const char* path);
int PathExists(const char* path);
int MakeFolder(const char* path);  // 0 ok

// A stable identity of a folder (device and inode), so that a walk can visit
// each folder once even when symbolic links loop. 0 ok, -1 when unreadable.
int GetFolderId(const char* path, uint64_t* id);
