#include "shell/event_outbox.hpp"

#include <algorithm>
#include <cmath>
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
  while (!queue_.empty() && batch.size() < limit_) {
    std::size_t size = queue_.front().name.size() + queue_.front().payload.size();
    if (!batch.empty() && bytes + size > kMaxBytes) break;
    bytes += size;
    batch.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  with_page_ = !batch.empty();
  sent_ = batch.size();
  return batch;
}

bool EventOutbox::taken() {
  with_page_ = false;
  return arrange();
}

bool EventOutbox::taken(double page_ms) {
  // A full delivery says how many the page takes within the budget. One that emptied the
  // queue says so only when it went over the budget: a few events may cost the page far more
  // each than a flood's (the run's start changes the whole view), and its clock counts whole
  // milliseconds at best.
  const bool full = sent_ == limit_;
  if (sent_ > 0 && std::isfinite(page_ms) && page_ms >= 0 && (full || page_ms > kPageBudgetMs)) {
    const double per_event = std::max(page_ms, 1.0) / static_cast<double>(sent_);
    const double fits = kPageBudgetMs / per_event;
    const double most = static_cast<double>(limit_ * kMaxGrowth);
    limit_ = static_cast<std::size_t>(
        std::clamp(std::min(fits, most), static_cast<double>(kMinEvents), static_cast<double>(kMaxEvents)));
  }
  return taken();
}

}  // namespace lumivane::shell
