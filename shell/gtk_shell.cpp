// The desktop layer on GTK 3 and WebKitGTK: the single-instance application, its windows,
// the app origin served from the embedded table, the page bridge, events, the shell's
// services and the application handle the back-end uses.
//
// Threads: everything GTK or WebKit happens on the main loop. Workers reach it only through
// MainQueue, which runs posted work in the order it was posted.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <set>

#include "core/logger.hpp"
#include "core/task_pool.hpp"
#include "runtime/store.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/services.hpp"
#include "shell/shell.hpp"
#include "shell/url_scheme.hpp"

namespace lumivane::shell {

namespace {

// Log target for every message this file writes.
constexpr const char* kTarget = "lumivane_lib";
// Name of the script message handler the page posts to; create_window's detailed signal name
// repeats it.
constexpr const char* kMessageHandler = "lumivane";

// ---- main-loop queue --------------------------------------------------------------------

// Work posted from any thread runs on the main loop, in posting order, and is destroyed
// there too (GObject references it holds are dropped on the right thread).
class MainQueue {
 public:
  // Callable from any thread; only the call that finds nothing queued and nothing scheduled adds
  // an idle source.
  void post(std::function<void()> fn) {
    bool schedule = false;
    {
      std::lock_guard lock(mu_);
      schedule = queue_.empty() && !scheduled_;
      queue_.push_back(std::move(fn));
      if (schedule) scheduled_ = true;
    }
    // The idle source is added to the default main context and gets this raw pointer with no
    // destroy notifier, so the queue must outlive any scheduled drain.
    if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
  }

 private:
  // Runs every queued function in one idle call, including those posted while it runs; scheduled_
  // stays true until the queue is empty, so such posts add no second source.
  static gboolean drain(gpointer self_ptr) {
    auto* self = static_cast<MainQueue*>(self_ptr);
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(self->mu_);
        if (self->queue_.empty()) {
          self->scheduled_ = false;
          // scheduled_ is cleared under the same lock that post checks, so a post racing with this
          // return either is drained here or schedules a new source.
          return G_SOURCE_REMOVE;
        }
        fn = std::move(self->queue_.front());
        self->queue_.pop_front();
      }
      // Called outside the lock, so a function may post again without deadlock; it is destroyed at
      // the end of each pass, on the main loop.
      fn();
    }
  }

  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
};

// ---- replies to the page ------------------------------------------------------------------

