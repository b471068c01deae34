// The command table as the pages meet it: exact names, the argument texts they match on,
// inline and task commands.
#include "runtime/dispatch.hpp"
#include "commands/command_table.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "test_app.hpp"

namespace lumivane {
namespace {

using testing::TestApp;

// A table with the shapes of real commands, so the reader's texts are checked on their own.
CommandTable sample_table() {
  CommandTable t;
  t.add("two_strings", RunOn::Task, [](Args& a, AppHandle&) -> Result<ojson> {
    auto first = LV_TRY(a.req<std::string>("workspaceId"));
    auto second = LV_TRY(a.req<std::string>("projectPath"));
    auto extra = LV_TRY(a.opt<std::string>("accessToken"));
    return ojson::array({first, second, extra ? ojson(*extra) : ojson(nullptr)});
  });
  t.add("nothing", RunOn::Task, [](Args&, AppHandle&) -> Result<ojson> { return null_value(); });
  t.add("throws", RunOn::Task, [](Args&, AppHandle&) -> Result<ojson> { throw std::runtime_error("boom"); });
  t.add("caller_thread", RunOn::Inline, [](Args&, AppHandle&) -> Result<ojson> {
    return ojson(std::hash<std::thread::id>()(std::this_thread::get_id()));
  });
  return t;
}

TEST(Dispatch, NamesMatchExactly) {
  TestApp app;
  auto table = sample_table();
  for (std::string name : {"Nothing", "nothing ", "nothin", " nothing", "NOTHING", "nothing\n"}) {
    auto r = app.invoke(table, name);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), "Command " + name + " not found");
  }
  EXPECT_TRUE(app.invoke(table, "nothing").ok());
}

TEST(Dispatch, ArgumentErrorsUseTheTextsThePagesMatch) {
  TestApp app;
  auto table = sample_table();
  struct Case {
    json args;
    std::string error;  // empty: succeeds
    std::string answer;
  };
  const std::string prefix_ws = "invalid args `workspaceId` for command `two_strings`: ";
  const std::string prefix_pp = "invalid args `projectPath` for command `two_strings`: ";
  std::vector<Case> cases = {
      {json::object(), prefix_ws + "command two_strings missing required key workspaceId", ""},
      {{{"projectPath", "p"}}, prefix_ws + "command two_strings missing required key workspaceId", ""},
      {{{"workspaceId", "w"}}, prefix_pp + "command two_strings missing required key projectPath", ""},
      {{{"workspaceId", nullptr}, {"projectPath", "p"}}, prefix_ws + "invalid type: null, expected a string", ""},
      {{{"workspaceId", 7}, {"projectPath", "p"}}, prefix_ws + "invalid type: integer, expected a string", ""},
      {{{"workspaceId", "w"}, {"projectPath", "p"}, {"accessToken", nullptr}, {"other", 1}}, "", R"(["w","p",null])"},
      {{{"workspaceId", "w"}, {"projectPath", "p"}, {"accessToken", "t"}}, "", R"(["w","p","t"])"},
  };
  for (const auto& c : cases) {
    auto r = app.invoke(table, "two_strings", c.args);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(dump_json(*r), c.answer);
    } else {
      ASSERT_FALSE(r.ok()) << c.args.dump();
      EXPECT_EQ(r.error(), c.error) << c.args.dump();
    }
  }
}

TEST(Dispatch, BytesPayloadIsRefusedWithTheFirstKey) {
  TestApp app;
  auto table = sample_table();
  std::promise<Result<ojson>> done;
  Invocation inv{"two_strings", json::object(), true, "main", [&](Result<ojson> r) { done.set_value(std::move(r)); }};
  ASSERT_TRUE(dispatch_command(table, app, std::move(inv)));
  auto r = done.get_future().get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "invalid args `workspaceId` for command `two_strings`: command two_strings expected a value for key "
            "workspaceId but the IPC call used a bytes payload");
}

TEST(Dispatch, HandlerFaultAnswersInsteadOfLeavingThePageWaiting) {
  TestApp app;
  auto table = sample_table();
  auto r = app.invoke(table, "throws");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Command throws failed unexpectedly");
  EXPECT_EQ(dump_json(*app.invoke(table, "nothing")), "null");
}

TEST(Dispatch, InlineCommandsAnswerOnTheCallingThreadBeforeDispatchReturns) {
  TestApp app;
  auto table = sample_table();
  std::optional<Result<ojson>> answer;
  Invocation inv{"caller_thread", json::object(), false, "main", [&](Result<ojson> r) { answer = std::move(r); }};
  ASSERT_TRUE(dispatch_command(table, app, std::move(inv)));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->value().get<std::size_t>(), std::hash<std::thread::id>()(std::this_thread::get_id()));
}

TEST(Dispatch, BlockedTaskNeverHoldsBackAnotherCommand) {
  TestApp app;
  CommandTable table = sample_table();
  std::promise<void> release;
  auto released = release.get_future().share();
  table.add("blocks", RunOn::Task, [released](Args&, AppHandle&) -> Result<ojson> {
    released.wait();
    return ojson("released");
  });
  // Several blocked calls at once, then ordinary calls: each must be answered while the
  // blocked ones still wait.
  std::vector<std::promise<Result<ojson>>> blocked(8);
  std::vector<std::future<Result<ojson>>> answers;
  for (auto& p : blocked) {
    answers.push_back(p.get_future());
    Invocation inv{"blocks", json::object(), false, "main", [&p](Result<ojson> r) { p.set_value(std::move(r)); }};
    ASSERT_TRUE(dispatch_command(table, app, std::move(inv)));
  }
  for (int i = 0; i < 4; ++i) {
    auto r = app.invoke(table, "two_strings", {{"workspaceId", "w"}, {"projectPath", "p"}});
    ASSERT_TRUE(r.ok());
  }
  for (auto& f : answers) EXPECT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  release.set_value();
  for (auto& f : answers) EXPECT_EQ(dump_json(*f.get()), "\"released\"");
}

