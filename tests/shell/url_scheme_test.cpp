// The desktop entry that hands a lumivane:// link to this program: its Exec line as written, what
// the desktop entry rules read back from it, and what GIO starts from it.
#include "shell/url_scheme.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <optional>

#include "fake_claude.hpp"
#include "test_app.hpp"

namespace lumivane::shell {
namespace {

namespace fs = std::filesystem;
using lumivane::testing::TempDir;

struct Started {
  std::string error;  // empty: started
  std::vector<std::string> argv;
};

// Launches `entry` with `uri` the way an opener does, and answers the arguments the started
// program saw (it records them and ends).
Started launch(const fs::path& entry, const std::string& uri, const fs::path& record) {
  Started out;
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  if (!info) return {"the entry cannot be read", {}};
  GList* uris = g_list_append(nullptr, const_cast<char*>(uri.c_str()));
  std::vector<GPid> pids;
  GError* error = nullptr;
  gboolean ok = g_desktop_app_info_launch_uris_as_manager(
      info, uris, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
      [](GDesktopAppInfo*, GPid pid, gpointer data) { static_cast<std::vector<GPid>*>(data)->push_back(pid); }, &pids,
      &error);
  g_list_free(uris);
  g_object_unref(info);
  if (!ok) {
    out.error = error ? error->message : "launch failed";
    g_clear_error(&error);
    return out;
  }
  for (GPid pid : pids) ::waitpid(pid, nullptr, 0);
  std::string text = lumivane::testing::read_text(record);
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    out.argv.push_back(text.substr(start, end - start));
  }
  return out;
}

// The Exec value of `entry` read by the desktop entry rules, with `%u` standing for `uri`: the
// key file's string escapes, then arguments split at blanks, quoted ones unescaped, "%%" read as
// "%". An argument that breaks the rules (a reserved character outside quotes, a stray escape
// inside them, another field code) answers nullopt.
std::optional<std::vector<std::string>> read_exec(const std::string& entry, const std::string& uri) {
  auto at = entry.find("\nExec=");
  if (at == std::string::npos) return std::nullopt;
  std::string raw = entry.substr(at + 6, entry.find('\n', at + 1) - at - 6);
  std::string value;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      value += raw[i];
      continue;
    }
    char c = raw[++i];
    value += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
  }
  const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::vector<std::string> argv;
  std::size_t i = 0;
  while (i < value.size()) {
    if (value[i] == ' ') {
      ++i;
      continue;
    }
    std::string arg;
    bool quoted = value[i] == '"';
    if (quoted) {
      for (++i;; ++i) {
        if (i == value.size()) return std::nullopt;
        char c = value[i];
        if (c == '"') break;
        if (c == '\\') {
          if (++i == value.size() || std::string("\"`$\\").find(value[i]) == std::string::npos) return std::nullopt;
          c = value[i];
        } else if (c == '`' || c == '$') {
          return std::nullopt;
        }
        arg += c;
      }
      ++i;
    } else {
      for (; i < value.size() && value[i] != ' '; ++i) {
        if (reserved.find(value[i]) != std::string::npos) return std::nullopt;
        arg += value[i];
      }
    }
    std::string out;
    for (std::size_t k = 0; k < arg.size(); ++k) {
      if (arg[k] != '%') {
        out += arg[k];
      } else if (k + 1 < arg.size() && arg[k + 1] == '%') {
        out += '%';
        ++k;
      } else if (!quoted && arg == "%u") {
        out = uri;
        break;
      } else {
        return std::nullopt;
      }
    }
    argv.push_back(out);
  }
  return argv;
}

TEST(UrlScheme, ProgramPathIsQuotedOnlyWhereTheRulesRequireAndReadsBackWhole) {
  struct Case {
    std::string folder;  // the program's folder, under a temporary one
    std::string exec;    // the Exec value, "@" standing for the temporary folder
  };
  const std::vector<Case> cases = {
      {"bin", "@/bin/lumivane %u"},
      {"Lu mi", "\"@/Lu mi/lumivane\" %u"},
      {"a\"b", "\"@/a\\\\\"b/lumivane\" %u"},
      {"a$b", "\"@/a\\\\$b/lumivane\" %u"},
      {"50%", "@/50%%/lumivane %u"},
      {"50% off", "\"@/50%% off/lumivane\" %u"},
      {"a\\b", "\"@/a\\\\\\\\b/lumivane\" %u"},
      {"it's", "\"@/it's/lumivane\" %u"},
      {"a`b", "\"@/a\\\\`b/lumivane\" %u"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    fs::path exe = tmp.path() / c.folder / "lumivane";
    fs::path record = tmp.path() / "argv.txt";
    lumivane::testing::write_executable(
        exe, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > " + lumivane::testing::shell_quote(record.string()) + "\n");

    std::string text = desktop_entry_text("Lumivane", exe, "lumivane");
    std::string exec = c.exec;
    exec.replace(exec.find('@'), 1, tmp.path().string());
    EXPECT_NE(text.find("\nExec=" + exec + "\n"), std::string::npos) << c.folder << "\n" << text;
    EXPECT_NE(text.find("MimeType=x-scheme-handler/lumivane;\n"), std::string::npos);
    const std::vector<std::string> expected = {exe.string(), "lumivane://auth/callback?code=x"};
    EXPECT_EQ(read_exec(text, "lumivane://auth/callback?code=x"), expected) << c.folder;

    // GIO refuses an entry whose program path holds "%": it looks for the program before it
    // reads "%%" as "%". Every other path it starts as written.
    if (c.folder.find('%') != std::string::npos) continue;

    fs::path entry = tmp.path() / "lumivane.desktop";
    lumivane::testing::write_executable(entry, text);
    Started started = launch(entry, "lumivane://auth/callback?code=x", record);
    EXPECT_EQ(started.error, "") << c.folder;
    EXPECT_EQ(started.argv, expected) << c.folder;
  }
}

}  // namespace
}  // namespace lumivane::shell
