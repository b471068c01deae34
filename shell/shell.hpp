#pragma once
// The desktop layer as the program's start-up sees it. No GTK or WebKit types here: the
// back-end's `run` builds the shell through this header only.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/dispatch.hpp"
#include "shell/app_context.hpp"

namespace lumivane::shell {

using SetupFn = std::function<void(AppHandle&)>;
using SecondInstanceFn = std::function<void(AppHandle&, const std::vector<std::string>& args, const std::string& cwd)>;

// How the program starts itself again: its arguments (program path first) and the
// executable to run, or empty for the running one.
struct RestartCommand {
  std::vector<std::string> args;
  std::filesystem::path program;
};
using RestartFn = std::function<RestartCommand(const std::vector<std::string>& args)>;

// Whether the program was started as its own diagram process (diagrams.hpp), and that
// process, which shows no window and returns its exit code.
bool is_diagram_process(int argc, char** argv);
int run_diagram_process(int argc, char** argv);

class Builder {
 public:
  Builder(int argc, char** argv);
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  // Opens the log file; its size rule applies once this start is known to be the one that
  // runs. The pages become a sink once a window exists. The program cannot start without its log.
  Result<void> init_logging();
  // The single-instance guard: a second start hands its arguments and working directory
  // to this callback in the running instance, on its main loop, and ends with code 0.
  void set_second_instance_handler(SecondInstanceFn fn);
  StateRegistry& states();
  void set_commands(CommandTable table);
  // Runs once, after the window "main" exists.
  void set_setup(SetupFn fn);
  // Runs once after the main loop has ended, while the application handle still exists.
  void set_shutdown(SetupFn fn);
  // The deep links this start was given; the deep-link service answers them as its first.
  void set_start_links(std::vector<std::string> links);
  // Decides, at restart time, what runs again (without it: the same arguments, this program).
  void set_restart(RestartFn fn);

  // Runs the application until it exits; answers the exit code. A restart re-executes the
  // program from here and does not return.
  int run(ApplicationContext context);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumivane::shell
