#include "claude/claude_child.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "claude/claude_process_state.hpp"
#include "claude/stream_translation.hpp"
#include "core/fd.hpp"
#include "core/logger.hpp"

namespace lumivane {

// One started child: its handle, what the waiter has seen, and the readers' end.
struct ClaudeRun {
  std::uint64_t id = 0;
  std::unique_ptr<ChildProcess> child;
  int pid = -1;
  std::shared_ptr<PlanResultBuffer> plan;
  std::shared_ptr<StreamGate> gate = std::make_shared<StreamGate>();
  std::shared_ptr<LogBudget> log;  // what the run's copied output may add to the log file
  // Tells the readers that the child has exited (an eventfd they poll beside the pipes).
  UniqueFd exit_event{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};

  std::mutex mu;
  std::condition_variable cv;
  bool exited = false;       // the child has ended (it may still await reaping)
  bool output_done = false;  // the readers have read both pipes to their end, or given up

  ClaudeRun() = default;
  ClaudeRun(const ClaudeRun&) = delete;
  ClaudeRun& operator=(const ClaudeRun&) = delete;

  bool wait_exited(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, timeout, [&] { return exited; });
  }
};

namespace {

constexpr const char* kTarget = "lumivane_lib::claude_process";
constexpr auto kTerminateGrace = std::chrono::seconds(3);
constexpr auto kKillWait = std::chrono::seconds(5);
// After the child's exit only a process it started and that left its group can hold the
// pipes open; the readers give up once the pipes have been silent this long.
constexpr auto kSilenceAfterExit = std::chrono::seconds(2);

// Runs `fn` on a thread of its own, counted in the state so that shutdown can wait for it.
// The worker pool is never used for these: they block for the whole life of a run.
bool start_thread(ClaudeProcessState& state, std::function<void()> fn) {
  {
    std::lock_guard lock(state.threads_mu);
    ++state.live_threads;
  }
  try {
    std::thread([&state, fn = std::move(fn)]() mutable {
      fn();
      fn = nullptr;  // drop what it holds before the count says it is gone
      std::lock_guard lock(state.threads_mu);
      --state.live_threads;
      state.threads_cv.notify_all();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    std::lock_guard lock(state.threads_mu);
    --state.live_threads;
    state.threads_cv.notify_all();
    return false;
  }
}

// The child's process group id is its pid. The waiter does not reap the child before the
// slot has let go of it, so the group id cannot have been handed to anyone else here.
Result<void> signal_group(const ClaudeRun& run, int sig) {
  if (::killpg(run.pid, sig) != 0 && errno != ESRCH) return Err(os_error_text(errno));
  return {};
}

// Stops a run whose waiter is running: SIGTERM to the group, SIGKILL after the grace time,
// and SIGKILL in any case for what the child started and left behind.
Result<void> stop_run(ClaudeRun& run) {
  if (auto r = signal_group(run, SIGTERM); !r) return r;
  bool exited = run.wait_exited(kTerminateGrace);
  if (auto r = signal_group(run, SIGKILL); !r) return r;
  if (!exited && !run.wait_exited(kKillWait)) return Err("the process did not exit after SIGKILL");
  return {};
}

// Blocks until the child has ended without reaping it: while it is unreaped its pid, and
// with it the process group id, stays ours for a later SIGKILL of the group.
// Answers how it ended, or none when the child is not ours to wait for this way.
std::optional<siginfo_t> wait_unreaped(int pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return info;
}

// "exit status: 3", or for a child a signal ended "signal: 9 (SIGKILL)": the log should say
// which signal it was, as the exit code the pages get is only -1 then.
std::string exit_status_text(const std::optional<siginfo_t>& how, int code) {
  if (how && (how->si_code == CLD_KILLED || how->si_code == CLD_DUMPED)) {
    std::string text = "signal: " + std::to_string(how->si_status);
    if (const char* name = ::sigabbrev_np(how->si_status)) text += std::string(" (SIG") + name + ")";
    if (how->si_code == CLD_DUMPED) text += " (core dumped)";
    return text;
  }
  if (code < 0) return "ended by a signal";
  return "exit status: " + std::to_string(code);
}

void read_output(AppHandle& app, const std::shared_ptr<ClaudeRun>& run, UniqueFd out, UniqueFd err,
                 StdoutRun stdout_run) {
  const auto& gate = run->gate;
  auto dropped = [&](std::size_t bytes) { report_dropped_line(app, bytes, gate); };
  LogBudget* log = run->log.get();
  LineSplitter out_lines([&](std::string_view line) { handle_stdout_line(app, stdout_run, line, gate, log); },
                         kMaxOutputLine, dropped);
  LineSplitter err_lines([&](std::string_view line) { handle_stderr_line(app, line, gate, log); }, kMaxOutputLine,
                         dropped);
  auto finish_stdout = [&] {
    out_lines.finish();
    out.reset();
  };
  auto finish_stderr = [&] {
    err_lines.finish();
    err.reset();
  };

  bool child_exited = !run->exit_event.valid();
  std::array<char, 64 * 1024> buf{};
  while (out.valid() || err.valid()) {
    std::array<pollfd, 3> fds{};
    nfds_t n = 0;
    if (out.valid()) fds[n++] = {out.get(), POLLIN, 0};
    if (err.valid()) fds[n++] = {err.get(), POLLIN, 0};
    if (!child_exited) fds[n++] = {run->exit_event.get(), POLLIN, 0};
    // Reading is never cut short while output flows; only silence after the exit ends it.
    const int timeout = child_exited ? static_cast<int>(std::chrono::milliseconds(kSilenceAfterExit).count()) : -1;
    const int ready = ::poll(fds.data(), n, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) break;
    for (nfds_t i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == run->exit_event.get()) {
        child_exited = true;
        continue;
      }
      const bool is_out = fds[i].fd == out.get();
      ssize_t got = ::read(fds[i].fd, buf.data(), buf.size());
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        // End of the pipe, or a read error: this stream is over.
        is_out ? finish_stdout() : finish_stderr();
        continue;
      }
      std::string_view chunk(buf.data(), static_cast<std::size_t>(got));
      is_out ? out_lines.feed(chunk) : err_lines.feed(chunk);
    }
  }
  if (out.valid()) finish_stdout();
  if (err.valid()) finish_stderr();
  {
    std::lock_guard lock(run->mu);
    run->output_done = true;
  }
  run->cv.notify_all();
}

void wait_for_claude_exit(AppHandle& app, ClaudeProcessState& state, const std::shared_ptr<ClaudeRun>& run) {
  const auto how = wait_unreaped(run->pid);
  if (!how) (void)run->child->wait();
  // What the child started and left in its group ends with it: the unreaped child keeps the
  // group id ours until here.
  if (how) (void)::killpg(run->pid, SIGKILL);
  {
    std::lock_guard lock(run->mu);
    run->exited = true;
  }
  run->cv.notify_all();
  if (run->exit_event.valid()) {
    const std::uint64_t one = 1;
    (void)!::write(run->exit_event.get(), &one, sizeof one);
  }

  // Everything the child wrote (the result above all) goes out before the end event.
  {
    std::unique_lock lock(run->mu);
    run->cv.wait(lock, [&] { return run->output_done; });
  }

  std::lock_guard slot(state.mu);
  if (state.run != run) {
    // Cancelled or replaced: whoever took it out has stopped it; it gets no end event.
    (void)run->child->wait();
    return;
  }
  state.run.reset();
  run->gate->close();
  int code = run->child->wait();
  log_info(kTarget, "Claude process exited with status: {}", exit_status_text(how, code));
  ojson payload = ojson::object();
  payload["exit_code"] = code;
  if (run->plan) {
    std::lock_guard lock(run->plan->mu);
    if (!run->plan->text.empty()) payload["result"] = run->plan->text;
  }
  payload["success"] = code == 0;
  app.pages_may_rest();
  (void)app.emit("claude:session-ended", payload);
}

// Takes the run out of the slot (the caller holds the slot's lock).
// Nothing more of its output reaches the pages from here on.
std::shared_ptr<ClaudeRun> take_run(ClaudeProcessState& state) {
  auto run = std::exchange(state.run, nullptr);
  if (run) run->gate->close();
  return run;
}

}  // namespace

