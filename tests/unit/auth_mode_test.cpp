// The access mode in the store file, and how switching to byok empties the Bedrock token
// cache.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "account/account_state.hpp"
#include "account/auth_mode.hpp"
#include "captured_log.hpp"
#include "runtime/store.hpp"
#include "test_app.hpp"

namespace lumivane {
namespace {

using testing::CapturedLog;
using testing::TestApp;

// This uses EXPECT rather than ASSERT because gtest allows ASSERT only in functions that return
// void. The caller then carries on with whatever the result holds.
std::shared_ptr<Store> open_store(TestApp& app) {
  auto s = app.store(kStoreFileName);
  EXPECT_TRUE(s.ok()) << s.error();
  return *s;
}

// A filled-in token for seeding the cache. Its field values matter only in that they are present.
BedrockTokenResponse some_token() { return {"tok-1", "us-east-1", 600, "2099-01-01T00:00:00+00:00"}; }

TEST(AuthMode, ReadingTable) {
  struct Case {
    const char* settings;  // JSON of "settings", or nullptr for an absent key
    const char* answer;
    const char* warning;  // expected warning, or nullptr for none
  } cases[] = {
      {nullptr, "managed", nullptr},
      {R"("byok")", "managed", nullptr},
      {R"({})", "managed", nullptr},
      {R"({"authMode":"byok","analytics":true})", "byok", nullptr},
      {R"({"authMode":"managed"})", "managed", nullptr},
      {R"({"authMode":1})", "managed", nullptr},
      {R"({"authMode":null})", "managed", nullptr},
      {R"({"authMode":"BYOK"})", "managed",
       "[lumivane_lib::auth_mode][WARN] Unknown auth mode: BYOK, defaulting to Managed"},
      {R"({"authMode":" byok"})", "managed", "Unknown auth mode:  byok, defaulting to Managed"},
      {R"({"authMode":""})", "managed", "Unknown auth mode: , defaulting to Managed"},
  };
  for (const auto& c : cases) {
    TestApp app;
    // Settings are written through the shared store before the command runs, and the command reads
    // them back from that same copy.
    if (c.settings) open_store(app)->set("settings", json::parse(c.settings));
    // The log is captured only after seeding, so only lines written during the read are counted.
    CapturedLog log;
    auto r = app.invoke("get_current_auth_mode");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->get<std::string>(), c.answer) << (c.settings ? c.settings : "absent");
    // The helper that other code calls must agree with the command's answer; both are compared as
    // parsed modes.
    EXPECT_EQ(get_auth_mode(app), parse_auth_mode(c.answer).value());
    auto warnings = log.matching("Unknown auth mode");
    // Only a string that is not a known mode produces a warning. Matching is exact in case and
    // spacing. An absent, null, numeric or non-object value falls back to managed silently.
    if (c.warning) {
      ASSERT_FALSE(warnings.empty()) << c.settings;
      EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
    } else {
      EXPECT_TRUE(warnings.empty()) << c.settings;
    }
  }
}

TEST(AuthMode, WritingKeepsOtherSettingsAndReachesTheFile) {
  struct Case {
    const char* before;  // "settings" before, or nullptr
    const char* mode;
    const char* after;  // "settings" after, or the error text
    bool ok;
  } cases[] = {
      {R"({"analytics":true,"apiTokens":{"a":"b"},"authMode":"managed"})", "byok",
       R"({"analytics":true,"apiTokens":{"a":"b"},"authMode":"byok"})", true},
      {nullptr, "managed", R"({"authMode":"managed"})", true},
      {R"("junk")", "byok", R"({"authMode":"byok"})", true},
      {R"({"authMode":"byok"})", "byok", R"({"authMode":"byok"})", true},
      {R"({"authMode":"byok"})", "Managed", "Invalid authentication mode: Managed", false},
      {R"({"authMode":"byok"})", "BYOK", "Invalid authentication mode: BYOK", false},
      {R"({"authMode":"managed"})", " byok", "Invalid authentication mode:  byok", false},
      {R"({"authMode":"managed"})", "", "Invalid authentication mode: ", false},
  };
  for (const auto& c : cases) {
    TestApp app;
    // The "junk" case shows that a settings value which is not an object is replaced by an object
    // holding only authMode.
    if (c.before) open_store(app)->set("settings", json::parse(c.before));
    CapturedLog log;
    auto r = app.invoke("set_authentication_mode", {{"mode", c.mode}});
    if (!c.ok) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.after);
      // A refused mode leaves settings exactly as seeded, and no success line is logged.
      EXPECT_EQ(open_store(app)->get("settings"), json::parse(c.before));
      EXPECT_TRUE(log.matching("Authentication mode set to").empty());
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->is_null());
    // The log names the modes capitalised, while the command takes and answers them in lower case.
    const std::string shown = std::string(c.mode) == "byok" ? "Byok" : "Managed";
    EXPECT_EQ(log.matching("[lumivane_lib::auth_mode][INFO] Authentication mode set to: " + shown).size(), 1u);
    // What a fresh start of the program would read.
    app.reopen_store();
    EXPECT_EQ(open_store(app)->get("settings"), json::parse(c.after)) << c.mode;
    EXPECT_EQ(app.invoke("get_current_auth_mode")->get<std::string>(), c.mode);
  }
}

