#pragma once
// The chat's diagrams are laid out in a web view that is never shown. WebKit gives it a web
// process of its own, so a diagram that is slow to lay out holds that process, never a
// window: a drawing that runs past its time ends the process and is answered as refused, and
// the next drawing starts a new one. The process also ends after a while with nothing to
// draw, giving its memory back. The page there has no bridge: it can call nothing of ours.
#include <chrono>
#include <memory>
#include <string>

#include "shell/services.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace lumivane::shell {

struct DiagramLimits {
  std::chrono::milliseconds load{15'000};  // the page and its diagram library, in a new process
  std::chrono::milliseconds draw{3'000};   // one diagram, once the page is up
  std::chrono::milliseconds rest{60'000};  // nothing drawn this long: the process ends
};

// The page where diagrams are laid out, within the program's own pages.
inline constexpr const char* kDiagramPage = "diagram.html";

// The diagram time limit the tests set (LUMIVANE_DIAGRAM_TIME_MS), else the default.
DiagramLimits diagram_limits_from_environment();

class DiagramProcess {
 public:
  DiagramProcess(WebKitWebContext* context, bool software_rendering, DiagramLimits limits);
  ~DiagramProcess();
  DiagramProcess(const DiagramProcess&) = delete;
  DiagramProcess& operator=(const DiagramProcess&) = delete;

  // Main loop. Drawings are made one at a time, in the order asked. `done` gets
  // {"svg", "width", "height"}, or {"refused": why} for a drawing too large for the window,
  // or an error (the diagram's own, or its time ran out).
  void draw(std::string source, bool dark, Answer done);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace lumivane::shell
