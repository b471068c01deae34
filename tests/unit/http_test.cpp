/*
 * Tests the HTTP client in core/http.hpp against local test servers: statuses, bodies and headers
 * come back as sent, and JSON and form requests arrive byte for byte. Redirects must follow the
 * method rules and drop the Authorization header when they lead to another server. Failures must
 * be error texts that name only the origin, header values with line breaks are refused before any
 * byte is sent, and body limits, progress reports and the low-speed timeout apply. Each test
 * scripts replies with server.reply and then checks what arrived through server.requests, followed
 * by checks of the percent and form encoders and of origin parsing.
 */
#include "core/http.hpp"

#include <gtest/gtest.h>

#include "http_server.hpp"

namespace lumivane {
namespace {

using testing::HttpTestServer;
using testing::Reply;
using namespace std::chrono_literals;

TEST(Http, StatusesBodiesAndHeadersComeBackAsSent) {
  HttpTestServer server;
  // Errors and the unnamed 599 must come back as ordinary responses, not as failures; 204 is sent
  // with an empty body.
  const long statuses[] = {200, 201, 204, 400, 401, 403, 404, 409, 429, 500, 502, 503, 599};
  for (long status : statuses) {
    Reply r = Reply::json(static_cast<int>(status), status == 204 ? "" : R"({"s":)" + std::to_string(status) + "}");
    r.headers.emplace_back("X-Trace", "t-" + std::to_string(status));
    server.reply("GET", "/s/" + std::to_string(status), r);
    auto res = http_get(server.url() + "/s/" + std::to_string(status));
    ASSERT_TRUE(res.ok()) << res.error();
    EXPECT_EQ(res->status, status);
    // success() holds for exactly the 2xx range.
    EXPECT_EQ(res->success(), status >= 200 && status <= 299);
    EXPECT_EQ(res->body, r.body);
    EXPECT_EQ(res->content_type, "application/json");
    EXPECT_NE(std::find(res->headers.begin(), res->headers.end(),
                        std::pair<std::string, std::string>{"X-Trace", "t-" + std::to_string(status)}),
              res->headers.end());
    EXPECT_EQ(res->status_text(), http_status_text(status));
  }
  auto unscripted = http_get(server.url() + "/nothing");
  ASSERT_TRUE(unscripted.ok());
  // A path with no scripted reply gets a 404 with no content type.
  EXPECT_EQ(unscripted->status, 404);
  EXPECT_EQ(unscripted->content_type, "");
}

TEST(Http, StatusTexts) {
  // Known codes get their reason phrase; codes without one, such as 599 or 299, come back as the
  // bare number.
  const std::pair<long, const char*> cases[] = {
      {200, "200 OK"},
      {204, "204 No Content"},
      {400, "400 Bad Request"},
      {401, "401 Unauthorized"},
      {403, "403 Forbidden"},
      {404, "404 Not Found"},
      {413, "413 Payload Too Large"},
      {422, "422 Unprocessable Entity"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {504, "504 Gateway Timeout"},
      {599, "599"},
      {299, "299"},
  };
  for (auto [code, text] : cases) EXPECT_EQ(http_status_text(code), text);
}

TEST(Http, JsonAndFormRequestsReachTheServerExactly) {
  HttpTestServer server;
  server.reply("*", "/user/profile", Reply::json(200, "{}"));
  server.reply("POST", "/oauth2/token", Reply::json(200, "{}"));

  ASSERT_TRUE(http_send_json("PUT", server.url() + "/user/profile", R"({"name":"Åsa"})", "tok.en").ok());
  // With no token there is no Authorization header, and the query string survives.
  ASSERT_TRUE(http_send_json("POST", server.url() + "/user/profile?x=1", "{}", std::nullopt).ok());
  ASSERT_TRUE(http_post_form(server.url() + "/oauth2/token", {{"grant_type", "authorization_code"},
                                                              {"redirect_uri", "lumivane://auth/callback"},
                                                              {"code", "a b&c=d+é"}})
                  .ok());
  ASSERT_TRUE(http_get(server.url() + "/user/profile", {{"Authorization", "Bearer g"}}).ok());

  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].method, "PUT");
  EXPECT_EQ(sent[0].body, R"({"name":"Åsa"})");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok.en");
  // No Expect header goes out with the body.
  EXPECT_FALSE(sent[0].header("Expect").has_value());

  EXPECT_EQ(sent[1].method, "POST");
  EXPECT_EQ(sent[1].query, "x=1");
  EXPECT_FALSE(sent[1].header("Authorization").has_value());

