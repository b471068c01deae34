#pragma once
// A lock that serves waiters in the order they asked and may be held across a network
// request: concurrent callers queue up and then see what the first one left behind.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace lumivane {

class FifoMutex {
 public:
  void lock() {
    std::unique_lock l(mu_);
    std::uint64_t ticket = next_++;
    cv_.wait(l, [&] { return serving_ == ticket; });
  }
  void unlock() {
    {
      std::lock_guard l(mu_);
      ++serving_;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace lumivane
