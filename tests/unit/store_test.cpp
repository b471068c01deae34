/*
 * Checks the persistent JSON store: a StoreRegistry rooted at a folder hands out one shared Store
 * per store path, and a Store keeps a copy in memory that it writes as indented, key-sorted JSON
 * after a delay, on save() or when the registry goes away. An unusable file (bad bytes, wrong kind
 * of file, too large) is moved aside and the store opens empty. A size limit is enforced before
 * anything is written. Concurrent writers and a killed writer process must leave whole data. The
 * helpers read and plant raw files, list moved-aside files and capture log lines; most tests rely
 * on a registry's scope ending to trigger the final save.
 */
#include "runtime/store.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/logger.hpp"
#include "test_app.hpp"

// Declared so posix_spawn in the kill test can hand the child this process's environment,
// including the variable that tells the child which folder to write.
extern char** environ;

namespace lumivane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using namespace std::chrono_literals;

// An autosave delay of one hour, so inside a test only explicit save() calls, writers that save
// themselves, or the save when the registry is destroyed write the file.
constexpr auto kNeverAutosave = std::chrono::hours(1);

// Returns the file's raw bytes; a missing file gives an empty string, because inserting an
// unopened stream's buffer adds nothing, which lets the autosave test poll before the file exists.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Creates the parent folders first, so a test can plant bytes where the registry has not made its
// folder yet.
void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Matches by prefix only, because the suffix after "corrupt-" is chosen by the store; tests count
// and read these files rather than predicting their names.
std::vector<fs::path> kept_aside(const fs::path& dir) {
  std::vector<fs::path> out;
  for (auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(".lumivane-store.json.corrupt-")) out.push_back(e.path());
  }
  return out;
}

// Records a non-fatal failure with the error text and returns nullptr, so a following
// ASSERT_TRUE(s) stops the test instead of dereferencing null.
std::shared_ptr<Store> open_store(StoreRegistry& reg) {
  auto r = reg.open(kStoreFileName);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : nullptr;
}

