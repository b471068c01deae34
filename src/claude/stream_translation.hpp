#pragma once
// Claude Code's stream-json output turned into "claude:stream" events for the pages.
//
// Every stdout line becomes, in this order, an optional "session_info" (the first session
// id of the run), an optional "tool_metadata" and exactly one converted message; a line
// that is not JSON becomes one "tool_metadata" or one "raw". Every stderr line becomes one
// "error". The pages fold these messages into the chat, so the field order of each message
// is fixed: "type" first, then the variant's fields.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/fifo_mutex.hpp"
#include "core/json_record.hpp"
#include "core/log_budget.hpp"
#include "runtime/app_handle.hpp"

namespace lumivane {

// The name, description and closing words Claude Code prints after writing a tool.
struct ToolMetadataBlock {
  std::string name;
  std::string description;
  std::optional<std::string> conclusion;
};

// A planning run's latest result text: written by the stdout reader, read by the waiter for
// "claude:session-ended". FIFO so the waiter's turn is not overtaken by a burst of results.
struct PlanResultBuffer {
  FifoMutex mu;
  std::string text;
};

// `value` must be an object whose "tool_metadata" holds string "name" and "description".
std::optional<ToolMetadataBlock> extract_tool_metadata(const json& value);
// The block inside free text: from the first "{" to the last "}", parsed as JSON.
std::optional<ToolMetadataBlock> tool_metadata_in_text(std::string_view text);
// The first string among session_id, message.session_id, metadata.session_id,
// conversation.id and (for "session_started" messages) id.
std::optional<std::string> extract_session_id(const json& message);
// Exactly one stream message for one parsed stdout message.
ojson convert_stream_message(const json& message);

ojson tool_metadata_message(const ToolMetadataBlock& block);
ojson raw_message(std::string content);
ojson error_message(std::string message);
ojson session_info_message(std::string session_id, std::string project_id);

// The longest line of Claude Code output that is read (a whole file read back is a few
// megabytes at most); a longer one is left out, so one line cannot fill the memory.
inline constexpr std::size_t kMaxOutputLine = 8 * 1024 * 1024;

// Splits a byte stream into lines: "\n" ends a line and a "\r" right before it goes too;
// a last line without "\n" is delivered by finish(). A line longer than `max_line` bytes is
// not kept: `on_dropped` hears its length when it ends, and the next line is read as usual.
class LineSplitter {
 public:
  using Sink = std::function<void(std::string_view line)>;
  using Dropped = std::function<void(std::size_t bytes)>;
  explicit LineSplitter(Sink sink, std::size_t max_line = kMaxOutputLine, Dropped on_dropped = nullptr)
      : sink_(std::move(sink)), on_dropped_(std::move(on_dropped)), max_line_(max_line) {}
  void feed(std::string_view bytes);
  void finish();

 private:
  void end_dropped();

  Sink sink_;
  Dropped on_dropped_;
  std::size_t max_line_;
  std::string pending_;
  bool dropping_ = false;    // the line being read is too long and left out
  std::size_t dropped_ = 0;  // its bytes so far
};

// Whether a run's output may still reach the pages (no gate: always). It is closed when the run is taken out
// of its slot (cancelled, replaced, stopped): what its readers still find in the pipes then
// goes nowhere, so no event of an ended run follows a later run's start.
struct StreamGate {
  std::mutex mu;
  bool open = true;
  void close() {
    std::lock_guard lock(mu);
    open = false;
  }
};

// What the stdout reader of one run carries from line to line.
struct StdoutRun {
  std::string workspace_id;
  std::string project_path;
  std::shared_ptr<PlanResultBuffer> plan;  // planning runs only
  bool session_found = false;
};

// What the log file takes of one run: the prompts and the output copied to it. A verbose run
// fills its own share, never what the program's own records or a later run may still add.
// Each run's share lies within one for all runs of a start (ClaudeProcessState), so that many
// verbose runs do not fill the disk before the next start either.
inline constexpr std::uintmax_t kRunLogLimit = 4 * 1024 * 1024;
inline constexpr std::uintmax_t kAllRunsLogLimit = 16 * 1024 * 1024;
std::shared_ptr<LogBudget> make_all_runs_log_budget();
std::shared_ptr<LogBudget> make_run_log_budget(std::shared_ptr<LogBudget> all_runs);

// Handles one stdout line (raw bytes: invalid UTF-8 is replaced, never fatal). Sends the
// line's events before it returns; the first session id is also saved to the session memory
// by a task of its own. The log gets a line of ordinary size whole, a longer one as its type
// and size only, within the run's share `log` (none: the program's own).
void handle_stdout_line(AppHandle& app, StdoutRun& run, std::string_view line,
                        const std::shared_ptr<StreamGate>& gate = nullptr, LogBudget* log = nullptr);
// Logs the line as an error (cut short when long) and sends it as an "error" message.
void handle_stderr_line(AppHandle& app, std::string_view line, const std::shared_ptr<StreamGate>& gate = nullptr,
                        LogBudget* log = nullptr);
// The "error" message for an output line that was too long to be read.
void report_dropped_line(AppHandle& app, std::size_t bytes, const std::shared_ptr<StreamGate>& gate = nullptr);

}  // namespace lumivane
