#include "shell/diagrams.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "core/environment.hpp"
#include "core/fd.hpp"
#include "core/logger.hpp"
#include "shell/diagram_wire.hpp"
#include "shell/gobject_ref.hpp"
#include "shell/library_order.hpp"
#include "shell/rendering.hpp"

namespace lumivane::shell {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kTarget = "lumivane_lib::diagrams";
// A picture's line: its PNG (at most diagram_process.cpp's bound) in base64, and a little more.
constexpr std::size_t kMaxLine = 16u << 20;
constexpr gsize kReadChunk = 256 * 1024;
// A process that ends before it has drawn anything is started again after a wait that
// doubles each time; after this many in a row the drawings waiting are answered "later"
// (the page asks again once the window rests, which starts it once more).
constexpr int kEndsBeforeGivingUp = 4;
constexpr std::chrono::milliseconds kFirstWait = 250ms;
// A process told to end (its input closed) that has not ended after this is killed.
constexpr guint kEndGraceMs = 5'000;

guint add_timeout(std::chrono::milliseconds after, GSourceFunc fn, gpointer data) {
  return g_timeout_add(static_cast<guint>(after.count()), fn, data);
}

void remove_source(guint& id) {
  if (id) g_source_remove(id);
  id = 0;
}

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

}  // namespace

DiagramTimes diagram_times_from_environment() {
  DiagramTimes times;
  if (auto ms = ms_from_process_environment("LUMIVANE_DIAGRAM_TIME_MS")) times.draw = *ms;
  if (auto ms = ms_from_process_environment("LUMIVANE_DIAGRAM_LOAD_MS")) times.load = *ms;
  if (auto ms = ms_from_process_environment("LUMIVANE_DIAGRAM_REST_MS")) times.rest = *ms;
  return times;
}

struct DiagramProcess::State : std::enable_shared_from_this<DiagramProcess::State> {
  enum class Phase { Off, Starting, Ready, Drawing };

  // What a callback is matched with: the process it was started for, while this still serves.
  struct Call {
    std::weak_ptr<State> state;
    unsigned generation;
  };
  struct WriteCall {
    Call call;
    std::string bytes;
  };

  bool software;
  DiagramTimes times;
  DiagramQueue queue;
  Phase phase = Phase::Off;
  unsigned generation = 0;
  GRef<GSubprocess> child;
  GRef<GIOStream> link;       // both ways, over a socket pair
  GRef<GCancellable> cancel;  // the current process's reads, write and wait
  LineReader reader{kMaxLine};
  std::uint64_t in_flight = 0;  // the drawing asked of it
  Clock::time_point since{};
  int ends = 0;  // ends of a process in a row with no drawing answered
  guint deadline = 0;
  guint rest = 0;
  guint wait = 0;

  State(bool s, DiagramTimes t) : software(s), times(t), queue(t) {}

  ~State() {
    remove_source(wait);
    end_child();
  }

  Call call() { return Call{weak_from_this(), generation}; }

  static std::shared_ptr<State> live(const Call& call) {
    auto state = call.state.lock();
    return state && state->generation == call.generation ? state : nullptr;
  }

