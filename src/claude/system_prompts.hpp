#pragma once
// The texts Claude Code gets through "--append-system-prompt", and the design program a tool
// folder belongs to. The prompts carry conventions the rest of the program relies on: the
// main tool file's name, the "tool_metadata" block the stream reader picks up, the TodoWrite
// task lists the session view shows, and how generated tools read the stored API tokens.
#include <optional>
#include <string>
#include <string_view>

#include "core/log_budget.hpp"

namespace lumivane {

// "revit", "rhino", "blender" or "sketchup": the folder after the first "workspaces"
// component of the path ("/" and "\" both separate). Logs what it found.
std::optional<std::string> detect_software_type(std::string_view project_path);

// Both builders log the prompt whole, within the run's share of the log file (`log`; none:
// the program's own).

// Plan mode: a conversation that gathers requirements before a plan for non-technical users.
std::string build_plan_system_prompt(const std::optional<std::string>& software, LogBudget* log = nullptr);

// Code mode: the tool folder's context (a new tool, or the files of an existing one), the
// metadata and progress conventions, API-token access and the design program's rules.
std::string build_system_prompt(const std::optional<std::string>& software, const std::string& project_path,
                                LogBudget* log = nullptr);

// Put before the user's words when a plan becomes code; ends in "User's execution request: ".
std::string_view mode_switch_preamble();

}  // namespace lumivane
