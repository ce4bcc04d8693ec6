#include "visuals/pools.h"

ImagePool ImagePools[LayerCount];
const char* const LayerFolders[LayerCount] = {"image/scenery", "image/color", "image/loop",
                                              "image/monochrome", "image/face"};
const int LayerFolderPrefixLength[LayerCount] = {14, 12, 11, 17, 11};
void SelectImage(int, int) {}
int PickRandomOther(int, int) { return 0; }
void StepImage(int, int) {}
void ChooseImagesForSong() {}
void ResetPoolsModule() {}
