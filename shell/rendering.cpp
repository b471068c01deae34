#include "shell/rendering.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace lumivane::shell {

Rendering choose_rendering(const std::filesystem::path& dri) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dri, ec);
  if (ec) return Rendering::Software;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!it->path().filename().string().starts_with("renderD")) continue;
    // A node the user may not open (no "render" group) is as good as none: WebKit would fall
    // back to the software driver anyway.
    int fd = ::open(it->path().c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
      ::close(fd);
      return Rendering::WebKitDefault;
    }
  }
  return Rendering::Software;
}

std::filesystem::path render_node_folder() {
  const char* v = std::getenv("LUMIVANE_RENDER_NODES");
  return v && *v ? std::filesystem::path(v) : std::filesystem::path("/dev/dri");
}

}  // namespace lumivane::shell
