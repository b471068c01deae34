// The pages' own log records: "log_to_terminal" writes them into the program's log.
#include <optional>
#include <string>

#include "commands/command_table.hpp"
#include "core/json_record.hpp"
#include "core/logger.hpp"
#include "runtime/dispatch.hpp"

namespace lumivane {

namespace {

// A record the pages send through "log_to_terminal".
struct LogMessage {
  std::string level;
  std::string category;
  std::string message;
  std::optional<json> details;

  static Result<LogMessage> from_json(const json& v);
};

Result<LogMessage> LogMessage::from_json(const json& v) {
  RecordReader r(v, "struct LogMessage", 4);
  LogMessage m;
  m.level = LV_TRY(r.req<std::string>("level"));
  m.category = LV_TRY(r.req<std::string>("category"));
  m.message = LV_TRY(r.req<std::string>("message"));
  m.details = LV_TRY(r.opt<json>("details"));
  LV_TRY_VOID(r.finish());
  return m;
}

// Writes the page's record: "[category] message " then " | Details: " and pretty JSON. The
// page's texts are escaped like every record's; the JSON keeps its layout.
void log_to_terminal(const LogMessage& log) {
  std::string text = "[" + log.category + "] " + log.message + " ";
  LogLevel level = log.level == "warn" ? LogLevel::Warn : log.level == "error" ? LogLevel::Error : LogLevel::Info;
  if (log.details) {
    Logger::write_with_details(level, "lumivane_lib::logger", text, dump_json_indented(*log.details));
  } else {
    Logger::write(level, "lumivane_lib::logger", text);
  }
}

}  // namespace

void register_shell_commands(CommandTable& t) {
  t.add("log_to_terminal", RunOn::Inline, [](Args& a, AppHandle&) -> Result<ojson> {
    auto log = LV_TRY(a.req<LogMessage>("log"));
    log_to_terminal(log);
    return null_value();
  });
}

}  // namespace lumivane