// Log lines written while it lives.
class LogLines {
 public:
  // The sink lambda captures this, so the destructor clears it before the members die; the mutex
  // guards lines logged from other threads such as an autosave.
  LogLines() {
    Logger::set_page_sink([this](const std::string& line, LogLevel) {
      std::lock_guard l(mu_);
      lines_.push_back(line);
    });
  }
  ~LogLines() { Logger::set_page_sink(nullptr); }
  std::string all() {
    std::lock_guard l(mu_);
    std::string s;
    for (auto& line : lines_) s += line + "\n";
    return s;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Opening "./name" resolves to the same Store as "name". get() answers a copy: changing x in the
// copied "settings" object leaves the stored x at 1.
TEST(Store, OneSharedCopyPerPathAndGetAnswersACopy) {
  TempDir tmp;
  StoreRegistry reg(tmp / "app", kNeverAutosave);
  auto a = open_store(reg);
  auto b = open_store(reg);
  auto c = reg.open("./" + std::string(kStoreFileName));
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a.get(), c->get());

  EXPECT_FALSE(a->get("theme").has_value());
  a->set("theme", "dark");
  EXPECT_EQ(b->get("theme"), json("dark"));

  a->set("settings", json{{"x", 1}});
  auto copy = *b->get("settings");
  copy["x"] = 2;
  EXPECT_EQ((*a->get("settings"))["x"], 1);
}

TEST(Store, SaveWritesPrettySortedJsonWithoutNewlineInPrivateFolder) {
  TempDir tmp;
  fs::path dir = tmp / "data" / "com.lumivane";  // neither folder exists yet
  {
    StoreRegistry reg(dir, kNeverAutosave);
    auto s = open_store(reg);
    s->set("toolStates", json::parse(R"({"b": {"isEnabled": false}, "a": {"isEnabled": true}})"));
    s->set("settings", json::parse(R"({"zeta": "\u00e9", "Alpha": [1, {"y": null, "x": 2.5}]})"));
    ASSERT_TRUE(s->save().ok());
  }
  // Two-space indent, keys sorted bytewise so "Alpha" precedes "zeta" and "x" precedes "y",
  // non-ASCII text written as raw UTF-8 bytes rather than an escape, and no newline after the
  // final brace.
  const char* expected =
      "{\n"
      "  \"settings\": {\n"
      "    \"Alpha\": [\n"
      "      1,\n"
      "      {\n"
      "        \"x\": 2.5,\n"
      "        \"y\": null\n"
      "      }\n"
      "    ],\n"
      "    \"zeta\": \"\xC3\xA9\"\n"
      "  },\n"
      "  \"toolStates\": {\n"
      "    \"a\": {\n"
      "      \"isEnabled\": true\n"
      "    },\n"
      "    \"b\": {\n"
      "      \"isEnabled\": false\n"
      "    }\n"
      "  }\n"
      "}";
  EXPECT_EQ(read_file(dir / kStoreFileName), expected);
  struct stat st {};
  ASSERT_EQ(::stat((dir / kStoreFileName).c_str(), &st), 0);
  // Masking with 07777 keeps the setuid, setgid and sticky bits too, so the check also proves none
  // of them is set.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // Nothing but the file itself is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// Nothing calls save(): the value reaches disk only through the save run when the first registry
// and its Store go out of scope.
TEST(Store, ReopenedStoreReadsWhatWasSaved) {
  TempDir tmp;
  {
    StoreRegistry reg(tmp.path(), kNeverAutosave);
    open_store(reg)->set("claudeSessions", json{{"t1", {{"lastUsed", 1700000000000}, {"sessionId", "s"}}}});
  }  // saved at exit
  StoreRegistry reg(tmp.path(), kNeverAutosave);
  EXPECT_EQ((*open_store(reg)->get("claudeSessions"))["t1"]["lastUsed"], 1700000000000);
}

// With a 1 ms delay the file is polled up to 1000 times every 10 ms, about ten seconds, until
// "light" shows; the whole content is then compared so a half-written file would fail.
TEST(Store, AutomaticSaveFollowsASet) {
  TempDir tmp;
  StoreRegistry reg(tmp.path(), 1ms);
  auto s = open_store(reg);
  s->set("theme", "light");
  const fs::path file = tmp / kStoreFileName;
  std::string content;
  for (int i = 0; i < 1000 && content.find("light") == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
    content = read_file(file);
  }
  EXPECT_EQ(content, "{\n  \"theme\": \"light\"\n}");
}

// remove() answers true only when the key was present, so the second call on "theme" is false, and
// the saved file then lacks it.
TEST(Store, NoWriteBeforeTheDelayAndRemoveIsSaved) {
  TempDir tmp;
  StoreRegistry reg(tmp.path(), kNeverAutosave);
  auto s = open_store(reg);
  s->set("theme", "light");
  s->set("recentTools", json::array({"a"}));
  EXPECT_FALSE(fs::exists(tmp / kStoreFileName));
  EXPECT_TRUE(s->remove("theme"));
  EXPECT_FALSE(s->remove("theme"));
  ASSERT_TRUE(s->save().ok());
  EXPECT_EQ(read_file(tmp / kStoreFileName), "{\n  \"recentTools\": [\n    \"a\"\n  ]\n}");
}

// Whatever is wrong with the file, the store opens empty, and the bytes survive beside it.
TEST(Store, UnusableFileOpensEmptyAndIsKeptAside) {
  // The loader is strict: text that is not JSON, a top level that is not an object, cut-off input,
  // bytes that are not UTF-8, a leading byte order mark, a duplicated key and an empty file are
  // all treated as unusable.
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"not JSON", "settings = yes"},
      {"an array", R"([{"settings": {}}])"},
      {"truncated", R"({"settings": {"claudeBinaryPath": "/usr/bin/cl)"},
      {"not UTF-8", "{\"theme\": \"\xC3\x28\"}"},
      {"a byte order mark", "\xEF\xBB\xBF{}"},
      {"a key twice", R"({"theme": "a", "theme": "b"})"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    write_file(tmp / kStoreFileName, c.bytes);
    // Created before the registry so the warning logged while opening is captured; it also
    // outlives the registry block for the checks below.
    LogLines log;
    {
      StoreRegistry reg(tmp.path(), kNeverAutosave);
      auto s = open_store(reg);
      ASSERT_TRUE(s);
      EXPECT_FALSE(s->get("settings").has_value());
      EXPECT_FALSE(s->get("theme").has_value());
      // The save writes "{}" at the store path, while the bytes moved aside must stay exactly as
      // planted.
      ASSERT_TRUE(s->save().ok());
    }
    auto aside = kept_aside(tmp.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]), c.bytes);
    EXPECT_EQ(read_file(tmp / kStoreFileName), "{}");
    EXPECT_NE(log.all().find("WARN"), std::string::npos) << log.all();
    EXPECT_NE(log.all().find(aside[0].filename().string()), std::string::npos) << log.all();
  }
}

