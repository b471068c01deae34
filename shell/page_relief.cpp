#include "shell/page_relief.hpp"

#include <malloc.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "core/logger.hpp"
#include "core/paths.hpp"
#include "shell/web_extension/private_memory.hpp"
#include "shell/web_extension/relief_protocol.hpp"

// The extension's bytes, put into the program by shell/web_extension/relief_blob.S.in: the
// program stays one executable (self-update replaces that file alone).
extern "C" const unsigned char lumivane_relief_extension_begin[];
extern "C" const unsigned char lumivane_relief_extension_end[];

namespace lumivane::shell {

namespace {
constexpr const char* kTarget = "lumivane_lib::relief";
constexpr const char* kFileName = "lumivane-relief.so";
// A built extension is some tens of KiB; a larger file at its place is not ours to compare.
constexpr std::size_t kMaxBytes = 8u << 20;

std::string_view carried() {
  return {reinterpret_cast<const char*>(lumivane_relief_extension_begin),
          static_cast<std::size_t>(lumivane_relief_extension_end - lumivane_relief_extension_begin)};
}

double mib(guint64 kib) { return static_cast<double>(kib) / 1024.0; }

void on_answer(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  WebKitUserMessage* answer = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!answer) {
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      log_warn(kTarget, "The page's process did not give memory back: {}", error ? error->message : "no answer");
    }
    g_clear_error(&error);
    return;
  }
  guint64 before = 0;
  guint64 after = 0;
  if (GVariant* p = webkit_user_message_get_parameters(answer); p && g_variant_is_of_type(p, G_VARIANT_TYPE("(tt)"))) {
    g_variant_get(p, "(tt)", &before, &after);
  }
  g_object_unref(answer);
  log_info(kTarget, "The page rested after a run: its process gave back {:.1f} MiB (private {:.1f} -> {:.1f} MiB)",
           before > after ? mib(before - after) : 0.0, mib(before), mib(after));
}

}  // namespace

Result<void> install_relief_extension(WebKitWebContext* context, const std::filesystem::path& folder) {
  LV_TRY_VOID(create_private_dir(folder));
  const auto file = folder / kFileName;
  std::string present;
  if (read_regular_file(file, present, kMaxBytes) || present != carried()) {
    LV_TRY_VOID(atomic_write_file(file, carried()), "Failed to write the web process extension: ");
  }
  // The engine loads every module in the folder: it holds this one alone.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().filename() != kFileName) std::filesystem::remove_all(entry.path(), ec);
  }
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
  return {};
}

std::chrono::milliseconds relief_rest_from_environment(std::chrono::milliseconds usual) {
  const char* v = std::getenv("LUMIVANE_RELIEF_REST_MS");
  if (!v) return usual;
  long ms = 0;
  std::string_view text(v);
  if (auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
      ec == std::errc() && end == text.data() + text.size() && ms > 0)
    return std::chrono::milliseconds(ms);
  return usual;
}

void trim_own_heap() {
  const auto before = relief::private_kib();
  malloc_trim(0);
  const auto after = relief::private_kib();
  log_info(kTarget, "After the run the program's own process gave back {:.1f} MiB (private {:.1f} -> {:.1f} MiB)",
           before > after ? mib(before - after) : 0.0, mib(before), mib(after));
}

void ask_for_relief(WebKitWebView* view, GCancellable* cancel) {
  WebKitUserMessage* message = webkit_user_message_new(relief::kMessage, nullptr);
  webkit_web_view_send_message_to_page(view, message, cancel, &on_answer, nullptr);
}

}  // namespace lumivane::shell
