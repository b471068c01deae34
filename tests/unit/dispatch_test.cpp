// The command table as the pages meet it: exact names, the argument texts they match on,
// inline and task commands.
#include "runtime/dispatch.hpp"
#include "commands/command_table.hpp"
#include "tools/software_type.hpp"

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

ojson read_contract() {
  const std::string path = std::string(LUMIVANE_SOURCE_DIR) + "/src/commands/commands.json";
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::stringstream text;
  text << in.rdbuf();
  return ojson::parse(text.str());  // in the file's order: the order of the reads is checked
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// A command's keys or a record's members as the contract writes them, in order: "name: type",
// "name?" for one read with opt (absent or null allowed).
using Reads = std::vector<std::string>;

std::string describe(const Reads& reads) {
  std::string out = "{";
  for (const auto& r : reads) out += (out.size() > 1 ? ", " : "") + r;
  return out + "}";
}

Reads contract_reads(const ojson& members) {
  Reads out;
  for (const auto& [key, type] : members.items()) out.push_back(key + ": " + type.get<std::string>());
  return out;
}

// A C++ source with its comments blanked (`code`) and, further, its string and character
// literals' contents blanked (`shape`), each the length of the text: the shape is searched for
// structure and names, the code for the literals at the same places.
struct Source {
  std::string code, shape;
  explicit Source(const std::string& text) : code(text), shape(text) {
    for (std::size_t i = 0; i < text.size();) {
      if (text.compare(i, 2, "//") == 0) {
        const auto end = std::min(text.find('\n', i), text.size());
        for (; i < end; ++i) code[i] = shape[i] = ' ';
      } else if (text.compare(i, 2, "/*") == 0) {
        const auto end = std::min(text.find("*/", i + 2) + 2, text.size());
        for (; i < end; ++i)
          if (text[i] != '\n') code[i] = shape[i] = ' ';
      } else if (text.compare(i, 2, "R\"") == 0) {
        const auto open = text.find('(', i);
        const std::string close = ")" + text.substr(i + 2, open - i - 2) + "\"";
        const auto end = std::min(text.find(close, open) + close.size(), text.size());
        for (i = open; i + 1 < end; ++i) shape[i] = ' ';
        i = end;
      } else if (text[i] == '"' || text[i] == '\'') {
        const char quote = text[i++];
        for (; i < text.size() && text[i] != quote; ++i) {
          if (text[i] == '\\') shape[i++] = ' ';
          shape[i] = ' ';
        }
        ++i;
      } else {
        ++i;
      }
    }
  }
};

// The position just after the brace that closes the one at `open`, or npos.
std::size_t after_block(const std::string& shape, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < shape.size(); ++i) {
    if (shape[i] == '{') ++depth;
    if (shape[i] == '}' && --depth == 0) return i + 1;
  }
  return std::string::npos;
}

// The JSON type the contract gives what a read of this C++ type accepts.
std::string contract_type(const std::string& cpp_type, const ojson& records) {
  static const std::map<std::string, std::string> types = {
      {"std::string", "string"},
      {"SoftwareType", "software"},
      {"bool", "boolean"},
      // An integer by the range its read accepts: the contract says which the pages' values need.
      {"std::int32_t", "i32"},
      {"std::int64_t", "i64"},
      {"std::uint32_t", "u32"},
      {"std::uint64_t", "u64"},
      {"double", "number"},
      {"json", "any"},
      {"std::vector<std::string>", "array"},
  };
  if (records.contains(cpp_type)) return cpp_type;
  auto it = types.find(cpp_type);
  return it == types.end() ? "no contract type for " + cpp_type : it->second;
}

// The reads a body starts with, each a statement of its own that only reads:
//   auto x = LV_TRY(a.req<T>("key"));   x.y = LV_TRY(a.opt<T>("key"));   LV_TRY_VOID(a.req<T>("key"));
// `end` is left where they stop.
Reads leading_reads(const Source& src, std::size_t& at, std::size_t end, const std::string& reader,
                    const ojson& records) {
  const std::regex read(R"re(^\s*(?:(?:auto\s+\w+|\w+(?:\.\w+)*)\s*=\s*LV_TRY|LV_TRY_VOID)\(\s*)re" + reader +
                        R"re(\.(req|opt)<([\w:]+(?:<[\w:]+>)?)>\(\s*"([^"\\]*)"\s*\)\s*\)\s*;)re");
  Reads out;
  std::smatch m;
  const std::string code = src.code.substr(0, end);
  while (std::regex_search(code.begin() + static_cast<std::ptrdiff_t>(at), code.end(), m, read)) {
    out.push_back(m[3].str() + (m[1] == "opt" ? "?" : "") + ": " + contract_type(m[2], records));
    at += static_cast<std::size_t>(m.length(0));
  }
  return out;
}

