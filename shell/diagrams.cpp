#include "shell/diagrams.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "core/environment.hpp"
#include "core/fd.hpp"
#include "shell/diagram_pool.hpp"
#include "shell/diagram_wire.hpp"
#include "shell/gobject_ref.hpp"
#include "shell/library_order.hpp"
#include "shell/rendering.hpp"

namespace lumivane::shell {

namespace {

using namespace std::chrono_literals;

// Two drawings at once: an answer's diagrams come side by side, and a diagram that takes its
// whole time holds only one of them. Each process and its engine processes hold some 110 MiB
// (PSS) while they rest.
constexpr int kProcesses = 2;
constexpr gsize kReadChunk = 256 * 1024;
// What this program waits at its end for a killed process to be gone, so it leaves none behind
// unreaped.
constexpr int kReapAtEndMs = 1'000;

struct StrvFree {
  void operator()(gchar** v) const { g_strfreev(v); }
};

struct BytesUnref {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};

// The process gets what the windows' web processes get from the engine (the whole-heap
// collections and the library searched first: its own web process is the engine's program
// too, and it starts later than the windows' did, so it is given them here), never the
// automation server the tests may give the windows, and pixels at their own size: it draws
// at the scale the page asks for, whatever the screen's.
std::unique_ptr<gchar*, StrvFree> child_environment() {
  gchar** env = g_get_environ();
  env = g_environ_unsetenv(env, "WEBKIT_INSPECTOR_SERVER");
  env = g_environ_unsetenv(env, "WEBKIT_INSPECTOR_HTTP_SERVER");
  env = g_environ_setenv(env, kWholeHeapCollections.name, kWholeHeapCollections.value, FALSE);
  if (auto preload = preload_adding(g_environ_getenv(env, "LD_PRELOAD"), library_searched_first()))
    env = g_environ_setenv(env, "LD_PRELOAD", preload->c_str(), TRUE);
  env = g_environ_setenv(env, "GDK_SCALE", "1", TRUE);
  env = g_environ_unsetenv(env, "GDK_DPI_SCALE");
  return std::unique_ptr<gchar*, StrvFree>(env);
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

std::string how_it_ended(int status) {
  if (WIFSIGNALED(status)) return "was killed (signal " + std::to_string(WTERMSIG(status)) + ")";
  return "ended (status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
}

}  // namespace

DiagramTimes diagram_times_from_environment() {
  DiagramTimes times;
  if (auto ms = ms_from_process_environment("LUMIVANE_DIAGRAM_TIME_MS")) times.draw = *ms;
  if (auto ms = ms_from_process_environment("LUMIVANE_DIAGRAM_LOAD_MS")) times.load = *ms;
  if (auto ms = ms_from_process_environment("LUMIVANE_DIAGRAM_REST_MS")) times.rest = *ms;
  return times;
}

// The diagram processes as the pool sees them: started with a socket pair as their standard
// input and output, each leading a process group of its own; their lines read on the main loop.
class DiagramProcess::Link final : public DiagramLink {
 public:
  Link(bool software, DiagramTimes times) : software_(software) { pool_.emplace(*this, times, kProcesses); }

  ~Link() override {
    pool_.reset();  // kills every process it has
    alive_.reset();
    for (auto& [id, process] : processes_) {
      if (!process->reaped) ::kill(-process->pid, SIGKILL);
    }
    // Each killed process is reaped, within a bound: one the system is slow to end is left to
    // the system.
    auto until = g_get_monotonic_time() + kReapAtEndMs * 1000;
    for (auto& [id, process] : processes_) {
      if (process->reaped) continue;
      if (process->pidfd.valid()) {
        pollfd p{process->pidfd.get(), POLLIN, 0};
        auto left = std::max<gint64>(0, (until - g_get_monotonic_time()) / 1000);
        while (::poll(&p, 1, static_cast<int>(left)) < 0 && errno == EINTR) {
        }
      }
      int status = 0;
      if (process->pidfd.valid()) ::waitpid(process->pid, &status, WNOHANG);
    }
    processes_.clear();
    for (auto& [id, fire] : timers_) g_source_remove(static_cast<guint>(id));
  }

  void draw(DiagramRequest request, Answer done) { pool_->draw(std::move(request), std::move(done)); }

