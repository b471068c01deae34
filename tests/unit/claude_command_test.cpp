// The command line and environment of a Claude Code run, checked on the prepared command and
// on real children started from it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "captured_log.hpp"
#include "claude/claude_binary.hpp"
#include "claude/claude_command.hpp"
#include "core/logger.hpp"
#include "core/process.hpp"
#include "fake_claude.hpp"
#include "runtime/store.hpp"
#include "test_app.hpp"

namespace lumivane {
namespace {
namespace fs = std::filesystem;
using testing::exported_value;
using testing::FakeClaude;
using testing::FakeNpm;
using testing::install_fake_claude;
using testing::install_fake_npm;
using testing::read_text;
using testing::TempDir;
using testing::TestApp;
using testing::write_executable;

using LogCapture = testing::CapturedLog;

// Checks how a Claude Code run is prepared and started. is_node_script decides from a file's name
// or first line whether it must run under node. create_claude_command combines the program path,
// arguments, work folder, the settings held in the app's store, an optional token and a SetupEnv
// into a ProcessSpec. run_process then starts a real child from that spec. The ClaudeCommand
// fixture gives each test its own temporary home, a PATH holding one npm folder, and a tool
// folder. Settings are rewritten before each call, and the child-based tests read back what the
// launched program actually received.
void write_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// PATH holds only a folder for a fake npm (none installed unless a test adds one).
SetupEnv env_with_npm_folder(const fs::path& root) {
  SetupEnv e;
  e.home = root / "home";
  e.config_home = e.home / ".config";
  e.data_home = e.home / ".local" / "share";
  e.path_var = (root / "npm-bin").string();
  e.probe_timeout = std::chrono::seconds(5);
  // The folder is made up front so a test can install a fake npm into it without having to create
  // it first.
  fs::create_directories(root / "npm-bin");
  return e;
}

// Files are written only when a case gives content. The expectations show that a name ending in
// .js, .mjs or .cjs is a script without its file being read, even when no file exists, and that
// the match is case-sensitive. Any other extension means a direct run. A name with no extension is
// a script only when its first line starts with #! and names node; that first line may be any
// length and may lack a newline.
TEST(NodeScriptDetection, DecidesByExtensionOrTheFirstLine) {
  TempDir t;
  const std::string node_line = "#!/usr/bin/env node\nconsole.log(1)\n";
  struct Case {
    std::string name;
    std::optional<std::string> content;  // nullopt: no such file
    bool script;
  } cases[] = {
      {"claude.exe", node_line, false},  // an extension other than js is run directly, unopened
      {"cli.js", std::nullopt, true},
      {"cli.mjs", std::nullopt, true},
      {"cli.cjs", std::nullopt, true},
      {"cli.JS", node_line, false},
      {"claude", node_line, true},
      {"claude-sh", "#!/bin/sh\necho node\n", false},
      {"later-line", "#!/bin/sh\n# node\n", false},
      {"no-newline", "#!/usr/bin/node", true},
      {"long-line", "#!" + std::string(20000, 'a') + " node\n", true},
      {"empty", "", false},
      {"missing", std::nullopt, false},
      {"bad-utf8", "#!/usr/bin/node \xff\n", false},
      {"elf",
       std::string("\x7f"
                   "ELF\x02\x01\x01\0node\n",
                   13),
       false},
      {".hidden", node_line, true},   // a leading dot is no extension
      {"claude.", node_line, false},  // an empty extension is still one
      {"cli.\xff", node_line, true},  // an extension that is not text counts as none
  };
  for (const auto& c : cases) {
    auto p = t.path() / c.name;
    // Cases with nullopt content leave the path absent, so "missing" checks a name with no
    // extension and no file behind it.
    if (c.content) write_file(p, *c.content);
    EXPECT_EQ(is_node_script(p), c.script) << c.name;
  }
}

// Members are built in declaration order, so t already exists when env and work are derived from
// its folder.
class ClaudeCommand : public ::testing::Test {
 protected:
  TempDir t;
  TestApp app;
  SetupEnv env = env_with_npm_folder(t.path());
  fs::path work = t.path() / "tool";
  void SetUp() override { fs::create_directories(work); }
  // Replaces the whole settings object, so keys from an earlier call in the same test do not carry
  // over.
  void set_settings(json v) { (*app.store(kStoreFileName))->set("settings", std::move(v)); }
};

// A file that is not a script runs as itself, with the arguments unchanged. A cli.js runs under
// the bare name node, and the script path is put before "-p x". Only a script in an nvm-style
// versions/node/<version>/bin folder that also holds a node file gets that node's full path. The
// other_bin case has node beside it but is not such a path, so it still gets bare node.
TEST_F(ClaudeCommand, ProgramIsTheExecutableOrNodeWithTheScriptFirst) {
  auto nvm_bin = t.path() / ".nvm" / "versions" / "node" / "v20.0.0" / "bin";
  write_file(nvm_bin / "cli.js", "");
  auto other_bin = t.path() / "other" / "v20.0.0" / "bin";
  write_file(other_bin / "cli.js", "");
  write_file(other_bin / "node", "");
  auto native = t.path() / "bin" / "claude";
  // The content does not start with #!, and the name has no extension, so this path is run
  // directly rather than under node.
  write_file(native, std::string("\x7f"
                                 "ELF",
                                 4));

  struct Case {
    fs::path claude;
    std::string program;
    std::vector<std::string> args;
  };
  std::vector<Case> cases = {
      {native, native.string(), {"-p", "x"}},
      {other_bin / "cli.js", "node", {(other_bin / "cli.js").string(), "-p", "x"}},  // not an nvm path
      {nvm_bin / "cli.js", "node", {(nvm_bin / "cli.js").string(), "-p", "x"}},      // no node beside it
  };
  for (const auto& c : cases) {
    auto spec = create_claude_command(c.claude.string(), {"-p", "x"}, work, app, std::nullopt, env);
    EXPECT_EQ(spec.program, c.program) << c.claude;
    EXPECT_EQ(spec.args, c.args) << c.claude;
    EXPECT_EQ(spec.cwd, work);
  }
  // Adding node beside the nvm script switches the program from bare node to that file's full
  // path, with the script left as the only argument.
  write_file(nvm_bin / "node", "");
  auto spec = create_claude_command((nvm_bin / "cli.js").string(), {}, work, app, std::nullopt, env);
  EXPECT_EQ(spec.program, (nvm_bin / "node").string());
  EXPECT_EQ(spec.args, std::vector<std::string>{(nvm_bin / "cli.js").string()});
}

// Order: claude's folder, then npm's prefix followed by /bin, then the app's PATH. Worked example:
// claude in t/claude-bin and npm printing "t/npm-prefix" with a newline gives
// "t/claude-bin:t/npm-prefix/bin:t/npm-bin", with the newline trimmed. A failing npm, blank
// output, or no npm at all drops the middle entry.
TEST_F(ClaudeCommand, PathStartsWithClaudesFolderThenNpmsBinThenOurs) {
  auto claude_dir = t.path() / "claude-bin";
  auto claude = (claude_dir / "claude").string();
  auto npm_dir = t.path() / "npm-bin";
  auto prefix = t.path() / "npm-prefix";
  struct Case {
    const char* name;
    std::optional<FakeNpm> npm;  // nullopt: no npm on PATH
    std::string app_path;
    std::string expected;
  } cases[] = {
      {"npm answers", FakeNpm{.prefix = prefix.string() + "\n"}, npm_dir.string(),
       claude_dir.string() + ":" + (prefix / "bin").string() + ":" + npm_dir.string()},
      {"npm fails", FakeNpm{.prefix = prefix.string(), .prefix_exit = 1}, npm_dir.string(),
       claude_dir.string() + ":" + npm_dir.string()},
      {"npm prints blanks", FakeNpm{.prefix = "  \n"}, npm_dir.string(), claude_dir.string() + ":" + npm_dir.string()},
      {"no npm", std::nullopt, npm_dir.string(), claude_dir.string() + ":" + npm_dir.string()},
      {"empty PATH", std::nullopt, "", claude_dir.string()},  // never a trailing ":" (the tool folder)
  };
  for (const auto& c : cases) {
    // The npm folder is emptied and refilled per case, so a fake npm from one case cannot answer
    // the next.
    fs::remove_all(npm_dir);
    fs::create_directories(npm_dir);
    if (c.npm) install_fake_npm(npm_dir, *c.npm);
    // env.path_var stands for the app's PATH and is appended last. When it is empty, nothing is
    // added, not even a separator.
    env.path_var = c.app_path;
    auto spec = create_claude_command(claude, {}, work, app, std::nullopt, env);
    ASSERT_TRUE(spec.env.count("PATH")) << c.name;
    EXPECT_EQ(spec.env["PATH"], c.expected) << c.name;
  }
  // The same folder twice is given once.
  install_fake_npm(npm_dir, FakeNpm{.prefix = claude_dir.parent_path().string()});
  env.path_var = npm_dir.string();
  auto spec =
      create_claude_command((claude_dir.parent_path() / "bin" / "claude").string(), {}, work, app, std::nullopt, env);
  EXPECT_EQ(spec.env["PATH"], (claude_dir.parent_path() / "bin").string() + ":" + npm_dir.string());
}

TEST_F(ClaudeCommand, EnvironmentFollowsTheAccessMode) {
  // Every captured log line is searched for this value, so no mode may ever write the token to the
  // log.
  const std::string token = "bedrock-secret-token-0123456789";
  struct Case {
    const char* name;
    std::optional<json> settings;
    std::optional<std::string> token;
    std::map<std::string, std::optional<std::string>> expected;  // nullopt: must not be set
    const char* log_line;
  } cases[] = {
      {"no settings: managed",
       std::nullopt,
       std::nullopt,
       {{"CLAUDE_CODE_USE_BEDROCK", "1"}, {"AWS_REGION", "us-east-1"}, {"AWS_BEARER_TOKEN_BEDROCK", std::nullopt}},
       "[INFO] Configuring Claude Code for Managed mode (AWS Bedrock)"},
      {"managed with a token",
       json{{"authMode", "managed"}},
       token,
       {{"CLAUDE_CODE_USE_BEDROCK", "1"}, {"AWS_REGION", "us-east-1"}, {"AWS_BEARER_TOKEN_BEDROCK", token}},
       "[INFO] Setting AWS_BEARER_TOKEN_BEDROCK environment variable for Claude Code"},
      {"byok ignores a token",
       json{{"authMode", "byok"}},
       token,
       {{"CLAUDE_CODE_USE_BEDROCK", std::nullopt},
        {"AWS_REGION", std::nullopt},
        {"AWS_BEARER_TOKEN_BEDROCK", std::nullopt}},
       "[INFO] Configuring Claude Code for BYOK mode (user's own authentication)"},
  };
  for (const auto& c : cases) {
    // Removing the key rather than storing an empty object tests the default. The first case
    // expects that default to be managed mode, with the us-east-1 region.
    if (c.settings) {
      set_settings(*c.settings);
    } else {
      (*app.store(kStoreFileName))->remove("settings");
    }
    LogCapture logs;
    // The program path is never run here; only the fields of the returned spec are checked.
    auto spec = create_claude_command("/opt/claude/claude", {}, work, app, c.token, env);
    EXPECT_EQ(spec.env["NODE_ENV"], "production") << c.name;
    // The configuration never names models, so these stay unset in every mode.
    EXPECT_FALSE(spec.env.count("ANTHROPIC_MODEL")) << c.name;
    EXPECT_FALSE(spec.env.count("ANTHROPIC_SMALL_FAST_MODEL")) << c.name;
    for (const auto& [var, value] : c.expected) {
      if (value) {
        EXPECT_EQ(spec.env[var], value) << c.name << " " << var;
      } else {
        EXPECT_FALSE(spec.env.count(var)) << c.name << " " << var;
      }
    }
    // The module tag and the level come before the message, so the whole prefixed line is matched.
    EXPECT_TRUE(logs.contains(std::string("[lumivane_lib::claude_binary]") + c.log_line)) << c.name;
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find(token), std::string::npos) << line;
  }
}

// Only a JSON string is passed on. null, a number or an object leave CLAUDE_CODE_GIT_BASH_PATH
// unset and produce no log line.
TEST_F(ClaudeCommand, GitBashPathIsPassedOnOnlyWhenStoredAsText) {
  struct Case {
    json value;
    bool set;
  } cases[] = {{"/usr/bin/bash", true}, {nullptr, false}, {5, false}, {json::object(), false}};
  for (const auto& c : cases) {
    set_settings({{"authMode", "byok"}, {"gitBashPath", c.value}});
    LogCapture logs;
    auto spec = create_claude_command("/opt/claude/claude", {}, work, app, std::nullopt, env);
    EXPECT_EQ(spec.env.count("CLAUDE_CODE_GIT_BASH_PATH") == 1, c.set) << c.value;
    EXPECT_EQ(logs.contains("[lumivane_lib::claude_binary][INFO] Setting CLAUDE_CODE_GIT_BASH_PATH to: "), c.set)
        << c.value;
    if (c.set) {
      EXPECT_EQ(spec.env["CLAUDE_CODE_GIT_BASH_PATH"], "/usr/bin/bash");
    }
  }
}

TEST_F(ClaudeCommand, TheChildSeesItsArgumentsFolderAndEnvironment) {
  auto record = t.path() / "record";
  fs::create_directories(record);
  auto claude = t.path() / "claude-bin" / "claude";
  FakeClaude fake;
  fake.record_dir = record;
  install_fake_claude(claude, fake);
  // npm fails its prefix query, so the child's PATH is claude's folder followed by the app PATH,
  // as the final check expects.
  install_fake_npm(t.path() / "npm-bin", FakeNpm{.prefix_exit = 1});
  // The system folders are appended so the fake program's shell tools can be found in the child.
  env.path_var = env.path_var + ":/usr/bin:/bin";
  set_settings({{"authMode", "managed"}});

  // The "--" and the dash-led prompt must reach the child as separate arguments, exactly as given,
  // which the recorded args file shows one per line.
  auto spec = create_claude_command(claude.string(), {"-p", "--", "-a prompt that starts with a dash"}, work, app,
                                    std::string("tok-1"), env);
  auto out = run_process(spec);
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(out->success()) << out->stderr_bytes;
  EXPECT_EQ(read_text(record / "args"), "-p\n--\n-a prompt that starts with a dash\n");
  EXPECT_EQ(read_text(record / "cwd"), work.string() + "\n");
  auto dump = read_text(record / "env");
  EXPECT_EQ(exported_value(dump, "NODE_ENV"), "production");
  EXPECT_EQ(exported_value(dump, "AWS_BEARER_TOKEN_BEDROCK"), "tok-1");
  EXPECT_EQ(exported_value(dump, "PATH"), (claude.parent_path()).string() + ":" + env.path_var);
}

TEST_F(ClaudeCommand, ANodeScriptRunsUnderTheNodeFoundBesideIt) {
  // A "node" in Claude Code's own folder wins over any other, because that folder comes
  // first in the child's PATH.
  auto bin = t.path() / "user-prefix" / "bin";
  // Written without execute permission; it is launched through node, not directly.
  write_file(bin / "claude", "#!/usr/bin/env node\n");
  write_executable(bin / "node", "#!/bin/sh\necho \"fake node: $*\"\n");
  install_fake_npm(t.path() / "npm-bin", FakeNpm{.prefix_exit = 1});
  env.path_var = env.path_var + ":/usr/bin:/bin";
  set_settings({{"authMode", "byok"}});
  auto spec = create_claude_command((bin / "claude").string(), {"--print", "hi"}, work, app, std::nullopt, env);
  // The bare name node is resolved in the child's PATH, where the script's own folder comes first,
  // so the fake node there prints its arguments.
  EXPECT_EQ(spec.program, "node");
  auto out = run_process(spec);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->stdout_bytes, "fake node: " + (bin / "claude").string() + " --print hi\n");
}

}  // namespace
}  // namespace lumivane
