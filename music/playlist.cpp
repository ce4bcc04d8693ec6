#include "music/playlist.h"

#include "visuals/resources.h"

FileList Playlist;
int SongIndex = 0;
int PlaylistTop = 0;
void ClearFileList(FileList* list) { *list = FileList(); }
void ScanFolder(FileList*, const char*, int) {}
void AppendMatches(FileList*, const char*, const char*) {}
void ReadEntry(const FileList*, int, char* buffer) { buffer[255] = 0; }
void BuildPlaylist() { LoadInterfaceResources(); }
void ResetPlaylistModule() { ClearFileList(&Playlist); SongIndex = PlaylistTop = 0; }
