// A tool's save that fails after it wrote (the store cannot be saved, as on a full disk): what it
// puts back, what its answer says it could not, and that it never takes back another writer's
// work, whether another command on another thread or another program writing the folder. Real
// files, real threads and real git; only the store's save is made to fail, where a test needs it.
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <latch>
#include <map>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fd.hpp"
#include "runtime/store.hpp"
#include "test_app.hpp"
#include "tool_fixtures.hpp"
#include "tools/storage.hpp"

namespace lumivane {
namespace {

namespace fs = std::filesystem;
using testing::TestApp;

const bool kGitHome = testing::use_private_git_home();
constexpr const char* kNoSpace = "No space left on device (os error 28)";
// Enough rounds that a command which undoes another's work is caught in nearly every run.
constexpr int kRounds = 5;
constexpr int kWritesPerRound = 10;

// The program's store, except that a change whose save a command reports (change_and_save) and
// which `fails` picks is not saved, as on a full disk: the copy keeps nothing of it and the
// answer is a full disk's. `during` runs first, inside that save: between what the command
// wrote and what it puts back, where another writer's work may fall.
class FullDiskStore final : public Store {
 public:
  explicit FullDiskStore(std::shared_ptr<Store> real) : real_(std::move(real)) {}

  std::function<bool(const json& changed)> fails = [](const json&) { return true; };
  std::function<void()> during;

  std::optional<json> get(std::string_view key) const override { return real_->get(key); }
  void set(std::string_view key, json value) override { real_->set(key, std::move(value)); }
  Result<void> set_within_limit(std::string_view key, json value) override {
    return real_->set_within_limit(key, std::move(value));
  }
  bool remove(std::string_view key) override { return real_->remove(key); }
  void update(std::string_view key, const std::function<void(json&)>& fn) override { real_->update(key, fn); }
  Result<void> change_and_save(std::string_view key, const std::function<void(json&)>& fn) override {
    json changed = real_->get(key).value_or(json());
    fn(changed);
    if (!fails(changed)) return real_->change_and_save(key, fn);
    if (during) during();
    return Err("failed to write " + path().string() + ": " + kNoSpace);
  }
  Result<void> check_change(std::string_view key, const std::function<void(json&)>& fn) override {
    return real_->check_change(key, fn);
  }
  Result<void> save() override { return real_->save(); }
  fs::path path() const override { return real_->path(); }

 private:
  std::shared_ptr<Store> real_;
};

// The test application with that store in the place of the program's.
class AppWithFullDisk : public TestApp {
 public:
  AppWithFullDisk() : disk(std::make_shared<FullDiskStore>(*TestApp::store(kStoreFileName))) {}
  Result<std::shared_ptr<Store>> store(std::string_view name) override {
    if (name == kStoreFileName) return std::shared_ptr<Store>(disk);
    return TestApp::store(name);
  }
  std::shared_ptr<FullDiskStore> disk;
};

// Every change the kernel reports in some folders (not below them) from its making on. The
// kernel queues a change before the call that made it returns, so reading never waits.
class Changes {
 public:
  explicit Changes(const std::vector<fs::path>& folders) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_.get(), 0) << os_error_text(errno);
    constexpr std::uint32_t kWrites = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
    for (const fs::path& folder : folders) {
      if (!fs::exists(folder)) continue;
      const int wd = ::inotify_add_watch(fd_.get(), folder.c_str(), kWrites);
      EXPECT_GE(wd, 0) << folder << ": " << os_error_text(errno);
      folders_[wd] = folder.string();
    }
  }
  // "<folder>/<name>" of each change so far.
  std::vector<std::string> seen() {
    std::vector<std::string> out;
    alignas(inotify_event) char buf[16 * 1024];
    for (ssize_t n; (n = ::read(fd_.get(), buf, sizeof buf)) > 0;) {
      for (const char* p = buf; p < buf + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        out.push_back(folders_[e->wd] + "/" + (e->len ? e->name : ""));
        p += sizeof(inotify_event) + e->len;
      }
    }
    return out;
  }

 private:
  UniqueFd fd_;
  std::map<int, std::string> folders_;
};

// The error of an answer, or a text that is none.
std::string failure_of(const Result<ojson>& r) { return r ? "(answered " + dump_json(*r) + ")" : r.error(); }

