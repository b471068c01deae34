#include "app/run.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "account/account_state.hpp"
#include "claude/claude_child.hpp"
#include "claude/claude_process.hpp"
#include "claude/claude_process_state.hpp"
#include "commands/command_table.hpp"
#include "core/fd.hpp"
#include "runtime/dispatch.hpp"
#include "services/startup.hpp"
#include "services/updater.hpp"
#include "shell/shell.hpp"
#include "shell/start_failure.hpp"
#include "tools/tool_locks.hpp"

namespace lumivane {

namespace {

// The embedded configuration holds every front-end file; it is built on a thread of its own
// with a generous stack, and start-up waits for it.
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextBuild {
  std::optional<shell::ApplicationContext> context;
  bool failed = false;
};

void* build_context(void* out_ptr) {
  auto* out = static_cast<ContextBuild*>(out_ptr);
  try {
    out->context = shell::build_application_context();
  } catch (...) {
    out->failed = true;
  }
  return nullptr;
}

}  // namespace

int run(int argc, char** argv) {
  // The program's own diagram process: nothing of the program's start (log, single instance,
  // windows) is its.
  if (shell::is_diagram_process(argc, argv)) return shell::run_diagram_process(argc, argv);
  shell::Builder builder(argc, argv);

  // The shell's services; logging first, the single-instance guard after the deep links
  // (the shell reads the start's links from the arguments).
  if (auto r = builder.init_logging(); !r) {
    shell::report_start_failure("error while running lumivane application: " + r.error());
    return 101;
  }
  builder.set_second_instance_handler(on_second_instance);

  // Shared state, each empty, alive until the process ends.
  builder.states().add(std::make_shared<ClaudeProcessState>());
  builder.states().add(std::make_shared<AuthState>());
  builder.states().add(std::make_shared<BedrockTokenState>());
  builder.states().add(std::make_shared<ToolLocks>());

  builder.set_commands(build_command_table());
  builder.set_setup(app_setup);
  builder.set_start_links(deep_links_in(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc)));
  builder.set_restart([](const std::vector<std::string>& args) {
    return shell::RestartCommand{restart_arguments(args), installed_executable_path()};
  });
  // A Claude Code run must not outlive the program that shows it; its threads hold the
  // application handle, so they end before it does.
  builder.set_shutdown([](AppHandle& app) {
    (void)stop_claude_child(app);
    (void)wait_for_claude_threads(app, std::chrono::seconds(5));
  });

  ContextBuild built;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &build_context, &built);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    shell::report_start_failure("unable to create thread with 8MiB stack: " + os_error_text(rc));
    return 101;
  }
  pthread_join(thread, nullptr);
  if (built.failed || !built.context) {
    shell::report_start_failure("the generated application context failed during creation");
    return 101;
  }

  return builder.run(std::move(*built.context));
}

}  // namespace lumivane
