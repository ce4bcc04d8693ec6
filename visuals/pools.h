// Image pools: one folder list, selected entry and loaded image per layer.
#pragma once
#include "music/playlist.h"
#include "platform/gfx.h"
#include "visuals/layers.h"

struct ImagePool {
  FileList files;
  int current = 0;
  ImageHandle image = -1;
};

extern ImagePool ImagePools[LayerCount];
extern const char* const LayerFolders[LayerCount];     // "image/scenery", ...
extern const int LayerFolderPrefixLength[LayerCount];  // 14, 12, 11, 17, 11

void SelectImage(int layer, int index);
int PickRandomOther(int count, int current);
void StepImage(int layer, int delta);
void ChooseImagesForSong();
void ResetPoolsModule();  // releases the images, empties the lists
