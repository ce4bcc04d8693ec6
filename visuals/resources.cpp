// Interface resources made once at start-up: surfaces, colours, name tables,
// the images of the system folder, fonts, and the image pools' first images.
#include "visuals/resources.h"

#include <cstdio>
#include <cstring>

#include "platform/file.h"
#include "settings/settings.h"
#include "visuals/pools.h"

#ifndef VJ_BUILT_SYSTEM_DIR
#define VJ_BUILT_SYSTEM_DIR "system"
#endif
#ifndef VJ_INSTALLED_SYSTEM_DIR
#define VJ_INSTALLED_SYSTEM_DIR "/usr/local/share/vj-vorel/system"
#endif

ResourcesState Resources;

namespace {

// "ＭＳ 明朝" in cp932, the code page of every text of the system.
constexpr const char* MinchoFace = "\x82\x6c\x82\x72\x20\x96\xbe\x92\xa9";
constexpr const char* ImpactFace = "Impact";

struct NamedColor {
  const char* name;
  int r, g, b;
};
constexpr NamedColor ColorTable[16] = {
    {"Red", 255, 0, 0},     {"Yellow", 255, 255, 0}, {"Lime", 0, 255, 0},
    {"Aqua", 0, 255, 255},  {"Blue", 0, 0, 255},     {"Fuchsia", 255, 0, 255},
    {"Maroon", 128, 0, 0},  {"Olive", 128, 128, 0},  {"Green", 0, 128, 0},
    {"Teal", 0, 128, 128},  {"Navy", 0, 0, 128},     {"Purple", 128, 0, 128},
    {"Black", 0, 0, 0},     {"Gray", 128, 128, 128}, {"Silver", 192, 192, 192},
    {"White", 255, 255, 255},
};

constexpr const char* ChannelTexts[3] = {"Off", "Monoral", "Stereo"};
// ← ↑ → ↓
constexpr const char* DirectionTexts[4] = {"\x81\xa9", "\x81\xaa", "\x81\xa8", "\x81\xab"};
// "～" is the full-width tilde 0x81 0x60.
constexpr const char* LayerTexts[6] = {"  \x81\x60 S", "S \x81\x60 C", "C \x81\x60 L",
                                       "L \x81\x60 M", "M \x81\x60 F", "F \x81\x60"};

// The panel's labels of the image layers; the knobs' are in the knob table.
constexpr const char* LayerLabelFiles[LayerCount] = {
    "text - scenery.png", "text - color.png", "text - loop.png", "text - monochrome.png",
    "text - face.png",
};
static_assert(KnobEnd <= FirstLayerLabel);

void CopyName(char* cell, const char* text) {
  std::strncpy(cell, text, 15);
  cell[15] = '\0';
}

ImageHandle LoadSystemImage(const char* name) {
  char path[1024];
  SystemPath(name, path, sizeof path);
  return path[0] ? LoadImage(path) : -1;
}

}  // namespace

const char* SystemFolderOutsideShow() {
  // Installed, the program finds its folder beside it (PREFIX/bin and
  // PREFIX/share), wherever the prefix is; run from the build tree, the copy
  // the build drew.
  static char installed[4096];
  if (!installed[0]) {
    char program[4000];
    if (GetProgramFolder(program, sizeof program) == 0) {
      size_t length = std::strlen(program);
      const bool inBin = length >= 4 && std::strcmp(program + length - 4, "/bin") == 0;
      if (inBin) program[length - 4] = '\0';
      std::snprintf(installed, sizeof installed, "%s%s/share/vj-vorel/system", program,
                    inBin ? "" : "/..");
    } else
      std::snprintf(installed, sizeof installed, "%s", VJ_INSTALLED_SYSTEM_DIR);
  }
  if (FolderExists(installed)) return installed;
  if (FolderExists(VJ_BUILT_SYSTEM_DIR)) return VJ_BUILT_SYSTEM_DIR;
  return VJ_INSTALLED_SYSTEM_DIR;
}

