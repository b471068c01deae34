#pragma once
// One window: a GTK window holding a web view on the app origin, its bridge token and the
// events that wait for its page. Main loop only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shell/app_context.hpp"
#include "shell/event_outbox.hpp"
#include "shell/gobject_ref.hpp"

namespace lumivane::shell {

struct Window;

// What a window needs of the application that owns it.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // A message from the window's page through the bridge; `reply` settles its promise.
  virtual void on_page_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply) = 0;
  // The page's listeners are gone (a new document, or the window closes).
  virtual void on_listeners_dropped(const Window& w) = 0;
  // The window is being destroyed: forget it. Its signals are already disconnected.
  virtual void on_window_destroyed(Window& w) = 0;
  // A link the user followed that belongs in the system's handler.
  virtual void open_externally(const std::string& url) = 0;
};

struct Window {
  std::string label;
  std::string token;
  GtkWidget* gtk_window = nullptr;  // owned by GTK; destroying it ends the window
  WebKitWebView* view = nullptr;    // owned by gtk_window
  GRef<WebKitUserContentManager> content;
  WindowHost* host = nullptr;
  // Events wait here until the page has said its listeners are in place, and then until the
  // window's next frame (or a moment when it draws none).
  EventOutbox outbox;
  // Cancelled when the window goes: a delivery answered later no longer reaches it.
  GRef<GCancellable> deliveries = adopt_ref(g_cancellable_new());
  // When the page last got events: it works on them for a while after.
  std::chrono::steady_clock::time_point last_delivery{};
  // When the user last pressed a key, clicked, scrolled or moved the pointer in the window.
  std::chrono::steady_clock::time_point last_input{};
  guint tick_id = 0;
  guint fallback_id = 0;
  std::set<std::string, std::less<>> listened;
  std::vector<gulong> content_handlers;
};

struct WindowPlace {
  GtkApplication* app;
  WebKitWebContext* context;
  bool automation;  // a WebDriver drives the program
  bool software_rendering;
  // A window whose web process this one shares: a second process would cost as much memory
  // as the rest of the program, but a crash of the shared process now ends both pages.
  WebKitWebView* related = nullptr;
};

// Makes the window, loads its page and shows it. The caller keeps the window until the host
// hears `on_window_destroyed`.
std::unique_ptr<Window> create_window(const WindowConfig& config, const WindowPlace& place, WindowHost& host);

// Focus only: the window is not shown again or restored.
void focus(Window& w);

// An event for the page: held until the page is ready and then delivered with the others of
// the same frame, in order; dropped when it is the log and the page does not listen to it.
void send_event(Window& w, const std::string& name, const std::string& payload);

// The page's listeners are in place: what waited is delivered at the next frame, in order.
void set_ready(Window& w);

}  // namespace lumivane::shell
