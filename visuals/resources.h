// Interface resources: surfaces, colours, name tables, interface images, fonts.
#pragma once
#include "platform/gfx.h"
#include "platform/text.h"

extern ImageHandle Canvas, FaceSurface;
extern ColorValue NamedColors[16];
extern ColorValue TextColor, DimTextColor;
extern char ChannelNames[3][16];
extern char DirectionNames[4][16];
extern char ColorNames[16][16];
extern char LayerNames[6][16];

extern ImageHandle PanelBackImage;
extern ImageHandle PanelLabelImages[25];  // 1..10 knobs, 20..24 layers
extern ImageHandle BarBodyImage, BarEdgeImage;
extern ImageHandle WaveformLabelImage, CreditTitleLabelImage, GuidanceLabelImage;
extern ImageHandle WaveformBackImage, PlaylistLabelImage;
extern ImageHandle ArrowCursorImages[4];
extern ImageHandle KnobCursorImage, SeekbarCursorImage;
extern FontHandle ValueFont, LabelFont, TextFont, ClockFont;

// The folder the interface files are read from: "system" when the working
// directory has one, else the built or installed copy.
const char* SystemFolder();
// SystemFolder() + "/" + name into out (at least 1024 bytes).
void SystemPath(const char* name, char* out, int outSize);

void LoadInterfaceResources();
void ResetResourcesModule();
