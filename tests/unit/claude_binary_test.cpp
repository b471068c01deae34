// Finding, choosing and remembering Claude Code, with scripted stand-ins as real programs.
#include "claude/claude_binary.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "captured_log.hpp"
#include "claude/claude_credentials.hpp"
#include "core/logger.hpp"
#include "fake_claude.hpp"
#include "runtime/dispatch.hpp"
#include "runtime/store.hpp"
#include "scoped_env.hpp"
#include "test_app.hpp"

namespace lumivane {
namespace {
namespace fs = std::filesystem;
using testing::FakeClaude;
using testing::FakeNpm;
using testing::install_fake_claude;
using testing::install_fake_npm;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestApp;
using testing::write_executable;

using LogCapture = testing::CapturedLog;

// A machine of its own: home, PATH and the system folders all under one temporary folder.
SetupEnv isolated_env(const fs::path& root) {
  SetupEnv e;
  e.home = root / "home";
  e.config_home = e.home / ".config";
  e.data_home = e.home / ".local" / "share";
  e.path_var = (root / "path").string();
  e.system_dirs = {root / "usr-local-bin", root / "usr-bin"};
  // Long enough for a healthy stand-in on a loaded machine; the hanging ones wait it out.
  e.probe_timeout = std::chrono::seconds(3);
  fs::create_directories(e.home);
  fs::create_directories(root / "path");
  return e;
}

FakeClaude says(const std::string& version_output) {
  FakeClaude f;
  f.version_output = version_output;
  return f;
}

std::optional<json> saved_settings(TestApp& app) { return (*app.store(kStoreFileName))->get("settings"); }

ClaudeInstallation inst(std::optional<std::string> version, std::string source) {
  return ClaudeInstallation{"/x/" + source, std::move(version), std::move(source), "System"};
}

TEST(ClaudeVersion, ExtractsTheFirstVersionFromOutput) {
  struct Case {
    std::string output;
    std::optional<std::string> version;
  } cases[] = {
      {"2.0.14 (Claude Code)\n", "2.0.14"},
      {"1.0.3-beta.2+build.5", "1.0.3-beta.2+build.5"},
      {"claude v10.20.30-rc.1 and 9.9.9", "10.20.30-rc.1"},
      {"version 2.1 (Claude Code)", std::nullopt},
      {"", std::nullopt},
      // Any script's decimal digits make a version, as the program may print them.
      {"\u0661.\u0662.\u0663 (Claude Code)", "\u0661.\u0662.\u0663"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_claude_version(c.output), c.version) << c.output;
}

// A probe keeps only the first bytes of what the candidate writes, however much that is: the
// version line comes first; words beyond the kept bytes are not seen.
TEST(ClaudeVersion, AProbeKeepsOnlyTheFirstBytesOfTheOutput) {
  TempDir t;
  struct Case {
    std::string script;
    bool verified;
    std::optional<std::string> version;
  };
  const std::string beyond = "head -c " + std::to_string(kVersionOutputLimit) + " /dev/zero | tr '\\0' x; ";
  const Case cases[] = {
      {"echo '2.0.14 (Claude Code)'; head -c 300000000 /dev/zero", true, "2.0.14"},
      {beyond + "echo '2.0.14 (Claude Code)'", false, std::nullopt},
      {"head -c " + std::to_string(kVersionOutputLimit - 30) + " /dev/zero | tr '\\0' x; echo ' 2.0.14 (Claude Code)'",
       true, "2.0.14"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const fs::path program = t.path() / ("candidate" + std::to_string(i));
    write_executable(program, "#!/bin/sh\n" + cases[i].script + "\n");
    EXPECT_EQ(verify_claude_binary(program.string(), std::chrono::seconds(60)), cases[i].verified) << i;
    EXPECT_EQ(get_claude_version(program.string(), std::chrono::seconds(60)), cases[i].version) << i;
  }
}

TEST(ClaudeVersion, ParsesVersionPartsSkippingNonNumbers) {
  struct Case {
    std::string text;
    std::vector<std::uint32_t> parts;
  } cases[] = {
      {"1.0.3-beta.2", {1, 0, 3, 2}},
      {"2.0.0-rc.1", {2, 0, 0, 1}},
      {"2.10.0", {2, 10, 0}},
      {"4294967295.4294967296.7", {4294967295u, 7}},  // a piece too large is skipped, not 0
      {"\u0661.2", {2}},                              // a non-ASCII numeral is skipped
      {"x.5", {5}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version_parts(c.text), c.parts) << c.text;
}

TEST(ClaudeChoice, PicksTheBestInstallation) {
  struct Case {
    const char* name;
    std::vector<ClaudeInstallation> list;
    std::size_t chosen;
  } cases[] = {
      {"equal versions go to the later one", {inst("2.0.14", "which"), inst("2.0.14", "npm")}, 1},
      {"a version beats none", {inst("2.1.0", "which"), inst(std::nullopt, "npm")}, 0},
      {"unversioned: local-bin over which", {inst(std::nullopt, "which"), inst(std::nullopt, "local-bin")}, 1},
      {"unversioned: any other label over npm", {inst(std::nullopt, "custom"), inst(std::nullopt, "npm")}, 0},
      {"unversioned: nvm labels by prefix", {inst(std::nullopt, "nvm (v20.0.0)"), inst(std::nullopt, "system")}, 0},
      {"pre-release part counts", {inst("2.0.0-rc.1", "which"), inst("2.0.0", "npm")}, 0},
      {"numeric, not textual", {inst("2.10.0", "which"), inst("2.9.9", "npm")}, 0},
      {"1.0 equals 1.0.0", {inst("1.0.0", "which"), inst("1.0", "npm"), inst("0.9", "system")}, 1},
      {"one only", {inst(std::nullopt, "which")}, 0},
  };
  for (const auto& c : cases) {
    const auto& best = choose_installation(c.list);
    EXPECT_EQ(&best, &c.list[c.chosen]) << c.name;
  }
}

TEST(ClaudeInstallationRecord, WritesJsonInFieldOrderAndALogRendering) {
  ClaudeInstallation a{"/home/u/.local/bin/claude", "2.0.14", "local-bin", "System"};
  EXPECT_EQ(
      dump_json(a.to_json()),
      R"({"path":"/home/u/.local/bin/claude","version":"2.0.14","source":"local-bin","installation_type":"System"})");
  ClaudeInstallation b{"/a\\b\"c", std::nullopt, "which", "System"};
  EXPECT_EQ(dump_json(b.to_json()),
            R"({"path":"/a\\b\"c","version":null,"source":"which","installation_type":"System"})");
  EXPECT_EQ(a.debug_string(),
            "ClaudeInstallation { path: \"/home/u/.local/bin/claude\", version: Some(\"2.0.14\"), "
            "source: \"local-bin\", installation_type: \"System\" }");
  EXPECT_EQ(b.debug_string(),
            R"(ClaudeInstallation { path: "/a\\b\"c", version: None, source: "which", installation_type: "System" })");
}

TEST(ClaudeDiscovery, FindsEveryKindOfInstallationInSearchOrder) {
  TempDir t;
  auto env = isolated_env(t.path());
  // PATH holds npm's own bin folder, so the PATH hit and the npm-prefix hit are one file.
  auto prefix = t.path() / "prefix";
  env.path_var = (prefix / "bin").string();
  install_fake_npm(prefix / "bin", FakeNpm{.prefix = prefix.string()});
  install_fake_claude(prefix / "bin" / "claude", says("2.0.14 (Claude Code)"));

  auto nvm_node = env.home / ".nvm" / "versions" / "node";
  install_fake_claude(nvm_node / "v20.1.0" / "bin" / "claude", says("no number here (Claude Code)"));
  fs::create_directories(nvm_node / "v18.0.0" / "bin");                      // a node without Claude Code
  fs::create_directory_symlink(nvm_node / "v20.1.0", nvm_node / "v99.0.0");  // links are not versions
  std::ofstream(nvm_node / "stray-file") << "x";

  install_fake_claude(env.home / ".local" / "bin" / "claude", says("2.1.0 (Claude Code)"));
  FakeClaude hangs;
  hangs.hang = "version";
  install_fake_claude(env.home / ".claude" / "local" / "claude", hangs);
  fs::create_directories(env.home / "bin" / "claude");  // a folder is no installation
  FakeClaude fails;
  fails.version_exit = 1;
  install_fake_claude(t.path() / "usr-local-bin" / "claude", fails);
  install_fake_claude(env.home / ".npm-global" / "bin" / "claude", says("1.5.0 (Claude Code)"));
  install_fake_claude(env.data_home / "pnpm" / "claude", says("3.0.0-rc.1 (Claude Code)"));
  install_fake_claude(env.home / ".yarn" / "bin" / "claude", says("0.1.0"));

  auto found = discover_claude_installations(env);
  std::vector<ClaudeInstallation> expected = {
      {(prefix / "bin" / "claude").string(), "2.0.14", "which", "System"},
      {(nvm_node / "v20.1.0" / "bin" / "claude").string(), std::nullopt, "nvm (v20.1.0)", "System"},
      {(env.home / ".local" / "bin" / "claude").string(), "2.1.0", "local-bin", "System"},
      {(env.home / ".claude" / "local" / "claude").string(), std::nullopt, "local-bin", "System"},
      {(t.path() / "usr-local-bin" / "claude").string(), std::nullopt, "system", "System"},
      {(env.home / ".npm-global" / "bin" / "claude").string(), "1.5.0", "npm", "System"},
      {(env.data_home / "pnpm" / "claude").string(), "3.0.0-rc.1", "npm", "System"},
      {(env.home / ".yarn" / "bin" / "claude").string(), "0.1.0", "npm", "System"},
  };
  ASSERT_EQ(found.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(found[i].debug_string(), expected[i].debug_string());
}

TEST(ClaudeDiscovery, WithoutAHomeSearchesOnlyPathSystemFoldersAndNpmPrefix) {
  TempDir t;
  auto env = isolated_env(t.path());
  auto home = env.home;
  env.home.clear();
  install_fake_claude(home / ".local" / "bin" / "claude");
  install_fake_claude(t.path() / "usr-bin" / "claude", says("2.0.0 (Claude Code)"));
  LogCapture logs;
  auto found = discover_claude_installations(env);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].source, "system");
  EXPECT_TRUE(logs.contains("[lumivane_lib::claude_binary][WARN] Could not determine home directory"));
}

TEST(ClaudeDiscovery, AScriptInstallationAnswersThroughTheNodeBesideIt) {
  // nvm's layout: bin/claude is a node script, bin/node the node that runs it, and the
  // application's own PATH does not name that folder (a desktop session's rarely does).
  TempDir t;
  auto env = isolated_env(t.path());
  auto bin = env.home / ".nvm" / "versions" / "node" / "v20.1.0" / "bin";
  write_executable(bin / "claude", "#!/usr/bin/env node\nconsole.log('0.0.1 (not the node beside it)')\n");
  write_executable(bin / "node", "#!/bin/sh\necho '2.0.14 (Claude Code)'\n");
  EXPECT_TRUE(verify_claude_binary((bin / "claude").string(), env.probe_timeout));
  auto found = discover_claude_installations(env);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].version, "2.0.14");
  EXPECT_EQ(found[0].source, "nvm (v20.1.0)");
}

