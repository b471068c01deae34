/*
 * Serves HTTP on loopback for tests. The constructor binds an OS-chosen port and starts an
 * acceptor thread, which gives each connection its own thread. That thread reads one request,
 * records it, picks a reply scripted by method and path, and writes it. Requests, scripts and the
 * stopping flag live in Impl under one mutex; its condition variable wakes request waiters and
 * replies that are delayed or held. The destructor sets stopping and signals the eventfd, which
 * ends every poll, then joins the acceptor before the connection threads. Replies can be delayed,
 * never sent, or stall mid-body until the server stops.
 */
#include "http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "core/http.hpp"

// Plain sockets rather than a server library: Debian's cpp-httplib needs its shared library
// linked, and a test server that can go silent or stall mid-body is simpler to own outright.
// Every answer closes its connection, so there is no keep-alive state to get wrong.

namespace lumivane::testing {
namespace {

// The cast to unsigned char keeps tolower defined for bytes above 127.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Pairs are split at '&'. Empty pairs are skipped, a key without '=' gets an empty value, and a
// later duplicate overwrites an earlier one: "a=1&&b" gives {a:"1", b:""}. The `<=` bound also
// reads the pair after the last '&'.
std::map<std::string, std::string> decode_pairs(std::string_view text) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view pair = text.substr(start, end - start);
    if (!pair.empty()) {
      auto eq = pair.find('=');
      std::string_view k = pair.substr(0, eq), v = eq == std::string_view::npos ? "" : pair.substr(eq + 1);
      out[percent_decode(k, true)] = percent_decode(v, true);
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

// The name is compared case-insensitively, and the first matching header wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  auto want = lower(name);
  for (const auto& [k, v] : headers) {
    if (lower(k) == want) return v;
  }
  return std::nullopt;
}

std::map<std::string, std::string> RecordedRequest::query_params() const { return decode_pairs(query); }
std::map<std::string, std::string> RecordedRequest::form() const { return decode_pairs(body); }

Reply Reply::json(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::text(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = "text/plain; charset=utf-8";
  return r;
}

Reply Reply::redirect(int status, std::string location) {
  Reply r;
  r.status = status;
  r.content_type.clear();
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

struct HttpTestServer::Impl {
  // Replies are served in order, and the last one repeats once they run out; a handler, when set,
  // answers every request instead.
  struct Script {
    std::vector<Reply> replies;
    std::size_t next = 0;
    Handler handler;
  };

  int listen_fd = -1;
  int stop_fd = -1;  // eventfd: readable once the server stops
  std::thread acceptor;
  std::mutex mu;
  mutable std::condition_variable cv;
  bool stopping = false;
  std::vector<std::thread> connections;
  std::vector<RecordedRequest> requests;
  std::map<std::pair<std::string, std::string>, Script> scripts;

  // Waits until fd is readable; false when the server stops first.
  bool wait_readable(int fd) {
    // The stop eventfd is never read, so once it is written every later wait returns false, even
    // if fd is also readable. EINTR retries the poll.
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    for (;;) {
      int r = ::poll(p, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || p[1].revents) return false;
      return true;
    }
  }

  // Sleeps for d unless the server stops first.
  void pause(std::chrono::milliseconds d) {
    // Waiting on cv rather than sleeping lets the destructor's notify cut the delay short.
    std::unique_lock lock(mu);
    cv.wait_for(lock, d, [&] { return stopping; });
  }

  void hold_until_stop() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return stopping; });
  }

  void accept_loop() {
    while (wait_readable(listen_fd)) {
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept is retried. The stopping check under mu makes sure no connection thread is
      // added once the destructor has begun.
      if (fd < 0) continue;
      std::lock_guard lock(mu);
      if (stopping) {
        ::close(fd);
        break;
      }
      connections.emplace_back([this, fd] {
        serve(fd);
        ::close(fd);
      });
    }
  }

