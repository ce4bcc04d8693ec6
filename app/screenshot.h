// Screenshots into the "screen shot" folder.
#pragma once

void TakeScreenshot(int format);
