// The program's start on GTK: the single-instance decision (a second start hands its command
// line to the first over D-Bus, or through the data folder's instance lock when there is no
// session bus, and ends), the main loop, and the restart.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/fd.hpp"
#include "core/logger.hpp"
#include "core/single_instance.hpp"
#include "shell/application.hpp"
#include "shell/rendering.hpp"
#include "shell/shell.hpp"
#include "shell/start_failure.hpp"

namespace lumivane::shell {

namespace {

// ---- GApplication signals ----------------------------------------------------------------

struct GtkCallbacks {
  static int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer self_ptr) {
    auto* self = static_cast<ShellApp*>(self_ptr);
    // The primary instance's own command line needs nothing: its windows exist already.
    if (!g_application_command_line_get_is_remote(line)) return 0;
    int argc = 0;
    char** argv = g_application_command_line_get_arguments(line, &argc);
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    const char* cwd = g_application_command_line_get_cwd(line);
    self->second_instance(std::move(args), cwd ? cwd : "");
    return 0;
  }

  static gboolean on_terminate(gpointer self_ptr) {
    static_cast<ShellApp*>(self_ptr)->quit();
    return G_SOURCE_CONTINUE;
  }
};

bool automation_requested(const std::vector<std::string>& args) {
  const char* server = std::getenv("WEBKIT_INSPECTOR_SERVER");
  if (!server || !*server) return false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--automation") return true;
  }
  return false;
}

[[noreturn]] void reexec(const RestartFn& plan, const std::vector<std::string>& args) {
  RestartCommand again = plan ? plan(args) : RestartCommand{args, {}};
  std::vector<char*> argv;
  for (auto& a : again.args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // After a self-update the running image is the replaced file: start the installed one.
  if (!again.program.empty()) ::execv(again.program.c_str(), argv.data());
  ::execv("/proc/self/exe", argv.data());
  std::fprintf(stderr, "Failed to restart the application: %s\n", os_error_text(errno).c_str());
  std::_Exit(1);
}

}  // namespace

// ---- Builder ------------------------------------------------------------------------------

struct Builder::Impl {
  std::vector<std::string> args;
  Paths paths;
  StateRegistry states;
  CommandTable commands;
  SetupFn setup;
  SetupFn shutdown;
  SecondInstanceFn second;
  std::vector<std::string> start_links;
  RestartFn restart;
};

Builder::Builder(int argc, char** argv) : impl_(std::make_unique<Impl>()) {
  impl_->args.assign(argv, argv + argc);
  impl_->paths = Paths::from_env();
}

Builder::~Builder() = default;

Result<void> Builder::init_logging() { return Logger::init(impl_->paths.log_dir()); }
void Builder::set_second_instance_handler(SecondInstanceFn fn) { impl_->second = std::move(fn); }
StateRegistry& Builder::states() { return impl_->states; }
void Builder::set_commands(CommandTable table) { impl_->commands = std::move(table); }
void Builder::set_setup(SetupFn fn) { impl_->setup = std::move(fn); }
void Builder::set_shutdown(SetupFn fn) { impl_->shutdown = std::move(fn); }
void Builder::set_start_links(std::vector<std::string> links) { impl_->start_links = std::move(links); }
void Builder::set_restart(RestartFn fn) { impl_->restart = std::move(fn); }

