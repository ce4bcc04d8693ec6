#include "app/screenshot.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "platform/file.h"
#include "platform/gfx.h"
#include "platform/sys.h"

namespace {

// One line on stderr, at most every two seconds: a held F12 asks every frame.
void ReportShotProblem(const char* what, const char* path, const char* why) {
  int now = GetNowMs();
  if (App.ShotReportedMs >= 0 && (int)(((unsigned)now - (unsigned)App.ShotReportedMs) & 0x7FFFFFFFu) < 2000)
    return;
  App.ShotReportedMs = now;
  char folder[1024] = "";
  GetWorkingFolder(folder, sizeof folder);
  std::fprintf(stderr, "vj-vorel: no screenshot: %s '%s' in '%s'%s%s\n", what, path, folder, why ? ": " : "",
               why ? why : "");
}

}  // namespace

void TakeScreenshot(int format) {
  static const char folder[] = "screen shot";
  // Without the folder every name would stay the folder's own: nothing to write.
  if (!FolderExists(folder) && MakeFolder(folder) != 0) {
    ReportShotProblem("cannot make the folder", folder, std::strerror(errno));
    return;
  }
  const char* ext = format == 1 ? "jpg" : format == 2 ? "png" : "bmp";
  ImageFileFormat kind = format == 1 ? FormatJpeg : format == 2 ? FormatPng : FormatBmp;
  int param = format == 1 ? 85 : format == 2 ? 9 : 0;
  DateTime t{};
  GetLocalDateTime(&t);
  char path[260], part[260];
  for (int i = 1; i < 100; ++i) {
    int n = std::snprintf(path, sizeof path, "%s/%04dy%02dm%02dd%02dh%02dm%02ds_%d.%s", folder,
                          t.year, t.month, t.day, t.hour, t.minute, t.second, i, ext);
    if (n < 0 || n >= (int)sizeof path) return;
    // The picture is written under a hidden name beside its own and renamed
    // when complete. Taking that name is one step, so a shot still being
    // written keeps its name from the next one; its own name is tested after
    // that, and the rename never replaces a file either.
    n = std::snprintf(part, sizeof part, "%s/.%s.part", folder, path + sizeof folder);
    if (n < 0 || n >= (int)sizeof part) return;
    int made = CreateNewFile(part);
    if (made == 1) continue;
    if (made != 0) {
      ReportShotProblem("cannot write into the folder", folder, std::strerror(errno));
      return;
    }
    if (PathExists(path)) {
      RemoveFile(part);
      continue;
    }
    int queued = SaveDrawTargetRectInBackground(part, 0, 0, ScreenWidth, ScreenHeight, kind, param, path);
    if (queued != 0) RemoveFile(part);
    if (queued == 1) {
      char why[160];
      std::snprintf(why, sizeof why,
                    "%d pictures wait to be written, so this frame's shot is skipped; JPEG or BMP "
                    "(#SHOTFILEFORMAT 1 or 0) keep up with a held F12",
                    BackgroundSaveSlots);
      ReportShotProblem("the writer is behind in the folder", folder, why);
    }
    return;
  }
}