const char* SystemFolder() {
  // A show may bring its own system folder.
  if (FolderExists("system")) return "system";
  return SystemFolderOutsideShow();
}

void SystemPath(const char* name, char* out, int outSize) {
  if (!out || outSize <= 0) return;
  int written = std::snprintf(out, (size_t)outSize, "%s/%s", SystemFolder(), name ? name : "");
  // A cut path would name another file: give no path at all instead.
  if (written < 0 || written >= outSize) out[0] = '\0';
}

void LoadInterfaceResources() {
  Resources.Canvas = MakeSurface(ScreenWidth, ScreenHeight);

  for (int i = 0; i < 16; ++i)
    Resources.NamedColors[i] = GetColor(ColorTable[i].r, ColorTable[i].g, ColorTable[i].b);
  Resources.TextColor = GetColor(255, 255, 255);
  Resources.DimTextColor = GetColor(128, 128, 128);

  for (int i = 0; i < 3; ++i) CopyName(Resources.ChannelNames[i], ChannelTexts[i]);
  for (int i = 0; i < 4; ++i) CopyName(Resources.DirectionNames[i], DirectionTexts[i]);
  for (int i = 0; i < 16; ++i) CopyName(Resources.ColorNames[i], ColorTable[i].name);
  for (int i = 0; i < 6; ++i) CopyName(Resources.LayerNames[i], LayerTexts[i]);

  Resources.PanelBackImage = LoadSystemImage("vorel egg.png");
  for (ImageHandle& label : Resources.PanelLabelImages) label = -1;
  for (int knob = KnobRed; knob < KnobEnd; ++knob)
    if (const char* file = FindKnob(knob)->labelImage)
      Resources.PanelLabelImages[knob] = LoadSystemImage(file);
  for (int layer = 0; layer < LayerCount; ++layer)
    Resources.PanelLabelImages[FirstLayerLabel + layer] = LoadSystemImage(LayerLabelFiles[layer]);
  Resources.BarBodyImage = LoadSystemImage("bar - body.png");
  Resources.BarEdgeImage = LoadSystemImage("bar - edge.png");
  Resources.WaveformLabelImage = LoadSystemImage("text - waveform.png");
  Resources.CreditTitleLabelImage = LoadSystemImage("text - credit title.png");
  Resources.GuidanceLabelImage = LoadSystemImage("text - guidance.png");
  Resources.WaveformBackImage = LoadSystemImage("back - waveform.png");
  Resources.PlaylistLabelImage = LoadSystemImage("text - playlist.png");
  {
    char path[1024];
    SystemPath("cursor - arrow.png", path, sizeof path);
    if (!path[0] || LoadImageTiles(path, 4, 1, 4, 100, 50, Resources.ArrowCursorImages) != 0)
      for (ImageHandle& tile : Resources.ArrowCursorImages) tile = -1;
  }
  Resources.KnobCursorImage = LoadSystemImage("cursor - knob.png");
  Resources.SeekbarCursorImage = LoadSystemImage("cursor - seekbar.png");

  Resources.FaceSurface = MakeSurface(ScreenWidth, ScreenHeight);

  SetDefaultFont(MinchoFace, 16, 1);
  Resources.ValueFont = CreateFont(MinchoFace, 20, -1, 1);
  Resources.LabelFont = CreateFont(MinchoFace, 20, -1, 1);
  Resources.TextFont = CreateFont(MinchoFace, 16, 5, 1);
  Resources.ClockFont = CreateFont(ImpactFace, 12, -1, 1);

  for (int layer = 0; layer < LayerCount; ++layer) {
    ClearFileList(&ImagePools[layer].files);
    ScanFolder(&ImagePools[layer].files, LayerFolders[layer], ScanKind::Images);
  }
  ChooseImagesForSong();
}

void ResetResourcesModule() {
  // Handles only: the platform's shutdown releases what they named.
  Resources = ResourcesState();
}
