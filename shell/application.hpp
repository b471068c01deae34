#pragma once
// The running application on GTK: the application handle the back-end uses, the host of the
// shell's services and of every window, and the page bridge's entry. Main loop unless said
// otherwise; workers reach the main loop only through its MainQueue.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/task_pool.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/dispatch.hpp"
#include "runtime/store.hpp"
#include "shell/app_context.hpp"
#include "shell/app_scheme.hpp"
#include "shell/assets.hpp"
#include "shell/attachments.hpp"
#include "shell/diagrams.hpp"
#include "shell/gobject_ref.hpp"
#include "shell/main_queue.hpp"
#include "shell/page_relief.hpp"
#include "shell/rendering.hpp"
#include "shell/services.hpp"
#include "shell/shell.hpp"
#include "shell/window.hpp"

namespace lumivane::shell {

class ShellApp final : public AppHandle, public ServiceHost, public WindowHost {
 public:
  ShellApp(ApplicationContext context, Paths paths, StateRegistry& states, CommandTable commands,
           std::vector<std::string> args, std::vector<std::string> start_links, SetupFn setup, SecondInstanceFn second,
           bool automation);
  ~ShellApp() override;

  // ---- AppHandle (any thread) ----
  const Paths& paths() const override { return paths_; }
  const Environment& environment() const override { return environment_; }
  Result<void> emit(std::string_view event, const ojson& payload) override;
  Result<std::shared_ptr<Store>> store(std::string_view name) override { return stores_->open(name); }
  StateRegistry& states() override { return states_; }
  void spawn(std::function<void()> task) override { pool_.spawn(std::move(task)); }
  Result<void> open_url(const std::string& url) override;
  Result<void> open_folder(const std::string& path) override;
  Result<void> open_settings_window() override;
  void restart() override;
  void pages_at_work() override;
  void pages_may_rest() override;

  // ---- ServiceHost (main loop) ----
  void show_dialog(const DialogRequest& request, Answer done) override;
  void draw_diagram(DiagramRequest request, Answer done) override;

  // ---- WindowHost ----
  void on_page_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply) override;
  void on_listeners_dropped(const Window& w) override;
  void on_window_destroyed(Window& w) override;
  void open_externally(const std::string& url) override;

  // ---- the application's life ----
  // The primary instance starts: windows, the pages' log sink, the set-up step.
  bool startup();
  void second_instance(std::vector<std::string> args, std::string cwd);
  // The same from the instance lock's thread: handled on the main loop, in arrival order.
  void second_instance_from_any_thread(std::vector<std::string> args, std::string cwd) {
    queue_.post([this, args = std::move(args), cwd = std::move(cwd)]() mutable {
      second_instance(std::move(args), std::move(cwd));
    });
  }
  void quit();
  void save_stores() { stores_->save_all(); }
  void set_gtk_app(GtkApplication* app) { gtk_app_ = app; }
  // How pages are drawn, decided once before GTK started (it shapes GTK's start too).
  void set_rendering(Rendering rendering) { software_rendering_ = rendering == Rendering::Software; }
  bool restart_requested() const { return restart_requested_; }
  bool failed() const { return failed_; }
  const std::vector<std::string>& args() const { return args_; }

 private:
  template <class R>
  R on_main(std::function<R()> fn) {
    // Waiting on the main loop from the main loop would never end.
    if (g_main_context_is_owner(g_main_context_default())) return fn();
    auto done = std::make_shared<std::promise<R>>();
    auto future = done->get_future();
    queue_.post([fn = std::move(fn), done] { done->set_value(fn()); });
    return future.get();
  }

  Window* find_window(std::string_view label);
  Result<Window*> add_window(const WindowConfig& config, WebKitWebView* related = nullptr);
  void create_web_context();
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self_ptr);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self_ptr);
  Result<ojson> listen_service(Window& w, const Invocation& inv);
  void run_service(const Service& service, Invocation inv);
  // Asks for the relief when it is due, or waits until it is (relief_timer_).
  void arrange_relief();

  ApplicationContext context_;
  Paths paths_;
  const Environment environment_ = Environment::from_process();
  StateRegistry& states_;
  CommandTable commands_;
  std::vector<std::string> args_;
  SetupFn setup_;
  SecondInstanceFn second_;
  bool automation_;
  bool software_rendering_ = false;
  AssetServer assets_;
  AttachmentGrants attachments_;
  AppSchemeSources scheme_sources_;
  TaskPool pool_;
  std::unique_ptr<StoreRegistry> stores_;
  ServiceTable services_;
  MainQueue queue_;
  GtkApplication* gtk_app_ = nullptr;
  GRef<WebKitWebContext> web_context_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::unique_ptr<DiagramProcess> diagrams_;  // made at the first diagram
  std::atomic<int> log_listeners_{0};
  bool main_handed_to_automation_ = false;
  int automation_windows_ = 0;
  bool restart_requested_ = false;
  bool failed_ = false;
  // The one relief owed after a run (page_relief.hpp), once the window has had neither a
  // delivery, a message from its page, nor the user's input for a while. The release holds
  // the page (50-160 ms after one of the chat's everyday answers) and drops its compiled
  // code, so the answer after it is drawn by cold code (after a 19 KB answer: 222-322 ms
  // against 69-88 ms when the code is kept, bench/chat_hostile.py's watch). 30 s keeps both
  // out of a conversation, where a question follows an answer within seconds, and still
  // lands before the page's memory is judged at rest (bench/session_memory.py, 45 s).
  ReliefSchedule relief_{relief_rest_from_environment(std::chrono::seconds(30))};
  ReliefSchedule::Clock::time_point last_page_message_{};
  guint relief_timer_ = 0;
};

}  // namespace lumivane::shell
