#pragma once
// Shares of the log file. Each share bounds what its records may add to the file; past it
// they are left out of the file (the pages still get them) and one record, the share's
// notice, says so. The program's own info records have one (Logger::kRunLimit), its own
// warnings and errors one far larger, and a caller may keep one of its own for records that
// come from outside (a Claude Code run's prompts and copied output), so that one verbose
// source fills its own share and silences nothing else. A share may lie within a wider one
// (each run's within the share of all runs of a start): what it writes counts in both, and
// once the wider one is full it writes nothing more.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/logger.hpp"

namespace lumivane {

// What the program's own warnings and errors may add from one start to the next: enough for
// days of faults after any number of verbose runs, yet a fault that repeats without end
// cannot fill the disk.
inline constexpr std::uintmax_t kLogWarningLimit = 64 * 1024 * 1024;

class LogBudget {
 public:
  LogBudget(std::uintmax_t limit, std::string notice, std::shared_ptr<LogBudget> within = nullptr)
      : limit_(limit), notice_(std::move(notice)), within_(std::move(within)) {}

  std::uintmax_t limit() const { return limit_; }

 private:
  friend struct LogBudgetAccess;  // the log, under its lock
  std::uintmax_t limit_;
  std::string notice_;
  std::shared_ptr<LogBudget> within_;
  std::uintmax_t written_ = 0;
  bool reached_ = false;
};

// As Logger::write and log_with_category, counted against `budget` (none: the program's own
// share of the record's level).
void log_record(LogBudget* budget, LogLevel level, std::string_view target, std::string_view message);
void log_with_category(std::string_view category, std::string_view message, std::optional<std::string_view> details,
                       LogBudget* budget);

}  // namespace lumivane
