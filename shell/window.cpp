#include "shell/window.hpp"

#include "core/logger.hpp"
#include "shell/bridge.hpp"
#include "shell/icons.hpp"
#include "shell/navigation.hpp"

namespace lumivane::shell {

namespace {

constexpr const char* kTarget = "lumivane_lib";
constexpr const char* kMessageHandler = "lumivane";

void arrange_delivery(Window& w);

// The page has run the last delivery's listeners (or the call failed): the next one may go.
void on_delivered(GObject* view, GAsyncResult* result, gpointer w_ptr) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  // How long the page's listeners took: the next delivery is sized from it.
  double page_ms = -1;
  if (value && jsc_value_is_number(value)) page_ms = jsc_value_to_double(value);
  if (value) g_object_unref(value);
  bool window_gone = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  g_clear_error(&error);
  if (window_gone) return;
  auto* w = static_cast<Window*>(w_ptr);
  if (page_ms >= 0 ? w->outbox.taken(page_ms) : w->outbox.taken()) arrange_delivery(*w);
}

// Noted, never consumed: the view handles every event as before.
gboolean on_view_event(GtkWidget*, GdkEvent* event, gpointer w_ptr) {
  switch (gdk_event_get_event_type(event)) {
    case GDK_KEY_PRESS:
    case GDK_BUTTON_PRESS:
    case GDK_SCROLL:
    case GDK_MOTION_NOTIFY:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
      static_cast<Window*>(w_ptr)->last_input = std::chrono::steady_clock::now();
      break;
    default:
      break;
  }
  return FALSE;
}

void deliver(Window& w, const std::vector<PageEvent>& batch) {
  w.last_delivery = std::chrono::steady_clock::now();
  // Names and payloads go in as data, never spliced into script text; the page API hands
  // them to the listeners one event at a time, in order.
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "batch", "s", batch_text(batch).c_str());
  GVariant* args = g_variant_dict_end(&dict);
  webkit_web_view_call_async_javascript_function(w.view, "return window.__lumivane._dispatchBatch(batch);", -1, args,
                                                 nullptr, nullptr, w.deliveries.get(), &on_delivered, &w);
}

void cancel_delivery(Window& w) {
  if (w.tick_id) gtk_widget_remove_tick_callback(GTK_WIDGET(w.view), w.tick_id);
  if (w.fallback_id) g_source_remove(w.fallback_id);
  w.tick_id = 0;
  w.fallback_id = 0;
}

void deliver_now(Window& w) {
  cancel_delivery(w);
  auto batch = w.outbox.take();
  if (!batch.empty()) deliver(w, batch);
}

gboolean on_frame_tick(GtkWidget*, GdkFrameClock*, gpointer w_ptr) {
  auto* w = static_cast<Window*>(w_ptr);
  w->tick_id = 0;  // the callback ends with this call
  deliver_now(*w);
  return G_SOURCE_REMOVE;
}

gboolean on_no_frame(gpointer w_ptr) {
  auto* w = static_cast<Window*>(w_ptr);
  w->fallback_id = 0;
  deliver_now(*w);
  return G_SOURCE_REMOVE;
}

// At the window's next frame; a window that draws no frames (minimised, or not yet shown)
// still gets its events, a little later.
void arrange_delivery(Window& w) {
  constexpr guint kNoFrameMs = 100;
  if (!w.tick_id) w.tick_id = gtk_widget_add_tick_callback(GTK_WIDGET(w.view), &on_frame_tick, &w, nullptr);
  if (!w.fallback_id) w.fallback_id = g_timeout_add(kNoFrameMs, &on_no_frame, &w);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer w_ptr) {
  auto* w = static_cast<Window*>(w_ptr);
  w->host->on_page_message(*w, value, reply);
  return TRUE;
}

void on_window_destroy(GtkWidget*, gpointer w_ptr) {
  auto* w = static_cast<Window*>(w_ptr);
  g_cancellable_cancel(w->deliveries.get());
  for (gulong id : w->content_handlers) g_signal_handler_disconnect(w->content.get(), id);
  cancel_delivery(*w);
  webkit_user_content_manager_unregister_script_message_handler(w->content.get(), kMessageHandler);
  w->host->on_listeners_dropped(*w);
  // The view may outlive its window in WebKit's hands; it must no longer call us.
  g_signal_handlers_disconnect_by_data(w->view, w);
  w->host->on_window_destroyed(*w);
}

