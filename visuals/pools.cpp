// Image pools: each layer's file list, its selected entry and the one image
// loaded from it, with the rules that choose the entry.
#include "visuals/pools.h"

#include <cstring>

#include "platform/sys.h"
#include "settings/settings.h"

ImagePool ImagePools[LayerCount];
const char* const LayerFolders[LayerCount] = {"image/scenery", "image/color", "image/loop",
                                              "image/monochrome", "image/face"};

namespace {

bool IsLayer(int layer) { return layer >= 0 && layer < LayerCount; }

// Scenery, Loop and Face are only ever drawn over the whole screen (stretched
// to it or pixel for pixel), so a large JPEG there is decoded no larger than
// the screen needs. Color adds its image at its own size and Monochrome zooms
// by it: those keep their own pixels.
void DrawnSize(int layer, int* width, int* height) {
  using namespace VisualLayer;
  bool screen = layer == Scenery || layer == Loop || layer == Face;
  *width = screen ? ScreenWidth : 0;
  *height = screen ? ScreenHeight : 0;
}

int NextSettingOf(int layer) {
  switch (layer) {
    case VisualLayer::Scenery: return Settings.SceneryNext;
    case VisualLayer::Color: return Settings.ColorNext;
    case VisualLayer::Loop: return Settings.LoopNext;
    case VisualLayer::Monochrome: return Settings.MonochromeNext;
    default: return Settings.FaceNext;
  }
}

}  // namespace

void SelectImage(int layer, int index) {
  if (!IsLayer(layer)) return;
  ImagePool& pool = ImagePools[layer];
  pool.current = index;
  char name[256] = {};
  ReadEntry(&pool.files, index, name);
  CancelImageLoad(pool.pending);
  int fitWidth = 0, fitHeight = 0;
  DrawnSize(layer, &fitWidth, &fitHeight);
  // Decoded off the frame if it can be; the old image shows until then.
  pool.pending = name[0] ? BeginImageLoad(name, fitWidth, fitHeight) : -1;
  if (pool.pending < 0) {
    UnloadImage(pool.image);
    pool.image = name[0] ? LoadImage(name, fitWidth, fitHeight) : -1;
  }
  if (layer == VisualLayer::Loop) RestartLoopDrift();
}

void TakeReadyImages() {
  for (ImagePool& pool : ImagePools) {
    if (pool.pending < 0) continue;
    ImageHandle image = -1;
    int state = TakeImageLoad(pool.pending, &image);
    if (state == 1) continue;
    pool.pending = -1;
    if (state != 0) continue;
    UnloadImage(pool.image);
    pool.image = image;
  }
}

int PickRandomOther(int count, int current) {
  if (count < 2) return 0;
  int r = GetRandom(count - 2);
  return r >= current ? r + 1 : r;
}

void StepImage(int layer, int delta) {
  if (!IsLayer(layer)) return;
  const ImagePool& pool = ImagePools[layer];
  int count = pool.files.count;
  if (count <= 1) return;
  SelectImage(layer, (int)(((long long)count + pool.current + delta) % count));
}

void ChooseImagesForSong() {
  for (int layer = 0; layer < LayerCount; ++layer) {
    const ImagePool& pool = ImagePools[layer];
    int count = pool.files.count;
    switch (NextSettingOf(layer)) {
      case 1:
        if (count > 0) SelectImage(layer, (int)(((long long)count + pool.current + 1) % count));
        break;
      case -1:
        SelectImage(layer, PickRandomOther(count, pool.current));
        break;
      default:
        SelectImage(layer, pool.current);  // the same entry, loaded again
        break;
    }
  }
}

void ResetPoolsModule() {
  for (ImagePool& pool : ImagePools) {
    CancelImageLoad(pool.pending);
    pool.pending = -1;
    UnloadImage(pool.image);
    pool.image = -1;
    pool.current = 0;
    ClearFileList(&pool.files);
  }
}

void LoadLayerImageByName(int layer, const char* text) {
  if (layer < 0 || layer >= LayerCount || !text) return;
  const ImagePool& pool = ImagePools[layer];
  if (std::strcmp(text, "*RANDOM") == 0) {
    SelectImage(layer, pool.files.count >= 2 ? PickRandomOther(pool.files.count, pool.current) : 0);
    return;
  }
  // Entries read "<folder>/<name>": the name starts after the folder and its slash.
  const int prefix = (int)std::strlen(LayerFolders[layer]) + 1;
  char entry[256];
  for (int i = 0; i < pool.files.count; ++i) {
    std::memset(entry, 0, sizeof entry);
    ReadEntry(&pool.files, i, entry);
    if ((int)std::strlen(entry) < prefix) continue;
    if (std::strcmp(entry + prefix, text) == 0) {
      SelectImage(layer, i);
      return;
    }
  }
}
