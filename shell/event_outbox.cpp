#include "shell/event_outbox.hpp"

#include <utility>

namespace lumivane::shell {

bool EventOutbox::push(std::string name, std::string payload) {
  queue_.push_back(PageEvent{std::move(name), std::move(payload)});
  if (!ready_ || arranged_) return false;
  arranged_ = true;
  return true;
}

bool EventOutbox::page_ready() {
  ready_ = true;
  if (queue_.empty() || arranged_) return false;
  arranged_ = true;
  return true;
}

void EventOutbox::page_gone() { ready_ = false; }

std::vector<PageEvent> EventOutbox::take() {
  arranged_ = false;
  if (!ready_) return {};
  return std::exchange(queue_, {});
}

}  // namespace lumivane::shell
