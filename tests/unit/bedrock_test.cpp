// The Bedrock token: the request to the backend, the shared one-slot cache behind its FIFO
// lock, and how failures are told apart. The backend is a loopback server.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "account/account_state.hpp"
#include "account/bedrock.hpp"
#include "captured_log.hpp"
#include "core/text.hpp"
#include "cut_off_reply.hpp"
#include "http_server.hpp"
#include "scoped_env.hpp"
#include "test_app.hpp"

namespace lumivane {
namespace {

using namespace std::chrono_literals;
using testing::CapturedLog;
using testing::HttpTestServer;
using testing::Reply;
using testing::ScopedEnv;
using testing::TestApp;

std::string token_reply(const std::string& token, const std::string& expires_at) {
  return R"({"token":")" + token + R"(","region":"us-east-1","expiresInSeconds":600,"expiresAt":")" + expires_at +
         R"(","extra":true})";
}

const std::string kExpiry = "2030-01-01T00:00:00+00:00";
SystemTime expiry() { return *parse_rfc3339(kExpiry); }

BedrockFetchOptions clock_at(SystemTime now) {
  BedrockFetchOptions o;
  o.now = [now] { return now; };
  return o;
}

// Holds every request in the server until the test lets go.
class Gate {
 public:
  void open() {
    {
      std::lock_guard l(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

class Bedrock : public ::testing::Test {
 protected:
  HttpTestServer server;
  ScopedEnv api{"API_BASE_URL", server.url()};
  BedrockTokenState state;
};

TEST_F(Bedrock, FirstCallAsksTheBackendAndTheNextReusesTheCache) {
  server.reply("POST", "/bedrock-token", Reply::json(200, token_reply("BR-secret-1", kExpiry)));
  CapturedLog log;
  auto t = obtain_bedrock_token("acc-token", state, "us-east-1");
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(*t, "BR-secret-1");

  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path, "/bedrock-token");
  EXPECT_EQ(sent[0].body, R"({"region":"us-east-1","expiresInSeconds":600})");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer acc-token");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  ASSERT_TRUE(state.cached_token.has_value());
  EXPECT_EQ(dump_json(state.cached_token->to_json()),
            R"({"token":"BR-secret-1","region":"us-east-1","expiresInSeconds":600,"expiresAt":")" + kExpiry + R"("})");

  const std::vector<std::string> expected = {
      "[lumivane_lib::bedrock][INFO] Generating new Bedrock token",
      "[lumivane_lib::bedrock][INFO] Generating Bedrock short-term API key",
      "[lumivane_lib::bedrock][INFO] Calling Bedrock token API: " + server.url() + "/bedrock-token",
      "[lumivane_lib::bedrock][INFO] Successfully generated Bedrock token, expires at: " + kExpiry,
  };
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << lines[i];

  auto again = obtain_bedrock_token("acc-token", state, "us-east-1");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, "BR-secret-1");
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(log.contains("[lumivane_lib::bedrock][INFO] Reusing cached Bedrock token (expires in "));
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_EQ(line.find("acc-token"), std::string::npos) << line;
  }
}

TEST_F(Bedrock, CacheBoundaryWithAFixedClock) {
  struct Case {
    std::string expires_at;
    std::chrono::nanoseconds before_expiry;  // where the clock stands on the second call
    bool reused;
    const char* log;
  } cases[] = {
      {kExpiry, 181s, true, "Reusing cached Bedrock token (expires in 181 seconds)"},
      {kExpiry, 181s + 999ms, true, "Reusing cached Bedrock token (expires in 181 seconds)"},
      {kExpiry, 180900ms, false, "Cached Bedrock token is expiring soon, generating a new one"},
      {kExpiry, 180s, false, "Cached Bedrock token is expiring soon, generating a new one"},
      {kExpiry, -5s, false, "Cached Bedrock token is expiring soon, generating a new one"},
      {"2030-01-01T00:00:00.5Z", 181s, true, "Reusing cached Bedrock token (expires in 181 seconds)"},
      {"2030-01-01T01:00:00+01:00", 181s, true, "Reusing cached Bedrock token (expires in 181 seconds)"},
      {"2029-12-31T23:59:59.9Z", 181s, false, "Cached Bedrock token is expiring soon, generating a new one"},
      // Not a date-time: never reused, and nothing said about expiry.
      {"2030-01-01T00:00:00", 181s, false, nullptr},
      {"2030-01-01T00:00:00+00:00 ", 181s, false, nullptr},
  };
  for (const auto& c : cases) {
    BedrockTokenState st;
    server.clear_requests();
    server.reply(
        "POST", "/bedrock-token",
        {Reply::json(200, token_reply("first", c.expires_at)), Reply::json(200, token_reply("second", kExpiry))});
    const auto now = expiry() - c.before_expiry;
    ASSERT_TRUE(obtain_bedrock_token("acc", st, std::string("us-east-1"), clock_at(now)).ok());
    CapturedLog log;
    auto t = obtain_bedrock_token("acc", st, std::string("us-east-1"), clock_at(now));
    ASSERT_TRUE(t.ok()) << t.error();
    EXPECT_EQ(*t, c.reused ? "first" : "second") << c.expires_at << " " << c.before_expiry.count();
    EXPECT_EQ(server.requests().size(), c.reused ? 1u : 2u);
    if (c.log) {
      EXPECT_TRUE(log.contains(c.log)) << c.expires_at << " " << c.before_expiry.count();
    } else {
      EXPECT_FALSE(log.contains("expiring soon"));
      EXPECT_FALSE(log.contains("Reusing"));
    }
    if (!c.reused) {
      EXPECT_EQ(st.cached_token->token, "second");
    }
  }
}

TEST_F(Bedrock, AnotherUsersCachedTokenIsNeverReused) {
  server.handle("POST", "/bedrock-token", [](const testing::RecordedRequest& r) {
    return Reply::json(200, token_reply("for " + r.header("Authorization").value_or(""), kExpiry));
  });
  EXPECT_EQ(*obtain_bedrock_token("alice", state, "us-east-1"), "for Bearer alice");
  EXPECT_EQ(*obtain_bedrock_token("bob", state, "us-east-1"), "for Bearer bob");
  EXPECT_EQ(*obtain_bedrock_token("alice", state, "us-east-1"), "for Bearer alice");
  EXPECT_EQ(*obtain_bedrock_token("alice", state, "us-east-1"), "for Bearer alice");
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(Bedrock, ConcurrentCallersShareOneRequest) {
  Gate gate;
  server.handle("POST", "/bedrock-token", [&](const testing::RecordedRequest&) {
    gate.wait();
    return Reply::json(200, token_reply("shared", kExpiry));
  });
  std::vector<std::optional<Result<std::string>>> answers(3);
  std::vector<std::thread> callers;
  for (auto& a : answers) {
    callers.emplace_back([&] { a.emplace(obtain_bedrock_token("acc", state, "us-east-1")); });
  }
  ASSERT_TRUE(server.wait_for_requests(1));
  gate.open();
  for (auto& t : callers) t.join();
  for (auto& a : answers) {
    ASSERT_TRUE(a->ok()) << a->error();
    EXPECT_EQ(a->value(), "shared");
  }
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(Bedrock, FailuresAreToldApartAndLeaveTheCacheAlone) {
  struct Case {
    int status;
    std::string body;
    std::string obtained;   // answer of the cached path
    std::string generated;  // answer of the uncached command ("..." at the end: its start)
    const char* warning;
  } cases[] = {
      {401, "nope", "TOKEN_EXPIRED", "Bedrock token API returned error 401 Unauthorized: nope",
       "[WARN] JWT access token appears to be expired: Bedrock token API returned error 401 Unauthorized: nope"},
      {403, R"({"code":"UNAUTHORIZED"})", "TOKEN_EXPIRED",
       R"(Bedrock token API returned error 403 Forbidden: {"code":"UNAUTHORIZED"})",
       "JWT access token appears to be expired: "},
      {429, "USAGE_LIMIT_EXCEEDED", "Bedrock token API returned error 429 Too Many Requests: USAGE_LIMIT_EXCEEDED",
       "Bedrock token API returned error 429 Too Many Requests: USAGE_LIMIT_EXCEEDED",
       "[WARN] Usage limit exceeded: Bedrock token API returned error 429 Too Many Requests: USAGE_LIMIT_EXCEEDED"},
      {401, "USAGE_LIMIT_EXCEEDED", "Bedrock token API returned error 401 Unauthorized: USAGE_LIMIT_EXCEEDED",
       "Bedrock token API returned error 401 Unauthorized: USAGE_LIMIT_EXCEEDED", "Usage limit exceeded: "},
      // A "401" that is not the backend's answer is no expired sign-in.
      {500, "upstream said 401", "Bedrock token API returned error 500 Internal Server Error: upstream said 401",
       "Bedrock token API returned error 500 Internal Server Error: upstream said 401", nullptr},
      {502, "", "Bedrock token API returned error 502 Bad Gateway: ",
       "Bedrock token API returned error 502 Bad Gateway: ", nullptr},
      {200, R"({"token":"t","region":"r","expiresInSeconds":600})", "Failed to parse Bedrock token response: ...",
       "Failed to parse Bedrock token response: ...", nullptr},
      {200, R"({"token":"t","region":"r","expiresInSeconds":-1,"expiresAt":"x"})",
       "Failed to parse Bedrock token response: ...", "Failed to parse Bedrock token response: ...", nullptr},
      {200, R"({"token":"t","region":"r","expiresInSeconds":4294967296,"expiresAt":"x"})",
       "Failed to parse Bedrock token response: ...", "Failed to parse Bedrock token response: ...", nullptr},
      {200, "UNAUTHORIZED", "Failed to parse Bedrock token response: ...",
       "Failed to parse Bedrock token response: ...", nullptr},
  };
  auto matches = [](const std::string& got, const std::string& want) {
    if (want.size() > 3 && want.substr(want.size() - 3) == "...") {
      const std::string start = want.substr(0, want.size() - 3);
      return got.rfind(start, 0) == 0 && got.size() > start.size();
    }
    return got == want;
  };
  TestApp app;
  for (const auto& c : cases) {
    // A token of the same user, already too old to reuse, stays when the renewal fails.
    BedrockTokenState st;
    server.reply("POST", "/bedrock-token", Reply::json(200, token_reply("old", kExpiry)));
    ASSERT_TRUE(obtain_bedrock_token("acc", st, std::string("r"), clock_at(expiry())).ok());
    server.reply("POST", "/bedrock-token", Reply::json(c.status, c.body));

    CapturedLog log;
    auto r = obtain_bedrock_token("acc", st, std::string("us-east-1"), clock_at(expiry()));
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_TRUE(matches(r.error(), c.obtained)) << c.body << " -> " << r.error();
    ASSERT_TRUE(st.cached_token.has_value());
    EXPECT_EQ(st.cached_token->token, "old");
    auto warnings = log.matching("[WARN]");
    if (c.warning) {
      ASSERT_EQ(warnings.size(), 1u) << c.body;
      EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
    } else {
      EXPECT_TRUE(warnings.empty()) << c.body;
    }
    // The lock is free again: emptying the cache does not wait forever.
    clear_bedrock_token_cache(st);

    auto g = app.invoke("generate_bedrock_token", {{"accessToken", "acc"}});
    ASSERT_FALSE(g.ok());
    EXPECT_TRUE(matches(g.error(), c.generated)) << c.body << " -> " << g.error();
  }
}

TEST(BedrockUnreachable, AConnectionFailureIsNeverAnExpiredSignIn) {
  // Nothing listens on this port; its number alone must not read as a rejected sign-in.
  ScopedEnv api("API_BASE_URL", "http://127.0.0.1:401");
  BedrockTokenState st;
  CapturedLog log;
  for (int i = 0; i < 2; ++i) {  // the second call finds the lock free again
    auto r = obtain_bedrock_token("acc", st, "us-east-1");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("Failed to call Bedrock token API: ", 0), 0u) << r.error();
  }
  EXPECT_TRUE(log.matching("[WARN]").empty());
  EXPECT_FALSE(st.cached_token.has_value());
}

TEST_F(Bedrock, ABackendThatNeverAnswersFailsAndFreesTheLock) {
  server.reply("POST", "/bedrock-token", {Reply{.never_answer = true}, Reply::json(200, token_reply("T", kExpiry))});
  BedrockFetchOptions quick;
  quick.low_speed_time = std::chrono::seconds(1);  // the stall limit, shortened
  auto r = obtain_bedrock_token("acc", state, std::string("us-east-1"), quick);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Failed to call Bedrock token API: ", 0), 0u) << r.error();
  EXPECT_FALSE(state.cached_token.has_value());
  // The next caller gets the lock and its token.
  auto next = obtain_bedrock_token("acc", state, "us-east-1");
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_EQ(*next, "T");
}

TEST_F(Bedrock, AReplyWhoseBodyBreaksOffStillCountsByItsStatus) {
  struct Case {
    int status;
    std::string answer;  // "..." at the end: its start
    const char* warning;
  } cases[] = {
      // The sign-in was refused even though the reason never arrived: the page refreshes.
      {401, "TOKEN_EXPIRED",
       "[WARN] JWT access token appears to be expired: Bedrock token API returned error 401 Unauthorized: Unknown "
       "error"},
      {500, "Bedrock token API returned error 500 Internal Server Error: Unknown error", nullptr},
      {200, "Failed to parse Bedrock token response: error reading response body: ...", nullptr},
  };
  for (const auto& c : cases) {
    server.reply("POST", "/bedrock-token", testing::cut_off_reply(c.status, token_reply("never-seen", kExpiry)));
    CapturedLog log;
    auto r = obtain_bedrock_token("acc", state, "us-east-1");
    ASSERT_FALSE(r.ok()) << c.status;
    if (c.answer.ends_with("...")) {
      EXPECT_EQ(r.error().rfind(c.answer.substr(0, c.answer.size() - 3), 0), 0u) << r.error();
    } else {
      EXPECT_EQ(r.error(), c.answer);
    }
    auto warnings = log.matching("[WARN]");
    if (c.warning) {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
    } else {
      EXPECT_TRUE(warnings.empty()) << warnings.front();
    }
    EXPECT_FALSE(state.cached_token.has_value());
  }
}

TEST_F(Bedrock, ATokenWithLineBreaksIsRefusedBeforeAnyRequest) {
  for (const std::string& bad :
       {std::string("acc\r\nX-Injected: 1"), std::string("acc\n"), std::string("a\rb"), std::string("acc\0x", 5)}) {
    auto r = obtain_bedrock_token(bad, state, "us-east-1");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("Failed to call Bedrock token API: ", 0), 0u) << r.error();
    EXPECT_NE(r.error(), "TOKEN_EXPIRED");
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Bedrock, CommandBodiesAndAnswers) {
  server.reply("POST", "/bedrock-token", Reply::json(200, token_reply("T", kExpiry)));
  TestApp app;
  struct Case {
    const char* command;
    json args;
    std::string body;
  } cases[] = {
      {"generate_bedrock_token", {{"accessToken", "a"}}, "{}"},
      {"generate_bedrock_token", {{"accessToken", "a"}, {"region", nullptr}, {"expiresInSeconds", nullptr}}, "{}"},
      {"generate_bedrock_token",
       {{"accessToken", "a"}, {"region", "eu-west-1"}, {"expiresInSeconds", 4294967295u}},
       R"({"region":"eu-west-1","expiresInSeconds":4294967295})"},
      {"generate_bedrock_token", {{"accessToken", "a"}, {"expiresInSeconds", 900}}, R"({"expiresInSeconds":900})"},
      {"get_or_generate_bedrock_token", {{"accessToken", "a"}}, R"({"expiresInSeconds":600})"},
  };
  for (const auto& c : cases) {
    server.clear_requests();
    app.state<BedrockTokenState>().cached_token.reset();
    auto r = app.invoke(c.command, c.args);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].body, c.body) << c.command;
    if (std::string(c.command) == "generate_bedrock_token") {
      EXPECT_EQ(dump_json(*r),
                R"({"token":"T","region":"us-east-1","expiresInSeconds":600,"expiresAt":")" + kExpiry + R"("})");
      EXPECT_FALSE(app.state<BedrockTokenState>().cached_token.has_value()) << "the uncached command";
    } else {
      EXPECT_EQ(dump_json(*r), R"("T")");
      EXPECT_TRUE(app.state<BedrockTokenState>().cached_token.has_value());
    }
  }
  auto bad = app.invoke("generate_bedrock_token", {{"accessToken", "a"}, {"expiresInSeconds", -1}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("invalid args `expiresInSeconds` for command `generate_bedrock_token`: ", 0), 0u);
}

TEST_F(Bedrock, SignOutAndSwitchingToByokEmptyTheCacheAfterTheRequestInProgress) {
  TestApp app;
  auto& st = app.state<BedrockTokenState>();
  for (const char* command : {"set_authentication_mode", "logout"}) {
    Gate gate;
    server.clear_requests();
    server.handle("POST", "/bedrock-token", [&](const testing::RecordedRequest&) {
      gate.wait();
      return Reply::json(200, token_reply("during", kExpiry));
    });
    CapturedLog log;
    std::optional<Result<ojson>> run;
    std::thread runner([&] { run.emplace(app.invoke("get_or_generate_bedrock_token", {{"accessToken", "acc"}})); });
    ASSERT_TRUE(server.wait_for_requests(1));
    std::optional<Result<ojson>> switched;
    std::thread switcher([&] {
      switched.emplace(std::string(command) == "logout" ? app.invoke("logout")
                                                        : app.invoke(command, {{"mode", "byok"}}));
    });
    if (std::string(command) != "logout") {
      ASSERT_TRUE(log.wait_for("Switching to BYOK mode, clearing Bedrock token cache"));
    }
    gate.open();
    runner.join();
    switcher.join();
    ASSERT_TRUE(run->ok()) << run->error();
    EXPECT_EQ(run->value(), "during");
    ASSERT_TRUE(switched->ok()) << switched->error();
    EXPECT_FALSE(st.cached_token.has_value()) << command;
  }
}

}  // namespace
}  // namespace lumivane
