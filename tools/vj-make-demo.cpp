// Generates the demo show (songs with scripts, layer images, config.ini):
// vj-make-demo DIR
#include <cstdio>
#include <string>

#include "platform/sys.h"
#include "tools/common/demo_show.h"

// Exits with 2 on wrong usage, 1 when the platform fails to start or the show cannot be made, and
// 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vj-make-demo DIR\n");
    return 2;
  }
  // Chosen before PlatformInit, which then starts on this backend.
  UseVirtualBackend(1);
  if (PlatformInit() != 0) {
    std::fprintf(stderr, "vj-make-demo: platform start failed: %s\n", PlatformLastError());
    return 1;
  }
  std::string error;
  int result = content::MakeDemoShow(argv[1], content::DemoOptions{}, &error);
  // The platform shuts down before the result is checked, on success and failure alike.
  PlatformShutdown();
  if (result != 0) {
    std::fprintf(stderr, "vj-make-demo: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
