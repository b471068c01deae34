#pragma once
// What a start that cannot go on tells the user. A program started from the desktop's menu has
// nobody reading its standard error: the reason must also be shown where the user looks.
#include <string>

namespace lumivane::shell {

// Writes `line` to standard error, then, when a display can be opened, shows it in a modal
// error dialog and returns once the user has closed it. Answers whether the dialog was shown.
// Main thread only; for the few failures that end the start before any window exists.
bool report_start_failure(const std::string& line);

}  // namespace lumivane::shell
