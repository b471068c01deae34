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

bool EventOutbox::arrange() {
  if (!ready_ || arranged_ || with_page_ || queue_.empty()) return false;
  arranged_ = true;
  return true;
}

bool EventOutbox::push(std::string name, std::string payload) {
  queue_.push_back(PageEvent{std::move(name), std::move(payload)});
  return arrange();
}

bool EventOutbox::page_ready() {
  ready_ = true;
  return arrange();
}

void EventOutbox::page_gone() {
  ready_ = false;
  with_page_ = false;
}

std::vector<PageEvent> EventOutbox::take() {
  arranged_ = false;
  std::vector<PageEvent> batch;
  if (!ready_) return batch;
  std::size_t bytes = 0;
  while (!queue_.empty() && batch.size() < kMaxEvents) {
    std::size_t size = queue_.front().name.size() + queue_.front().payload.size();
    if (!batch.empty() && bytes + size > kMaxBytes) break;
    bytes += size;
    batch.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  with_page_ = !batch.empty();
  return batch;
}

bool EventOutbox::taken() {
  with_page_ = false;
  return arrange();
}

}  // namespace lumivane::shell
