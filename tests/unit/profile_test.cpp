// Completing the profile at the backend (a loopback server).
#include <gtest/gtest.h>

#include "account/profile.hpp"
#include "captured_log.hpp"
#include "cut_off_reply.hpp"
#include "http_server.hpp"
#include "scoped_env.hpp"
#include "test_app.hpp"

namespace lumivane {
namespace {

using testing::CapturedLog;
using testing::HttpTestServer;
using testing::Reply;
using testing::ScopedEnv;
using testing::TestApp;

// Members are built in declaration order, so the server exists and its URL is already in
// API_BASE_URL before the app is constructed; moving the app above api would build it before the
// variable is set.
class Profile : public ::testing::Test {
 protected:
  HttpTestServer server;
  ScopedEnv api{"API_BASE_URL", server.url()};
  TestApp app;

  // Invokes the profile command with the three argument keys it reads. The token defaults so that
  // most tests need not pass one; the line-break test overrides it, including with an empty
  // string.
  Result<ojson> update(const std::string& given, const std::string& family, const std::string& token = "id-secret") {
    return app.invoke("update_user_profile", {{"givenName", given}, {"familyName", family}, {"accessToken", token}});
  }
};

constexpr const char* kOkReply =
    R"({"success":true,"message":"ok","user":{"id":"u1","givenName":"Ada","familyName":"Lovelace"}})";

// The reply has success false, an unknown top-level key and an extra user field. It still counts
// as an answer, so only the status and the user's names decide the result.
TEST_F(Profile, SendsTrimmedNamesAndAnswersTheBackendsName) {
  // The backend's answer counts, not what was sent, and not its success flag.
  server.reply("PUT", "/user/profile",
               Reply::json(200, R"({"success":false,"message":"m","extra":1,)"
                                R"("user":{"id":"u1","givenName":"Ada M.","familyName":"Byron","role":"x"}})"));
  CapturedLog log;
  // Tab, no-break space, em space and ideographic space are all White_Space; inner blanks stay.
  auto r = update(" \tAda\xC2\xA0", "\xE2\x80\x83Love lace\xE3\x80\x80");
  ASSERT_TRUE(r.ok()) << r.error();
  // The answer joins the reply's givenName and familyName with one space: "Ada M." + " " +
  // "Byron". It does not use the trimmed "Ada" and "Love lace" that were sent.
  EXPECT_EQ(r->get<std::string>(), "Ada M. Byron");

  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "PUT");
  EXPECT_EQ(sent[0].path, "/user/profile");
  // Only leading and trailing blanks are trimmed, so the inner space in "Love lace" survives. The
  // key order in the body is givenName, then familyName.
  EXPECT_EQ(sent[0].body, R"({"givenName":"Ada","familyName":"Love lace"})");
  // The token travels only as a Bearer credential in this header, never in the body.
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer id-secret");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");

