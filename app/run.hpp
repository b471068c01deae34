#pragma once

namespace lumivane {

// The program: builds the application, registers its services and shared state, and runs
// the window event loop until the application exits. Answers the process exit code.
int run(int argc, char** argv);

}  // namespace lumivane
