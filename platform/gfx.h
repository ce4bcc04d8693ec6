// Our software compositor. Every image and surface is 32-bit ARGB in memory
// (0xAARRGGBB); surfaces made with MakeSurface have no alpha channel (their
// alpha reads as 255). The back buffer is one such 640 x 480 surface.
#pragma once
#include <cstdint>

using ImageHandle = int;  // -1 invalid; operations on it do nothing, queries give -1 (0 for sizes)
using ColorValue = uint32_t;

constexpr int ScreenWidth = 640;
constexpr int ScreenHeight = 480;
constexpr ImageHandle BackBuffer = 1;  // made by GfxInit, always valid after it

enum class BlendMode : int {
  Opaque = 0,             // s; with transparency: s*a + d*(1-a)
  Alpha = 1,              // s*a + d*(1-a),   a = p/255 * alpha
  Additive = 2,           // min(1, d + s*a)
  Subtractive = 3,        // max(0, d - s*a)
  InvertDestination = 4,  // s*(1-d)
  MultiplyAlpha = 5,      // d*(s*a + (1-a))
};
enum class ScaleFilter : int { Nearest = 0, Bilinear = 1 };
enum ImageFileFormat : int { FormatBmp = 0, FormatJpeg = 1, FormatPng = 2 };

int GfxInit();       // makes the back buffer; 0 ok
// Draws each kind of draw once off screen: the first draws of a run cost
// milliseconds more than later ones (pages and code touched the first time),
// which the first frame of the show should not pay.
void WarmUpDrawing();
void GfxShutdown();  // releases everything (all handles become invalid)

// ---- images decoded off the frame thread ------------------------------------
using ImageLoadHandle = int;  // -1 invalid
// Starts decoding the file on a thread of its own; -1 when loads run in the
// foreground (the default) or none can start, and the caller loads it itself.
// fitWidth x fitHeight as for LoadImage.
ImageLoadHandle BeginImageLoad(const char* path, int fitWidth = 0, int fitHeight = 0);
// 1 while it decodes; 0 once done, with *image the new image (-1 for a file
// that cannot be loaded) and the load handle ended; -1 for an invalid handle.
int TakeImageLoad(ImageLoadHandle load, ImageHandle* image);
void CancelImageLoad(ImageLoadHandle load);  // its pixels are dropped when it ends
void SetImageLoadsInBackground(int background);
void WaitForImageLoads();  // until every load started has finished decoding
int CountImageLoads();     // threads not yet ended

// ---- images and surfaces ----------------------------------------------------
ImageHandle MakeSurface(int width, int height);  // no alpha, cleared to black
// BMP, JPEG or PNG by signature. An image that is only ever drawn at
// fitWidth x fitHeight (stretched to it, or exactly that size) may come out
// smaller than the file: a JPEG is decoded at the smallest of its scales 1/8
// to 8/8 that still covers that size both ways. 0 x 0: its own size. Files
// that would decode to more than 16 megapixels are refused.
ImageHandle LoadImage(const char* path, int fitWidth = 0, int fitHeight = 0);
// Cuts one file into count tiles of tileW x tileH, tilesAcross per row; fills
// out[0..count-1]; 0 ok, -1 (all out invalid) when the file cannot be loaded.
int LoadImageTiles(const char* path, int count, int tilesAcross, int tilesDown,
                   int tileW, int tileH, ImageHandle* out);
// An image from pixels in memory (copied); for generated content and tests.
ImageHandle MakeImageFromPixels(const uint32_t* argb, int width, int height, int hasAlpha);
// The same over pixels from malloc, taken over as they are (the image frees
// them; so does a failure): pixels made on another thread cost the frame
// that takes them neither a copy nor fresh memory.
ImageHandle AdoptImagePixels(uint32_t* argb, int width, int height, int hasAlpha);
void UnloadImage(ImageHandle image);
int GetImageSize(ImageHandle image, int* width, int* height);  // 0 ok; -1 and 0 x 0 when invalid
// Direct pixel access (tests, presentation, text rendering); nullptr when invalid.
uint32_t* GetImagePixels(ImageHandle image, int* width, int* height);
// Where the back buffer's pixels are kept: in pixels (ScreenWidth x
// ScreenHeight, rows packed, to stay valid until the next call) or, for
// nullptr, in its own memory. What it showed is not carried over. 0 ok.
int PlaceBackBuffer(uint32_t* pixels);

