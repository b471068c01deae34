/*
 * Runs each spawned task on a detached worker thread, waking an idle worker when enough are
 * waiting and starting a thread otherwise. Workers share the queue through a shared_ptr to Shared
 * and end after 30 idle seconds or once the pool is destroyed.
 */
#include "core/task_pool.hpp"

#include <chrono>
#include <thread>

namespace lumivane {

TaskPool::TaskPool() : shared_(std::make_shared<Shared>()) {}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(shared_->mu);
    shared_->stopping = true;
  }
  shared_->cv.notify_all();
}

void TaskPool::spawn(std::function<void()> task) {
  std::unique_lock lock(shared_->mu);
  shared_->queue.push_back(std::move(task));
  // Example: one idle worker and two queued tasks gives 1 < 2, so a new thread is started.
  if (shared_->idle >= shared_->queue.size()) {
    lock.unlock();
    shared_->cv.notify_one();
    return;
  }
  lock.unlock();
  std::thread(worker, shared_).detach();
}

void TaskPool::worker(std::shared_ptr<Shared> s) {
  std::unique_lock lock(s->mu);
  for (;;) {
    if (s->queue.empty()) {
      ++s->idle;
      // An idle worker waits a while for the next task, then ends.
      bool woke = s->cv.wait_for(lock, std::chrono::seconds(30), [&] { return s->stopping || !s->queue.empty(); });
      --s->idle;
      if (s->stopping || !woke) return;
    }
    auto task = std::move(s->queue.front());
    s->queue.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace lumivane
