// Getting git and Claude Code: the git check, the Linux answer for a portable Git, and the
// npm installer (a scripted npm for its answers, the real npm registry for one install).
#include "claude/setup_commands.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>

#include "captured_log.hpp"
#include "claude/claude_binary.hpp"
#include "claude/claude_command.hpp"
#include "core/logger.hpp"
#include "core/process.hpp"
#include "fake_claude.hpp"
#include "runtime/store.hpp"
#include "scoped_env.hpp"
#include "test_app.hpp"

namespace lumivane {
namespace {
namespace fs = std::filesystem;
using testing::exported_value;
using testing::fake_npm_calls;
using testing::FakeNpm;
using testing::read_text;
using testing::TempDir;
using testing::TestApp;
using testing::write_executable;

using LogCapture = testing::CapturedLog;

// Builds an isolated environment under root. PATH holds only root/bin, so the only programs found
// are those a test writes there. Home and bin are created; the config and data folders are only
// named.
SetupEnv env_in(const fs::path& root) {
  SetupEnv e;
  e.home = root / "home";
  e.config_home = e.home / ".config";
  e.data_home = e.home / ".local" / "share";
  e.path_var = (root / "bin").string();
  fs::create_directories(e.home);
  fs::create_directories(root / "bin");
  return e;
}

// Git counts as installed only if the git found on PATH exits with 0. Its output is trimmed of
// surrounding blanks for the log. A nonzero exit fails even when a version is printed, and so does
// a missing git.
TEST(CheckGitInstalled, AnswersWhetherGitRunsFromThePath) {
  struct Case {
    const char* name;
    std::optional<std::string> git_script;  // nullopt: no git in the folder
    bool installed;
    const char* log_line;
  } cases[] = {
      {"working git", "#!/bin/sh\necho '  git version 9.9.9  '\n", true,
       "[lumivane_lib::commands][INFO] Git is installed: git version 9.9.9"},
      {"git exiting with 1", "#!/bin/sh\necho 'git version 9.9.9'\nexit 1\n", false,
       "[lumivane_lib::commands][INFO] Git is not installed"},
      {"no git", std::nullopt, false, "[lumivane_lib::commands][INFO] Git is not installed"},
  };
  for (const auto& c : cases) {
    TempDir t;
    auto env = env_in(t.path());
    if (c.git_script) write_executable(t.path() / "bin" / "git", *c.git_script);
    LogCapture logs;
    EXPECT_EQ(check_git_installed(env), c.installed) << c.name;
    EXPECT_TRUE(logs.contains(c.log_line)) << c.name;
  }
  // And the machine's own git, through the command as the pages call it.
  TestApp app;
  // This part uses the process's real environment, so it needs git on the machine's own PATH.
  app.env = Environment::from_process();
  EXPECT_EQ(app.invoke("check_git_installed").value(), ojson(true));
}

// The command fails with text that mentions the package manager. It writes no "settings" key and
// creates no PortableGit folder.
TEST(InstallPortableGit, AnswersThatGitComesFromThePackageManager) {
  TestApp app;
  auto r = app.invoke("install_portable_git");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("package manager"), std::string::npos) << r.error();
  // Nothing is downloaded or remembered.
  EXPECT_FALSE((*app.store(kStoreFileName))->get("settings").has_value());
  EXPECT_FALSE(fs::exists(app.paths().app_data() / "PortableGit"));
}

// The prefix npm reports is used only when it exists, is absolute and writable, lies inside the
// home and npm can report it at all. Otherwise the install goes to home/.local. For example, an
// existing writable folder outside the home still falls back to home/.local.
TEST(InstallClaudeCode, InstallsIntoTheUsersNpmPrefixWhenWritableElseLocal) {
  TempDir t;
  auto env = env_in(t.path());
  auto writable = env.home / "user-prefix";
  fs::create_directories(writable / "bin");
  // Writable, but the whole system's (as /usr/local is for root): never installed into.
  auto system = t.path() / "usr-local";
  fs::create_directories(system / "bin");
  const std::string local = (env.home / ".local").string();
  struct Case {
    const char* name;
    FakeNpm npm;
    std::string prefix;
  };
  std::vector<Case> cases = {
      {"writable prefix", FakeNpm{.prefix = writable.string()}, writable.string()},
      {"writable prefix outside the home", FakeNpm{.prefix = system.string()}, local},
      {"missing prefix", FakeNpm{.prefix = (t.path() / "nowhere").string()}, local},
      {"relative prefix", FakeNpm{.prefix = "user-prefix"}, local},
      {"npm cannot say", FakeNpm{.prefix = writable.string(), .prefix_exit = 1}, local},
  };
  // The read-only case is added only for a non-root user, because root can write into the folder
  // anyway.
  if (::geteuid() != 0) {  // root may write anywhere
    auto locked = t.path() / "system-prefix";
    fs::create_directories(locked);
    // Owner read and execute without write makes the prefix exist but not be writable.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    cases.push_back({"read-only prefix", FakeNpm{.prefix = locked.string()}, local});
  }
  for (const auto& c : cases) {
    // The call record is removed and npm is rewritten before each case, so calls.back() is this
    // case's install.
    fs::remove(t.path() / "bin" / "npm.calls");
    testing::install_fake_npm(t.path() / "bin", c.npm);
    auto r = install_claude_code(std::nullopt, env);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    auto calls = fake_npm_calls(t.path() / "bin");
    ASSERT_FALSE(calls.empty()) << c.name;
    // The install is always global with an explicit --prefix, followed by the package name.
    EXPECT_EQ(calls.back(),
              (std::vector<std::string>{"install", "-g", "--prefix", c.prefix, "@anthropic-ai/claude-code"}))
        << c.name;
  }
}

// Success answers "Installation completed successfully.\n" + stdout + "\n" and logs any stderr as
// a WARN line. Failure answers "Installation failed: " + stderr + "\n" + stdout + "\n". For
// example, stderr "npm error 404" with empty stdout gives "Installation failed: npm error
// 404\n\n".
TEST(InstallClaudeCode, AnswersWithNpmsOutcome) {
  struct Case {
    const char* name;
    FakeNpm npm;
    bool ok;
    std::string answer;
    std::vector<std::string> log_lines;
  } cases[] = {
      {"success with a notice",
       FakeNpm{.install_stdout = "added 3 packages\nfound 0 vulnerabilities", .install_stderr = "npm notice"},
       true,
       "Installation completed successfully.\nadded 3 packages\nfound 0 vulnerabilities\n",
       {"[lumivane_lib::commands][WARN] Installation stderr: npm notice",
        "[lumivane_lib::commands][INFO] Claude Code installation completed successfully"}},
      {"failure without stderr",
       FakeNpm{.install_stdout = "partial", .install_exit = 1},
       false,
       "Installation failed: \npartial\n",
       {"[lumivane_lib::commands][ERROR] Claude Code installation failed with status: exit status: 1"}},
      {"failure with stderr",
       FakeNpm{.install_stderr = "npm error 404", .install_exit = 254},
       false,
       "Installation failed: npm error 404\n\n",
       {"[lumivane_lib::commands][INFO] Installation stdout: ",
        "[lumivane_lib::commands][ERROR] Claude Code installation failed with status: exit status: 254"}},
  };
  for (const auto& c : cases) {
    TempDir t;
    auto env = env_in(t.path());
    testing::install_fake_npm(t.path() / "bin", c.npm);
    LogCapture logs;
    auto r = install_claude_code(std::nullopt, env);
    ASSERT_EQ(r.ok(), c.ok) << c.name;
    EXPECT_EQ(r.ok() ? *r : r.error(), c.answer) << c.name;
    for (const auto& l : c.log_lines) EXPECT_TRUE(logs.contains(l)) << c.name << ": " << l;
    // No case gives npm a usable prefix, so every case logs an install into home/.local.
    EXPECT_TRUE(logs.contains("[lumivane_lib::commands][INFO] Running installation command: npm install -g --prefix " +
                              (env.home / ".local").string() + " @anthropic-ai/claude-code"))
        << c.name;
  }
}

// The git bash path contains an apostrophe and must reach npm's environment unchanged. HOME is set
// to env.home.
TEST(InstallClaudeCode, PassesGitBashAndHomeToNpmOnly) {
  TempDir t;
  auto env = env_in(t.path());
  testing::install_fake_npm(t.path() / "bin", FakeNpm{});
  const std::string git_bash = "/home/O'Brien/git/bin/bash";
  auto r = install_claude_code(git_bash, env);
  ASSERT_TRUE(r) << r.error();
  auto dump = read_text(t.path() / "bin" / "npm.env");
  EXPECT_EQ(exported_value(dump, "CLAUDE_CODE_GIT_BASH_PATH"), git_bash);
  EXPECT_EQ(exported_value(dump, "HOME"), env.home.string());
  // The variable is given only to the child process; this process's own environment stays without
  // it.
  EXPECT_EQ(std::getenv("CLAUDE_CODE_GIT_BASH_PATH"), nullptr);
}

// With no npm on PATH, the start fails. The same error text is the answer and is also logged as an
// ERROR line.
TEST(InstallClaudeCode, ReportsAnNpmThatCannotStart) {
  TempDir t;
  auto env = env_in(t.path());  // PATH holds no npm
  LogCapture logs;
  auto r = install_claude_code(std::nullopt, env);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Failed to run installation command: ", 0), 0u) << r.error();
  EXPECT_TRUE(logs.contains("[lumivane_lib::commands][ERROR] " + r.error()));
}

// Asks the registry for the package's version, with a 60-second bound. This is used only to tell
// an unreachable registry apart from a real install failure.
bool npm_registry_reachable() {
  ProcessSpec spec;
  spec.program = "npm";
  spec.args = {"view", "@anthropic-ai/claude-code", "version"};
  spec.timeout = std::chrono::seconds(60);
  auto r = run_process(spec);
  return r && r->success();
}

// The real package from the npm registry, installed as the pages ask for it: into the user's
// own npm prefix, then found, verified and listed with its version.
TEST(ClaudeCodeFromNpm, IsInstalledFoundVerifiedAndListed) {
  // The real program's start takes seconds, tens of them on a busy machine: its probes are
  // given the time (the test is about installing and finding it, not the probe's bound).
  testing::ScopedEnv probe_time("LUMIVANE_PROBE_MS", "300000");
  // The machine's npm is used, with a prefix written into .npmrc. The prefix exists and lies
  // inside the app's home, which are the conditions the prefix tests above require.
  TestApp app;
  app.env = Environment::from_process();  // the machine's npm
  const auto home = app.paths().home;
  const auto prefix = home / "npm-global";
  fs::create_directories(prefix);
  std::ofstream(home / ".npmrc") << "prefix=" << prefix.string() << "\n";

  auto installed = app.invoke("install_claude_code");
  // The test is skipped only when the registry probe also fails; any other install failure fails
  // the test.
  if (!installed) {
    if (!npm_registry_reachable()) GTEST_SKIP() << "the npm registry is unreachable: " << installed.error();
    FAIL() << installed.error();
  }
  EXPECT_EQ(installed->get<std::string>().rfind("Installation completed successfully.\n", 0), 0u);

  // The package's program is expected under the prefix's bin folder.
  const std::string claude = (prefix / "bin" / "claude").string();
  ASSERT_TRUE(fs::exists(claude));
  auto list = app.invoke("list_claude_installations");
  ASSERT_TRUE(list) << list.error();
  // Finds the listed installation whose path is exactly that program's path.
  const ojson* ours = nullptr;
  for (const auto& i : *list) {
    if (i.at("path") == claude) ours = &i;
  }
  ASSERT_NE(ours, nullptr) << list->dump();
  EXPECT_EQ(ours->at("source"), "npm");
  EXPECT_EQ(ours->at("installation_type"), "System");
  ASSERT_TRUE(ours->at("version").is_string()) << ours->dump();
  const auto version = ours->at("version").get<std::string>();
  // The version must begin with three dot-separated numbers; any suffix is allowed.
  EXPECT_TRUE(std::regex_match(version, std::regex(R"(\d+\.\d+\.\d+.*)"))) << version;

  // Verification gets a 300-second bound for the slow start described above.
  EXPECT_TRUE(verify_claude_binary(claude, std::chrono::seconds(300)));
  EXPECT_EQ(app.invoke("check_claude_installed").value(), ojson(true));
  // A path that is set must be answered back unchanged.
  ASSERT_TRUE(app.invoke("set_claude_binary_path", {{"path", claude}}));
  EXPECT_EQ(app.invoke("get_claude_binary_path").value(), ojson(claude));

  // The package's program is run directly (a native program or a node script, whichever
  // this version ships), and answers the listed version.
  auto spec = create_claude_command(claude, {"--version"}, home, app, std::nullopt);
  // The program's stdout for --version must contain the same version that the listing reported.
  auto out = run_process(spec);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->success()) << out->stderr_bytes;
  EXPECT_NE(out->stdout_bytes.find(version), std::string::npos) << out->stdout_bytes;
}

}  // namespace
}  // namespace lumivane