// The page's promise. The reply value must be built in the message's own JavaScript context,
// so both stay referenced until the answer, which is given on the main loop, once.
class PendingReply {
 public:
  // Takes a reference on both the context and the reply; the destructor drops them, and ReplySlot
  // only lets the last owner go inside a task posted to the main loop.
  PendingReply(JSCContext* ctx, WebKitScriptMessageReply* reply)
      : ctx_(JSC_CONTEXT(g_object_ref(ctx))), reply_(webkit_script_message_reply_ref(reply)) {}
  ~PendingReply() {
    g_object_unref(ctx_);
    webkit_script_message_reply_unref(reply_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // The answer is one string, the envelope text made by ok_envelope or error_envelope, which the
  // page decodes.
  void send(const std::string& envelope) {
    JSCValue* v = jsc_value_new_string(ctx_, envelope.c_str());
    webkit_script_message_reply_return_value(reply_, v);
    g_object_unref(v);
  }

 private:
  JSCContext* ctx_;
  WebKitScriptMessageReply* reply_;
};

// Answers from any thread; the answer travels to the main loop.
class ReplySlot {
 public:
  // handle_message keeps the slot in a shared_ptr that the invocation's respond callback captures,
  // so the slot lives until the last copy of that callback is gone.
  ReplySlot(MainQueue& queue, std::unique_ptr<PendingReply> reply) : queue_(queue), reply_(std::move(reply)) {}
  ~ReplySlot() {
    // A lost answer would leave the page waiting; give it one, on the main loop.
    if (reply_) answer(error_envelope("The command ended without an answer"));
  }
  void respond(const Result<ojson>& r) { answer(r ? ok_envelope(*r) : error_envelope(r.error())); }

 private:
  // The reply is taken under the lock, so when answers race from several threads only the first is
  // posted; later answers and the destructor's fallback find reply_ empty and do nothing.
  void answer(std::string envelope) {
    std::shared_ptr<PendingReply> reply;
    {
      std::lock_guard lock(mu_);
      if (!reply_) return;
      reply = std::move(reply_);
    }
    // The reply moves into a shared_ptr because std::function needs a copyable callable, and a
    // lambda that captures a unique_ptr is not copyable.
    queue_.post([reply = std::move(reply), envelope = std::move(envelope)] { reply->send(envelope); });
  }

  MainQueue& queue_;
  std::mutex mu_;
  std::unique_ptr<PendingReply> reply_;
};

// ---- windows ------------------------------------------------------------------------------

class ShellApp;

// One window's state, owned by ShellApp::windows_ under its label; its address is the user data of
// every signal handler connected for it, and on_window_destroy frees it.
struct Window {
  std::string label;
  // A fresh token per window, baked into the page's injected script; parse_bridge_message requires
  // it on every message.
  std::string token;
  GtkWidget* gtk_window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  ShellApp* app = nullptr;
  // Events wait here until the page has said its listeners are in place.
  bool ready = false;
  // Name and payload JSON text of each event sent before the page was ready, replayed oldest first
  // by set_ready.
  std::deque<std::pair<std::string, std::string>> pending;
  std::set<std::string, std::less<>> listened;
  // Handler ids on the content manager, disconnected when the window is destroyed.
  std::vector<gulong> content_handlers;
};

// A null URI is refused before url_may_be_opened sees it.
bool has_allowed_external_scheme(const char* uri) { return uri && url_may_be_opened(uri); }

std::string origin_of(std::string_view uri) {
  auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return std::string(uri.substr(0, uri.find(':')));
  auto host_end = uri.find_first_of("/?#", scheme_end + 3);
  return std::string(uri.substr(0, host_end));
}

// ---- the application ----------------------------------------------------------------------

class ShellApp final : public AppHandle, public ServiceHost {
 public:
  // Members are initialised in declaration order: assets_ reads context_ and stores_ reads paths_,
  // both declared earlier and so already moved in.
  ShellApp(ApplicationContext context, Paths paths, StateRegistry& states, CommandTable commands,
           std::vector<std::string> args, std::vector<std::string> start_links, SetupFn setup, SecondInstanceFn second,
           bool automation)
      : context_(std::move(context)),
        paths_(std::move(paths)),
        states_(states),
        commands_(std::move(commands)),
        args_(std::move(args)),
        setup_(std::move(setup)),
        second_(std::move(second)),
        automation_(automation),
        assets_(*context_.assets),
        stores_(std::make_unique<StoreRegistry>(paths_.app_data())),
        services_(context_, std::move(start_links), *this) {}

  // The log sink captures this, so it is unhooked first.
  ~ShellApp() override {
    Logger::set_page_sink(nullptr);
    if (context_obj_) g_object_unref(context_obj_);
  }

  // ---- AppHandle ----
  const Paths& paths() const override { return paths_; }

  // The payload is serialised on the calling thread; sending to every window happens later on the
  // main loop, so success means queued, not delivered.
  Result<void> emit(std::string_view event, const ojson& payload) override {
    std::string text = dump_json(payload);
    queue_.post([this, name = std::string(event), text = std::move(text)] {
      for (auto& [label, w] : windows_) send_event(*w, name, text);
    });
    return {};
  }

  Result<std::shared_ptr<Store>> store(std::string_view name) override { return stores_->open(name); }
  StateRegistry& states() override { return states_; }
  void spawn(std::function<void()> task) override { pool_.spawn(std::move(task)); }

  // GIO hands the URI to the desktop's default handler; the GError's message becomes the error
  // text.
  Result<void> open_url(const std::string& url) override {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      std::string msg = error ? error->message : "unknown error";
      g_clear_error(&error);
      return Err(msg);
    }
    return {};
  }

  // Only existing directories are opened; GFile turns the path into a file URI, with special
  // characters escaped.
  Result<void> open_folder(const std::string& path) override {
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) return Err("Not a folder: " + path);
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    auto r = open_url(uri);
    g_free(uri);
    return r;
  }

  Result<void> open_settings_window() override {
    // Look-up and creation are one main-loop step: two calls never make two windows.
    return on_main<Result<void>>([this]() -> Result<void> {
      if (auto* w = find_window("settings")) {
        focus(*w);
        return {};
      }
      auto created = create_window(settings_window_config());
      if (!created) return Err("Failed to create settings window: " + created.error());
      return {};
    });
  }

  // Posted, so a call from a worker or a command takes effect on the main loop; Builder::run sees
  // restart_requested_ after the loop ends and re-executes.
  void restart() override {
    queue_.post([this] {
      restart_requested_ = true;
      quit();
    });
  }

  // ---- ServiceHost ----
  Result<ojson> run_dialog(const DialogRequest& request) override {
    // Blocks the calling worker until the user answers; the dialog runs on the main loop, so a
    // wait there would never end.
    if (g_main_context_is_owner(g_main_context_default())) return Err("A dialog cannot wait on the main loop");
    // The promise is shared between this waiter and the posted task, whose handler data fulfils
    // it.
    auto done = std::make_shared<std::promise<Result<ojson>>>();
    auto future = done->get_future();
    queue_.post([this, request, done] { show_dialog(request, done); });
    return future.get();
  }