// ---- drawing state (global, stays set until changed) -------------------------
int SetDrawTarget(ImageHandle target);  // 0 ok; -1 leaves the current target
ImageHandle GetDrawTarget();
void SetBlendMode(BlendMode mode, int strength);  // strength clamped to 0..255
void SetBrightness(int r, int g, int b);          // colour multiplier, 255 = unchanged
void SetScaleFilter(ScaleFilter filter);
void SetClipRect(int x1, int y1, int x2, int y2);  // on the current target; x2, y2 exclusive
ColorValue GetColor(int r, int g, int b);  // 0xFFRRGGBB
int ClearDrawTarget();  // whole target to black; 0 ok

// ---- draws on the current target (the blend state applies) ------------------
// useAlpha: the image's own alpha takes part ("with transparency").
void DrawImage(int x, int y, ImageHandle image, int useAlpha);
void DrawImageF(float x, float y, ImageHandle image, int useAlpha);  // sub-pixel position
void DrawImageMirrored(int x, int y, ImageHandle image, int useAlpha);  // left-right
void DrawImageStretched(int x1, int y1, int x2, int y2, ImageHandle image, int useAlpha);
void DrawImageStretchedF(float x1, float y1, float x2, float y2, ImageHandle image, int useAlpha);
// Centred on (cx, cy), scaled, rotated by angle radians (clockwise on screen).
void DrawImageRotated(float cx, float cy, double scale, double angle, ImageHandle image,
                      int useAlpha, int mirrored);
// One of the two draws of DrawImageTwice: a mode, its strength (0..255)
// and a brightness (255 = unchanged).
struct BlendStep {
  BlendMode mode;
  int strength;
  int r, g, b;
};
// The image drawn twice where DrawImageRotated(cx, cy, scale, 0, image, 0, 0)
// puts it, with the current filter and clip: as first, then as second. The
// same pixels as those two draws; for Additive then Subtractive, and for
// MultiplyAlpha without brightness then Additive, from one resampling in
// one pass over the target. Leaves the state as it is.
void DrawImageTwice(float cx, float cy, double scale, ImageHandle image, const BlendStep& first,
                    const BlendStep& second);
// One surface cut out of another in a single pass over the clip: with L the
// layers and K the cut, out = max(0, L - K) + K (1 - L) and then L = K (1 - L).
// The same pixels as four full-strength draws at (0, 0) without brightness:
// L onto out Opaque, K onto out Subtractive, K onto L InvertDestination, L
// onto out Additive. 0 done; -1, nothing drawn, unless the three are distinct
// surfaces of one size and the brightness is unchanged. Leaves the state as it is.
int DrawCutout(ImageHandle out, ImageHandle layers, ImageHandle cut);
// Box from (x1, y1) to (x2, y2), x2 and y2 exclusive; outline when filled is 0.
void DrawBox(int x1, int y1, int x2, int y2, ColorValue color, int filled);
// Thickness 1 (or less): one pixel per step along the longer axis, the end
// point left out, nothing for a zero-length line. Greater: the pixels whose
// centres lie within thickness / 2 of the segment between the two end
// pixels' centres, a band with round ends (a dot for a zero-length line).
void DrawLine(int x1, int y1, int x2, int y2, ColorValue color, int thickness);
struct LinePoint {
  int x, y;
};
// The lines from each point to the next, as DrawLine draws them, with one
// setup for all. In Opaque mode without brightness a thick polyline is
// drawn as one band (the same pixels, each stored once).
void DrawPolyline(const LinePoint* points, int count, ColorValue color, int thickness);

// ---- files ------------------------------------------------------------------
// Saves the rectangle of the current draw target. param: JPEG quality 0..100,
// PNG compression level 0..9, unused for BMP. 0 ok, -1 failure.
int SaveDrawTargetRect(const char* path, int x1, int y1, int x2, int y2,
                       ImageFileFormat format, int param);
// Saves a whole image (tools that generate the system folder). 0 ok.
int SaveImageFile(const char* path, ImageHandle image, ImageFileFormat format, int param);

// ---- saving in the background -----------------------------------------------
// Copies the rectangle of the current draw target and has a writer thread
// encode it into path, with the same bytes as SaveDrawTargetRect. With a
// finalPath the finished file is then renamed to it, never replacing a file
// of that name (it is removed instead, with a line on stderr), so that the
// final name never shows a file still being written. Never waits: 0 queued,
// 1 not queued because BackgroundSaveSlots pictures are already waiting, -1
// not queued (no target, empty rectangle).
constexpr int BackgroundSaveSlots = 16;
int SaveDrawTargetRectInBackground(const char* path, int x1, int y1, int x2, int y2,
                                   ImageFileFormat format, int param, const char* finalPath = nullptr);
// Waits until every queued picture has been written (or has failed).
void FinishBackgroundSaves();
// Tests: 1 keeps the writer from starting on the next picture; 0 lets it go on.
void HoldBackgroundSaves(int hold);
