// The platform's file half: opening input files, the script line reader,
// directory search and path tests. Paths are relative to the working
// directory, in UTF-8.
#pragma once
#include <cstdint>
#include <vector>

// ---- opening input files ---------------------------------------------------
// Every file the program reads (scripts, songs, images, texts, fonts, events)
// is opened here, and only a regular file is taken: a named pipe, a device, a
// socket or a folder in its place is refused without ever waiting on it, with
// one line on stderr that names it, as a broken file is refused. Returns the
// descriptor (close on exec; reads wait as usual) and its size in *size, or
// InputUnreadable (missing or not allowed, errno tells; no line) or
// InputNotRegular.
enum : int { InputUnreadable = -1, InputNotRegular = -2 };
int OpenInputFile(const char* path, int64_t* size);

// ---- line reader ------------------------------------------------------------
// A line ends at CR LF (both removed); a bare LF does not end it. A line is at
// most 255 bytes: a longer one is read in pieces that never split a multi-byte
// character (cp932 or UTF-8, as the file is detected at open). A NUL ends the
// line and the rest of the bytes read with it are skipped.
using TextFileHandle = int;  // 0 when the file cannot be opened
TextFileHandle OpenTextFile(const char* path);
// The same for a file of at most maxBytes: a larger one is not read at all
// (0, with its size in *size, so that the caller can say why).
TextFileHandle OpenTextFileUpTo(const char* path, int64_t maxBytes, int64_t* size);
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
// The line an editor shows the byte at offset on: 1 + the CR LF line ends
// before it (a bare LF does not end a script line); 0 for an invalid handle.
int TextLineNumberAt(TextFileHandle file, int64_t offset);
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
// The folder the running program's file is in (absolute); 0 ok.
int GetProgramFolder(char* out, int outSize);
int ChangeWorkingFolder(const char* path);  // 0 ok
// Makes an empty file under a name nobody has taken, never replacing one:
// 0 made, 1 the name exists, -1 it cannot be made (no folder, no right).
int CreateNewFile(const char* path);
int RemoveFile(const char* path);  // 0 ok
// Gives the file the name to, never replacing a file of that name: 0 done,
// 1 the name exists (nothing changed), -1 it cannot be done.
int RenameWithoutReplacing(const char* from, const char* to);
int GetWorkingFolder(char* out, int outSize);  // absolute; 0 ok
// The user's data folder: $XDG_DATA_HOME, else ~/.local/share; 0 ok.
int GetUserDataFolder(char* out, int outSize);

// Identity and modification of a file, so that a reader can keep what it read
// until the file changes on disk. Equal stamps: the same unchanged file.
struct FileStamp {
  uint64_t device, inode;
  int64_t size;
  int64_t modifiedNs, changedNs;
};
// 0 ok; -1 (stamp zeroed) when the path names no readable regular file.
int GetFileStamp(const char* path, FileStamp* stamp);
inline bool SameFileStamp(const FileStamp& a, const FileStamp& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modifiedNs == b.modifiedNs && a.changedNs == b.changedNs;
}

// ---- files the program writes on request --------------------------------------
// The identity of a file: equal ids, the same file whatever the names.
struct FileId {
  uint64_t device = 0, inode = 0;
  bool operator==(const FileId&) const = default;
};
// What stands under a name before it is written.
enum NameKind : int {
  NameIsFree = 0,    // nothing: the name is new
  NameIsFile = 1,    // a regular file, or a symbolic link to one
  NameIsFolder = 2,  // a folder, or a link to one
  NameIsOther = 3,   // a device, a pipe, a socket, or a link to nothing
};
// The NameKind of path, with the identity of what it leads to in id (links
// followed; zero for a free name); -1 with errno when it cannot be examined.
int ExamineName(const char* path, FileId* id);
// 1 when the regular file id is path itself or lies anywhere below the
// folder path (links followed, each folder once); else 0.
int HoldsFile(const char* path, const FileId& id);
// path from the working folder made absolute, so that it keeps naming the
// same file after the working folder changes. 0 ok; -1 when it does not fit.
int MakeAbsolutePath(const char* path, char* out, int outSize);

// A stable identity of a folder (device and inode), so that a walk can visit
// each folder once even when symbolic links loop. 0 ok, -1 when unreadable.
int GetFolderId(const char* path, uint64_t* id);

// ---- file lists ---------------------------------------------------------------
// Relative paths, each a line feed followed by folder + "/" + name. Grows past
// the classic 1,023 entries / 32 KiB so that no file is dropped silently.
struct FileList {
  std::vector<char> text;      // entries, then a NUL
  std::vector<int> lineStart;  // position of each entry's first character
  int scanPosition = 0;
  int count = 0;
};

enum class ScanKind : int { Songs = 0, Images = 1 };

void ClearFileList(FileList* list);
// Every song (kind Songs: wav, mp3, ogg) or image (Images: bmp, jpg, png) below
// folder, depth first, each folder's files before its subfolders.
void ScanFolder(FileList* list, const char* folder, ScanKind kind);
void AppendMatches(FileList* list, const char* folder, const char* pattern);
// Copies entry index into buffer (256 bytes) as at most 255 characters; an index
// out of range leaves the buffer as it was; buffer[255] is always set to NUL.
void ReadEntry(const FileList* list, int index, char* buffer);