  // ---- the application's life ----
  bool restart_requested() const { return restart_requested_; }
  const std::vector<std::string>& args() const { return args_; }

  void set_gtk_app(GtkApplication* app) { gtk_app_ = app; }

  // The primary instance starts: windows, the pages' log sink, the set-up step.
  bool startup() {
    // The web context comes first: every window's view is built on context_obj_.
    create_web_context();
    auto main = create_window(context_.main_window);
    if (!main) {
      std::fprintf(stderr, "Failed to setup app: %s\n", main.error().c_str());
      failed_ = true;
      return false;
    }
    Logger::set_page_sink([this](const std::string& line, LogLevel level) {
      if (log_listeners_.load() == 0) return;
      ojson payload = ojson::object();
      payload["message"] = line;
      payload["level"] = static_cast<int>(level);
      (void)emit("log://log", payload);
    });
    if (!g_application_get_dbus_connection(G_APPLICATION(gtk_app_))) {
      log_warn(kTarget, "No D-Bus session bus: a second start of the program will not find this one");
    }
    // The URL scheme first, then the set-up step proper; a failed registration is ignored.
    char exe[4096];
    // readlink does not terminate its output, hence the byte kept free and exe[n]; a failed read
    // skips scheme registration.
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
      exe[n] = '\0';
      for (const auto& scheme : context_.url_schemes) {
        (void)register_url_scheme(paths_.data_home, context_.identifier, context_.product_name, exe, scheme);
      }
    }
    // The set-up step runs after the main window and scheme registration exist.
    if (setup_) setup_(*this);
    return true;
  }

  // Runs in the primary instance with another start's arguments and working directory: it focuses
  // the main window, then hands them to the handler; with no main window, nothing is handed over.
  void second_instance(std::vector<std::string> args, std::string cwd) {
    Window* main = find_window("main");
    if (!main) {
      log_warn(kTarget, "A second start handed over, but there is no window \"main\"");
      return;
    }
    focus(*main);
    if (second_) second_(*this, args, cwd);
  }

  bool failed() const { return failed_; }

  // The widgets are gathered first because each destroy runs on_window_destroy, which erases its
  // entry from windows_ and would break a loop over the map.
  void quit() {
    // Windows go first so their pages end before the stores' last save.
    std::vector<GtkWidget*> all;
    for (auto& [label, w] : windows_) all.push_back(w->gtk_window);
    for (auto* g : all) gtk_widget_destroy(g);
    if (gtk_app_) g_application_quit(G_APPLICATION(gtk_app_));
  }

  void save_stores() { stores_->save_all(); }

 private:
  // From a worker, fn is posted with a shared promise and the caller blocks on the future; the
  // promise is shared so it outlives whichever side finishes first.
  template <class R>
  R on_main(std::function<R()> fn) {
    // Waiting on the main loop from the main loop would never end.
    if (g_main_context_is_owner(g_main_context_default())) return fn();
    auto done = std::make_shared<std::promise<R>>();
    auto future = done->get_future();
    queue_.post([fn = std::move(fn), done] { done->set_value(fn()); });
    return future.get();
  }

  Window* find_window(std::string_view label) {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }

  // A window not yet realised has no GdkWindow and is left as it is.
  static void focus(Window& w) {
    // Focus only: the window is not shown again or restored.
    GdkWindow* gdk = gtk_widget_get_window(w.gtk_window);
    if (gdk) gdk_window_focus(gdk, GDK_CURRENT_TIME);
  }

  // ---- web context and the app origin ----

  void create_web_context() {
    // Website data persists under "data" and the cache under "cache", both in the private web data
    // directory; the result of creating that directory is not checked.
    auto data = paths_.web_data();
    (void)create_private_dir(data);
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", (data / "data").c_str(), "base-cache-directory", (data / "cache").c_str(), nullptr);
    context_obj_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    // Every app-scheme request is answered by serve from the embedded asset table; this is passed
    // raw, so the app must outlive the context.
    webkit_web_context_register_uri_scheme(context_obj_, kAppScheme, &ShellApp::on_app_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_obj_);
    // The app scheme is treated as secure and allowed in CORS requests, as HTTPS would be.
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
    // Set only when automation_requested found both a driver server and the flag.
    if (automation_) {
      webkit_web_context_set_automation_allowed(context_obj_, TRUE);
      g_signal_connect(context_obj_, "automation-started", G_CALLBACK(&ShellApp::on_automation_started), this);
    }
  }

  static void on_app_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
    static_cast<ShellApp*>(self_ptr)->serve(request);
  }

  // Only the app origin is looked up; another host on the scheme, an unknown path or a path whose
  // escapes g_uri_unescape_string rejects gets a 404.
  void serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const AssetEntry* entry = nullptr;
    if (is_app_origin(uri ? uri : "")) {
      const char* raw_path = webkit_uri_scheme_request_get_path(request);
      // The path is percent-decoded before lookup, so "/a%20b.js" resolves as "/a b.js".
      char* path = g_uri_unescape_string(raw_path ? raw_path : "/", nullptr);
      if (path) {
        entry = assets_.resolve(path);
        g_free(path);
      }
    }
    if (!entry) {
      respond_status(request, 404, "Not Found");
      return;
    }
    auto body = assets_.contents(*entry);
    if (!body) {
      log_error(kTarget, "Failed to serve {}: {}", entry->path, body.error());
      respond_status(request, 500, "Internal Server Error");
      return;
    }
    // The decompressed file lives as long as the server: no copy per request.
    GInputStream* stream = g_memory_input_stream_new_from_data((*body)->data(), (*body)->size(), nullptr);
    // The body's size is known up front from the stored contents.
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, (*body)->size());
    webkit_uri_scheme_response_set_content_type(response, entry->content_type);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // Error answers carry an empty text/plain body of length zero.
  static void respond_status(WebKitURISchemeRequest* request, int status, const char* reason) {
    static const char kBody[] = "";
    GInputStream* stream = g_memory_input_stream_new_from_data(kBody, 0, nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, 0);
    webkit_uri_scheme_response_set_status(response, status, reason);
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // ---- automation (only when a WebDriver started or attached to us) ----

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self_ptr) {
    auto* self = static_cast<ShellApp*>(self_ptr);
    // The driver is told the product name; each new browsing context it asks for is made by
    // on_create_web_view.
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->context_.product_name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&ShellApp::on_create_web_view), self);
  }

  // The first request gets the existing main window's view, so the driver works on the real app
  // page; later requests, or any made while there is no main window, get new windows labelled
  // automation-1, automation-2 and so on from the main window's config, or null if creation fails.
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self_ptr) {
    auto* self = static_cast<ShellApp*>(self_ptr);
    if (!self->main_handed_to_automation_) {
      if (Window* main = self->find_window("main")) {
        self->main_handed_to_automation_ = true;
        return main->view;
      }
    }
    WindowConfig config = self->context_.main_window;
    config.label = "automation-" + std::to_string(++self->automation_windows_);
    auto created = self->create_window(config);
    return created ? (*created)->view : nullptr;
  }

  // ---- windows ----

  Result<Window*> create_window(const WindowConfig& config) {
    // Labels are unique: a second window under a taken label is refused, not focused.
    if (find_window(config.label)) return Err("a window labelled " + config.label + " already exists");
    auto w = std::make_unique<Window>();
    w->label = config.label;
    // Each window has its own token, so a message carrying another window's token is rejected.
    w->token = new_bridge_token();
    w->app = this;

    w->content = webkit_user_content_manager_new();
    // Messages to this handler expect a reply; the signal below is connected with the handler's
    // name as its detail, so it sees only this handler's messages.
    webkit_user_content_manager_register_script_message_handler_with_reply(w->content, kMessageHandler, nullptr);
    w->content_handlers.push_back(g_signal_connect(w->content, "script-message-with-reply-received::lumivane",
                                                   G_CALLBACK(&ShellApp::on_script_message), w.get()));
    // The page API goes into the top frame only, at document start, so it is in place before the
    // document's own scripts run.
    std::string script = page_api_script(w->token);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w->content, user_script);
    webkit_user_script_unref(user_script);

    // Console output goes to stdout only under automation; scripts may not open windows on their
    // own.
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, automation_);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    // The automation properties are set at construction through g_object_new, together with the
    // shared context and this window's content manager.
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_obj_, "user-content-manager",
                                           w->content, "settings", settings, "is-controlled-by-automation",
                                           automation_ ? TRUE : FALSE, "automation-presentation-type",
                                           WEBKIT_AUTOMATION_BROWSING_CONTEXT_PRESENTATION_WINDOW, nullptr));
    g_object_unref(settings);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(&ShellApp::on_decide_policy), w.get());
    g_signal_connect(w->view, "load-changed", G_CALLBACK(&ShellApp::on_load_changed), w.get());
    g_signal_connect(w->view, "close", G_CALLBACK(&ShellApp::on_view_close), w.get());
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(&ShellApp::on_web_process_terminated), w.get());

    // The window joins the GtkApplication, which keeps the application running while it is open.
    w->gtk_window = gtk_application_window_new(gtk_app_);
    gtk_window_set_title(GTK_WINDOW(w->gtk_window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(w->gtk_window), config.width, config.height);
    // The content's minimum is the window's minimum inner size.
    gtk_widget_set_size_request(GTK_WIDGET(w->view), config.min_width, config.min_height);
    if (config.centered) gtk_window_set_position(GTK_WINDOW(w->gtk_window), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(w->gtk_window), GTK_WIDGET(w->view));
    // The destroy handler frees the Window and disconnects every other handler that holds w.
    g_signal_connect(w->gtk_window, "destroy", G_CALLBACK(&ShellApp::on_window_destroy), w.get());

    // The page is loaded from the app origin; a page "index.html" gives kAppOrigin followed by
    // "/index.html".
    std::string uri = std::string(kAppOrigin) + "/" + config.page;
    webkit_web_view_load_uri(w->view, uri.c_str());
    gtk_widget_show_all(w->gtk_window);

    // The pointer is taken before the move; it stays valid because the map owns the Window through
    // a unique_ptr.
    Window* raw = w.get();
    windows_.emplace(config.label, std::move(w));
    return raw;
  }

  // Undoes create_window's hooks: content handlers, the message handler, the content manager
  // reference and this window's share of the log listener count; erasing the entry then frees w,
  // so nothing may use it afterwards.
  static void on_window_destroy(GtkWidget*, gpointer w_ptr) {
    auto* w = static_cast<Window*>(w_ptr);
    ShellApp* self = w->app;
    for (gulong id : w->content_handlers) g_signal_handler_disconnect(w->content, id);
    webkit_user_content_manager_unregister_script_message_handler(w->content, kMessageHandler);
    g_object_unref(w->content);
    if (w->listened.count("log://log")) --self->log_listeners_;
    // The view may outlive its window in WebKit's hands; it must no longer call us.
    g_signal_handlers_disconnect_by_data(w->view, w);
    self->windows_.erase(w->label);
  }

  // A page's window.close() destroys the whole GTK window; TRUE stops other handlers of the
  // signal.
  static gboolean on_view_close(WebKitWebView*, gpointer w_ptr) {
    gtk_widget_destroy(static_cast<Window*>(w_ptr)->gtk_window);
    return TRUE;
  }

  // Only logged, with the reason as its enum number; the view is left as it is.
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer w_ptr) {
    auto* w = static_cast<Window*>(w_ptr);
    log_error(kTarget, "The page of window {} ended unexpectedly ({})", w->label, static_cast<int>(reason));
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer w_ptr) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    // A new document: it registers its listeners anew and says when it is ready.
    auto* w = static_cast<Window*>(w_ptr);
    // The old document's log listener leaves the count; pending events are kept and go to the new
    // document once it is ready.
    if (w->listened.count("log://log")) --w->app->log_listeners_;
    w->listened.clear();
    w->ready = false;
  }

  // Only the app origin is ever shown. Links to the web (and mail, phone) that the user
  // follows open in the system's handler instead.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer w_ptr) {
    auto* w = static_cast<Window*>(w_ptr);
    // Responses and other decision types keep WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view target = uri ? uri : "";
    bool in_app = is_app_origin(target);
    // Blank and srcdoc documents count as in the app for navigation.
    bool blank = target == "about:blank" || target == "about:srcdoc";
    // Only navigations inside this view go ahead, and only to the app origin or a blank document;
    // new-window requests are refused even within the app.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (in_app || blank)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    // Only a link the user clicked opens in the system handler; scripted navigations away from the
    // app are dropped.
    bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (clicked && has_allowed_external_scheme(uri)) {
      std::string url(target);
      // Opened on the task pool, off the main loop; a failure logs only the target's origin.
      w->app->spawn([app = w->app, url] {
        if (auto r = app->open_url(url); !r) log_warn(kTarget, "Failed to open {}: {}", origin_of(url), r.error());
      });
    } else if (!in_app) {
      log_warn(kTarget, "Blocked navigation of window {} to {}", w->label, origin_of(target));
    }
    return TRUE;
  }

  // ---- the bridge ----

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer w_ptr) {
    auto* w = static_cast<Window*>(w_ptr);
    w->app->handle_message(*w, value, reply);
    return TRUE;
  }

  void handle_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply) {
    // The slot is made first, so every path out answers the page's promise once: here, from a
    // service or command, or from the slot's destructor.
    auto slot =
        std::make_shared<ReplySlot>(queue_, std::make_unique<PendingReply>(jsc_value_get_context(value), reply));
    const char* uri = webkit_web_view_get_uri(w.view);
    // The message must be a string and the view must still show the app origin; a view that ended
    // up elsewhere gets no commands.
    if (!jsc_value_is_string(value) || !is_app_origin(uri ? uri : "")) {
      slot->respond(Err("Origin not allowed"));
      return;
    }
    char* text = jsc_value_to_string(value);
    // Token check and decoding are done by parse_bridge_message; a failed string conversion is
    // parsed as empty text.
    auto parsed = parse_bridge_message(text ? text : "", w.token);
    g_free(text);
    if (!parsed) {
      slot->respond(Err(parsed.error()));
      return;
    }
    BridgeMessage& msg = *parsed;
    // The ready message first delivers the queued events, then resolves the page's promise.
    if (msg.ready) {
      set_ready(w);
      slot->respond(null_value());
      return;
    }
    Invocation inv;
    inv.name = msg.cmd;
    inv.args = std::move(msg.args);
    inv.bytes_payload = msg.bytes;
    inv.window = w.label;
    // respond captures the shared slot, so the reply lives while any copy of the invocation does.
    inv.respond = [slot](Result<ojson> r) { slot->respond(r); };

    // Service commands are checked against the window's permissions first; listen and unlisten are
    // handled here because they change this window's own state.
    if (is_service_command(inv.name)) {
      if (!context_.permitted(inv.name, w.label)) {
        slot->respond(Err(not_allowed_by_acl(inv.name)));
        return;
      }
      if (inv.name == "plugin:event|listen" || inv.name == "plugin:event|unlisten") {
        slot->respond(listen_service(w, inv));
        return;
      }
      const Service* service = services_.find(inv.name);
      if (!service) {
        slot->respond(Err(command_not_found(inv.name)));
        return;
      }
      run_service(*service, std::move(inv));
      return;
    }
    // Anything else goes to the app's command table; false means it has no such command.
    if (!dispatch_command(commands_, *this, std::move(inv))) slot->respond(Err(command_not_found(msg.cmd)));
  }

  Result<ojson> listen_service(Window& w, const Invocation& inv) {
    Args a(inv.args, inv.name, inv.bytes_payload);
    auto event = a.req<std::string>("event");
    if (!a.ok()) return a.take_error();
    bool is_log = event == "log://log";
    if (inv.name == "plugin:event|listen") {
      // The set makes listen and unlisten idempotent: a repeated listen, or an unlisten of an
      // event not listened to, leaves the count as it is.
      if (w.listened.insert(event).second && is_log) ++log_listeners_;
    } else if (w.listened.erase(event) && is_log) {
      --log_listeners_;
    }
    return null_value();
  }

  void run_service(const Service& service, Invocation inv) {
    // An exception from a handler becomes a log line and an error answer, so it never leaves the
    // main loop's signal dispatch or a worker.
    auto run = [this, &service](const Invocation& call) -> Result<ojson> {
      try {
        Args a(call.args, call.name, call.bytes_payload);
        return service.handler(a, *this, call.window);
      } catch (const std::exception& e) {
        log_error(kTarget, "Command {} failed unexpectedly: {}", call.name, e.what());
      }
      return Err("Command " + call.name + " failed unexpectedly");
    };
    // Inline services answer on the main loop before handle_message returns; the rest run on the
    // task pool, with the invocation moved into a shared_ptr so the copied task can hold it.
    if (service.run_on == RunOn::Inline) {
      inv.respond(run(inv));
      return;
    }
    auto shared = std::make_shared<Invocation>(std::move(inv));
    spawn([run, shared] { shared->respond(run(*shared)); });
  }

  // ---- events ----

  void send_event(Window& w, const std::string& name, const std::string& payload) {
    // Nobody listens to the log records by default: they are sent only where asked for.
    if (name == "log://log" && !w.listened.count(name)) return;
    // Queued, not dropped: a page that is not ready gets these when it reports ready.
    if (!w.ready) {
      w.pending.emplace_back(name, payload);
      return;
    }
    deliver(w, name, payload);
  }

  // Replays the events queued while the page loaded, oldest first, before any event sent
  // afterwards.
  void set_ready(Window& w) {
    w.ready = true;
    while (!w.pending.empty() && w.ready) {
      auto [name, payload] = std::move(w.pending.front());
      w.pending.pop_front();
      deliver(w, name, payload);
    }
  }

  static void deliver(Window& w, const std::string& name, const std::string& payload) {
    // Name and payload go in as data, never spliced into script text.
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "name", "s", name.c_str());
    g_variant_dict_insert(&dict, "payload", "s", payload.c_str());
    GVariant* args = g_variant_dict_end(&dict);
    // The function body receives name and payload as arguments from the dictionary; no callback is
    // given, so its result is not read.
    webkit_web_view_call_async_javascript_function(w.view, "window.__lumivane._dispatch(name, payload);", -1, args,
                                                   nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // ---- dialogs ----

  GtkWindow* parent_for(const std::string& label) {
    // An unknown or closed window gives a null parent, and the dialog is shown without one.
    Window* w = find_window(label);
    return w ? GTK_WINDOW(w->gtk_window) : nullptr;
  }

  // The main-loop side of run_dialog: the waiting worker's promise receives null, the chosen paths
  // or a boolean; each Pending belongs to its signal connection and is freed by the destroy
  // notifier when that connection ends.
  void show_dialog(const DialogRequest& request, std::shared_ptr<std::promise<Result<ojson>>> done) {
    struct Pending {
      std::shared_ptr<std::promise<Result<ojson>>> done;
      DialogRequest::Kind kind;
    };
    GtkWindow* parent = parent_for(request.window);
    if (request.kind == DialogRequest::Kind::Open) {
      GtkFileChooserNative* chooser =
          gtk_file_chooser_native_new(request.title.empty() ? "Open" : request.title.c_str(), parent,
                                      GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
      gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), request.multiple);
      for (const auto& f : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
      }
      gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
      // The handler's data is owned by the connection and freed with it.
      auto* pending = std::make_unique<Pending>(Pending{std::move(done), request.kind}).release();
      g_signal_connect_data(
          chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer p) {
            auto* waiting = static_cast<Pending*>(p);
            if (response != GTK_RESPONSE_ACCEPT) {
              waiting->done->set_value(null_value());
            } else {
              ojson paths = ojson::array();
              GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
              for (GSList* it = files; it; it = it->next) {
                paths.push_back(std::string(static_cast<char*>(it->data)));
              }
              g_slist_free_full(files, g_free);
              waiting->done->set_value(paths);
            }
            // Dropping the chooser's last reference ends it and, with it, the connection that owns
            // Pending.
            g_object_unref(dialog);
          }),
          pending, +[](gpointer p, GClosure*) { std::unique_ptr<Pending>(static_cast<Pending*>(p)); },
          GConnectFlags(0));
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
      return;
    }
    GtkMessageType type = request.level == "warning"                 ? GTK_MESSAGE_WARNING
                          : request.level == "error"                 ? GTK_MESSAGE_ERROR
                          : request.kind == DialogRequest::Kind::Ask ? GTK_MESSAGE_QUESTION
                                                                     : GTK_MESSAGE_INFO;
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
        request.kind == DialogRequest::Kind::Ask ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", request.message.c_str());
    // A message dialog given no title takes the product name.
    gtk_window_set_title(GTK_WINDOW(dialog),
                         request.title.empty() ? context_.product_name.c_str() : request.title.c_str());
    auto* pending = std::make_unique<Pending>(Pending{std::move(done), request.kind}).release();
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
          auto* waiting = static_cast<Pending*>(p);
          if (waiting->kind == DialogRequest::Kind::Ask) {
            // Only Yes answers true; No or closing the dialog answers false.
            waiting->done->set_value(ojson(response == GTK_RESPONSE_YES));
          } else {
            waiting->done->set_value(null_value());
          }
          gtk_widget_destroy(GTK_WIDGET(d));
        }),
        pending, +[](gpointer p, GClosure*) { std::unique_ptr<Pending>(static_cast<Pending*>(p)); }, GConnectFlags(0));
    gtk_widget_show(dialog);
  }

  ApplicationContext context_;
  Paths paths_;
  StateRegistry& states_;
  CommandTable commands_;
  std::vector<std::string> args_;
  SetupFn setup_;
  SecondInstanceFn second_;
  bool automation_;
  AssetServer assets_;
  // Workers for spawn: background services, opening links and other detached tasks.
  TaskPool pool_;
  std::unique_ptr<StoreRegistry> stores_;
  ServiceTable services_;
  // Runs posted work on the default main context in posting order.
  MainQueue queue_;
  GtkApplication* gtk_app_ = nullptr;
  WebKitWebContext* context_obj_ = nullptr;
  // Keyed by label; the transparent comparator lets lookups pass a string_view.
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  // Atomic because the log sink reads it from whatever thread logs, while listen, unlisten, page
  // loads and window destruction change it on the main loop.
  std::atomic<int> log_listeners_{0};
  // Only the first automation request for a web view gets the main window.
  bool main_handed_to_automation_ = false;
  int automation_windows_ = 0;
  // Set by restart on the main loop; Builder::run reads it after the loop has ended.
  bool restart_requested_ = false;
  bool failed_ = false;

  friend struct GtkCallbacks;
};

