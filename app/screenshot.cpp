#include "app/screenshot.h"

// Screenshots come with a later part of the system.
void TakeScreenshot(int) {}