// Each round plants new bad bytes and opens a fresh registry; both moved-aside copies must exist,
// so each move takes a name the earlier one did not. The set compares contents regardless of name
// order.
TEST(Store, SecondBadFileDoesNotReplaceTheFirstKeptAside) {
  TempDir tmp;
  for (const char* bytes : {"first", "second"}) {
    write_file(tmp / kStoreFileName, bytes);
    StoreRegistry reg(tmp.path(), kNeverAutosave);
    ASSERT_TRUE(open_store(reg));
  }
  std::set<std::string> contents;
  for (auto& p : kept_aside(tmp.path())) contents.insert(read_file(p));
  EXPECT_EQ(contents, (std::set<std::string>{"first", "second"}));
}

// A directory at the store path is renamed aside whole, its "inner" folder still inside, and a
// regular file is then written in its place.
TEST(Store, FolderInPlaceOfTheFileIsMovedAside) {
  TempDir tmp;
  fs::create_directories(tmp / kStoreFileName / "inner");
  StoreRegistry reg(tmp.path(), kNeverAutosave);
  auto s = open_store(reg);
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->save().ok());
  EXPECT_EQ(read_file(tmp / kStoreFileName), "{}");
  ASSERT_EQ(kept_aside(tmp.path()).size(), 1u);
  EXPECT_TRUE(fs::is_directory(kept_aside(tmp.path())[0] / "inner"));
}

// A pipe in the file's place would hold the open forever, a device or a huge file would fill
// the memory: none is read; each is moved aside like a damaged file.
TEST(Store, OnlyARegularFileOfBoundedSizeIsRead) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* reason;
  };
  const Case cases[] = {
      {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      {"a link to a device", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }, "not a regular file"},
      {"a file over the limit",
       [](const fs::path& p) {
         write_file(p, "{}");
         // 16 * 1024 * 1024 + 1 is 16777217, one byte past the limit named in the expected reason.
         fs::resize_file(p, 16 * 1024 * 1024 + 1);  // sparse: no disk space needed
       },
       "larger than 16777216 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path file = tmp / kStoreFileName;
    c.make(file);
    LogLines log;
    // Opening runs on its own thread so an open that blocks on the pipe cannot hang the test;
    // wait_for gives it 20 seconds.
    auto opened = std::async(std::launch::async, [&] {
      StoreRegistry reg(tmp.path(), kNeverAutosave);
      auto s = open_store(reg);
      return s && !s->get("theme").has_value() && s->save().ok();
    });
    if (opened.wait_for(20s) != std::future_status::ready) {
      // Let a blocked reader go (a writer that comes and goes gives it an end of file).
      ::close(::open(file.c_str(), O_WRONLY | O_NONBLOCK));
      opened.wait();
      ADD_FAILURE() << "opening the store waited on the file";
      continue;
    }
    EXPECT_TRUE(opened.get());
    EXPECT_EQ(read_file(file), "{}");
    EXPECT_EQ(kept_aside(tmp.path()).size(), 1u);
    // The log must name the reason, telling a file that is not regular apart from one that is too
    // large.
    EXPECT_NE(log.all().find(c.reason), std::string::npos) << log.all();
  }
}