class FailedSaves : public ::testing::Test {
 protected:
  AppWithFullDisk app;
  fs::path ws() const { return app.paths().workspaces(); }
  std::string full_disk() const {
    return "Failed to save store: failed to write " + app.disk->path().string() + ": " + kNoSpace;
  }

  // A record as the pages send it after a run: no switch unless one is given.
  static json tool(const std::string& name, const std::string& software, std::optional<bool> enabled) {
    json t = {{"id", "ignored"},
              {"name", name},
              {"softwareType", software},
              {"code", ""},
              {"version", 1},
              {"createdAt", 1765800000000u},
              {"description", nullptr}};
    if (enabled) t["enabled"] = *enabled;
    return t;
  }
  Result<ojson> save(const std::string& id, const std::string& name, const std::string& software = "blender",
                     std::optional<bool> enabled = std::nullopt) {
    return app.invoke("save_tool", {{"workspaceId", id}, {"tool", tool(name, software, enabled)}});
  }
  std::string create(const char* software) {
    auto r = app.invoke("create_tool_workspace", {{"softwareType", software}});
    EXPECT_TRUE(r) << r.error();
    return r ? (*r)["id"].get<std::string>() : "";
  }
  std::string name_of(const std::string& software, const std::string& id) const {
    auto m = read_tool_metadata(ToolStorage(ws()), software, id);
    return m ? m->name : "(" + m.error() + ")";
  }
};

// A change the store can tell it cannot hold (its file would pass the size the next start
// reads) is refused before anything is written: no record rewritten and put back, no folder
// made and removed, nothing written to the store's file.
TEST_F(FailedSaves, ARefusalTheStoreCanSeeWritesNothing) {
  struct Case {
    const char* label;
    bool missing;  // else a tool whose record the save would rewrite
  };
  const Case cases[] = {
      {"a tool whose record the save would rewrite", false},
      {"a missing tool, of a software without a folder yet", true},
  };
  app.disk->fails = [](const json&) { return false; };
  auto& store = *app.disk;
  const fs::path file = store.path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string software = c.missing ? "rhino" : "blender";
    const std::string id = c.missing ? "gone" : create("blender");
    ASSERT_EQ(fs::exists(ws() / software), !c.missing);
    store.set("toolStates", {{id, {{"isEnabled", true}}}});
    store.set("filler", "");
    ASSERT_TRUE(store.save());
    // Filled to the very limit: "false" is one byte longer than "true".
    store.set("filler", std::string(kMaxStoreFileBytes - fs::file_size(file), 'f'));
    ASSERT_TRUE(store.save());
    ASSERT_EQ(fs::file_size(file), kMaxStoreFileBytes);
    const auto files = testing::snapshot(app.paths().data_home);
    Changes changes({app.paths().app_data(), ws(), ws() / software, ws() / software / id});

    auto r = save(id, "Walls", software, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to save store: failed to write " + file.string() +
                             ": .lumivane-store.json would be larger than 16777216 bytes");
    EXPECT_THAT(changes.seen(), ::testing::IsEmpty());
    EXPECT_TRUE(testing::snapshot(app.paths().data_home) == files);
  }
}

// A missing tool's save makes its folder (and those above it that are missing); when the save
// then fails, each folder made for it goes again, unless another tool has been put into it.
TEST_F(FailedSaves, AFailedSaveOfAMissingToolRemovesTheFoldersMadeForIt) {
  struct Case {
    const char* label;
    const char* software;
    bool another_tool_beside;  // another tool is made in the software folder meanwhile
  };
  // In this order: the first finds no tool storage at all.
  const Case cases[] = {
      {"the storage, the software's folder and the tool's made for it", "rhino", false},
      {"the tool's folder made for it", "rhino", false},
      {"the software's folder made for it, where another tool is made meanwhile", "revit", true},
  };
  ASSERT_TRUE(app.disk->save());  // the application's folder holds the store's file
  ASSERT_FALSE(fs::exists(ws()));
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string id = "gone-" + std::to_string(++n);
    if (n == 2) testing::make_tool_folder(app.paths(), "rhino", "kept", testing::metadata_text("kept", "K", "rhino"));
    auto expected = testing::snapshot(app.paths().data_home);
    std::string beside;
    app.disk->during = [&] {
      ASSERT_TRUE(fs::exists(ws() / c.software / id / "metadata.json"));
      if (c.another_tool_beside) beside = create(c.software);
    };

    auto r = save(id, "Back", c.software);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), full_disk());
    if (c.another_tool_beside) {
      ASSERT_FALSE(beside.empty());
      const fs::path other = ws() / c.software / beside;
      const std::string base = fs::relative(ws(), app.paths().data_home).string() + "/" + c.software;
      expected[base] = "dir";
      expected[base + "/" + beside] = "dir";
      expected[base + "/" + beside + "/metadata.json"] = "file:" + testing::read_text(other / "metadata.json");
    }
    EXPECT_TRUE(testing::snapshot(app.paths().data_home) == expected);
  }
}

