#pragma once
// How pages are drawn. Without a GPU, WebKit's accelerated path runs on a software GL driver:
// it costs tens of MiB in every process and part of the start, and draws nothing better than
// WebKit's own software path. So the GPU path is used only where a render node can be opened.
#include <filesystem>

namespace lumivane::shell {

enum class Rendering {
  WebKitDefault,  // a GPU is there: WebKit decides
  Software,       // no usable render node: never composite on the GPU
};

// `dri` is the folder holding the render nodes ("/dev/dri" on a normal system).
Rendering choose_rendering(const std::filesystem::path& dri);

// The folder whose render nodes count: LUMIVANE_RENDER_NODES when set (tests use it to try
// both paths on one machine), else /dev/dri.
std::filesystem::path render_node_folder();

}  // namespace lumivane::shell
