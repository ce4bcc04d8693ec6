// Pictures of 0xAARRGGBB words into 8-bit Y, U and V planes with 4:2:0
// colour (BT.601, limited range), computed exactly as the codec library's
// scaler computes them in its fast bilinear mode at the same size: a video
// written through either is the same byte for byte. That scaler spends
// most of its time in generic code (a C loop for the colour, 4-tap filters
// for 2-tap work); this does the same arithmetic in a fraction of the time.
//
// Its arithmetic, per row: Y = (3208 B + 16519 G + 8414 R + 0x80100) >> 9
// for each pixel and (U, V) from the sums of each pixel pair; every row then
// through a 2-tap filter whose left weight grows by 5/16384 a column (the
// scaler's slightly shrunk step in this mode) with saturation to 15 bits;
// Y rounded to 8 bits, U and V the mean of two rows with the scaler's own
// rounding (its last row rounds differently).
#pragma once
#include <cstdint>

// 1 when ConvertToYuv420 handles pictures of this size: an even height and
// a width that is a multiple of 32 up to 800 (the filter's weights then fit
// 16-bit vector lanes).
int YuvConversionFits(int width, int height);

// Rows [firstRow, firstRow + rowCount) of a width x height picture into the
// planes (Y full size, U and V half size each way; planes[i] rows
// linesizes[i] bytes apart, from the picture's top). argb points at row
// firstRow, its rows pitchPixels apart. firstRow and rowCount are even: a
// picture converted in bands is the picture converted whole.
void ConvertToYuv420(const uint32_t* argb, int pitchPixels, int width, int height, int firstRow, int rowCount,
                     uint8_t* const planes[3], const int linesizes[3]);

// 0: only the portable code, also where wide vectors (AVX2) are there
// (for the tests, which compare both); 1: wide vectors where there.
void SetYuvWideVectors(int allow);
// 1 when the wide vectors are in use: only then is this faster than the
// library's scaler.
int YuvWideVectors();
