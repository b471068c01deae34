#include "core/fd.hpp"

#include <string.h>
#include <unistd.h>

namespace lumivane {

int UniqueFd::close() {
  const int r = ::close(fd_);
  fd_ = -1;
  return r;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string os_error_text(int err) {
  char buf[256];
  // The GNU strerror_r: it answers a pointer to the text, in `buf` or a static string.
  const char* text = ::strerror_r(err, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

std::string os_error_text(const std::error_code& ec) { return os_error_text(ec.value()); }

}  // namespace lumivane
