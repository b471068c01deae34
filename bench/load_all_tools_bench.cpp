// The tool list as the pages refresh it: every "metadata.json" read, one git child per tool
// with backups. Half of the tools have a history of three commits. The time must grow
// linearly with the number of tools. The second argument is 1 when half of the tools have
// a history, 0 when none has (the metadata reading alone).
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_app.hpp"
#include "core/text.hpp"
#include "runtime/store.hpp"
#include "tools/git.hpp"
#include "tools/storage.hpp"
#include "tools/tool_records.hpp"

namespace {

using namespace lumivane;
namespace fs = std::filesystem;

class BenchDir {
 public:
  BenchDir() {
    std::string tmpl = (fs::temp_directory_path() / "lumivane-bench-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~BenchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void copy_tree(const fs::path& from, const fs::path& to) { fs::copy(from, to, fs::copy_options::recursive); }

// One repository with three commits, copied into every tool that has backups.
fs::path make_template_history(BenchApp& app, const fs::path& where) {
  fs::create_directories(where);
  auto git = [&](std::vector<std::string> args) { (void)run_git(app, where, args); };
  git({"init", "-q"});
  git({"config", "user.email", kGitUserEmail});
  git({"config", "user.name", "Lumivane"});
  for (int i = 0; i < 3; ++i) {
    (void)write_file_whole(where / "tool.py", "print(" + std::to_string(i) + ")\n");
    git({"add", "."});
    git({"commit", "-q", "-m", "v" + std::to_string(i)});
  }
  return where / ".git";
}

void BM_LoadAllTools(benchmark::State& state) {
  const int tools = static_cast<int>(state.range(0));
  const bool with_history = state.range(1) != 0;
  BenchDir dir;
  ::setenv("HOME", (dir.path() / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
  BenchApp app(dir.path());
  const fs::path history = make_template_history(app, dir.path() / "template");
  ToolStorage storage(app.paths().workspaces());
  static constexpr const char* kSoftware[] = {"sketchup", "revit", "blender", "rhino"};
  for (int i = 0; i < tools; ++i) {
    auto m = create_tool_folder(storage, "Tool " + std::to_string(i), kSoftware[i % 4], "A tool");
    if (!m) {
      state.SkipWithError(m.error().c_str());
      return;
    }
    if (with_history && i % 2 == 0) copy_tree(history, *tool_folder_path(storage, kSoftware[i % 4], m->id) / ".git");
  }
  for (auto _ : state) {
    auto r = load_all_tools(app);
    if (!r || static_cast<int>(r->size()) != tools) {
      state.SkipWithError("load_all_tools did not list every tool");
      return;
    }
    benchmark::DoNotOptimize(r);
  }
  state.SetComplexityN(tools);
}

BENCHMARK(BM_LoadAllTools)
    ->ArgsProduct({{125, 250, 500, 1000}, {1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_LoadAllTools)
    ->ArgsProduct({{125, 250, 500, 1000}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Complexity(benchmark::oN);

}  // namespace
