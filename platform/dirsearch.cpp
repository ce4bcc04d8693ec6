#include "platform/file.h"

DirSearchHandle FindFirstEntry(const char*, DirEntry*) { return -1; }
int FindNextEntry(DirSearchHandle, DirEntry*) { return -1; }
void CloseDirSearch(DirSearchHandle) {}
int FolderExists(const char*) { return 0; }
int PathExists(const char*) { return 0; }
int MakeFolder(const char*) { return -1; }
int GetFolderId(const char*, uint64_t*) { return -1; }
