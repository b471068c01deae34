#include "shell/event_outbox.hpp"

#include <utility>

#include "core/json_record.hpp"

namespace lumivane::shell {

std::string batch_text(const std::vector<PageEvent>& batch) {
  json list = json::array();
  for (const auto& e : batch) {
    list.push_back(e.name);
    list.push_back(e.payload);
  }
  return dump_json(list);
}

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
