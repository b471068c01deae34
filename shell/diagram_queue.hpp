#pragma once
// Which diagram a diagram process draws next, and for how long. The newest chat entry's
// drawings go first (a small diagram in a new answer waits for at most the drawings in flight,
// not for an older answer's many heavy ones), each in the order asked, and every first try
// before any drawing asked again. Each drawing has a time of its own, charged with what its
// tries used: a drawing that runs past it is answered "later", and one lost with its process
// goes on with what is left; no drawing's time is spent by another's, so every diagram is
// tried. Running out of time is never a verdict on the diagram: the page asks again when the
// window rests, with twice the time. Main loop only; no GTK here.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/services.hpp"

namespace lumivane::shell {

struct DiagramTimes {
  std::chrono::milliseconds load{15'000};  // a new process, until its page is up
  std::chrono::milliseconds draw{3'000};   // one drawing, all its tries (asked again: twice this)
  std::chrono::milliseconds rest{60'000};  // nothing to draw this long: the process ends
};

// The answer that tells the page to show the source for now and ask again when the window
// rests.
ojson later_answer(std::string why);

class DiagramQueue {
 public:
  using ms = std::chrono::milliseconds;

  explicit DiagramQueue(DiagramTimes times) : times_(times) {}

  void add(DiagramRequest request, Answer done);

  struct Started {
    std::uint64_t id;
    const DiagramRequest* request;  // valid until the drawing is answered
    ms limit;
  };
  // Starts the next drawing: the one to draw now with the time it has left, or none. One whose
  // tries have used its time is answered "later" here.
  std::optional<Started> start();

  // Drawing `id` in flight, after `took`: answered; past its time (answered "later"); or its
  // process ended under it, when it waits again with the time it has left, unless that was the
  // second time (then it is answered with an error: a diagram that ends the process twice is
  // not drawn). An id not in flight is ignored.
  void finish(std::uint64_t id, Result<ojson> answer, ms took);
  void ran_out(std::uint64_t id, ms took);
  void lost(std::uint64_t id, ms took);

  // The processes cannot be had: every drawing waiting is answered "later".
  void answer_all_later(const std::string& why);

  std::size_t waiting() const { return jobs_.size(); }
  std::size_t drawing() const { return in_flight_.size(); }

 private:
  struct Job {
    std::uint64_t id;
    DiagramRequest request;
    Answer done;
    int lost = 0;
    ms spent{0};  // what its tries took
  };

  ms own_time(const Job& job) const { return job.request.again ? 2 * times_.draw : times_.draw; }
  std::optional<Job> take(std::uint64_t id);

  DiagramTimes times_;
  std::vector<Job> jobs_;  // waiting, in the order asked
  std::map<std::uint64_t, Job> in_flight_;
  std::uint64_t next_id_ = 1;
};

}  // namespace lumivane::shell
