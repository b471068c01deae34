#pragma once
// A tool's version count read from its repository in this process, so that listing many
// tools does not start one git child per history. The reader answers only where it is sure
// to give what `git rev-list --count HEAD` gives; everywhere else (a damaged or half-made
// repository, history rewritten by grafts, replacements or a shallow clone, a repository
// git would refuse as another user's, formats it does not know) it answers none and the
// caller asks git itself, so the number shown never depends on which of the two answered.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace lumivane {

class CommitCounter {
 public:
  CommitCounter();
  ~CommitCounter();
  CommitCounter(const CommitCounter&) = delete;
  CommitCounter& operator=(const CommitCounter&) = delete;

  // Commits reachable from HEAD of the repository at `tool_folder`/.git; none when unsure.
  // Safe to call from several threads at once.
  std::optional<std::uint64_t> count(const std::filesystem::path& tool_folder) const;

  // The git library's functions, opened with the first counter.
  struct Git;

 private:
  const Git* git_;
};

}  // namespace lumivane
