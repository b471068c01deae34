#pragma once
// Collects the log lines written while it lives (through the page sink), so tests can see
// what was logged and wait for a line without sleeping.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/logger.hpp"

namespace lumivane::testing {

class CapturedLog {
 public:
  CapturedLog() : s_(std::make_shared<Shared>()) {
    // The sink owns its share: a worker may still log after this object is gone.
    Logger::set_page_sink([s = s_](const std::string& line, LogLevel) {
      {
        std::lock_guard l(s->mu);
        s->lines.push_back(line);
      }
      s->cv.notify_all();
    });
  }
  ~CapturedLog() { Logger::set_page_sink(nullptr); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard l(s_->mu);
    return s_->lines;
  }
  // Lines that contain `text`.
  std::vector<std::string> matching(const std::string& text) const {
    std::vector<std::string> out;
    for (auto& l : lines()) {
      if (l.find(text) != std::string::npos) out.push_back(l);
    }
    return out;
  }
  bool contains(const std::string& text) const { return !matching(text).empty(); }
  bool wait_for(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    std::unique_lock l(s_->mu);
    return s_->cv.wait_for(l, timeout, [&] {
      return std::any_of(s_->lines.begin(), s_->lines.end(),
                         [&](auto& s) { return s.find(text) != std::string::npos; });
    });
  }
  void clear() {
    std::lock_guard l(s_->mu);
    s_->lines.clear();
  }

 private:
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Shared> s_;
};

}  // namespace lumivane::testing
