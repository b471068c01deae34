#pragma once
// How pages are drawn. Without a GPU, WebKit's accelerated path runs on a software GL driver:
// it costs tens of MiB in every process and part of the start, and draws nothing better than
// WebKit's own software path. So the GPU path is used only where a render node can be opened.
#include <filesystem>
#include <optional>
#include <string>

namespace lumivane::shell {

enum class Rendering {
  WebKitDefault,  // a GPU is there: WebKit decides
  Software,       // no usable render node: never composite on the GPU
};

// `dri` is the folder holding the render nodes ("/dev/dri" on a normal system).
Rendering choose_rendering(const std::filesystem::path& dri);

// The folder whose render nodes count: LUMIVANE_RENDER_NODES when set (tests use it to try
// both paths on one machine), else /dev/dri.
std::filesystem::path render_node_folder();

// The one setting of the engine's script engine its processes get (see ShellApp::startup):
// every collection goes over the whole heap.
struct EnvSetting {
  const char* name;
  const char* value;
};
inline constexpr EnvSetting kWholeHeapCollections{"JSC_useGenerationalGC", "false"};

// The memory a web process may hold before it drops its caches and collects garbage, for the
// windows' and the diagram process's alike (see ShellApp::create_web_context).
inline constexpr unsigned kWebProcessMemoryLimitMb = 250;

// Sets (a null value: removes) an environment variable safely while other threads read the
// environment.
void change_environment(const char* name, const char* value);

// Sets an environment variable until the end of the scope (nothing when `value` is null), then
// puts back what was there. A value the user set stays as it is: a setting of ours tunes what
// the user may tune too, and the user's own choice wins. Only a value that must hold whatever
// was set (one that hides a driver, or one built from the user's own) replaces it.
class ScopedEnv {
 public:
  enum class UsersValue { Kept, Replaced };
  ScopedEnv(const char* name, const char* value, UsersValue users = UsersValue::Kept);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  bool set_;
  std::optional<std::string> old_;
};

// Drawing in software, the web process draws and this process only shows what it drew; yet
// WebKit sets up EGL here while its web context is made, and that loads the system's GL
// driver (Mesa and its LLVM: tens of MiB and part of the start) into this process for
// nothing. While this object lives, EGL finds no driver: the dispatch library reads its
// driver list once, at the process's first EGL call, so this process keeps none for good.
// It must end before the web process starts, which takes the environment as it was and
// needs its driver. With a GPU it does nothing.
class EglHiddenFromThisProcess {
 public:
  explicit EglHiddenFromThisProcess(Rendering rendering);

 private:
  ScopedEnv driver_list_;
};

}  // namespace lumivane::shell