int Builder::run(ApplicationContext context) {
  bool automation = automation_requested(impl_->args);
  if (!automation) {
    // Without a driver nothing may attach to the pages from outside.
    change_environment("WEBKIT_INSPECTOR_SERVER", nullptr);
    change_environment("WEBKIT_INSPECTOR_HTTP_SERVER", nullptr);
  }
  std::string identifier = context.identifier;
  GtkApplication* gtk_app = gtk_application_new(identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  // The program ships no GResources (its icons are built in and set on each window), yet by
  // default GTK looks for menus and icons under the identifier's resource path as it starts,
  // setting up the icon theme for it: about 25 ms before the first window, for nothing.
  g_application_set_resource_base_path(G_APPLICATION(gtk_app), nullptr);
  std::vector<char*> argv;
  for (auto& a : impl_->args) argv.push_back(a.data());
  auto end_early = [&](int code) {
    g_object_unref(gtk_app);
    return code;
  };

  // The single-instance decision comes before any window: a start that the session bus names
  // a second one forwards its command line there and ends with its answer.
  GError* error = nullptr;
  Rendering rendering = choose_rendering(render_node_folder());
  bool registered = false;
  {
    // GTK starts here. Without a GPU the pages are drawn in software, yet GTK would still
    // probe GL at its start and load the system's GL driver into this process for nothing.
    // Only GTK's start sees the switch: what this process starts later (Claude Code, the
    // browser that opens a link) gets the environment as it was.
    ScopedEnv no_gl("GDK_GL", rendering == Rendering::Software ? "disable" : nullptr, ScopedEnv::UsersValue::Replaced);
    registered = g_application_register(G_APPLICATION(gtk_app), nullptr, &error);
  }
  if (!registered) {
    report_start_failure(std::string("error while running lumivane application: ") + (error ? error->message : ""));
    g_clear_error(&error);
    return end_early(101);
  }
  if (g_application_get_is_remote(G_APPLICATION(gtk_app))) {
    return end_early(g_application_run(G_APPLICATION(gtk_app), static_cast<int>(argv.size()), argv.data()));
  }
  // The lock in the data folder decides as well, so that a start without a session bus (or on
  // another bus) never runs beside this one on the same store: it hands over through the lock.
  char cwd[PATH_MAX];
  HandOver mine{::getcwd(cwd, sizeof cwd) ? cwd : "", impl_->args};
  auto claim = InstanceClaim::claim(impl_->paths.app_data(), mine);
  if (!claim) {
    log_error("lumivane_lib", "The program did not start: {}", claim.error());
    report_start_failure("error while running lumivane application: " + claim.error());
    return end_early(101);
  }
  if (!claim->lock) return end_early(0);
  InstanceLock lock = std::move(*claim->lock);
  // Only now is this start the one that keeps the log.
  Logger::apply_size_rule();

  auto app = std::make_unique<ShellApp>(std::move(context), impl_->paths, impl_->states, std::move(impl_->commands),
                                        impl_->args, std::move(impl_->start_links), std::move(impl_->setup),
                                        std::move(impl_->second), automation);
  app->set_gtk_app(gtk_app);
  app->set_rendering(rendering);
  g_signal_connect(gtk_app, "command-line", G_CALLBACK(&GtkCallbacks::on_command_line), app.get());
  guint term = g_unix_signal_add(SIGTERM, &GtkCallbacks::on_terminate, app.get());
  guint intr = g_unix_signal_add(SIGINT, &GtkCallbacks::on_terminate, app.get());
  lock.serve(
      [shell = app.get()](HandOver h) { shell->second_instance_from_any_thread(std::move(h.args), std::move(h.cwd)); });

  // GApplication's own start-up ran at registration; ours follows it.
  int status = 0;
  if (app->startup()) status = g_application_run(G_APPLICATION(gtk_app), static_cast<int>(argv.size()), argv.data());

  g_source_remove(term);
  g_source_remove(intr);
  // Later starts now wait for the lock rather than hand over to a program that is ending.
  lock.stop_serving();
  app->quit();
  // Work that still holds the application (a Claude Code run's threads) ends here, before
  // the handle goes away.
  if (impl_->shutdown) impl_->shutdown(*app);
  // Releases the single-instance name on the bus.
  app->set_gtk_app(nullptr);
  g_object_unref(gtk_app);
  app->save_stores();
  // The stores are saved: another start may run now.
  { InstanceLock released = std::move(lock); }
  bool restart = app->restart_requested();
  bool failed = app->failed();
  std::vector<std::string> args = app->args();
  // Detached workers (a request still waiting on the network, a log line in flight) may
  // still reach the application while the process ends; it stays alive until then. The
  // stores are saved and the windows gone, so nothing is lost by not destroying it.
  Logger::set_page_sink(nullptr);
  (void)app.release();
  if (failed) return 101;
  if (restart) reexec(impl_->restart, args);
  return status;
}

}  // namespace lumivane::shell
