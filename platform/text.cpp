// Fonts through fontconfig and SDL2_ttf, strings in cp932 or UTF-8, and a
// small cache of rendered strings so that a steady picture renders nothing.
#include "platform/text.h"

#include "platform/encoding.h"
#include "platform/file.h"

#include <SDL.h>
#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <sys/mman.h>
#include <unistd.h>

#include <sys/resource.h>
#include <sys/syscall.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <thread>
#include <vector>

namespace {

constexpr int MaxFonts = 64;
constexpr int DefaultSizeSlots = 24;   // the lyrics fit sizes 40 down to 20
constexpr int ImageCacheSize = 160;    // every overlay at once stays below this
constexpr int WidthCacheSize = 256;
constexpr int MaxKeyBytes = 255;       // longer strings are drawn but not kept
constexpr int Utf8Capacity = 4096;     // one string converted for SDL_ttf
constexpr int BlockLines = 32;         // lines of one block prepared off the frame
constexpr int BlockUtf8Capacity = 1024;  // one kept line (255 bytes) as UTF-8
constexpr int MaxSizePx = 512;
constexpr int MaxEdge = 16;
constexpr int DefaultSizePx = 16;
constexpr int MaxMappedFaces = 8;
constexpr int64_t MaxFaceFileBytes = (int64_t)1 << 30;  // SDL's memory streams take an int size

// The Windows face "ＭＳ 明朝" in UTF-8 and in cp932.
const char* const MinchoUtf8 = "\xEF\xBC\xAD\xEF\xBC\xB3 \xE6\x98\x8E\xE6\x9C\x9D";
const char* const MinchoCp932 = "\x82\x6c\x82\x72\x20\x96\xbe\x92\xa9";

struct FaceFile {
  char path[1024];
  int index;
  int synthBold;  // the matched file is not bold though bold was asked for
};

struct FontPair {
  TTF_Font* inner;
  TTF_Font* outline;  // nullptr without an edge
};

struct Font {
  int used;
  int sizePx;
  int edge;
  FaceFile face;
  FontPair pair;
};

struct SizedPair {
  int size;  // 0: free
  FontPair pair;
  uint64_t lastUse;
};

struct DefaultFontState {
  int resolved;  // -1 not tried, 0 no font, 1 face found
  char faceName[256];
  FaceFile face;
  int size;
  int edge;
  SizedPair sizes[DefaultSizeSlots];
};

struct TextKey {
  int font;
  int size;
  uint32_t hash;
  int length;
  char bytes[MaxKeyBytes + 1];
};

struct ImageEntry {
  int used;
  TextKey key;
  ColorValue color;
  ColorValue edgeColor;
  ImageHandle image;
  uint64_t lastUse;
};

struct WidthEntry {
  int used;
  TextKey key;
  int width;
  uint64_t lastUse;
};

// A face file mapped into memory once. SDL_ttf reads a font through a
// stream; from a file that is a seek and a read system call for every small
// table and glyph access, which made opening a size and drawing new glyphs
// cost milliseconds. FreeType maps its files the same way when it opens them
// itself.
struct MappedFace {
  char path[1024];
  void* bytes;
  size_t size;
};

struct TextState {
  int ttfReady;
  MappedFace mapped[MaxMappedFaces];
  int fcReady;
  int emptyConfig;
  FcConfig* noFonts;
  Font fonts[MaxFonts];
  DefaultFontState def;
  ImageEntry images[ImageCacheSize];
  WidthEntry widths[WidthCacheSize];
  uint64_t clock;
  long renders;
  long measures;
  std::vector<uint32_t> scratch;  // grows on cache misses only
};

TextState state = [] {
  TextState s{};
  s.def.resolved = -1;
  s.def.size = DefaultSizePx;
  s.def.edge = 1;
  snprintf(s.def.faceName, sizeof s.def.faceName, "%s", MinchoUtf8);
  return s;
}();

// ---- faces --------------------------------------------------------------------

FcConfig* MatchConfig() {
  if (!state.emptyConfig) return nullptr;  // the current configuration
  if (!state.noFonts) state.noFonts = FcConfigCreate();
  return state.noFonts;
}

// Matches a family through fontconfig. With exactFamily the match counts only
// when the family is really installed (fontconfig always offers something).
int MatchFace(const char* family, int weightHundreds, int exactFamily, FaceFile* out) {
  FcConfig* config = MatchConfig();
  if (state.emptyConfig && !config) return -1;
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return -1;
  // Windows weights below 700 draw as the regular face.
  int wantWeight = weightHundreds >= 7 ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR;
  FcPatternAddString(pattern, FC_FAMILY, (const FcChar8*)family);
  FcPatternAddInteger(pattern, FC_WEIGHT, wantWeight);
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return -1;
  int found = exactFamily ? 0 : 1;
  FcChar8* name = nullptr;
  for (int i = 0; exactFamily && FcPatternGetString(match, FC_FAMILY, i, &name) == FcResultMatch; ++i)
    if (strcasecmp((const char*)name, family) == 0) found = 1;
  FcChar8* file = nullptr;
  int index = 0, weight = FC_WEIGHT_REGULAR;
  if (found && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
      strlen((const char*)file) < sizeof out->path) {
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
    snprintf(out->path, sizeof out->path, "%s", (const char*)file);
    out->index = index;
    // fontconfig marks a regular face asked to be bold as one to embolden.
    FcBool embolden = FcFalse;
    FcPatternGetBool(match, FC_EMBOLDEN, 0, &embolden);
    out->synthBold = weightHundreds >= 7 && (embolden || weight < FC_WEIGHT_DEMIBOLD);
  } else {
    found = 0;
  }
  FcPatternDestroy(match);
  return found ? 0 : -1;
}

int Resolve(const char* face, int thickness, FaceFile* out) {
  if (thickness < 0) thickness = 6;
  char name[512];
  TextToUtf8(face ? face : "", name, sizeof name);
  if (strcmp(face ? face : "", MinchoCp932) == 0 || strcmp(name, MinchoUtf8) == 0 ||
      strcasecmp(name, "MS Mincho") == 0) {
    // Stand-ins that look like the Windows Mincho.
    if (MatchFace("IPAMincho", thickness, 1, out) == 0) return 0;
    if (MatchFace("Noto Serif CJK JP", thickness, 1, out) == 0) return 0;
  } else if (strcasecmp(name, "Impact") == 0) {
    // Impact is a heavy condensed sans whatever weight is asked for.
    if (MatchFace("Liberation Sans Narrow", 7, 1, out) == 0) return 0;
    if (MatchFace("DejaVu Sans Condensed", 7, 1, out) == 0) return 0;
    return MatchFace(name, 7, 0, out);
  }
  return MatchFace(name, thickness, 0, out);
}

// ---- opening ------------------------------------------------------------------

// FreeType allows faces of one library on several threads, but making and
// ending faces must not overlap: every font is opened and closed under this
// lock (the block worker opens its own while the frame thread draws).
std::mutex FaceLock;
std::atomic<long> FontOpens{0};

int TextReady() {
  if (state.ttfReady) return 1;
  return TextInit() == 0;
}

// A stream over the face file's mapping; a plain file stream when it cannot
// be mapped (or too many faces are).
SDL_RWops* OpenFaceStream(const char* path) {
  MappedFace* slot = nullptr;
  for (MappedFace& m : state.mapped) {
    if (m.bytes && strcmp(m.path, path) == 0) return SDL_RWFromConstMem(m.bytes, (int)m.size);
    if (!m.bytes && !slot) slot = &m;
  }
  int64_t size = 0;
  int fd = OpenInputFile(path, &size);
  if (fd < 0) return nullptr;
  if (slot && strlen(path) < sizeof slot->path && size > 0 && size <= MaxFaceFileBytes) {
    void* bytes = mmap(nullptr, (size_t)size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (bytes != MAP_FAILED) {
      close(fd);
      slot->bytes = bytes;
      slot->size = (size_t)size;
      snprintf(slot->path, sizeof slot->path, "%s", path);
      return SDL_RWFromConstMem(slot->bytes, (int)slot->size);
    }
  }
  FILE* file = fdopen(fd, "rb");
  if (!file) {
    close(fd);
    return nullptr;
  }
  SDL_RWops* stream = SDL_RWFromFP(file, SDL_TRUE);
  if (!stream) fclose(file);
  return stream;
}

void UnmapFaces() {
  std::lock_guard<std::mutex> hold(FaceLock);
  for (MappedFace& m : state.mapped) {
    if (m.bytes) munmap(m.bytes, m.size);
    m = MappedFace{};
  }
}

// A point size whose font height in pixels is the asked size (or the largest
// below it when no size hits it exactly).
TTF_Font* OpenAtHeight(const FaceFile& face, int sizePx) {
  std::lock_guard<std::mutex> hold(FaceLock);
  SDL_RWops* stream = OpenFaceStream(face.path);
  if (!stream) return nullptr;
  TTF_Font* font = TTF_OpenFontIndexRW(stream, 1, sizePx, face.index);
  if (!font) return nullptr;
  FontOpens.fetch_add(1, std::memory_order_relaxed);
  int pt = sizePx;
  int h = TTF_FontHeight(font);
  if (h > 0 && h != sizePx) {
    int guess = (int)((double)pt * sizePx / h + 0.5);
    if (guess < 1) guess = 1;
    if (guess != pt && TTF_SetFontSize(font, guess) == 0) pt = guess;
    h = TTF_FontHeight(font);
    for (int steps = 0; steps < 8 && h > sizePx && pt > 1; ++steps) {
      if (TTF_SetFontSize(font, --pt) != 0) break;
      h = TTF_FontHeight(font);
    }
    for (int steps = 0; steps < 8 && h < sizePx; ++steps) {
      if (TTF_SetFontSize(font, pt + 1) != 0) break;
      if (TTF_FontHeight(font) > sizePx) {
        TTF_SetFontSize(font, pt);
        break;
      }
      ++pt;
      h = TTF_FontHeight(font);
    }
  }
  return font;
}

void ClosePair(FontPair* pair) {
  std::lock_guard<std::mutex> hold(FaceLock);
  if (pair->inner) TTF_CloseFont(pair->inner);
  if (pair->outline) TTF_CloseFont(pair->outline);
  *pair = FontPair{};
}

// The outline font is opened only when there is an edge to draw.
int OpenOutline(const FaceFile& face, int sizePx, int edge, FontPair* pair) {
  if (edge <= 0 || pair->outline) return 0;
  pair->outline = OpenAtHeight(face, sizePx);
  if (!pair->outline) return -1;
  if (face.synthBold) TTF_SetFontStyle(pair->outline, TTF_STYLE_BOLD);
  TTF_SetFontOutline(pair->outline, edge);
  return 0;
}

int OpenPair(const FaceFile& face, int sizePx, int edge, int withOutline, FontPair* pair) {
  *pair = FontPair{};
  pair->inner = OpenAtHeight(face, sizePx);
  if (!pair->inner) return -1;
  if (face.synthBold) TTF_SetFontStyle(pair->inner, TTF_STYLE_BOLD);
  if (withOutline && OpenOutline(face, sizePx, edge, pair) != 0) {
    ClosePair(pair);
    return -1;
  }
  return 0;
}

void ResolveDefaultFace() {
  if (state.def.resolved >= 0) return;
  state.def.resolved = Resolve(state.def.faceName, 6, &state.def.face) == 0 ? 1 : 0;
}

// A face opened per size, the least recently used size closed when a new one
// needs its slot. Measuring needs only the glyph font, so a size that is only
// measured (while the lyrics look for their size) opens one font, not two.
const FontPair* PairAtSize(SizedPair (&sizes)[DefaultSizeSlots], uint64_t* clock, const FaceFile& face,
                           int size, int edge, int withOutline) {
  for (SizedPair& s : sizes) {
    if (s.size == size) {
      s.lastUse = ++*clock;
      if (withOutline && OpenOutline(face, size, edge, &s.pair) != 0) return nullptr;
      return &s.pair;
    }
  }
  SizedPair* slot = &sizes[0];
  for (SizedPair& s : sizes) {
    if (s.size == 0) {
      slot = &s;
      break;
    }
    if (s.lastUse < slot->lastUse) slot = &s;
  }
  ClosePair(&slot->pair);
  slot->size = 0;
  if (OpenPair(face, size, edge, withOutline, &slot->pair) != 0) return nullptr;
  slot->size = size;
  slot->lastUse = ++*clock;
  return &slot->pair;
}

void CloseSizes(SizedPair (&sizes)[DefaultSizeSlots]) {
  for (SizedPair& s : sizes) {
    ClosePair(&s.pair);
    s = SizedPair{};
  }
}

// The opened default font at its current size.
const FontPair* DefaultPair(int withOutline) {
  ResolveDefaultFace();
  if (state.def.resolved != 1) return nullptr;
  DefaultFontState& d = state.def;
  return PairAtSize(d.sizes, &state.clock, d.face, d.size, d.edge, withOutline);
}

void CloseDefaultSizes() { CloseSizes(state.def.sizes); }

// The edge and size for a handle without opening anything: enough to look a
// string up in the caches. False when invalid.
bool FontKnown(FontHandle font, int* edge, int* size) {
  if (font == DefaultFont) {
    if (!TextReady()) return false;
    ResolveDefaultFace();
    if (state.def.resolved != 1) return false;
    *edge = state.def.edge;
    *size = state.def.size;
    return true;
  }
  if (font < 0 || font >= MaxFonts || !state.fonts[font].used) return false;
  *edge = state.fonts[font].edge;
  *size = state.fonts[font].sizePx;
  return true;
}

// The fonts, edge and size for a handle, opened if need be; nullptr when invalid.
const FontPair* PairOf(FontHandle font, int withOutline, int* edge, int* size) {
  if (!FontKnown(font, edge, size)) return nullptr;
  if (font == DefaultFont) return DefaultPair(withOutline);
  return &state.fonts[font].pair;
}

// ---- caches -------------------------------------------------------------------

uint32_t HashBytes(const char* bytes, int length) {
  uint32_t h = 2166136261u;
  for (int i = 0; i < length; ++i) h = (h ^ (unsigned char)bytes[i]) * 16777619u;
  return h;
}

// Fills key; 0 when the text is short enough to be kept.
int MakeKey(FontHandle font, int size, const char* text, TextKey* key) {
  size_t length = strlen(text);
  if (length > (size_t)MaxKeyBytes) return -1;
  key->font = font;
  key->size = size;
  key->length = (int)length;
  key->hash = HashBytes(text, key->length);
  memcpy(key->bytes, text, length + 1);
  return 0;
}

bool SameKey(const TextKey& a, const TextKey& b) {
  return a.hash == b.hash && a.font == b.font && a.size == b.size && a.length == b.length &&
         memcmp(a.bytes, b.bytes, (size_t)a.length) == 0;
}

template <typename Entry, int N>
Entry* LeastRecent(Entry (&entries)[N]) {
  Entry* victim = &entries[0];
  for (Entry& e : entries) {
    if (!e.used) return &e;
    if (e.lastUse < victim->lastUse) victim = &e;
  }
  return victim;
}

void DropImage(ImageEntry* e) {
  if (e->used && e->image >= 0) UnloadImage(e->image);
  e->used = 0;
  e->image = -1;
}

// Forgets everything kept for a font (deleted, or the default font changed).
void ForgetFont(FontHandle font) {
  for (ImageEntry& e : state.images)
    if (e.used && e.key.font == font) DropImage(&e);
  for (WidthEntry& e : state.widths)
    if (e.used && e.key.font == font) e.used = 0;
}

void ForgetAll() {
  for (ImageEntry& e : state.images) DropImage(&e);
  for (WidthEntry& e : state.widths) e.used = 0;
}

// ---- rendering ----------------------------------------------------------------

SDL_Color ToSdl(ColorValue c) {
  return SDL_Color{(Uint8)(c >> 16), (Uint8)(c >> 8), (Uint8)c, 255};
}

SDL_Surface* RenderArgb(TTF_Font* font, const char* utf8, ColorValue color) {
  SDL_Surface* s = TTF_RenderUTF8_Blended(font, utf8, ToSdl(color));
  if (!s || s->format->format == SDL_PIXELFORMAT_ARGB8888) return s;
  SDL_Surface* converted = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(s);
  return converted;
}

uint32_t PixelAt(const SDL_Surface* s, int x, int y) {
  return ((const uint32_t*)((const uint8_t*)s->pixels + (size_t)y * s->pitch))[x];
}

// Straight-alpha "src over dst".
uint32_t Over(uint32_t src, uint32_t dst) {
  unsigned sa = src >> 24, da = dst >> 24;
  if (sa == 255 || da == 0) return src;
  if (sa == 0) return dst;
  unsigned dw = da * (255 - sa);  // destination weight, scale 255*255
  unsigned a = sa * 255 + dw;     // result alpha, scale 255*255
  uint32_t out = (uint32_t)((a + 127) / 255) << 24;
  for (int shift = 0; shift <= 16; shift += 8) {
    unsigned sc = (src >> shift) & 255, dc = (dst >> shift) & 255;
    unsigned c = (sc * sa * 255 + dc * dw + a / 2) / a;
    out |= (uint32_t)c << shift;
  }
  return out;
}

// The width DrawText draws the UTF-8 text at: the outline widens it by the
// edge on either side. -1 when it cannot be measured.
int MeasureUtf8(const FontPair& pair, int edge, const char* utf8) {
  int w = 0, h = 0;
  if (TTF_SizeUTF8(pair.inner, utf8, &w, &h) != 0) return -1;
  return w + 2 * edge;
}

// Renders UTF-8 text with its outline into out; 0 ok. Touches nothing but
// the fonts given, so the block worker renders with its own.
int RenderUtf8(const char* utf8, ColorValue color, const FontPair& pair, int edge, ColorValue edgeColor,
               std::vector<uint32_t>* out, int* width, int* height) {
  if (!utf8[0]) return -1;
  SDL_Surface* inner = RenderArgb(pair.inner, utf8, color);
  if (!inner) return -1;
  SDL_Surface* outline = pair.outline ? RenderArgb(pair.outline, utf8, edgeColor) : nullptr;
  const SDL_Surface* base = outline ? outline : inner;
  int w = base->w, h = base->h;
  out->assign((size_t)w * h, 0);
  uint32_t* px = out->data();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px[(size_t)y * w + x] = PixelAt(base, x, y);
  if (outline) {
    int off = edge;
    for (int y = 0; y < inner->h; ++y) {
      int ty = y + off;
      if (ty < 0 || ty >= h) continue;
      for (int x = 0; x < inner->w; ++x) {
        int tx = x + off;
        if (tx < 0 || tx >= w) continue;
        uint32_t& d = px[(size_t)ty * w + tx];
        d = Over(PixelAt(inner, x, y), d);
      }
    }
    SDL_FreeSurface(outline);
  }
  SDL_FreeSurface(inner);
  *width = w;
  *height = h;
  return 0;
}

// Renders text with its outline into state.scratch; 0 ok.
int RenderToScratch(const char* text, ColorValue color, const FontPair& pair, int edge,
                    ColorValue edgeColor, int* width, int* height) {
  if (!text[0]) return -1;
  char utf8[Utf8Capacity];
  TextToUtf8(text, utf8, sizeof utf8);
  if (RenderUtf8(utf8, color, pair, edge, edgeColor, &state.scratch, width, height) != 0) return -1;
  ++state.renders;
  return 0;
}

// Keeps a rendering for later draws of text (a key made by MakeKey).
void KeepImage(const TextKey& key, ColorValue color, ColorValue edgeColor, ImageHandle image) {
  ImageEntry* e = LeastRecent(state.images);
  DropImage(e);
  e->used = 1;
  e->key = key;
  e->color = color;
  e->edgeColor = edgeColor;
  e->image = image;
  e->lastUse = ++state.clock;
}

// A width for later measures of text (a key made by MakeKey); nullptr for none.
WidthEntry* KnownWidth(const TextKey& key) {
  for (WidthEntry& e : state.widths) {
    if (e.used && SameKey(e.key, key)) {
      e.lastUse = ++state.clock;
      return &e;
    }
  }
  return nullptr;
}

void KeepWidth(const TextKey& key, int width) {
  WidthEntry* e = LeastRecent(state.widths);
  e->used = 1;
  e->key = key;
  e->width = width;
  e->lastUse = ++state.clock;
}

bool IsKept(const TextKey& key, ColorValue color, ColorValue edgeColor) {
  for (const ImageEntry& e : state.images)
    if (e.used && e.color == color && e.edgeColor == edgeColor && SameKey(e.key, key)) return true;
  return false;
}

// The size search shared by the frame and the block worker; measure(line,
// size) gives a line's width at a size. fits may only hold for a widest line
// if it holds for every narrower one, so a single line that does not fit
// rules a size out, and the line that ruled out the size above is tried
// first: a block too wide for most sizes costs one line per size, and all
// its lines are measured only at the size taken. The smallest size is taken
// whatever the widths.
template <typename Measure>
int FitLines(int count, int largest, int smallest, TextFit fits, Measure measure) {
  int tryFirst = 0;
  for (int size = largest; size > smallest; --size) {
    int widest = count > 0 ? measure(tryFirst, size) : 0;
    bool ruledOut = !fits(size, widest);
    for (int k = 0; k < count && !ruledOut; ++k) {
      if (k == tryFirst) continue;
      int w = measure(k, size);
      if (w > widest) widest = w;
      if (!fits(size, w)) {
        ruledOut = true;
        tryFirst = k;
      }
    }
    if (!ruledOut && fits(size, widest)) return size;
  }
  return smallest;
}

// ---- the block worker ---------------------------------------------------------
enum BlockPhase : int { BlockFree = 0, BlockQueued, BlockRunning, BlockDone };

// One block as asked for, and what the worker made of it.
struct BlockJob {
  // Written by the frame thread while the job is free; read by the worker.
  int count;
  int largest, smallest;
  TextFit fits;
  ColorValue color, edgeColor;
  FaceFile face;
  int edge;
  char text[BlockLines][MaxKeyBytes + 1];  // as given: the keys of DrawText's cache
  char utf8[BlockLines][BlockUtf8Capacity];
  // Written by the worker; read by the frame thread once the job is done.
  int size;
  uint32_t* pixels[BlockLines];  // from malloc, nullptr: nothing to draw
  int width[BlockLines], height[BlockLines];
  int measured[BlockLines];  // GetTextWidth's answer at the size found, -1 for none
  // Under the worker's lock.
  int phase;
  std::atomic<int> dropped;  // asked no more: the worker stops at the next line
};

struct BlockWorkerState {
  std::thread thread;
  std::mutex lock;
  std::condition_variable wake;
  int stop = 0;
  int background = 0;
  // A running job dropped for a newer one still holds its slot until the
  // worker notices; the newer one takes the other.
  BlockJob jobs[2];
  // The worker's own fonts and rendering, touched by it alone while it runs.
  std::vector<uint32_t> scratch;
  FaceFile face{};
  int edge = 0;
  SizedPair sizes[DefaultSizeSlots]{};
  uint64_t clock = 0;
};
BlockWorkerState Blocks;

void RunBlock(BlockJob& job) {
  if (strcmp(job.face.path, Blocks.face.path) != 0 || job.face.index != Blocks.face.index ||
      job.face.synthBold != Blocks.face.synthBold || job.edge != Blocks.edge) {
    CloseSizes(Blocks.sizes);
    Blocks.face = job.face;
    Blocks.edge = job.edge;
  }
  auto pairAt = [&](int size, int withOutline) {
    return PairAtSize(Blocks.sizes, &Blocks.clock, Blocks.face, size, Blocks.edge, withOutline);
  };
  job.size = FitLines(job.count, job.largest, job.smallest, job.fits, [&](int line, int size) {
    if (job.dropped.load(std::memory_order_relaxed)) return 0;
    const FontPair* pair = pairAt(size, 0);
    return pair ? MeasureUtf8(*pair, job.edge, job.utf8[line]) : -1;
  });
  for (int k = 0; k < job.count; ++k) {
    job.measured[k] = -1;
    if (job.dropped.load(std::memory_order_relaxed)) return;
    const FontPair* pair = pairAt(job.size, 1);
    if (!pair) continue;
    // The width too: a centred line is measured in every frame that draws it.
    if (job.text[k][0]) job.measured[k] = MeasureUtf8(*pair, job.edge, job.utf8[k]);
    int w = 0, h = 0;
    if (RenderUtf8(job.utf8[k], job.color, *pair, job.edge, job.edgeColor, &Blocks.scratch, &w, &h) != 0) continue;
    // Written here, so that the frame taking them touches no fresh memory.
    job.pixels[k] = (uint32_t*)std::malloc((size_t)w * h * sizeof(uint32_t));
    if (!job.pixels[k]) continue;
    memcpy(job.pixels[k], Blocks.scratch.data(), (size_t)w * h * sizeof(uint32_t));
    job.width[k] = w;
    job.height[k] = h;
  }
}

void FreeBlockPixels(BlockJob& job) {
  for (uint32_t*& px : job.pixels) {
    std::free(px);
    px = nullptr;
  }
}

void BlockWorkerMain() {
  // Below the frame thread, as the screenshot writer, but not at idle
  // priority: on a busy machine an idle thread may wait for seconds, and the
  // new block stands for the song's words, which must not wait that long.
  setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), 10);
  for (;;) {
    BlockJob* job = nullptr;
    {
      std::unique_lock<std::mutex> hold(Blocks.lock);
      Blocks.wake.wait(hold, [&] {
        for (BlockJob& j : Blocks.jobs)
          if (j.phase == BlockQueued) job = &j;
        return Blocks.stop || job;
      });
      if (Blocks.stop) return;
      job->phase = BlockRunning;
    }
    RunBlock(*job);
    std::lock_guard<std::mutex> hold(Blocks.lock);
    job->phase = job->dropped.load(std::memory_order_relaxed) ? BlockFree : BlockDone;
  }
}