class FindClaude : public ::testing::Test {
 protected:
  TempDir t;
  SetupEnv env = isolated_env(t.path());
  TestApp app;
  fs::path legacy() { return app.paths().app_data() / "claude_path.txt"; }
  void write_legacy(const std::string& text) {
    fs::create_directories(app.paths().app_data());
    std::ofstream(legacy(), std::ios::binary) << text;
  }
  void set_settings(json v) { (*app.store(kStoreFileName))->set("settings", std::move(v)); }
};

TEST_F(FindClaude, UsesASavedPathThatVerifiesTrimmedAndLeavesTheStoreAlone) {
  auto good = t.path() / "bin" / "claude";
  install_fake_claude(good, says("2.0.14 (Claude Code)"));
  install_fake_claude(env.home / ".local" / "bin" / "claude", says("9.0.0 (Claude Code)"));
  set_settings({{"claudeBinaryPath", "  " + good.string() + "\n"}, {"authMode", "byok"}});
  LogCapture logs;
  auto r = find_claude_binary(app, env);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, good.string());
  EXPECT_EQ(saved_settings(app)->at("claudeBinaryPath"), "  " + good.string() + "\n");
  EXPECT_TRUE(
      logs.contains("[lumivane_lib::claude_binary][INFO] Using saved Claude path from store: " + good.string()));
}