  Result<ProcessId> start() override {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
      return Err("no socket pair: " + os_error_text(errno));
    UniqueFd ours(pair[0]);
    UniqueFd theirs(pair[1]);
    auto env = child_environment();
    // This very program, even when an update has replaced its file since it started: the two
    // sides speak the same version.
    std::vector<char*> argv{const_cast<char*>("/proc/self/exe"), const_cast<char*>(kDiagramProcessArg)};
    if (software_) argv.push_back(const_cast<char*>(kDiagramSoftwareArg));
    argv.push_back(nullptr);
    pid_t pid = -1;
    {
      SpawnSetup s;
      // The socket is its standard input and output; its error stream is ours; nothing else.
      posix_spawn_file_actions_adddup2(&s.actions, theirs.get(), STDIN_FILENO);
      posix_spawn_file_actions_adddup2(&s.actions, theirs.get(), STDOUT_FILENO);
      posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
      // A process group of its own, which the engine's processes it starts join; signals as
      // a new program has them.
      sigset_t none, all;
      sigemptyset(&none);
      sigfillset(&all);
      posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
      posix_spawnattr_setpgroup(&s.attr, 0);
      posix_spawnattr_setsigmask(&s.attr, &none);
      posix_spawnattr_setsigdefault(&s.attr, &all);
      int rc = ::posix_spawn(&pid, argv[0], &s.actions, &s.attr, argv.data(), env.get());
      if (rc != 0) return Err(os_error_text(rc));
    }
    theirs.reset();
    auto process = std::make_unique<Process>();
    process->pid = pid;
    process->pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    GError* error = nullptr;
    auto socket = adopt_ref(g_socket_new_from_fd(ours.get(), &error));
    if (!socket) {
      std::string why = error && error->message ? error->message : "unknown";
      g_clear_error(&error);
      ::kill(-pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
      return Err(why);
    }
    (void)ours.release();  // the socket has it now
    ProcessId id = ++last_id_;
    process->socket = add_ref(socket.get());
    process->stream = adopt_ref(G_IO_STREAM(g_socket_connection_factory_create_connection(socket.get())));
    process->cancel = adopt_ref(g_cancellable_new());
    // Its end: with a pidfd it is seen before the process is reaped, so its group is killed
    // while its leader's id is still its own.
    auto watch = std::make_unique<Call>(Call{alive_, this, id});
    if (process->pidfd.valid()) {
      process->exit_source = g_unix_fd_add_full(G_PRIORITY_DEFAULT, process->pidfd.get(), G_IO_IN, &on_exit_fd,
                                                watch.release(), &free_call);
    } else {
      process->exit_source =
          g_child_watch_add_full(G_PRIORITY_DEFAULT, pid, &on_child_exit, watch.release(), &free_call);
    }
    processes_.emplace(id, std::move(process));
    read_more(id);
    return id;
  }

  void send(ProcessId id, std::string line) override {
    Process* process = heard(id);
    if (!process) return;
    auto* out = g_io_stream_get_output_stream(process->stream.get());
    auto write = std::make_unique<WriteCall>(WriteCall{std::move(line)});
    const auto& bytes = write->bytes;
    g_output_stream_write_all_async(out, bytes.data(), bytes.size(), G_PRIORITY_DEFAULT, process->cancel.get(),
                                    &on_written, write.release());
  }

  void close_input(ProcessId id) override {
    // A read is pending on this side, so the stream itself cannot be closed: the socket's
    // sending side is.
    if (Process* process = heard(id)) g_socket_shutdown(process->socket.get(), FALSE, TRUE, nullptr);
  }

  void kill(ProcessId id) override {
    auto it = processes_.find(id);
    if (it == processes_.end()) return;
    Process& process = *it->second;
    if (process.heard) {
      process.heard = false;
      g_cancellable_cancel(process.cancel.get());
      process.stream.reset();
      process.socket.reset();
    }
    if (!process.reaped) ::kill(-process.pid, SIGKILL);
  }

  Clock::time_point now() const override { return Clock::now(); }

  TimerId after(std::chrono::milliseconds wait, std::function<void()> fire) override {
    guint id = g_timeout_add(static_cast<guint>(std::max<long long>(wait.count(), 0)), &on_timer, this);
    timers_.emplace(id, std::move(fire));
    return id;
  }

  void cancel(TimerId timer) override {
    if (timers_.erase(timer)) g_source_remove(static_cast<guint>(timer));
  }

 private:
  struct Process {
    pid_t pid = -1;
    UniqueFd pidfd;
    guint exit_source = 0;
    GRef<GSocket> socket;
    GRef<GIOStream> stream;
    GRef<GCancellable> cancel;
    LineReader reader{kMaxAnswerLine};
    bool heard = true;  // until it is killed: what it says reaches the pool
    bool reaped = false;

    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() {
      if (exit_source) g_source_remove(exit_source);
      if (cancel) g_cancellable_cancel(cancel.get());
    }
  };

  // What a callback is matched with: this link, while it lives, and the process.
  struct Call {
    std::weak_ptr<bool> alive;
    Link* link;
    ProcessId id;
  };
  struct WriteCall {
    std::string bytes;
  };

  static void free_call(gpointer p) { std::unique_ptr<Call> call(static_cast<Call*>(p)); }

  Process* heard(ProcessId id) {
    auto it = processes_.find(id);
    return it != processes_.end() && it->second->heard ? it->second.get() : nullptr;
  }

  void read_more(ProcessId id) {
    Process* process = heard(id);
    if (!process) return;
    auto* in = g_io_stream_get_input_stream(process->stream.get());
    auto call = std::make_unique<Call>(Call{alive_, this, id});
    g_input_stream_read_bytes_async(in, kReadChunk, G_PRIORITY_DEFAULT, process->cancel.get(), &on_read,
                                    call.release());
  }

  static void on_read(GObject* stream, GAsyncResult* result, gpointer p) {
    std::unique_ptr<Call> call(static_cast<Call*>(p));
    GError* error = nullptr;
    std::unique_ptr<GBytes, BytesUnref> bytes(g_input_stream_read_bytes_finish(G_INPUT_STREAM(stream), result, &error));
    g_clear_error(&error);
    if (call->alive.expired()) return;
    Link* link = call->link;
    Process* process = link->heard(call->id);
    // At its end (or a failed read) the process's exit is what counts.
    if (!process || !bytes || g_bytes_get_size(bytes.get()) == 0) return;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    auto lines = process->reader.feed(std::string_view(data, size));
    if (!lines) return link->pool_->on_fault(call->id, lines.error());
    for (const auto& line : *lines) {
      link->pool_->on_line(call->id, line);
      // Ended for what it said: the rest of what it said is not heard.
      if (!link->heard(call->id)) return;
    }
    link->read_more(call->id);
  }

  static void on_written(GObject* stream, GAsyncResult* result, gpointer p) {
    std::unique_ptr<WriteCall> write(static_cast<WriteCall*>(p));
    GError* error = nullptr;
    // A failed write means the process has ended or is ending: its end says so.
    (void)g_output_stream_write_all_finish(G_OUTPUT_STREAM(stream), result, nullptr, &error);
    g_clear_error(&error);
  }

  // The process has ended and is not reaped yet: the rest of its group is killed (its id
  // cannot have been taken by another group meanwhile), then it is reaped.
  static gboolean on_exit_fd(gint, GIOCondition, gpointer p) {
    auto* call = static_cast<Call*>(p);
    Link* link = call->link;
    auto it = link->processes_.find(call->id);
    if (it == link->processes_.end()) return G_SOURCE_REMOVE;
    Process& process = *it->second;
    ::kill(-process.pid, SIGKILL);
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(process.pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r == 0) return G_SOURCE_CONTINUE;  // not reapable yet
    process.exit_source = 0;
    link->ended(call->id, status);
    return G_SOURCE_REMOVE;
  }

  // Without a pidfd (an old kernel), GLib reaps it first: its group is killed after.
  static void on_child_exit(GPid pid, gint status, gpointer p) {
    auto* call = static_cast<Call*>(p);
    Link* link = call->link;
    auto it = link->processes_.find(call->id);
    if (it == link->processes_.end()) return;
    ::kill(-pid, SIGKILL);
    it->second->exit_source = 0;
    link->ended(call->id, status);
  }

  void ended(ProcessId id, int status) {
    auto it = processes_.find(id);
    bool was_heard = it->second->heard;
    it->second->reaped = true;
    processes_.erase(it);
    if (was_heard) pool_->on_exit(id, how_it_ended(status));
  }

  static gboolean on_timer(gpointer self) {
    auto* link = static_cast<Link*>(self);
    auto it = link->timers_.find(g_source_get_id(g_main_current_source()));
    if (it == link->timers_.end()) return G_SOURCE_REMOVE;
    auto fire = std::move(it->second);
    link->timers_.erase(it);
    fire();
    return G_SOURCE_REMOVE;
  }

  bool software_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::map<ProcessId, std::unique_ptr<Process>> processes_;
  std::map<TimerId, std::function<void()>> timers_;
  ProcessId last_id_ = 0;
  std::optional<DiagramPool> pool_;
};

DiagramProcess::DiagramProcess(bool software_rendering, DiagramTimes times)
    : link_(std::make_unique<Link>(software_rendering, times)) {}

DiagramProcess::~DiagramProcess() = default;

void DiagramProcess::draw(DiagramRequest request, Answer done) {
  if (!g_utf8_validate(request.source.data(), static_cast<gssize>(request.source.size()), nullptr))
    return done(Err("The diagram is not valid text"));
  // As the process would read it: a source that escapes past the line it reads is not sent.
  DiagramAsk ask{std::numeric_limits<unsigned long long>::max(), request.source, request.dark, request.scale,
                 request.width};
  if (encode_ask(ask).size() > kMaxAskLine) return done(Err("The diagram is too long to draw"));
  link_->draw(std::move(request), std::move(done));
}

}  // namespace lumivane::shell
