// The API-token commands through the real dispatcher and store file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "captured_log.hpp"
#include "runtime/store.hpp"
#include "test_app.hpp"

namespace lumivane {
namespace {

using testing::CapturedLog;
using testing::TestApp;

// Seeding and reading both go through this one path under the app's data folder, so what a test
// writes is what the store later opens, and what the store saves is what file_content reads back.
std::filesystem::path store_path(const TestApp& app) { return app.paths().app_data() / kStoreFileName; }

// The folder is created first because the stream cannot create missing folders. The dumped JSON
// then sits where the store looks when it is first opened.
void seed_store(const TestApp& app, const json& content) {
  std::filesystem::create_directories(app.paths().app_data());
  std::ofstream(store_path(app)) << content.dump();
}

// Without reopen_store this would show the file as it was before the commands ran, because changes
// held in the shared copy reach the disk only when that copy is saved and dropped.
json file_content(TestApp& app) {
  app.reopen_store();  // saves and drops the shared copy, as at exit
  std::ifstream in(store_path(app));
  std::stringstream s;
  s << in.rdbuf();
  return json::parse(s.str());
}

TEST(ApiTokens, RoundTripKeepsEveryOtherSetting) {
  TestApp app;
  seed_store(app, {{"settings", {{"authMode", "byok"}, {"analytics", true}, {"gitBashPath", "/usr/bin/bash"}}},
                   {"toolStates", {{"t1", {{"isEnabled", false}}}}}});

  // Seeded settings with no apiTokens member read as an empty object, not as an error.
  EXPECT_EQ(*app.invoke("get_api_tokens"), ojson::object());
  ASSERT_TRUE(app.invoke("set_api_token", {{"key", "openai_api_key"}, {"value", "sk-first"}}));
  // The second set replaces the first, and the value is stored exactly as sent, including its
  // surrounding spaces.
  ASSERT_TRUE(app.invoke("set_api_token", {{"key", "openai_api_key"}, {"value", " sk-second "}}));
  // An empty value still counts as a real entry, as the read that follows shows.
  ASSERT_TRUE(app.invoke("set_api_token", {{"key", "other"}, {"value", ""}}));
  EXPECT_EQ(*app.invoke("get_api_tokens"), (ojson{{"openai_api_key", " sk-second "}, {"other", ""}}));
  ASSERT_TRUE(app.invoke("delete_api_token", {{"key", "other"}}));
  // Deleting a key that was never stored still succeeds.
  ASSERT_TRUE(app.invoke("delete_api_token", {{"key", "never-stored"}}));

  // What reaches the disk: the one token left, every other member and key untouched.
  EXPECT_EQ(file_content(app), (json{{"settings",
                                      {{"authMode", "byok"},
                                       {"analytics", true},
                                       {"gitBashPath", "/usr/bin/bash"},
                                       {"apiTokens", {{"openai_api_key", " sk-second "}}}}},
                                     {"toolStates", {{"t1", {{"isEnabled", false}}}}}}));
}

// Reading yields an empty object whatever shape settings or apiTokens have. A write then replaces
// only the apiTokens member with an object and keeps siblings such as authMode. Even deleting an
// absent key writes an empty apiTokens object.
TEST(ApiTokens, MalformedSettingsReadAsEmptyAndAreReplacedOnWrite) {
  struct Case {
    const char* name;
    json settings;
    json after_set;     // "settings" after set_api_token("k", "v")
    json after_delete;  // "settings" after delete_api_token("k") on the seeded store
  };
  const Case cases[] = {
      {"no settings", nullptr, {{"apiTokens", {{"k", "v"}}}}, {{"apiTokens", json::object()}}},
      {"settings a string", "junk", {{"apiTokens", {{"k", "v"}}}}, {{"apiTokens", json::object()}}},
      {"apiTokens a string",
       {{"apiTokens", "junk"}, {"authMode", "managed"}},
       {{"apiTokens", {{"k", "v"}}}, {"authMode", "managed"}},
       {{"apiTokens", json::object()}, {"authMode", "managed"}}},
      {"apiTokens an array",
       {{"apiTokens", json::array({1})}},
       {{"apiTokens", {{"k", "v"}}}},
       {{"apiTokens", json::object()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs twice, once for set and once for delete, each time on a fresh app and a fresh
    // file, so neither write sees the other's result.
    for (bool do_set : {true, false}) {
      TestApp app;
      // A null settings field stands for a file that holds an empty object with no settings key at
      // all.
      seed_store(app, c.settings.is_null() ? json::object() : json{{"settings", c.settings}});
      EXPECT_EQ(*app.invoke("get_api_tokens"), ojson::object());
      auto r = do_set ? app.invoke("set_api_token", {{"key", "k"}, {"value", "v"}})
                      : app.invoke("delete_api_token", {{"key", "k"}});
      ASSERT_TRUE(r) << r.error();
      // Both commands answer null when they succeed.
      EXPECT_EQ(*r, ojson(nullptr));
      EXPECT_EQ(file_content(app)["settings"], do_set ? c.after_set : c.after_delete);
    }
  }
}

TEST(ApiTokens, ValuesNeverReachTheLogNamesDo) {
  CapturedLog log;
  TestApp app;
  const std::string secret = "sk-live-0123456789abcdef";
  ASSERT_TRUE(app.invoke("set_api_token", {{"key", "anthropic_key"}, {"value", secret}}));
  ASSERT_TRUE(app.invoke("get_api_tokens"));
  ASSERT_TRUE(app.invoke("delete_api_token", {{"key", "anthropic_key"}}));
  // Each command logs once and names the key. The value never appears in the log.
  EXPECT_EQ(log.matching("[lumivane_lib::commands][INFO] Setting API token: anthropic_key").size(), 1u);
  EXPECT_EQ(log.matching("[lumivane_lib::commands][INFO] Getting API tokens").size(), 1u);
  EXPECT_EQ(log.matching("[lumivane_lib::commands][INFO] Deleting API token: anthropic_key").size(), 1u);
  // The whole secret must be absent from every captured line, not just from the three expected
  // ones.
  EXPECT_TRUE(log.matching(secret).empty());
}

// A store that cannot be opened, for the error texts.
class NoStoreApp : public TestApp {
 public:
  // Every command asks for the store through this override, so each one fails before it touches
  // any file.
  Result<std::shared_ptr<Store>> store(std::string_view) override { return Err("the store is unavailable"); }
};

TEST(ApiTokens, StoreFailuresCarryTheirPrefixAndNoValue) {
  NoStoreApp broken;
  for (auto [cmd, args] : {std::pair<const char*, json>{"get_api_tokens", json::object()},
                           {"set_api_token", {{"key", "k"}, {"value", "sk-secret"}}},
                           {"delete_api_token", {{"key", "k"}}}}) {
    SCOPED_TRACE(cmd);
    auto r = broken.invoke(cmd, args);
    ASSERT_FALSE(r);
    // The store's own error text follows a fixed prefix. The token value sent with set_api_token
    // does not appear in it.
    EXPECT_EQ(r.error(), "Failed to get store: the store is unavailable");
  }

  // A save that fails: the store file's place is taken by a folder the rename cannot replace.
  TestApp app;
  // The store is opened while the path is still free, so the folder created next blocks only the
  // later save, not the open.
  ASSERT_TRUE(app.invoke("get_api_tokens"));  // the shared copy is open
  std::filesystem::create_directories(store_path(app) / "occupied");
  auto set = app.invoke("set_api_token", {{"key", "k"}, {"value", "sk-secret"}});
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().rfind("Failed to save store: ", 0), 0u) << set.error();
  // The save error may carry the reader's own description, but it never carries the value.
  EXPECT_EQ(set.error().find("sk-secret"), std::string::npos);
  // What the file does not hold, the shared copy does not show either.
  EXPECT_EQ(*app.invoke("get_api_tokens"), ojson::object());
  // Delete still tries to save even though k was never stored, so it runs into the same blocked
  // path and fails the same way.
  auto del = app.invoke("delete_api_token", {{"key", "k"}});
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error().rfind("Failed to save store: ", 0), 0u) << del.error();
  EXPECT_EQ(*app.invoke("get_api_tokens"), ojson::object());
}

}  // namespace
}  // namespace lumivane
