// Interface resources: surfaces, colours, name tables, interface images, fonts.
#pragma once
#include "platform/gfx.h"
#include "platform/text.h"

constexpr int FirstLayerLabel = 20;

// Made once at start-up by LoadInterfaceResources; -1 handles until then.
struct ResourcesState {
  ImageHandle Canvas = -1, FaceSurface = -1;
  ColorValue NamedColors[16] = {};
  ColorValue TextColor = 0, DimTextColor = 0;
  char ChannelNames[3][16] = {};
  char DirectionNames[4][16] = {};
  char ColorNames[16][16] = {};
  char LayerNames[6][16] = {};

  ImageHandle PanelBackImage = -1;
  // The control panel's labels: a knob's at its KnobId, an image layer's at
  // FirstLayerLabel + its VisualLayer.
  ImageHandle PanelLabelImages[25] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                      -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  ImageHandle BarBodyImage = -1, BarEdgeImage = -1;
  ImageHandle WaveformLabelImage = -1, CreditTitleLabelImage = -1, GuidanceLabelImage = -1;
  ImageHandle WaveformBackImage = -1, PlaylistLabelImage = -1;
  ImageHandle ArrowCursorImages[4] = {-1, -1, -1, -1};
  ImageHandle KnobCursorImage = -1, SeekbarCursorImage = -1;
  FontHandle ValueFont = -1, LabelFont = -1, TextFont = -1, ClockFont = -1;
};

extern ResourcesState Resources;

// The folder the interface files are read from: "system" when the working
// directory has one, else the built or installed copy.
const char* SystemFolder();
// The folder used when the show has no "system": the installed copy beside the
// program, else the one the build drew.
const char* SystemFolderOutsideShow();
// SystemFolder() + "/" + name into out (at least 1024 bytes).
void SystemPath(const char* name, char* out, int outSize);

void LoadInterfaceResources();
void ResetResourcesModule();
