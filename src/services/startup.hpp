#pragma once
// Start-up helpers shared by `run`, the set-up step and the second-start hand-over.
#include <string>
#include <string_view>
#include <vector>

namespace lumivane {

class AppHandle;

// The one-time set-up step, once the window "main" exists.
void app_setup(AppHandle& app);

// A second start handed its arguments (program path first) and working directory over.
void on_second_instance(AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

// At least 11 bytes, the first 11 "lumivane://" in any case of the letters.
bool is_deep_link(std::string_view arg);

// The link as the log may show it: every query value, the fragment and any user info replaced
// by "<redacted>" (a sign-in code is a credential). Control characters stay: the log escapes
// every record.
std::string redact_deep_link(std::string_view url);

// The deep links among a start's arguments, in order.
std::vector<std::string> deep_links_in(const std::vector<std::string>& args);

// The arguments for starting the program again: the same ones without the deep links, so a
// restart does not hand the sign-in link over a second time.
std::vector<std::string> restart_arguments(const std::vector<std::string>& args);

}  // namespace lumivane