// What a failed save wrote is put back only while it is still what the save wrote: what another
// program has written there since stays, and the answer says what was not put back.
TEST_F(FailedSaves, APutBackLeavesWhatAnotherWriterPutThereSince) {
  struct Case {
    const char* label;
    bool missing;                                       // else a tool whose record the save rewrites
    std::function<void(const fs::path& folder)> other;  // the other program's writing, during the save
    std::string note;                                   // after the store's failure; empty: all put back
    // Checks the folder, given the record's text before the save (empty for a missing tool).
    std::function<void(const fs::path& folder, const std::string& before)> check;
  };
  const std::string theirs = testing::metadata_text("t", "Theirs", "blender");
  const auto record_theirs = [&](const fs::path& folder) { testing::write_text(folder / "metadata.json", theirs); };
  const auto kept_theirs = [&](const fs::path& folder, const std::string&) {
    EXPECT_EQ(testing::read_text(folder / "metadata.json"), theirs);
  };
  const Case cases[] = {
      {"a record put back", false, [](const fs::path&) {}, "",
       [](const fs::path& folder, const std::string& before) {
         EXPECT_EQ(testing::read_text(folder / "metadata.json"), before);
       }},
      {"a folder made and removed", true, [](const fs::path&) {}, "",
       [](const fs::path& folder, const std::string&) { EXPECT_FALSE(fs::exists(folder)); }},
      {"a record another program rewrote", false, record_theirs,
       "; its record was rewritten and could not be put back: another writer has changed it since", kept_theirs},
      {"a tool another program removed", false, [](const fs::path& folder) { fs::remove_all(folder); },
       "; its record was rewritten and could not be put back: No such file or directory (os error 2)",
       [](const fs::path& folder, const std::string&) { EXPECT_FALSE(fs::exists(folder)); }},
      {"a file another program wrote into the folder the save made", true,
       [](const fs::path& folder) { testing::write_text(folder / "tool.py", "print(1)\n"); },
       "; its folder was made and could not be put back: another writer has written into it since",
       [&](const fs::path& folder, const std::string&) {
         EXPECT_EQ(testing::read_text(folder / "tool.py"), "print(1)\n");
         EXPECT_EQ(name_of("blender", folder.filename().string()), "Mine");
       }},
      {"the record of the folder the save made, rewritten by another program", true, record_theirs,
       "; its folder was made and could not be put back: another writer has written into it since", kept_theirs},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string id = c.missing ? "made-" + std::to_string(++n) : create("blender");
    const fs::path folder = ws() / "blender" / id;
    const std::string before = c.missing ? "" : testing::read_text(folder / "metadata.json");
    app.disk->during = [&] { c.other(folder); };
    auto r = save(id, "Mine");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), full_disk() + c.note);
    c.check(folder, before);
  }
}

