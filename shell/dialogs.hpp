#pragma once
// Native dialogs for the pages' dialog service: a file chooser, a yes/no question and a
// message, each modal to the calling window.
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "core/json_record.hpp"
#include "core/result.hpp"
#include "shell/services.hpp"

namespace lumivane::shell {

using DialogAnswer = Answer;

// Shows the dialog and returns at once; `done` is called when the user closes it: Open: null
// or the chosen absolute paths; Ask: true/false; Message: null. `parent` may be null.
// `default_title` names a message dialog given no title. Main loop only.
void show_dialog(const DialogRequest& request, GtkWindow* parent, const std::string& default_title, DialogAnswer done);

}  // namespace lumivane::shell
