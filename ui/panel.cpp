#include "ui/panel.h"

#include <cstdio>
#include <cstring>

#include "platform/encoding.h"
#include "platform/file.h"
#include "platform/gfx.h"
#include "platform/text.h"
#include "settings/settings.h"
#include "ui/input.h"
#include "visuals/pools.h"
#include "visuals/resources.h"

namespace {

// "∞" in cp932.
constexpr const char* InfinityText = "\x81\x87";

constexpr const char* WaveformRowLabels[6] = {"Channel", "Interval", "Direction",
                                              "Color",   "Thickness", "Layer"};

// A name table's entry, or an empty text for a value out of its range (a
// script may set any number).
const char* NameOf(const char (*table)[16], int count, int index) {
  return index >= 0 && index < count ? table[index] : "";
}

bool IsUtf8Continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// A name cut at the entry's length limit may end inside a character; the
// partial character would turn into a replacement mark (or make UTF-8 text
// read as cp932), so it is dropped.
void DropCutCharacter(char* text) {
  const int n = (int)std::strlen(text);
  if (n == 0) return;
  const unsigned char* p = (const unsigned char*)text;
  if (IsValidUtf8(text, n)) return;
  // UTF-8: a lead byte and fewer continuation bytes than it announces.
  for (int start = n - 1; start >= 0 && start >= n - 3; --start) {
    if (IsUtf8Continuation(p[start])) continue;
    if (p[start] >= 0xC2 && p[start] <= 0xF4 && IsValidUtf8(text, start)) {
      text[start] = '\0';
      return;
    }
    break;
  }
  // cp932: a lead byte as the last character lost its trail byte.
  int i = 0, last = 0;
  while (i < n) {
    last = i;
    i += CharLengthCp932(p + i, n - i);
  }
  const unsigned char probe[2] = {p[last], 0x40};
  if (last == n - 1 && CharLengthCp932(probe, 2) == 2) text[last] = '\0';
}

}  // namespace

int KnobValue(int selection) {
  switch (selection) {
    case 1: return Settings.Red;
    case 2: return Settings.Green;
    case 3: return Settings.Blue;
    case 4: return Settings.Volume;
    case 5: return Settings.Decay;
    case 6: return Settings.Time;
    case 7: return Settings.Intensity;
    case 8: return Settings.Quickness;
    case 9: return Settings.Angle;
    case 10: return Settings.Pitch;
    default: return 0;
  }
}

int FormatKnobValue(int selection, int value, char* text, int size) {
  if (!text || size <= 0) return WithinLimits;
  int low = 0, high = 100;
  const char* fixed = nullptr;
  const char* format = "%d";
  switch (selection) {
    case 5: low = 1, high = 300; break;
    case 6:
      low = 1, high = 3601;
      if (value > 3600) fixed = InfinityText;
      break;
    case 9:
      high = 360;
      if (value >= 360) fixed = "Random";
      break;
    case 10:
      low = -12, high = 12;
      if (value != 0) format = "%+d";
      break;
    default: break;
  }
  if (fixed)
    std::snprintf(text, (size_t)size, "%s", fixed);
  else
    std::snprintf(text, (size_t)size, format, value);
  if (value <= low) return AtMinimum;
  if (value >= high) return AtMaximum;
  return WithinLimits;
}

void CurrentImageName(int layer, char out[256]) {
  out[0] = '\0';
  if (layer < 0 || layer >= LayerCount) return;
  char entry[256];
  entry[0] = '\0';
  ReadEntry(&ImagePools[layer].files, ImagePools[layer].current, entry);
  int end = (int)std::strlen(entry) - 4;  // the extension with its dot
  if (end < 0) end = 0;
  int start = (int)std::strlen(LayerFolders[layer]) + 1;  // the folder and its slash
  if (start > end) start = end;
  std::memcpy(out, entry + start, (size_t)(end - start));
  out[end - start] = '\0';
  DropCutCharacter(out);
}

void DrawLabelBar(int y, int width) {
  const ResourcesState& res = Resources;
  const int h = width > 0 ? width / 2 : 0;
  SetBlendMode(MultiplyAlpha, 128);
  DrawImageStretched(320 - h, y, 320 + h, y + 30, res.BarBodyImage, 0);
  DrawImageMirrored(306 - h, y, res.BarEdgeImage, 0);
  DrawImage(320 + h, y, res.BarEdgeImage, 0);
}

void DrawWaveformPanel() {
  const ResourcesState& res = Resources;
  SetScaleFilter(Bilinear);
  SetBlendMode(MultiplyAlpha, 128);
  DrawImageRotated(320, 390, 1.0, 0.0, res.WaveformBackImage, 0, 0);
  SetBlendMode(Additive, 255);
  DrawImageRotated(320, 325, 1.0, 0.0, res.WaveformLabelImage, 0, 0);
  const SettingsRecord& s = Settings;
  char interval[16], thickness[16];
  std::snprintf(interval, sizeof interval, "%d", s.WaveformInterval);
  std::snprintf(thickness, sizeof thickness, "%d", s.WaveformThickness);
  const char* values[6] = {NameOf(res.ChannelNames, 3, s.WaveformChannel), interval,
                           NameOf(res.DirectionNames, 4, s.WaveformDirection),
                           NameOf(res.ColorNames, 16, s.WaveformColor), thickness,
                           NameOf(res.LayerNames, 6, s.WaveformLayer)};
  for (int row = 0; row < 6; ++row) {
    const ColorValue color = Input.WaveformItem == row ? res.TextColor : res.DimTextColor;
    const int y = 350 + 20 * row;
    DrawText(216, y, WaveformRowLabels[row], color, res.LabelFont);
    DrawText(340, y, values[row], color, res.LabelFont);
  }
}

void DrawControlPanel() {
  const ResourcesState& res = Resources;
  const int selection = Input.PanelSelection;
  const bool badge = selection >= 1 && selection <= 29;
  SetScaleFilter(Nearest);
  if (badge) {
    SetBlendMode(MultiplyAlpha, 128);
    DrawImageRotated(320, 390, 1.0, 0.0, res.PanelBackImage, 0, 0);
  }
  SetBlendMode(Additive, 255);
  int limit = WithinLimits;
  if (selection >= 1 && selection <= 10) {
    char text[32];
    limit = FormatKnobValue(selection, KnobValue(selection), text, sizeof text);
    const int width = GetTextWidth(text, res.ValueFont);
    DrawText(320 - width / 2, 421, text, res.TextColor, res.ValueFont);
  } else if (selection >= 20 && selection <= 24) {
    char name[256];
    CurrentImageName(selection - 20, name);
    const int width = GetTextWidth(name, res.LabelFont);
    DrawLabelBar(416, width);
    SetBlendMode(Additive, 255);
    DrawText(320 - width / 2, 421, name, res.TextColor, res.LabelFont);
  } else if (selection == 30) {
    DrawWaveformPanel();
  }
  if (badge) {
    SetBlendMode(Additive, 255);
    if (selection < 25) DrawImageRotated(320, 360, 1.0, 0.0, res.PanelLabelImages[selection], 0, 0);
    SetBlendMode(Opaque, 0);
    DrawImageRotated(320, 412, 0.25, 0.0, res.ArrowCursorImages[limit == AtMaximum ? 2 : 0], 1, 0);
    DrawImageRotated(320, 452, 0.25, 0.0, res.ArrowCursorImages[limit == AtMinimum ? 3 : 1], 1, 0);
  }
  SetBlendMode(Opaque, 0);
}
