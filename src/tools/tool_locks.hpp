#pragma once
// One writer at a time per tool: the commands that write a tool's folder (its record, its files,
// its version history) hold its lock while they read, change and write it, so that what one
// command puts back after a failure is still what it found, and nothing one command wrote is
// taken back by another that read the folder before it. Commands that only read take no lock:
// they never put anything back, and our writers replace a file whole.
//
// A tool's lock is known by its folder as the storage names it (tool_folder_name, which
// tool_folder_path answers too), so every command finds the same lock for one tool. A command
// holds at most one tool's lock at a time, so none waits for another in a circle.
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace lumivane {

class AppHandle;

// Shared state (AppHandle::states()): the locks of the tools being written, each kept only while
// a command holds or waits for it.
class ToolLocks {
  struct Slot {
    std::mutex writing;
    std::size_t users = 0;  // holding or waiting
  };
  using Slots = std::map<std::string, Slot>;

 public:
  // Held until it goes out of scope.
  class [[nodiscard]] Held {
   public:
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held();

   private:
    friend class ToolLocks;
    Held(ToolLocks& locks, Slots::iterator slot);
    ToolLocks& locks_;
    Slots::iterator slot_;
  };

  // Waits for the tool's other writers to be done with it.
  Held hold(const std::filesystem::path& tool_folder);

 private:
  std::mutex mu_;
  Slots slots_;
};

// app.state<ToolLocks>().hold(tool_folder)
ToolLocks::Held hold_tool(AppHandle& app, const std::filesystem::path& tool_folder);

}  // namespace lumivane
