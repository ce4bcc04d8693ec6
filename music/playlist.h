// The Playlist: the songs of the music folder and the current song's index.
#pragma once
#include "platform/file.h"

struct MediaState {
  FileList Playlist;
  int SongIndex = 0;
};

extern MediaState Media;

// Seeds the random generator, scans "music" and chooses the first song.
void BuildPlaylist();
void ResetPlaylistModule();
