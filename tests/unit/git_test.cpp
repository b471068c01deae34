// A tool's version history with the real git in temporary folders: the whole life cycle,
// the version-line parser, the choice of the git program, and git that must not be steered
// at another repository.
#include "tools/git.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "runtime/store.hpp"
#include "test_app.hpp"
#include "tool_fixtures.hpp"
#include "tools/storage.hpp"
#include "tools/workspace.hpp"

namespace lumivane {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::TestApp;

// Initialized during static initialization, so the call is made before any test body in this file
// runs.
const bool kGitHome = testing::use_private_git_home();

// Exact text that save_tool_version and rollback_to_version give for a tool with no repository
// yet; LifeCycle compares against it before init.
constexpr const char* kNotInitialized =
    "Git is not initialized for this tool. Please initialize version control first.";

// The hash ends at the first bar and the timestamp starts at the last, so bars inside the message
// survive: "abc|a | b | c|17" gives message "a | b | c" and timestamp 17. A timestamp that is not
// a plain integer, optionally signed, within int64 becomes 0 instead of failing the line. So
// "12x", " 12" and "99999999999999999999" all give 0, while INT64_MIN still parses exactly. Only a
// line with fewer than two bars gives no version.
TEST(VersionLine, Parser) {
  struct Case {
    std::size_t index;
    const char* line;
    bool some;
    const char* hash;
    const char* message;
    std::int64_t timestamp;
  };
  const Case cases[] = {
      {0, "abc|Tool created|1700000000", true, "abc", "Tool created", 1700000000},
      {4, "abc|a | b | c|17", true, "abc", "a | b | c", 17},
      {0, "abc||-42", true, "abc", "", -42},
      {0, "abc|m|+5", true, "abc", "m", 5},
      {0, "abc|m|", true, "abc", "m", 0},
      {0, "abc|m|12x", true, "abc", "m", 0},
      {0, "abc|m| 12", true, "abc", "m", 0},
      {0, "abc|m|99999999999999999999", true, "abc", "m", 0},
      {0, "abc|m|-9223372036854775808", true, "abc", "m", INT64_MIN},
      {0, "abc|only one bar", false, "", "", 0},
      {0, "", false, "", "", 0},
  };
  for (const auto& c : cases) {
    auto v = parse_version_line(c.index, c.line);
    ASSERT_EQ(v.has_value(), c.some) << c.line;
    if (!v) continue;
    EXPECT_EQ(v->commit_hash, c.hash) << c.line;
    EXPECT_EQ(v->message, c.message) << c.line;
    EXPECT_EQ(v->timestamp, c.timestamp) << c.line;
    // The version number is one-based: index 4 gives 5.
    EXPECT_EQ(v->version_number, c.index + 1) << c.line;
  }
  // Index 2 gives versionNumber 3, and the keys are camelCase.
  EXPECT_EQ(dump_json(parse_version_line(2, "h|m|1")->to_json()),
            R"({"commitHash":"h","message":"m","timestamp":1,"versionNumber":3})");
}

// Surrounding whitespace and a leading plus are accepted, and so is UINT64_MAX. One past it, an
// empty text, a negative number and inner spaces all give no count.
TEST(CommitCount, Parsing) {
  EXPECT_EQ(parse_commit_count("  12\n"), 12u);
  EXPECT_EQ(parse_commit_count("+7"), 7u);
  EXPECT_EQ(parse_commit_count("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(parse_commit_count("18446744073709551616"), std::nullopt);
  EXPECT_EQ(parse_commit_count(""), std::nullopt);
  EXPECT_EQ(parse_commit_count("-1"), std::nullopt);
  EXPECT_EQ(parse_commit_count("1 2"), std::nullopt);
}

// Absent settings, settings that are not an object, or a gitBashPath that is not a string fall
// back to "git". Otherwise every case-sensitive "bash.exe" in the path becomes "git.exe", so
// "/bash.exe/bash.exe" gives "/git.exe/git.exe" and "Bash.exe" is left as it is. An empty path
// stays empty rather than becoming "git".
TEST(GitProgram, FromSettings) {
  struct Case {
    json settings;
    const char* program;
  };
  const Case cases[] = {
      {nullptr, "git"},
      {json::array(), "git"},
      {{{"gitBashPath", 5}}, "git"},
      {{{"gitBashPath", "/opt/Git/bin/bash.exe"}}, "/opt/Git/bin/git.exe"},
      {{{"gitBashPath", "/opt/Git/bin/Bash.exe"}}, "/opt/Git/bin/Bash.exe"},
      {{{"gitBashPath", "/bash.exe/bash.exe"}}, "/git.exe/git.exe"},
      {{{"gitBashPath", "bash.exebash.exe"}}, "git.exegit.exe"},
      {{{"gitBashPath", ""}}, ""},
  };
  for (const auto& c : cases) {
    // A null table entry is passed as an empty optional, so the first case covers absent settings
    // while the others pass a present JSON value.
    std::optional<json> s = c.settings.is_null() ? std::nullopt : std::optional<json>(c.settings);
    EXPECT_EQ(git_program_from_settings(s), c.program) << c.settings.dump();
  }
  // Only 4 to 64 hex digits, in either case, count as a hash. "abc" is too short, 65 digits are
  // too long, and options such as "-q" or revision expressions such as "HEAD~1" are rejected.
  EXPECT_TRUE(is_commit_hash("abcd"));
  EXPECT_TRUE(is_commit_hash(std::string(64, 'F')));
  for (const char* bad : {"-q", "abc", "--hard", "HEAD~1", "abcg", ""}) EXPECT_FALSE(is_commit_hash(bad)) << bad;
  EXPECT_FALSE(is_commit_hash(std::string(65, 'a')));
}

// Each test gets a fresh application and a revit tool made through the create command, with a
// tool.py written but no repository yet.
class Git : public ::testing::Test {
 protected:
  TestApp app;
  std::string id;
  fs::path folder;
  void SetUp() override {
    auto r = app.invoke("create_tool_workspace", {{"softwareType", "revit"}});
    ASSERT_TRUE(r) << r.error();
    id = (*r)["id"].get<std::string>();
    folder = app.paths().workspaces() / "revit" / id;
    // Written before any init, so the first commit ("Tool created") holds v1; LifeCycle's rollback
    // later expects that text back.
    testing::write_text(folder / "tool.py", "print('v1')\n");
  }
  Result<ojson> call(const char* command, json args) { return app.invoke(command, std::move(args)); }
};

TEST_F(Git, LifeCycle) {
  // Before init, the check and the history answer plainly (false, an empty array), while save and
  // rollback are refused.
  EXPECT_EQ(*call("check_git_initialized", {{"toolId", id}}), false);
  EXPECT_EQ(*call("get_tool_versions", {{"toolId", id}}), ojson::array());
  EXPECT_EQ(call("save_tool_version", {{"workspaceId", id}, {"toolId", id}, {"message", "m"}}).error(),
            kNotInitialized);
  EXPECT_EQ(call("rollback_to_version", {{"workspaceId", id}, {"commitHash", "abcd"}}).error(), kNotInitialized);

  ASSERT_TRUE(call("init_git_repository", {{"toolId", id}}));
  EXPECT_EQ(*call("check_git_initialized", {{"toolId", id}}), true);
  // Init makes exactly one commit, and leaves no unsaved changes.
  EXPECT_EQ(count_commits(app, folder), 1u);
  EXPECT_EQ(*call("has_unsaved_changes", {{"workspaceId", id}}), false);

  testing::write_text(folder / "tool.py", "print('v2')\n");
  EXPECT_EQ(*call("has_unsaved_changes", {{"workspaceId", id}}), true);
  // The version is recorded for "toolId"; "workspaceId" is only required.
  auto hash = call("save_tool_version", {{"workspaceId", "some other id"}, {"toolId", id}, {"message", "Second | v2"}});
  ASSERT_TRUE(hash) << hash.error();
  // A full 40-digit hash is returned.
  const std::string second = hash->get<std::string>();
  EXPECT_TRUE(is_commit_hash(second)) << second;
  EXPECT_EQ(second.size(), 40u);
  EXPECT_EQ(*call("has_unsaved_changes", {{"workspaceId", id}}), false);

  // Nothing to commit: git's standard error is empty, so its reason on stdout is the text.
  auto nothing = call("save_tool_version", {{"workspaceId", id}, {"toolId", id}, {"message", "again"}});
  ASSERT_FALSE(nothing);
  EXPECT_THAT(nothing.error(), HasSubstr("nothing to commit"));

  // History is listed newest first and numbered from 1, so the initial commit is number 2.
  auto versions = call("get_tool_versions", {{"toolId", id}});
  ASSERT_TRUE(versions) << versions.error();
  ASSERT_EQ(versions->size(), 2u);
  EXPECT_EQ((*versions)[0]["commitHash"], second);
  EXPECT_EQ((*versions)[0]["message"], "Second | v2");
  EXPECT_EQ((*versions)[0]["versionNumber"], 1);
  EXPECT_EQ((*versions)[1]["message"], "Tool created");
  EXPECT_EQ((*versions)[1]["versionNumber"], 2);
  EXPECT_GT((*versions)[1]["timestamp"].get<std::int64_t>(), 1600000000);
  const std::string first = (*versions)[1]["commitHash"].get<std::string>();

  testing::write_text(folder / "tool.py", "print('v3, unsaved')\n");
  // A 12-digit prefix is enough. The rollback discards the unsaved v3 edit and drops the later
  // commit, leaving one commit rather than adding a new one.
  ASSERT_TRUE(call("rollback_to_version", {{"workspaceId", id}, {"commitHash", first.substr(0, 12)}}));
  EXPECT_EQ(testing::read_text(folder / "tool.py"), "print('v1')\n");
  EXPECT_EQ(call("get_tool_versions", {{"toolId", id}})->size(), 1u);
  EXPECT_EQ(count_commits(app, folder), 1u);
  EXPECT_EQ(*call("has_unsaved_changes", {{"workspaceId", id}}), false);

  // "deadbeef" passes the format check but names no commit, so git itself refuses it and its error
  // names the hash.
  auto unknown = call("rollback_to_version", {{"workspaceId", id}, {"commitHash", "deadbeef"}});
  ASSERT_FALSE(unknown);
  EXPECT_THAT(unknown.error(), HasSubstr("deadbeef"));

  // A second init runs every step again; its commit has nothing to record.
  auto again = call("init_git_repository", {{"toolId", id}});
  // Init does not stop at an existing repository; it fails at the commit step instead.
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error(), ::testing::StartsWith("Git commit failed: "));
  EXPECT_THAT(again.error(), HasSubstr("nothing to commit"));
}

// Malformed hashes are refused before git runs, so the folder snapshot stays byte-for-byte the
// same.
TEST_F(Git, RefusalsAndArguments) {
  ASSERT_TRUE(call("init_git_repository", {{"toolId", id}}));
  const auto before = testing::snapshot(folder);
  for (const char* hash : {"-q", "--hard", "HEAD", "abc", "@{1}"}) {
    EXPECT_EQ(call("rollback_to_version", {{"workspaceId", id}, {"commitHash", hash}}).error(),
              "Failed to rollback: Invalid commit hash")
        << hash;
  }
  EXPECT_EQ(testing::snapshot(folder), before);
  // Argument parsing still requires workspaceId even though the version is recorded under toolId.
  EXPECT_EQ(call("save_tool_version", {{"toolId", id}, {"message", "m"}}).error(),
            "invalid args `workspaceId` for command `save_tool_version`: command save_tool_version missing required "
            "key workspaceId");
  // An unknown tool fails when its metadata is loaded, before any git call.
  EXPECT_THAT(call("init_git_repository", {{"toolId", "nope"}}).error(),
              ::testing::StartsWith("Failed to load tool metadata: No such file or directory"));
  EXPECT_THAT(call("check_git_initialized", {{"toolId", "nope"}}).error(),
              ::testing::StartsWith("Failed to load tool metadata: "));
}

// The data home becomes an outer repository with an untracked file, while the tool folder has no
// .git. Each command must answer for the tool folder alone and never report the outer repository's
// state or commits.
TEST_F(Git, AFolderWithoutHistoryInsideARepositoryIsNotThatRepository) {
  // The whole data folder is a repository with its own changes.
  fs::path outer = app.paths().data_home;
  testing::write_text(outer / "outer.txt", "outer");
  auto init = run_git(app, outer, {"init", "-q"});
  ASSERT_TRUE(init.succeeded()) << init.err;

  auto status = call("has_unsaved_changes", {{"workspaceId", id}});
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error(), HasSubstr("not a git repository"));
  EXPECT_EQ(count_commits(app, folder), std::nullopt);
  EXPECT_EQ(*call("get_tool_versions", {{"toolId", id}}), ojson::array());
}

// Git variables in the process environment point at another repository. The commands must still
// act on the tool's folder, and the other repository must be left untouched.
TEST_F(Git, InheritedGitVariablesDoNotSteerGit) {
  ASSERT_TRUE(call("init_git_repository", {{"toolId", id}}));
  testing::TempDir other;
  auto init = run_git(app, other.path(), {"init", "-q"});
  ASSERT_TRUE(init.succeeded());
  const auto other_before = testing::snapshot(other.path());

  struct Env {
    const char* name;
    std::string value;
  };
  const Env vars[] = {{"GIT_DIR", (other.path() / ".git").string()},
                      {"GIT_WORK_TREE", other.path().string()},
                      {"GIT_INDEX_FILE", (other.path() / "index2").string()}};
  // Set with overwrite, and unset before any assertion, so a failing ASSERT cannot leave them
  // steering git in later tests.
  for (const auto& v : vars) ::setenv(v.name, v.value.c_str(), 1);
  testing::write_text(folder / "tool.py", "changed\n");
  auto changed = call("has_unsaved_changes", {{"workspaceId", id}});
  auto saved = call("save_tool_version", {{"workspaceId", id}, {"toolId", id}, {"message", "here"}});
  for (const auto& v : vars) ::unsetenv(v.name);

  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(*changed, true);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(count_commits(app, folder), 2u);
  EXPECT_EQ(testing::snapshot(other.path()), other_before);
}

// A save of "metadata.json" or of the tool file that a kill cut short leaves its temporary file;
// it must not become part of the tool's history.
TEST_F(Git, LeftoversOfInterruptedWritesNeverGoIntoABackup) {
  // The leftovers are written both before init and before the save, so both the first commit and a
  // later one meet them.
  const std::vector<std::string> leftovers = {".metadata.json.lumivane-tmp-Ab12Cd", ".tool.py.lumivane-tmp-x1y2z3"};
  for (const auto& name : leftovers) testing::write_text(folder / name, "half a write");
  ASSERT_TRUE(call("init_git_repository", {{"toolId", id}}));
  for (const auto& name : leftovers) testing::write_text(folder / name, "half a write");
  testing::write_text(folder / "tool.py", "print('v2')\n");
  ASSERT_TRUE(call("save_tool_version", {{"workspaceId", id}, {"toolId", id}, {"message", "v2"}}));
  auto files = run_git(app, folder, {"ls-tree", "-r", "--name-only", "HEAD"});
  ASSERT_TRUE(files.succeeded()) << files.err;
  // Only the record and the tool file are tracked at HEAD.
  EXPECT_EQ(files.out, "metadata.json\ntool.py\n");
  // After init and save, the leftovers are gone from the folder as well.
  for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(folder / name)) << name;
}

