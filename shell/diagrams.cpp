#include "shell/diagrams.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <charconv>
#include <cstdlib>
#include <deque>
#include <string_view>

#include "core/logger.hpp"
#include "shell/bridge.hpp"
#include "shell/gobject_ref.hpp"

namespace lumivane::shell {

namespace {

constexpr const char* kTarget = "lumivane_lib::diagrams";
// Called in the page's own world, where the page puts it once its diagram library is in; the
// first drawing in a new process may come before that. The engine passes no booleans in.
constexpr const char* kDrawCall =
    "if (!window.drawDiagram)"
    "  await new Promise((ready) => window.addEventListener('diagrams-ready', ready, {once: true}));"
    "return await window.drawDiagram(source, theme === 'dark');";

struct WidgetDestroy {
  void operator()(GtkWidget* w) const { gtk_widget_destroy(w); }
};

std::string page_uri() { return std::string(kAppOrigin) + "/" + kDiagramPage; }

guint add_timeout(std::chrono::milliseconds after, GSourceFunc fn, gpointer data) {
  return g_timeout_add(static_cast<guint>(after.count()), fn, data);
}

void remove_source(guint& id) {
  if (id) g_source_remove(id);
  id = 0;
}

}  // namespace

DiagramLimits diagram_limits_from_environment() {
  DiagramLimits limits;
  if (const char* v = std::getenv("LUMIVANE_DIAGRAM_TIME_MS")) {
    long ms = 0;
    std::string_view text(v);
    if (auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
        ec == std::errc() && end == text.data() + text.size() && ms > 0)
      limits.draw = std::chrono::milliseconds(ms);
  }
  return limits;
}

struct DiagramProcess::State : std::enable_shared_from_this<DiagramProcess::State> {
  struct Job {
    std::string source;
    bool dark = false;
    Answer done;
  };

  // What an answer from the page is matched with: the drawing it was asked for, while the
  // process it was asked of still serves.
  struct Call {
    std::weak_ptr<State> state;
    unsigned long long job = 0;
  };

  WebKitWebContext* context;
  bool software_rendering;
  DiagramLimits limits;
  std::deque<Job> queue;
  std::unique_ptr<GtkWidget, WidgetDestroy> host;  // the never-shown window holding the view
  WebKitWebView* view = nullptr;                   // the host's child
  bool page_up = false;
  bool drawing = false;
  unsigned long long job_number = 0;
  GRef<GCancellable> cancel;
  guint deadline = 0;
  guint rest = 0;

  State(WebKitWebContext* c, bool software, DiagramLimits l) : context(c), software_rendering(software), limits(l) {}

  ~State() {
    remove_source(deadline);
    remove_source(rest);
    drop_view();
  }

  void add(Job job) {
    queue.push_back(std::move(job));
    remove_source(rest);
    next();
  }

  void next() {
    if (drawing || queue.empty()) return;
    if (!view) return start_page();
    if (!page_up) return;
    start_drawing();
  }

