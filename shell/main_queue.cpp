/*
 * Runs posted functions on the default main context, in posting order, through one idle source at
 * a time.
 */
#include "shell/main_queue.hpp"

#include <glib.h>

namespace lumivane::shell {

void MainQueue::post(std::function<void()> fn) {
  bool schedule = false;
  {
    std::lock_guard lock(mu_);
    schedule = queue_.empty() && !scheduled_;
    queue_.push_back(std::move(fn));
    if (schedule) scheduled_ = true;
  }
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
}

int MainQueue::drain(void* self_ptr) {
  auto* self = static_cast<MainQueue*>(self_ptr);
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(self->mu_);
      // Clearing the flag under the same lock as the empty check lets the next post add a new
      // source.
      if (self->queue_.empty()) {
        self->scheduled_ = false;
        return G_SOURCE_REMOVE;
      }
      fn = std::move(self->queue_.front());
      self->queue_.pop_front();
    }
    // Runs outside the lock, so the function may itself post without deadlocking.
    fn();
  }
}

}  // namespace lumivane::shell
