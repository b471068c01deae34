#pragma once
// A real HTTP/1.1 server on 127.0.0.1 for tests (plain sockets, one thread per connection,
// every answer closes its connection): it stands in for the sign-in service, the
// backend, the tool library or the update host. It records every request and answers with
// scripted replies, so a test can check what the program sent and how it took each answer.
//
//   HttpTestServer server;
//   server.reply("POST", "/oauth2/token", Reply::json(200, R"({"access_token":"a"})"));
//   ... point the code under test at server.url() ...
//   auto sent = server.requests_to("/oauth2/token");
//   EXPECT_EQ(sent[0].form()["grant_type"], "authorization_code");
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace lumivane::testing {

struct RecordedRequest {
  std::string method;
  std::string path;                                          // decoded, without the query
  std::string query;                                         // raw text after "?", empty when none
  std::vector<std::pair<std::string, std::string>> headers;  // as sent
  std::string body;

  // First header of that name, compared without case.
  std::optional<std::string> header(std::string_view name) const;
  // The query, decoded; the last of repeated names wins.
  std::map<std::string, std::string> query_params() const;
  // The body read as application/x-www-form-urlencoded, decoded.
  std::map<std::string, std::string> form() const;
};

struct Reply {
  int status = 200;
  std::string body{};
  std::string content_type = "application/json";  // empty: no Content-Type header
  std::vector<std::pair<std::string, std::string>> headers{};
  std::chrono::milliseconds delay{0};  // wait this long before answering
  bool never_answer = false;           // read the request, then send nothing until the server stops
  bool stall_body = false;             // send the headers and the body, then hold back the last byte forever
  bool no_content_length = false;      // no Content-Length: the body ends when the connection closes

  static Reply json(int status, std::string body);
  static Reply text(int status, std::string body);  // text/plain; charset=utf-8
  static Reply redirect(int status, std::string location);
};

class HttpTestServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  // Listens on 127.0.0.1 at a free port until destroyed. Requests nobody scripted get
  // 404 with an empty body (and are recorded too).
  HttpTestServer();
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  std::string url() const;  // "http://127.0.0.1:<port>", no trailing slash
  int port() const { return port_; }

  // Replies for one method ("*" for any) and path (the query is not compared): played in
  // order, the last one repeating. A later call for the same pair replaces the script.
  void reply(const std::string& method, const std::string& path, std::vector<Reply> replies);
  void reply(const std::string& method, const std::string& path, Reply reply);
  // A reply computed from the request.
  void handle(const std::string& method, const std::string& path, Handler handler);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  // Waits until at least n requests have arrived (recorded when they arrive, before the reply).
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace lumivane::testing
