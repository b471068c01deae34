#include "tools/commit_count.hpp"

#include <git2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/loaded_library.hpp"
#include "core/logger.hpp"
#include "core/text.hpp"

namespace lumivane {

namespace fs = std::filesystem;

// libgit2's functions, bound from the library the first time a count is asked for.
struct CommitCounter::Git {
  decltype(&::git_libgit2_init) init = nullptr;
  decltype(&::git_libgit2_shutdown) shutdown = nullptr;
  decltype(&::git_repository_open_ext) repository_open_ext = nullptr;
  decltype(&::git_repository_path) repository_path = nullptr;
  decltype(&::git_repository_commondir) repository_commondir = nullptr;
  decltype(&::git_repository_free) repository_free = nullptr;
  decltype(&::git_reference_name_to_id) reference_name_to_id = nullptr;
  decltype(&::git_object_lookup) object_lookup = nullptr;
  decltype(&::git_object_type) object_type = nullptr;
  decltype(&::git_object_free) object_free = nullptr;
  decltype(&::git_revwalk_new) revwalk_new = nullptr;
  decltype(&::git_revwalk_push) revwalk_push = nullptr;
  decltype(&::git_revwalk_next) revwalk_next = nullptr;
  decltype(&::git_revwalk_free) revwalk_free = nullptr;
};

namespace {

// None where the library is missing or does not fit: every count then comes from git.
const CommitCounter::Git* load_git() {
  using Git = CommitCounter::Git;
  static const Result<Git> loaded = []() -> Result<Git> {
    auto library = LV_TRY(LoadedLibrary::open(LUMIVANE_LIBGIT2_SONAME));
    Git g;
    LV_TRY_VOID(LoadedLibrary::all(
        {library.bind(g.init, "git_libgit2_init"), library.bind(g.shutdown, "git_libgit2_shutdown"),
         library.bind(g.repository_open_ext, "git_repository_open_ext"),
         library.bind(g.repository_path, "git_repository_path"),
         library.bind(g.repository_commondir, "git_repository_commondir"),
         library.bind(g.repository_free, "git_repository_free"),
         library.bind(g.reference_name_to_id, "git_reference_name_to_id"),
         library.bind(g.object_lookup, "git_object_lookup"), library.bind(g.object_type, "git_object_type"),
         library.bind(g.object_free, "git_object_free"), library.bind(g.revwalk_new, "git_revwalk_new"),
         library.bind(g.revwalk_push, "git_revwalk_push"), library.bind(g.revwalk_next, "git_revwalk_next"),
         library.bind(g.revwalk_free, "git_revwalk_free")}));
    return g;
  }();
  if (!loaded) {
    static std::once_flag told;
    std::call_once(told, [&] { log_warn("lumivane_lib::tools", "Version counts come from git: {}", loaded.error()); });
    return nullptr;
  }
  return &*loaded;
}

template <class T>
struct Freer {
  void (*free)(T*);
  void operator()(T* p) const { free(p); }
};
using Repository = std::unique_ptr<git_repository, Freer<git_repository>>;
using Revwalk = std::unique_ptr<git_revwalk, Freer<git_revwalk>>;
using Object = std::unique_ptr<git_object, Freer<git_object>>;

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

CommitCounter::CommitCounter() : git_(load_git()) {
  if (git_) git_->init();
}
CommitCounter::~CommitCounter() {
  if (git_) git_->shutdown();
}

std::optional<std::uint64_t> CommitCounter::count(const fs::path& tool_folder) const {
  if (!git_) return std::nullopt;
  const Git& git = *git_;
  const fs::path dotgit = tool_folder / ".git";
  if (!owned_by_us(tool_folder) || !owned_by_us(dotgit)) return std::nullopt;

  // Exactly this ".git" (a folder, or a file naming one): never a repository further up.
  git_repository* raw_repo = nullptr;
  // NO_DOTGIT: a ".git" that is no repository is not looked into for another ".git" either.
  if (git.repository_open_ext(&raw_repo, dotgit.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH | GIT_REPOSITORY_OPEN_NO_DOTGIT,
                              nullptr) != 0) {
    return std::nullopt;
  }
  Repository repo(raw_repo, {git.repository_free});
  const fs::path gitdir = git.repository_path(repo.get());
  const fs::path commondir = git.repository_commondir(repo.get());
  // The common folder is the repository's own unless it is a linked worktree.
  if (!owned_by_us(gitdir) || !plain_history(gitdir) || (commondir != gitdir && !plain_history(commondir))) {
    return std::nullopt;
  }

  // HEAD must name a commit; git's own answers for a tag, a tree or a blob are left to git.
  git_oid head;
  if (git.reference_name_to_id(&head, repo.get(), "HEAD") != 0) return std::nullopt;
  git_object* raw_object = nullptr;
  if (git.object_lookup(&raw_object, repo.get(), &head, GIT_OBJECT_ANY) != 0) return std::nullopt;
  Object object(raw_object, {git.object_free});
  if (git.object_type(object.get()) != GIT_OBJECT_COMMIT) return std::nullopt;

  git_revwalk* raw_walk = nullptr;
  if (git.revwalk_new(&raw_walk, repo.get()) != 0) return std::nullopt;
  Revwalk walk(raw_walk, {git.revwalk_free});
  if (git.revwalk_push(walk.get(), &head) != 0) return std::nullopt;
  std::uint64_t n = 0;
  git_oid oid;
  int rc = 0;
  while ((rc = git.revwalk_next(&oid, walk.get())) == 0) ++n;
  // A missing or unreadable commit on the way: git fails there too, but let it say so.
  if (rc != GIT_ITEROVER) return std::nullopt;
  return n;
}

}  // namespace lumivane
