#include "claude/claude_process.hpp"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <mutex>

#include "account/auth_mode.hpp"
#include "account/bedrock.hpp"
#include "claude/claude_binary.hpp"
#include "claude/claude_child.hpp"
#include "claude/claude_command.hpp"
#include "claude/claude_process_state.hpp"
#include "claude/stream_translation.hpp"
#include "claude/system_prompts.hpp"
#include "core/logger.hpp"
#include "core/text.hpp"

namespace lumivane {

namespace {

constexpr const char* kTarget = "lumivane_lib::claude_process";
constexpr std::size_t kLongestPromptArgument = 100 * 1024;
constexpr const char* kReadOnlyTools = "Read,Glob,Grep,TodoWrite,WebFetch,WebSearch";

std::string first_code_points(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t taken = 0; i < text.size() && taken < count; ++taken) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(text.substr(0, i));
}

// Whether this Claude Code build knows "--system-prompt-snapshot" (a continued session
// otherwise keeps the system prompt of its first run). Older builds refuse unknown options.
bool supports_snapshot_flag(AppHandle& app, const std::string& claude_path, const std::string& project_path) {
  auto& state = app.state<ClaudeProcessState>();
  struct stat st {};
  std::string key = claude_path;
  if (::stat(claude_path.c_str(), &st) == 0) {
    key += "|" + std::to_string(st.st_size) + "|" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
  }
  {
    std::lock_guard lock(state.probe_mu);
    if (auto it = state.snapshot_flag_support.find(key); it != state.snapshot_flag_support.end()) return it->second;
  }
  ProcessSpec spec = create_claude_command(claude_path, {"--help"}, project_path, app, std::nullopt);
  spec.timeout = std::chrono::seconds(15);
  auto out = run_process(spec);
  // Only an answer is remembered: a probe that could not run (the tool folder not there yet,
  // a hung program) tells nothing about the program, so the next run asks again.
  if (!out || out->timed_out) return false;
  bool supported = out->success() && out->stdout_bytes.find("--system-prompt-snapshot") != std::string::npos;
  std::lock_guard lock(state.probe_mu);
  state.snapshot_flag_support[key] = supported;
  return supported;
}

struct KindInfo {
  const char* first_record;
  bool planning;
  bool continues;  // refreshes lastUsed and adds "-c"
};

KindInfo kind_info(ClaudeRunKind kind) {
  switch (kind) {
    case ClaudeRunKind::ExecuteCode:
      return {"Starting Claude Code generation for workspace: {} at: {}", false, false};
    case ClaudeRunKind::ContinueCode:
      return {"Explicitly continuing Claude Code conversation for workspace: {} in: {}", false, true};
    case ClaudeRunKind::ContinueWithModeSwitch:
      return {"Continuing Claude Code with mode switch from plan to execution for workspace: {} in: {}", false, true};
    case ClaudeRunKind::ExecutePlanning:
      return {"Starting Claude Code in plan mode for workspace: {} at: {}", true, false};
    case ClaudeRunKind::ContinuePlanning:
      return {"Continuing Claude Code plan conversation for workspace: {} in: {}", true, true};
  }
  return {"", false, false};
}

}  // namespace

std::vector<std::string> choose_session_arguments(const std::string& workspace_id,
                                                  const std::optional<LastSession>& last,
                                                  const std::optional<ToolSession>& own) {
  if (!last) return {};
  if (last->tool_id == workspace_id) {
    log_info(kTarget, "Using --continue for same workspace: {}", workspace_id);
    return {"-c"};
  }
  if (own && !own->session_id.empty()) {
    // The id comes from the store file, which the pages also write: only a UUID reaches
    // Claude Code's command line.
    if (!is_uuid_shaped(own->session_id)) {
      log_warn(kTarget, "Ignoring stored session of workspace {}: not a session id", workspace_id);
      return {};
    }
    log_info(kTarget, "Using --resume for workspace {} with session {}", workspace_id, own->session_id);
    return {"--resume", own->session_id};
  }
  return {};
}

std::vector<std::string> claude_run_arguments(const ClaudeArgumentOptions& o) {
  std::vector<std::string> args = o.session;
  if (o.planning) {
    args.insert(args.end(), {"--permission-mode", "plan"});
  }
  args.insert(args.end(), {"--output-format", "stream-json", "--verbose"});
  if (!o.planning) {
    // Edits are accepted inside the working folder only. Write and Edit must not be named
    // in the allowed tools: that would allow them anywhere on disk.
    args.insert(args.end(), {"--permission-mode", "acceptEdits"});
  }
  args.insert(args.end(), {"--allowedTools", kReadOnlyTools});
  if (o.system_prompt_snapshot_off) args.insert(args.end(), {"--system-prompt-snapshot", "off"});
  args.insert(args.end(), {"--append-system-prompt", o.system_prompt, "-p"});
  // Without a prompt after "-p" Claude Code reads it from standard input.
  if (!o.prompt_on_stdin) args.insert(args.end(), {"--", o.prompt});
  return args;
}

