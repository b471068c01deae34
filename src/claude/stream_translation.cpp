/*
 * Turns Claude Code's stream-json output into the events the pages receive as "claude:stream".
 * LineSplitter cuts the child's raw bytes into lines, drops any line over its limit and reports
 * that line's size. handle_stdout_line repairs each line to UTF-8, parses it leniently, logs it
 * within the run's LogBudget, records the session id once per run, and sends the converted message
 * through a StreamGate that can be closed. Conversion reports one piece of each message, and
 * anything it cannot read goes out as a "raw" message holding the line's JSON text.
 */
#include "claude/stream_translation.hpp"

#include <cmath>
#include <cstdint>
#include <mutex>

#include "claude/session_memory.hpp"
#include "core/log_budget.hpp"
#include "core/utf8.hpp"

namespace lumivane {
namespace {

constexpr const char* kTarget = "lumivane_lib::claude_process";
constexpr const char* kStreamEvent = "claude:stream";

// A member of an object, or nullptr when `v` is no object or lacks it.
const json* member(const json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// A member of the wrong type reads as absent here and in string_member.
const json* object_member(const json& v, const char* key) {
  const json* m = member(v, key);
  return m && m->is_object() ? m : nullptr;
}

const std::string* string_member(const json& v, const char* key) {
  const json* m = member(v, key);
  return m && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

// Token counts: a non-negative integer, kept modulo 2^32 as the pages' counters are 32-bit.
std::optional<std::uint32_t> token_count(const json& usage, const char* key) {
  const json* m = member(usage, key);
  if (!m) return std::nullopt;
  // A value above 2^32-1 wraps, e.g. 4294967297 becomes 1; negative numbers and floats give
  // nothing.
  if (m->is_number_unsigned()) return static_cast<std::uint32_t>(m->get<std::uint64_t>());
  if (m->is_number_integer()) {
    auto i = m->get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint32_t>(static_cast<std::uint64_t>(i));
  }
  return std::nullopt;
}

// Missing cache counts reach the pages as null, while usage_message turns missing input and output
// counts into 0.
ojson count_or_null(std::optional<std::uint32_t> c) { return c ? ojson(*c) : ojson(nullptr); }

ojson usage_message(const json& usage, std::optional<std::uint32_t> cache_write,
                    std::optional<std::uint32_t> cache_read, ojson total_cost) {
  ojson m = ojson::object();
  m["type"] = "usage";
  m["input_tokens"] = token_count(usage, "input_tokens").value_or(0);
  m["output_tokens"] = token_count(usage, "output_tokens").value_or(0);
  m["cache_write_tokens"] = count_or_null(cache_write);
  m["cache_read_tokens"] = count_or_null(cache_read);
  m["total_cost"] = std::move(total_cost);
  return m;
}

// Copies a value from the sorted json type into the order-keeping ojson, member by member; null
// and any other type not listed become null.
ojson to_ojson(const json& v) {
  // Keeps the member order of the sorted source, which is what the pages see for copies.
  switch (v.type()) {
    case json::value_t::object: {
      ojson o = ojson::object();
      for (auto it = v.begin(); it != v.end(); ++it) o[it.key()] = to_ojson(it.value());
      return o;
    }
    case json::value_t::array: {
      ojson a = ojson::array();
      for (const auto& e : v) a.push_back(to_ojson(e));
      return a;
    }
    case json::value_t::string:
      return ojson(v.get_ref<const std::string&>());
    case json::value_t::boolean:
      return ojson(v.get<bool>());
    case json::value_t::number_integer:
      return ojson(v.get<std::int64_t>());
    case json::value_t::number_unsigned:
      return ojson(v.get<std::uint64_t>());
    case json::value_t::number_float:
      return ojson(v.get<double>());
    default:
      return ojson(nullptr);
  }
}

// Answers for the first content block that is "text" or "tool_use", skipping blocks of other types
// and text blocks whose text is no string. A text holding a tool_metadata object becomes a
// tool_metadata message. Only when no block qualifies is the usage read, and with neither the
// whole line goes out as raw JSON.
ojson convert_assistant(const json& v) {
  const json* message = object_member(v, "message");
  if (!message) return raw_message(dump_json(v));
  if (const json* content = member(*message, "content"); content && content->is_array()) {
    for (const auto& block : *content) {
      const std::string* type = string_member(block, "type");
      if (!type) continue;
      if (*type == "text") {
        const std::string* text = string_member(block, "text");
        if (!text) continue;
        if (auto meta = tool_metadata_in_text(*text)) return tool_metadata_message(*meta);
        ojson m = ojson::object();
        m["type"] = "text";
        m["content"] = *text;
        return m;
      }
      if (*type == "tool_use") {
        const std::string* name = string_member(block, "name");
        const json* input = member(block, "input");
        ojson m = ojson::object();
        m["type"] = "tool_use";
        m["name"] = name ? *name : std::string("unknown");
        // A missing name shows as "unknown" and missing input as null parameters.
        m["parameters"] = input ? to_ojson(*input) : ojson(nullptr);
        return m;
      }
    }
  }
  const json* usage = object_member(*message, "usage");
  if (!usage) return raw_message(dump_json(v));
  // Claude Code writes the cache counts under the API's names; older builds used the
  // short names, so those win when present.
  auto write = token_count(*usage, "cache_write_tokens");
  if (!write) write = token_count(*usage, "cache_creation_input_tokens");
  auto read = token_count(*usage, "cache_read_tokens");
  if (!read) read = token_count(*usage, "cache_read_input_tokens");
  // An assistant message carries no cost, so total_cost is null; result lines supply it.
  return usage_message(*usage, write, read, nullptr);
}

// Only the first tool_result block is reported; its tool_use_id goes under "tool_name", and
// content that is not a string leaves "result" empty.
ojson convert_user(const json& v) {
  if (const json* message = object_member(v, "message")) {
    if (const json* content = member(*message, "content"); content && content->is_array()) {
      for (const auto& block : *content) {
        const std::string* type = string_member(block, "type");
        if (!type || *type != "tool_result") continue;
        const std::string* id = string_member(block, "tool_use_id");
        const std::string* text = string_member(block, "content");
        ojson m = ojson::object();
        m["type"] = "tool_result";
        m["tool_name"] = id ? *id : std::string("unknown");
        m["result"] = text ? *text : std::string();
        return m;
      }
    }
  }
  return raw_message(dump_json(v));
}

// A string "result" takes precedence: a result line carrying both sends only its text, not its
// usage.
ojson convert_result(const json& v) {
  if (const std::string* result = string_member(v, "result")) {
    ojson m = ojson::object();
    m["type"] = "result";
    m["content"] = *result;
    return m;
  }
  const json* usage = object_member(v, "usage");
  if (!usage) return raw_message(dump_json(v));
  ojson cost(nullptr);
  if (const json* c = member(v, "total_cost_usd"); c && c->is_number()) {
    double d = c->get<double>();
    // Only a finite cost is sent; NaN or infinity leaves total_cost null, as a missing cost does.
    if (std::isfinite(d)) cost = d;
  }
  return usage_message(*usage, token_count(*usage, "cache_creation_input_tokens"),
                       token_count(*usage, "cache_read_input_tokens"), std::move(cost));
}

void send(AppHandle& app, const std::shared_ptr<StreamGate>& gate, const ojson& message) {
  // A page that cannot take the event must not stop the run's output: the next one is tried.
  if (!gate) {
    (void)app.emit(kStreamEvent, message);
    return;
  }
  // Held while the event is handed over, so closing the gate waits for an event in flight.
  std::lock_guard lock(gate->mu);
  // Once the gate is closed, events are dropped without notice.
  if (gate->open) (void)app.emit(kStreamEvent, message);
}

// Lines up to this size are logged whole; Claude Code's lines can be megabytes (a file read
// back), and the log keeps what they were and how big instead.
constexpr std::size_t kLoggedLineLimit = 16 * 1024;
constexpr std::size_t kLoggedPrefix = 200;

std::string bounded_for_log(std::string_view line) {
  if (line.size() <= kLoggedLineLimit) return std::string(line);
  std::size_t cut = kLoggedPrefix;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return std::string(line.substr(0, cut)) + "... (" + std::to_string(line.size()) + " bytes)";
}

// A small line is pretty-printed; a larger one is reduced to its type and size, e.g. {"type":
// "user", "bytes": 2000000}.
std::string json_line_for_log(const json& v, std::size_t line_bytes) {
  if (line_bytes <= kLoggedLineLimit) return dump_json_indented(v);
  const std::string* type = string_member(v, "type");
  return "{\"type\": " + (type ? dump_json(json(*type)) : std::string("null")) +
         ", \"bytes\": " + std::to_string(line_bytes) + "}";
}

// The save runs on a task spawned by the app, so the reader does not wait on the store, and its
// failure is ignored; the strings move into the task while app is captured by reference.
void store_extracted_session(AppHandle& app, std::string workspace_id, std::string session_id,
                             std::string project_path) {
  app.spawn([&app, workspace_id = std::move(workspace_id), session_id = std::move(session_id),
             project_path = std::move(project_path)] {
    (void)save_claude_session(app, workspace_id, session_id, project_path);
  });
}

}  // namespace

std::optional<ToolMetadataBlock> extract_tool_metadata(const json& value) {
  const json* meta = object_member(value, "tool_metadata");
  if (!meta) return std::nullopt;
  const std::string* name = string_member(*meta, "name");
  const std::string* description = string_member(*meta, "description");
  if (!name || !description) return std::nullopt;
  ToolMetadataBlock block{*name, *description, std::nullopt};
  if (const std::string* conclusion = string_member(*meta, "conclusion")) block.conclusion = *conclusion;
  return block;
}

// Parses the span from the first "{" to the last "}", so text around it is ignored; a text that
// names tool_metadata without a brace pair in that order gives nothing.
std::optional<ToolMetadataBlock> tool_metadata_in_text(std::string_view text) {
  if (text.find("tool_metadata") == std::string_view::npos) return std::nullopt;
  auto open = text.find('{');
  auto close = text.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || open >= close) return std::nullopt;
  auto v = parse_json_lenient(text.substr(open, close - open + 1));
  if (!v) return std::nullopt;
  return extract_tool_metadata(*v);
}

// Looks in a fixed order (top-level session_id, message.session_id, metadata.session_id,
// conversation.id, then the id of a session_started message) and the first string found wins.
std::optional<std::string> extract_session_id(const json& message) {
  if (!message.is_object()) return std::nullopt;
  if (const std::string* s = string_member(message, "session_id")) return *s;
  if (const json* m = object_member(message, "message")) {
    if (const std::string* s = string_member(*m, "session_id")) return *s;
  }
  if (const json* m = object_member(message, "metadata")) {
    if (const std::string* s = string_member(*m, "session_id")) return *s;
  }
  if (const json* m = object_member(message, "conversation")) {
    if (const std::string* s = string_member(*m, "id")) return *s;
  }
  if (const std::string* type = string_member(message, "type"); type && *type == "session_started") {
    if (const std::string* s = string_member(message, "id")) return *s;
  }
  return std::nullopt;
}

// Any other type, or none, goes out as raw JSON text.
ojson convert_stream_message(const json& message) {
  const std::string* type = string_member(message, "type");
  if (type) {
    if (*type == "assistant") return convert_assistant(message);
    if (*type == "user") return convert_user(message);
    if (*type == "result") return convert_result(message);
  }
  return raw_message(dump_json(message));
}

ojson tool_metadata_message(const ToolMetadataBlock& block) {
  ojson m = ojson::object();
  m["type"] = "tool_metadata";
  m["name"] = block.name;
  m["description"] = block.description;
  m["conclusion"] = block.conclusion ? ojson(*block.conclusion) : ojson(nullptr);
  return m;
}

ojson raw_message(std::string content) {
  ojson m = ojson::object();
  m["type"] = "raw";
  m["content"] = std::move(content);
  return m;
}

ojson error_message(std::string message) {
  ojson m = ojson::object();
  m["type"] = "error";
  m["message"] = std::move(message);
  return m;
}

ojson session_info_message(std::string session_id, std::string project_id) {
  ojson m = ojson::object();
  m["type"] = "session_info";
  m["session_id"] = std::move(session_id);
  m["project_id"] = std::move(project_id);
  return m;
}

// Splits each chunk at its newlines and keeps an unfinished tail in pending_ for the next feed.
// When pending_ plus the new piece would exceed max_line_, the partial line is discarded and
// dropping_ counts bytes until the next newline, when on_dropped_ gets the total. E.g. with
// max_line_ 10, feeding "abc" and then "defghijk\n" drops that line and reports 11 bytes.
void LineSplitter::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto nl = bytes.find('\n');
    const bool ends = nl != std::string_view::npos;
    std::string_view piece = bytes.substr(0, nl);
    bytes.remove_prefix(ends ? nl + 1 : bytes.size());
    if (!dropping_ && pending_.size() + piece.size() > max_line_) {
      dropping_ = true;
      dropped_ = pending_.size();
      std::string().swap(pending_);
    }
    if (dropping_) {
      dropped_ += piece.size();
      if (ends) end_dropped();
      continue;
    }
    if (!ends) {
      pending_.append(piece);
      return;
    }
    if (pending_.empty()) {
      if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
      sink_(piece);
    } else {
      pending_.append(piece);
      if (pending_.back() == '\r') pending_.pop_back();
      // Cleared after the move because a moved-from string is only left valid, not necessarily
      // empty.
      std::string line = std::move(pending_);
      pending_.clear();
      sink_(line);
    }
  }
}

