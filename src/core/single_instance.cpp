/*
 * Decides which start of the program runs for a data folder and carries later starts' command
 * lines to that one. InstanceClaim::claim checks the folder and the lock file, then either wins a
 * non-blocking flock and binds the Unix socket, or connects to the socket and sends an encoded
 * HandOver, retrying until its patience ends. The winner's InstanceLock::Impl owns the folder,
 * lock, listener and eventfd descriptors. serve starts one thread in Impl::run that accepts,
 * reads, decodes and delivers each hand-over, and halt wakes that thread through the eventfd,
 * joins it and removes the socket.
 */
#include "core/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "core/fd.hpp"
#include "core/paths.hpp"

namespace lumivane {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A later start that has connected gets this long to send its whole message.
constexpr auto kPeerTimeout = 2s;
// How often a start looks again while the lock's holder is starting or ending.
constexpr auto kRetryInterval = 50ms;
// The one byte the holder sends back after delivering; the sender counts a hand-over as done only
// when it reads exactly this byte.
constexpr char kAnswer = 'K';

// Milliseconds left for poll, clamped at 0: a passed deadline gives a poll that returns at once,
// where a negative count would make poll wait forever.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// The socket's address inside the folder held open as `dirfd`: through /proc, so that a long
// data folder path still fits the address and the name cannot be redirected by a rename of
// a parent folder meanwhile.
Result<sockaddr_un> socket_address(int dirfd, const std::filesystem::path& dir) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = "/proc/self/fd/" + std::to_string(dirfd) + "/" + kInstanceSocketName;
  // With the folder on descriptor 5 the address is "/proc/self/fd/5/.lumivane-instance.sock", 39
  // bytes, whatever the folder's own path. Only without a searchable /proc/self/fd is the plain
  // path used and can hit the size check, whose >= leaves room for the NUL.
  if (::access("/proc/self/fd", X_OK) != 0) path = (dir / kInstanceSocketName).string();
  if (path.size() >= sizeof addr.sun_path)
    return Err("The data folder's path is too long for a socket: " + dir.string());
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

bool peer_is_this_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

// Waits for `events` on `fd` until the deadline; false on time-out, on error or when `stop`
// (an eventfd, when given) is signalled.
bool wait_for(int fd, short events, Clock::time_point deadline, int stop = -1) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {stop, POLLIN, 0}};
    // Each pass asks poll for what remains of the deadline, so a retry after EINTR does not
    // restart the wait.
    int n = ::poll(fds, stop >= 0 ? 2 : 1, remaining_ms(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (stop >= 0 && fds[1].revents) return false;
    // Hang-up and error count as ready, so the caller's next send or recv meets the closed peer at
    // once instead of waiting out the deadline.
    return (fds[0].revents & (events | POLLHUP | POLLERR)) != 0;
  }
}

Result<void> check_private_folder(int dirfd, const std::filesystem::path& dir) {
  struct stat st {};
  if (::fstat(dirfd, &st) != 0) return Err(os_error_text(errno));
  // The folder must belong to the effective user and carry neither group nor other write bits;
  // read and search bits for others are allowed.
  if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Err("The data folder " + dir.string() +
               " is not private to this user (it must be owned by you and writable by no one else)");
  }
  return {};
}