// The next start reads at most kMaxStoreFileBytes and moves a larger file aside, every setting
// in it: no writer makes one. Past the limit a page's set is refused and leaves the copy as it
// was, a change and its save are taken back, a save fails; the file stays as it was.
TEST(Store, NothingIsWrittenThatTheNextStartWouldRefuse) {
  const json settings = {{"authMode", "byok"}, {"analytics", true}};
  // The saved size of the store with "settings" and an empty "theme"; each byte of the theme adds one.
  const std::size_t frame = dump_json_indented(json{{"settings", settings}, {"theme", ""}}).size();
  // Sized so the saved file is exactly kMaxStoreFileBytes; past_limit is one byte over. For
  // example, if frame were 60, at_limit would hold 16777156 't's and past_limit 16777157.
  const std::string at_limit(kMaxStoreFileBytes - frame, 't');
  const std::string past_limit = at_limit + "t";
  const std::string too_large = ".lumivane-store.json would be larger than 16777216 bytes";
  struct Case {
    const char* label;
    std::function<Result<void>(Store&, const std::string&)> write;
    // Only a plain set followed by save keeps the value in memory; set_within_limit and
    // change_and_save take the change back when it is refused.
    bool copy_keeps_it;
  };
  const Case cases[] = {
      {"a page's set", [](Store& s, const std::string& v) { return s.set_within_limit("theme", v); }, false},
      {"a change and its save",
       [](Store& s, const std::string& v) { return s.change_and_save("theme", [&](json& slot) { slot = v; }); }, false},
      {"a set, then a save",
       [](Store& s, const std::string& v) {
         s.set("theme", v);
         return s.save();
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    const fs::path file = tmp / kStoreFileName;
    {
      StoreRegistry reg(tmp.path(), kNeverAutosave);
      auto s = open_store(reg);
      ASSERT_TRUE(s);
      s->set("settings", settings);
      ASSERT_TRUE(s->save());
      const std::string before = read_file(file);

      auto refused = c.write(*s, past_limit);
      ASSERT_FALSE(refused);
      // The refusal may come bare or wrapped in "failed to write <path>: ", depending on which
      // writer refused.
      EXPECT_TRUE(refused.error() == too_large ||
                  refused.error() == "failed to write " + file.string() + ": " + too_large)
          << refused.error();
      EXPECT_EQ(s->get("theme").has_value(), c.copy_keeps_it);
      // Compared with == inside EXPECT_TRUE so a failure does not print megabytes of file text.
      EXPECT_TRUE(read_file(file) == before);
      // (The save at exit is refused the same way.)
    }
    // After the registry ends, the refused final save has left no file but the store itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
    {
      StoreRegistry reg(tmp.path(), kNeverAutosave);
      auto s = open_store(reg);
      ASSERT_TRUE(s);
      EXPECT_EQ(s->get("settings"), settings);
      // Up to the limit every writer writes, and the next start reads it all.
      ASSERT_TRUE(c.write(*s, at_limit));
      ASSERT_TRUE(s->save());
      EXPECT_EQ(fs::file_size(file), kMaxStoreFileBytes);
    }
    StoreRegistry reg(tmp.path(), kNeverAutosave);
    auto s = open_store(reg);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->get("settings"), settings);
    EXPECT_TRUE(s->get("theme") == json(at_limit));
    // A file of exactly the limit is read in full and not moved aside.
    EXPECT_TRUE(kept_aside(tmp.path()).empty());
  }
}

// A change checked first answers the failure its save would for the file's size, and the check
// itself changes nothing: neither the copy (a key it adds stays absent) nor the file.
TEST(Store, CheckedChangeAnswersWhatItsSaveWouldAndChangesNothing) {
  TempDir tmp;
  const fs::path file = tmp / kStoreFileName;
  StoreRegistry reg(tmp.path(), kNeverAutosave);
  auto s = open_store(reg);
  ASSERT_TRUE(s);
  s->set("theme", "");
  ASSERT_TRUE(s->save());
  // Measured after saving "theme" as "", so setting it to at_limit makes the file exactly
  // kMaxStoreFileBytes long and one more 't' exceeds it.
  const std::string at_limit(kMaxStoreFileBytes - fs::file_size(file), 't');
  const std::string before = read_file(file);
  // to(v) builds a change that assigns v to the slot; v is captured by value so the inner lambda
  // outlives the argument.
  const auto to = [](const json& v) { return [v](json& slot) { slot = v; }; };

  EXPECT_TRUE(s->check_change("theme", to(at_limit)));
  // Adding the small key "added" still fits while "theme" is empty, and the check does not keep
  // it.
  EXPECT_TRUE(s->check_change("added", to(1)));
  auto refused = s->check_change("theme", to(at_limit + "t"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "failed to write " + file.string() + ": .lumivane-store.json would be larger than 16777216 bytes");
  // change_and_save gives the same error text as check_change and, like the check, leaves the copy
  // and the file unchanged.
  EXPECT_EQ(s->change_and_save("theme", to(at_limit + "t")).error(), refused.error());
  EXPECT_EQ(s->get("theme"), json(""));
  EXPECT_FALSE(s->get("added"));
  EXPECT_TRUE(read_file(file) == before);

  // At the limit, a key that the change would add is refused the same way, and stays absent.
  ASSERT_TRUE(s->change_and_save("theme", to(at_limit)));
  // With the file already at the limit, any added key would push it over, so the check refuses it.
  EXPECT_EQ(s->check_change("added", to(1)).error(), refused.error());
  EXPECT_FALSE(s->get("added"));
  EXPECT_EQ(fs::file_size(file), kMaxStoreFileBytes);
}

// The registry folder lies under a regular file, so creating it fails with the system's "Not a
// directory" text; save() reports that error while the copy in memory keeps "dark".
TEST(Store, SaveFailureIsAnErrorTextAndKeepsTheCopy) {
  TempDir tmp;
  write_file(tmp / "blocker", "a file where the folder should be");
  StoreRegistry reg(tmp / "blocker" / "app", kNeverAutosave);
  auto s = open_store(reg);
  ASSERT_TRUE(s);
  s->set("theme", "dark");
  auto r = s->save();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("Not a directory"), std::string::npos) << r.error();
  EXPECT_EQ(s->get("theme"), json("dark"));
}

// Pages may set only an exact list of keys: "settings", an empty key, a trailing space, different
// case and a dotted path are all refused.
TEST(Store, PagesMaySetOnlyTheirOwnKeys) {
  const std::pair<const char*, bool> cases[] = {
      {"toolStates", true},
      {"claudeSessions", true},
      {"theme", true},
      {"sidebarCollapsed", true},
      {"lastSelectedSoftware", true},
      {"recentTools", true},
      {"settings", false},
      {"", false},
      {"toolStates ", false},
      {"ToolStates", false},
      {"settings.apiTokens", false},
  };
  for (auto [key, allowed] : cases) EXPECT_EQ(page_may_set_store_key(key), allowed) << key;
}

// A non-object value such as 5 is replaced by an object before the writer runs; later calls keep
// the other members, and erasing "t1" leaves only "t2".
TEST(Store, ObjectMemberWriterReplacesANonObjectAndKeepsOtherMembers) {
  TempDir tmp;
  StoreRegistry reg(tmp.path(), kNeverAutosave);
  auto s = open_store(reg);
  s->set("toolStates", 5);
  ASSERT_TRUE(update_object_member(*s, "toolStates", [](json& o) { o["t1"] = {{"isEnabled", false}}; }).ok());
  ASSERT_TRUE(update_object_member(*s, "toolStates", [](json& o) { o["t2"] = {{"isEnabled", true}}; }).ok());
  ASSERT_TRUE(update_object_member(*s, "toolStates", [](json& o) { o.erase("t1"); }).ok());
  EXPECT_EQ(*s->get("toolStates"), json::parse(R"({"t2": {"isEnabled": true}})"));
  // update_object_member saves.
  EXPECT_EQ(json::parse(read_file(tmp / kStoreFileName))["toolStates"], *s->get("toolStates"));
}

// Sixteen threads share one Store and each updates its own member of "settings" forty times while
// 1 ms autosaves run; an update that read the object and wrote it back without holding it across
// both steps would drop another thread's member, and the count would fall short.
TEST(Store, SixteenWritersOfDifferentSettingsMembersLoseNothing) {
  TempDir tmp;
  constexpr int kThreads = 16, kRounds = 40;
  {
    StoreRegistry reg(tmp.path(), 1ms);
    auto s = open_store(reg);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        auto mine = open_store(reg);
        for (int i = 1; i <= kRounds; ++i) {
          auto r = update_object_member(*mine, "settings", [&](json& o) { o["member" + std::to_string(t)] = i; });
          EXPECT_TRUE(r.ok()) << r.error();
        }
      });
    }
    for (auto& th : threads) th.join();
    auto settings = *s->get("settings");
    ASSERT_EQ(settings.size(), static_cast<std::size_t>(kThreads));
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(settings["member" + std::to_string(t)], kRounds);
  }
  // Read after the registry scope ends, so the final save must have written every member's last
  // value.
  auto on_disk = json::parse(read_file(tmp / kStoreFileName))["settings"];
  ASSERT_EQ(on_disk.size(), static_cast<std::size_t>(kThreads));
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(on_disk["member" + std::to_string(t)], kRounds);
}

