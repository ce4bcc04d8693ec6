#include "platform/gfx.h"

int GfxInit() { return 0; }
void GfxShutdown() {}
ImageHandle MakeSurface(int, int) { return {}; }
ImageHandle LoadImage(const char*) { return {}; }
int LoadImageTiles(const char*, int, int, int, int, int, ImageHandle*) { return -1; }
ImageHandle MakeImageFromPixels(const uint32_t*, int, int, int) { return {}; }
void UnloadImage(ImageHandle) {}
int GetImageSize(ImageHandle, int*, int*) { return -1; }
uint32_t* GetImagePixels(ImageHandle, int*, int*) { return {}; }
int SetDrawTarget(ImageHandle) { return -1; }
ImageHandle GetDrawTarget() { return {}; }
void SetBlendMode(BlendMode, int) {}
void SetBrightness(int, int, int) {}
void SetScaleFilter(ScaleFilter) {}
void SetClipRect(int, int, int, int) {}
ColorValue GetColor(int, int, int) { return {}; }
int ClearDrawTarget() { return -1; }
void DrawImage(int, int, ImageHandle, int) {}
void DrawImageF(float, float, ImageHandle, int) {}
void DrawImageMirrored(int, int, ImageHandle, int) {}
void DrawImageStretched(int, int, int, int, ImageHandle, int) {}
void DrawImageStretchedF(float, float, float, float, ImageHandle, int) {}
void DrawImageRotated(float, float, double, double, ImageHandle, int, int) {}
void DrawBox(int, int, int, int, ColorValue, int) {}
void DrawLine(int, int, int, int, ColorValue, int) {}
int SaveDrawTargetRect(const char*, int, int, int, int, ImageFileFormat, int) { return -1; }
int SaveImageFile(const char*, ImageHandle, ImageFileFormat, int) { return -1; }