// Another command's writing of the record beside saves that fail, over and over: the record is
// always what the last successful write left, never a failed save's put-back of an older one.
TEST_F(FailedSaves, WritersBesideFailingSavesKeepTheLastSuccessfulWrite) {
  struct Case {
    const char* label;
    // Readies a round's tool; answers its writer's i-th write, which answers the record it left.
    std::function<std::function<std::string(int)>(const std::string& id)> writer;
  };
  const Case cases[] = {
      {"renames",
       [&](const std::string& id) -> std::function<std::string(int)> {
         return [this, id](int i) {
           auto r = app.invoke(
               "update_tool_metadata",
               {{"request",
                 {{"tool_id", id}, {"software_type", "blender"}, {"name", "Renamed-" + std::to_string(i)}}}});
           EXPECT_TRUE(r) << r.error();
           return r ? metadata_file_text(*ToolMetadata::from_json(json::parse(dump_json(*r)))) : "";
         };
       }},
      {"restores of backed-up versions",
       [&](const std::string& id) -> std::function<std::string(int)> {
         const fs::path folder = ws() / "blender" / id;
         std::vector<std::pair<std::string, std::string>> versions;  // commit, record
         for (const char* name : {"First", "Second"}) {
           testing::write_text(folder / "metadata.json", testing::metadata_text(id, name, "blender"));
           auto made = versions.empty()
                           ? app.invoke("init_git_repository", {{"toolId", id}})
                           : app.invoke("save_tool_version", {{"workspaceId", id}, {"toolId", id}, {"message", name}});
           EXPECT_TRUE(made) << made.error();
           auto listed = app.invoke("get_tool_versions", {{"toolId", id}});
           EXPECT_TRUE(listed) << listed.error();
           versions.emplace_back((*listed)[0]["commitHash"].get<std::string>(),
                                 testing::read_text(folder / "metadata.json"));
         }
         return [this, id, versions](int i) {
           const auto& [commit, record] = versions[static_cast<std::size_t>(i) % versions.size()];
           auto r = app.invoke("rollback_to_version", {{"workspaceId", id}, {"commitHash", commit}});
           EXPECT_TRUE(r) << r.error();
           return record;
         };
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (int round = 0; round < kRounds; ++round) {
      const std::string id = create("blender");
      auto write = c.writer(id);
      std::string last;
      std::latch start(2);
      std::atomic<bool> written{false};
      {
        // Saves one after another for as long as the writer writes, so that each write, the
        // last too, meets a save under way.
        std::jthread saves([&] {
          start.arrive_and_wait();
          for (int i = 0; !written; ++i) {
            auto r = save(id, "Saved-" + std::to_string(i));
            EXPECT_EQ(failure_of(r), full_disk());
          }
        });
        start.arrive_and_wait();
        for (int i = 0; i < kWritesPerRound; ++i) last = write(i);
        written = true;
      }
      const std::string now = testing::read_text(ws() / "blender" / id / "metadata.json");
      EXPECT_EQ(now, last) << "round " << round;
      if (HasFailure()) break;
    }
  }
}

// A missing tool saved twice at once, the first save failing, the second saved and then given its
// code: the first never removes the folder the second made, nor the code written into it.
TEST_F(FailedSaves, AFailedSaveNeverRemovesWhatASecondSaveMade) {
  // The switch-off cannot be saved; the switch-on can.
  app.disk->fails = [](const json& states) {
    for (const auto& [id, state] : states.items()) {
      if (state.is_object() && state.value("isEnabled", true) == false) return true;
    }
    return false;
  };
  for (int round = 0; round < kRounds; ++round) {
    const std::string id = "made-" + std::to_string(round);
    std::latch start(2);
    {
      std::jthread failing([&] {
        start.arrive_and_wait();
        auto r = save(id, "Failed", "rhino", false);
        EXPECT_EQ(failure_of(r), full_disk());
      });
      start.arrive_and_wait();
      auto saved = save(id, "Kept", "rhino", true);
      ASSERT_TRUE(saved) << saved.error();
      auto code = app.invoke("save_tool_code_new", {{"softwareType", "rhino"}, {"toolId", id}, {"code", "kept"}});
      ASSERT_TRUE(code) << code.error();
    }
    EXPECT_EQ(name_of("rhino", id), "Kept") << "round " << round;
    EXPECT_EQ(testing::read_text(ws() / "rhino" / id / "tool.py"), "kept") << "round " << round;
    if (HasFailure()) break;
  }
}

// Saves of one tool on two threads at once, all failing: the tool keeps its record as it was, byte
// for byte, never one a failed save wrote and another put back.
TEST_F(FailedSaves, FailingSavesAtOnceLeaveTheRecordAsItWas) {
  for (int round = 0; round < kRounds; ++round) {
    const std::string id = create("blender");
    const fs::path record = ws() / "blender" / id / "metadata.json";
    const std::string before = testing::read_text(record);
    std::latch start(2);
    const auto failing = [&](const std::string& name) {
      start.arrive_and_wait();
      for (int i = 0; i < kWritesPerRound; ++i) {
        auto r = save(id, name + "-" + std::to_string(i));
        EXPECT_EQ(failure_of(r), full_disk());
      }
    };
    {
      std::jthread one(failing, "One");
      failing("Two");
    }
    EXPECT_EQ(testing::read_text(record), before) << "round " << round;
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace lumivane
