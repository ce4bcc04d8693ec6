// Image pools: one folder list, selected entry and loaded image per layer.
#pragma once
#include "platform/file.h"
#include "platform/gfx.h"
#include "visuals/layers.h"

struct ImagePool {
  FileList files;
  int current = 0;
  ImageHandle image = -1;
};

extern ImagePool ImagePools[LayerCount];
extern const char* const LayerFolders[LayerCount];     // "image/scenery", ...

void SelectImage(int layer, int index);
int PickRandomOther(int count, int current);
void StepImage(int layer, int delta);
void ChooseImagesForSong();
// "#LOADSCENERY" .. "#LOADFACE": "*RANDOM" picks another image, any other text
// selects the first entry whose name after the layer's folder matches exactly.
void LoadLayerImageByName(int layer, const char* text);
void ResetPoolsModule();  // releases the images, empties the lists
