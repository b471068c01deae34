#include "shell/application.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "core/logger.hpp"
#include "core/paths.hpp"
#include "shell/app_scheme.hpp"
#include "shell/bridge.hpp"
#include "shell/dialogs.hpp"
#include "shell/library_order.hpp"
#include "shell/navigation.hpp"
#include "shell/page_reply.hpp"
#include "shell/rendering.hpp"
#include "shell/start_failure.hpp"
#include "shell/url_scheme.hpp"

namespace lumivane::shell {

namespace {
constexpr const char* kTarget = "lumivane_lib";
}  // namespace

ShellApp::ShellApp(ApplicationContext context, Paths paths, StateRegistry& states, CommandTable commands,
                   std::vector<std::string> args, std::vector<std::string> start_links, SetupFn setup,
                   SecondInstanceFn second, bool automation)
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

ShellApp::~ShellApp() {
  if (relief_timer_) g_source_remove(relief_timer_);
  Logger::set_page_sink(nullptr);
}

// ---- AppHandle ----

Result<void> ShellApp::emit(std::string_view event, const ojson& payload) {
  std::string text = dump_json(payload);
  queue_.post([this, name = std::string(event), text = std::move(text)] {
    for (auto& [label, w] : windows_) send_event(*w, name, text);
  });
  return {};
}

Result<void> ShellApp::open_url(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string msg = error ? error->message : "unknown error";
    g_clear_error(&error);
    return Err(msg);
  }
  return {};
}

Result<void> ShellApp::open_folder(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) return Err("Not a folder: " + path);
  auto file = adopt_ref(g_file_new_for_path(path.c_str()));
  GChars uri(g_file_get_uri(file.get()));
  return open_url(uri.get());
}

Result<void> ShellApp::open_settings_window() {
  // Look-up and creation are one main-loop step: two calls never make two windows.
  return on_main<Result<void>>([this]() -> Result<void> {
    if (auto* w = find_window("settings")) {
      focus(*w);
      return {};
    }
    // It shares the web process of a window already open (the main window when there is one).
    Window* related = find_window("main");
    if (!related && !windows_.empty()) related = windows_.begin()->second.get();
    LV_TRY_VOID(add_window(settings_window_config(), related ? related->view : nullptr),
                "Failed to create settings window: ");
    return {};
  });
}

void ShellApp::restart() {
  queue_.post([this] {
    restart_requested_ = true;
    quit();
  });
}

void ShellApp::pages_at_work() {
  // A relief already waiting for its time finds the run going on and waits for its end.
  queue_.post([this] { relief_.work_started(); });
}

void ShellApp::pages_may_rest() {
  queue_.post([this] {
    relief_.work_ended();
    arrange_relief();
  });
}

void ShellApp::arrange_relief() {
  if (relief_timer_) return;
  auto last = last_page_message_;
  for (auto& [label, w] : windows_) last = std::max({last, w->last_delivery, w->last_input});
  auto wait = relief_.wait(ReliefSchedule::Clock::now(), last);
  if (!wait) return;
  if (*wait > ReliefSchedule::Clock::duration::zero()) {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wait).count();
    relief_timer_ = g_timeout_add(
        static_cast<guint>(ms),
        +[](gpointer self_ptr) -> gboolean {
          auto* self = static_cast<ShellApp*>(self_ptr);
          self->relief_timer_ = 0;
          self->arrange_relief();
          return G_SOURCE_REMOVE;
        },
        this);
    return;
  }
  relief_.asked();
  // The windows share one web process: asking through one of them relieves it.
  Window* w = find_window("main");
  if (!w && !windows_.empty()) w = windows_.begin()->second.get();
  if (!w) return;
  ask_for_relief(w->view, w->deliveries.get());
  trim_own_heap();
}

// ---- ServiceHost ----

void ShellApp::show_dialog(const DialogRequest& request, Answer done) {
  if (request.kind == DialogRequest::Kind::Open) {
    // What the open dialog returned is what this window's page may show as attachments.
    done = [this, label = request.window, done = std::move(done)](Result<ojson> answer) {
      if (answer && answer->is_array()) {
        std::vector<std::string> paths;
        for (const auto& p : *answer) {
          if (p.is_string()) paths.push_back(p.get<std::string>());
        }
        attachments_.grant(label, paths);
      }
      done(std::move(answer));
    };
  }
  Window* w = find_window(request.window);
  shell::show_dialog(request, w ? GTK_WINDOW(w->gtk_window) : nullptr, context_.product_name, std::move(done));
}

