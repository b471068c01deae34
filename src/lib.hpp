#pragma once
#include <string>
#include <vector>

namespace lumivane {

class AppHandle;

// The program: builds the application, registers its services and shared state, and runs
// the window event loop until the application exits. Answers the process exit code.
int run(int argc, char** argv);

// The one-time set-up step, once the window "main" exists.
void app_setup(AppHandle& app);

// A second start handed its arguments (program path first) and working directory over.
void on_second_instance(AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace lumivane
