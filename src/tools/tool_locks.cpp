#include "tools/tool_locks.hpp"

#include "runtime/app_handle.hpp"

namespace lumivane {

ToolLocks::Held::Held(ToolLocks& locks, Slots::iterator slot) : locks_(locks), slot_(slot) {
  slot_->second.writing.lock();
}

ToolLocks::Held::~Held() {
  slot_->second.writing.unlock();
  std::lock_guard lock(locks_.mu_);
  if (--slot_->second.users == 0) locks_.slots_.erase(slot_);
}

ToolLocks::Held ToolLocks::hold(const std::filesystem::path& tool_folder) {
  Slots::iterator slot;
  {
    // Counted before it is waited for, so the slot stays while anyone waits for it.
    std::lock_guard lock(mu_);
    slot = slots_.try_emplace(tool_folder.lexically_normal().string()).first;
    ++slot->second.users;
  }
  return Held(*this, slot);
}

ToolLocks::Held hold_tool(AppHandle& app, const std::filesystem::path& tool_folder) {
  return app.state<ToolLocks>().hold(tool_folder);
}

}  // namespace lumivane
