#pragma once
// The slot of the one running Claude Code child. Its contents belong to the Claude Code
// session code; start-up only creates it empty.
#include <memory>
#include <mutex>

namespace lumivane {

class ChildProcess;

struct ClaudeProcessState {
  std::mutex mu;
  std::shared_ptr<ChildProcess> child;
  std::uint64_t run_id = 0;  // which run owns `child`; a replaced run's waiter stays quiet
};

}  // namespace lumivane