TEST_F(FindClaude, ReplacesASavedPathThatDoesNotVerify) {
  struct Case {
    const char* name;
    FakeClaude saved;
  } cases[] = {
      {"says no claude", says("2.0.14 (Something Else)")},
      {"exits with 1",
       [] {
         FakeClaude f;
         f.version_exit = 1;
         return f;
       }()},
      {"hangs",
       [] {
         FakeClaude f;
         f.hang = "version";
         return f;
       }()},
  };
  auto discovered = env.home / ".local" / "bin" / "claude";
  install_fake_claude(discovered, says("2.0.1 (Claude Code)"));
  for (const auto& c : cases) {
    auto saved = t.path() / c.name / "claude";
    install_fake_claude(saved, c.saved);
    set_settings({{"claudeBinaryPath", saved.string()}, {"authMode", "managed"}});
    auto r = find_claude_binary(app, env);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(*r, discovered.string()) << c.name;
    EXPECT_EQ(*saved_settings(app), (json{{"claudeBinaryPath", discovered.string()}, {"authMode", "managed"}}))
        << c.name;
  }
}

TEST_F(FindClaude, ANonObjectSettingsValueIsReplacedByAnObjectWithThePath) {
  auto discovered = t.path() / "usr-bin" / "claude";
  install_fake_claude(discovered);
  set_settings("not an object");
  auto r = find_claude_binary(app, env);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*saved_settings(app), (json{{"claudeBinaryPath", discovered.string()}}));
  // And it is on disk, not only in memory.
  app.reopen_store();
  EXPECT_EQ(*saved_settings(app), (json{{"claudeBinaryPath", discovered.string()}}));
}

