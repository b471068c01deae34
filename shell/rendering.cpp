#include "shell/rendering.hpp"

#include <fcntl.h>
#include <glib.h>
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

ScopedEnv::ScopedEnv(const char* name, const char* value, UsersValue users) : name_(name), set_(value != nullptr) {
  if (!set_) return;
  const char* old = g_getenv(name);
  if (old && users == UsersValue::Kept) {
    set_ = false;
    return;
  }
  if (old) old_ = old;
  g_setenv(name, value, TRUE);
}

ScopedEnv::~ScopedEnv() {
  if (!set_) return;
  if (old_) {
    g_setenv(name_, old_->c_str(), TRUE);
  } else {
    g_unsetenv(name_);
  }
}

// The dispatch library takes its drivers from this list of description files when it is set,
// before any folder of them; an empty file describes none.
EglHiddenFromThisProcess::EglHiddenFromThisProcess(Rendering rendering)
    : driver_list_("__EGL_VENDOR_LIBRARY_FILENAMES", rendering == Rendering::Software ? "/dev/null" : nullptr,
                   ScopedEnv::UsersValue::Replaced) {}

}  // namespace lumivane::shell
