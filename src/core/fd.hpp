#pragma once
// A file descriptor closed on every path out, and the system's text for an errno value.
#include <string>
#include <system_error>
#include <utility>

namespace lumivane {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and answers close()'s result (0, or -1 with errno set): for a file just
  // written, where a failed close may be the first report of a failed write.
  int close();
  void reset(int fd = -1);
  // Hands the descriptor over to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// "No such file or directory (os error 2)". Safe on any thread (strerror is not).
std::string os_error_text(int err);
// The same for the error of a std::filesystem call.
std::string os_error_text(const std::error_code& ec);

}  // namespace lumivane