void StopBlockWorker() {
  if (Blocks.thread.joinable()) {
    {
      std::lock_guard<std::mutex> hold(Blocks.lock);
      Blocks.stop = 1;
    }
    Blocks.wake.notify_all();
    Blocks.thread.join();
  }
  CloseSizes(Blocks.sizes);
  Blocks.face = FaceFile{};
  Blocks.edge = 0;
  Blocks.stop = 0;
  Blocks.background = 0;
  for (BlockJob& job : Blocks.jobs) {
    job.phase = BlockFree;
    job.dropped.store(0, std::memory_order_relaxed);
    FreeBlockPixels(job);
  }
  std::vector<uint32_t>().swap(Blocks.scratch);
}

bool SameBlock(const BlockJob& job, const char* const* lines, int count, int largest, int smallest, TextFit fits,
               ColorValue color, ColorValue edgeColor) {
  if (job.count != count || job.largest != largest || job.smallest != smallest || job.fits != fits ||
      job.color != color || job.edgeColor != edgeColor || job.edge != state.def.edge ||
      strcmp(job.face.path, state.def.face.path) != 0 || job.face.index != state.def.face.index)
    return false;
  for (int k = 0; k < count; ++k)
    if (strcmp(job.text[k], lines[k]) != 0) return false;
  return true;
}