void ShellApp::draw_diagram(DiagramRequest request, Answer done) {
  if (!diagrams_) diagrams_ = std::make_unique<DiagramProcess>(software_rendering_, diagram_times_from_environment());
  diagrams_->draw(std::move(request), std::move(done));
}

// ---- the application's life ----

bool ShellApp::startup() {
  create_web_context();
  auto main = [this] {
    // The web process starts with the first window and takes the environment as it is then;
    // what this process starts later (Claude Code, git, a link's browser) gets it as it was.
    // Every collection of the page's script engine goes over the whole heap. Otherwise only
    // young objects are collected until the heap outgrows a bound set at the last whole
    // collection: a page that took in a long run and then rests never reaches it, and what it
    // let go of in between (the chat's earlier states, a closed settings page, a tool list)
    // stayed in memory for as long as the window was open, tens of MiB. The page's heap is
    // tens of MiB, marked alongside the page; a long run's frames measured alike with and
    // without it. (The engine's top compiler tier stays on: off, a working session's memory
    // as if alone was the same within 4 MiB of 330 and its 3,000-entry run took 1.9-2x as
    // long.) A value the user set stays.
    // The diagram process gives its own web process the same (diagrams.cpp).
    ScopedEnv whole_heap_collections(kWholeHeapCollections.name, kWholeHeapCollections.value);
    // The engine's processes (web and network, both started here) search first the library
    // this program searches first, as their start is bound by the same walk.
    auto preload = preload_adding(g_getenv("LD_PRELOAD"), library_searched_first());
    ScopedEnv searched_first("LD_PRELOAD", preload ? preload->c_str() : nullptr, ScopedEnv::UsersValue::Replaced);
    return add_window(context_.main_window);
  }();
  if (!main) {
    report_start_failure("Failed to setup app: " + main.error());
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
    log_warn(kTarget, "No D-Bus session bus: later starts hand over through the data folder's instance lock");
  }
  // The URL scheme is registered on a worker: on a fresh home it writes the icons, and the
  // system's handler list is read back to set the default, which would otherwise hold up the
  // page's first request by up to a tenth of a second. A failed registration is logged, and the
  // program runs on without its links.
  char exe[4096];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    spawn([data_home = paths_.data_home, identifier = context_.identifier, name = context_.product_name,
           exe = std::filesystem::path(std::string(exe, static_cast<std::size_t>(n))), schemes = context_.url_schemes] {
      for (const auto& scheme : schemes) {
        if (auto r = register_url_scheme(data_home, identifier, name, exe, scheme); !r) {
          log_warn(kTarget, "Failed to register the {} URL scheme: {}", scheme, r.error());
        }
      }
    });
  }
  if (setup_) setup_(*this);
  return true;
}

void ShellApp::second_instance(std::vector<std::string> args, std::string cwd) {
  Window* main = find_window("main");
  if (!main) {
    log_warn(kTarget, "A second start handed over, but there is no window \"main\"");
    return;
  }
  focus(*main);
  if (second_) second_(*this, args, cwd);
}

void ShellApp::quit() {
  // Windows go first so their pages end before the stores' last save.
  std::vector<GtkWidget*> all;
  for (auto& [label, w] : windows_) all.push_back(w->gtk_window);
  for (auto* g : all) gtk_widget_destroy(g);
  diagrams_.reset();
  if (gtk_app_) g_application_quit(G_APPLICATION(gtk_app_));
}

// ---- windows ----

Window* ShellApp::find_window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

Result<Window*> ShellApp::add_window(const WindowConfig& config, WebKitWebView* related) {
  if (find_window(config.label)) return Err("a window labelled " + config.label + " already exists");
  auto w = create_window(config, WindowPlace{gtk_app_, web_context_.get(), automation_, software_rendering_, related},
                         *this);
  Window* raw = w.get();
  windows_.emplace(config.label, std::move(w));
  return raw;
}

void ShellApp::on_listeners_dropped(const Window& w) {
  if (w.listened.count("log://log")) --log_listeners_;
}

void ShellApp::on_window_destroyed(Window& w) {
  // `w` goes with its entry.
  windows_.erase(w.label);
}

void ShellApp::open_externally(const std::string& url) {
  spawn([this, url] {
    if (auto r = open_url(url); !r) log_warn(kTarget, "Failed to open {}: {}", origin_of(url), r.error());
  });
}

// ---- web context and automation (only when a WebDriver started or attached to us) ----

