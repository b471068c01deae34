/*
 * Keeps, for each tool, the Claude Code session it last ran, as one member of the application's
 * store. Each function opens the store through open_store, which prefixes a failure with "Failed
 * to get store: ". Readers take a snapshot with get() and read fields loosely, answering an empty
 * optional for a missing or non-object member. Writers reshape the member inside change_and_save
 * and report failures through saved, so only opening the store or saving it can fail.
 */
#include "claude/session_memory.hpp"

#include <cstdint>
#include <limits>

#include "core/json_record.hpp"
#include "core/text.hpp"
#include "runtime/store.hpp"

namespace lumivane {
namespace {

Result<std::shared_ptr<Store>> open_store(AppHandle& app) {
  return LV_TRY(app.store(kStoreFileName), "Failed to get store: ");
}

// Adds the save prefix to a failed result and passes success through, so every writer reports a
// failure of change_and_save in the same words.
Result<void> saved(Result<void> r) {
  LV_TRY_VOID(std::move(r), "Failed to save store: ");
  return {};
}

// A non-object entry, a missing key or a non-string value all read as "", so a ToolSession is
// still built from a damaged entry; e.g. {"sessionId": 7} gives an empty session_id.
std::string string_or_empty(const json& entry, const char* key) {
  if (!entry.is_object()) return {};
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "lastUsed" takes part in the choice of the last session only as an integer that fits 64
// signed bits: the pages may have written anything there.
std::optional<std::int64_t> last_used(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto it = entry.find("lastUsed");
  if (it == entry.end()) return std::nullopt;
  // The JSON type holds non-negative integers as unsigned; a value above 2^63-1 would turn
  // negative when narrowed, so that entry is skipped instead.
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  // Negative integers count; a float or a string "lastUsed" counts as absent.
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

std::int64_t now_millis() { return unix_millis(now_utc()); }

}  // namespace

Result<void> save_claude_session(AppHandle& app, const std::string& tool_id, const std::string& session_id,
                                 const std::string& project_path) {
  auto store = LV_TRY(open_store(app));
  json entry = json::object();
  entry["sessionId"] = session_id;
  entry["projectPath"] = project_path;
  entry["lastUsed"] = now_millis();
  return saved(store->change_and_save(kClaudeSessionsKey, [&](json& sessions) {
    if (!sessions.is_object()) sessions = json::object();
    sessions[tool_id] = entry;
  }));
}

Result<std::optional<ToolSession>> get_claude_session(AppHandle& app, const std::string& tool_id) {
  auto store = LV_TRY(open_store(app));
  auto sessions = store->get(kClaudeSessionsKey);
  if (!sessions || !sessions->is_object()) return std::optional<ToolSession>{};
  auto it = sessions->find(tool_id);
  if (it == sessions->end()) return std::optional<ToolSession>{};
  return std::optional<ToolSession>(
      ToolSession{string_or_empty(*it, "sessionId"), string_or_empty(*it, "projectPath")});
}

Result<std::optional<LastSession>> get_last_claude_session(AppHandle& app) {
  auto store = LV_TRY(open_store(app));
  auto sessions = store->get(kClaudeSessionsKey);
  if (!sessions || !sessions->is_object()) return std::optional<LastSession>{};
  // The object's members come in byte order of the tool ids, so the first of equal times wins.
  const std::string* best_id = nullptr;
  const json* best = nullptr;
  std::int64_t best_time = 0;
  for (auto it = sessions->begin(); it != sessions->end(); ++it) {
    auto t = last_used(it.value());
    if (!t) continue;
    // Strict ">" keeps the earlier member on a tie; e.g. tools "a" and "b" both at 1000 give "a".
    // Because the first valid entry is always taken, times at or below 0 can still win.
    if (!best || *t > best_time) {
      best_id = &it.key();
      best = &it.value();
      best_time = *t;
    }
  }
  if (!best) return std::optional<LastSession>{};
  return std::optional<LastSession>(
      LastSession{*best_id, string_or_empty(*best, "sessionId"), string_or_empty(*best, "projectPath")});
}

Result<void> update_claude_session_last_used(AppHandle& app, const std::string& tool_id) {
  auto store = LV_TRY(open_store(app));
  // A tool without an entry leaves the store as it is: nothing to refresh, nothing to save.
  auto sessions = store->get(kClaudeSessionsKey);
  // This reads a snapshot; the lambda checks the entry again against the current member and leaves
  // it alone if it has gone or is not an object.
  if (!sessions || !sessions->is_object() || !sessions->contains(tool_id)) return {};
  std::int64_t now = now_millis();
  return saved(store->change_and_save(kClaudeSessionsKey, [&](json& current) {
    if (!current.is_object()) return;
    auto it = current.find(tool_id);
    if (it != current.end() && it->is_object()) (*it)["lastUsed"] = now;
  }));
}

Result<void> delete_claude_session(AppHandle& app, const std::string& tool_id) {
  auto store = LV_TRY(open_store(app));
  return saved(store->change_and_save(kClaudeSessionsKey, [&](json& sessions) {
    // A member that is not an object is replaced by an empty one; erasing an absent tool id is no
    // error.
    if (!sessions.is_object()) sessions = json::object();
    sessions.erase(tool_id);
  }));
}

}  // namespace lumivane