  std::chrono::milliseconds took() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
  }

  void pump() {
    if (phase == Phase::Starting || phase == Phase::Drawing || wait) return;
    if (!queue.waiting()) return rest_soon();
    remove_source(rest);
    if (phase == Phase::Off) return start_child();
    auto next = queue.start();
    if (!next) return rest_soon();
    phase = Phase::Drawing;
    in_flight = next->id;
    since = Clock::now();
    deadline = add_timeout(next->limit, &on_draw_deadline, this);
    send(encode_ask(DiagramAsk{next->id, next->request->source, next->request->dark, next->request->scale}));
  }

  void rest_soon() {
    if (phase == Phase::Ready && !rest) rest = add_timeout(times.rest, &on_rest, this);
  }

  void start_child() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
      return could_not_start("no socket pair: " + os_error_text(errno));
    UniqueFd ours(pair[0]);
    int theirs_in = pair[1];
    int theirs_out = ::fcntl(theirs_in, F_DUPFD_CLOEXEC, 3);
    if (theirs_out < 0) {
      ::close(theirs_in);
      return could_not_start("no descriptor: " + os_error_text(errno));
    }
    GError* error = nullptr;
    GRef<GSubprocess> process;
    {
      auto launcher = adopt_ref(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE));
      auto env = child_environment();
      g_subprocess_launcher_set_environ(launcher.get(), env.get());
      g_subprocess_launcher_take_stdin_fd(launcher.get(), theirs_in);
      g_subprocess_launcher_take_stdout_fd(launcher.get(), theirs_out);
      // This very program, even when an update has replaced its file since it started: the
      // two sides speak the same version.
      std::vector<const gchar*> argv{"/proc/self/exe", kDiagramProcessArg};
      if (software) argv.push_back(kDiagramSoftwareArg);
      argv.push_back(nullptr);
      process = adopt_ref(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &error));
    }  // the launcher closes the process's ends here
    if (!process) {
      std::string why = error && error->message ? error->message : "unknown";
      g_clear_error(&error);
      return could_not_start(why);
    }
    auto socket = adopt_ref(g_socket_new_from_fd(ours.get(), &error));
    if (!socket) {
      std::string why = error && error->message ? error->message : "unknown";
      g_clear_error(&error);
      g_subprocess_force_exit(process.get());
      return could_not_start(why);
    }
    (void)ours.release();  // the socket has it now
    ++generation;
    child = std::move(process);
    link = adopt_ref(G_IO_STREAM(g_socket_connection_factory_create_connection(socket.get())));
    cancel = adopt_ref(g_cancellable_new());
    reader = LineReader(kMaxLine);
    phase = Phase::Starting;
    since = Clock::now();
    deadline = add_timeout(times.load, &on_load_deadline, this);
    g_subprocess_wait_async(child.get(), cancel.get(), &on_exit, new Call(call()));
    read_more();
  }

  void could_not_start(const std::string& why) {
    log_warn(kTarget, "The diagram process could not be started: {}", why);
    queue.answer_all_later("The diagram process could not be started");
  }

  // The current process is let go of: nothing it says is heard any more, and it is killed.
  void end_child() {
    remove_source(deadline);
    remove_source(rest);
    ++generation;
    if (cancel) g_cancellable_cancel(cancel.get());
    if (child) g_subprocess_force_exit(child.get());
    child.reset();
    link.reset();
    cancel.reset();
    phase = Phase::Off;
  }

  // After a minute with nothing to draw: its input is closed, so it ends as it would when this
  // program ends; one that does not end soon is killed.
  void retire_child() {
    GRef<GSubprocess> process = std::move(child);
    // Its input ends (a read is pending on this side, so the stream itself cannot be closed).
    if (link) g_socket_shutdown(g_socket_connection_get_socket(G_SOCKET_CONNECTION(link.get())), FALSE, TRUE, nullptr);
    end_child();
    if (!process) return;
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, kEndGraceMs,
        +[](gpointer p) -> gboolean {
          g_subprocess_force_exit(G_SUBPROCESS(p));
          return G_SOURCE_REMOVE;
        },
        process.release(), g_object_unref);
  }

  void send(std::string line) {
    auto* out = g_io_stream_get_output_stream(link.get());
    auto* write = new WriteCall{call(), std::move(line)};
    g_output_stream_write_all_async(out, write->bytes.data(), write->bytes.size(), G_PRIORITY_DEFAULT, cancel.get(),
                                    &on_written, write);
  }

  static void on_written(GObject* stream, GAsyncResult* result, gpointer p) {
    std::unique_ptr<WriteCall> write(static_cast<WriteCall*>(p));
    GError* error = nullptr;
    // A failed write means the process has ended or is ending: its end says so.
    (void)g_output_stream_write_all_finish(G_OUTPUT_STREAM(stream), result, nullptr, &error);
    g_clear_error(&error);
  }

  void read_more() {
    auto* in = g_io_stream_get_input_stream(link.get());
    g_input_stream_read_bytes_async(in, kReadChunk, G_PRIORITY_DEFAULT, cancel.get(), &on_read, new Call(call()));
  }

  static void on_read(GObject* stream, GAsyncResult* result, gpointer p) {
    std::unique_ptr<Call> call(static_cast<Call*>(p));
    GError* error = nullptr;
    std::unique_ptr<GBytes, BytesUnref> bytes(g_input_stream_read_bytes_finish(G_INPUT_STREAM(stream), result, &error));
    g_clear_error(&error);
    auto state = live(*call);
    // At its end (or a failed read) the process's exit is what counts.
    if (!state || !bytes || g_bytes_get_size(bytes.get()) == 0) return;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    auto lines = state->reader.feed(std::string_view(data, size));
    if (!lines) return state->fault(lines.error());
    for (const auto& line : *lines) {
      state->on_line(line);
      if (!live(*call)) return;
    }
    state->read_more();
  }

  void on_line(std::string_view line) {
    auto reply = decode_reply(line);
    if (!reply) return fault(reply.error());
    if (reply->ready) {
      if (phase != Phase::Starting) return;
      remove_source(deadline);
      phase = Phase::Ready;
      return pump();
    }
    // An answer to a drawing given up on is not heard.
    if (phase != Phase::Drawing || reply->id != in_flight) return;
    remove_source(deadline);
    phase = Phase::Ready;
    ends = 0;
    queue.finish(std::move(reply->answer), took());
    pump();
  }

  // The process says what this side cannot read: it is ended as if it had crashed.
  void fault(const std::string& why) {
    log_warn(kTarget, "The diagram process was ended: {}", why);
    ended_unasked();
  }

  // The process ended (or was ended) without being asked to: what it was drawing waits again
  // (or is answered, the second time), and it is started again only when there is something
  // to draw, after a wait.
  void ended_unasked() {
    Phase was = phase;
    auto drawing_took = took();
    end_child();
    if (was == Phase::Drawing) queue.lost(drawing_took);
    if (++ends >= kEndsBeforeGivingUp) {
      ends = 0;
      queue.answer_all_later("The diagram process could not be started");
      return;
    }
    if (!queue.waiting()) return;
    wait = add_timeout(kFirstWait * (1 << (ends - 1)), &on_wait_over, this);
  }

  static void on_exit(GObject* process, GAsyncResult* result, gpointer p) {
    std::unique_ptr<Call> call(static_cast<Call*>(p));
    GError* error = nullptr;
    bool waited = g_subprocess_wait_finish(G_SUBPROCESS(process), result, &error);
    g_clear_error(&error);
    auto state = live(*call);
    if (!state || !waited) return;
    if (g_subprocess_get_if_signaled(G_SUBPROCESS(process))) {
      log_warn(kTarget, "The diagram process was killed (signal {})", g_subprocess_get_term_sig(G_SUBPROCESS(process)));
    } else {
      log_warn(kTarget, "The diagram process ended (status {})", g_subprocess_get_exit_status(G_SUBPROCESS(process)));
    }
    state->ended_unasked();
  }

  static gboolean on_draw_deadline(gpointer self_ptr) {
    auto* self = static_cast<State*>(self_ptr);
    self->deadline = 0;
    log_warn(kTarget, "The diagram process was ended: a diagram took too long to lay out");
    auto drawing_took = self->took();
    self->end_child();
    self->queue.ran_out(drawing_took);
    self->pump();
    return G_SOURCE_REMOVE;
  }

  static gboolean on_load_deadline(gpointer self_ptr) {
    auto* self = static_cast<State*>(self_ptr);
    self->deadline = 0;
    log_warn(kTarget, "The diagram process was ended: its page did not load in time");
    self->ended_unasked();
    return G_SOURCE_REMOVE;
  }

  static gboolean on_wait_over(gpointer self_ptr) {
    auto* self = static_cast<State*>(self_ptr);
    self->wait = 0;
    self->pump();
    return G_SOURCE_REMOVE;
  }

  static gboolean on_rest(gpointer self_ptr) {
    auto* self = static_cast<State*>(self_ptr);
    self->rest = 0;
    self->retire_child();
    return G_SOURCE_REMOVE;
  }
};

DiagramProcess::DiagramProcess(bool software_rendering, DiagramTimes times)
    : state_(std::make_shared<State>(software_rendering, times)) {}

DiagramProcess::~DiagramProcess() = default;

void DiagramProcess::draw(DiagramRequest request, Answer done) {
  if (!g_utf8_validate(request.source.data(), static_cast<gssize>(request.source.size()), nullptr))
    return done(Err("The diagram is not valid text"));
  state_->queue.add(std::move(request), std::move(done));
  state_->pump();
}

}  // namespace lumivane::shell
