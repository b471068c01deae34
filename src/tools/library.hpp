#pragma once
// Cloning a ready tool from the public tool library: the tool folder and its
// "metadata.json" first, then the main file, then the further files (whose failures are only
// logged, on "lumivane_lib::library").
//
// Names from the library entry are checked before anything is made: the tool id, software
// and folder must each be one path component (also once percent-decoded), and they are
// percent-encoded into the address. A dependency name is checked segment by segment, may
// not name ".git" anywhere, nor "metadata.json" or the main file; no fetched file lands
// outside the tool folder.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"
#include "core/result.hpp"

namespace lumivane {

class AppHandle;

struct CloneToolRequest {
  std::optional<std::string> tool_id;
  std::string tool_name;
  std::string software_type;
  std::string folder;
  std::string description;
  std::optional<std::vector<std::string>> dependencies;
  // An object (unknown keys skipped) or an array of exactly six values in field order.
  static Result<CloneToolRequest> from_json(const json& v);
};

// Each fetched file may be at most this large.
inline constexpr std::uint64_t kLibraryFileLimit = 10ull * 1024 * 1024;

// `base_url` is the library's address up to and including "@<version>/"; the program
// passes its build-time constant, tests a loopback server.
Result<void> clone_library_tool(AppHandle& app, const CloneToolRequest& request, std::string_view base_url);

// "Invalid dependency name: <reason>" for a name that may not be written.
Result<void> check_dependency_name(std::string_view name, std::string_view main_file);

}  // namespace lumivane
