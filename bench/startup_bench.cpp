// Start-up cost of a large show: BuildPlaylist from its first step to the end
// of LoadInterfaceResources (the music scan, the five image folder scans, the
// interface files, the fonts and the five first image loads).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "music/playlist.h"
#include "platform/gfx.h"
#include "platform/sys.h"
#include "settings/settings.h"
#include "visuals/pools.h"
#include "visuals/resources.h"

namespace {

namespace fs = std::filesystem;

// A show of 500 songs and 1,000 small images, made once per run.
struct Show {
  std::string root;
  std::string previousDir;
  // Set only at the very end of the constructor, once the platform has started and the working
  // folder is root.
  bool ok = false;

  Show() {
    char templ[] = "/tmp/vj-bench-XXXXXX";
    if (!mkdtemp(templ)) return;
    root = templ;
    char cwd[4096];
    previousDir = getcwd(cwd, sizeof cwd) ? cwd : "/";
    fs::create_directories(root + "/system");  // an own, empty one: no built files
    const char* kinds[3] = {"wav", "mp3", "ogg"};
    // Songs 0 to 99 sit directly in music, and the rest go into album folders of 50 (track 137
    // lands in "album 2"); extensions rotate wav, mp3, ogg, and each file holds only four bytes.
    for (int i = 0; i < 500; ++i) {
      std::string folder = root + "/music";
      if (i >= 100) folder += "/album " + std::to_string(i / 50);
      fs::create_directories(folder);
      std::ofstream(folder + "/track " + std::to_string(i) + "." + kinds[i % 3]) << "RIFF";
    }
    // The platform runs here only to encode the images and is shut down before the benchmarks
    // start their own.
    UseVirtualBackend(1);
    if (PlatformInit() != 0) return;
    std::vector<uint32_t> pixels(64 * 48);
    const char* extensions[3] = {"bmp", "jpg", "png"};
    const ImageFileFormat formats[3] = {FormatBmp, FormatJpeg, FormatPng};
    for (int i = 0; i < 1000; ++i) {
      // Mixing the index into every pixel makes each image's content differ.
      for (size_t p = 0; p < pixels.size(); ++p) pixels[p] = 0xFF000000u | (uint32_t)(p * 2654435761u + i);
      ImageHandle image = MakeImageFromPixels(pixels.data(), 64, 48, 0);
      // Images rotate through the layer folders, and every third one goes a level down into one of
      // seven sets.
      std::string folder = root + "/" + LayerFolders[i % LayerCount];
      if (i % 3 == 0) folder += "/set " + std::to_string(i % 7);
      fs::create_directories(folder);
      std::string path = folder + "/picture " + std::to_string(i) + "." + extensions[i % 3];
      // JPEG files get parameter 85; BMP and PNG files get 6.
      SaveImageFile(path.c_str(), image, formats[i % 3], i % 3 == 1 ? 85 : 6);
      UnloadImage(image);
    }
    PlatformShutdown();
    ok = chdir(root.c_str()) == 0;
  }
  ~Show() {
    // If the old folder cannot be entered again, the show stays on disk.
    if (chdir(previousDir.c_str()) != 0) return;
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
};

// Built on first use and shared by both benchmarks for the rest of the run.
Show& TheShow() {
  static Show show;
  return show;
}

void FreshPlatform() {
  ResetAllModules();
  PlatformShutdown();
  RestoreDefaults();
  UseVirtualBackend(1);
  PlatformInit();
}

void BM_BuildPlaylistLargeShow(benchmark::State& state) {
  if (!TheShow().ok) {
    state.SkipWithError("could not make the show");
    return;
  }
  for (auto _ : state) {
    // Resetting and restarting the platform stays outside the timed part.
    state.PauseTiming();
    FreshPlatform();
    state.ResumeTiming();
    BuildPlaylist();
    LoadInterfaceResources();
  }
  // These counts describe the state left by the last iteration.
  state.counters["songs"] = Media.Playlist.count;
  int images = 0, loaded = 0;
  for (const ImagePool& pool : ImagePools) {
    images += pool.files.count;
    loaded += pool.image >= 0;
  }
  state.counters["images"] = images;
  state.counters["loaded"] = loaded;
  ResetPoolsModule();
  PlatformShutdown();
}
BENCHMARK(BM_BuildPlaylistLargeShow)->Unit(benchmark::kMillisecond)->Iterations(20);

// The folder walk alone, for the 500 songs.
void BM_ScanMusic(benchmark::State& state) {
  if (!TheShow().ok) {
    state.SkipWithError("could not make the show");
    return;
  }
  FileList list;
  for (auto _ : state) {
    // Cleared first in every iteration, so the count after the loop comes from a single scan.
    ClearFileList(&list);
    // The relative path works only because the show's constructor made root the working folder.
    ScanFolder(&list, "music", ScanKind::Songs);
  }
  state.counters["songs"] = list.count;
}
BENCHMARK(BM_ScanMusic)->Unit(benchmark::kMillisecond);

}  // namespace
