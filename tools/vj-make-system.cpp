// Draws the program's system folder: vj-make-system DIR
#include <cstdio>
#include <string>

#include "platform/sys.h"
#include "tools/common/system_folder.h"

// Reads one folder argument and exits 2 on a wrong argument count, 1 when the platform cannot
// start or MakeSystemFolder fails, and 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vj-make-system DIR\n");
    return 2;
  }
  UseVirtualBackend(1);
  if (PlatformInit() != 0) {
    std::fprintf(stderr, "vj-make-system: platform start failed: %s\n", PlatformLastError());
    return 1;
  }
  std::string error;
  int result = content::MakeSystemFolder(argv[1], &error);
  // Shutdown runs before the report, so it happens whether MakeSystemFolder failed or not; error
  // is only printed when result is nonzero.
  PlatformShutdown();
  if (result != 0) {
    std::fprintf(stderr, "vj-make-system: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