// The renderings of a finished block go to DrawText's cache, as if it had
// drawn the lines itself.
void TakeBlock(BlockJob& job) {
  for (int k = 0; k < job.count; ++k) {
    TextKey key;
    if (MakeKey(DefaultFont, job.size, job.text[k], &key) != 0) continue;
    if (job.measured[k] >= 0 && !KnownWidth(key)) KeepWidth(key, job.measured[k]);
    if (!job.pixels[k] || IsKept(key, job.color, job.edgeColor)) continue;
    ImageHandle image = AdoptImagePixels(job.pixels[k], job.width[k], job.height[k], 1);
    job.pixels[k] = nullptr;
    if (image < 0) continue;
    KeepImage(key, job.color, job.edgeColor, image);
    ++state.renders;
  }
}

}  // namespace

// ---- life -----------------------------------------------------------------------

int TextInit() {
  if (state.ttfReady) return 0;
  if (TTF_Init() != 0) return -1;
  state.fcReady = FcInit() ? 1 : 0;
  state.ttfReady = 1;
  return 0;
}

void TextShutdown() {
  StopBlockWorker();  // its fonts close before the faces are unmapped
  ForgetAll();
  for (Font& f : state.fonts) {
    ClosePair(&f.pair);
    f = Font{};
  }
  CloseDefaultSizes();
  UnmapFaces();  // after every font that reads them is closed
  state.def.resolved = -1;
  state.def.size = DefaultSizePx;
  state.def.edge = 1;
  snprintf(state.def.faceName, sizeof state.def.faceName, "%s", MinchoUtf8);
  if (state.ttfReady) TTF_Quit();
  state.ttfReady = 0;
  if (state.noFonts) FcConfigDestroy(state.noFonts);
  state.noFonts = nullptr;
  // Nothing of fontconfig is held any more; this frees its configuration.
  if (state.fcReady) FcFini();
  state.fcReady = 0;
  state.emptyConfig = 0;
  EncodingShutdown();
  state.renders = 0;
  state.measures = 0;
  std::vector<uint32_t>().swap(state.scratch);
}

