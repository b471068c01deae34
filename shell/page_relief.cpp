#include "shell/page_relief.hpp"

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/environment.hpp"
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

// The folder is the program's own, and nothing in it is reached through a link. A link in
// its place (the user's, to a folder of theirs) goes: what it points at is left as it is, and
// a folder of the program's own takes its place.
Result<void> own_folder(const std::filesystem::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (::unlink(folder.c_str()) != 0)
      return Err(path_text(folder) + " is a link that could not be removed: " + os_error_text(errno));
    log_warn(kTarget,
             "{} was a link: a folder of the program's own took its place, and what it pointed at was left as it is",
             path_text(folder));
  }
  // Its error names only the cause ("Not a directory" for a file in the folder's place).
  LV_TRY_VOID(create_private_dir(folder), "Failed to create " + path_text(folder) + ": ");
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Err(path_text(folder) + " is not a folder");
  return {};
}

// What is in the folder beside the extension, by name, sorted.
Result<std::vector<std::string>> others_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() != kFileName) names.push_back(path_text(it->path().filename()));
  }
  if (ec) return Err("Failed to read " + path_text(folder) + ": " + ec.message());
  std::sort(names.begin(), names.end());
  return names;
}

std::string listed(const std::vector<std::string>& names) {
  constexpr std::size_t kShown = 5;
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < kShown; ++i) out += (i ? ", " : "") + names[i];
  if (names.size() > kShown) out += " and " + std::to_string(names.size() - kShown) + " more";
  return out;
}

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
  LV_TRY_VOID(own_folder(folder));
  // Of what else may be there, only what an interrupted write of the extension left is ours.
  remove_interrupted_replacements(folder, {kFileName});
  const auto file = folder / kFileName;
  struct stat st {};
  std::string present;
  // A link at the file's place is replaced, never read through or written through.
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || read_regular_file(file, present, kMaxBytes) ||
      present != carried()) {
    LV_TRY_VOID(atomic_write_file(file, carried()), "Failed to write the web process extension: ");
  }
  // The engine loads every module in the folder: it must hold this one alone. Anything else
  // is not ours to remove.
  auto others = LV_TRY(others_in(folder));
  if (!others.empty()) {
    return Err(path_text(folder) + " holds what is not the program's (" + listed(others) +
               "), which the engine would load beside the extension; it is left as it is");
  }
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
  return {};
}

std::chrono::milliseconds relief_rest_from_environment(std::chrono::milliseconds usual) {
  return ms_from_process_environment("LUMIVANE_RELIEF_REST_MS").value_or(usual);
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
