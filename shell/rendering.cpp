#include "shell/rendering.hpp"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

extern char** environ;

namespace lumivane::shell {

namespace {

// The C library's setenv may free the array of variables that other threads read at any time
// (the session bus's, the engine's): a variable it has not seen reallocates the array. A start
// changes a few such variables while those threads run, and one of them now and then read
// freed memory and ended the program at its start. A change here makes a new array (and text)
// and points the process at it; the old ones are kept as long as the process lives, so a
// reader never meets freed memory. A start changes a handful: a few KiB.
struct Environment {
  std::mutex lock;
  std::deque<std::string> texts;
  std::deque<std::vector<char*>> arrays;
};

Environment& kept_environment() {
  // Never destroyed: a detached worker may read the environment while the process ends.
  static Environment& kept = *std::make_unique<Environment>().release();
  return kept;
}

}  // namespace

void change_environment(const char* name, const char* value) {
  auto& kept = kept_environment();
  std::lock_guard guard(kept.lock);
  std::string_view key(name);
  std::vector<char*> next;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    if (text.size() > key.size() && text.starts_with(key) && text[key.size()] == '=') continue;
    next.push_back(*entry);
  }
  if (value) next.push_back(kept.texts.emplace_back(std::string(key) + "=" + value).data());
  next.push_back(nullptr);
  environ = kept.arrays.emplace_back(std::move(next)).data();
}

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
  change_environment(name, value);
}

ScopedEnv::~ScopedEnv() {
  if (set_) change_environment(name_, old_ ? old_->c_str() : nullptr);
}

// The dispatch library takes its drivers from this list of description files when it is set,
// before any folder of them; an empty file describes none.
EglHiddenFromThisProcess::EglHiddenFromThisProcess(Rendering rendering)
    : driver_list_("__EGL_VENDOR_LIBRARY_FILENAMES", rendering == Rendering::Software ? "/dev/null" : nullptr,
                   ScopedEnv::UsersValue::Replaced) {}

}  // namespace lumivane::shell
