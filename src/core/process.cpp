/*
 * Starts child processes with posix_spawn, passing an argument vector and an environment built
 * from ours plus the spec's changes. start_child does the shared setup (environment, program
 * lookup, pipes, stdin, process group) and hands back the pid and the read ends. run_process then
 * drives one poll loop over both pipes and the pidfd until the child is reaped and its output is
 * drained. spawn_process instead wraps the same start in Child, whose mutex guards the reaped flag
 * so a signal is never sent to a pid that has already been reaped.
 */
#include "core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <thread>

#include "core/fd.hpp"
#include "core/paths.hpp"

extern char** environ;

namespace lumivane {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What a child gets when its environment has no PATH (glibc's default search path).
constexpr const char* kDefaultPath = "/usr/local/bin:/usr/bin:/bin";

// The order matters: ours first, then prefix removal, then spec.env, so an explicit entry wins
// over a removed prefix. For example, prefix "GIT_" with env {"GIT_DIR": "x"} still gives
// GIT_DIR=x. Entries without "=" or with an empty name are dropped, and for a name that appears
// twice the first one is kept by emplace.
std::map<std::string, std::string> child_environment(const ProcessSpec& spec) {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  for (const auto& prefix : spec.env_remove_prefixes) {
    for (auto it = env.begin(); it != env.end();) {
      it = it->first.starts_with(prefix) ? env.erase(it) : std::next(it);
    }
  }
  for (const auto& [name, value] : spec.env) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  return env;
}

// pidfd stays invalid where pidfd_open fails, and callers then fall back to polling waitpid or
// waitid.
struct Started {
  pid_t pid = -1;
  UniqueFd out;
  UniqueFd err;
  UniqueFd pidfd;
};

// RAII for the spawn attribute objects.
struct SpawnSetup {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
};

// The lookup uses the child's PATH, or kDefaultPath when it has none, while argv[0] stays
// spec.program as given. The child ends out[1] and err[1] are closed when this returns, so our
// read ends see end of file once the child and any heirs close theirs.
Result<Started> start_child(const ProcessSpec& spec) {
  auto env = child_environment(spec);

  std::string program = spec.program;
  if (program.empty()) return Err(os_error_text(ENOENT));
  if (program.find('/') == std::string::npos) {
    auto it = env.find("PATH");
    auto found = find_in_path(program, it != env.end() ? it->second : kDefaultPath);
    if (!found) return Err(os_error_text(ENOENT));
    // A relative PATH entry was checked against our folder; keep it meaning that folder.
    program = std::filesystem::absolute(*found).string();
  }

  std::vector<std::string> env_entries;
  env_entries.reserve(env.size());
  for (const auto& [k, v] : env) env_entries.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_entries) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> args;
  args.push_back(spec.program);
  args.insert(args.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // [0] the end we read, [1] the child's.
  UniqueFd out[2], err[2];
  // Both pipes are close-on-exec; the child gets its ends only through the dup2 actions, which
  // make fds 1 and 2 without that flag.
  for (UniqueFd* pipe : {out, err}) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return Err(os_error_text(errno));
    pipe[0].reset(ends[0]);
    pipe[1].reset(ends[1]);
  }

  // Standard input given as bytes comes from a memory file: written whole before the start,
  // so no thread has to feed a pipe while the child runs.
  UniqueFd input;
  if (spec.stdin_bytes) {
    input.reset(::memfd_create("stdin", MFD_CLOEXEC));
    int e = input.valid() ? 0 : errno;
    std::string_view left = *spec.stdin_bytes;
    while (e == 0 && !left.empty()) {
      ssize_t n = ::write(input.get(), left.data(), left.size());
      if (n >= 0) {
        left.remove_prefix(static_cast<std::size_t>(n));
      } else if (errno != EINTR) {
        e = errno;
      }
    }
    // Rewind so the child reads the memory file from its first byte; any failure here returns
    // before anything is spawned.
    if (e == 0 && ::lseek(input.get(), 0, SEEK_SET) != 0) e = errno;
    if (e != 0) return Err(os_error_text(e));
  }

  SpawnSetup s;
  if (input.valid()) {
    posix_spawn_file_actions_adddup2(&s.fa, input.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&s.fa, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&s.fa, out[1].get(), 1);
  posix_spawn_file_actions_adddup2(&s.fa, err[1].get(), 2);
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&s.fa, spec.cwd->c_str());
  // Descriptors other threads opened without O_CLOEXEC must not leak into the child.
  posix_spawn_file_actions_addclosefrom_np(&s.fa, 3);

  // setpgroup 0 makes the child lead a new group whose id is its pid, so kill(-pid) reaches it and
  // its descendants. The empty mask and default handlers for every signal keep our threads'
  // blocked or ignored signals from carrying over into the child.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&s.attr, 0);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setsigdefault(&s.attr, &all);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &s.fa, &s.attr, argv.data(), envp.data());
  if (rc != 0) return Err(os_error_text(rc));
  Started st;
  st.pid = pid;
  st.out = std::move(out[0]);
  st.err = std::move(err[0]);
  st.pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (st.pidfd.valid()) ::fcntl(st.pidfd.get(), F_SETFD, FD_CLOEXEC);
  return st;
}

// Statuses that are neither exits nor signal deaths leave code and signal untouched. Exit 3 gives
// code 3 and signal 0; SIGKILL gives code -1 and signal 9.
void decode_status(int status, int& code, int& signal) {
  if (WIFEXITED(status)) {
    code = WEXITSTATUS(status);
    signal = 0;
  } else if (WIFSIGNALED(status)) {
    code = -1;
    signal = WTERMSIG(status);
  }
}

// Reads what the pipe holds now, keeping at most `limit` bytes in `out`; closes it at end of
// file.
void read_available(UniqueFd& fd, std::string& out, std::size_t limit, bool& truncated) {
  std::array<char, 65536> buf;
  while (fd.valid()) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n > 0) {
      // Bytes past the limit are still read and dropped, so the pipe keeps draining. With limit
      // 10, 8 bytes kept and 5 read, room is 2, 2 are kept and truncated is set. EAGAIN leaves the
      // fd open; any other error closes it.
      const std::size_t room = limit - std::min(limit, out.size());
      const std::size_t kept = std::min(room, static_cast<std::size_t>(n));
      out.append(buf.data(), kept);
      if (kept < static_cast<std::size_t>(n)) truncated = true;
    } else if (n == 0) {
      fd.reset();
    } else if (errno == EINTR) {
      continue;
    } else {
      if (errno != EAGAIN) fd.reset();
      return;
    }
  }
}

