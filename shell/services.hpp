#pragma once
// The shell's own services that the pages call by "plugin:<service>|<op>": the store, the
// deep-link start URL, the program version, the platform, link opening, native dialogs and
// the drawing of the chat's diagrams.
// Only these are built; nothing that spawns processes or writes files is exposed to pages.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runtime/dispatch.hpp"
#include "shell/app_context.hpp"

namespace lumivane::shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct DialogRequest {
  enum class Kind { Open, Ask, Message };
  Kind kind = Kind::Message;
  std::string window;  // label of the calling window: the dialog is modal to it
  bool multiple = false;
  std::vector<FileFilter> filters;
  std::string message;
  std::string title;
  std::string level;  // "info", "warning", "error"
};

using Answer = std::function<void(Result<ojson>)>;

// A diagram a page asks to have drawn.
struct DiagramRequest {
  std::string source;
  bool dark = false;
  double scale = 1;    // the window's device pixels per CSS pixel
  std::string entry;   // the chat entry it belongs to: the newest entry's drawings go first
  bool again = false;  // asked again after its time ran out: it gets more time
  double width = 0;    // the CSS pixels of its row, for a diagram laid out to its box's width; 0: none
};

// What the services need from the desktop that the application handle does not offer.
class ServiceHost {
 public:
  virtual ~ServiceHost() = default;
  // Shows the dialog and returns at once; `done` gets the answer when the user closes it:
  // Open: null or a list of absolute paths; Ask: true/false; Message: null. Main loop only.
  // Nothing waits meanwhile, so open dialogs hold no thread.
  virtual void show_dialog(const DialogRequest& request, Answer done) = 0;
  // Lays the diagram out away from the windows and returns at once; `done` gets the drawing
  // (see DiagramProcess::draw). Main loop only.
  virtual void draw_diagram(DiagramRequest request, Answer done) = 0;
};

using ServiceHandler = std::function<Result<ojson>(Args& args, AppHandle& app, const std::string& window)>;
// A service that answers later, through `done` (called once, from any thread).
using LaterHandler = std::function<void(Args& args, AppHandle& app, const std::string& window, Answer done)>;

struct Service {
  RunOn run_on;
  ServiceHandler handler;
  LaterHandler later;  // set instead of `handler`; runs on the main loop
};

class ServiceTable {
 public:
  ServiceTable(const ApplicationContext& context, std::vector<std::string> start_links, ServiceHost& host);
  const Service* find(std::string_view command) const;

 private:
  std::map<std::string, Service, std::less<>> services_;
};

// The longest diagram source a page may ask to draw, and the longest name of its entry.
inline constexpr std::size_t kMaxDiagramSource = 200'000;
inline constexpr std::size_t kMaxDiagramEntry = 64;

// http, https, mailto and tel only: anything else could start a local program.
bool url_may_be_opened(std::string_view url);

}  // namespace lumivane::shell
