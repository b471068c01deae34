#include "shell/diagram_queue.hpp"

#include <algorithm>
#include <tuple>

namespace lumivane::shell {

ojson later_answer(std::string why) { return ojson{{"later", std::move(why)}}; }

void DiagramQueue::add(DiagramRequest request, Answer done) {
  jobs_.push_back(Job{next_id_++, std::move(request), std::move(done)});
}

std::optional<DiagramQueue::Started> DiagramQueue::start() {
  while (!jobs_.empty()) {
    // An entry is as new as the last drawing it asked for; a drawing that names no entry is
    // an entry of its own.
    auto entry_of = [](const Job& job) {
      return job.request.entry.empty() ? "#" + std::to_string(job.id) : "=" + job.request.entry;
    };
    std::map<std::string, std::uint64_t> newest;
    for (const auto& job : jobs_) {
      auto& n = newest[entry_of(job)];
      n = std::max(n, job.id);
    }
    auto rank = [&](const Job& job) {
      // First tries before drawings asked again, then the newest entry, then the order asked.
      return std::tuple(!job.request.again, newest[entry_of(job)], -static_cast<std::int64_t>(job.id));
    };
    auto next =
        std::max_element(jobs_.begin(), jobs_.end(), [&](const Job& a, const Job& b) { return rank(a) < rank(b); });
    Job job = std::move(*next);
    jobs_.erase(next);
    ms left = own_time(job) - job.spent;
    if (left <= ms(0)) {
      job.done(later_answer("the diagram took too long to draw"));
      continue;
    }
    auto id = job.id;
    auto& flying = in_flight_.emplace(id, std::move(job)).first->second;
    return Started{id, &flying.request, left};
  }
  return std::nullopt;
}

std::optional<DiagramQueue::Job> DiagramQueue::take(std::uint64_t id) {
  auto it = in_flight_.find(id);
  if (it == in_flight_.end()) return std::nullopt;
  Job job = std::move(it->second);
  in_flight_.erase(it);
  return job;
}

void DiagramQueue::finish(std::uint64_t id, Result<ojson> answer, ms took) {
  auto job = take(id);
  if (!job) return;
  job->spent += took;
  job->done(std::move(answer));
}

void DiagramQueue::ran_out(std::uint64_t id, ms took) {
  auto job = take(id);
  if (!job) return;
  job->spent += took;
  job->done(later_answer("the diagram took too long to draw"));
}

void DiagramQueue::lost(std::uint64_t id, ms took) {
  auto job = take(id);
  if (!job) return;
  job->spent += std::max(took, ms(0));
  if (++job->lost >= 2) return job->done(Err("The diagram process ended twice while drawing it"));
  // It waits again in its place: its id keeps its order.
  auto at = std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& j) { return j.id > job->id; });
  jobs_.insert(at, std::move(*job));
}

void DiagramQueue::answer_all_later(const std::string& why) {
  std::vector<Job> waiting;
  waiting.swap(jobs_);
  for (auto& job : waiting) job.done(later_answer(why));
}

}  // namespace lumivane::shell
