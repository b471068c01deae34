// What the command table adds to every call from a page: the name lookup, the argument
// reader, and for task commands the hand-over to the worker pool and back.
#include <benchmark/benchmark.h>

#include <future>

#include "bench_app.hpp"
#include "commands/command_table.hpp"
#include "runtime/dispatch.hpp"

namespace lumivane {
namespace {

CommandTable bench_table() {
  // The real table, so the lookup runs over all of the program's names.
  CommandTable t = build_command_table();
  t.add("bench_inline", RunOn::Inline, [](Args& a, AppHandle&) -> Result<ojson> {
    auto w = LV_TRY(a.req<std::string>("workspaceId"));
    auto p = LV_TRY(a.req<std::string>("projectPath"));
    auto o = LV_TRY(a.opt<std::string>("accessToken"));
    return null_value();
  });
  t.add("bench_task", RunOn::Task, [](Args& a, AppHandle&) -> Result<ojson> {
    auto w = LV_TRY(a.req<std::string>("workspaceId"));
    return null_value();
  });
  return t;
}

const json kArgs = {{"workspaceId", "0b6f0c1e-3f0e-4a55-9d87-2c4a4f3e9a10"}, {"projectPath", "/home/u/tools/x"}};

void BM_InlineCommand(benchmark::State& state) {
  BenchApp app;
  auto table = bench_table();
  for (auto _ : state) {
    bool answered = false;
    Invocation inv{"bench_inline", kArgs, false, "main", [&](Result<ojson> r) { answered = r.ok(); }};
    benchmark::DoNotOptimize(dispatch_command(table, app, std::move(inv)));
    benchmark::DoNotOptimize(answered);
  }
}
BENCHMARK(BM_InlineCommand);

void BM_TaskCommandRoundTrip(benchmark::State& state) {
  BenchApp app;
  auto table = bench_table();
  for (auto _ : state) {
    std::promise<void> done;
    Invocation inv{"bench_task", kArgs, false, "main", [&](Result<ojson>) { done.set_value(); }};
    dispatch_command(table, app, std::move(inv));
    done.get_future().wait();
  }
}
BENCHMARK(BM_TaskCommandRoundTrip)->UseRealTime();

void BM_UnknownName(benchmark::State& state) {
  BenchApp app;
  auto table = bench_table();
  for (auto _ : state) {
    Invocation inv{"continue_claude_with_mode_switcH", kArgs, false, "main", nullptr};
    benchmark::DoNotOptimize(dispatch_command(table, app, std::move(inv)));
  }
}
BENCHMARK(BM_UnknownName);

}  // namespace
}  // namespace lumivane