// ---- fonts ----------------------------------------------------------------------

FontHandle CreateFont(const char* face, int sizePx, int thickness, int edgeSize) {
  if (!TextReady()) return -1;
  int slot = -1;
  for (int i = 0; i < MaxFonts && slot < 0; ++i)
    if (!state.fonts[i].used) slot = i;
  if (slot < 0) return -1;
  if (sizePx <= 0) sizePx = DefaultSizePx;
  if (sizePx > MaxSizePx) sizePx = MaxSizePx;
  if (edgeSize < 0) edgeSize = 0;
  if (edgeSize > MaxEdge) edgeSize = MaxEdge;
  Font f{};
  if (Resolve(face, thickness, &f.face) != 0) return -1;
  if (OpenPair(f.face, sizePx, edgeSize, 1, &f.pair) != 0) return -1;
  f.used = 1;
  f.sizePx = sizePx;
  f.edge = edgeSize;
  state.fonts[slot] = f;
  ForgetFont(slot);
  return slot;
}

void DeleteFont(FontHandle font) {
  if (font < 0 || font >= MaxFonts || !state.fonts[font].used) return;
  ForgetFont(font);
  ClosePair(&state.fonts[font].pair);
  state.fonts[font] = Font{};
}

void SetDefaultFont(const char* face, int sizePx, int edgeSize) {
  ForgetFont(DefaultFont);
  CloseDefaultSizes();
  snprintf(state.def.faceName, sizeof state.def.faceName, "%s", face ? face : "");
  state.def.resolved = -1;
  if (sizePx > 0) state.def.size = sizePx > MaxSizePx ? MaxSizePx : sizePx;
  if (edgeSize >= 0) state.def.edge = edgeSize > MaxEdge ? MaxEdge : edgeSize;
}