Result<void> cancel_claude_execution(AppHandle& app) {
  log_info(kTarget, "Cancelling Claude Code execution");
  auto& state = app.state<ClaudeProcessState>();
  std::lock_guard slot(state.mu);
  auto run = take_run(state);
  if (!run) {
    log_warn(kTarget, "No active Claude process to cancel");
    return {};
  }
  auto stopped = stop_run(*run);
  if (!stopped) log_error(kTarget, "Failed to kill Claude process: {}", stopped.error());
  LV_TRY_VOID(std::move(stopped), "Failed to kill process: ");
  log_info(kTarget, "Successfully killed Claude process");
  app.pages_may_rest();
  return {};
}

Result<void> stop_claude_child(AppHandle& app) {
  auto& state = app.state<ClaudeProcessState>();
  std::lock_guard slot(state.mu);
  auto run = take_run(state);
  if (!run) return {};
  LV_TRY_VOID(stop_run(*run), "Failed to kill process: ");
  return {};
}

Result<void> spawn_claude_process(AppHandle& app, ProcessSpec command, const std::string& workspace_id,
                                  const std::string& prompt, const std::string& project_path, bool is_planning,
                                  std::shared_ptr<LogBudget> log) {
  auto& state = app.state<ClaudeProcessState>();
  // The whole start is one step under the slot's lock: two starts at the same moment then
  // leave exactly one child, and each run's events follow the previous run's.
  std::lock_guard slot(state.mu);

  // A run stopped here for this one ends its work; should this one not start, the pages may
  // rest (said before the slot's lock is let go, like every end).
  struct RestUnlessReplaced {
    AppHandle& app;
    bool owed = false;
    ~RestUnlessReplaced() {
      if (owed) app.pages_may_rest();
    }
  } stopped{app};
  if (auto previous = take_run(state)) {
    log_info(kTarget, "Killing existing Claude process");
    (void)stop_run(*previous);
    stopped.owed = true;
  }

  auto started = spawn_process(command);
  if (!started) log_error(kTarget, "Failed to spawn Claude process: {}", started.error());
  auto child = LV_TRY(std::move(started), "Failed to start Claude Code: ");
  auto run = std::make_shared<ClaudeRun>();
  run->id = state.next_run_id++;
  run->child = std::move(child);
  run->pid = run->child->pid();
  run->log = log ? std::move(log) : make_run_log_budget(state.all_runs_log);

  UniqueFd out(run->child->take_stdout_fd());
  if (!out.valid()) return Err("Failed to capture stdout");
  UniqueFd err(run->child->take_stderr_fd());
  if (!err.valid()) return Err("Failed to capture stderr");

  ojson started_payload = ojson::object();
  started_payload["is_planning"] = is_planning;
  started_payload["project_path"] = project_path;
  started_payload["prompt"] = prompt;
  auto emitted = app.emit("claude:session-started", started_payload);
  // Nobody would ever hear of this child again: stop it rather than leave it running.
  if (!emitted) (void)run->child->terminate_group(kTerminateGrace);
  LV_TRY_VOID(std::move(emitted), "Failed to emit event: ");

  if (is_planning) run->plan = std::make_shared<PlanResultBuffer>();
  StdoutRun stdout_run{workspace_id, project_path, run->plan, false};

  state.run = run;
  auto reader = std::make_shared<std::pair<UniqueFd, UniqueFd>>(std::move(out), std::move(err));
  bool reading = start_thread(state, [&app, run, reader, stdout_run = std::move(stdout_run)]() mutable {
    read_output(app, run, std::move(reader->first), std::move(reader->second), std::move(stdout_run));
  });
  bool waiting = reading && start_thread(state, [&app, &state, run] { wait_for_claude_exit(app, state, run); });
  if (!waiting) {
    state.run.reset();
    (void)run->child->terminate_group(kTerminateGrace);
    return Err("Failed to start Claude Code: no thread for its output");
  }
  // Said under the slot's lock, before the waiter can say the run has ended.
  stopped.owed = false;
  app.pages_at_work();
  return {};
}

bool wait_for_claude_threads(AppHandle& app, std::chrono::milliseconds timeout) {
  auto& state = app.state<ClaudeProcessState>();
  std::unique_lock lock(state.threads_mu);
  return state.threads_cv.wait_for(lock, timeout, [&] { return state.live_threads == 0; });
}

}  // namespace lumivane
