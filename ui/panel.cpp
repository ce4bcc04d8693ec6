#include "ui/panel.h"

// The control panel comes with a later part of the system.
void DrawControlPanel() {}