  // Reads more bytes into buf; false at end of stream, on error or when stopping.
  bool read_more(int fd, std::string& buf) {
    if (!wait_readable(fd)) return false;
    char chunk[16384];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  bool read_request(int fd, RecordedRequest& req) {
    std::string buf;
    std::size_t head_end;
    // The whole head must arrive before parsing. The request line splits at its first and last
    // space, so a line with a single space is rejected. The path goes through percent_decode while
    // the query stays raw until query_params.
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (!read_more(fd, buf)) return false;
    }
    std::string head = buf.substr(0, head_end);
    std::string rest = buf.substr(head_end + 4);
    std::size_t line_end = head.find("\r\n");
    std::string request_line = head.substr(0, line_end);
    auto sp1 = request_line.find(' ');
    auto sp2 = request_line.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1) return false;
    req.method = request_line.substr(0, sp1);
    std::string target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    auto q = target.find('?');
    req.path = percent_decode(target.substr(0, q), false);
    if (q != std::string::npos) req.query = target.substr(q + 1);
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      std::size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      pos = e + 2;
      auto colon = line.find(':');
      // Header lines without a colon are skipped, and values are trimmed of blanks and tabs.
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      value.erase(value.find_last_not_of(" \t") + 1);
      req.headers.emplace_back(line.substr(0, colon), value);
    }
    if (auto te = req.header("Transfer-Encoding"); te && lower(*te).find("chunked") != std::string::npos) {
      return read_chunked(fd, rest, req.body);
    }
    std::size_t length = 0;
    if (auto cl = req.header("Content-Length")) length = std::stoul(*cl);
    // Bytes beyond Content-Length are dropped, and a request without that header has an empty
    // body.
    while (rest.size() < length) {
      if (!read_more(fd, rest)) return false;
    }
    req.body = rest.substr(0, length);
    return true;
  }

  bool read_chunked(int fd, std::string& buf, std::string& body) {
    for (;;) {
      std::size_t e;
      while ((e = buf.find("\r\n")) == std::string::npos) {
        if (!read_more(fd, buf)) return false;
      }
      // Each chunk is a hex size line, the data, then CRLF, so size+2 bytes are awaited. stoul
      // stops at the first non-hex character. "5\r\nhello\r\n0\r\n\r\n" gives "hello".
      std::size_t size = std::stoul(buf.substr(0, e), nullptr, 16);
      buf.erase(0, e + 2);
      while (buf.size() < size + 2) {
        if (!read_more(fd, buf)) return false;
      }
      body += buf.substr(0, size);
      buf.erase(0, size + 2);
      if (size == 0) return true;  // trailers are not used by any client here
    }
  }

  Reply choose(const RecordedRequest& req) {
    Handler handler;
    Reply reply;
    {
      std::lock_guard lock(mu);
      // The request is recorded and waiters notified before any reply is chosen, including a 404.
      requests.push_back(req);
      cv.notify_all();
      auto it = scripts.find({req.method, req.path});
      // An exact method match wins over "*". With neither, the answer is 404 with no content type.
      if (it == scripts.end()) it = scripts.find({"*", req.path});
      if (it == scripts.end()) {
        reply.status = 404;
        reply.content_type.clear();
        return reply;
      }
      Script& s = it->second;
      if (s.handler) {
        handler = s.handler;
      } else {
        reply = s.replies[std::min(s.next, s.replies.size() - 1)];
        ++s.next;
        return reply;
      }
    }
    // The handler runs outside the lock, so it can call back into the server (requests() takes mu)
    // and a slow handler does not block other connections.
    return handler(req);
  }

  static bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      // MSG_NOSIGNAL makes a closed peer produce an error instead of SIGPIPE ending the test
      // process.
      ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void serve(int fd) {
    RecordedRequest req;
    if (!read_request(fd, req)) return;
    Reply reply = choose(req);
    if (reply.delay.count() > 0) pause(reply.delay);
    if (reply.never_answer) {
      hold_until_stop();
      return;
    }
    std::string head = "HTTP/1.1 " + http_status_text(reply.status) + "\r\n";
    if (!reply.content_type.empty()) head += "Content-Type: " + reply.content_type + "\r\n";
    for (const auto& [k, v] : reply.headers) head += k + ": " + v + "\r\n";
    // A stalled body announces one byte more than it sends, so the client keeps waiting until the
    // server stops. HEAD keeps the header but sends no body.
    std::size_t announced = reply.body.size() + (reply.stall_body ? 1 : 0);
    if (!reply.no_content_length) head += "Content-Length: " + std::to_string(announced) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (!send_all(fd, head)) return;
    if (req.method != "HEAD" && !send_all(fd, reply.body)) return;
    if (reply.stall_body) {
      hold_until_stop();
      return;
    }
    ::shutdown(fd, SHUT_WR);
    // Let the client read everything before the close; it closes its end when done.
    std::string drain;
    while (read_more(fd, drain)) drain.clear();
  }
};

HttpTestServer::HttpTestServer() : impl_(std::make_unique<Impl>()) {
  impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  impl_->stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (impl_->listen_fd < 0 || impl_->stop_fd < 0) throw std::runtime_error("test server: no socket");
  int one = 1;
  ::setsockopt(impl_->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname then reads the chosen port back.
  addr.sin_port = 0;
  if (::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl_->listen_fd, 64) != 0) {
    throw std::runtime_error("test server: cannot listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

HttpTestServer::~HttpTestServer() {
  {
    std::lock_guard lock(impl_->mu);
    // Setting stopping under mu makes accept_loop's check see it; the notify wakes paused and held
    // connections, and the eventfd write wakes every poll.
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  std::uint64_t one = 1;
  (void)!::write(impl_->stop_fd, &one, sizeof one);
  impl_->acceptor.join();
  // No new connection threads can start now.
  for (auto& t : impl_->connections) t.join();
  ::close(impl_->listen_fd);
  ::close(impl_->stop_fd);
}

std::string HttpTestServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void HttpTestServer::reply(const std::string& method, const std::string& path, std::vector<Reply> replies) {
  // An empty list is refused because choose indexes replies.size()-1. A new script replaces any
  // existing one for the same method and path and starts again from its first reply.
  if (replies.empty()) throw std::invalid_argument("test server: a script needs at least one reply");
  std::lock_guard lock(impl_->mu);
  impl_->scripts[{method, path}] = Impl::Script{std::move(replies), 0, nullptr};
}

void HttpTestServer::reply(const std::string& method, const std::string& path, Reply reply) {
  this->reply(method, path, std::vector<Reply>{std::move(reply)});
}

void HttpTestServer::handle(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->scripts[{method, path}] = Impl::Script{{}, 0, std::move(handler)};
}

std::vector<RecordedRequest> HttpTestServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

std::vector<RecordedRequest> HttpTestServer::requests_to(std::string_view path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : requests()) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

bool HttpTestServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  // The count covers every request recorded since the last clear, unmatched ones included.
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->requests.size() >= n; });
}

void HttpTestServer::clear_requests() {
  // Scripts and their reply positions are left as they are.
  std::lock_guard lock(impl_->mu);
  impl_->requests.clear();
}

}  // namespace lumivane::testing