// One attempt to give `message` to the lock's holder; it has answered once it sent kAnswer.
Result<void> try_hand_over(const sockaddr_un& addr, const std::string& message, Clock::time_point deadline) {
  UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) return Err(os_error_text(errno));
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return Err(os_error_text(errno));
  }
  if (!peer_is_this_user(sock.get())) return Err("The program listening in the data folder is not yours");
  // Non-blocking from here, so each send and recv below is bounded by wait_for and the deadline;
  // MSG_NOSIGNAL turns a peer that closed early into an error instead of a signal.
  int flags = ::fcntl(sock.get(), F_GETFL);
  ::fcntl(sock.get(), F_SETFL, flags | O_NONBLOCK);
  std::size_t sent = 0;
  while (sent < message.size()) {
    ssize_t n = ::send(sock.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!wait_for(sock.get(), POLLOUT, deadline)) return Err("The running program did not take the hand-over");
    } else {
      return Err(os_error_text(errno));
    }
  }
  ::shutdown(sock.get(), SHUT_WR);
  // Shutting down the write side just above ends the message: the holder's reader takes recv
  // returning 0 as the whole message. A zero read, a wrong byte or another error all end in the
  // last return.
  for (;;) {
    char answer = 0;
    ssize_t n = ::recv(sock.get(), &answer, 1, 0);
    if (n == 1 && answer == kAnswer) return {};
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!wait_for(sock.get(), POLLIN, deadline)) return Err("The running program did not answer");
      continue;
    }
    return Err("The running program closed the hand-over without answering");
  }
}

}  // namespace

// ---- wire form ----

std::string encode_hand_over(const HandOver& h) {
  // Example: cwd "/home/u" and args {"lv", ""} give "/home/u\0lv\0\0"; an empty argument survives
  // as an empty piece.
  std::string out = h.cwd;
  out += '\0';
  for (const auto& a : h.args) {
    out += a;
    out += '\0';
  }
  return out;
}

Result<HandOver> decode_hand_over(std::string_view bytes) {
  // The trailing NUL means every find below succeeds; a lone "\0" decodes to an empty cwd and no
  // arguments.
  if (bytes.empty() || bytes.back() != '\0') return Err("A hand-over must end with a NUL byte");
  HandOver h;
  bool first = true;
  std::size_t start = 0;
  while (start < bytes.size()) {
    auto end = bytes.find('\0', start);
    std::string piece(bytes.substr(start, end - start));
    if (first) {
      h.cwd = std::move(piece);
      first = false;
    } else {
      h.args.push_back(std::move(piece));
    }
    start = end + 1;
  }
  return h;
}

// ---- the lock ----

struct InstanceLock::Impl {
  UniqueFd dir;
  UniqueFd lock;
  UniqueFd listener;
  UniqueFd stop;
  // The serving thread holds a raw pointer to this Impl; the destructor's halt joins it before any
  // member is destroyed.
  std::thread thread;

  ~Impl() { halt(); }

  // The thread is woken and joined before the listener is closed, so run never polls a closed
  // descriptor. A second call, from stop_serving and then the destructor, finds nothing left to
  // do.
  void halt() {
    if (thread.joinable()) {
      std::uint64_t one = 1;
      (void)!::write(stop.get(), &one, sizeof one);
      thread.join();
    }
    if (listener.valid()) {
      listener.reset();
      // Only the lock's holder may remove the socket file; it still holds the lock here.
      ::unlinkat(dir.get(), kInstanceSocketName, 0);
    }
  }

  // Serves one connection at a time; a stranger, or a message that is too big, too slow or
  // malformed, is skipped and the loop goes back to poll.
  void run(const std::function<void(HandOver)>& deliver) {
    for (;;) {
      pollfd fds[2] = {{listener.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || fds[1].revents) return;
      UniqueFd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!conn.valid()) continue;
      if (!peer_is_this_user(conn.get())) continue;
      auto message = read_message(conn.get());
      if (!message) continue;
      auto decoded = decode_hand_over(*message);
      if (!decoded) continue;
      // deliver runs before the answer is sent, so the waiting start returns only after deliver
      // has returned, and a slow deliver uses up that start's patience.
      deliver(std::move(*decoded));
      (void)::send(conn.get(), &kAnswer, 1, MSG_NOSIGNAL);
    }
  }

