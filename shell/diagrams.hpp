#pragma once
// The chat's diagrams are laid out in a program of their own: this program's executable
// started again as its diagram process (diagram_process.hpp), which has its own web view and
// web process and answers each diagram as a PNG picture. A diagram that holds or crashes
// the engine holds or ends only that program: not a window, and not this program (WebKit's
// process launcher ends the program that runs it when a new web process dies as it starts;
// with the web view here, killing a diagram's web process as it started lost the window's
// page or ended the program). The process starts at the first diagram, is started again only
// when there is a diagram to draw (a process that ends before it has drawn anything waits
// longer each time), and ends after a minute with nothing to draw.
#include <memory>

#include "shell/diagram_queue.hpp"
#include "shell/services.hpp"

namespace lumivane::shell {

// The times the tests set (LUMIVANE_DIAGRAM_TIME_MS for one drawing, LUMIVANE_DIAGRAM_LOAD_MS
// for a new process to be ready, LUMIVANE_DIAGRAM_REST_MS before the process ends), else the
// defaults.
DiagramTimes diagram_times_from_environment();

class DiagramProcess {
 public:
  DiagramProcess(bool software_rendering, DiagramTimes times);
  ~DiagramProcess();
  DiagramProcess(const DiagramProcess&) = delete;
  DiagramProcess& operator=(const DiagramProcess&) = delete;

  // Main loop. `done` gets {"png", "width", "height", "scale"} (see diagram_wire.hpp), or
  // {"refused": why} for a drawing too large, or {"later": why} when it could not be drawn
  // now (its time ran out, or the process could not be had): not a verdict, the page asks
  // again later; or an error, the diagram's own.
  void draw(DiagramRequest request, Answer done);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace lumivane::shell