// At the end of the output a last line without a newline is still delivered, and a line that was
// being dropped is still reported.
void LineSplitter::finish() {
  if (dropping_) {
    end_dropped();
    return;
  }
  if (pending_.empty()) return;
  std::string line = std::move(pending_);
  pending_.clear();
  sink_(line);
}

void LineSplitter::end_dropped() {
  dropping_ = false;
  const std::size_t bytes = std::exchange(dropped_, 0);
  if (on_dropped_) on_dropped_(bytes);
}

std::shared_ptr<LogBudget> make_all_runs_log_budget() {
  return std::make_shared<LogBudget>(
      kAllRunsLogLimit, fmt::format("The log reached the {} bytes that all Claude Code runs may add in one start: "
                                    "the output of later runs is left out of the file until the next start",
                                    kAllRunsLogLimit));
}

std::shared_ptr<LogBudget> make_run_log_budget(std::shared_ptr<LogBudget> all_runs) {
  return std::make_shared<LogBudget>(
      kRunLogLimit,
      fmt::format("The log reached the {} bytes that one Claude Code run may add: the rest of this "
                  "run's output is left out of the file",
                  kRunLogLimit),
      std::move(all_runs));
}

void handle_stdout_line(AppHandle& app, StdoutRun& run, std::string_view bytes, const std::shared_ptr<StreamGate>& gate,
                        LogBudget* log) {
  std::string repaired;
  std::string_view line = bytes;
  // Repairs only when needed, so a valid line is parsed without a copy.
  if (!is_valid_utf8(bytes)) {
    repaired = utf8_lossy(bytes);
    line = repaired;
  }

  auto parsed = parse_json_lenient(line);
  if (!parsed) {
    // Text that is not JSON is still searched for an embedded tool_metadata object before it is
    // sent as raw text.
    log_with_category("CLAUDE RAW OUTPUT", "Non-JSON Message", bounded_for_log(line), log);
    if (auto meta = tool_metadata_in_text(line)) {
      send(app, gate, tool_metadata_message(*meta));
      return;
    }
    send(app, gate, raw_message(std::string(line)));
    return;
  }
  const json& v = *parsed;

  log_with_category("CLAUDE RAW JSON", "Stream Message", json_line_for_log(v, line.size()), log);

  // The first line that carries a session id decides it; session_found stops later lines from
  // saving it again or sending another session_info.
  if (!run.session_found) {
    if (auto id = extract_session_id(v)) {
      log_info(kTarget, "Extracted session ID: {} for workspace: {}", *id, run.workspace_id);
      store_extracted_session(app, run.workspace_id, *id, run.project_path);
      run.session_found = true;
      send(app, gate, session_info_message(*id, run.workspace_id));
    }
  }

  // A top-level tool_metadata member is sent as its own event before the converted message, so one
  // line can produce both.
  if (auto meta = extract_tool_metadata(v)) send(app, gate, tool_metadata_message(*meta));

  ojson converted = convert_stream_message(v);
  // A plan run keeps the latest result text, replacing any earlier one, under the plan's lock
  // because other threads reach it.
  if (run.plan && converted["type"] == "result") {
    std::lock_guard lock(run.plan->mu);
    run.plan->text = converted["content"].get<std::string>();
  }
  send(app, gate, converted);
}

void handle_stderr_line(AppHandle& app, std::string_view bytes, const std::shared_ptr<StreamGate>& gate,
                        LogBudget* log) {
  // Every stderr line reaches the pages as an error event as well as the log.
  std::string line = is_valid_utf8(bytes) ? std::string(bytes) : utf8_lossy(bytes);
  // Claude Code's words, not the program's: they count against the run's share.
  log_record(log, LogLevel::Error, kTarget, "Claude stderr: " + bounded_for_log(line));
  send(app, gate, error_message(std::move(line)));
}

void report_dropped_line(AppHandle& app, std::size_t bytes, const std::shared_ptr<StreamGate>& gate) {
  // The size counts the whole dropped line, including bytes gathered before the limit was crossed.
  std::string text = "A line of Claude Code output of " + std::to_string(bytes) + " bytes was longer than " +
                     std::to_string(kMaxOutputLine) + " bytes and was left out";
  log_error(kTarget, "{}", text);
  send(app, gate, error_message(std::move(text)));
}

}  // namespace lumivane
