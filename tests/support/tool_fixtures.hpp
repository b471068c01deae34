#pragma once
// Small helpers for tests of the tool folders: files written and read whole, hand-made tool
// folders, and a snapshot of a folder tree to prove that nothing outside a folder changed.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "test_app.hpp"

namespace lumivane::testing {

inline void write_text(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A "metadata.json" in the exact file form.
inline std::string metadata_text(const std::string& id, const std::string& name, const std::string& software,
                                 const std::string& created = "2024-01-02T03:04:05+00:00",
                                 const std::string& description_json = "null") {
  return "{\n  \"id\": \"" + id + "\",\n  \"name\": \"" + name + "\",\n  \"description\": " + description_json +
         ",\n  \"software_type\": \"" + software + "\",\n  \"created_at\": \"" + created + "\",\n  \"updated_at\": \"" +
         created + "\"\n}";
}

// workspaces/<folder>/<id>/metadata.json with the given text; answers the tool folder.
inline std::filesystem::path make_tool_folder(const Paths& paths, const std::string& software_folder,
                                              const std::string& folder_name, const std::string& metadata) {
  auto dir = paths.workspaces() / software_folder / folder_name;
  std::filesystem::create_directories(dir);
  write_text(dir / "metadata.json", metadata);
  return dir;
}

// Every entry under `root` (links not followed) with its kind and, for files, content.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    auto rel = std::filesystem::relative(it->path(), root).string();
    if (it->is_symlink()) {
      out[rel] = "link:" + std::filesystem::read_symlink(it->path()).string();
      it.disable_recursion_pending();
    } else if (it->is_directory()) {
      out[rel] = "dir";
    } else {
      out[rel] = "file:" + read_text(it->path());
    }
  }
  return out;
}

// Points HOME and XDG_CONFIG_HOME of the test process (and so of every git child) at a
// fresh folder, so git reads no configuration of the machine's user. Call it from a
// namespace-scope initialiser, before any worker thread exists.
inline bool use_private_git_home() {
  static TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
  return true;
}

}  // namespace lumivane::testing
