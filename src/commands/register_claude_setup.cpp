/*
 * Registers the commands that find, check and install Claude Code and Git. Each handler builds a
 * SetupEnv from the app on every call and hands it to one setup function.
 */
#include "claude/claude_binary.hpp"
#include "claude/claude_credentials.hpp"
#include "claude/setup_commands.hpp"
#include "commands/command_table.hpp"
#include "runtime/dispatch.hpp"

namespace lumivane {

void register_claude_setup_commands(CommandTable& t) {
  t.add("check_claude_installed", RunOn::Task, [](Args&, AppHandle& app) -> Result<ojson> {
    // check_claude_installed answers a plain value that is wrapped directly in JSON, not a Result.
    return ojson(check_claude_installed(app, SetupEnv::from_app(app)));
  });
  t.add("get_claude_binary_path", RunOn::Task, [](Args&, AppHandle& app) -> Result<ojson> {
    return answer(get_claude_binary_path(app, SetupEnv::from_app(app)));
  });
  t.add("set_claude_binary_path", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto path = LV_TRY(a.req<std::string>("path"));
    return answer(set_claude_binary_path(app, path, SetupEnv::from_app(app)));
  });
  t.add("list_claude_installations", RunOn::Task, [](Args&, AppHandle& app) -> Result<ojson> {
    ojson list = ojson::array();
    // Each installation is sent as its own to_json, in the order list_claude_installations returns
    // them.
    for (const auto& i : list_claude_installations(SetupEnv::from_app(app))) list.push_back(i.to_json());
    return list;
  });
  // A task, not inline: it may run a whole discovery, and the windows must not wait for it.
  t.add("check_claude_authenticated", RunOn::Task, [](Args&, AppHandle& app) -> Result<ojson> {
    return ojson(check_claude_authenticated(app, SetupEnv::from_app(app)));
  });
  t.add("check_git_installed", RunOn::Task,
        [](Args&, AppHandle& app) -> Result<ojson> { return ojson(check_git_installed(SetupEnv::from_app(app))); });
  t.add("install_portable_git", RunOn::Task,
        [](Args&, AppHandle&) -> Result<ojson> { return answer(install_portable_git()); });
  t.add("install_claude_code", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    // gitBashPath is optional and is passed on as an empty optional when the page leaves it out.
    auto git_bash_path = LV_TRY(a.opt<std::string>("gitBashPath"));
    return answer(install_claude_code(git_bash_path, SetupEnv::from_app(app)));
  });
}

}  // namespace lumivane
