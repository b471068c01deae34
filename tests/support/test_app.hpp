#pragma once
// An in-process application for tests: real store files and folders under a temporary
// HOME, a real worker pool, events recorded instead of sent to a window.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/task_pool.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/dispatch.hpp"
#include "runtime/store.hpp"

namespace lumivane::testing {

// A fresh folder under the system temp dir, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& s) const { return path_ / s; }

 private:
  std::filesystem::path path_;
};

struct RecordedEvent {
  std::string name;
  ojson payload;
};

class TestApp : public AppHandle {
 public:
  // All XDG folders and HOME live under one temporary folder.
  TestApp();
  ~TestApp() override;

  const Paths& paths() const override { return paths_; }
  const Environment& environment() const override { return env; }
  Result<void> emit(std::string_view event, const ojson& payload) override;
  Result<std::shared_ptr<Store>> store(std::string_view name) override;
  StateRegistry& states() override { return states_; }
  void spawn(std::function<void()> task) override { pool_.spawn(std::move(task)); }
  Result<void> open_url(const std::string& url) override;
  Result<void> open_folder(const std::string& path) override;
  Result<void> open_settings_window() override;
  void restart() override { ++restarts; }
  void pages_at_work() override { pace('w'); }
  void pages_may_rest() override {
    ++rests;
    pace('r');
  }
  // What the back-end said of the pages' work, in order: 'w' work began, 'r' it ended.
  std::string paces() const {
    std::lock_guard lock(paces_mu_);
    return paces_;
  }

  // Calls a command through the real dispatcher and waits for its answer.
  Result<ojson> invoke(const std::string& name, const json& args = json::object());
  Result<ojson> invoke(const CommandTable& table, const std::string& name, const json& args = json::object());

  std::vector<RecordedEvent> events() const;
  std::vector<RecordedEvent> events_named(const std::string& name) const;
  // Waits (up to `timeout`) until `pred` holds for the recorded events.
  bool wait_for_events(const std::function<bool(const std::vector<RecordedEvent>&)>& pred,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void clear_events();

  // Reopens the store as a fresh process would (drops the shared copy after saving it).
  void reopen_store();

  std::vector<std::string> opened_urls, opened_folders;
  int settings_opened = 0;
  int restarts = 0;
  std::atomic<int> rests{0};
  Paths paths_;
  // Empty: no PATH, no system folders, so a search for installed programs finds only what
  // the test puts in the app's own folders or names here, never the machine's programs.
  Environment env{{}, {}};
  TempDir root;

 private:
  StateRegistry states_;
  TaskPool pool_;
  std::unique_ptr<StoreRegistry> stores_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<RecordedEvent> events_;
  std::once_flag table_once_;
  void pace(char c) {
    std::lock_guard lock(paces_mu_);
    paces_ += c;
  }
  mutable std::mutex paces_mu_;
  std::string paces_;
  std::unique_ptr<CommandTable> table_;
};

}  // namespace lumivane::testing
