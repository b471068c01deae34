// The command table as the pages meet it: exact names, the argument texts they match on,
// inline and task commands.
#include "runtime/dispatch.hpp"
#include "commands/command_table.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "test_app.hpp"

namespace lumivane {
namespace {

using testing::TestApp;

// A table with the shapes of real commands, so the reader's texts are checked on their own.
CommandTable sample_table() {
  CommandTable t;
  t.add("two_strings", RunOn::Task, [](Args& a, AppHandle&) -> Result<ojson> {
    auto first = a.req<std::string>("workspaceId");
    auto second = a.req<std::string>("projectPath");
    auto extra = a.opt<std::string>("accessToken");
    if (!a.ok()) return a.take_error();
    return ojson::array({first, second, extra ? ojson(*extra) : ojson(nullptr)});
  });
  t.add("nothing", RunOn::Task, [](Args&, AppHandle&) -> Result<ojson> { return null_value(); });
  t.add("throws", RunOn::Task, [](Args&, AppHandle&) -> Result<ojson> { throw std::runtime_error("boom"); });
  t.add("caller_thread", RunOn::Inline, [](Args&, AppHandle&) -> Result<ojson> {
    return ojson(std::hash<std::thread::id>()(std::this_thread::get_id()));
  });
  return t;
}

TEST(Dispatch, NamesMatchExactly) {
  TestApp app;
  auto table = sample_table();
  for (std::string name : {"Nothing", "nothing ", "nothin", " nothing", "NOTHING", "nothing\n"}) {
    auto r = app.invoke(table, name);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), "Command " + name + " not found");
  }
  EXPECT_TRUE(app.invoke(table, "nothing").ok());
}

TEST(Dispatch, ArgumentErrorsUseTheTextsThePagesMatch) {
  TestApp app;
  auto table = sample_table();
  struct Case {
    json args;
    std::string error;  // empty: succeeds
    std::string answer;
  };
  const std::string prefix_ws = "invalid args `workspaceId` for command `two_strings`: ";
  const std::string prefix_pp = "invalid args `projectPath` for command `two_strings`: ";
  std::vector<Case> cases = {
      {json::object(), prefix_ws + "command two_strings missing required key workspaceId", ""},
      {{{"projectPath", "p"}}, prefix_ws + "command two_strings missing required key workspaceId", ""},
      {{{"workspaceId", "w"}}, prefix_pp + "command two_strings missing required key projectPath", ""},
      {{{"workspaceId", nullptr}, {"projectPath", "p"}}, prefix_ws + "invalid type: null, expected a string", ""},
      {{{"workspaceId", 7}, {"projectPath", "p"}}, prefix_ws + "invalid type: integer, expected a string", ""},
      {{{"workspaceId", "w"}, {"projectPath", "p"}, {"accessToken", nullptr}, {"other", 1}}, "", R"(["w","p",null])"},
      {{{"workspaceId", "w"}, {"projectPath", "p"}, {"accessToken", "t"}}, "", R"(["w","p","t"])"},
  };
  for (const auto& c : cases) {
    auto r = app.invoke(table, "two_strings", c.args);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(dump_json(*r), c.answer);
    } else {
      ASSERT_FALSE(r.ok()) << c.args.dump();
      EXPECT_EQ(r.error(), c.error) << c.args.dump();
    }
  }
}

TEST(Dispatch, BytesPayloadIsRefusedWithTheFirstKey) {
  TestApp app;
  auto table = sample_table();
  std::promise<Result<ojson>> done;
  Invocation inv{"two_strings", json::object(), true, "main", [&](Result<ojson> r) { done.set_value(std::move(r)); }};
  ASSERT_TRUE(dispatch_command(table, app, std::move(inv)));
  auto r = done.get_future().get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "invalid args `workspaceId` for command `two_strings`: command two_strings expected a value for key "
            "workspaceId but the IPC call used a bytes payload");
}

TEST(Dispatch, HandlerFaultAnswersInsteadOfLeavingThePageWaiting) {
  TestApp app;
  auto table = sample_table();
  auto r = app.invoke(table, "throws");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Command throws failed unexpectedly");
  EXPECT_EQ(dump_json(*app.invoke(table, "nothing")), "null");
}

TEST(Dispatch, InlineCommandsAnswerOnTheCallingThreadBeforeDispatchReturns) {
  TestApp app;
  auto table = sample_table();
  std::optional<Result<ojson>> answer;
  Invocation inv{"caller_thread", json::object(), false, "main", [&](Result<ojson> r) { answer = std::move(r); }};
  ASSERT_TRUE(dispatch_command(table, app, std::move(inv)));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->value().get<std::size_t>(), std::hash<std::thread::id>()(std::this_thread::get_id()));
}