void ShellApp::create_web_context() {
  if (software_rendering_) {
    log_info("lumivane_lib::rendering", "No GPU render node in {}: pages are drawn in software",
             render_node_folder().string());
  }
  auto data = paths_.web_data();
  (void)create_private_dir(data);
  auto manager = adopt_ref(webkit_website_data_manager_new("base-data-directory", (data / "data").c_str(),
                                                           "base-cache-directory", (data / "cache").c_str(), nullptr));
  // WebKit's defaults suit a browser on a big machine: a web process may grow to about 3 GB
  // before it starts giving memory back. These pages are one desktop tool whose chat keeps
  // growing during a session: past 250 MB the web process drops its caches and collects
  // garbage, and it is never killed, which would lose the page. The check keeps WebKit's
  // interval (30 s): a web process holding a long chat stays past the limit, and checked
  // every 2 s it collected and dropped its caches at every check, a steady cost in CPU for as
  // long as the window stays open.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMb);
  {
    // Drawing in software, the GL driver stays out of this process (the web process, started
    // later with the environment as it was, draws).
    EglHiddenFromThisProcess no_egl(software_rendering_ ? Rendering::Software : Rendering::WebKitDefault);
    web_context_ =
        adopt_ref(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(),
                                                  "memory-pressure-settings", pressure, nullptr)));
  }
  webkit_memory_pressure_settings_free(pressure);
  scheme_sources_.assets = &assets_;
  scheme_sources_.attachment = [this](WebKitWebView* view, std::string_view raw_path) -> std::optional<AttachmentFile> {
    for (auto& [label, w] : windows_) {
      if (w->view == view) return attachments_.resolve(label, raw_path);
    }
    return std::nullopt;
  };
  register_app_scheme(web_context_.get(), scheme_sources_);
  if (auto r = install_relief_extension(web_context_.get(), data / "extension"); !r) {
    log_warn(kTarget, "Pages will not give memory back after a run: {}", r.error());
  }
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
    g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(&ShellApp::on_automation_started), this);
  }
}

void ShellApp::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self_ptr) {
  auto* self = static_cast<ShellApp*>(self_ptr);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->context_.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&ShellApp::on_create_web_view), self);
}

WebKitWebView* ShellApp::on_create_web_view(WebKitAutomationSession*, gpointer self_ptr) {
  auto* self = static_cast<ShellApp*>(self_ptr);
  if (!self->main_handed_to_automation_) {
    if (Window* main = self->find_window("main")) {
      self->main_handed_to_automation_ = true;
      return main->view;
    }
  }
  WindowConfig config = self->context_.main_window;
  config.label = "automation-" + std::to_string(++self->automation_windows_);
  auto created = self->add_window(config);
  return created ? (*created)->view : nullptr;
}

// ---- the bridge ----

void ShellApp::on_page_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  last_page_message_ = ReliefSchedule::Clock::now();
  auto slot = std::make_shared<ReplySlot>(queue_, std::make_unique<PendingReply>(jsc_value_get_context(value), reply));
  const char* uri = webkit_web_view_get_uri(w.view);
  if (!jsc_value_is_string(value) || !is_app_origin(uri ? uri : "")) {
    slot->respond(Err("Origin not allowed"));
    return;
  }
  GChars text(jsc_value_to_string(value));
  auto parsed = parse_bridge_message(text ? text.get() : "", w.token);
  text.reset();
  if (!parsed) {
    slot->respond(Err(parsed.error()));
    return;
  }
  BridgeMessage& msg = *parsed;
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
  inv.respond = [slot](Result<ojson> r) { slot->respond(r); };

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
  if (!dispatch_command(commands_, *this, std::move(inv))) slot->respond(Err(command_not_found(msg.cmd)));
}

Result<ojson> ShellApp::listen_service(Window& w, const Invocation& inv) {
  Args a(inv.args, inv.name, inv.bytes_payload);
  auto event = LV_TRY(a.req<std::string>("event"));
  bool is_log = event == "log://log";
  if (inv.name == "plugin:event|listen") {
    if (w.listened.insert(event).second && is_log) ++log_listeners_;
  } else if (w.listened.erase(event) && is_log) {
    --log_listeners_;
  }
  return null_value();
}

void ShellApp::run_service(const Service& service, Invocation inv) {
  if (service.later) {
    Args a(inv.args, inv.name, inv.bytes_payload);
    service.later(a, *this, inv.window, inv.respond);
    return;
  }
  run_invocation(
      *this, service.run_on, std::move(inv),
      [this, &service](Args& a, const Invocation& call) { return service.handler(a, *this, call.window); }, kTarget);
}

}  // namespace lumivane::shell
