// The program's own `system` folder: interface images, the start-up and
// shutdown sounds, the credit title and the guidance text. Everything is
// drawn or synthesised here; nothing is copied from elsewhere.
#pragma once
#include <string>

namespace content {

// Needs an initialised platform (images are saved and fonts measured through
// it). 0 ok; -1 with a one-line reason in *error.
int MakeSystemFolder(const std::string& dir, std::string* error);

}  // namespace content
