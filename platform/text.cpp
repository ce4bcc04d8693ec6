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

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

constexpr int MaxFonts = 64;
constexpr int DefaultSizeSlots = 24;   // the lyrics fit sizes 40 down to 20
constexpr int ImageCacheSize = 160;    // every overlay at once stays below this
constexpr int WidthCacheSize = 256;
constexpr int MaxKeyBytes = 255;       // longer strings are drawn but not kept
constexpr int Utf8Capacity = 4096;     // one string converted for SDL_ttf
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
  for (MappedFace& m : state.mapped) {
    if (m.bytes) munmap(m.bytes, m.size);
    m = MappedFace{};
  }
}

// A point size whose font height in pixels is the asked size (or the largest
// below it when no size hits it exactly).
TTF_Font* OpenAtHeight(const FaceFile& face, int sizePx) {
  SDL_RWops* stream = OpenFaceStream(face.path);
  if (!stream) return nullptr;
  TTF_Font* font = TTF_OpenFontIndexRW(stream, 1, sizePx, face.index);
  if (!font) return nullptr;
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

// The opened default font at its current size, kept per size. Measuring
// needs only the glyph font, so a size that is only measured (while the
// lyrics look for their size) opens one font, not two.
const FontPair* DefaultPair(int withOutline) {
  ResolveDefaultFace();
  if (state.def.resolved != 1) return nullptr;
  DefaultFontState& d = state.def;
  for (SizedPair& s : d.sizes) {
    if (s.size == d.size) {
      s.lastUse = ++state.clock;
      if (withOutline && OpenOutline(d.face, d.size, d.edge, &s.pair) != 0) return nullptr;
      return &s.pair;
    }
  }
  SizedPair* slot = &d.sizes[0];
  for (SizedPair& s : d.sizes) {
    if (s.size == 0) {
      slot = &s;
      break;
    }
    if (s.lastUse < slot->lastUse) slot = &s;
  }
  ClosePair(&slot->pair);
  slot->size = 0;
  if (OpenPair(d.face, d.size, d.edge, withOutline, &slot->pair) != 0) return nullptr;
  slot->size = d.size;
  slot->lastUse = ++state.clock;
  return &slot->pair;
}

void CloseDefaultSizes() {
  for (SizedPair& s : state.def.sizes) {
    ClosePair(&s.pair);
    s = SizedPair{};
  }
}

// The fonts, edge and size for a handle; nullptr when invalid.
const FontPair* PairOf(FontHandle font, int withOutline, int* edge, int* size) {
  if (font == DefaultFont) {
    if (!TextReady()) return nullptr;
    const FontPair* pair = DefaultPair(withOutline);
    *edge = state.def.edge;
    *size = state.def.size;
    return pair;
  }
  if (font < 0 || font >= MaxFonts || !state.fonts[font].used) return nullptr;
  *edge = state.fonts[font].edge;
  *size = state.fonts[font].sizePx;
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

// Renders text with its outline into state.scratch; 0 ok.
int RenderToScratch(const char* text, ColorValue color, const FontPair& pair, int edge,
                    ColorValue edgeColor, int* width, int* height) {
  if (!text[0]) return -1;
  char utf8[Utf8Capacity];
  TextToUtf8(text, utf8, sizeof utf8);
  SDL_Surface* inner = RenderArgb(pair.inner, utf8, color);
  if (!inner) return -1;
  SDL_Surface* outline = pair.outline ? RenderArgb(pair.outline, utf8, edgeColor) : nullptr;
  const SDL_Surface* base = outline ? outline : inner;
  int w = base->w, h = base->h;
  state.scratch.assign((size_t)w * h, 0);
  uint32_t* px = state.scratch.data();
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
  ++state.renders;
  return 0;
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
  const FontPair* pair = PairOf(font, 0, &edge, &size);
  if (!pair) return -1;
  if (!text || !text[0]) return 0;
  TextKey key;
  int keep = MakeKey(font, size, text, &key) == 0;
  if (keep) {
    for (WidthEntry& e : state.widths) {
      if (e.used && SameKey(e.key, key)) {
        e.lastUse = ++state.clock;
        return e.width;
      }
    }
  }
  char utf8[Utf8Capacity];
  TextToUtf8(text, utf8, sizeof utf8);
  int w = 0, h = 0;
  // The outline widens the drawn text by the edge on either side.
  if (TTF_SizeUTF8(pair->inner, utf8, &w, &h) != 0) return -1;
  w += 2 * edge;
  if (keep) {
    WidthEntry* e = LeastRecent(state.widths);
    e->used = 1;
    e->key = key;
    e->width = w;
    e->lastUse = ++state.clock;
  }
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
  const FontPair* pair = PairOf(font, 1, &edge, &size);
  if (!pair || !text || !text[0]) return;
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
  int w = 0, h = 0;
  if (RenderToScratch(text, color, *pair, edge, edgeColor, &w, &h) != 0) return;
  ImageHandle image = MakeImageFromPixels(state.scratch.data(), w, h, 1);
  if (image < 0) return;
  DrawImage(x, y, image, 1);
  if (!keep) {
    UnloadImage(image);
    return;
  }
  ImageEntry* e = LeastRecent(state.images);
  DropImage(e);
  e->used = 1;
  e->key = key;
  e->color = color;
  e->edgeColor = edgeColor;
  e->image = image;
  e->lastUse = ++state.clock;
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

TextCacheStats GetTextCacheStats() {
  TextCacheStats stats{0, ImageCacheSize, state.renders};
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

