#include "core/logger.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "core/fd.hpp"
#include "core/paths.hpp"

namespace lumivane {
namespace {

const char* level_name(LogLevel l) {
  switch (l) {
    case LogLevel::Error:
      return "ERROR";
    case LogLevel::Warn:
      return "WARN";
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Debug:
      return "DEBUG";
    case LogLevel::Trace:
      return "TRACE";
  }
  return "INFO";
}

// The logging facility is process-wide by nature: every module writes to the same two sinks.
struct Sinks {
  std::mutex mu;
  std::FILE* file = nullptr;
  std::filesystem::path path;
  bool over_limit = false;
  Logger::PageSink page;
};

Sinks& sinks() {
  static Sinks s;
  return s;
}

}  // namespace

Result<void> Logger::init(const std::filesystem::path& log_dir) {
  if (auto r = create_private_dir(log_dir); !r) return Err("Failed to create log folder: " + r.error());
  auto path = log_dir / kFileName;
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!fd.valid()) return Err("Failed to open log file: " + path.string());
  std::FILE* f = ::fdopen(fd.get(), "a");
  if (!f) return Err("Failed to open log file: " + path.string());
  const int stream_fd = fd.release();  // the stream owns it now
  struct stat st {};
  bool over = ::fstat(stream_fd, &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > kSizeLimit;
  auto& s = sinks();
  std::lock_guard lock(s.mu);
  if (s.file) std::fclose(s.file);
  s.file = f;
  s.path = path;
  s.over_limit = over;
  return {};
}

void Logger::apply_size_rule() {
  auto& s = sinks();
  std::lock_guard lock(s.mu);
  if (!s.file || !s.over_limit) return;
  s.over_limit = false;
  // Deleted and started anew, as at any start of the one instance; nothing else writes it now.
  if (::unlink(s.path.c_str()) != 0) return;
  UniqueFd fd(::open(s.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!fd.valid()) return;
  std::FILE* f = ::fdopen(fd.get(), "a");
  if (!f) return;
  fd.release();  // the stream owns it now
  std::fclose(s.file);
  s.file = f;
}

void Logger::set_page_sink(PageSink sink) {
  auto& s = sinks();
  std::lock_guard lock(s.mu);
  s.page = std::move(sink);
}

void Logger::reset_for_tests() {
  auto& s = sinks();
  std::lock_guard lock(s.mu);
  if (s.file) std::fclose(s.file);
  s.file = nullptr;
  s.page = nullptr;
}

std::string Logger::format_line(LogLevel level, std::string_view target, std::string_view message, std::time_t when) {
  std::tm tm{};
  gmtime_r(&when, &tm);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, target, level_name(level), message);
}

void Logger::write(LogLevel level, std::string_view target, std::string_view message) {
  if (level > LogLevel::Info) return;
  std::string line = format_line(level, target, message, std::time(nullptr));
  PageSink page;
  {
    auto& s = sinks();
    std::lock_guard lock(s.mu);
    page = s.page;
    if (s.file) {
      std::fwrite(line.data(), 1, line.size(), s.file);
      std::fputc('\n', s.file);
      std::fflush(s.file);
    }
  }
  // The page sink queues onto the main loop; it never blocks the writer.
  if (page) page(line, level);
}

void log_with_category(std::string_view category, std::string_view message, std::optional<std::string_view> details) {
  std::string text = fmt::format("[{}] {}", category, message);
  if (details) {
    text += " | Details: ";
    text += *details;
  }
  Logger::write(LogLevel::Info, "lumivane_lib::logger", text);
}

}  // namespace lumivane
