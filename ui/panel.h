// The control panel.
#pragma once

void DrawControlPanel();
