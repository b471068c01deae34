// Runs inside the engine's web process, which the program cannot otherwise ask to give memory
// back: on the shell's message (shell/page_relief.hpp) it collects the page's whole script
// heap, has the engine drop its caches as its own memory-pressure check does, and returns
// the freed heap pages to the system; then it answers how much private memory the process
// held before and after. Built without sanitizers: the web process is the engine's program
// and loads none of their run-time libraries.
#include <dlfcn.h>
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdio>
#include <cstring>

#include "shell/web_extension/relief_protocol.hpp"

namespace {

// Private memory of this process, in KiB, as smaps_rollup sums it (0 when unreadable).
guint64 private_kib() {
  FILE* f = std::fopen("/proc/self/smaps_rollup", "re");
  if (!f) return 0;
  guint64 total = 0;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    unsigned long long kib = 0;
    if (std::sscanf(line, "Private_Clean: %llu kB", &kib) == 1 || std::sscanf(line, "Private_Dirty: %llu kB", &kib) == 1) {
      total += kib;
    }
  }
  std::fclose(f);
  return total;
}

// The engine's own entry points are looked up rather than linked: where a version lacks one,
// that step is skipped and the extension still loads. A C++ name encodes its parameters'
// types, so a changed signature is not found rather than called wrongly.
template <class Fn>
Fn engine_symbol(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}

void collect_whole_heap(WebKitWebPage* page) {
  // JSGarbageCollect only notes that objects were abandoned; this one collects the whole heap
  // now (JavaScriptCore's C API, JSBasePrivate.h).
  using Collect = void (*)(JSContextRef);
  static const auto collect = engine_symbol<Collect>("JSSynchronousGarbageCollectForDebugging");
  if (!collect) return;
  // The frame calls are deprecated for pages whose frames live in several processes; these
  // pages' frame is one, and its context is the way to the process's script heap.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  JSGlobalContextRef context = frame ? webkit_frame_get_javascript_global_context(frame) : nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (context) collect(context);
}

void release_like_memory_pressure() {
  // WTF::MemoryPressureHandler::singleton().releaseMemory(Critical::Yes, Synchronous::Yes):
  // what the engine's memory-pressure check runs past its limit (WebCore's caches, compiled
  // code, a whole collection, the engine's allocator), here once.
  using Singleton = void* (*)();
  using Release = void (*)(void*, bool, bool);
  static const auto singleton = engine_symbol<Singleton>("_ZN3WTF21MemoryPressureHandler9singletonEv");
  static const auto release =
      engine_symbol<Release>("_ZN3WTF21MemoryPressureHandler13releaseMemoryENS_8CriticalENS_11SynchronousE");
  if (singleton && release) release(singleton(), true, true);
}

void release_engine_allocator() {
  using Release = void (*)();
  static const auto release = engine_symbol<Release>("_ZN3WTF27releaseFastMallocFreeMemoryEv");
  if (release) release();
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), lumivane::relief::kMessage) != 0) return FALSE;
  guint32 steps = lumivane::relief::kAllSteps;
  if (GVariant* p = webkit_user_message_get_parameters(message); p && g_variant_is_of_type(p, G_VARIANT_TYPE_UINT32)) {
    steps = g_variant_get_uint32(p);
  }
  const guint64 before = private_kib();
  if (steps & lumivane::relief::kCollect) collect_whole_heap(page);
  if (steps & lumivane::relief::kPressure) release_like_memory_pressure();
  if (steps & lumivane::relief::kEngineAllocator) release_engine_allocator();
  if (steps & lumivane::relief::kTrim) malloc_trim(0);
  const guint64 after = private_kib();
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
