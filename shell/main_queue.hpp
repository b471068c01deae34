#pragma once
// The one way from a worker thread to the main loop: work posted from any thread runs on the
// default main context, in posting order, and is destroyed there too (GObject references
// it holds are dropped on the right thread).
#include <deque>
#include <functional>
#include <mutex>

namespace lumivane::shell {

class MainQueue {
 public:
  MainQueue() = default;
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  void post(std::function<void()> fn);

 private:
  static int drain(void* self_ptr);

  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
};

}  // namespace lumivane::shell