void SetDefaultFontSize(int sizePx) {
  if (sizePx > 0) state.def.size = sizePx > MaxSizePx ? MaxSizePx : sizePx;
}

int GetDefaultFontSize() { return state.def.size; }

int GetFontSize(FontHandle font) {
  if (font == DefaultFont) return state.def.size;
  if (font < 0 || font >= MaxFonts || !state.fonts[font].used) return -1;
  return state.fonts[font].sizePx;
}

// ---- measuring and drawing ----------------------------------------------------

int GetTextWidth(const char* text, FontHandle font) {
  int edge = 0, size = 0;
  // A width known before needs no font: the default font at a size only the
  // block worker has measured is not opened in the frame.
  TextKey key;
  int keep = 0;
  if (text && text[0] && FontKnown(font, &edge, &size)) {
    keep = MakeKey(font, size, text, &key) == 0;
    if (keep) {
      if (const WidthEntry* known = KnownWidth(key)) return known->width;
    }
  }
  const FontPair* pair = PairOf(font, 0, &edge, &size);
  if (!pair) return -1;
  if (!text || !text[0]) return 0;
  char utf8[Utf8Capacity];
  TextToUtf8(text, utf8, sizeof utf8);
  int w = MeasureUtf8(*pair, edge, utf8);
  if (w < 0) return -1;
  ++state.measures;
  if (keep) KeepWidth(key, w);
  return w;
}

