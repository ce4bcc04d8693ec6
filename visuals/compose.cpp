#include "visuals/compose.h"

double ComputeResponse(double, double, int) { return 0; }
LayerStrengths ComputeLayerStrengths() { return {}; }
int ToBlendStrength(double) { return 0; }
void ComposeFrame() {}
