// The version count read in-process against the count git itself gives, over repositories
// that real git builds: ordinary ones, the half-made and the damaged, and those whose
// history git rewrites on the way (grafts, replacements, shallow clones).
#include "tools/commit_count.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "test_app.hpp"
#include "tool_fixtures.hpp"
#include "tools/git.hpp"

namespace lumivane {
namespace {

namespace fs = std::filesystem;
using testing::TestApp;

// Initialised with this file's statics, so the call runs once per process ahead of the tests
// rather than once per test.
const bool kGitHome = testing::use_private_git_home();

// Each test gets a fresh app and temporary root; the helpers build every repository with real git
// under that root.
class InProcessCommitCount : public ::testing::Test {
 protected:
  TestApp app;
  testing::TempDir root;

  // A failing git call is recorded as a non-fatal failure naming the subcommand and its stderr,
  // and its trimmed stdout is still returned, so args must hold at least one element.
  std::string git(const fs::path& dir, std::vector<std::string> args) {
    auto o = run_git(app, dir, args);
    EXPECT_TRUE(o.succeeded()) << args[0] << ": " << o.err;
    return trim_ascii(o.out);
  }
  // Strips only trailing newlines and spaces, e.g. "ab12\n" becomes "ab12", so hashes from
  // rev-parse can go straight into paths and HEAD files.
  static std::string trim_ascii(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  }
  // Setting the identity in the repository's own config lets later commits succeed without any
  // user-level git config.
  fs::path repo(const std::string& name, const std::string& object_format = "sha1") {
    fs::path dir = root.path() / name;
    fs::create_directories(dir);
    git(dir, {"init", "-q", "--object-format=" + object_format});
    git(dir, {"config", "user.email", kGitUserEmail});
    git(dir, {"config", "user.name", "Lumivane"});
    return dir;
  }
  // Each message differs, so the file's contents change every time and the commit is never empty.
  void commit(const fs::path& dir, const std::string& text, const std::string& file = "tool.py") {
    testing::write_text(dir / file, text + "\n");
    git(dir, {"add", "."});
    git(dir, {"commit", "-q", "-m", text});
  }
  // Messages run "name 0" to "name n-1"; with n of 0 the repository stays without commits.
  fs::path with_commits(const std::string& name, int n) {
    fs::path dir = repo(name);
    for (int i = 0; i < n; ++i) commit(dir, name + " " + std::to_string(i));
    return dir;
  }
  // Builds the loose-object path: the first two hex digits name the folder and the rest the file.
  // It is valid only while the object is still loose, i.e. before any gc.
  std::string object_file(const fs::path& dir, const std::string& rev) {
    std::string hash = git(dir, {"rev-parse", rev});
    return (dir / ".git" / "objects" / hash.substr(0, 2) / hash.substr(2)).string();
  }
};

// Git's own rev-list count is the expected value, or nothing when git fails. count_commits must
// always match it, and the in-process counter must answer exactly for the cases marked to read in
// process, with the same number.
TEST_F(InProcessCommitCount, SameAnswersAsGit) {
  struct Case {
    std::string name;
    std::function<fs::path()> make;
    bool read_in_process;  // the fast path answers (else git does)
  };
  const std::vector<Case> cases = {
      {"no repository",
       [&] {
         fs::create_directories(root.path() / "none");
         return root.path() / "none";
       },
       false},
      {"empty", [&] { return repo("empty"); }, false},
      {"one commit", [&] { return with_commits("one", 1); }, true},
      {"many commits", [&] { return with_commits("many", 12); }, true},
      {"detached HEAD",
       [&] {
         auto d = with_commits("detached", 4);
         // HEAD detaches at the second of four commits, so both counts should be 2.
         git(d, {"checkout", "-q", "HEAD~2"});
         return d;
       },
       true},
      {"merges",
       [&] {
         // Two base commits, two on side, main 1, the merge and after: seven commits reachable
         // from HEAD.
         auto d = with_commits("merges", 2);
         git(d, {"checkout", "-q", "-b", "side"});
         commit(d, "side 1", "side.py");
         commit(d, "side 2", "side.py");
         git(d, {"checkout", "-q", "-"});
         commit(d, "main 1", "main.py");
         git(d, {"merge", "-q", "--no-edit", "side"});
         commit(d, "after", "main.py");
         return d;
       },
       true},
      {"packed",
       [&] {
         auto d = with_commits("packed", 5);
         // gc moves objects into a pack, so the count must come from packfiles rather than loose
         // files.
         git(d, {"gc", "-q"});
         return d;
       },
       true},
      {"a .git file naming the repository",
       [&] {
         auto src = with_commits("linked-source", 3);
         fs::path d = root.path() / "linked";
         // The folder holds only a .git file whose gitdir line points at another repository, which
         // has three commits.
         testing::write_text(d / ".git", "gitdir: " + (src / ".git").string() + "\n");
         return d;
       },
       true},
      {"unborn branch",
       [&] {
         auto d = with_commits("unborn", 2);
         // HEAD names a branch with no ref, so git has no commit to count.
         testing::write_text(d / ".git" / "HEAD", "ref: refs/heads/nothing\n");
         return d;
       },
       false},
      {"damaged: HEAD unreadable",
       [&] {
         auto d = with_commits("badhead", 2);
         testing::write_text(d / ".git" / "HEAD", "garbage\n");
         return d;
       },
       false},
      {"damaged: HEAD missing",
       [&] {
         auto d = with_commits("nohead", 2);
         fs::remove(d / ".git" / "HEAD");
         return d;
       },
       false},
      {"damaged: a commit missing",
       [&] {
         auto d = with_commits("missing", 3);
         // The repository was never packed, so removing this loose file drops the commit from the
         // store entirely.
         fs::remove(object_file(d, "HEAD~1"));
         return d;
       },
       false},
      {"damaged: a commit unreadable",
       [&] {
         auto d = with_commits("corrupt", 3);
         fs::path f = object_file(d, "HEAD~1");
         // Git writes loose objects read-only, so owner write is added before overwriting the
         // file.
         fs::permissions(f, fs::perms::owner_write, fs::perm_options::add);
         testing::write_text(f, "not zlib");
         return d;
       },
       false},
      {"damaged: an empty .git folder",
       [&] {
         fs::create_directories(root.path() / "emptydotgit" / ".git");
         return root.path() / "emptydotgit";
       },
       false},
      {"damaged: a .git file of garbage",
       [&] {
         testing::write_text(root.path() / "gitfile" / ".git", "garbage\n");
         return root.path() / "gitfile";
       },
       false},
      {"HEAD naming a tag object",
       [&] {
         auto d = with_commits("tag", 3);
         git(d, {"tag", "-a", "-m", "t", "v1"});
         // rev-parse of an annotated tag yields the tag object, not the commit it points to.
         testing::write_text(d / ".git" / "HEAD", git(d, {"rev-parse", "v1"}) + "\n");
         return d;
       },
       false},
      {"HEAD naming a blob",
       [&] {
         auto d = with_commits("blob", 2);
         testing::write_text(d / ".git" / "HEAD", git(d, {"rev-parse", "HEAD:tool.py"}) + "\n");
         return d;
       },
       false},
      {"grafts",
       [&] {
         auto d = with_commits("grafts", 4);
         // A grafts line holding only a hash gives that commit no parents, which cuts git's view
         // of history at HEAD~1.
         testing::write_text(d / ".git" / "info" / "grafts", git(d, {"rev-parse", "HEAD~1"}) + "\n");
         return d;
       },
       false},
      {"replaced commit",
       [&] {
         auto d = with_commits("replace", 4);
         // The inner rev-parse calls run first. Replacing HEAD~1 with HEAD~3 makes git walk from
         // HEAD straight to the first commit.
         git(d, {"replace", git(d, {"rev-parse", "HEAD~1"}), git(d, {"rev-parse", "HEAD~3"})});
         return d;
       },
       false},
      {"replaced commit, packed refs",
       [&] {
         auto d = with_commits("replace-packed", 4);
         git(d, {"replace", git(d, {"rev-parse", "HEAD~1"}), git(d, {"rev-parse", "HEAD~3"})});
         // After pack-refs the replace ref exists only in packed-refs.
         git(d, {"pack-refs", "--all"});
         return d;
       },
       false},
      {"shallow clone",
       [&] {
         auto src = with_commits("shallow-source", 5);
         fs::path d = root.path() / "shallow";
         git(root.path(), {"clone", "-q", "--depth", "2", "file://" + src.string(), d.string()});
         return d;
       },
       false},
      {"sha256 objects",
       [&] {
         auto d = repo("sha256", "sha256");
         commit(d, "a");
         commit(d, "b");
         return d;
       },
       false},
  };

  // One counter serves every case, so an answer from one repository must not carry over into the
  // next.
  CommitCounter counter;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = c.make();
    auto by_git = run_git(app, dir, {"rev-list", "--count", "HEAD"});
    std::optional<std::uint64_t> expected;
    if (by_git.succeeded()) expected = parse_commit_count(by_git.out);
    EXPECT_EQ(count_commits(app, dir), expected);
    auto fast = counter.count(dir);
    // For cases marked false, the fast path must decline rather than give its own number.
    EXPECT_EQ(fast.has_value(), c.read_in_process);
    if (fast) {
      EXPECT_EQ(fast, expected);
    }
  }
}

// Another user's repository is git's to judge (it may refuse it as of dubious ownership).
TEST_F(InProcessCommitCount, ForeignOwnerIsLeftToGit) {
  // Changing a folder's owner needs root, so the test is skipped for other users.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  auto d = with_commits("foreign", 2);
  ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0);
  // The fast path must decline here, whatever git then decides.
  EXPECT_EQ(CommitCounter().count(d), std::nullopt);
  auto by_git = run_git(app, d, {"rev-list", "--count", "HEAD"});
  // The fallback has to agree with git whether git accepts the repository or refuses it.
  EXPECT_EQ(count_commits(app, d), by_git.succeeded() ? parse_commit_count(by_git.out) : std::nullopt);
}

}  // namespace
}  // namespace lumivane
