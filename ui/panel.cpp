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

// The label images are indexed by selection.
static_assert(PanelScenery == FirstLayerLabel);

namespace {

// A name table's entry, or an empty text for a value out of its range (a
// script may set any number).
template <int Count>
const char* NameOf(const char (&table)[Count][16], int index) {
  return index >= 0 && index < Count ? table[index] : "";
}

// The interface's name for the value of a knob that the panel shows by name.
const char* ValueName(int knob, int value) {
  const ResourcesState& res = Resources;
  switch (knob) {
    case KnobWaveformChannel: return NameOf(res.ChannelNames, value);
    case KnobWaveformDirection: return NameOf(res.DirectionNames, value);
    case KnobWaveformColor: return NameOf(res.ColorNames, value);
    case KnobWaveformLayer: return NameOf(res.LayerNames, value);
    default: return "";
  }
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
  SetBlendMode(BlendMode::MultiplyAlpha, 128);
  DrawImageStretched(320 - h, y, 320 + h, y + 30, res.BarBodyImage, 0);
  DrawImageMirrored(306 - h, y, res.BarEdgeImage, 0);
  DrawImage(320 + h, y, res.BarEdgeImage, 0);
}

void DrawWaveformPanel() {
  const ResourcesState& res = Resources;
  SetScaleFilter(ScaleFilter::Bilinear);
  SetBlendMode(BlendMode::MultiplyAlpha, 128);
  DrawImageRotated(320, 390, 1.0, 0.0, res.WaveformBackImage, 0, 0);
  SetBlendMode(BlendMode::Additive, 255);
  DrawImageRotated(320, 325, 1.0, 0.0, res.WaveformLabelImage, 0, 0);
  for (int row = 0; row < WaveformRowCount; ++row) {
    const KnobRow& knob = *FindKnob(WaveformKnob(row));
    const int value = GetWaveformSetting(row);
    char number[16];
    const char* text = number;
    if (knob.format == KnobNamed)
      text = ValueName(knob.id, value);
    else
      FormatKnobValue(knob.id, value, number, sizeof number);
    const ColorValue color = Input.WaveformItem == row ? res.TextColor : res.DimTextColor;
    const int y = 350 + 20 * row;
    DrawText(216, y, knob.rowLabel, color, res.LabelFont);
    DrawText(340, y, text, color, res.LabelFont);
  }
}

void DrawControlPanel() {
  const ResourcesState& res = Resources;
  const int selection = Input.PanelSelection;
  const bool badge = selection > PanelNothing && selection < PanelWaveform;
  SetScaleFilter(ScaleFilter::Nearest);
  if (badge) {
    SetBlendMode(BlendMode::MultiplyAlpha, 128);
    DrawImageRotated(320, 390, 1.0, 0.0, res.PanelBackImage, 0, 0);
  }
  SetBlendMode(BlendMode::Additive, 255);
  KnobLimit limit = KnobLimit::WithinLimits;
  if (IsKnobSelection(selection)) {
    char text[32];
    limit = FormatKnobValue(selection, GetKnob(selection), text, sizeof text);
    const int width = GetTextWidth(text, res.ValueFont);
    DrawText(320 - width / 2, 421, text, res.TextColor, res.ValueFont);
  } else if (IsLayerSelection(selection)) {
    char name[256];
    CurrentImageName(SelectedLayer(selection), name);
    const int width = GetTextWidth(name, res.LabelFont);
    DrawLabelBar(416, width);
    SetBlendMode(BlendMode::Additive, 255);
    DrawText(320 - width / 2, 421, name, res.TextColor, res.LabelFont);
  } else if (selection == PanelWaveform) {
    DrawWaveformPanel();
  }
  if (badge) {
    SetBlendMode(BlendMode::Additive, 255);
    if (selection <= PanelFace) DrawImageRotated(320, 360, 1.0, 0.0, res.PanelLabelImages[selection], 0, 0);
    SetBlendMode(BlendMode::Opaque, 0);
    DrawImageRotated(320, 412, 0.25, 0.0, res.ArrowCursorImages[limit == KnobLimit::AtMaximum ? 2 : 0], 1, 0);
    DrawImageRotated(320, 452, 0.25, 0.0, res.ArrowCursorImages[limit == KnobLimit::AtMinimum ? 3 : 1], 1, 0);
  }
  SetBlendMode(BlendMode::Opaque, 0);
}
