// Image file decoding and encoding for the compositor (internal to platform/).
// Pixels are 32-bit ARGB words (0xAARRGGBB), rows packed without padding.
#pragma once
#include <cstdint>

#include "platform/gfx.h"

// Limits checked before any pixel memory is taken: the size a file may
// declare, and the pixels any decoder may produce (a JPEG decoded smaller may
// declare more than it produces).
constexpr int MaxImageSide = 16384;
constexpr int64_t MaxImagePixels = 64LL * 1024 * 1024;
constexpr int64_t MaxDecodedPixels = 16LL * 1024 * 1024;

struct DecodedImage {
  uint32_t* pixels;  // malloc'd; the caller frees it
  int width;
  int height;
  int hasAlpha;  // 0: every alpha byte is 0xFF
};

// Chooses the decoder by the file's first bytes (BMP, PNG or JPEG only).
// fitWidth x fitHeight, when both are above 0, is the size the image is only
// ever drawn at: a JPEG is then decoded at the smallest scale from 1/8 to 8/8
// that still covers it both ways (its own size when it is no larger).
// 0 ok; -1 for a missing, unknown, corrupt, truncated or oversized file (an
// oversized one, and one that is no regular file, with a line on stderr).
int DecodeImageFile(const char* path, DecodedImage* out, int fitWidth = 0, int fitHeight = 0);

// Writes width x height pixels read with the given stride (in pixels).
// keepAlpha: PNG keeps the alpha channel (BMP and JPEG never do).
// param: JPEG quality 0..100, PNG compression level 0..9. 0 ok, -1 failure
// (a partly written file is removed).
int EncodeImageFile(const char* path, const uint32_t* pixels, int width, int height,
                    int stride, int keepAlpha, ImageFileFormat format, int param);

// Writes what the background writer still holds and ends its thread (shutdown).
void StopBackgroundSaves();

// The row loops built for AVX2 are used when the processor has it; 0 forces
// the plain ones (tests cover both), 1 goes back to what the processor offers.
void SetGfxWideVectors(int allow);