  EXPECT_EQ(sent[2].header("Content-Type"), "application/x-www-form-urlencoded");
  // Worked example: in "a b&c=d+é" the space becomes "+", the characters "&", "=" and "+" are
  // percent-encoded, and é becomes its two UTF-8 bytes %C3%A9.
  EXPECT_EQ(sent[2].body,
            "grant_type=authorization_code&redirect_uri=lumivane%3A%2F%2Fauth%2Fcallback&code=a+b%26c%3Dd%2B%C3%A9");
  // Decoding the form on the server side gives back the original value.
  EXPECT_EQ(sent[2].form().at("code"), "a b&c=d+é");

  EXPECT_EQ(sent[3].method, "GET");
  EXPECT_EQ(sent[3].body, "");
  // A GET carries no body and no Content-Type.
  EXPECT_FALSE(sent[3].header("Content-Type").has_value());
  EXPECT_EQ(sent[3].header("Authorization"), "Bearer g");
}

TEST(Http, RedirectsFollowTheMethodRules) {
  struct Case {
    int status;
    const char* method_after;
    bool body_kept;
  };
  // 301, 302 and 303 turn the POST into a GET without a body, while 307 and 308 repeat the POST
  // with its body.
  const Case cases[] = {
      {301, "GET", false}, {302, "GET", false}, {303, "GET", false}, {307, "POST", true}, {308, "POST", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    HttpTestServer server;
    // The redirect target is relative and carries its own query.
    server.reply("POST", "/start", Reply::redirect(c.status, "/final?step=2"));
    server.reply("*", "/final", Reply::text(200, "done"));
    auto res = http_send_json("POST", server.url() + "/start", R"({"a":1})", "secret");
    ASSERT_TRUE(res.ok()) << res.error();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "done");
    EXPECT_EQ(res->content_type, "text/plain; charset=utf-8");
    auto finals = server.requests_to("/final");
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[0].method, c.method_after);
    EXPECT_EQ(finals[0].query, "step=2");
    EXPECT_EQ(finals[0].body, c.body_kept ? R"({"a":1})" : "");
    // The redirect stays on the same server, so the Authorization header goes along.
    EXPECT_EQ(finals[0].header("Authorization"), "Bearer secret");  // same origin
  }
}

TEST(Http, CredentialsDoNotFollowARedirectToAnotherServer) {
  HttpTestServer first, second;
  first.reply("GET", "/a", Reply::redirect(302, second.url() + "/b"));
  second.reply("GET", "/b", Reply::json(200, "{}"));
  auto res = http_get(first.url() + "/a", {{"Authorization", "Bearer secret"}, {"X-Other", "kept"}});
  ASSERT_TRUE(res.ok()) << res.error();
  auto at_second = second.requests_to("/b");
  ASSERT_EQ(at_second.size(), 1u);
  // The plain GET follows the redirect, but the Authorization header is dropped at the other
  // server while other headers are kept.
  EXPECT_FALSE(at_second[0].header("Authorization").has_value());
  EXPECT_EQ(at_second[0].header("X-Other"), "kept");
}

TEST(Http, FailuresAreErrorTextsWithoutPathOrQuery) {
  HttpTestServer server;
  server.reply("GET", "/loop", Reply::redirect(302, "/loop"));
  server.reply("GET", "/to-file", Reply::redirect(302, "file:///etc/passwd"));
  int closed_port;
  {
    HttpTestServer gone;
    // The server is gone when the block ends, leaving a port on which a connection is refused.
    closed_port = gone.port();
  }
  const std::string origin = server.url();
  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port);
  // Each error names the origin in parentheses but never the path or query, so "code=secret" never
  // appears; URLs that cannot be sent at all get a short text.
  const std::pair<std::string, std::string> cases[] = {
      {closed + "/oauth2/token?code=secret", "error sending request: connection refused (" + closed + ")"},
      {origin + "/loop?code=secret", "error sending request: too many redirects (" + origin + ")"},
      {origin + "/to-file", "error sending request: unsupported URL scheme in redirect (" + origin + ")"},
      {"file:///etc/passwd", "unsupported URL scheme"},
      {"ftp://127.0.0.1/x", "unsupported URL scheme"},
      {"no address at all", "invalid URL"},
      {"", "invalid URL"},
  };
  for (const auto& [url, error] : cases) {
    auto res = http_get(url);
    ASSERT_FALSE(res.ok()) << url;
    EXPECT_EQ(res.error(), error) << url;
  }
  // The redirect loop ends with "too many redirects" after 11 requests.
  EXPECT_EQ(server.requests_to("/loop").size(), 11u);  // the first request and 10 redirects
}

