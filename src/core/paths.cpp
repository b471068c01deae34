#include "core/paths.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/fd.hpp"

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

int read_whole_file(const std::filesystem::path& file, std::string& out) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errno;
  std::array<char, 65536> buf;
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
}

std::optional<AtomicWriteFailure> atomic_replace_file(const std::filesystem::path& file, std::string_view bytes,
                                                     mode_t mode) {
  auto dir = file.parent_path();
  if (dir.empty()) dir = ".";
  std::string tmp = (dir / ("." + file.filename().string() + ".tmp-XXXXXX")).string();
  UniqueFd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (!fd.valid()) return AtomicWriteFailure{AtomicWriteStep::Create, errno};
  auto fail = [&](AtomicWriteStep step, int err) {
    fd.reset();
    ::unlink(tmp.c_str());
    return AtomicWriteFailure{step, err};
  };
  if (::fchmod(fd.get(), mode) != 0) return fail(AtomicWriteStep::Mode, errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(AtomicWriteStep::Write, errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return fail(AtomicWriteStep::Write, errno);
  if (fd.close() != 0) return fail(AtomicWriteStep::Write, errno);
  if (::rename(tmp.c_str(), file.c_str()) != 0) return fail(AtomicWriteStep::Replace, errno);
  // Without this the rename itself may not survive a power loss.
  if (UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); d.valid()) ::fsync(d.get());
  return std::nullopt;
}

Result<void> atomic_write_file(const std::filesystem::path& file, std::string_view bytes, mode_t mode) {
  auto dir = file.parent_path();
  if (dir.empty()) dir = ".";
  if (auto r = create_private_dir(dir); !r) return r;
  if (auto failed = atomic_replace_file(file, bytes, mode)) return Err(os_error_text(failed->err));
  return {};
}

}  // namespace lumivane
