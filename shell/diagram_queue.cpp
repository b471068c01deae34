#include "shell/diagram_queue.hpp"

#include <algorithm>
#include <tuple>

namespace lumivane::shell {

namespace {

// The entries whose spent time is remembered; the least recently used go first.
constexpr std::size_t kEntriesKept = 512;

}  // namespace

ojson later_answer(std::string why) { return ojson{{"later", std::move(why)}}; }

void DiagramQueue::add(DiagramRequest request, Answer done) {
  jobs_.push_back(Job{next_id_++, std::move(request), std::move(done)});
}

DiagramQueue::EntryKey DiagramQueue::key_of(const Job& job) const {
  // A drawing that names no entry has a time of its own.
  std::string entry = job.request.entry.empty() ? "#" + std::to_string(job.id) : "=" + job.request.entry;
  return {std::move(entry), job.request.again};
}

void DiagramQueue::charge(const Job& job, ms took) {
  auto& spent = spent_[key_of(job)];
  spent.time += std::max(took, ms(0));
  spent.touched = ++charges_;
  if (spent_.size() <= kEntriesKept) return;
  auto oldest = std::min_element(spent_.begin(), spent_.end(),
                                 [](const auto& a, const auto& b) { return a.second.touched < b.second.touched; });
  spent_.erase(oldest);
}

std::optional<DiagramQueue::Started> DiagramQueue::start() {
  if (in_flight_) return std::nullopt;
  while (!jobs_.empty()) {
    // An entry is as new as the last drawing it asked for.
    std::map<std::string, std::uint64_t> newest;
    for (const auto& job : jobs_) {
      auto& n = newest[key_of(job).first];
      n = std::max(n, job.id);
    }
    auto rank = [&](const Job& job) {
      // First tries before drawings asked again, then the newest entry, then the order asked.
      return std::tuple(!job.request.again, newest[key_of(job).first], -static_cast<std::int64_t>(job.id));
    };
    auto next =
        std::max_element(jobs_.begin(), jobs_.end(), [&](const Job& a, const Job& b) { return rank(a) < rank(b); });
    Job job = std::move(*next);
    jobs_.erase(next);
    auto spent = spent_.find(key_of(job));
    ms left = entry_time(job.request.again) - (spent == spent_.end() ? ms(0) : spent->second.time);
    if (left <= ms(0)) {
      job.done(later_answer("this answer's diagrams ran out of time"));
      continue;
    }
    ms own = job.request.again ? 2 * times_.draw : times_.draw;
    in_flight_ = std::move(job);
    return Started{in_flight_->id, &in_flight_->request, std::min(own, left)};
  }
  return std::nullopt;
}

DiagramQueue::Job DiagramQueue::take_in_flight() {
  Job job = std::move(*in_flight_);
  in_flight_.reset();
  return job;
}

void DiagramQueue::finish(Result<ojson> answer, ms took) {
  if (!in_flight_) return;
  Job job = take_in_flight();
  charge(job, took);
  job.done(std::move(answer));
}

void DiagramQueue::ran_out(ms took) {
  if (!in_flight_) return;
  Job job = take_in_flight();
  charge(job, took);
  job.done(later_answer("the diagram took too long to draw"));
}

void DiagramQueue::lost(ms took) {
  if (!in_flight_) return;
  Job job = take_in_flight();
  charge(job, took);
  if (++job.lost >= 2) return job.done(Err("The diagram process ended twice while drawing it"));
  // It waits again in its place: its id keeps its order.
  auto at = std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& j) { return j.id > job.id; });
  jobs_.insert(at, std::move(job));
}

void DiagramQueue::answer_all_later(const std::string& why) {
  std::vector<Job> waiting;
  waiting.swap(jobs_);
  for (auto& job : waiting) job.done(later_answer(why));
}

}  // namespace lumivane::shell