TEST(Http, HeaderValuesWithLineBreaksAreRefusedBeforeSending) {
  HttpTestServer server;
  // The NUL case needs the length argument, because a string literal would end at the NUL.
  const std::optional<std::string> bad_tokens[] = {"a\r\nX-Injected: 1", "a\nb", std::string("a\0b", 3)};
  for (const auto& token : bad_tokens) {
    auto res = http_send_json("POST", server.url() + "/x", "{}", token);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error(), "error sending request: invalid header value");
  }
  auto res = http_get(server.url() + "/x", {{"Bad Name", "v"}});
  ASSERT_FALSE(res.ok());
  // An invalid header name is refused as well, and none of the four attempts reached the server.
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST(Http, BodyLimitAndProgress) {
  HttpTestServer server;
  server.reply("GET", "/file", Reply::text(200, std::string(100000, 'x')));
  HttpRequest req;
  req.url = server.url() + "/file";
  std::uint64_t last_done = 0, last_total = 0;
  req.on_progress = [&](std::uint64_t done, std::uint64_t total) {
    EXPECT_GE(done, last_done);
    last_done = done;
    last_total = total;
  };
  // A limit equal to the body size passes, while one byte less fails; progress never goes
  // backwards and ends at 100000 of 100000.
  req.max_body_bytes = 100000;
  auto ok = http_send(req);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->body.size(), 100000u);
  EXPECT_EQ(last_done, 100000u);
  EXPECT_EQ(last_total, 100000u);

  req.on_progress = nullptr;
  req.max_body_bytes = 99999;
  auto too_large = http_send(req);
  ASSERT_FALSE(too_large.ok());
  EXPECT_EQ(too_large.error(), "response body too large");
}

// The low-speed limit is what ends a request to a server that has gone silent; the test
// shortens it from 60 s to 1 s.
TEST(Http, SilentServerHitsTheLowSpeedLimit) {
  HttpTestServer server;
  Reply silent;
  // The silent reply never answers at all, and the stalled one sends part of its body and then
  // stops.
  silent.never_answer = true;
  Reply stalled = Reply::text(200, "part of the body");
  stalled.stall_body = true;
  server.reply("GET", "/silent", silent);
  server.reply("GET", "/stalled", stalled);
  for (const char* path : {"/silent", "/stalled"}) {
    HttpRequest req;
    req.url = server.url() + path + std::string("?code=secret");
    req.low_speed_time = 1s;
    auto res = http_send(req);
    ASSERT_FALSE(res.ok()) << path;
    // Both cases end as a timeout that names the origin only, without "?code=secret".
    EXPECT_EQ(res.error(), "error sending request: timed out (" + server.url() + ")") << path;
  }
}

TEST(Http, Encoders) {
  const std::pair<const char*, const char*> percent[] = {
      {"lumivane://auth/callback", "lumivane%3A%2F%2Fauth%2Fcallback"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b+c*", "a%20b%2Bc%2A"},
      {"é", "%C3%A9"},
      {"", ""},
  };
  // percent_encode keeps only letters, digits and "-._~", so the space becomes %20 and "*" becomes
  // %2A.
  for (auto [in, out] : percent) EXPECT_EQ(percent_encode(in), out);
  // Form encoding differs: the space becomes "+", "*" is kept and "~" becomes %7E; an empty key
  // with the value "=" gives "=%3D".
  EXPECT_EQ(form_urlencode({{"a b", "c~d*e"}, {"", "="}}), "a+b=c%7Ed*e&=%3D");
  EXPECT_EQ(form_urlencode({}), "");
}

TEST(Http, UrlOrigins) {
  // Origins are lowercased; the default port, the user info, the path, the query and the fragment
  // are dropped; IPv6 brackets are kept; ftp passes when no scheme list is given; a URL with no
  // host is invalid.
  const std::pair<const char*, const char*> cases[] = {
      {"https://Example.COM/path?code=secret#x", "https://example.com"},
      {"HTTP://127.0.0.1:80/latest.json", "http://127.0.0.1"},
      {"https://example.com:443", "https://example.com"},
      {"https://example.com:8443/", "https://example.com:8443"},
      {"http://user:pw@host.example:81/", "http://host.example:81"},
      {"http://[::1]:9/x", "http://[::1]:9"},
      {"ftp://files.example/latest.json", "ftp://files.example"},
      {"not a url", ""},
      {"https://", ""},
      {"/relative/path", ""},
      {"file:///etc/passwd", ""},
  };
  for (auto [url, origin] : cases) {
    SCOPED_TRACE(url);
    auto o = parse_url_origin(url);
    // An empty expected origin marks a URL that must be refused as invalid.
    if (*origin == '\0') {
      ASSERT_FALSE(o);
      EXPECT_EQ(o.error(), "invalid URL");
    } else {
      ASSERT_TRUE(o) << o.error();
      EXPECT_EQ(o->text(), origin);
    }
  }
  // A scheme not asked for is named before a missing host.
  EXPECT_EQ(parse_url_origin("file:///etc/passwd", {"http", "https"}).error(), "unsupported URL scheme");
  // An uppercase scheme is accepted and lowercased when checked against the list.
  EXPECT_EQ(parse_url_origin("HTTPS://a.example", {"http", "https"})->text(), "https://a.example");
}

}  // namespace
}  // namespace lumivane
