// The store file under a realistic load: 1,000 tool states plus settings and sessions.
// A back-end writer changes one member and saves (atomic write with fsync) on every change.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "core/text.hpp"
#include "runtime/store.hpp"

namespace {

using namespace lumivane;

// Holds a fresh directory made by mkdtemp for one benchmark, and removes it with everything in it
// on destruction; removal errors go into the error_code and are ignored.
class BenchDir {
 public:
  BenchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "lumivane-bench-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~BenchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Seeds the store with one random id per tool: every third tool (i = 0, 3, 6, ...) is disabled,
// and every tenth tool has a session, so 1,000 tools give 100 sessions. Returns the ids for the
// benchmarks to pick from.
std::vector<std::string> fill(Store& store, int tools) {
  std::vector<std::string> ids;
  json states = json::object(), sessions = json::object();
  for (int i = 0; i < tools; ++i) {
    ids.push_back(new_uuid_v4());
    states[ids.back()] = {{"isEnabled", i % 3 != 0}};
    if (i % 10 == 0) {
      sessions[ids.back()] = {{"sessionId", new_uuid_v4()},
                              {"projectPath", "/home/u/.local/share/com.lumivane/workspaces/blender/" + ids.back()},
                              {"lastUsed", 1700000000000 + i}};
    }
  }
  store.set("toolStates", states);
  store.set("claudeSessions", sessions);
  store.set("settings", {{"authMode", "managed"}, {"claudeBinaryPath", "/usr/local/bin/claude"}, {"analytics", true}});
  return ids;
}

void BM_StoreUpdateAndSave(benchmark::State& state) {
  BenchDir dir;
  // With an hour-long interval, only the explicit saves write the file during the run.
  StoreRegistry reg(dir.path(), std::chrono::hours(1));
  auto store = *reg.open(kStoreFileName);
  auto ids = fill(*store, static_cast<int>(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    // Cycles through the ids, so each iteration touches the next tool and wraps around after the
    // last one.
    const std::string& id = ids[i++ % ids.size()];
    auto r = update_object_member(*store, "toolStates", [&](json& states) {
      // Treats a missing or non-object entry, or one without isEnabled, as enabled, then writes
      // the opposite, so each id alternates between the two states.
      bool enabled = !(states[id].is_object() && states[id].value("isEnabled", true) == false);
      states[id] = {{"isEnabled", !enabled}};
    });
    // A failed update or save marks the benchmark skipped and carries the error message.
    if (!r) state.SkipWithError(r.error().c_str());
  }
  // Reports the final file size, so the cost of a save can be read against how much each save
  // writes.
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(store->path()));
}
BENCHMARK(BM_StoreUpdateAndSave)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The same change without the save: what the lock is held for.
void BM_StoreUpdateInMemory(benchmark::State& state) {
  BenchDir dir;
  StoreRegistry reg(dir.path(), std::chrono::hours(1));
  auto store = *reg.open(kStoreFileName);
  auto ids = fill(*store, static_cast<int>(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& id = ids[i++ % ids.size()];
    // The flag follows the parity of the counter, which has already been advanced, so consecutive
    // writes alternate without reading the old value.
    store->update("toolStates", [&](json& states) { states[id] = {{"isEnabled", (i & 1) != 0}}; });
  }
}
BENCHMARK(BM_StoreUpdateInMemory)->Arg(1000)->Unit(benchmark::kMicrosecond);

// A reader's copy of the whole key (what "load_all_tools" and the pages' get do).
void BM_StoreGetToolStates(benchmark::State& state) {
  BenchDir dir;
  StoreRegistry reg(dir.path(), std::chrono::hours(1));
  auto store = *reg.open(kStoreFileName);
  fill(*store, static_cast<int>(state.range(0)));
  // Each get returns the whole toolStates value; DoNotOptimize keeps it from being discarded.
  for (auto _ : state) benchmark::DoNotOptimize(store->get("toolStates"));
}
BENCHMARK(BM_StoreGetToolStates)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
