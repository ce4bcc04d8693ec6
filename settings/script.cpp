// The interpreter of config.ini and the song scripts: keyword lines choose a
// setting, the value lines after them set it; "#IF" pauses a song script at a
// play position so that the song player can resume it from the next line.
#include "settings/script.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/file.h"
#include "settings/settings.h"

char KeywordTable[KeywordSlots][32];
// The image pools sit above the scripts; they hand in how a layer's image is chosen by name.
static LayerImageLoader ImageLoader = nullptr;

namespace {

// The warnings given so far, so that a script run again (a song's every wrap,
// F5) does not repeat them: the file's name, the line and the kind.
enum WarningKind : int { BareLineFeed = 1, UnknownKeyword = 2 };
struct GivenWarning {
  uint32_t pathHash;
  int line;
  int kind;
};
struct ScriptWarnings {
  GivenWarning given[64] = {};
  int count = 0;  // entries in use; the oldest is replaced once all are
  int next = 0;
};
ScriptWarnings Warnings;

uint32_t HashName(const char* text) {
  uint32_t h = 2166136261u;
  for (; *text; ++text) h = (h ^ (unsigned char)*text) * 16777619u;
  return h;
}

// 1 the first time this warning comes up in this run of the program.
int FirstTime(const char* path, int line, int kind) {
  const uint32_t hash = HashName(path);
  for (int i = 0; i < Warnings.count; ++i) {
    const GivenWarning& w = Warnings.given[i];
    if (w.pathHash == hash && w.line == line && w.kind == kind) return 0;
  }
  Warnings.given[Warnings.next] = GivenWarning{hash, line, kind};
  Warnings.next = (Warnings.next + 1) % 64;
  if (Warnings.count < 64) ++Warnings.count;
  return 1;
}

// A script read as written would do what its author meant; these two do not
// stop the run, and the rules stay as they are.
void WarnBareLineFeed(const char* path, TextFileHandle file, int64_t lineStart) {
  // Once per file, however many of its lines end in LF alone.
  if (!FirstTime(path, 0, BareLineFeed)) return;
  std::fprintf(stderr,
               "vj-vorel: %s:%d: lines end with LF alone, which does not end a script line, so they "
               "run together and are not read as written; save the file with CR LF line ends "
               "(unix2dos '%s')\n",
               path, TextLineNumberAt(file, lineStart), path);
}

void WarnUnknownKeyword(const char* path, TextFileHandle file, int64_t lineStart, const char* line) {
  const int number = TextLineNumberAt(file, lineStart);
  if (!FirstTime(path, number, UnknownKeyword)) return;
  std::fprintf(stderr, "vj-vorel: %s:%d: unknown keyword '%s'; the values under it are ignored\n", path,
               number, line);
}
// As with the events files: no script is that long, and reading one that
// is (its encoding is checked over the whole file) would hold its frame for
// seconds.
constexpr int64_t MaxScriptBytes = 16LL << 20;

constexpr int KeywordIf = 29;
constexpr int KeywordInitialize = 30;
constexpr int KeywordLyrics = 60;

struct KeywordSlot {
  int number;
  const char* text;
};

// The knobs' keywords ("#RED" .. "#PITCH", "#WAVEFORM") are in the knob
// table of settings.h.
constexpr KeywordSlot Keywords[] = {
    {0, "#COMENT"},           {1, "#WINDOW"},           {20, "#MUSICNEXT"},
    {21, "#SCENERYNEXT"},     {22, "#COLORNEXT"},       {23, "#LOOPNEXT"},
    {24, "#MONOCHROMENEXT"},  {25, "#FACENEXT"},        {26, "#SHOWTITLE"},
    {27, "#CONTROLPANEL"},    {28, "#SHOTFILEFORMAT"},  {29, "#IF"},
    {30, "#INITIALIZE"},      {31, "#LOADSCENERY"},     {32, "#LOADCOLOR"},
    {33, "#LOADLOOP"},        {34, "#LOADMONOCHROME"},  {35, "#LOADFACE"},
    {36, "#FIRSTMUSIC"},      {40, "#LOCALLOOPSTART"},  {41, "#LOCALLOOPEND"},
    {42, "#LOCALVOLUME"},     {43, "#LOCALINTENSITY"},  {44, "#LOCALINTENSITY_S"},
    {45, "#LOCALINTENSITY_C"}, {46, "#LOCALINTENSITY_L"}, {47, "#LOCALINTENSITY_M"},
    {48, "#LOCALQUICKNESS"},  {49, "#LOCALBPM"},        {50, "#TITLE"},
    {51, "#ARTIST"},          {60, "#LYRICS"},          {61, "#LYRICSPOSITION"},
};
static_assert(sizeof Keywords / sizeof Keywords[0] == 33);

int IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// "%d": blanks, an optional sign, decimal digits; text after them is ignored.
// Numbers beyond 32 bits saturate instead of wrapping. Returns the character
// after the number, or nullptr when there is none.
const char* ScanInt(const char* s, int* out) {
  while (IsSpace(*s)) ++s;
  char* end = nullptr;
  long long v = std::strtoll(s, &end, 10);
  if (end == s) return nullptr;
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  *out = (int)v;
  return end;
}

// "%lf" likewise. Infinities and NaNs (also "1e999") are refused: they would
// reach volumes and blend strengths that are later turned into integers.
const char* ScanReal(const char* s, double* out) {
  while (IsSpace(*s)) ++s;
  char* end = nullptr;
  double v = std::strtod(s, &end);
  if (end == s || !std::isfinite(v)) return nullptr;
  *out = v;
  return end;
}

// "%d,%d,...": each comma directly after its number; stops at the first item
// that does not match, leaving it and the later items unset. store(i, v)
// takes item i.
template <typename Store>
void ScanIntList(const char* s, int count, Store store) {
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      if (*s != ',') return;
      ++s;
    }
    int v;
    s = ScanInt(s, &v);
    if (!s) return;
    store(i, v);
  }
}

