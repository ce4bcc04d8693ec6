// Media folders and the Playlist: the folder scan and the lists it fills.
#pragma once
#include <string>
#include <vector>

// Relative paths, each a line feed followed by folder + "/" + name. Grows past
// the classic 1,023 entries / 32 KiB so that no file is dropped silently.
struct FileList {
  std::vector<char> text;      // entries, then a NUL
  std::vector<int> lineStart;  // position of each entry's first character
  int scanPosition = 0;
  int count = 0;
};

enum ScanKind : int { Songs = 0, Images = 1 };

extern FileList Playlist;
extern int SongIndex;
extern int PlaylistTop;

void ClearFileList(FileList* list);
void ScanFolder(FileList* list, const char* folder, int kind);
void AppendMatches(FileList* list, const char* folder, const char* pattern);
// Copies entry index into buffer (256 bytes) as at most 255 characters; an index
// out of range leaves the buffer as it was; buffer[255] is always set to NUL.
void ReadEntry(const FileList* list, int index, char* buffer);
void BuildPlaylist();
void ResetPlaylistModule();
