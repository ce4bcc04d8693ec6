// Draws the program's icon for the desktop's icon theme:
// vj-make-icons DIR writes DIR/SIZExSIZE/apps/vj-vorel.png for each size.
// The design is the window icon's: a violet disc, a white ring, a pink eye.
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/sys.h"
#include "tools/common/art.h"

namespace {

art::Picture DrawIcon(int size) {
  art::Picture p = art::MakePicture(size, size);
  const float s = size / 32.0f, c = size / 2.0f;
  art::FillShape(p, art::Circle(c, c, 15.5f * s), art::Hex(0x5A1E8C));
  art::FillShape(p, art::Ring(c, c, 11.25f * s, 1.25f * s), art::Hex(0xFFFFFF));
  art::FillShape(p, art::Circle(c, c, 5.0f * s), art::Hex(0xFF4FA0));
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vj-make-icons DIR\n");
    return 2;
  }
  UseVirtualBackend(1);
  if (PlatformInit() != 0) {
    std::fprintf(stderr, "vj-make-icons: platform start failed: %s\n", PlatformLastError());
    return 1;
  }
  int result = 0;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    const std::string folder =
        std::string(argv[1]) + "/" + std::to_string(size) + "x" + std::to_string(size) + "/apps";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (art::Save(DrawIcon(size), folder + "/vj-vorel.png", FormatPng, true) != 0) {
      std::fprintf(stderr, "vj-make-icons: cannot write %s\n", folder.c_str());
      result = 1;
    }
  }
  PlatformShutdown();
  return result;
}
