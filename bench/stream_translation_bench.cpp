// How fast Claude Code's output lines become "claude:stream" messages, against the bare
// parse of the same lines with nlohmann::json. Translation parses each line once and adds
// the raw-JSON log record, the conversion and the plan buffer; target: at least half the
// speed of the bare parse.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_app.hpp"
#include "claude/stream_translation.hpp"
#include "core/logger.hpp"

namespace {

using namespace lumivane;

// A run's output as Claude Code 2.1 writes it: one message per line.
std::vector<std::string> sample_lines() {
  const std::string session = R"("session_id":"0f8fad5b-d9cb-469f-a165-70867728950e")";
  std::string code(4000, 'x');
  for (std::size_t i = 0; i < code.size(); i += 60) code[i] = '\n';
  json tool_input = {{"file_path", "/home/u/.local/share/com.lumivane/workspaces/blender/t/tool.py"},
                     {"content", code}};
  json tool_result = {
      {"type", "user"},
      {"message",
       {{"role", "user"},
        {"content", json::array({{{"type", "tool_result"}, {"tool_use_id", "toolu_01"}, {"content", code}}})}}},
      {"session_id", "0f8fad5b-d9cb-469f-a165-70867728950e"}};
  return {
      R"({"type":"system","subtype":"init","cwd":"/home/u/.local/share/com.lumivane/workspaces/blender/t",)" + session +
          R"(,"tools":["Task","Bash","Glob","Grep","Read","Edit","Write","TodoWrite","WebFetch","WebSearch"],"mcp_servers":[],"model":"claude-sonnet","permissionMode":"acceptEdits","apiKeySource":"none"})",
      R"({"type":"assistant","message":{"id":"msg_01","type":"message","role":"assistant","model":"claude-sonnet","content":[{"type":"text","text":"I'll create a tool that adds a row of cubes to your scene, each one slightly bigger than the last."}],"stop_reason":null,"usage":{"input_tokens":4,"cache_creation_input_tokens":5120,"cache_read_input_tokens":10240,"output_tokens":1,"service_tier":"standard"}},"parent_tool_use_id":null,)" +
          session + "}",
      R"({"type":"assistant","message":{"id":"msg_01","type":"message","role":"assistant","model":"claude-sonnet","content":[{"type":"tool_use","id":"toolu_01","name":"Write","input":)" +
          tool_input.dump() + R"(}],"usage":{"input_tokens":4,"output_tokens":900}},)" + session + "}",
      tool_result.dump(),
      R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"toolu_02","name":"TodoWrite","input":{"todos":[{"content":"Analyze requirements","status":"completed","activeForm":"Analyzing requirements"},{"content":"Implement core functionality","status":"in_progress","activeForm":"Implementing core functionality"}]}}]},)" +
          session + "}",
      R"({"type":"result","subtype":"success","is_error":false,"duration_ms":21000,"num_turns":6,"result":"Your cube tool is ready.","total_cost_usd":0.0421,"usage":{"input_tokens":20,"cache_creation_input_tokens":5120,"cache_read_input_tokens":40960,"output_tokens":1500},)" +
          session + "}",
  };
}

std::size_t total_bytes(const std::vector<std::string>& lines) {
  std::size_t n = 0;
  for (const auto& l : lines) n += l.size();
  return n;
}

void BM_ParseOnly(benchmark::State& state) {
  auto lines = sample_lines();
  for (auto _ : state) {
    for (const auto& l : lines) benchmark::DoNotOptimize(json::parse(l));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes(lines)));
}
BENCHMARK(BM_ParseOnly);

void BM_TranslateLine(benchmark::State& state) {
  Logger::reset_for_tests();  // records are formatted, then dropped: no file, no page
  auto lines = sample_lines();
  BenchApp app;
  // The session id was found in an earlier line, as in every line of a run but the first.
  StdoutRun run{"t", "/home/u/.local/share/com.lumivane/workspaces/blender/t", std::make_shared<PlanResultBuffer>(),
                true};
  for (auto _ : state) {
    for (const auto& l : lines) handle_stdout_line(app, run, l);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes(lines)));
}
BENCHMARK(BM_TranslateLine);

}  // namespace
