#pragma once
// The process environment as the back-end sees it when it looks for installed programs: the
// program reads its own at start; tests build theirs, so what a search finds never depends on
// what is installed on the machine that runs them.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane {

struct Environment {
  std::map<std::string, std::string, std::less<>> vars;
  // Where system-wide programs are installed, looked at after PATH.
  std::vector<std::filesystem::path> system_bin_dirs{"/usr/local/bin", "/usr/bin"};

  // The variable's value when it is set and valid UTF-8.
  std::optional<std::string> get(std::string_view name) const;

  static Environment from_process();
};

// A time the tests set in the process's environment (a positive whole number of
// milliseconds); anything else is no setting, and the program keeps its own.
std::optional<std::chrono::milliseconds> ms_from_process_environment(const char* name);

}  // namespace lumivane
