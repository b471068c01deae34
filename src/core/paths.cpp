#include "core/paths.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace lumivane {

Paths Paths::from_env(const std::function<std::optional<std::string>(const char*)>& getenv) {
  Paths p;
  auto nonempty = [&](const char* name) -> std::optional<std::string> {
    auto v = getenv(name);
    if (v && !v->empty()) return v;
    return std::nullopt;
  };
  if (auto h = nonempty("HOME")) {
    p.home = *h;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    p.home = pw->pw_dir;
  } else {
    p.home = "/";
  }
  // XDG says relative values are invalid and must be ignored.
  auto xdg = [&](const char* name, const std::filesystem::path& fallback) {
    auto v = nonempty(name);
    if (v && std::filesystem::path(*v).is_absolute()) return std::filesystem::path(*v);
    return fallback;
  };
  p.data_home = xdg("XDG_DATA_HOME", p.home / ".local" / "share");
  p.state_home = xdg("XDG_STATE_HOME", p.home / ".local" / "state");
  p.config_home = xdg("XDG_CONFIG_HOME", p.home / ".config");
  p.temp = xdg("TMPDIR", "/tmp");
  return p;
}

Paths Paths::from_env() {
  return from_env([](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  });
}

Result<void> create_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    auto r = create_private_dir(dir.parent_path());
    if (!r) return r;
  }
  if (::mkdir(dir.c_str(), 0700) != 0) {
    int err = errno;
    // Another thread may have made it meanwhile; anything else in the way is an error.
    if (err != EEXIST || !std::filesystem::is_directory(dir, ec))
      return Err(os_error_text(err == EEXIST ? ENOTDIR : err));
  }
  return {};
}

std::string os_error_text(int err) {
  return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release_close() {
    int r = ::close(fd_);
    fd_ = -1;
    return r;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

}  // namespace

Result<void> atomic_write_file(const std::filesystem::path& file, std::string_view bytes, mode_t mode) {
  auto dir = file.parent_path();
  if (dir.empty()) dir = ".";
  if (auto r = create_private_dir(dir); !r) return r;
  std::string tmpl = (dir / ("." + file.filename().string() + ".tmp-XXXXXX")).string();
  Fd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (fd.get() < 0) return Err(os_error_text(errno));
  std::string tmp = tmpl;
  auto fail = [&](int err) -> Result<void> {
    fd.reset();
    ::unlink(tmp.c_str());
    return Err(os_error_text(err));
  };
  if (::fchmod(fd.get(), mode) != 0) return fail(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (fd.release_close() != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Err(os_error_text(err));
  }
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Err(os_error_text(err));
  }
  // Without this the rename itself may not survive a power loss.
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() >= 0) ::fsync(dfd.get());
  return {};
}

}  // namespace lumivane
