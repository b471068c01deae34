#pragma once
// Which Claude Code session each tool last ran: the store member "claudeSessions", tool id
// -> {"sessionId", "projectPath", "lastUsed" (ms since the epoch)}. The run commands decide
// between "-c", "--resume <id>" and a fresh session by it.
//
// The pages write the same member, so readers tolerate anything in it (a non-object entry,
// missing or mistyped members) and never fail on content. Writers change it through the
// store's update(), so two runs saving at once never lose an entry.
#include <optional>
#include <string>

#include "core/result.hpp"
#include "runtime/app_handle.hpp"

namespace lumivane {

inline constexpr const char* kClaudeSessionsKey = "claudeSessions";

struct ToolSession {
  std::string session_id;
  std::string project_path;
};

struct LastSession {
  std::string tool_id;
  std::string session_id;
  std::string project_path;
};

// Replaces the tool's whole entry, "lastUsed" = now.
Result<void> save_claude_session(AppHandle& app, const std::string& tool_id, const std::string& session_id,
                                 const std::string& project_path);
Result<std::optional<ToolSession>> get_claude_session(AppHandle& app, const std::string& tool_id);
// The entry with the largest integer "lastUsed"; ties go to the tool id first in byte order.
Result<std::optional<LastSession>> get_last_claude_session(AppHandle& app);
// Refreshes "lastUsed" of an existing entry; a tool without one is no error.
Result<void> update_claude_session_last_used(AppHandle& app, const std::string& tool_id);
Result<void> delete_claude_session(AppHandle& app, const std::string& tool_id);

}  // namespace lumivane