  // The whole message, or nothing when the peer stalls, sends too much or the lock stops.
  std::optional<std::string> read_message(int fd) {
    // One deadline for the whole message, so a peer trickling bytes cannot hold the thread longer
    // than kPeerTimeout; the size check after each append keeps at most one buffer beyond
    // kMaxHandOverBytes.
    auto deadline = Clock::now() + kPeerTimeout;
    std::string data;
    char buf[65536];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n == 0) return data;
      if (n > 0) {
        data.append(buf, static_cast<std::size_t>(n));
        if (data.size() > kMaxHandOverBytes) return std::nullopt;
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN || !wait_for(fd, POLLIN, deadline, stop.get())) return std::nullopt;
    }
  }
};

InstanceLock::InstanceLock(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InstanceLock::InstanceLock(InstanceLock&&) noexcept = default;
InstanceLock& InstanceLock::operator=(InstanceLock&&) noexcept = default;
InstanceLock::~InstanceLock() = default;

void InstanceLock::serve(std::function<void(HandOver)> deliver) {
  // Does nothing without an Impl, while already serving, or once stop_serving has closed the
  // listener, so no call starts a second thread.
  if (!impl_ || impl_->thread.joinable() || !impl_->listener.valid()) return;
  impl_->thread = std::thread([impl = impl_.get(), deliver = std::move(deliver)] { impl->run(deliver); });
}

void InstanceLock::stop_serving() {
  // The socket file is removed, so later starts fail to connect and retry until their patience
  // runs out while this lock stays held.
  if (impl_) impl_->halt();
}

Result<InstanceClaim> InstanceClaim::claim(const std::filesystem::path& data_dir, const HandOver& mine,
                                           std::chrono::milliseconds patience) {
  LV_TRY_VOID(create_private_dir(data_dir), "Failed to create the data folder: ");
  auto impl = std::make_unique<InstanceLock::Impl>();
  impl->dir = UniqueFd(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!impl->dir.valid()) return Err("Failed to open the data folder: " + os_error_text(errno));
  LV_TRY_VOID(check_private_folder(impl->dir.get(), data_dir));

  // O_NOFOLLOW refuses a symbolic link in place of the lock file, and the fstat below refuses
  // anything but a regular file owned by this user.
  impl->lock = UniqueFd(::openat(impl->dir.get(), kInstanceLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!impl->lock.valid()) return Err("Failed to open the instance lock: " + os_error_text(errno));
  struct stat st {};
  if (::fstat(impl->lock.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    return Err("The instance lock in the data folder is not a file of yours");
  }
  auto addr = LV_TRY(socket_address(impl->dir.get(), data_dir));

  std::string message = encode_hand_over(mine);
  if (message.size() > kMaxHandOverBytes) return Err("The command line is too long to hand over");
  auto deadline = Clock::now() + patience;
  std::string last = "no answer";
  for (;;) {
    if (::flock(impl->lock.get(), LOCK_EX | LOCK_NB) == 0) break;
    // EWOULDBLOCK means another instance holds the lock and a hand-over is tried; EINTR also leads
    // there and to a fresh flock on the next pass.
    if (errno != EWOULDBLOCK && errno != EINTR) return Err("Failed to take the instance lock: " + os_error_text(errno));
    auto handed = try_hand_over(addr, message, deadline);
    if (handed) return InstanceClaim{};
    last = handed.error();
    if (Clock::now() >= deadline) {
      return Err("Lumivane is already running for this user but does not answer (" + last + ")");
    }
    std::this_thread::sleep_for(kRetryInterval);
  }

  // This start runs. A socket left by an instance that ended without removing it is replaced.
  ::unlinkat(impl->dir.get(), kInstanceSocketName, 0);
  impl->listener = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!impl->listener.valid()) return Err("Failed to listen for later starts: " + os_error_text(errno));
  if (::bind(impl->listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl->listener.get(), 16) != 0) {
    return Err("Failed to listen for later starts: " + os_error_text(errno));
  }
  impl->stop = UniqueFd(::eventfd(0, EFD_CLOEXEC));
  if (!impl->stop.valid()) return Err("Failed to listen for later starts: " + os_error_text(errno));
  InstanceClaim claim;
  claim.lock = InstanceLock(std::move(impl));
  return claim;
}

}  // namespace lumivane
