#include "visuals/resources.h"

#include <cstdio>

ImageHandle Canvas = -1, FaceSurface = -1;
ColorValue NamedColors[16];
ColorValue TextColor, DimTextColor;
char ChannelNames[3][16], DirectionNames[4][16], ColorNames[16][16], LayerNames[6][16];
ImageHandle PanelBackImage = -1, PanelLabelImages[25], BarBodyImage = -1, BarEdgeImage = -1;
ImageHandle WaveformLabelImage = -1, CreditTitleLabelImage = -1, GuidanceLabelImage = -1;
ImageHandle WaveformBackImage = -1, PlaylistLabelImage = -1, ArrowCursorImages[4];
ImageHandle KnobCursorImage = -1, SeekbarCursorImage = -1;
FontHandle ValueFont = -1, LabelFont = -1, TextFont = -1, ClockFont = -1;
const char* SystemFolder() { return "system"; }
void SystemPath(const char* name, char* out, int outSize) {
  std::snprintf(out, outSize, "%s/%s", SystemFolder(), name);
}
void LoadInterfaceResources() {}
void ResetResourcesModule() {}
