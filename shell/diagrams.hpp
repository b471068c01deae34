#pragma once
// The chat's diagrams are laid out in programs of their own: this program's executable started
// again as its diagram process (diagram_process.cpp), which has its own web view and web
// process and answers each diagram as a PNG picture. A diagram that holds or crashes the
// engine holds or ends only that program: not a window, and not this program (WebKit's
// process launcher ends the program that runs it when a new web process dies as it starts;
// with the web view here, killing a diagram's web process as it started lost the window's
// page or ended the program). Two drawings are made at once, each in a process of its own
// (diagram_pool.hpp decides when one is started, rests or is ended). Each process leads a
// process group of its own, which its engine's processes join: wherever it is ended (past a
// drawing's time, after its rest, at this program's end, or when it ended by itself) the whole
// group is killed, so no web process goes on laying a diagram out for nobody.
#include <memory>

#include "shell/diagram_queue.hpp"
#include "shell/services.hpp"

namespace lumivane::shell {

// The times the tests set (LUMIVANE_DIAGRAM_TIME_MS for one drawing, LUMIVANE_DIAGRAM_LOAD_MS
// for a new process to be ready, LUMIVANE_DIAGRAM_REST_MS before a process ends), else the
// defaults.
DiagramTimes diagram_times_from_environment();

class DiagramProcess {
 public:
  DiagramProcess(bool software_rendering, DiagramTimes times);
  // Every diagram process and what it started is killed.
  ~DiagramProcess();
  DiagramProcess(const DiagramProcess&) = delete;
  DiagramProcess& operator=(const DiagramProcess&) = delete;

  // Main loop. `done` gets {"png", "width", "height", "scale"} (see diagram_wire.hpp), or
  // {"refused": why} for a drawing too large, or {"later": why} when it could not be drawn
  // now (its time ran out, or no process could be had): not a verdict, the page asks again
  // later; or an error, the diagram's own ("The diagram is too long to draw" for one whose ask
  // would not fit the protocol's line: nothing is started for it).
  void draw(DiagramRequest request, Answer done);

  class Link;

 private:
  std::unique_ptr<Link> link_;
};

}  // namespace lumivane::shell
