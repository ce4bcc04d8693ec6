// Image pools: one folder list, selected entry and loaded image per layer.
#pragma once
#include "platform/file.h"
#include "platform/gfx.h"
#include "visuals/layers.h"

struct ImagePool {
  FileList files;
  int current = 0;
  ImageHandle image = -1;
  ImageLoadHandle pending = -1;  // the selected entry still decoding; image is the previous one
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
// Once a frame: a layer whose selected image has finished decoding shows it
// from now on (with background image loads; see SetImageLoadsInBackground).
void TakeReadyImages();
