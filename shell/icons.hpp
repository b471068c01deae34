#pragma once
// The program's own icon (config/icons: the drawing and its PNG renderings), built into the
// program so that a lone executable can still install it for the desktop and show it on its
// windows.
#include <span>

namespace lumivane::shell {

struct IconFile {
  int size;  // pixels of a square PNG; 0 for the scalable drawing (SVG)
  std::span<const unsigned char> bytes;
};

// Every rendering, smallest first, then the drawing.
std::span<const IconFile> icon_files();

}  // namespace lumivane::shell
