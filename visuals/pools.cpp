// Image pools: each layer's file list, its selected entry and the one image
// loaded from it, with the rules that choose the entry.
#include "visuals/pools.h"

#include "platform/sys.h"
#include "settings/settings.h"

ImagePool ImagePools[LayerCount];
const char* const LayerFolders[LayerCount] = {"image/scenery", "image/color", "image/loop",
                                              "image/monochrome", "image/face"};
const int LayerFolderPrefixLength[LayerCount] = {14, 12, 11, 17, 11};

namespace {

bool IsLayer(int layer) { return layer >= 0 && layer < LayerCount; }

int NextSettingOf(int layer) {
  switch (layer) {
    case Scenery: return Settings.SceneryNext;
    case Color: return Settings.ColorNext;
    case Loop: return Settings.LoopNext;
    case Monochrome: return Settings.MonochromeNext;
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
  UnloadImage(pool.image);
  pool.image = name[0] ? LoadImage(name) : -1;
  if (layer == Loop) {
    // The random draws come in this order: direction (only for a random
    // Angle), then x, then y.
    DeriveLoopDirection();
    LoopOffsetX = GetRandom(10000) * 640 / 10000;
    LoopOffsetY = GetRandom(10000) * 480 / 10000;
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
    UnloadImage(pool.image);
    pool.image = -1;
    pool.current = 0;
    ClearFileList(&pool.files);
  }
}
