/*
 * Writes fixtures to disk for tests: plain executables, and fakes whose script is copied from the
 * fixtures folder with a behaviour file beside it. The behaviour file holds one shell assignment
 * per line, each string single-quoted by shell_quote. fake_npm_calls reads back what the fake npm
 * recorded in npm.calls. exported_value reads one variable back out of an "export -p" dump.
 */
#include "fake_claude.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lumivane::testing {
namespace fs = std::filesystem;

// Each embedded quote becomes '\'' (close, escaped quote, reopen), so `it's` gives 'it'\''s' and
// empty text gives ''.
std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The inner scope closes the stream before the permissions are set. A failed write throws. The
// final mode is rwxr-xr-x.
void write_executable(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

namespace {
// The file sits beside the script as its path plus ".fake", e.g. claude.fake.
void write_behaviour(const fs::path& script, const std::string& text) {
  std::ofstream out(script.string() + ".fake", std::ios::binary | std::ios::trunc);
  out << text;
}
}  // namespace

void install_fake_claude(const fs::path& path, const FakeClaude& b) {
  write_executable(path, read_text(fs::path(LUMIVANE_FIXTURES_DIR) / "fake_claude" / "claude"));
  std::string conf;
  if (b.version_output) {
    conf += "VERSION_OUTPUT=" + shell_quote(*b.version_output) + "\n";
  } else {
    // A nullopt output is written as an empty string.
    conf += "VERSION_OUTPUT=''\n";
  }
  conf += "VERSION_EXIT=" + std::to_string(b.version_exit) + "\n";
  conf += "HANG=" + shell_quote(b.hang) + "\n";
  conf += "RECORD_DIR=" + shell_quote(b.record_dir.string()) + "\n";
  conf += "RUN_STDOUT=" + shell_quote(b.run_stdout) + "\n";
  conf += "RUN_STDERR=" + shell_quote(b.run_stderr) + "\n";
  conf += "RUN_EXIT=" + std::to_string(b.run_exit) + "\n";
  write_behaviour(path, conf);
}

void install_fake_npm(const fs::path& dir, const FakeNpm& b) {
  auto path = dir / "npm";
  write_executable(path, read_text(fs::path(LUMIVANE_FIXTURES_DIR) / "fake_npm" / "npm"));
  std::string conf;
  conf += "PREFIX=" + shell_quote(b.prefix) + "\n";
  conf += "PREFIX_EXIT=" + std::to_string(b.prefix_exit) + "\n";
  conf += "INSTALL_STDOUT=" + shell_quote(b.install_stdout) + "\n";
  conf += "INSTALL_STDERR=" + shell_quote(b.install_stderr) + "\n";
  conf += "INSTALL_EXIT=" + std::to_string(b.install_exit) + "\n";
  write_behaviour(path, conf);
}

// Each "--end--" line closes one call, so lines after the last marker are dropped. Empty text
// yields no calls.
std::vector<std::vector<std::string>> fake_npm_calls(const fs::path& dir) {
  std::vector<std::vector<std::string>> calls;
  std::istringstream in(read_text(dir / "npm.calls"));
  std::vector<std::string> current;
  for (std::string line; std::getline(in, line);) {
    if (line == "--end--") {
      calls.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(line);
    }
  }
  return calls;
}

std::optional<std::string> exported_value(const std::string& dump, const std::string& name) {
  // dash writes: export NAME='value', a quote as '"'"', and values may span lines.
  const std::string key = "export " + name + "=";
  std::size_t pos = 0;
  // Only a match at the start of the dump or of a line counts, so the same text inside a
  // multi-line value of another variable is skipped.
  while ((pos = dump.find(key, pos)) != std::string::npos) {
    if (pos == 0 || dump[pos - 1] == '\n') break;
    pos += key.size();
  }
  if (pos == std::string::npos) return std::nullopt;
  // A shell word: '...' and "..." segments and backslash escapes, up to a blank or line end.
  std::size_t i = pos + key.size();
  std::string value;
  // Trace with 'a'"'"'b': the first segment gives a, the double-quoted one gives ', the last gives
  // b, so the value is a'b. Blanks inside quotes are kept, because the inner loops do not stop at
  // them.
  while (i < dump.size() && dump[i] != '\n' && dump[i] != ' ') {
    char c = dump[i++];
    if (c == '\'') {
      while (i < dump.size() && dump[i] != '\'') value += dump[i++];
      ++i;
    } else if (c == '"') {
      while (i < dump.size() && dump[i] != '"') {
        if (dump[i] == '\\' && i + 1 < dump.size()) ++i;
        value += dump[i++];
      }
      ++i;
    } else if (c == '\\' && i < dump.size()) {
      value += dump[i++];
    } else {
      value += c;
    }
  }
  return value;
}

}  // namespace lumivane::testing
