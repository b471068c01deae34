// Analytics consent in the store file, the event body, and the events that reach a
// loopback backend.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "captured_log.hpp"
#include "http_server.hpp"
#include "runtime/store.hpp"
#include "scoped_env.hpp"
#include "services/analytics_store.hpp"
#include "test_app.hpp"

namespace lumivane {
namespace {

using testing::CapturedLog;
using testing::HttpTestServer;
using testing::Reply;
using testing::ScopedEnv;
using testing::TestApp;

// The info line the analytics store logs when it rewrites the old nested consent into a plain
// boolean; tests count this line or filter it out of the store's log lines.
constexpr const char* kMigrationLine = "Migrating analytics from old nested format to new boolean format";

std::filesystem::path store_path(const TestApp& app) { return app.paths().app_data() / kStoreFileName; }

void seed_store(const TestApp& app, const json& content) {
  std::filesystem::create_directories(app.paths().app_data());
  // Writes compact JSON to the file before any command runs, so the store meets it as content left
  // by an earlier run. The temporary stream is flushed and closed at the end of the statement.
  std::ofstream(store_path(app)) << content.dump();
}

json file_content(TestApp& app) {
  // Reopening first makes the registry save and drop its copy, so the file read below holds what
  // the commands wrote.
  app.reopen_store();
  std::ifstream in(store_path(app));
  std::stringstream s;
  s << in.rdbuf();
  return json::parse(s.str());
}

TEST(AnalyticsConsent, StoredFormsReadAsThePagesExpect) {
  struct Case {
    const char* name;
    json store;         // the file's content before the reads
    const char* state;  // get_analytics_state
    json stored_after;  // "settings" -> "analytics" after the reads (null: absent)
    bool migrates;
  };
  const json absent = nullptr;
  // Only a boolean, or the old object whose enabled is a boolean, counts as a choice, and only
  // that old object is migrated. Any other form reads as unset and stays in the file as found. A
  // stored null and an absent member compare alike here.
  const Case cases[] = {
      {"no store file content", json::object(), "unset", absent, false},
      {"settings a string", {{"settings", "junk"}}, "unset", absent, false},
      {"no analytics member", {{"settings", {{"authMode", "byok"}}}}, "unset", absent, false},
      {"true", {{"settings", {{"analytics", true}}}}, "enabled", true, false},
      {"false", {{"settings", {{"analytics", false}}}}, "disabled", false, false},
      {"old form, enabled", {{"settings", {{"analytics", {{"enabled", true}}}}}}, "enabled", true, true},
      {"old form, disabled",
       {{"settings", {{"analytics", {{"enabled", false}, {"since", 3}}}, {"authMode", "byok"}}}},
       "disabled",
       false,
       true},
      {"old form with a text",
       {{"settings", {{"analytics", {{"enabled", "yes"}}}}}},
       "unset",
       {{"enabled", "yes"}},
       false},
      {"a number", {{"settings", {{"analytics", 1}}}}, "unset", 1, false},
      {"a text", {{"settings", {{"analytics", "enabled"}}}}, "unset", "enabled", false},
      {"null", {{"settings", {{"analytics", nullptr}}}}, "unset", absent, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    // A new TestApp and CapturedLog for each case keep each case's folders and log lines apart.
    TestApp app;
    seed_store(app, c.store);
    auto state = app.invoke("get_analytics_state");
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(*state, ojson(c.state));
    auto first = app.invoke("is_first_run");
    ASSERT_TRUE(first) << first.error();
    // is_first_run is true exactly when the state reads unset; for example, the old disabled form
    // reads disabled, so the answer is false.
    EXPECT_EQ(*first, ojson(std::string(c.state) == "unset"));
    // The old form is rewritten by the first read, so the second read logs nothing.
    EXPECT_EQ(log.matching(std::string("[lumivane_lib::analytics_store][INFO] ") + kMigrationLine).size(),
              c.migrates ? 1u : 0u);

    // value() gives null when settings is missing. A non-object settings such as "junk" also
    // yields null below, matching the cases' absent.
    json settings = file_content(app).value("settings", json());
    json stored = settings.is_object() && settings.contains("analytics") ? settings["analytics"] : json();
    EXPECT_EQ(stored, c.stored_after);
    // Migration rewrites only the analytics member; sibling settings such as authMode survive it.
    if (c.migrates && c.store["settings"].contains("authMode")) {
      EXPECT_EQ(settings["authMode"], "byok");
    }
  }
}

TEST(AnalyticsConsent, WritesReplaceOnlyTheConsent) {
  struct Case {
    const char* command;
    json args;
    json settings_before;
    json settings_after;
  };
  const Case cases[] = {
      {"set_analytics_state",
       {{"state", "enabled"}},
       {{"authMode", "byok"}, {"analytics", {{"enabled", false}}}},
       {{"authMode", "byok"}, {"analytics", true}}},
      {"set_analytics_state", {{"state", "disabled"}}, nullptr, {{"analytics", false}}},
      {"set_analytics_consent", {{"enabled", true}}, "a string", {{"analytics", true}}},
      {"set_analytics_consent",
       {{"enabled", false}},
       {{"apiTokens", {{"k", "v"}}}, {"analytics", true}},
       {{"apiTokens", {{"k", "v"}}}, {"analytics", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + c.args.dump());
    TestApp app;
    // A null settings_before seeds an empty object, so the write has to create settings itself. In
    // the "a string" case, the string settings is replaced by an object holding only the consent.
    seed_store(app, c.settings_before.is_null() ? json::object() : json{{"settings", c.settings_before}});
    auto r = app.invoke(c.command, c.args);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, ojson(nullptr));
    // Both commands store a plain boolean, even over the old nested form, and every other member
    // of settings stays as it was.
    EXPECT_EQ(file_content(app)["settings"], c.settings_after);
  }
}

TEST(AnalyticsConsent, OnlyTheTwoExactWordsAreAccepted) {
  TestApp app;
  seed_store(app, {{"settings", {{"analytics", true}}}});
  // Case and surrounding spaces matter. unset is also refused, although get_analytics_state can
  // answer it.
  for (const char* word : {"Enabled", " enabled", "disabled ", "unset", ""}) {
    SCOPED_TRACE(word);
    auto r = app.invoke("set_analytics_state", {{"state", word}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Invalid analytics state. Must be 'enabled' or 'disabled'");
  }
  // The rejected calls leave the file exactly as seeded.
  EXPECT_EQ(file_content(app), (json{{"settings", {{"analytics", true}}}}));
}

class NoStoreApp : public TestApp {
 public:
  // Every store lookup fails with this text, and each command below is expected to answer with it
  // unchanged.
  Result<std::shared_ptr<Store>> store(std::string_view) override { return Err("the store is unavailable"); }
};

TEST(AnalyticsConsent, StoreFailuresAreAnsweredWithTheStoresOwnText) {
  NoStoreApp broken;
  for (auto [cmd, args] : {std::pair<const char*, json>{"get_analytics_state", json::object()},
                           {"is_first_run", json::object()},
                           {"set_analytics_state", {{"state", "enabled"}}},
                           {"set_analytics_consent", {{"enabled", true}}},
                           {"send_analytics_event", {{"category", "app_launch"}, {"action", "start"}}}}) {
    SCOPED_TRACE(cmd);
    auto r = broken.invoke(cmd, args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the store is unavailable");
  }
}

TEST(AnalyticsEventBody, CarriesTheTenMembersInByteOrderAndNothingElse) {
  struct Case {
    const char* name;
    std::optional<std::string> label;
    std::optional<std::string> body;  // compact JSON text, or no request
  };
  // data holds only those of the ten listed members that are present, of any JSON type, with keys
  // sorted by bytes. userId moves to the top level, while timestamp, action and value never appear
  // in data. The label must be a JSON object whose userId is a non-empty string; anything else
  // gives no body.
  const Case cases[] = {
      {"message null and mode kept, timestamp dropped",
       R"({"userId":"u-1","timestamp":"2024-01-01T00:00:00Z","message":null,"mode":"plan"})",
       R"({"data":{"message":null,"mode":"plan"},"eventType":"user_message","userId":"u-1"})"},
      {"all ten members, any type, in byte order",
       R"({"version":"0.2.2","toolId":"t","success":false,"softwareType":"revit","sessionId":7,)"
       R"("platform":"linux","mode":"code","message":"m","isEditing":true,"claudePath":["/x"],)"
       R"("userId":"u","action":"x","value":3})",
       R"({"data":{"claudePath":["/x"],"isEditing":true,"message":"m","mode":"code","platform":"linux",)"
       R"("sessionId":7,"softwareType":"revit","success":false,"toolId":"t","version":"0.2.2"},)"
       R"("eventType":"user_message","userId":"u"})"},
      {"only a user id", R"({"userId":"u"})", R"({"data":{},"eventType":"user_message","userId":"u"})"},
      {"no label", std::nullopt, std::nullopt},
      {"not JSON", "userId=u", std::nullopt},
      {"an array", R"([{"userId":"u"}])", std::nullopt},
      {"empty user id", R"({"userId":""})", std::nullopt},
      {"user id a number", R"({"userId":5})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = analytics_event_body("user_message", c.label);
    ASSERT_EQ(body.has_value(), c.body.has_value());
    if (body) {
      // dump_json is compared byte for byte, so member order and compactness are part of the
      // check.
      EXPECT_EQ(dump_json(*body), *c.body);
    }
  }
}

TEST(AnalyticsEvents, ConsentUserAndTokenDecideWhetherARequestLeaves) {
  const std::string user = R"({"userId":"u-42","mode":"plan","timestamp":1})";
  const char* kNoUser =
      "[lumivane_lib::analytics_store][WARN] Analytics event skipped - no user ID provided (user not authenticated)";
  const char* kNoToken =
      "[lumivane_lib::analytics_store][WARN] Analytics event skipped - no access token provided (user not "
      "authenticated)";
  struct Case {
    const char* name;
    json consent;  // "settings" -> "analytics"; null: absent
    const char* category;
    json label;  // null: absent
    json token;  // null: absent
    bool sent;
    const char* warning;  // nullptr: no record at all
  };
  // app_launch is sent even when consent is refused or unset. Other categories need a true
  // consent, the old form included. Categories are matched with case, so App_launch is an ordinary
  // category. Consent refusals log nothing, and a missing user is reported before a missing token,
  // as the neither case shows.
  const Case cases[] = {
      {"refused, app_launch", false, "app_launch", user, "tok", true, nullptr},
      {"unset, app_launch", nullptr, "app_launch", user, "tok", true, nullptr},
      {"given", true, "user_message", user, "tok", true, nullptr},
      {"old form given", {{"enabled", true}}, "user_message", user, "tok", true, nullptr},
      {"unset", nullptr, "user_message", user, "tok", false, nullptr},
      {"refused", false, "tool_saved", user, "tok", false, nullptr},
      {"unknown form", "yes", "user_message", user, "tok", false, nullptr},
      {"category differs in case", false, "App_launch", user, "tok", false, nullptr},
      {"empty user id", true, "user_message", R"({"userId":""})", "tok", false, kNoUser},
      {"label not JSON", true, "user_message", "userId=u-42", "tok", false, kNoUser},
      {"no label", true, "user_message", nullptr, "tok", false, kNoUser},
      {"no token", true, "user_message", user, nullptr, false, kNoToken},
      {"empty token", true, "app_launch", user, "", false, kNoToken},
      {"neither", true, "user_message", nullptr, nullptr, false, kNoUser},
  };
  HttpTestServer backend;
  backend.reply("POST", "/prod/analytics", Reply::json(200, "{}"));
  // Set once before the loop, since the program reads API_BASE_URL at each use; the event path is
  // this base plus /analytics.
  ScopedEnv base("API_BASE_URL", backend.url() + "/prod");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp app;
    seed_store(app, c.consent.is_null() ? json::object() : json{{"settings", {{"analytics", c.consent}}}});
    // The server outlives the cases, so its record is cleared before each one.
    backend.clear_requests();
    CapturedLog log;
    json args = {{"category", c.category}, {"action", "click"}, {"value", 3}};
    // A null label or token leaves that member out of the arguments rather than sending null.
    if (!c.label.is_null()) args["label"] = c.label;
    if (!c.token.is_null()) args["accessToken"] = c.token;
    auto r = app.invoke("send_analytics_event", args);
    // Every case, whether skipped or sent, answers success with null.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, ojson(nullptr));
    auto sent = backend.requests();
    ASSERT_EQ(sent.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_EQ(sent[0].method, "POST");
      EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");
      EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
      // Only mode from the label reaches data; the numeric timestamp is dropped, and eventType is
      // the category as given.
      EXPECT_EQ(sent[0].body,
                std::string(R"({"data":{"mode":"plan"},"eventType":")") + c.category + R"(","userId":"u-42"})");
    }
    auto analytics_lines = log.matching("[lumivane_lib::analytics_store]");
    // The old-form consent case migrates on its first read and logs that line, which is not a skip
    // warning.
    std::erase_if(analytics_lines, [](auto& l) { return l.find(kMigrationLine) != std::string::npos; });
    if (c.warning) {
      ASSERT_EQ(analytics_lines.size(), 1u);
      EXPECT_NE(analytics_lines[0].find(c.warning), std::string::npos) << analytics_lines[0];
    } else {
      EXPECT_TRUE(analytics_lines.empty()) << analytics_lines[0];
    }
  }
}

TEST(AnalyticsEvents, DeliveryFailuresAreOnlyLogged) {
  HttpTestServer backend;
  backend.reply("POST", "/prod/analytics", Reply::json(500, "{}"));
  // A base with a trailing slash is joined as it is, giving a double slash. This route answers 201
  // with an empty body, and that case expects nothing to be logged.
  backend.reply("POST", "/prod//analytics", Reply::json(201, ""));
  std::string refused_url;
  {
    // The server is destroyed when this block ends, so refused_url names a port it no longer
    // serves and the connection fails.
    HttpTestServer gone;
    refused_url = gone.url();
  }
  struct Case {
    std::string base;
    const char* error_line;  // nullptr: nothing logged
    const char* path;        // the request that arrives, nullptr: none
  };
  const Case cases[] = {
      {backend.url() + "/prod",
       "[lumivane_lib::analytics_store][ERROR] Analytics request failed with status: 500 Internal Server Error",
       "/prod/analytics"},
      {backend.url() + "/prod/", nullptr, "/prod//analytics"},  // joined as they are
      {refused_url, "[lumivane_lib::analytics_store][ERROR] Failed to send analytics event: error sending request",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    ScopedEnv base("API_BASE_URL", c.base);
    TestApp app;
    seed_store(app, {{"settings", {{"analytics", true}}}});
    backend.clear_requests();
    CapturedLog log;
    // Consent, user and token are all present, so every case tries to send and only delivery can
    // fail.
    auto r = app.invoke("send_analytics_event", {{"category", "user_message"},
                                                 {"action", "send"},
                                                 {"label", R"({"userId":"u"})"},
                                                 {"accessToken", "secret-token"}});
    // Delivery failures never reach the caller: the command still answers null, and the outcome
    // shows only in the log.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, ojson(nullptr));
    auto lines = log.matching("[lumivane_lib::analytics_store]");
    if (c.error_line) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find(c.error_line), std::string::npos) << lines[0];
    } else {
      EXPECT_TRUE(lines.empty());
    }
    // The access token must appear in no log line, error lines included.
    EXPECT_TRUE(log.matching("secret-token").empty());
    auto sent = backend.requests();
    ASSERT_EQ(sent.size(), c.path ? 1u : 0u);
    if (c.path) {
      // path is the decoded path, so the double slash is seen exactly as sent.
      EXPECT_EQ(sent[0].path, c.path);
    }
  }
}

}  // namespace
}  // namespace lumivane
