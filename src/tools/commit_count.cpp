#include "tools/commit_count.hpp"

#include <git2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "core/text.hpp"

namespace lumivane {

namespace fs = std::filesystem;

namespace {

template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using Repository = std::unique_ptr<git_repository, Freer<git_repository, git_repository_free>>;
using Revwalk = std::unique_ptr<git_revwalk, Freer<git_revwalk, git_revwalk_free>>;
using Object = std::unique_ptr<git_object, Freer<git_object, git_object_free>>;

// git refuses a repository whose folders belong to another user ("dubious ownership").
bool owned_by_us(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

bool file_mentions(const fs::path& file, std::string_view lower_needle) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return ascii_lower(text).find(lower_needle) != std::string::npos;
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// What git honours while walking history and this reader does not.
bool plain_history(const fs::path& dir) {
  return !present(dir / "shallow") && !present(dir / "info" / "grafts") && !present(dir / "refs" / "replace") &&
         !file_mentions(dir / "packed-refs", "refs/replace/") && !file_mentions(dir / "config", "extensions");
}

}  // namespace

CommitCounter::CommitCounter() { git_libgit2_init(); }
CommitCounter::~CommitCounter() { git_libgit2_shutdown(); }

std::optional<std::uint64_t> CommitCounter::count(const fs::path& tool_folder) const {
  const fs::path dotgit = tool_folder / ".git";
  if (!owned_by_us(tool_folder) || !owned_by_us(dotgit)) return std::nullopt;

  // Exactly this ".git" (a folder, or a file naming one): never a repository further up.
  git_repository* raw_repo = nullptr;
  // NO_DOTGIT: a ".git" that is no repository is not looked into for another ".git" either.
  if (git_repository_open_ext(&raw_repo, dotgit.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH | GIT_REPOSITORY_OPEN_NO_DOTGIT,
                              nullptr) != 0) {
    return std::nullopt;
  }
  Repository repo(raw_repo);
  const fs::path gitdir = git_repository_path(repo.get());
  const fs::path commondir = git_repository_commondir(repo.get());
  // The common folder is the repository's own unless it is a linked worktree.
  if (!owned_by_us(gitdir) || !plain_history(gitdir) || (commondir != gitdir && !plain_history(commondir))) {
    return std::nullopt;
  }

  // HEAD must name a commit; git's own answers for a tag, a tree or a blob are left to git.
  git_oid head;
  if (git_reference_name_to_id(&head, repo.get(), "HEAD") != 0) return std::nullopt;
  git_object* raw_object = nullptr;
  if (git_object_lookup(&raw_object, repo.get(), &head, GIT_OBJECT_ANY) != 0) return std::nullopt;
  Object object(raw_object);
  if (git_object_type(object.get()) != GIT_OBJECT_COMMIT) return std::nullopt;

  git_revwalk* raw_walk = nullptr;
  if (git_revwalk_new(&raw_walk, repo.get()) != 0) return std::nullopt;
  Revwalk walk(raw_walk);
  if (git_revwalk_push(walk.get(), &head) != 0) return std::nullopt;
  std::uint64_t n = 0;
  git_oid oid;
  int rc = 0;
  while ((rc = git_revwalk_next(&oid, walk.get())) == 0) ++n;
  // A missing or unreadable commit on the way: git fails there too, but let it say so.
  if (rc != GIT_ITEROVER) return std::nullopt;
  return n;
}

}  // namespace lumivane