void ScanInts(const char* s, int* const* fields, int count) {
  ScanIntList(s, count, [fields](int i, int v) { *fields[i] = v; });
}

void ScanReals(const char* s, double* const* fields, int count) {
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      if (*s != ',') return;
      ++s;
    }
    double v;
    s = ScanReal(s, &v);
    if (!s) return;
    *fields[i] = v;
  }
}

int* IntField(int keyword) {
  SettingsRecord& s = Settings;
  switch (keyword) {
    case 1: return &s.WindowMode;
    case 20: return &s.MusicNext;
    case 21: return &s.SceneryNext;
    case 22: return &s.ColorNext;
    case 23: return &s.LoopNext;
    case 24: return &s.MonochromeNext;
    case 25: return &s.FaceNext;
    case 26: return &s.ShowTitle;
    case 27: return &s.ControlPanelMode;
    case 28: return &s.ShotFileFormat;
    case 36: return &s.FirstMusic;
    case 40: return &s.LocalLoopStart;
    case 41: return &s.LocalLoopEnd;
    default: return nullptr;
  }
}

double* RealField(int keyword) {
  SettingsRecord& s = Settings;
  switch (keyword) {
    case 42: return &s.LocalVolume;
    case 43: return &s.LocalIntensity;
    case 44: return &s.LocalIntensityS;
    case 45: return &s.LocalIntensityC;
    case 46: return &s.LocalIntensityL;
    case 47: return &s.LocalIntensityM;
    case 48: return &s.LocalQuickness;
    default: return nullptr;
  }
}

int LookUpKeyword(const char* line) {
  for (int i = 0; i < KeywordSlots; ++i) {
    if (KeywordTable[i][0] && std::strcmp(KeywordTable[i], line) == 0) return i;
  }
  return 0;
}

struct Run {
  const char* path;
  int keyword;  // 0 while a knob's keyword is current
  int knob;     // the knob of the current keyword, 0 for none
  int lyricIndex;
};

// The value line of a knob's keyword: one value for each knob that shares it.
void ApplyKnobLine(int first, const char line[256]) {
  int count = 1;
  for (const KnobRow* next; (next = FindKnob(first + count)) != nullptr; ++count)
    if (std::strcmp(next->keyword, FindKnob(first)->keyword) != 0) break;
  ScanIntList(line, count, [first](int i, int v) { SetKnobFromScript(first + i, v); });
}

