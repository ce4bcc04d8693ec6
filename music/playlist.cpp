// The Playlist, built once at start-up.
#include "music/playlist.h"

#include "platform/sys.h"
#include "settings/settings.h"

MediaState Media;

void BuildPlaylist() {
  // Without a fixed seed the clock seeds the generator, so the random first song differs from run
  // to run.
  SeedRandom(Media.FixedSeed >= 0 ? (uint32_t)Media.FixedSeed : (uint32_t)GetNowMs());
  ClearFileList(&Media.Playlist);
  ScanFolder(&Media.Playlist, "music", ScanKind::Songs);
  if (Settings.FirstMusic >= 0)
    Media.SongIndex = Settings.FirstMusic;
  else
    Media.SongIndex = GetRandom(Media.Playlist.count - 1);
}

void ResetPlaylistModule() {
  Media = MediaState();
  ClearFileList(&Media.Playlist);
}

// Values outside 0..2^32-1 become -1, so the cast in BuildPlaylist never truncates.
void UseFixedSeed(int64_t seed) { Media.FixedSeed = seed >= 0 && seed <= UINT32_MAX ? seed : -1; }