// ---- GApplication signals ----------------------------------------------------------------

struct GtkCallbacks {
  // A failed start quits the application at once; run then returns 101 because failed_ is set.
  static void on_startup(GApplication* app, gpointer self_ptr) {
    auto* self = static_cast<ShellApp*>(self_ptr);
    if (!self->startup()) g_application_quit(app);
  }

  // With HANDLES_COMMAND_LINE set, a second start's arguments reach the primary here as a remote
  // command line; the second start exits with the returned status, 0.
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

  // SIGTERM and SIGINT end the program through quit on the main loop; the source stays in place,
  // so a repeated signal quits again, until Builder::run removes it.
  static gboolean on_terminate(gpointer self_ptr) {
    static_cast<ShellApp*>(self_ptr)->quit();
    return G_SOURCE_CONTINUE;
  }
};

// Automation needs both a driver server in WEBKIT_INSPECTOR_SERVER and "--automation" among the
// arguments; argv[0] is skipped.
bool automation_requested(const std::vector<std::string>& args) {
  const char* server = std::getenv("WEBKIT_INSPECTOR_SERVER");
  if (!server || !*server) return false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--automation") return true;
  }
  return false;
}

// Replaces this process with the program again; the plan may change the arguments and name an
// installed program, and if both execv calls fail the process exits with status 1.
[[noreturn]] void reexec(const RestartFn& plan, const std::vector<std::string>& args) {
  // Without a plan the same arguments are used and no program is named.
  RestartCommand again = plan ? plan(args) : RestartCommand{args, {}};
  std::vector<char*> argv;
  // argv points into again.args, which stays alive until execv.
  for (auto& a : again.args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // After a self-update the running image is the replaced file: start the installed one.
  if (!again.program.empty()) ::execv(again.program.c_str(), argv.data());
  ::execv("/proc/self/exe", argv.data());
  // execv returns only on failure, so errno is the last exec's reason.
  std::fprintf(stderr, "Failed to restart the application: %s\n", std::strerror(errno));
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
  // Runs after the main loop and before the stores' last save.
  SetupFn shutdown;
  SecondInstanceFn second;
  std::vector<std::string> start_links;
  RestartFn restart;
};

// Paths come from the environment here, so init_logging can use the log directory before run.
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
    g_unsetenv("WEBKIT_INSPECTOR_SERVER");
    g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }
  // Copied because context is moved into ShellApp on the next statement.
  std::string identifier = context.identifier;
  auto app = std::make_unique<ShellApp>(std::move(context), impl_->paths, impl_->states, std::move(impl_->commands),
                                        impl_->args, std::move(impl_->start_links), std::move(impl_->setup),
                                        std::move(impl_->second), automation);

  // The identifier is the single-instance name: a second start with the same identifier hands its
  // command line to the first.
  GtkApplication* gtk_app = gtk_application_new(identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  app->set_gtk_app(gtk_app);
  g_signal_connect(gtk_app, "startup", G_CALLBACK(&GtkCallbacks::on_startup), app.get());
  g_signal_connect(gtk_app, "command-line", G_CALLBACK(&GtkCallbacks::on_command_line), app.get());
  // Installed on the default main context; removed right after the loop so they cannot reach the
  // app while it shuts down.
  guint term = g_unix_signal_add(SIGTERM, &GtkCallbacks::on_terminate, app.get());
  guint intr = g_unix_signal_add(SIGINT, &GtkCallbacks::on_terminate, app.get());

  std::vector<char*> argv;
  for (auto& a : impl_->args) argv.push_back(a.data());
  // Blocks until the application quits; argv holds no trailing null, since g_application_run takes
  // the count.
  int status = g_application_run(G_APPLICATION(gtk_app), static_cast<int>(argv.size()), argv.data());

  g_source_remove(term);
  g_source_remove(intr);
  // Destroys any window still open once the loop has ended.
  app->quit();
  // Work that still holds the application (a Claude Code run's threads) ends here, before
  // the handle goes away.
  if (impl_->shutdown) impl_->shutdown(*app);
  // Releases the single-instance name on the bus before anything else may start.
  app->set_gtk_app(nullptr);
  g_object_unref(gtk_app);
  // Saved after the shutdown step, so that work's last changes are kept.
  app->save_stores();
  bool restart = app->restart_requested();
  bool failed = app->failed();
  std::vector<std::string> args = app->args();
  // Detached workers (a request still waiting on the network, a log line in flight) may
  // still reach the application while the process ends; it stays alive until then. The
  // stores are saved and the windows gone, so nothing is lost by not destroying it.
  Logger::set_page_sink(nullptr);
  (void)app.release();
  // A failed start returns 101 and is never restarted.
  if (failed) return 101;
  // reexec does not return.
  if (restart) reexec(impl_->restart, args);
  return status;
}

}  // namespace lumivane::shell