int RenderTextPixels(const char* text, ColorValue color, FontHandle font, ColorValue edgeColor,
                     uint32_t* out, int capacity, int* width, int* height) {
  int edge = 0, size = 0;
  const FontPair* pair = PairOf(font, 1, &edge, &size);
  if (!pair || !text) return -1;
  int w = 0, h = 0;
  if (RenderToScratch(text, color, *pair, edge, edgeColor, &w, &h) != 0) return -1;
  if (width) *width = w;
  if (height) *height = h;
  if (!out || (long)w * h > capacity) return -1;
  memcpy(out, state.scratch.data(), (size_t)w * h * sizeof(uint32_t));
  return 0;
}

void DrawText(int x, int y, const char* text, ColorValue color, FontHandle font,
              ColorValue edgeColor) {
  int edge = 0, size = 0;
  if (!text || !text[0] || !FontKnown(font, &edge, &size)) return;
  color &= 0xFFFFFF;
  edgeColor &= 0xFFFFFF;
  TextKey key;
  int keep = MakeKey(font, size, text, &key) == 0;
  if (keep) {
    for (ImageEntry& e : state.images) {
      if (e.used && e.color == color && e.edgeColor == edgeColor && SameKey(e.key, key)) {
        e.lastUse = ++state.clock;
        DrawImage(x, y, e.image, 1);
        return;
      }
    }
  }
  // Opened only now: a rendering kept before needs no font.
  const FontPair* pair = PairOf(font, 1, &edge, &size);
  if (!pair) return;
  int w = 0, h = 0;
  if (RenderToScratch(text, color, *pair, edge, edgeColor, &w, &h) != 0) return;
  ImageHandle image = MakeImageFromPixels(state.scratch.data(), w, h, 1);
  if (image < 0) return;
  DrawImage(x, y, image, 1);
  if (!keep) {
    UnloadImage(image);
    return;
  }
  KeepImage(key, color, edgeColor, image);
}

