#include "tools/library.hpp"

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/http.hpp"
#include "core/logger.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "runtime/app_handle.hpp"
#include "tools/charset.hpp"
#include "tools/storage.hpp"
#include "tools/tool_locks.hpp"

namespace lumivane {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogTarget = "lumivane_lib::library";

// ---- names ----

// One segment of an address that is also (or names) a folder: checked as it is and as a
// server would read it once decoded, so "%2e%2e" cannot climb either.
Result<void> check_url_segment(std::string_view segment) {
  LV_TRY_VOID(check_path_component(segment));
  return check_path_component(percent_decode(segment));
}

Result<void> check_prefixed(std::string_view segment, const char* prefix) {
  LV_TRY_VOID(check_url_segment(segment), prefix);
  return {};
}

std::vector<std::string_view> split_segments(std::string_view name) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = name.find('/', start);
    out.push_back(name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

std::string encoded_path(std::string_view name) {
  std::string out;
  bool first = true;
  for (auto seg : split_segments(name)) {
    if (!first) out.push_back('/');
    first = false;
    out += percent_encode(seg);
  }
  return out;
}

// A folder on the way to a dependency file that is a link could lead the write elsewhere.
Result<void> no_links_on_the_way(const fs::path& tool_folder, std::string_view name) {
  auto segments = split_segments(name);
  fs::path p = tool_folder;
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    p /= std::string(segments[i]);
    std::error_code ec;
    auto st = fs::symlink_status(p, ec);
    if (!ec && fs::is_symlink(st)) return Err(os_error_text(ELOOP));
  }
  return {};
}

// "404 Not Found"; a code without a standard reason says so.
std::string status_words(const HttpResponse& r) {
  std::string text = r.status_text();
  if (text.find(' ') == std::string::npos) text += " <unknown status code>";
  return text;
}

Result<HttpResponse> fetch(const std::string& url) {
  HttpRequest req;
  req.method = "GET";
  req.url = url;
  req.max_body_bytes = kLibraryFileLimit;
  // A body that breaks off (or outgrows the limit) after the status arrived is a failure to
  // read the file, not to request it.
  req.keep_status_on_body_failure = true;
  return http_send(req);
}

}  // namespace

// ---- public ----

Result<void> check_dependency_name(std::string_view name, std::string_view main_file) {
  auto refuse = [](std::string reason) { return Err("Invalid dependency name: " + std::move(reason)); };
  for (auto seg : split_segments(name)) {
    if (auto r = check_url_segment(seg); !r) return refuse(r.error());
    if (ascii_lower(seg) == ".git" || ascii_lower(percent_decode(seg)) == ".git") {
      return refuse("must not name the version history");
    }
  }
  if (name == "metadata.json" || name == main_file) return refuse("must not replace the tool's own files");
  return {};
}

Result<CloneToolRequest> CloneToolRequest::from_json(const json& v) {
  RecordReader r(v, "struct CloneToolRequest", 6);
  CloneToolRequest q;
  q.tool_id = LV_TRY(r.opt<std::string>("toolId"));
  q.tool_name = LV_TRY(r.req<std::string>("toolName"));
  q.software_type = LV_TRY(r.req<std::string>("softwareType"));
  q.folder = LV_TRY(r.req<std::string>("folder"));
  q.description = LV_TRY(r.req<std::string>("description"));
  q.dependencies = LV_TRY(r.opt<std::vector<std::string>>("dependencies"));
  LV_TRY_VOID(r.finish());
  return q;
}

Result<void> clone_library_tool(AppHandle& app, const CloneToolRequest& request, std::string_view base_url) {
  const std::string tool_id = request.tool_id ? *request.tool_id : new_uuid_v4();
  // Every name is checked before anything is made.
  LV_TRY_VOID(check_tool_id(tool_id), "Failed to create tool directory: ");
  LV_TRY_VOID(check_software_text(request.software_type), "Failed to create software directory: ");
  LV_TRY_VOID(check_prefixed(request.software_type, "Invalid software type: "),
              "Failed to create software directory: ");
  LV_TRY_VOID(check_prefixed(request.folder, "Invalid library folder: "), "Failed to download main tool file: ");

  auto storage = LV_TRY(open_tool_storage(app), "Failed to initialize storage: ");

  ToolMetadata meta;
  meta.id = tool_id;
  meta.name = request.tool_name;
  meta.description = request.description;
  meta.software_type = request.software_type;
  meta.created_at = rfc3339(now_utc());
  meta.updated_at = meta.created_at;
  // An entry too large for a record is refused before the folder is made: it would never list.
  LV_TRY_VOID(check_metadata_size(meta), "Failed to write metadata: ");

  std::string base(base_url);
  if (base.empty() || base.back() != '/') base.push_back('/');
  const std::string tool_base =
      base + "tools/" + percent_encode(request.software_type) + "/" + percent_encode(request.folder);
  const std::string main_file = library_tool_file_name(request.software_type);

  // The main file is fetched before anything is made. Decoding may triple a body (each byte of a
  // legacy charset can become three): a decoded text past a tool file's limit would make every
  // later save of the tool fail to read it back, so such a tool is refused with nothing written.
  auto main = fetch(tool_base + "/" + percent_encode(main_file));
  std::optional<std::string> main_text;
  if (main && main->success() && !main->body_error) {
    main_text = library_file_bytes(main->body, main->content_type);
    LV_TRY_VOID(check_write_size(main_file, main_text->size(), kMaxToolFileBytes), "Failed to write main tool file: ");
  }

  LV_TRY_VOID(ensure_software_folder(storage, request.software_type), "Failed to create software directory: ");
  auto folder = LV_TRY(tool_folder_path(storage, request.software_type, tool_id), "Failed to create tool directory: ");
  {
    // A tool the pages name may have other writers: its folder, record and main file are made in
    // one step for them, and each dependency's file later in one of its own (never while one is
    // downloaded).
    auto held = hold_tool(app, folder);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Err("Failed to create tool directory: " + os_error_text(ec));
    LV_TRY_VOID(write_tool_metadata(folder, meta), "Failed to write metadata: ");

    // A failed download still leaves the record (the tool lists, and its file can come later);
    // only the size check below needs to run before the folder is made.
    LV_TRY_VOID(main, "Failed to download main tool file: ");
    if (!main->success()) return Err("Failed to download main tool file: HTTP " + status_words(*main));
    if (main->body_error) return Err("Failed to read main tool code: " + *main->body_error);
    LV_TRY_VOID(write_tool_file(folder / main_file, *main_text), "Failed to write main tool file: ");
  }

  for (const std::string& name : request.dependencies.value_or(std::vector<std::string>{})) {
    auto step = [&]() -> Result<void> {
      LV_TRY_VOID(check_dependency_name(name, main_file));
      auto resp = LV_TRY(fetch(tool_base + "/" + encoded_path(name)), "Failed to download dependency " + name + ": ");
      if (!resp.success()) return Err("Failed to download dependency " + name + ": HTTP " + status_words(resp));
      if (resp.body_error) return Err("Failed to read dependency content: " + *resp.body_error);
      auto bytes = library_file_bytes(resp.body, resp.content_type);
      const std::string not_written = "Failed to write dependency file " + name + ": ";
      auto held = hold_tool(app, folder);
      LV_TRY_VOID(no_links_on_the_way(folder, name), not_written);
      LV_TRY_VOID(write_file_whole(folder / name, bytes), not_written);
      return {};
    }();
    if (!step) log_warn(kLogTarget, "Failed to download dependency '{}': {}", name, step.error());
  }
  return {};
}

}  // namespace lumivane