bool names(const std::string& shape, std::size_t from, std::size_t to, const std::string& word) {
  const std::regex token("\\b" + word + "\\b");
  return std::regex_search(shape.begin() + static_cast<std::ptrdiff_t>(from),
                           shape.begin() + static_cast<std::ptrdiff_t>(to), token);
}

// The keys each handler reads, from the text of the register files. A handler this scan cannot
// follow is a problem, never a handler that reads nothing: each command is registered as
// `t.add("name", RunOn::..., handler);`, the handler a lambda `[...](Args& a, AppHandle& app) ->
// Result<ojson> {...}` or a call of a function `Handler f(...) { return <such a lambda>; }` of the
// same file, and its body begins with all its reads (one statement each, above) and never names
// its Args again.
std::map<std::string, Reads> handler_keys(const ojson& records, std::vector<std::string>& problems) {
  static const std::regex registration(R"re(\bt\.add\(\s*"([a-z_]+)",\s*RunOn::\w+,\s*)re");
  static const std::regex any_add(R"re(\.\s*add\s*\()re");
  static const std::regex lambda(
      R"re(^\[[^\]]*\]\s*\(\s*Args\s*&\s*(\w*)\s*,\s*AppHandle\s*&\s*\w*\s*\)\s*->\s*Result<ojson>\s*\{)re");
  static const std::regex factory(R"re(^(\w+)\([^()]*\)\s*\)\s*;)re");
  std::map<std::string, Reads> out;
  const auto dir = std::filesystem::path(LUMIVANE_SOURCE_DIR) / "src" / "commands";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const auto file = entry.path().filename().string();
    if (!file.starts_with("register_") || entry.path().extension() != ".cpp") continue;
    const Source src(read_text(entry.path()));
    const std::string& shape = src.shape;
    std::vector<std::smatch> sites;
    for (auto it = std::sregex_iterator(src.code.begin(), src.code.end(), registration); it != std::sregex_iterator();
         ++it)
      sites.push_back(*it);
    const auto adds = std::distance(std::sregex_iterator(shape.begin(), shape.end(), any_add), std::sregex_iterator());
    if (adds != static_cast<std::ptrdiff_t>(sites.size()))
      problems.push_back(file + ": " + std::to_string(adds - static_cast<std::ptrdiff_t>(sites.size())) +
                         " registrations not written as t.add(\"name\", RunOn::..., handler)");
    for (const auto& site : sites) {
      const std::string name = site[1];
      const auto cannot = [&](const std::string& why) { problems.push_back(file + ": " + name + ": " + why); };
      // The lambda: at the registration, or returned by the Handler function it calls.
      std::size_t at = static_cast<std::size_t>(site.position(0) + site.length(0));
      std::smatch m;
      std::string rest = shape.substr(at);
      std::string follows = R"re(^\s*\)\s*;)re";  // what must come after the lambda's body
      if (std::regex_search(rest, m, factory)) {
        const auto def = shape.find("Handler " + m[1].str() + "(");
        const auto open = def == std::string::npos ? def : shape.find('{', def);
        const std::regex returns(R"re(^\{\s*return\s*)re");
        std::smatch r;
        const std::string from_open = open == std::string::npos ? "" : shape.substr(open);
        if (!std::regex_search(from_open, r, returns)) {
          cannot("made by " + m[1].str() + ", not a Handler function here that returns a lambda");
          continue;
        }
        at = open + static_cast<std::size_t>(r.length(0));
        rest = shape.substr(at);
        follows = R"re(^\s*;\s*\})re";
      }
      if (!std::regex_search(rest, m, lambda)) {
        cannot("its handler is not a lambda [...](Args& a, AppHandle& app) -> Result<ojson> {...}");
        continue;
      }
      const std::string reader = m[1];
      const std::size_t open = at + static_cast<std::size_t>(m.length(0)) - 1;
      const std::size_t close = after_block(shape, open);
      if (close == std::string::npos || !std::regex_search(shape.substr(close), std::regex(follows))) {
        cannot("its handler does not end where the scan expects");
        continue;
      }
      std::size_t body = open + 1;
      Reads reads = reader.empty() ? Reads{} : leading_reads(src, body, close, reader, records);
      if (!reader.empty() && names(shape, body, close, reader))
        cannot("names `" + reader + "` after its first statement that is not a read (" +
               src.code.substr(body, std::min<std::size_t>(60, close - body)) + "...)");
      if (out.count(name)) cannot("registered twice");
      out[name] = reads;
    }
  }
  return out;
}

