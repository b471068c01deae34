// A start that cannot go on says why on standard error and, with a display, in a dialog that
// waits for the user; without a display, standard error alone. Each case runs in a child of
// this test program, as a start does: GTK is set up once per process, and the child's standard
// error is what the user would see.
#include "shell/start_failure.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/fd.hpp"
#include "core/process.hpp"

namespace lumivane {
namespace {

namespace fs = std::filesystem;

const std::string kLine =
    "error while running lumivane application: the data folder /home/u/.local/share/com.lumivane is not writable";
constexpr const char* kChildVariable = "LUMIVANE_START_FAILURE_CHILD";

// An X server of the test's own; its display number comes on its standard output.
struct Xvfb {
  std::unique_ptr<ChildProcess> child;
  std::string display;

  static std::optional<Xvfb> start() {
    ProcessSpec spec;
    spec.program = "Xvfb";
    spec.args = {"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"};
    auto c = spawn_process(spec);
    if (!c) return std::nullopt;
    UniqueFd out((*c)->take_stdout_fd());
    std::string number;
    char ch;
    while (::read(out.get(), &ch, 1) == 1 && ch != '\n') number += ch;
    if (number.empty()) return std::nullopt;
    return Xvfb{std::move(*c), ":" + number};
  }
};

// This test program again, running only the child case, on `display` (empty: none).
ProcessOutput run_child(const std::string& display) {
  ProcessSpec spec;
  spec.program = fs::read_symlink("/proc/self/exe").string();
  spec.args = {"--gtest_filter=StartFailureChild.*"};
  spec.env[kChildVariable] = "1";
  spec.env["DISPLAY"] = display.empty() ? std::nullopt : std::optional<std::string>(display);
  spec.env["WAYLAND_DISPLAY"] = std::nullopt;
  spec.env["GDK_BACKEND"] = "x11";
  // GTK keeps what it sets up until the process ends; that is no leak of ours.
  const char* asan = std::getenv("ASAN_OPTIONS");
  spec.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
  spec.timeout = std::chrono::seconds(120);
  auto r = run_process(spec);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : ProcessOutput{};
}

TEST(StartFailure, WithoutADisplayOnlyStandardErrorTellsIt) {
  ProcessOutput out = run_child("");
  EXPECT_TRUE(out.success()) << out.stdout_bytes;
  EXPECT_NE(out.stdout_bytes.find("[       OK ] StartFailureChild.Reports"), std::string::npos) << out.stdout_bytes;
  EXPECT_NE(out.stdout_bytes.find("dialog: none"), std::string::npos) << out.stdout_bytes;
  EXPECT_EQ(out.stderr_bytes, kLine + "\n");
}

TEST(StartFailure, WithADisplayADialogTellsItUntilClosed) {
  auto x = Xvfb::start();
  if (!x) GTEST_SKIP() << "no Xvfb to show the dialog on";
  ProcessOutput out = run_child(x->display);
  EXPECT_TRUE(out.success()) << out.stdout_bytes;
  EXPECT_NE(out.stdout_bytes.find("[       OK ] StartFailureChild.Reports"), std::string::npos) << out.stdout_bytes;
  // What the user saw: an error dialog of its own (modal), closed by the user.
  EXPECT_NE(out.stdout_bytes.find("dialog: Lumivane | Lumivane could not start | " + kLine + " | error | modal\n"),
            std::string::npos)
      << out.stdout_bytes;
  EXPECT_NE(out.stdout_bytes.find("closed: nothing left on the screen"), std::string::npos) << out.stdout_bytes;
  EXPECT_NE(out.stderr_bytes.find(kLine + "\n"), std::string::npos) << out.stderr_bytes;
}

// The child: reports the failure, playing the user who reads the dialog and closes it.
TEST(StartFailureChild, Reports) {
  if (!std::getenv(kChildVariable)) GTEST_SKIP() << "only runs as the child of StartFailure";
  std::optional<std::string> seen;
  g_timeout_add(
      100,
      +[](gpointer p) -> gboolean {
        auto& out = *static_cast<std::optional<std::string>*>(p);
        GList* windows = gtk_window_list_toplevels();
        for (GList* it = windows; it; it = it->next) {
          if (!GTK_IS_MESSAGE_DIALOG(it->data) || !gtk_widget_get_visible(GTK_WIDGET(it->data))) continue;
          gchar *text = nullptr, *secondary = nullptr;
          GtkMessageType type;
          g_object_get(it->data, "text", &text, "secondary-text", &secondary, "message-type", &type, nullptr);
          out = std::string(gtk_window_get_title(GTK_WINDOW(it->data))) + " | " + (text ? text : "") + " | " +
                (secondary ? secondary : "") + " | " + (type == GTK_MESSAGE_ERROR ? "error" : "other") + " | " +
                (gtk_window_get_modal(GTK_WINDOW(it->data)) ? "modal" : "not modal");
          g_free(text);
          g_free(secondary);
          gtk_dialog_response(GTK_DIALOG(it->data), GTK_RESPONSE_CLOSE);
        }
        g_list_free(windows);
        return out ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      },
      &seen);

  const bool shown = shell::report_start_failure(kLine);
  EXPECT_EQ(shown, seen.has_value());
  std::printf("dialog: %s\n", seen ? seen->c_str() : "none");
  if (shown) {
    bool visible = false;
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it; it = it->next) visible = visible || gtk_widget_get_visible(GTK_WIDGET(it->data));
    g_list_free(windows);
    if (!visible) std::printf("closed: nothing left on the screen\n");
  }
  std::fflush(stdout);
}

}  // namespace
}  // namespace lumivane