// The writer side of the kill test: runs in a child process started by the test below and
// saves a growing store until it is killed.
TEST(StoreWriterChild, SaveInALoop) {
  // The environment variable marks the spawned child; in a normal test run the test is skipped.
  const char* dir = std::getenv("LUMIVANE_STORE_WRITER_DIR");
  if (!dir) GTEST_SKIP() << "only runs as the child of StoreKill";
  StoreRegistry reg(dir, kNeverAutosave);
  auto s = open_store(reg);
  for (int i = 1;; ++i) {
    // Values of very different sizes, so a kill can land inside a long write.
    s->set("n", i);
    // The length is (i * 7919) % 300000, below 300000; i = 1 gives 7919 'b's, i = 2 gives 15838
    // 'c's, so saves differ widely in size.
    s->set("blob", std::string(static_cast<std::size_t>((i * 7919) % 300000), static_cast<char>('a' + i % 26)));
    ASSERT_TRUE(s->save().ok());
    // Printed only after save() returned, and flushed by endl, so each number the parent reads is
    // a finished save.
    std::cout << i << std::endl;
  }
}

TEST(StoreKill, KilledWriterLeavesAWholeFile) {
  TempDir tmp;
  ::setenv("LUMIVANE_STORE_WRITER_DIR", tmp.path().c_str(), 1);
  // The child is this same test binary, found through Linux's /proc link, run with a filter that
  // selects only the writer test.
  std::string self = fs::read_symlink("/proc/self/exe").string();
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    int out[2];
    // O_CLOEXEC keeps the child from inheriting the pipe beyond the copy dup2'd onto its stdout;
    // closing the parent's write end lets fgets see end of file if the child exits.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string filter = "--gtest_filter=StoreWriterChild.SaveInALoop";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, self.c_str(), &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    // Let it finish a varying number of saves, then kill it wherever it is.
    FILE* f = ::fdopen(out[0], "r");
    int seen = 0;
    char line[256];
    // Reads until the child reports save 3 + round * 5 (3, 8, up to 58) or the pipe ends; lines
    // not starting with a digit, such as the test framework's banner, are skipped.
    while (seen < 3 + round * 5 && std::fgets(line, sizeof line, f)) {
      if (line[0] >= '0' && line[0] <= '9') seen = std::atoi(line);
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::fclose(f);
    // Must have died from the signal, not exited on its own.
    ASSERT_TRUE(WIFSIGNALED(status));

    auto text = read_file(tmp / kStoreFileName);
    // The file must parse strictly: a kill during a save may leave the last whole save but never a
    // partial one.
    auto parsed = parse_json_strict(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    int n = (*parsed)["n"].get<int>();
    // At least the last reported save, and possibly later ones that finished before the kill.
    EXPECT_GE(n, seen);
    // The blob must match the same n, proving both keys come from a single save.
    EXPECT_EQ((*parsed)["blob"].get<std::string>(),
              std::string(static_cast<std::size_t>((n * 7919) % 300000), static_cast<char>('a' + n % 26)));
  }
  ::unsetenv("LUMIVANE_STORE_WRITER_DIR");
}

}  // namespace
}  // namespace lumivane