  void start_page() {
    auto settings = adopt_ref(webkit_settings_new());
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    if (software_rendering)
      webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings.get(), nullptr));
    g_signal_connect(view, "decide-policy", G_CALLBACK(&on_decide_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&on_load_changed), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(&on_load_failed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&on_terminated), this);
    // A window that is never shown: the page is laid out as in a shown one (timers run at
    // their pace), and nothing reaches the screen.
    host.reset(gtk_offscreen_window_new());
    gtk_window_set_default_size(GTK_WINDOW(host.get()), 1280, 800);
    gtk_container_add(GTK_CONTAINER(host.get()), GTK_WIDGET(view));
    gtk_widget_show_all(host.get());
    page_up = false;
    deadline = add_timeout(limits.load, &on_load_deadline, this);
    webkit_web_view_load_uri(view, page_uri().c_str());
  }

  // With `end_process`, the process is ended at once: a drawing that holds its thread would
  // not let it close. Its end is not reported back here.
  void drop_view(bool end_process = false) {
    if (!view) return;
    if (cancel) g_cancellable_cancel(cancel.get());
    g_signal_handlers_disconnect_by_data(view, this);
    if (end_process) webkit_web_view_terminate_web_process(view);
    view = nullptr;
    host.reset();
    page_up = false;
  }

  void end_process(const char* why) {
    log_warn(kTarget, "The diagram process was ended: {}", why);
    drop_view(true);
  }

  void start_drawing() {
    drawing = true;
    ++job_number;
    cancel = adopt_ref(g_cancellable_new());
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "source", g_variant_new_string(queue.front().source.c_str()));
    g_variant_builder_add(&args, "{sv}", "theme", g_variant_new_string(queue.front().dark ? "dark" : "light"));
    auto call = std::make_unique<Call>(Call{weak_from_this(), job_number});
    deadline = add_timeout(limits.draw, &on_draw_deadline, this);
    webkit_web_view_call_async_javascript_function(view, kDrawCall, -1, g_variant_builder_end(&args), nullptr, nullptr,
                                                   cancel.get(), &on_drawn, call.release());
  }

  // The drawing at the front is answered; the next one starts.
  void finish(Result<ojson> answer) {
    remove_source(deadline);
    drawing = false;
    cancel.reset();
    if (queue.empty()) return;
    Job job = std::move(queue.front());
    queue.pop_front();
    job.done(std::move(answer));
    if (!queue.empty()) return next();
    if (view) rest = add_timeout(limits.rest, &on_rest, this);
  }

  // The page could not be had: every drawing waiting for it is answered.
  void fail_all(const std::string& why) {
    remove_source(deadline);
    drawing = false;
    std::deque<Job> waiting;
    waiting.swap(queue);
    for (auto& job : waiting) job.done(Err(why));
  }

  static Result<ojson> read_answer(JSCValue* value) {
    if (!jsc_value_is_object(value)) return Err("The diagram page gave no drawing");
    auto property = [&](const char* name) { return adopt_ref(jsc_value_object_get_property(value, name)); };
    if (jsc_value_object_has_property(value, "refused")) {
      GChars why(jsc_value_to_string(property("refused").get()));
      return ojson{{"refused", why ? why.get() : ""}};
    }
    auto svg = property("svg");
    if (!jsc_value_is_string(svg.get())) return Err("The diagram page gave no drawing");
    GChars text(jsc_value_to_string(svg.get()));
    return ojson{{"svg", text.get()},
                 {"width", jsc_value_to_double(property("width").get())},
                 {"height", jsc_value_to_double(property("height").get())}};
  }

  static void on_drawn(GObject* source, GAsyncResult* result, gpointer call_ptr) {
    std::unique_ptr<Call> call(static_cast<Call*>(call_ptr));
    GError* error = nullptr;
    auto value =
        adopt_ref(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error));
    auto state = call->state.lock();
    if (!state || !state->drawing || state->job_number != call->job) {
      g_clear_error(&error);
      return;
    }
    if (!value) {
      std::string why = error && error->message ? error->message : "the drawing failed";
      g_clear_error(&error);
      return state->finish(Err(why));
    }
    state->finish(read_answer(value.get()));
  }

  static gboolean on_draw_deadline(gpointer self_ptr) {
    auto* self = static_cast<State*>(self_ptr);
    self->deadline = 0;
    self->end_process("a diagram took too long to lay out");
    self->finish(Err("The diagram took too long to draw"));
    return G_SOURCE_REMOVE;
  }

  static gboolean on_load_deadline(gpointer self_ptr) {
    auto* self = static_cast<State*>(self_ptr);
    self->deadline = 0;
    self->end_process("its page did not load in time");
    self->fail_all("The diagram page did not load");
    return G_SOURCE_REMOVE;
  }

  static gboolean on_rest(gpointer self_ptr) {
    auto* self = static_cast<State*>(self_ptr);
    self->rest = 0;
    self->drop_view();
    return G_SOURCE_REMOVE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
    auto* self = static_cast<State*>(self_ptr);
    if (event != WEBKIT_LOAD_FINISHED || self->page_up) return;
    remove_source(self->deadline);
    self->page_up = true;
    self->next();
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer self_ptr) {
    auto* self = static_cast<State*>(self_ptr);
    std::string why = error && error->message ? error->message : "unknown";
    log_warn(kTarget, "The diagram page did not load: {}", why);
    self->drop_view();
    self->fail_all("The diagram page did not load");
    return TRUE;
  }

  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self_ptr) {
    auto* self = static_cast<State*>(self_ptr);
    log_warn(kTarget, "The diagram process ended unexpectedly ({})", static_cast<int>(reason));
    bool was_drawing = self->drawing;
    self->drop_view();
    if (was_drawing) {
      self->finish(Err("The diagram process ended"));
    } else {
      self->fail_all("The diagram process ended");
    }
  }

  // The page stays where it is: no link, form or script takes it, or opens a window.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && page_uri() == uri) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
};

DiagramProcess::DiagramProcess(WebKitWebContext* context, bool software_rendering, DiagramLimits limits)
    : state_(std::make_shared<State>(context, software_rendering, limits)) {}

DiagramProcess::~DiagramProcess() = default;

void DiagramProcess::draw(std::string source, bool dark, Answer done) {
  if (!g_utf8_validate(source.data(), static_cast<gssize>(source.size()), nullptr))
    return done(Err("The diagram is not valid text"));
  state_->add(State::Job{std::move(source), dark, std::move(done)});
}

}  // namespace lumivane::shell