TEST_F(FindClaude, MovesAWorkingLegacyPathIntoTheStore) {
  auto good = t.path() / "old" / "claude";
  install_fake_claude(good);
  install_fake_claude(env.home / ".local" / "bin" / "claude", says("9.0.0 (Claude Code)"));
  set_settings({{"authMode", "byok"}});
  write_legacy("  " + good.string() + " \n");
  LogCapture logs;
  auto r = find_claude_binary(app, env);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, good.string());
  EXPECT_EQ(*saved_settings(app), (json{{"claudeBinaryPath", good.string()}, {"authMode", "byok"}}));
  EXPECT_FALSE(fs::exists(legacy()));
  EXPECT_TRUE(logs.contains("[lumivane_lib::claude_binary][INFO] Migrated claude_path to store"));
}

TEST_F(FindClaude, KeepsALegacyFileThatDoesNotWorkAndDiscovers) {
  auto discovered = env.home / ".local" / "bin" / "claude";
  install_fake_claude(discovered);
  for (std::string text : {std::string("/no/such/claude\n"), std::string("\xff\xfe")}) {
    write_legacy(text);
    auto r = find_claude_binary(app, env);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, discovered.string());
    EXPECT_TRUE(fs::exists(legacy()));
  }
}

TEST_F(FindClaude, VerifiesTheChoiceAndFallsBackToTheNextBest) {
  // The best-looking candidate answers a version but is not Claude Code.
  install_fake_claude(env.home / ".yarn" / "bin" / "claude", says("3.0.0"));
  auto good = env.home / ".local" / "bin" / "claude";
  install_fake_claude(good, says("2.0.0 (Claude Code)"));
  install_fake_claude(t.path() / "usr-bin" / "claude", says("1.0.0 (Claude Code)"));
  LogCapture logs;
  auto r = find_claude_binary(app, env);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, good.string());
  EXPECT_EQ(saved_settings(app)->at("claudeBinaryPath"), good.string());
  EXPECT_TRUE(
      logs.contains("[lumivane_lib::claude_binary][INFO] Selected Claude at: " + good.string() + " (local-bin)"));
}