Result<std::optional<std::string>> bedrock_token_for_run(AppHandle& app,
                                                         const std::optional<std::string>& access_token) {
  if (!access_token) return std::optional<std::string>{};
  if (get_auth_mode(app) == AuthMode::Byok) {
    log_info(kTarget, "BYOK mode: Skipping Bedrock token generation");
    return std::optional<std::string>{};
  }
  auto obtained = obtain_bedrock_token(*access_token, app.state<BedrockTokenState>(), "us-east-1");
  if (!obtained) {
    log_error(kTarget, "Bedrock token generation failed in Managed mode: Failed to generate Bedrock token: {}",
              obtained.error());
  }
  auto token = LV_TRY(std::move(obtained), "Failed to generate Bedrock token: ");
  log_info(kTarget, "Successfully generated Bedrock token for Claude Code");
  ojson payload = ojson::object();
  payload["message"] = "Successfully generated Bedrock short-term API key for Claude Code";
  payload["success"] = true;
  payload["token_length"] = token.size();
  // The pages only show that a token arrived; more of it than this would be a leak.
  payload["token_preview"] = first_code_points(token, 4) + "...";
  (void)app.emit("bedrock:token-generated", payload);
  return std::optional<std::string>(std::move(token));
}

Result<void> check_tool_folder(AppHandle& app, const std::string& workspace_id, const std::string& project_path) {
  namespace fs = std::filesystem;
  auto refuse = [&] {
    return Err("Invalid project path: " + project_path + " is not the folder of tool " + workspace_id);
  };
  if (!check_path_component(workspace_id) || project_path.empty()) return refuse();
  std::error_code ec;
  fs::path folder = fs::weakly_canonical(fs::path(project_path), ec);
  if (ec) return refuse();
  fs::path root = fs::weakly_canonical(app.paths().workspaces(), ec);
  if (ec) return refuse();
  fs::path software_dir = folder.parent_path();
  const std::string software = software_dir.filename().string();
  const bool known = software == "blender" || software == "sketchup" || software == "rhino" || software == "revit";
  if (!known || folder.filename() != workspace_id || software_dir.parent_path() != root) return refuse();
  return {};
}

Result<void> run_claude(AppHandle& app, ClaudeRunKind kind, const ClaudeRunRequest& rq) {
  const KindInfo info = kind_info(kind);
  log_info(kTarget, fmt::runtime(info.first_record), rq.workspace_id, rq.project_path);

  // Claude Code works, and edits, in this folder: it must be the tool's own.
  LV_TRY_VOID(check_tool_folder(app, rq.workspace_id, rq.project_path));

  auto claude_path = LV_TRY(find_claude_binary(app));

  auto bedrock_token = LV_TRY(bedrock_token_for_run(app, rq.access_token));

  std::vector<std::string> session;
  if (kind == ClaudeRunKind::ExecuteCode) {
    auto last = LV_TRY(get_last_claude_session(app), "Failed to get last session: ");
    auto own = LV_TRY(get_claude_session(app, rq.workspace_id), "Failed to get workspace session: ");
    session = choose_session_arguments(rq.workspace_id, last, own);
  } else if (info.continues) {
    LV_TRY_VOID(update_claude_session_last_used(app, rq.workspace_id), "Failed to update session timestamp: ");
    session = {"-c"};
  }

  auto software = detect_software_type(rq.project_path);
  std::string prompt = rq.prompt;
  if (kind == ClaudeRunKind::ContinueWithModeSwitch) prompt = std::string(mode_switch_preamble()) + rq.prompt;

  ClaudeArgumentOptions options;
  options.planning = info.planning;
  options.session = std::move(session);
  // The prompts count against the run's share of the log, with the output it copies there.
  auto log = make_run_log_budget(app.state<ClaudeProcessState>().all_runs_log);
  options.system_prompt = info.planning ? build_plan_system_prompt(software, log.get())
                                        : build_system_prompt(software, rq.project_path, log.get());
  options.prompt = prompt;
  // Linux takes no single argument longer than 128 KiB (and all of them together must fit
  // in the argument space): a longer prompt goes to Claude Code on standard input.
  options.prompt_on_stdin = prompt.size() > kLongestPromptArgument;
  // A continued session keeps its first system prompt unless told otherwise; each run must
  // get its own mode's prompt (a plan continued in code mode above all).
  options.system_prompt_snapshot_off =
      !options.session.empty() && supports_snapshot_flag(app, claude_path, rq.project_path);

  ProcessSpec command =
      create_claude_command(claude_path, claude_run_arguments(options), rq.project_path, app, std::move(bedrock_token));
  // TodoWrite (the task lists the session view shows) is off in current Claude Code unless
  // the newer task tools are turned off; older builds ignore the variable.
  command.env["CLAUDE_CODE_ENABLE_TASKS"] = "0";
  if (options.prompt_on_stdin) command.stdin_bytes = prompt;

  return spawn_claude_process(app, std::move(command), rq.workspace_id, prompt, rq.project_path, info.planning,
                              std::move(log));
}

}  // namespace lumivane
