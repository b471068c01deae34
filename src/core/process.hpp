#pragma once
// Child processes: an argument vector, never a shell. Each child gets stdin from /dev/null,
// its own process group, pipes for stdout/stderr (other descriptors closed), and an
// environment built from ours with explicit changes. The program name, when it has no "/",
// is resolved against the PATH the child will get (posix_spawnp would use ours).
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace lumivane {

struct ProcessSpec {
  std::string program;            // a path, or a bare name looked up in the child's PATH
  std::vector<std::string> args;  // without argv[0]
  std::optional<std::filesystem::path> cwd;
  // Changes to our environment: a value sets the variable, nullopt removes it.
  std::map<std::string, std::optional<std::string>> env;
  // Remove every variable whose name starts with one of these (e.g. "GIT_").
  std::vector<std::string> env_remove_prefixes;
  // What the child reads on standard input (else /dev/null): text too long for an argument.
  std::optional<std::string> stdin_bytes;
  // Kill the whole group and report a time-out when the child runs longer than this.
  std::optional<std::chrono::milliseconds> timeout;
  // run_process keeps at most this many bytes of each stream; the rest is read and dropped, so
  // a child that floods its output can neither block on a full pipe nor fill our memory.
  std::size_t output_limit = kDefaultOutputLimit;
  static constexpr std::size_t kDefaultOutputLimit = 64 * 1024 * 1024;
};

struct ProcessOutput {
  int exit_code = -1;  // -1 when killed by a signal
  int signal = 0;      // the signal that ended it, 0 when it exited
  bool timed_out = false;
  std::string stdout_bytes;  // raw bytes; decode with utf8_lossy where text is wanted
  std::string stderr_bytes;
  // The stream said more than spec.output_limit bytes: only their first ones are kept.
  bool stdout_truncated = false;
  bool stderr_truncated = false;
  bool success() const { return !timed_out && signal == 0 && exit_code == 0; }
};

// Looks a bare program name up in a ":"-separated PATH; answers the first executable regular
// file. Empty entries are skipped (they would mean the current folder).
std::optional<std::filesystem::path> find_in_path(const std::string& program, const std::string& path_var);

// Runs the child to its end, reading both pipes without deadlock. A child that cannot be
// started answers an error ("not started": the OS reason, e.g. "No such file or directory
// (os error 2)" for a program not found in the child's PATH or a missing cwd); a child that
// ran answers its output whatever its exit code.
// After the child exits, everything it wrote is read (it is already in the pipes); what
// arrives later comes from a grandchild that inherited the pipes and is read for at most
// kOutputGraceAfterExit, then the call returns without waiting for that grandchild's end.
// On a time-out the whole process group gets SIGKILL: timed_out is set, signal is SIGKILL.
Result<ProcessOutput> run_process(const ProcessSpec& spec);
inline constexpr std::chrono::milliseconds kOutputGraceAfterExit{200};

// A running child whose output the caller streams (Claude Code runs).
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;  // kills the group if still running, reaps it
  virtual int pid() const = 0;
  // Read ends of the pipes; -1 after the caller took them with take_*.
  virtual int take_stdout_fd() = 0;  // the caller owns and closes the fd
  virtual int take_stderr_fd() = 0;
  // Waits for the exit; answers the exit code (-1 for a signal). Reaps exactly once;
  // later calls answer the same code.
  virtual int wait() = 0;
  virtual std::optional<int> try_wait() = 0;
  // SIGTERM to the whole process group, SIGKILL after `grace` if the child still runs,
  // then waits. Safe to call after the child has exited.
  virtual Result<void> terminate_group(std::chrono::milliseconds grace) = 0;
  virtual void kill_group() = 0;  // SIGKILL to the group, no wait
};

// Starts the child (spec.timeout is not used here). Errors as for run_process.
Result<std::unique_ptr<ChildProcess>> spawn_process(const ProcessSpec& spec);

}  // namespace lumivane