// ---- the contract with the pages: src/commands/commands.json ----

json read_contract() {
  const std::string path = std::string(LUMIVANE_SOURCE_DIR) + "/src/commands/commands.json";
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str())["commands"];
}

// A key as the contract writes it: "name" or "name?" (absent or null allowed), and its type.
using KeyTypes = std::map<std::string, std::string>;

// The JSON type a handler's read gives a key, from the C++ type it reads it as.
std::string contract_type(const std::string& cpp_type) {
  static const std::map<std::string, std::string> types = {
      {"std::string", "string"},      {"SoftwareType", "string"},      {"bool", "boolean"},
      {"std::int32_t", "number"},     {"std::uint32_t", "number"},     {"json", "any"},
      {"GeneratedTool", "object"},    {"CreateToolRequest", "object"}, {"UpdateToolRequest", "object"},
      {"CloneToolRequest", "object"}, {"LogMessage", "object"},
  };
  auto it = types.find(cpp_type);
  return it == types.end() ? "no contract type for " + cpp_type : it->second;
}

// The keys each handler reads, from the text of the register files: each command is registered
// as `t.add("name", RunOn::..., handler)`, the handler a lambda (its reads run up to the next
// registration) or a call of a function `Handler f(` of the same file (its reads are in that
// function). Problems are reading the handlers' text, not the contract.
std::map<std::string, KeyTypes> handler_keys(std::vector<std::string>& problems) {
  static const std::regex registration(R"re(\bt\.add\(\s*"([a-z_]+)",\s*RunOn::\w+,\s*)re");
  static const std::regex read(R"re(\ba\.(req|opt)<([^>]+(?:<[^>]*>)?)>\("([A-Za-z]+)"\))re");
  static const std::regex factory(R"re(^([a-z_]+)\()re");
  static const std::regex passes_args(R"re([(,]\s*a\s*[,)])re");
  std::map<std::string, KeyTypes> out;
  const auto dir = std::filesystem::path(LUMIVANE_SOURCE_DIR) / "src" / "commands";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const auto file = entry.path().filename().string();
    if (!file.starts_with("register_") || entry.path().extension() != ".cpp") continue;
    std::ifstream in(entry.path());
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    std::vector<std::smatch> sites;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), registration); it != std::sregex_iterator(); ++it)
      sites.push_back(*it);
    for (std::size_t i = 0; i < sites.size(); ++i) {
      const std::string name = sites[i][1];
      const auto from = static_cast<std::size_t>(sites[i].position(0) + sites[i].length(0));
      const auto to = i + 1 < sites.size() ? static_cast<std::size_t>(sites[i + 1].position(0)) : text.size();
      std::string body = text.substr(from, to - from);
      std::smatch call;
      if (std::regex_search(body, call, factory)) {
        const auto def = text.find("Handler " + call[1].str() + "(");
        const auto def_end = text.find("\n}\n", def);
        if (def == std::string::npos || def_end == std::string::npos) {
          problems.push_back(file + ": " + name + " is made by " + call[1].str() + ", not a Handler function here");
          continue;
        }
        body = text.substr(def, def_end - def);
      }
      if (std::regex_search(body, passes_args)) problems.push_back(file + ": " + name + " hands its Args on");
      if (out.count(name)) problems.push_back(file + ": " + name + " is registered twice");
      KeyTypes& keys = out[name];
      for (auto it = std::sregex_iterator(body.begin(), body.end(), read); it != std::sregex_iterator(); ++it) {
        const std::string key = (*it)[3].str() + ((*it)[1] == "opt" ? "?" : "");
        keys[key] = contract_type((*it)[2]);
      }
    }
  }
  return out;
}

std::string describe(const KeyTypes& keys) {
  std::string out = "{";
  for (const auto& [key, type] : keys) out += (out.size() > 1 ? ", " : "") + key + ": " + type;
  return out + "}";
}

// Each command of the table is in the contract, and each of the contract's in the table, run
// where the contract says.
TEST(CommandContract, NamesEveryCommandOfTheTableAndWhereItRuns) {
  const json contract = read_contract();
  ASSERT_GT(contract.size(), 0u);
  auto table = build_command_table();
  for (const auto& [name, spec] : contract.items()) {
    const Command* c = table.find(name);
    if (!c) {
      ADD_FAILURE() << name << " is in the contract but not registered";
      continue;
    }
    EXPECT_EQ(c->run_on == RunOn::Inline ? "inline" : "task", spec["runs"].get<std::string>()) << name;
  }
  for (const auto& name : table.names())
    EXPECT_TRUE(contract.contains(name)) << name << " is registered but not in the contract";
}

// A key the pages send that no handler reads, a key a handler reads that the contract (and so
// the pages) does not send, or one read as another type or as required where the contract
// allows it to be left out: each fails here.
TEST(CommandContract, HandlersReadExactlyTheKeysOfTheContract) {
  std::vector<std::string> problems;
  const auto read = handler_keys(problems);
  EXPECT_EQ(problems, std::vector<std::string>{});
  const json contract = read_contract();
  for (const auto& [name, spec] : contract.items()) {
    auto it = read.find(name);
    if (it == read.end()) {
      ADD_FAILURE() << name << " is not registered as t.add(\"" << name << "\", ...) in src/commands/";
      continue;
    }
    const auto promised = spec["args"].get<KeyTypes>();
    EXPECT_EQ(describe(it->second), describe(promised)) << name << ": what its handler reads, then the contract";
  }
}

}  // namespace
}  // namespace lumivane