TEST(AuthMode, ByokEmptiesTheTokenCacheAndManagedKeepsIt) {
  TestApp app;
  auto& cache = app.state<BedrockTokenState>();
  cache.cached_token = some_token();
  cache.cached_for = "digest";

  CapturedLog log;
  // Switching to managed leaves a cached token in place and logs no clearing line.
  ASSERT_TRUE(app.invoke("set_authentication_mode", {{"mode", "managed"}}).ok());
  EXPECT_TRUE(cache.cached_token.has_value());
  EXPECT_FALSE(log.contains("clearing Bedrock token cache"));

  // Switching to byok clears both the token and the value it was cached for, and logs one line
  // saying so.
  ASSERT_TRUE(app.invoke("set_authentication_mode", {{"mode", "byok"}}).ok());
  EXPECT_FALSE(cache.cached_token.has_value());
  EXPECT_FALSE(cache.cached_for.has_value());
  EXPECT_EQ(log.matching("[lumivane_lib::auth_mode][INFO] Switching to BYOK mode, clearing Bedrock token cache").size(),
            1u);
}

TEST(AuthMode, AFailedSaveAnswersItsTextAndKeepsTheCache) {
  TestApp app;
  // The store is opened before the folder is created, so only the save meets the blocker, not the
  // open.
  auto store = open_store(app);
  auto& cache = app.state<BedrockTokenState>();
  cache.cached_token = some_token();
  // A non-empty folder where the file belongs: nothing can be renamed over it.
  std::filesystem::create_directories(store->path() / "blocker");

  auto r = app.invoke("set_authentication_mode", {{"mode", "byok"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Failed to save auth mode: ", 0), 0u) << r.error();
  // The cache is cleared only after a successful save, so a switch that fails to save keeps the
  // token.
  EXPECT_TRUE(cache.cached_token.has_value());
  // The mode that could not be saved is not the mode in force either.
  EXPECT_EQ(get_auth_mode(app), AuthMode::Managed);
  // The blocking folder is removed afterwards so it does not outlive the case.
  std::filesystem::remove_all(store->path());
}

TEST(AuthMode, MissingOrWrongModeArgumentIsRefusedByTheCallingConvention) {
  TestApp app;
  // With no arguments the dispatcher refuses the call before the command runs. Its text names both
  // the key and the command.
  auto none = app.invoke("set_authentication_mode");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(),
            "invalid args `mode` for command `set_authentication_mode`: command set_authentication_mode missing "
            "required key mode");
  // A number where a string is expected fails in the same layer. Only the fixed start of that text
  // is checked.
  auto num = app.invoke("set_authentication_mode", {{"mode", 1}});
  ASSERT_FALSE(num.ok());
  EXPECT_EQ(num.error().rfind("invalid args `mode` for command `set_authentication_mode`: ", 0), 0u);
}

}  // namespace
}  // namespace lumivane
