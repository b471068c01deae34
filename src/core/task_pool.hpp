#pragma once
// The worker pool of command tasks. A task may block on a child process or the network, so
// the pool grows instead of queueing behind a blocked worker; idle workers are reused.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace lumivane {

class TaskPool {
 public:
  TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  // Busy workers are not waited for: a task stuck on the network must not hold the
  // program open. They own their share of the queue, so they outlive the pool safely.
  ~TaskPool();

  void spawn(std::function<void()> task);

 private:
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    std::size_t idle = 0;
    bool stopping = false;
  };
  static void worker(std::shared_ptr<Shared> s);
  std::shared_ptr<Shared> shared_;
};

}  // namespace lumivane
