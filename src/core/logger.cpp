#include "core/logger.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/utf8.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>

#include "core/ever_lasting.hpp"
#include "core/fd.hpp"
#include "core/log_budget.hpp"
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
  // What the program's own records may still add to the file until the next start.
  LogBudget info = info_budget();
  LogBudget warnings = warning_budget();
  Logger::PageSink page;

  static LogBudget info_budget() {
    return LogBudget(Logger::kRunLimit,
                     fmt::format("The log reached the {} bytes that info records may add in one start: later ones "
                                 "are left out of the file until the next start, warnings and errors are still "
                                 "written",
                                 Logger::kRunLimit));
  }
  static LogBudget warning_budget() {
    return LogBudget(kLogWarningLimit,
                     fmt::format("The log reached the {} bytes that warnings and errors may add in one start: later "
                                 "ones are left out of the file until the next start",
                                 kLogWarningLimit));
  }
  void reset_budgets() {
    info = info_budget();
    warnings = warning_budget();
  }
};

// Never destroyed: a worker may still log while the process ends, after the destructors of
// statics have run, and the page sink it calls holds state of its own.
Sinks& sinks() {
  static EverLasting<Sinks> s;
  return s.get();
}

// A line feed of laid-out details that may stay one: the next line is indented or closes a
// bracket (and holds nothing else, but for a ","), as every line of indented JSON after the
// first does. Such a line can never be taken for the start of a record, which is "[".
bool layout_break(std::string_view text, std::size_t lf) {
  std::size_t next = lf + 1;
  if (next >= text.size()) return false;
  if (text[next] == ' ') return true;
  if (text[next] != '}' && text[next] != ']') return false;
  std::size_t after = next + 1;
  if (after < text.size() && text[after] == ',') ++after;
  return after == text.size() || text[after] == '\n';
}

std::string escaped(std::string_view text, bool keep_layout) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int64_t>(text.size());
  for (std::int64_t i = 0; i < n;) {
    const std::int64_t begin = i;
    UChar32 c;
    U8_NEXT(bytes, i, n, c);
    if (c < 0) {
      // Every byte of a broken sequence, as it was.
      for (std::int64_t k = begin; k < i; ++k) out += fmt::format("\\x{:02x}", bytes[k]);
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n' && keep_layout && layout_break(text, static_cast<std::size_t>(begin))) {
      out += '\n';
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else if ((c >= 0x80 && c <= 0x9f) || c == 0x2028 || c == 0x2029) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else {
      out.append(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(i - begin)));
    }
  }
  return out;
}

}  // namespace

struct LogBudgetAccess {
  // Writes one line to the file if `budget` and every share it lies within still allow it;
  // the first line past one of them is replaced by that share's notice (the widest one's when
  // it passes several). Called under the log's lock.
  static void write_line(std::FILE* file, LogBudget& budget, const std::string& line) {
    if (!file) return;
    LogBudget* passed = nullptr;
    for (LogBudget* share = &budget; share; share = share->within_.get()) {
      if (share->reached_) return;
      if (share->written_ + line.size() + 1 > share->limit_) passed = share;
    }
    std::string notice;
    const std::string* out = &line;
    if (passed) {
      passed->reached_ = true;
      notice = Logger::format_line(LogLevel::Warn, "lumivane_lib::logger", passed->notice_, std::time(nullptr));
      out = &notice;
    }
    std::fwrite(out->data(), 1, out->size(), file);
    std::fputc('\n', file);
    std::fflush(file);
    for (LogBudget* share = &budget; share; share = share->within_.get()) share->written_ += out->size() + 1;
  }
};

std::string Logger::escape(std::string_view text) { return escaped(text, false); }
std::string Logger::escape_keeping_layout(std::string_view text) { return escaped(text, true); }

Result<void> Logger::init(const std::filesystem::path& log_dir) {
  LV_TRY_VOID(create_private_dir(log_dir), "Failed to create log folder: ");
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
  s.reset_budgets();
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
  s.reset_budgets();
}

std::string Logger::format_line(LogLevel level, std::string_view target, std::string_view message, std::time_t when) {
  std::tm tm{};
  gmtime_r(&when, &tm);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, target, level_name(level), message);
}

namespace {
void write_text(LogLevel level, std::string_view target, const std::string& text, LogBudget* budget) {
  std::string line = Logger::format_line(level, target, text, std::time(nullptr));
  Logger::PageSink page;
  {
    auto& s = sinks();
    std::lock_guard lock(s.mu);
    page = s.page;
    if (!budget) budget = level <= LogLevel::Warn ? &s.warnings : &s.info;
    LogBudgetAccess::write_line(s.file, *budget, line);
  }
  // The page sink queues onto the main loop; it never blocks the writer.
  if (page) page(line, level);
}

void write_with_details(LogLevel level, std::string_view target, std::string_view message, std::string_view details,
                        LogBudget* budget) {
  if (level > LogLevel::Info) return;
  write_text(level, target, Logger::escape(message) + " | Details: " + Logger::escape_keeping_layout(details), budget);
}
}  // namespace

void Logger::write(LogLevel level, std::string_view target, std::string_view message) {
  log_record(nullptr, level, target, message);
}

void Logger::write_with_details(LogLevel level, std::string_view target, std::string_view message,
                                std::string_view details) {
  lumivane::write_with_details(level, target, message, details, nullptr);
}

void log_record(LogBudget* budget, LogLevel level, std::string_view target, std::string_view message) {
  if (level > LogLevel::Info) return;
  write_text(level, target, Logger::escape(message), budget);
}

void log_with_category(std::string_view category, std::string_view message, std::optional<std::string_view> details,
                       LogBudget* budget) {
  std::string text = fmt::format("[{}] {}", category, message);
  if (details) {
    write_with_details(LogLevel::Info, "lumivane_lib::logger", text, *details, budget);
  } else {
    log_record(budget, LogLevel::Info, "lumivane_lib::logger", text);
  }
}

void log_with_category(std::string_view category, std::string_view message, std::optional<std::string_view> details) {
  log_with_category(category, message, details, nullptr);
}

}  // namespace lumivane
