#pragma once
// One log for the whole program: every record goes to the pages (as "log://log") and to
// "lumivane.log". Records below info are dropped.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/result.hpp"

namespace lumivane {

enum class LogLevel { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

class Logger {
 public:
  using PageSink = std::function<void(const std::string& line, LogLevel level)>;

  // Opens the log file for appending. Fails when the folder or the file cannot be made: the
  // program cannot start without its log.
  static Result<void> init(const std::filesystem::path& log_dir);
  // The size rule: a file that was over the limit when `init` opened it is started anew.
  // Only the instance that goes on running applies it, once it knows it does: a second start
  // that hands over to a running instance must not delete that instance's log.
  static void apply_size_rule();
  // The shell connects the pages once its windows exist.
  static void set_page_sink(PageSink sink);
  // Tests and benchmarks may run without a file.
  static void reset_for_tests();

  // The text may come from anywhere (a page, a child's output, a file name): what reaches the
  // sinks is `escape(message)`, so one record can never pass for another or for several.
  static void write(LogLevel level, std::string_view target, std::string_view message);
  // "message | Details: details", where the details keep their line layout (indented JSON):
  // a line feed stays one only where the next line is indented or closes a bracket, so no
  // line of the file that starts a record can come from the details.
  static void write_with_details(LogLevel level, std::string_view target, std::string_view message,
                                 std::string_view details);
  static std::string format_line(LogLevel level, std::string_view target, std::string_view message, std::time_t when);

  // A record's text as the log shows it: the backslash, control characters (C0, DEL, C1) and
  // the Unicode line and paragraph separators as escapes ("\\", "\x0a", "\u{85}",
  // "\u{2028}"), bytes that are not UTF-8 as "\xff". Reading the escapes back gives the text.
  static std::string escape(std::string_view text);
  // The same, but a line feed followed by a blank, or by "}" or "]" that ends its line, stays.
  static std::string escape_keeping_layout(std::string_view text);

  static constexpr std::uintmax_t kSizeLimit = 40000;
  // What the program's own info records may add from one start to the next; then one record
  // says so (warnings, errors and shares of their own: core/log_budget.hpp).
  static constexpr std::uintmax_t kRunLimit = 8 * 1024 * 1024;
  static constexpr const char* kFileName = "lumivane.log";
};

// Targets are "lumivane_lib" or "lumivane_lib::<module>".
template <class... A>
void log_info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  Logger::write(LogLevel::Info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void log_warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  Logger::write(LogLevel::Warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void log_error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  Logger::write(LogLevel::Error, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void log_debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  Logger::write(LogLevel::Debug, target, fmt::format(f, std::forward<A>(a)...));
}

// "[category] message", then " | Details: details" when there are details; info level on
// "lumivane_lib::logger".
void log_with_category(std::string_view category, std::string_view message,
                       std::optional<std::string_view> details = std::nullopt);

}  // namespace lumivane