// The members each record of the contract is read with, from its reader's text: exactly
//   Result<R> R::from_json(const json& v) {
//     RecordReader r(v, "struct R", N);   R q;   q.x = LV_TRY(r.req<T>("key")); ...
//     LV_TRY_VOID(r.finish());   return q;
//   }
// in some .cpp file of src/; N, when given, is the number of reads (an array of N elements
// reads as the members in order).
std::map<std::string, Reads> record_members(const ojson& records, std::vector<std::string>& problems) {
  std::map<std::string, Reads> out;
  std::map<std::string, int> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(LUMIVANE_SOURCE_DIR) + "/src")) {
    if (entry.path().extension() != ".cpp") continue;
    const Source src(read_text(entry.path()));
    const auto file = std::filesystem::relative(entry.path(), LUMIVANE_SOURCE_DIR).string();
    for (const auto& [name, members] : records.items()) {
      const std::string head = "Result<" + name + "> " + name + "::from_json(const json& ";
      const auto def = src.shape.find(head);
      if (def == std::string::npos) continue;
      ++found[name];
      const auto open = src.shape.find('{', def);
      const auto close = after_block(src.shape, open);
      const std::regex start(R"re(^\{\s*RecordReader\s+(\w+)\(\s*\w+\s*,\s*"[^"]*"\s*(?:,\s*(\d+)\s*)?\)\s*;\s*)re" +
                             name + R"re(\s+(\w+)\s*;)re");
      std::smatch m;
      const std::string text = src.code.substr(open, close - open);
      if (!std::regex_search(text, m, start)) {
        problems.push_back(file + ": " + name + "::from_json does not begin as a record reader the scan follows");
        continue;
      }
      const std::string reader = m[1], record = m[3];
      std::size_t at = open + static_cast<std::size_t>(m.length(0));
      Reads reads = leading_reads(src, at, close, reader, records);
      const std::regex finish(R"re(^\s*LV_TRY_VOID\(\s*)re" + reader + R"re(\.finish\(\)\s*\)\s*;\s*return\s+)re" +
                              record + R"re(\s*;\s*\}$)re");
      if (!std::regex_search(src.code.substr(at, close - at), finish))
        problems.push_back(file + ": " + name + "::from_json has more than reads, then finish() and its return");
      if (m[2].matched && std::stoul(m[2]) != reads.size())
        problems.push_back(file + ": " + name + "::from_json reads " + std::to_string(reads.size()) +
                           " members of an array of " + m[2].str());
      out[name] = reads;
    }
  }
  for (const auto& [name, members] : records.items())
    if (found[name] != 1)
      problems.push_back(name + " has " + std::to_string(found[name]) + " readers R::from_json in src/, not one");
  return out;
}

// Each command of the table is in the contract, and each of the contract's in the table, run
// where the contract says.
TEST(CommandContract, NamesEveryCommandOfTheTableAndWhereItRuns) {
  const ojson contract = read_contract()["commands"];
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
// the pages) does not send, one read as another type, as required where the contract allows it
// to be left out, or in another order (the first failing read is the error the pages see), or
// a handler that does anything between its reads: each fails here. So does a member of a
// record argument read under another name, type or place.
TEST(CommandContract, HandlersReadExactlyTheKeysOfTheContract) {
  std::vector<std::string> problems;
  const ojson contract = read_contract();
  const auto read = handler_keys(contract["records"], problems);
  const auto members = record_members(contract["records"], problems);
  EXPECT_EQ(problems, std::vector<std::string>{});
  for (const auto& [name, spec] : contract["commands"].items()) {
    auto it = read.find(name);
    if (it == read.end()) {
      ADD_FAILURE() << name << " is not registered as t.add(\"" << name << "\", ...) in src/commands/";
      continue;
    }
    EXPECT_EQ(describe(it->second), describe(contract_reads(spec["args"])))
        << name << ": what its handler reads, then the contract";
  }
  for (const auto& [name, spec] : contract["records"].items()) {
    auto it = members.find(name);
    if (it == members.end()) continue;
    EXPECT_EQ(describe(it->second), describe(contract_reads(spec)))
        << name << ": what its reader reads, then the contract";
  }
}

// "software" in the contract is the names a SoftwareType reads from, all of them, in the enum's
// order.
TEST(CommandContract, SoftwareNamesAreTheSoftwareTypes) {
  const auto names = read_contract()["software"].get<std::vector<std::string>>();
  std::string listed;
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto t = software_type_from_name(names[i]);
    ASSERT_TRUE(t) << names[i];
    EXPECT_EQ(static_cast<std::size_t>(*t), i) << names[i];
    listed += (i ? ", `" : "`") + names[i] + "`";
  }
  EXPECT_EQ(read_json<SoftwareType>(json("none")).error(), "unknown variant `none`, expected one of " + listed);
}

}  // namespace
}  // namespace lumivane
