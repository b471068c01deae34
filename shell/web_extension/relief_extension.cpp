// Runs inside the engine's web process, which the program cannot otherwise ask to give memory
// back: on the shell's message (shell/page_relief.hpp) it does once what the engine's own
// memory-pressure check does past its limit (WebCore's caches and compiled code dropped, the
// whole script heap collected, the engine's allocator and the C library's heap trimmed), then
// answers how much private memory the process held before and after. Built without
// sanitizers: the web process is the engine's program and loads none of their run-time
// libraries.
//
// Only that release gives memory back here. After a 3,000-entry run (bench/session_memory.py)
// the process gave back 43-47 MiB with it, as if alone 354.8 -> 313.1 MiB at the first
// reading; a whole collection of the page's heap alone gave nothing, nor did trimming the C
// library's heap (1.6 MiB) or the engine's allocator with it (3.4 MiB): the engine keeps what
// its caches and compiled code hold until that release drops them.
#include <dlfcn.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>

#include "shell/web_extension/private_memory.hpp"
#include "shell/web_extension/relief_protocol.hpp"

namespace {

// WTF::MemoryPressureHandler::singleton().releaseMemory(Critical::Yes, Synchronous::Yes): the
// engine exports it but publishes no header for it, so it is looked up rather than linked:
// where a version lacks it the extension still loads and gives nothing back. A C++ name
// encodes its parameters' types, so a changed signature is not found rather than called
// wrongly.
void release_like_memory_pressure() {
  using Singleton = void* (*)();
  using Release = void (*)(void*, bool, bool);
  static const auto singleton =
      reinterpret_cast<Singleton>(dlsym(RTLD_DEFAULT, "_ZN3WTF21MemoryPressureHandler9singletonEv"));
  static const auto release = reinterpret_cast<Release>(
      dlsym(RTLD_DEFAULT, "_ZN3WTF21MemoryPressureHandler13releaseMemoryENS_8CriticalENS_11SynchronousE"));
  if (singleton && release) release(singleton(), true, true);
}

gboolean on_user_message(WebKitWebPage*, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), lumivane::relief::kMessage) != 0) return FALSE;
  const guint64 before = lumivane::relief::private_kib();
  release_like_memory_pressure();
  const guint64 after = lumivane::relief::private_kib();
  webkit_user_message_send_reply(
      message, webkit_user_message_new(lumivane::relief::kMessage, g_variant_new("(tt)", before, after)));
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
