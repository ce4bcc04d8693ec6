#include <cstdio>

#include "app/app.h"
#include "platform/sys.h"

int main() {
  int result = RunProgram();
  if (result != 0) {
    const char* why = PlatformLastError();
    std::fprintf(stderr, "vj-vorel: %s\n", why && *why ? why : "cannot start");
  }
  return result;
}