TEST_F(FindClaude, NothingFoundGivesTheNotFoundTextAndWritesNothing) {
  install_fake_claude(t.path() / "usr-bin" / "claude", says("1.0.0 (Other Tool)"));
  set_settings({{"claudeBinaryPath", "/gone/claude"}});
  LogCapture logs;
  auto r = find_claude_binary(app, env);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), claude_not_found_text());
  EXPECT_NE(r.error().find("Claude Code not found"), std::string::npos);
  EXPECT_NE(r.error().find("/docs/getting-started/first-tool#prerequisites"), std::string::npos);
  EXPECT_EQ(*saved_settings(app), (json{{"claudeBinaryPath", "/gone/claude"}}));
  EXPECT_TRUE(logs.contains("[lumivane_lib::claude_binary][ERROR] Could not find claude binary in any location"));

  EXPECT_FALSE(check_claude_installed(app, env));
  auto path = get_claude_binary_path(app, env);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), claude_not_found_text());
  EXPECT_TRUE(list_claude_installations(env).size() == 1u);  // listed, though not chosen
}

TEST(ClaudeDiscovery, LooksOnlyWhereTheApplicationsEnvironmentSays) {
  TestApp app;
  TempDir machine, own;
  install_fake_claude(machine.path() / "claude", says("9.9.9 (Claude Code)"));
  install_fake_claude(own.path() / "claude", says("2.0.0 (Claude Code)"));
  // A Claude Code on the test process's own PATH, as on a developer's machine.
  ScopedEnv process_path{"PATH", machine.path().string() + ":" + std::getenv("PATH")};

  EXPECT_EQ(app.invoke("list_claude_installations").value(), ojson::array());
  EXPECT_EQ(app.invoke("check_claude_installed").value(), ojson(false));
  auto none = find_claude_binary(app);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), claude_not_found_text());

  app.env.vars["PATH"] = own.path().string();
  auto list = app.invoke("list_claude_installations").value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["path"], (own.path() / "claude").string());
  EXPECT_EQ(list[0]["source"], "which");
  EXPECT_EQ(find_claude_binary(app).value(), (own.path() / "claude").string());

  // The system folders come from the environment too.
  app.env.vars.erase("PATH");
  app.env.system_bin_dirs = {machine.path()};
  EXPECT_EQ(app.invoke("list_claude_installations").value()[0]["source"], "system");
}

TEST(SetClaudeBinaryPath, AcceptsOnlyAnExecutableThatRunsAsClaudeCode) {
  TestApp app;
  auto root = app.root.path();
  install_fake_claude(root / "good" / "claude", says("2.0.14 (Claude Code)"));
  install_fake_claude(root / "other" / "claude", says("5.0.0 (Other Tool)"));
  std::ofstream(root / "plain") << "#!/bin/sh\necho 1.0.0 claude\n";
  fs::create_directories(root / "folder");
  struct Case {
    fs::path path;
    std::optional<std::string> error;
  } cases[] = {
      {root / "missing", "Claude binary path does not exist"},
      {root / "folder", "Claude binary path is not an executable file"},
      {root / "plain", "Claude binary path is not an executable file"},
      {root / "other" / "claude", "Claude binary path does not run as Claude Code"},
      {root / "good" / "claude", std::nullopt},
  };
  LogCapture logs;
  for (const auto& c : cases) {
    auto r = app.invoke("set_claude_binary_path", {{"path", c.path.string()}});
    if (c.error) {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error(), *c.error);
      EXPECT_FALSE(saved_settings(app).has_value()) << "nothing stored for " << c.path;
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, ojson(nullptr));
    }
  }
  EXPECT_EQ(saved_settings(app)->at("claudeBinaryPath"), (root / "good" / "claude").string());
  // The saved path is what the finder answers from now on.
  auto got = app.invoke("get_claude_binary_path");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, ojson((root / "good" / "claude").string()));
  EXPECT_EQ(app.invoke("check_claude_installed").value(), ojson(true));
  for (const std::string& line :
       {"Setting Claude binary path to: " + (root / "good" / "claude").string(),
        std::string("Successfully saved Claude path to store"), std::string("Getting current Claude binary path"),
        std::string("Checking if Claude Code is installed"), std::string("Claude Code is installed")}) {
    EXPECT_TRUE(logs.contains("[lumivane_lib::commands][INFO] " + line)) << line;
  }

  auto missing = app.invoke("set_claude_binary_path", json::object());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("command set_claude_binary_path missing required key path"), std::string::npos);
}