TEST(Dispatch, BlockedTaskNeverHoldsBackAnotherCommand) {
  TestApp app;
  CommandTable table = sample_table();
  std::promise<void> release;
  auto released = release.get_future().share();
  table.add("blocks", RunOn::Task, [released](Args&, AppHandle&) -> Result<ojson> {
    released.wait();
    return ojson("released");
  });
  // Several blocked calls at once, then ordinary calls: each must be answered while the
  // blocked ones still wait.
  std::vector<std::promise<Result<ojson>>> blocked(8);
  std::vector<std::future<Result<ojson>>> answers;
  for (auto& p : blocked) {
    answers.push_back(p.get_future());
    Invocation inv{"blocks", json::object(), false, "main", [&p](Result<ojson> r) { p.set_value(std::move(r)); }};
    ASSERT_TRUE(dispatch_command(table, app, std::move(inv)));
  }
  for (int i = 0; i < 4; ++i) {
    auto r = app.invoke(table, "two_strings", {{"workspaceId", "w"}, {"projectPath", "p"}});
    ASSERT_TRUE(r.ok());
  }
  for (auto& f : answers) EXPECT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  release.set_value();
  for (auto& f : answers) EXPECT_EQ(dump_json(*f.get()), "\"released\"");
}

// Every command the pages may call, and where it runs.
TEST(Dispatch, ProgramTableHoldsEveryCommandWithItsThread) {
  const std::vector<std::string> inline_commands = {"log_to_terminal", "check_claude_authenticated"};
  const std::vector<std::string> task_commands = {"save_tool",
                                                  "load_tools",
                                                  "load_all_tools",
                                                  "delete_tool",
                                                  "read_workspace_tool",
                                                  "duplicate_tool",
                                                  "get_loader_path",
                                                  "load_tool_metadata",
                                                  "update_tool_metadata",
                                                  "load_all_tool_metadata",
                                                  "load_software_tools",
                                                  "create_tool_metadata",
                                                  "delete_tool_metadata",
                                                  "save_tool_code_new",
                                                  "load_tool_code_new",
                                                  "migrate_existing_tool",
                                                  "create_tool_workspace",
                                                  "get_workspace_path",
                                                  "open_folder_native",
                                                  "create_workspace",
                                                  "get_workspace",
                                                  "list_workspaces",
                                                  "update_workspace",
                                                  "delete_workspace",
                                                  "set_workspace_enabled",
                                                  "init_git_repository",
                                                  "save_tool_version",
                                                  "get_tool_versions",
                                                  "has_unsaved_changes",
                                                  "rollback_to_version",
                                                  "check_git_initialized",
                                                  "clone_library_tool",
                                                  "start_login",
                                                  "handle_auth_callback",
                                                  "refresh_access_token",
                                                  "logout",
                                                  "decode_user_from_token",
                                                  "get_current_auth_mode",
                                                  "set_authentication_mode",
                                                  "generate_bedrock_token",
                                                  "get_or_generate_bedrock_token",
                                                  "update_user_profile",
                                                  "check_claude_installed",
                                                  "get_claude_binary_path",
                                                  "set_claude_binary_path",
                                                  "list_claude_installations",
                                                  "check_git_installed",
                                                  "install_claude_code",
                                                  "install_portable_git",
                                                  "execute_claude_code",
                                                  "continue_claude_code",
                                                  "continue_claude_with_mode_switch",
                                                  "execute_claude_planning",
                                                  "continue_claude_planning",
                                                  "cancel_claude_execution",
                                                  "save_claude_session",
                                                  "get_claude_session",
                                                  "get_last_claude_session",
                                                  "update_claude_session_last_used",
                                                  "delete_claude_session",
                                                  "get_analytics_state",
                                                  "set_analytics_state",
                                                  "set_analytics_consent",
                                                  "is_first_run",
                                                  "send_analytics_event",
                                                  "set_api_token",
                                                  "get_api_tokens",
                                                  "delete_api_token",
                                                  "open_settings_window",
                                                  "check_for_updates",
                                                  "download_and_install_update",
                                                  "restart_app"};
  // Inline "check_claude_authenticated" would freeze the windows while it waits on child
  // processes; it runs as a task here.
  const std::set<std::string> moved_to_tasks = {"check_claude_authenticated"};
  auto table = build_command_table();
  EXPECT_EQ(table.names().size(), inline_commands.size() + task_commands.size());
  for (const auto& name : inline_commands) {
    const Command* c = table.find(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->run_on, moved_to_tasks.count(name) ? RunOn::Task : RunOn::Inline) << name;
  }
  for (const auto& name : task_commands) {
    const Command* c = table.find(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->run_on, RunOn::Task) << name;
  }
}

// The one list of command names that the pages' typed command map is checked against too: a
// command renamed or dropped here without the list, or in the list without here, fails.
TEST(Dispatch, ProgramTableMatchesTheSharedListOfCommandNames) {
  const std::string path = std::string(LUMIVANE_SOURCE_DIR) + "/src/commands/command_names.txt";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::vector<std::string> listed;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.front() == '#') continue;
    listed.push_back(line);
  }
  const std::set<std::string> unique(listed.begin(), listed.end());
  EXPECT_EQ(unique.size(), listed.size()) << "a name is listed twice";

  auto table = build_command_table();
  for (const auto& name : listed) EXPECT_NE(table.find(name), nullptr) << name << " is listed but not registered";
  for (const auto& name : table.names()) EXPECT_EQ(unique.count(name), 1u) << name << " is registered but not listed";
}

}  // namespace
}  // namespace lumivane
