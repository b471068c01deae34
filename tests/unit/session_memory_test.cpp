// The per-tool Claude Code session memory under "claudeSessions", through its commands.
#include "claude/session_memory.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

#include "core/text.hpp"
#include "runtime/store.hpp"
#include "test_app.hpp"

namespace lumivane {
namespace {

using testing::TestApp;

// The helpers read and write the sessions key straight through the store, without the commands.
// file() parses what is on disk, so the tests see what was persisted. answer() renders a success
// as JSON text and a failure as "error: " plus its text, so results compare as strings.
class SessionMemory : public ::testing::Test {
 protected:
  void put_sessions(const json& value) { (*app.store(kStoreFileName))->set(kClaudeSessionsKey, value); }
  std::optional<json> sessions() { return (*app.store(kStoreFileName))->get(kClaudeSessionsKey); }
  json file() {
    std::ifstream in(app.paths().app_data() / kStoreFileName);
    return json::parse(in);
  }
  std::string answer(const std::string& cmd, const json& args = json::object()) {
    auto r = app.invoke(cmd, args);
    return r ? dump_json(*r) : "error: " + r.error();
  }
  TestApp app;
};

TEST_F(SessionMemory, SaveReplacesTheWholeEntryAndGetAnswersIt) {
  put_sessions({{"t1", {{"sessionId", "old"}, {"projectPath", "/old"}, {"lastUsed", 1}, {"extra", true}}}});
  auto before = unix_millis(now_utc());
  // Saving answers null and replaces the whole entry. The old "extra" key is dropped, leaving
  // exactly the three keys checked below.
  EXPECT_EQ(answer("save_claude_session", {{"toolId", "t1"}, {"sessionId", "s-1"}, {"projectPath", "/p/t1"}}), "null");
  json entry = file()["claudeSessions"]["t1"];
  EXPECT_EQ(entry.size(), 3u);
  EXPECT_EQ(entry["sessionId"], "s-1");
  EXPECT_EQ(entry["projectPath"], "/p/t1");
  // lastUsed is in Unix milliseconds from the moment of saving, so it is at least the time read
  // just before the call.
  EXPECT_GE(entry["lastUsed"].get<std::int64_t>(), before);
  EXPECT_EQ(answer("get_claude_session", {{"toolId", "t1"}}), R"(["s-1","/p/t1"])");
  // Tool ids are matched case-sensitively, so "T1" finds nothing and answers null.
  EXPECT_EQ(answer("get_claude_session", {{"toolId", "T1"}}), "null");
  EXPECT_EQ(answer("get_last_claude_session"), R"(["t1","s-1","/p/t1"])");
}

// Missing sessionId or projectPath fields answer "". Only integer lastUsed values count: floats,
// strings and the 64-bit unsigned maximum are skipped, while negatives still count. Among equal
// times the smallest id in byte order wins ("a" < "ab" < "b").
TEST_F(SessionMemory, LastSessionTakesOnlyIntegerTimesAndBreaksTiesByToolId) {
  struct Case {
    const char* what;
    json sessions;
    const char* last;
  };
  const Case cases[] = {
      {"equal times: first id in byte order",
       {{"b", {{"sessionId", "sb"}, {"projectPath", "pb"}, {"lastUsed", 5}}},
        {"a", {{"sessionId", "sa"}, {"projectPath", "pa"}, {"lastUsed", 5}}},
        {"ab", {{"sessionId", "sab"}, {"lastUsed", 5}}}},
       R"(["a","sa","pa"])"},
      {"largest time wins",
       {{"a", {{"lastUsed", 1}}}, {"b", {{"sessionId", "sb"}, {"lastUsed", 2}}}},
       R"(["b","sb",""])"},
      {"no integer time at all",
       {{"f", {{"lastUsed", 1.5}}},
        {"s", {{"lastUsed", "123"}}},
        {"m", json::object()},
        {"big", {{"lastUsed", json::parse("18446744073709551615")}}},
        {"str", "x"}},
       "null"},
      {"a negative time still counts",
       {{"n", {{"sessionId", "sn"}, {"lastUsed", -7}}}, {"f", {{"lastUsed", 9.5}}}},
       R"(["n","sn",""])"},
      {"not an object", json::array({1, 2}), "null"},
  };
  // Each case replaces the whole sessions value, so no entry carries over from the case before.
  for (const auto& c : cases) {
    put_sessions(c.sessions);
    EXPECT_EQ(answer("get_last_claude_session"), c.last) << c.what;
  }
}

TEST_F(SessionMemory, ReadersTolerateWhatThePagesMayHaveWritten) {
  // A non-string sessionId reads as "", and a non-object entry reads as two empty strings. Neither
  // entry has an integer lastUsed, so the last-session query answers null.
  put_sessions({{"path-only", {{"projectPath", "/p"}, {"sessionId", 5}}}, {"text", "not an entry"}});
  EXPECT_EQ(answer("get_claude_session", {{"toolId", "path-only"}}), R"(["","/p"])");
  EXPECT_EQ(answer("get_claude_session", {{"toolId", "text"}}), R"(["",""])");
  EXPECT_EQ(answer("get_last_claude_session"), "null");
  // Refreshing a non-object entry answers null and leaves the stored text exactly as it was.
  EXPECT_EQ(answer("update_claude_session_last_used", {{"toolId", "text"}}), "null");
  EXPECT_EQ(file()["claudeSessions"]["text"], "not an entry");

  // With an array under the key, a lookup answers null. A save replaces the array with an object
  // that holds only the new entry.
  put_sessions(json::array({"x"}));
  EXPECT_EQ(answer("get_claude_session", {{"toolId", "x"}}), "null");
  EXPECT_EQ(answer("save_claude_session", {{"toolId", "x"}, {"sessionId", "s"}, {"projectPath", "/x"}}), "null");
  EXPECT_EQ(file()["claudeSessions"].size(), 1u);
  EXPECT_EQ(file()["claudeSessions"]["x"]["sessionId"], "s");
}

TEST_F(SessionMemory, UpdateRefreshesOnlyAnExistingEntry) {
  // A tool without an entry: nothing written, not even the store file.
  EXPECT_EQ(answer("update_claude_session_last_used", {{"toolId", "none"}}), "null");
  // Refreshing a tool that has no entry writes nothing, so the store file is never created and the
  // key stays absent.
  EXPECT_FALSE(std::filesystem::exists(app.paths().app_data() / kStoreFileName));
  EXPECT_FALSE(sessions());

  put_sessions({{"t", {{"sessionId", "s"}, {"extra", 1}}}});
  auto before = unix_millis(now_utc());
  EXPECT_EQ(answer("update_claude_session_last_used", {{"toolId", "t"}}), "null");
  json entry = file()["claudeSessions"]["t"];
  // Refreshing sets lastUsed and keeps every other key of the entry, unlike a save.
  EXPECT_EQ(entry["extra"], 1);
  EXPECT_EQ(entry["sessionId"], "s");
  EXPECT_GE(entry["lastUsed"].get<std::int64_t>(), before);
}

// Deleting always writes an object under the key. A missing key or a non-object value becomes {},
// and other entries stay.
TEST_F(SessionMemory, DeleteAlwaysLeavesAnObject) {
  EXPECT_EQ(answer("delete_claude_session", {{"toolId", "t"}}), "null");
  EXPECT_EQ(file()["claudeSessions"], json::object());
  put_sessions({{"t", {{"sessionId", "s"}}}, {"u", {{"sessionId", "v"}}}});
  EXPECT_EQ(answer("delete_claude_session", {{"toolId", "t"}}), "null");
  EXPECT_EQ(file()["claudeSessions"], (json{{"u", {{"sessionId", "v"}}}}));
  put_sessions("junk");
  EXPECT_EQ(answer("delete_claude_session", {{"toolId", "t"}}), "null");
  EXPECT_EQ(file()["claudeSessions"], json::object());
}

// Twenty-four threads each save a distinct tool through the direct function. All of them must end
// up in the file, so one save's read, change and write must not interleave with another's.
TEST_F(SessionMemory, ConcurrentSavesLoseNoEntry) {
  constexpr int kTools = 24;
  std::vector<std::thread> threads;
  for (int i = 0; i < kTools; ++i) {
    threads.emplace_back([this, i] {
      auto id = "tool-" + std::to_string(i);
      EXPECT_TRUE(save_claude_session(app, id, "s-" + std::to_string(i), "/p/" + id));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(file()["claudeSessions"].size(), static_cast<std::size_t>(kTools));
}

TEST_F(SessionMemory, ArgumentsAndStoreFailures) {
  // A missing key and a wrongly typed toolId are both refused by the argument check, before the
  // store is touched.
  EXPECT_TRUE(answer("save_claude_session", {{"toolId", "t"}, {"sessionId", "s"}})
                  .ends_with("command save_claude_session missing required key projectPath"));
  EXPECT_EQ(answer("get_claude_session", {{"toolId", 7}})
                .rfind("error: invalid args `toolId` for command `get_claude_session`", 0),
            0u);

  // The save cannot replace a folder standing where the store file belongs.
  (void)app.store(kStoreFileName);
  // The store is obtained before the folder appears, and the folder holds a child. Both commands
  // therefore fail at the save step and answer its error.
  std::filesystem::create_directories(app.paths().app_data() / kStoreFileName / "x");
  EXPECT_EQ(answer("save_claude_session", {{"toolId", "t"}, {"sessionId", "s"}, {"projectPath", "/p"}})
                .rfind("error: Failed to save store: ", 0),
            0u);
  // Deleting also saves, so it meets the same folder and fails with the same prefix.
  EXPECT_EQ(answer("delete_claude_session", {{"toolId", "t"}}).rfind("error: Failed to save store: ", 0), 0u);
}
}  // namespace
}  // namespace lumivane