// -1 makes poll wait without end. With 2.3 ms left the ceiling gives 3, never 2.
int poll_timeout(Clock::time_point now, std::optional<Clock::time_point> until) {
  if (!until) return -1;
  if (*until <= now) return 0;
  // Round up so a wake-up never lands just before the deadline.
  return static_cast<int>(std::chrono::ceil<milliseconds>(*until - now).count());
}

// mu_ guards reaped_ and code_. Every kill checks reaped_ under it, because after a reap the pid,
// and so the group id, may belong to another process.
class Child final : public ChildProcess {
 public:
  explicit Child(Started s) : s_(std::move(s)) {}

  // Destruction blocks until the leader is reaped, having killed the group first if it was not
  // reaped yet.
  ~Child() override {
    {
      std::lock_guard lock(mu_);
      if (!reaped_) ::kill(-s_.pid, SIGKILL);
    }
    wait();
  }

  int pid() const override { return s_.pid; }
  int take_stdout_fd() override { return s_.out.release(); }
  int take_stderr_fd() override { return s_.err.release(); }

  int wait() override {
    {
      std::lock_guard lock(mu_);
      if (reaped_) return code_;
    }
    // Wait without reaping, outside the lock, so terminate_group can still signal the group
    // while its leader's pid is reserved.
    siginfo_t info{};
    // WNOWAIT leaves the child as a zombie, so its pid cannot be reused until reap_locked collects
    // it under the lock. If waitid fails with something other than EINTR, waitpid fails too and
    // the child is marked reaped.
    while (::waitid(P_PID, static_cast<id_t>(s_.pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    std::lock_guard lock(mu_);
    reap_locked(0);
    return code_;
  }

  std::optional<int> try_wait() override {
    std::lock_guard lock(mu_);
    if (!reaped_) reap_locked(WNOHANG);
    if (!reaped_) return std::nullopt;
    return code_;
  }

  // SIGTERM is sent under the lock, only while the child is unreaped; SIGKILL follows only if
  // exited_within reports no exit within grace.
  Result<void> terminate_group(milliseconds grace) override {
    {
      std::lock_guard lock(mu_);
      if (reaped_) return {};
      ::kill(-s_.pid, SIGTERM);
    }
    if (!exited_within(grace)) {
      std::lock_guard lock(mu_);
      if (!reaped_) ::kill(-s_.pid, SIGKILL);
    }
    wait();
    return {};
  }

  void kill_group() override {
    std::lock_guard lock(mu_);
    if (!reaped_) ::kill(-s_.pid, SIGKILL);
  }

 private:
  // With WNOHANG a running child makes waitpid answer 0, which leaves reaped_ false. A signal
  // death leaves code_ at -1.
  void reap_locked(int flags) {
    if (reaped_) return;
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(s_.pid, &status, flags)) < 0 && errno == EINTR) {
    }
    if (r == s_.pid) {
      int signal = 0;
      decode_status(status, code_, signal);
      reaped_ = true;
    } else if (r < 0) {
      reaped_ = true;  // ECHILD: nothing left to reap
    }
  }

  // A pidfd becomes readable when the process exits. A poll error other than EINTR falls through
  // to polling waitid every 10 ms. A failing waitid, such as ECHILD, counts as exited.
  bool exited_within(milliseconds grace) {
    auto until = Clock::now() + grace;
    if (s_.pidfd.valid()) {
      pollfd p{s_.pidfd.get(), POLLIN, 0};
      for (;;) {
        int r = ::poll(&p, 1, poll_timeout(Clock::now(), until));
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) break;
      }
    }
    for (;;) {
      siginfo_t info{};
      info.si_pid = 0;
      if (::waitid(P_PID, static_cast<id_t>(s_.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
      if (info.si_pid != 0) return true;
      if (Clock::now() >= until) return false;
      std::this_thread::sleep_for(milliseconds(10));
    }
  }

  Started s_;
  std::mutex mu_;
  bool reaped_ = false;
  int code_ = -1;
};

}  // namespace

std::optional<std::filesystem::path> find_in_path(const std::string& program, const std::string& path_var) {
  if (program.empty() || program.find('/') != std::string::npos) return std::nullopt;
  std::size_t start = 0;
  // The <= lets a trailing colon produce one last empty entry, which is skipped. "/usr/bin::/bin"
  // tries /usr/bin, skips the empty entry, then tries /bin.
  while (start <= path_var.size()) {
    std::size_t end = path_var.find(':', start);
    if (end == std::string::npos) end = path_var.size();
    std::string dir = path_var.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(dir) / program;
    struct stat st {};
    // stat follows links, so a link to an executable regular file is accepted; access checks
    // execute permission for the real user.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

Result<ProcessOutput> run_process(const ProcessSpec& spec) {
  Started s = LV_TRY(start_child(spec));
  // Non-blocking reads let read_available stop at EAGAIN instead of waiting on a pipe that a
  // grandchild keeps open.
  for (const UniqueFd* fd : {&s.out, &s.err}) ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);

  ProcessOutput result;
  std::optional<Clock::time_point> deadline;
  if (spec.timeout) deadline = Clock::now() + *spec.timeout;
  bool exited = false;
  std::optional<Clock::time_point> drain_until;

  auto finish_exit = [&](int status) {
    exited = true;
    decode_status(status, result.exit_code, result.signal);
    // Everything the child wrote is in the pipes by now.
    read_available(s.out, result.stdout_bytes, spec.output_limit, result.stdout_truncated);
    read_available(s.err, result.stderr_bytes, spec.output_limit, result.stderr_truncated);
    drain_until = Clock::now() + kOutputGraceAfterExit;
  };
  auto reap = [&](int flags) {
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(s.pid, &status, flags)) < 0 && errno == EINTR) {
    }
    if (r == s.pid)
      finish_exit(status);
    else if (r < 0)
      finish_exit(0);  // cannot happen for our own child; never loop forever
  };

  // The loop ends once the child is reaped and both pipes are at end of file, or when drain_until
  // passes.
  while (!(exited && !s.out.valid() && !s.err.valid())) {
    auto now = Clock::now();
    if (exited && now >= *drain_until) break;
    // A blocking reap after SIGKILL runs finish_exit, which starts the drain window even on a
    // time-out.
    if (!exited && deadline && now >= *deadline) {
      ::kill(-s.pid, SIGKILL);
      result.timed_out = true;
      reap(0);
      continue;
    }
    std::array<pollfd, 3> fds{};
    nfds_t n = 0;
    int out_i = -1, err_i = -1, pid_i = -1;
    if (s.out.valid()) fds[out_i = n++] = {s.out.get(), POLLIN, 0};
    if (s.err.valid()) fds[err_i = n++] = {s.err.get(), POLLIN, 0};
    // The pidfd is watched only until the exit; after that only the pipes matter.
    if (!exited && s.pidfd.valid()) fds[pid_i = n++] = {s.pidfd.get(), POLLIN, 0};
    std::optional<Clock::time_point> wake = exited ? drain_until : deadline;
    // Without a pidfd (old kernels) look at the child every few milliseconds.
    if (!exited && !s.pidfd.valid()) {
      auto soon = now + milliseconds(10);
      if (!wake || soon < *wake) wake = soon;
    }
    int r = ::poll(fds.data(), n, poll_timeout(now, wake));
    // A poll failure other than EINTR leaves the loop; an unreaped child is then killed and reaped
    // below.
    if (r < 0 && errno != EINTR) break;
    if (out_i >= 0 && fds[out_i].revents) {
      read_available(s.out, result.stdout_bytes, spec.output_limit, result.stdout_truncated);
    }
    if (err_i >= 0 && fds[err_i].revents) {
      read_available(s.err, result.stderr_bytes, spec.output_limit, result.stderr_truncated);
    }
    // Without a pidfd this runs on every wake-up, at most 10 ms apart while the child runs.
    if (!exited && (pid_i < 0 || fds[pid_i].revents)) reap(WNOHANG);
  }
  if (!exited) {  // poll itself failed: never leave the child running or unreaped
    ::kill(-s.pid, SIGKILL);
    reap(0);
  }
  return result;
}

// Unlike run_process, the pipes are left blocking and unread here; draining them is up to the
// caller, who takes them with take_stdout_fd and take_stderr_fd.
Result<std::unique_ptr<ChildProcess>> spawn_process(const ProcessSpec& spec) {
  auto started = LV_TRY(start_child(spec));
  return std::unique_ptr<ChildProcess>(std::make_unique<Child>(std::move(started)));
}

}  // namespace lumivane