  // The log shows the tab as an escape, as it does every control character.
  EXPECT_EQ(log.matching("[lumivane_lib::profile][INFO] Updating user profile:  \\x09Ada\xC2\xA0 \xE2\x80\x83Love "
                         "lace\xE3\x80\x80")
                .size(),
            1u);
  // The logged URL is API_BASE_URL with /user/profile appended, which here is the server's own
  // address.
  EXPECT_EQ(log.matching("[lumivane_lib::profile][INFO] Calling profile update API: " + server.url() + "/user/profile")
                .size(),
            1u);
  EXPECT_EQ(log.matching("[lumivane_lib::profile][INFO] Successfully updated profile for user: Ada M. Byron").size(),
            1u);
  // No captured log line may contain the token's text, whether from the request, the headers or
  // the reply.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

// Each name is trimmed before it is checked, and the given name is checked first. That is why {"",
// ""} reports the first name rather than the last.
TEST_F(Profile, EmptyNamesAreRefusedWithoutARequest) {
  struct Case {
    std::string given, family, error;
  } cases[] = {
      {"   ", "Lovelace", "First name cannot be empty"},      {"\t\n", "", "First name cannot be empty"},
      {"\xC2\xA0", "Lovelace", "First name cannot be empty"}, {"", "", "First name cannot be empty"},
      {"Ada", " \xE3\x80\x80 ", "Last name cannot be empty"}, {"Ada", "", "Last name cannot be empty"},
  };
  for (const auto& c : cases) {
    auto r = update(c.given, c.family);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
  // All six refusals return before any request is sent, so the server records nothing.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Profile, ReplyTable) {
  struct Case {
    int status;
    std::string body;
    std::string expect;  // "=" and the answer, or the error text ("..." at the end: its start)
    // When set, this is a substring of the one ERROR line the case must log; nullptr means no
    // ERROR line at all. Parse failures and successes log none.
    const char* error_log;
  } cases[] = {
      {200, R"({"success":true,"message":"","user":{"id":"u","givenName":"","familyName":""}})", "= ", nullptr},
      {299, kOkReply, "=Ada Lovelace", nullptr},
      {200, R"({"success":true,"message":"ok"})", "Failed to parse profile update response: ...", nullptr},
      {200, R"({"success":true,"message":"ok","user":{"givenName":"A","familyName":"B"}})",
       "Failed to parse profile update response: ...", nullptr},
      {200, R"({"success":"yes","message":"ok","user":{"id":"u","givenName":"A","familyName":"B"}})",
       "Failed to parse profile update response: ...", nullptr},
      {200, R"({"success":true,"success":true,"message":"ok","user":{"id":"u","givenName":"A","familyName":"B"}})",
       "Failed to parse profile update response: ...", nullptr},
      {200, "<html>", "Failed to parse profile update response: ...", nullptr},
      {401, "denied", "Failed to update profile (status 401 Unauthorized): denied",
       "[lumivane_lib::profile][ERROR] Profile update failed with status 401 Unauthorized: denied"},
      {500, "", "Failed to update profile (status 500 Internal Server Error): ",
       "Profile update failed with status 500 Internal Server Error: "},
      {599, "x", "Failed to update profile (status 599 <unknown status code>): x",
       "Profile update failed with status 599 <unknown status code>: x"},
  };
  // Each case sets the reply and captures the log inside the loop, so the error count at the end
  // covers only that case's call.
  for (const auto& c : cases) {
    server.reply("PUT", "/user/profile", Reply::json(c.status, c.body));
    CapturedLog log;
    auto r = update("A", "B");
    // A leading "=" marks a success. With empty names the answer is "" + " " + "", that is a
    // single space. A status of 299 succeeds just as 200 does, while 401, 500 and 599 fail with
    // the status and its reason phrase.
    if (c.expect.rfind("=", 0) == 0) {
      ASSERT_TRUE(r.ok()) << c.body << " -> " << r.error();
      EXPECT_EQ(r->get<std::string>(), c.expect.substr(1));
    } else if (c.expect.size() > 3 && c.expect.substr(c.expect.size() - 3) == "...") {
      const std::string start = c.expect.substr(0, c.expect.size() - 3);
      ASSERT_FALSE(r.ok()) << c.body;
      EXPECT_EQ(r.error().rfind(start, 0), 0u) << c.body << " -> " << r.error();
      EXPECT_GT(r.error().size(), start.size());
    } else {
      ASSERT_FALSE(r.ok()) << c.body;
      EXPECT_EQ(r.error(), c.expect);
    }
    auto errors = log.matching("[ERROR]");
    if (c.error_log) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_NE(errors[0].find(c.error_log), std::string::npos) << errors[0];
    } else {
      EXPECT_TRUE(errors.empty()) << c.body;
    }
  }
}

// When a non-2xx body breaks off, "Unknown error" stands in for the unreadable body, both in the
// answer and in the ERROR line.
TEST_F(Profile, AReplyWhoseBodyBreaksOffIsStillAnAnswer) {
  server.reply("PUT", "/user/profile", testing::cut_off_reply(403, "forbid"));
  CapturedLog log;
  auto r = update("A", "B");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to update profile (status 403 Forbidden): Unknown error");
  EXPECT_EQ(
      log.matching("[lumivane_lib::profile][ERROR] Profile update failed with status 403 Forbidden: Unknown error")
          .size(),
      1u);

  // When a 2xx body breaks off, the result is a parse failure whose detail begins with the read
  // error, not a send failure.
  server.reply("PUT", "/user/profile", testing::cut_off_reply(200, R"({"success":true)"));
  r = update("A", "B");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Failed to parse profile update response: error reading response body: ", 0), 0u)
      << r.error();
}

// An empty token is sent as it is and succeeds, leaving one recorded request. A token with CR LF
// fails with the send-error prefix, and the count stays at 1, so nothing reaches the server.
TEST_F(Profile, TheTokenGoesOutAsGivenButNeverWithLineBreaks) {
  server.reply("PUT", "/user/profile", Reply::json(200, kOkReply));
  // An empty token is the backend's to refuse.
  ASSERT_TRUE(update("A", "B", "").ok());
  ASSERT_EQ(server.requests().size(), 1u);

  auto r = update("A", "B", "tok\r\nX-Injected: 1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Failed to call profile update API: ", 0), 0u) << r.error();
  EXPECT_EQ(server.requests().size(), 1u);
}

// The test uses no fixture and expects nothing to accept connections on loopback port 1. The send
// fails, and the error keeps the same prefix as the line-break case.
TEST(ProfileUnreachable, SendFailureAnswersItsText) {
  ScopedEnv api("API_BASE_URL", "http://127.0.0.1:1");
  TestApp app;
  auto r = app.invoke("update_user_profile", {{"givenName", "A"}, {"familyName", "B"}, {"accessToken", "t"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Failed to call profile update API: ", 0), 0u) << r.error();
}

}  // namespace
}  // namespace lumivane