// One value line under the current keyword. Returns 1 when the run is to stop
// here ("#IF").
int ApplyValueLine(Run* run, const char line[256]) {
  SettingsRecord& s = Settings;
  if (run->knob) {
    // As read: the clamps come only at the end of the run ("#ANGLE" derives
    // the loop direction from the value before its clamp).
    ApplyKnobLine(run->knob, line);
    return 0;
  }
  int keyword = run->keyword;
  if (int* field = IntField(keyword)) {
    int v;
    if (ScanInt(line, &v)) *field = v;
    return 0;
  }
  if (double* field = RealField(keyword)) {
    ScanReals(line, &field, 1);
    return 0;
  }
  switch (keyword) {
    case 49: {
      double* fields[] = {&s.LocalBpm, &s.LocalBpmOffset, &s.LocalBpmAmount};
      ScanReals(line, fields, 3);
      return 0;
    }
    case 61: {
      int* fields[] = {&s.LyricsVertical, &s.LyricsHorizontal};
      ScanInts(line, fields, 2);
      return 0;
    }
    case KeywordIf: {
      int* field = &s.IfPosition;
      ScanInts(line, &field, 1);
      return 1;
    }
    case KeywordInitialize: {
      int v = 0;
      if (ScanInt(line, &v) && v == 1 && std::strcmp(run->path, "config.ini") != 0) {
        RestoreDefaults();
        RunScript("config.ini", 0);
      }
      return 0;
    }
    case 31: case 32: case 33: case 34: case 35:
      if (ImageLoader) ImageLoader(keyword - 31, line);
      return 0;
    case 50:
      std::memcpy(s.Title, line, 256);
      return 0;
    case 51:
      std::memcpy(s.Artist, line, 256);
      return 0;
    case KeywordLyrics:
      std::memcpy(s.Lyrics[run->lyricIndex], line, 256);
      run->lyricIndex = (run->lyricIndex + 1) % 32;
      return 0;
    default:
      return 0;  // keyword 0 and the unused slots
  }
}

int RunOpened(const char* path, TextFileHandle file, int offset) {
  Run run{path, 0, 0, 0};
  int result = 0;
  // An offset past the end (the file shrank since "#IF") reads nothing.
  if (offset <= 0 || SeekTextFile(file, offset) == 0) {
    char line[256];
    while (!IsTextFileAtEnd(file)) {
      std::memset(line, 0, sizeof line);
      const int64_t lineStart = TellTextFile(file);
      const int length = ReadTextLine(file, line);
      if (length < 0) break;
      const bool bareLineFeed = std::memchr(line, '\n', (size_t)length) != nullptr;
      if (bareLineFeed) WarnBareLineFeed(path, file, lineStart);
      if (line[0] == 0) continue;
      if (line[0] == '/' && line[1] == '/') continue;
      if (line[0] == '#') {
        run.knob = FindKnobByKeyword(line);
        run.keyword = run.knob ? 0 : LookUpKeyword(line);
        // Slot 0 is "#COMENT" itself; an empty table (no keywords set up) knows none.
        if (!run.knob && run.keyword == 0 && !bareLineFeed && KeywordTable[0][0] &&
            std::strcmp(line, KeywordTable[0]) != 0)
          WarnUnknownKeyword(path, file, lineStart, line);
        if (run.keyword == KeywordLyrics) {
          std::memset(Settings.Lyrics, 0, sizeof Settings.Lyrics);
          Settings.LyricsFontSize = -1;
          run.lyricIndex = 0;
        }
        continue;
      }
      if (ApplyValueLine(&run, line)) {
        int64_t position = TellTextFile(file);
        Settings.IfResumeOffset = position > INT_MAX ? INT_MAX : (int)position;
        result = 1;
        break;
      }
    }
  }
  CloseTextFile(file);
  ClampSettings();
  return result;
}

}  // namespace

void FillKeywordTable() {
  std::memset(KeywordTable, 0, sizeof KeywordTable);
  for (const KeywordSlot& k : Keywords) {
    std::strncpy(KeywordTable[k.number], k.text, sizeof KeywordTable[0] - 1);
  }
}

int RunScript(const char* path, int offset) {
  if (!path) return -1;
  int64_t size = 0;
  TextFileHandle file = OpenTextFileUpTo(path, MaxScriptBytes, &size);
  if (!file) {
    if (size > MaxScriptBytes)
      std::fprintf(stderr, "vj-vorel: the script '%s' is larger than 16 MB (%lld bytes); it is not run\n",
                   path, (long long)size);
    return -1;
  }
  return RunOpened(path, file, offset);
}

int RunScriptMemory(const char* name, const char* data, int size, int offset) {
  if (!name) return -1;
  TextFileHandle file = OpenTextMemory(data, size);
  if (!file) return -1;
  return RunOpened(name, file, offset);
}

void SetLayerImageLoader(LayerImageLoader loader) { ImageLoader = loader; }

void ResetScriptModule() { Warnings = ScriptWarnings(); }