TEST(ClaudeCredentials, LooksForAKeyOrClaudeCodesFiles) {
  enum Kind { File, Folder };
  struct Case {
    const char* name;
    std::optional<std::string> api_key;
    std::optional<std::string> config_dir;              // relative to the root
    std::vector<std::pair<std::string, Kind>> present;  // relative to the root
    bool expected;
  } cases[] = {
      {"nothing", std::nullopt, std::nullopt, {}, false},
      {"key", "sk-ant-123", std::nullopt, {}, true},
      {"blank key", " \t ", std::nullopt, {}, false},
      {"sign-in file", std::nullopt, std::nullopt, {{"home/.claude/.credentials.json", File}}, true},
      {"folder named auth.json", std::nullopt, std::nullopt, {{"home/.claude/auth.json", Folder}}, true},
      {"config.json", std::nullopt, std::nullopt, {{"home/.claude/config.json", File}}, true},
      {"xdg auth.json", std::nullopt, std::nullopt, {{"home/.config/claude/auth.json", File}}, true},
      {"xdg config.json", std::nullopt, std::nullopt, {{"home/.config/claude/config.json", File}}, true},
      {"moved config dir", std::nullopt, "cfg", {{"cfg/.credentials.json", File}}, true},
      {"moved config dir hides ~/.claude", std::nullopt, "cfg", {{"home/.claude/.credentials.json", File}}, false},
      {"other files do not count",
       std::nullopt,
       std::nullopt,
       {{"home/.claude.json", File}, {"home/.claude/settings.json", File}},
       false},
  };
  for (const auto& c : cases) {
    TestApp app;
    TempDir t;
    auto env = isolated_env(t.path());
    env.anthropic_api_key = c.api_key;
    if (c.config_dir) env.claude_config_dir = (t.path() / *c.config_dir).string();
    for (const auto& [rel, kind] : c.present) {
      auto p = t.path() / rel;
      fs::create_directories(p.parent_path());
      if (kind == Folder) {
        fs::create_directories(p);
      } else {
        std::ofstream(p) << "{}";
      }
    }
    install_fake_claude(env.home / ".local" / "bin" / "claude");
    EXPECT_EQ(check_claude_authenticated(app, env), c.expected) << c.name;
  }
}

TEST(ClaudeCredentials, WithoutClaudeCodeTheAnswerIsFalseWhateverTheCredentials) {
  TestApp app;
  TempDir t;
  auto env = isolated_env(t.path());
  env.anthropic_api_key = "sk-ant-123";
  fs::create_directories(env.home / ".claude");
  std::ofstream(env.home / ".claude" / ".credentials.json") << "{}";
  LogCapture logs;
  EXPECT_FALSE(check_claude_authenticated(app, env));
  EXPECT_TRUE(
      logs.contains("[lumivane_lib::claude_process][WARN] Claude binary not found: " + claude_not_found_text()));
}

TEST(ClaudeCredentials, WithoutAHomeOnlyTheKeyCounts) {
  for (bool with_key : {false, true}) {
    TestApp app;
    TempDir t;
    auto env = isolated_env(t.path());
    install_fake_claude(t.path() / "path" / "claude");
    // Claude Code's files lie where its configuration variables point, but no home is known.
    env.claude_config_dir = (t.path() / "cfg").string();
    fs::create_directories(t.path() / "cfg");
    std::ofstream(t.path() / "cfg" / ".credentials.json") << "{}";
    fs::create_directories(env.config_home / "claude");
    std::ofstream(env.config_home / "claude" / "auth.json") << "{}";
    env.home.clear();
    if (with_key) env.anthropic_api_key = "sk-ant-123";
    EXPECT_TRUE(claude_credential_candidates(env).empty());
    LogCapture logs;
    EXPECT_EQ(check_claude_authenticated(app, env), with_key);
    if (!with_key) {
      EXPECT_TRUE(logs.contains("[lumivane_lib::claude_process][WARN] No Claude authentication method found"));
    }
  }
}

}  // namespace
}  // namespace lumivane
