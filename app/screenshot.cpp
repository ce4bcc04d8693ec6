#include "app/screenshot.h"

#include <cstdio>

#include "platform/file.h"
#include "platform/gfx.h"
#include "platform/sys.h"

void TakeScreenshot(int format) {
  static const char folder[] = "screen shot";
  if (!FolderExists(folder)) MakeFolder(folder);
  // Without the folder every name would stay the folder's own: nothing to write.
  if (!FolderExists(folder)) return;
  const char* ext = format == 1 ? "jpg" : format == 2 ? "png" : "bmp";
  ImageFileFormat kind = format == 1 ? FormatJpeg : format == 2 ? FormatPng : FormatBmp;
  int param = format == 1 ? 85 : format == 2 ? 9 : 0;
  DateTime t{};
  GetLocalDateTime(&t);
  char path[260];
  for (int i = 1; i < 100; ++i) {
    int n = std::snprintf(path, sizeof path, "%s/%04dy%02dm%02dd%02dh%02dm%02ds_%d.%s", folder,
                          t.year, t.month, t.day, t.hour, t.minute, t.second, i, ext);
    if (n < 0 || n >= (int)sizeof path) return;
    // Taking the name and making the file are one step, so a file that
    // appears meanwhile is not replaced either.
    int made = CreateNewFile(path);
    if (made == 1) continue;
    if (made != 0) return;
    if (SaveDrawTargetRectInBackground(path, 0, 0, ScreenWidth, ScreenHeight, kind, param) != 0)
      RemoveFile(path);
    return;
  }
}
