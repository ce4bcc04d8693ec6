// Screenshots into the "screen shot" folder.
#pragma once

// Saves the picture of the current draw target as
// "screen shot/YYYYyMMmDDdHHhMMmSSs_N.ext" (format 1 JPEG, 2 PNG, else BMP),
// N the first free counter of that second. An existing file is never
// replaced. The picture is copied at once and encoded by the platform's
// background writer under a hidden name in the same folder
// (".YYYY...s_N.ext.part"), which becomes the shot's name once the file is
// complete; while that writer is a whole queue behind (PNG shots on every
// frame), the frame takes no shot rather than wait. A folder that cannot be
// made or written into is reported on stderr (at most every two seconds).
void TakeScreenshot(int format);
