// The desktop entry that hands a lumivane:// link to this program: its Exec line as written, what
// the desktop entry rules read back from it, and what GIO starts from it.
#include "shell/url_scheme.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <thread>

#include "core/logger.hpp"
#include "core/process.hpp"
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

// The desktop's own folders for a child that registers the scheme: GLib reads them once, so the
// registration runs in a process of its own that sees only these.
std::map<std::string, std::optional<std::string>> desktop_folders(const fs::path& root) {
  return {{"XDG_DATA_HOME", (root / "data").string()},
          {"XDG_CONFIG_HOME", (root / "config").string()},
          {"XDG_DATA_DIRS", (root / "system").string()},
          {"XDG_CONFIG_DIRS", (root / "system").string()}};
}

constexpr const char* kChildRoot = "LUMIVANE_URL_SCHEME_ROOT";

// The child of the test below: registers the scheme for the program in a folder named in
// Latin-1, with its log in the root folder.
TEST(UrlSchemeChild, RegistersTheProgramInALatin1Folder) {
  const char* root = std::getenv(kChildRoot);
  if (!root) GTEST_SKIP() << "only runs as the child of UrlScheme";
  ASSERT_TRUE(Logger::init(fs::path(root) / "logs"));
  auto r = register_url_scheme(fs::path(root) / "data", "com.lumivane", "Lumivane",
                               fs::path(root) / "caf\xe9" / "lumivane", "lumivane");
  ASSERT_TRUE(r) << r.error();
}

// A program in a folder whose name is not UTF-8, which an entry cannot hold, is named through a
// link in its data folder; an opener then hands it the link, and the log says what was done.
TEST(UrlScheme, AProgramInAFolderWhoseNameIsNotUtf8StillGetsItsLinks) {
  TempDir tmp;
  const fs::path exe = tmp.path() / "caf\xe9" / "lumivane";
  const fs::path record = tmp.path() / "argv.txt";
  lumivane::testing::write_executable(
      exe, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > " + lumivane::testing::shell_quote(record.string()) + "\n");
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    ProcessSpec child;
    child.program = fs::read_symlink("/proc/self/exe").string();
    child.args = {"--gtest_filter=UrlSchemeChild.*"};
    child.env = desktop_folders(tmp.path());
    child.env[kChildRoot] = tmp.path().string();
    auto ran = run_process(child);
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_TRUE(ran->success()) << ran->stdout_bytes;
  }

  const fs::path link = tmp.path() / "data" / "com.lumivane" / "program";
  std::error_code ec;
  EXPECT_EQ(fs::read_symlink(link, ec), exe) << ec.message();
  const std::string text = lumivane::testing::read_text(tmp.path() / "data" / "applications" / "com.lumivane.desktop");
  EXPECT_NE(text.find("\nExec=" + link.string() + " %u\n"), std::string::npos) << text;
  const std::string logged = "[lumivane_lib][INFO] The program's path " + tmp.path().string() +
                             "/caf\\xe9/lumivane is not UTF-8, which a desktop entry cannot name: links reach it "
                             "through " +
                             link.string() + "\n";
  const std::string log = lumivane::testing::read_text(tmp.path() / "logs" / Logger::kFileName);
  EXPECT_NE(log.find(logged), std::string::npos) << log;

  // What an opener does: GIO finds the scheme's default handler and starts it with the link.
  ProcessSpec open;
  open.program = "gio";
  open.args = {"open", "lumivane://auth/callback?code=x"};
  open.env = desktop_folders(tmp.path());
  auto opened = run_process(open);
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_TRUE(opened->success()) << opened->stderr_bytes;
  std::string argv;
  for (int i = 0; i < 200 && !argv.ends_with("code=x\n"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    argv = fs::exists(record) ? lumivane::testing::read_text(record) : "";
  }
  EXPECT_EQ(argv, link.string() + "\nlumivane://auth/callback?code=x\n");
}

}  // namespace
}  // namespace lumivane::shell
