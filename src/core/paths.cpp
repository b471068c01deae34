#include "core/paths.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>

#include "core/ever_lasting.hpp"
#include "core/fd.hpp"
#include "core/utf8.hpp"

namespace lumivane {

namespace {

constexpr std::size_t kTempSuffix = 6;  // mkostemp's "XXXXXX"

// The temporary files that replacements of this process are writing now, by name (their
// random part makes a name unique whatever the folder). A name enters when its file is created
// and leaves after the rename or the clean-up, both under the lock, so a cleaner holding the
// lock never sees a file of a live write as a leftover.
struct InFlight {
  std::mutex mu;
  std::set<std::string> names;
};

// Never destroyed: a save may run on a detached worker that is still writing while the
// process ends, after the destructors of statics have run.
InFlight& in_flight() {
  static EverLasting<InFlight> f;
  return f.get();
}

std::string larger_than(std::size_t max_bytes) { return "larger than " + std::to_string(max_bytes) + " bytes"; }

}  // namespace

Result<void> check_write_size(std::string_view name, std::size_t size, std::size_t max_bytes) {
  if (size > max_bytes) return Err(std::string(name) + " would be " + larger_than(max_bytes));
  return {};
}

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

std::optional<FileReadFailure> read_regular_file(const std::filesystem::path& file, std::string& out,
                                                 std::size_t max_bytes) {
  auto os_failure = [](int err) { return FileReadFailure{err, os_error_text(err)}; };
  auto too_large = [&] { return FileReadFailure{0, larger_than(max_bytes)}; };
  // Opening some devices does something of its own; look before opening.
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return os_failure(errno);
  if (!S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return os_failure(EISDIR);
    return FileReadFailure{0, "not a regular file"};
  }
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return too_large();
  // Non-blocking, in case a pipe took the file's place since: its open must not wait for a writer.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return os_failure(errno);
  if (::fstat(fd.get(), &st) != 0) return os_failure(errno);
  if (!S_ISREG(st.st_mode)) return FileReadFailure{0, "not a regular file"};
  std::array<char, 65536> buf;
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    if (n == 0) break;
    // It may grow while we read.
    if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) return too_large();
    bytes.append(buf.data(), static_cast<std::size_t>(n));
  }
  out += bytes;
  return std::nullopt;
}

void remove_interrupted_replacements(const std::filesystem::path& dir, const std::vector<std::string>& names) {
  std::error_code ec;
  const uid_t me = ::geteuid();
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool ours = std::any_of(names.begin(), names.end(), [&](const std::string& target) {
      const std::string prefix = "." + target + std::string(kTempMarker);
      return name.size() == prefix.size() + kTempSuffix && name.starts_with(prefix) &&
             std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                         [](unsigned char c) { return std::isalnum(c) != 0; });
    });
    if (!ours) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me) continue;
    std::lock_guard lock(in_flight().mu);
    if (in_flight().names.count(name) == 0) ::unlink(it->path().c_str());
  }
}

std::optional<AtomicWriteFailure> atomic_replace_file(const std::filesystem::path& file, std::string_view bytes,
                                                      mode_t mode) {
  auto dir = file.parent_path();
  if (dir.empty()) dir = ".";
  std::string tmp = (dir / ("." + file.filename().string() + std::string(kTempMarker) + "XXXXXX")).string();
  UniqueFd fd;
  std::string tmp_name;
  {
    std::lock_guard lock(in_flight().mu);
    fd.reset(::mkostemp(tmp.data(), O_CLOEXEC));
    if (!fd.valid()) return AtomicWriteFailure{AtomicWriteStep::Create, errno};
    tmp_name = std::filesystem::path(tmp).filename().string();
    in_flight().names.insert(tmp_name);
  }
  struct Forget {
    const std::string& name;
    ~Forget() {
      std::lock_guard lock(in_flight().mu);
      in_flight().names.erase(name);
    }
  } forget{tmp_name};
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

bool exists_following_links(const std::filesystem::path& p) {
  std::error_code ec;
  auto st = std::filesystem::status(p, ec);
  return !ec && std::filesystem::exists(st);
}

bool exists_no_follow(const std::filesystem::path& p) {
  std::error_code ec;
  auto st = std::filesystem::symlink_status(p, ec);
  return !ec && std::filesystem::exists(st);
}

std::string path_text(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

Result<std::string> read_file_bytes(const std::filesystem::path& file, std::size_t max_bytes) {
  std::string out;
  if (auto failed = read_regular_file(file, out, max_bytes)) return Err(failed->text);
  return out;
}

Result<std::string> read_text_file(const std::filesystem::path& file, std::size_t max_bytes) {
  auto bytes = read_file_bytes(file, max_bytes);
  if (!bytes) return bytes;
  if (!is_valid_utf8(*bytes)) return Err("stream did not contain valid UTF-8");
  return bytes;
}

}  // namespace lumivane