// The configured path points at a bash.exe that does not exist, so the derived git.exe beside it
// cannot start.
TEST_F(Git, AProgramThatCannotStart) {
  auto store = app.store(kStoreFileName);
  (*store)->set("settings", {{"gitBashPath", (app.paths().temp / "missing" / "bash.exe").string()}});
  // Init reports a git that cannot be started with its own fixed text.
  EXPECT_EQ(call("init_git_repository", {{"toolId", id}}).error(), "Git is not available on this system");
  // An empty .git folder passes the initialized check, so each later command does run git, fails,
  // and prefixes the failure with its own step.
  fs::create_directory(folder / ".git");
  EXPECT_THAT(call("save_tool_version", {{"workspaceId", id}, {"toolId", id}, {"message", "m"}}).error(),
              ::testing::StartsWith("Failed to stage changes: "));
  EXPECT_THAT(call("get_tool_versions", {{"toolId", id}}).error(),
              ::testing::StartsWith("Failed to get git history: "));
  EXPECT_THAT(call("has_unsaved_changes", {{"workspaceId", id}}).error(),
              ::testing::StartsWith("Failed to check git status: "));
  EXPECT_THAT(call("rollback_to_version", {{"workspaceId", id}, {"commitHash", "abcd"}}).error(),
              ::testing::StartsWith("Failed to rollback: "));
  // No commits can be counted in a repository git never made.
  EXPECT_EQ(count_commits(app, folder), std::nullopt);
}

}  // namespace
}  // namespace lumivane