gboolean on_view_close(WebKitWebView*, gpointer w_ptr) {
  gtk_widget_destroy(static_cast<Window*>(w_ptr)->gtk_window);
  return TRUE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer w_ptr) {
  auto* w = static_cast<Window*>(w_ptr);
  log_error(kTarget, "The page of window {} ended unexpectedly ({})", w->label, static_cast<int>(reason));
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer w_ptr) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // A new document: it registers its listeners anew and says when it is ready.
  auto* w = static_cast<Window*>(w_ptr);
  w->host->on_listeners_dropped(*w);
  w->listened.clear();
  w->outbox.page_gone();
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer w_ptr) {
  auto* w = static_cast<Window*>(w_ptr);
  NavigationKind kind = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION   ? NavigationKind::Navigation
                        : type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? NavigationKind::NewWindow
                                                                                : NavigationKind::Other;
  if (kind == NavigationKind::Other) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view target = uri ? uri : "";
  bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  NavigationDecision verdict = decide_navigation(kind, target, clicked);
  if (verdict.action == NavigationDecision::Action::Allow) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (verdict.open_externally) w->host->open_externally(std::string(target));
  if (verdict.log_blocked) log_warn(kTarget, "Blocked navigation of window {} to {}", w->label, origin_of(target));
  return TRUE;
}

// The program's icon from the renderings built into it, so that it shows at the first start,
// before the desktop's icon theme knows of the installed copy. Window managers draw it at most
// at 128 pixels; the larger renderings are for the desktop's own lists and stay undecoded.
void set_program_icon(GtkWindow* window) {
  GList* icons = nullptr;
  for (const IconFile& icon : icon_files()) {
    if (icon.size == 0 || icon.size > 128) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) continue;
    gboolean ok = gdk_pixbuf_loader_write(loader, icon.bytes.data(), icon.bytes.size(), nullptr);
    ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf) icons = g_list_append(icons, g_object_ref(pixbuf));
    g_object_unref(loader);
  }
  gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace

std::unique_ptr<Window> create_window(const WindowConfig& config, const WindowPlace& place, WindowHost& host) {
  auto w = std::make_unique<Window>();
  w->label = config.label;
  w->token = new_bridge_token();
  w->host = &host;

  w->content = adopt_ref(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler_with_reply(w->content.get(), kMessageHandler, nullptr);
  w->content_handlers.push_back(g_signal_connect(w->content.get(), "script-message-with-reply-received::lumivane",
                                                 G_CALLBACK(&on_script_message), w.get()));
  std::string script = page_api_script(w->token, page_config_json());
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w->content.get(), user_script);
  webkit_user_script_unref(user_script);

  auto settings = adopt_ref(webkit_settings_new());
  webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), place.automation);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  if (place.software_rendering) {
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  // A related view takes its web context (and process) from the view it is related to, and
  // whether automation controls it too (WebKit refuses that property beside it); each window
  // keeps its own content manager, so its own bridge token and message handler.
  w->view =
      place.related
          ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", place.related, "user-content-manager",
                                         w->content.get(), "settings", settings.get(), "automation-presentation-type",
                                         WEBKIT_AUTOMATION_BROWSING_CONTEXT_PRESENTATION_WINDOW, nullptr))
          : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", place.context, "user-content-manager",
                                         w->content.get(), "settings", settings.get(), "is-controlled-by-automation",
                                         place.automation ? TRUE : FALSE, "automation-presentation-type",
                                         WEBKIT_AUTOMATION_BROWSING_CONTEXT_PRESENTATION_WINDOW, nullptr));
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(&on_decide_policy), w.get());
  g_signal_connect(w->view, "load-changed", G_CALLBACK(&on_load_changed), w.get());
  g_signal_connect(w->view, "close", G_CALLBACK(&on_view_close), w.get());
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(&on_web_process_terminated), w.get());
  g_signal_connect(w->view, "event", G_CALLBACK(&on_view_event), w.get());

  w->gtk_window = gtk_application_window_new(place.app);
  gtk_window_set_title(GTK_WINDOW(w->gtk_window), config.title.c_str());
  set_program_icon(GTK_WINDOW(w->gtk_window));
  gtk_window_set_default_size(GTK_WINDOW(w->gtk_window), config.width, config.height);
  // The content's minimum is the window's minimum inner size.
  gtk_widget_set_size_request(GTK_WIDGET(w->view), config.min_width, config.min_height);
  if (config.centered) gtk_window_set_position(GTK_WINDOW(w->gtk_window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(w->gtk_window), GTK_WIDGET(w->view));
  g_signal_connect(w->gtk_window, "destroy", G_CALLBACK(&on_window_destroy), w.get());

  std::string uri = std::string(kAppOrigin) + "/" + config.page;
  webkit_web_view_load_uri(w->view, uri.c_str());
  gtk_widget_show_all(w->gtk_window);
  return w;
}

void focus(Window& w) {
  GdkWindow* gdk = gtk_widget_get_window(w.gtk_window);
  if (gdk) gdk_window_focus(gdk, GDK_CURRENT_TIME);
}

void send_event(Window& w, const std::string& name, const std::string& payload) {
  // Nobody listens to the log records by default: they are sent only where asked for.
  if (name == "log://log" && !w.listened.count(name)) return;
  if (w.outbox.push(name, payload)) arrange_delivery(w);
}

void set_ready(Window& w) {
  if (w.outbox.page_ready()) arrange_delivery(w);
}

}  // namespace lumivane::shell