void DrawFormattedText(int x, int y, ColorValue color, FontHandle font, const char* format, ...) {
  if (!format) return;
  char buffer[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  DrawText(x, y, buffer, color, font);
}

// ---- blocks of lines in the default font ------------------------------------------

int FitDefaultFontLines(const char* const* lines, int count, int largest, int smallest, TextFit fits) {
  if (!lines || count < 0 || !fits || largest < smallest) return smallest;
  int size = FitLines(count, largest, smallest, fits, [&](int line, int sizePx) {
    SetDefaultFontSize(sizePx);
    return GetTextWidth(lines[line], DefaultFont);
  });
  SetDefaultFontSize(size);
  return size;
}


void SetTextBlocksInBackground(int background) { Blocks.background = background ? 1 : 0; }

int GetTextBlocksInBackground() { return Blocks.background; }

int PrepareTextBlock(const char* const* lines, int count, int largest, int smallest, TextFit fits,
                     ColorValue color, ColorValue edgeColor, int* size) {
  if (!Blocks.background || !lines || count < 0 || count > BlockLines || !fits || largest < smallest || !size)
    return -1;
  if (!TextReady()) return -1;
  ResolveDefaultFace();
  if (state.def.resolved != 1) return -1;
  for (int k = 0; k < count; ++k)
    if (!lines[k] || strlen(lines[k]) > (size_t)MaxKeyBytes) return -1;  // not kept by DrawText either
  color &= 0xFFFFFF;
  edgeColor &= 0xFFFFFF;
  std::unique_lock<std::mutex> hold(Blocks.lock);
  for (BlockJob& job : Blocks.jobs) {
    if (job.phase == BlockFree || job.dropped.load(std::memory_order_relaxed) ||
        !SameBlock(job, lines, count, largest, smallest, fits, color, edgeColor))
      continue;
    if (job.phase != BlockDone) return 1;
    hold.unlock();
    TakeBlock(job);
    *size = job.size;
    SetDefaultFontSize(job.size);
    FreeBlockPixels(job);  // lines that were not taken
    hold.lock();
    job.phase = BlockFree;
    return 0;
  }
  // Other lines: whatever was asked before is dropped.
  BlockJob* slot = nullptr;
  for (BlockJob& job : Blocks.jobs) {
    if (job.phase != BlockFree) job.dropped.store(1, std::memory_order_relaxed);
    if (job.phase == BlockQueued || job.phase == BlockDone) job.phase = BlockFree;
    if (job.phase == BlockFree) slot = &job;
  }
  if (!slot) return 1;  // the worker has yet to notice the dropped one
  FreeBlockPixels(*slot);
  slot->count = count;
  slot->largest = largest;
  slot->smallest = smallest;
  slot->fits = fits;
  slot->color = color;
  slot->edgeColor = edgeColor;
  slot->face = state.def.face;
  slot->edge = state.def.edge;
  for (int k = 0; k < count; ++k) {
    snprintf(slot->text[k], sizeof slot->text[k], "%s", lines[k]);
    TextToUtf8(lines[k], slot->utf8[k], sizeof slot->utf8[k]);
  }
  slot->dropped.store(0, std::memory_order_relaxed);
  slot->phase = BlockQueued;
  if (!Blocks.thread.joinable()) Blocks.thread = std::thread(BlockWorkerMain);
  hold.unlock();
  Blocks.wake.notify_one();
  return 1;
}

TextCacheStats GetTextCacheStats() {
  TextCacheStats stats{0, ImageCacheSize, state.renders, state.measures,
                       FontOpens.load(std::memory_order_relaxed)};
  for (const ImageEntry& e : state.images) stats.entries += e.used;
  return stats;
}

int ResolveFontFace(const char* face, int thickness, char* path, int pathSize, int* index) {
  if (!TextReady()) return -1;
  FaceFile f{};
  if (Resolve(face, thickness, &f) != 0) return -1;
  if (path && pathSize > 0) snprintf(path, (size_t)pathSize, "%s", f.path);
  if (index) *index = f.index;
  return 0;
}

void TextUseEmptyFontConfig(int on) { state.emptyConfig = on ? 1 : 0; }

