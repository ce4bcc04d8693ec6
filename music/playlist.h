// The Playlist: the songs of the music folder and the current song's index.
#pragma once
#include <cstdint>

#include "platform/file.h"

struct MediaState {
  FileList Playlist;
  int SongIndex = 0;
  int64_t FixedSeed = -1;  // -1: the playlist seeds from the clock
};

extern MediaState Media;

// Seeds the random generator, scans "music" and chooses the first song.
void BuildPlaylist();
void ResetPlaylistModule();
// The seed BuildPlaylist gives the random generator (0..2^32-1), so that a run
// can be repeated; -1 goes back to seeding from the clock.
void UseFixedSeed(int64_t seed);
