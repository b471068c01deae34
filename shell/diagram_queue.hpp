#pragma once
// Which diagram the diagram process draws next, and for how long. The newest chat entry's
// drawings go first (a small diagram in a new answer waits for at most the one in flight, not
// for an older answer's many heavy ones), each in the order asked, and every first try before
// any drawing asked again. The drawings of one entry share a time: once it is spent, the rest
// are answered "later" at once. Running out of time is never a verdict on the diagram: it is
// answered "later" and the page asks again when the window rests, with twice the time.
// Main loop only; no GTK here.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/services.hpp"

namespace lumivane::shell {

struct DiagramTimes {
  std::chrono::milliseconds load{15'000};  // a new process, until its page is up
  std::chrono::milliseconds draw{3'000};   // one drawing (asked again: twice this)
  std::chrono::milliseconds entry{8'000};  // all the drawings of one chat entry (asked again: twice)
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
  // Starts the next drawing: answers "later" to those whose entry has no time left, and
  // gives the one to draw now with its time limit, or none.
  std::optional<Started> start();

  // The drawing in flight, after `took`: answered; past its time (answered "later"); or its
  // process ended under it, when it waits again, unless that was the second time (then it is
  // answered with an error: a diagram that ends the process twice is not drawn).
  void finish(Result<ojson> answer, ms took);
  void ran_out(ms took);
  void lost(ms took);

  // The process cannot be had: every drawing waiting is answered "later".
  void answer_all_later(const std::string& why);

  bool waiting() const { return !jobs_.empty(); }
  bool drawing() const { return in_flight_.has_value(); }

 private:
  struct Job {
    std::uint64_t id;
    DiagramRequest request;
    Answer done;
    int lost = 0;
  };
  using EntryKey = std::pair<std::string, bool>;  // entry, asked again
  struct Spent {
    ms time{0};
    std::uint64_t touched = 0;
  };

  EntryKey key_of(const Job& job) const;
  ms entry_time(bool again) const { return again ? 2 * times_.entry : times_.entry; }
  void charge(const Job& job, ms took);
  Job take_in_flight();

  DiagramTimes times_;
  std::vector<Job> jobs_;  // waiting, in the order asked
  std::optional<Job> in_flight_;
  std::map<EntryKey, Spent> spent_;
  std::uint64_t next_id_ = 1;
  std::uint64_t charges_ = 0;
};

}  // namespace lumivane::shell
