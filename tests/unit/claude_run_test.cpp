// Claude Code runs end to end through the real commands, with a scripted stand-in for the
// Claude Code program (tests/fixtures/fake_claude_stream/claude): real child processes,
// their process groups, pipes and exit codes.
#include "claude/claude_child.hpp"
#include "claude/claude_process.hpp"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "captured_log.hpp"
#include "claude/claude_process_state.hpp"
#include "claude/stream_translation.hpp"
#include "claude/system_prompts.hpp"
#include "fake_claude.hpp"
#include "http_server.hpp"
#include "runtime/store.hpp"
#include "scoped_env.hpp"
#include "test_app.hpp"

namespace lumivane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CapturedLog;
using testing::install_fake_npm;
using testing::RecordedEvent;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestApp;

// Runs whole Claude Code sessions through the app's commands against a scripted fake program whose
// behaviour is chosen by a "scenario:" prefix in the prompt. app.invoke starts a run. The fake
// writes a JSON record of its argv, cwd, environment and process group into the folder named by
// FAKE_CLAUDE_RECORD. The app turns the child's output into claude:stream events, placed between
// claude:session-started and claude:session-ended. Helpers read /proc to see which process groups
// and fakes still run, poll with eventually, and find events by name and payload text. TearDown
// stops any child and waits for the reader and waiter threads, so no run outlives its test.
const fs::path kFake = fs::path(LUMIVANE_FIXTURES_DIR) / "fake_claude_stream" / "claude";
// A well-formed session id, used where the code must accept a stored id and pass it to --resume.
constexpr const char* kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A file that cannot be opened, such as the stat of a process that has just exited, gives empty
// text, and callers skip it.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Processes of the group that still run (zombies waiting for their reaper do not count).
bool group_alive(int pgid) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    // Only all-digit entries of /proc are processes; names such as self are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = slurp(e.path() / "stat");
    // The command name in parentheses may itself contain spaces or ')', so parsing starts two
    // characters after the last ')'. For example, ") S 41 40 40" gives state S, parent 41 and
    // group 40.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    int ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    // A zombie has exited and only waits to be reaped, so it does not keep the group alive.
    if (pgrp == pgid && state != 'Z') return true;
  }
  return false;
}

// This program's stand-ins still running (each is the leader of its own group).
int running_fakes() {
  // Counts children of this test process whose command line holds the fake's path. A fake replaced
  // before it could write its record is still found this way.
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = slurp(e.path() / "cmdline");
    std::string stat = slurp(e.path() / "stat");
    auto close = stat.rfind(')');
    // stat[close + 2] is the state letter, and zombies are skipped here as in group_alive.
    if (close == std::string::npos || stat[close + 2] == 'Z') continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid() && cmdline.find(kFake.string()) != std::string::npos) ++n;
  }
  return n;
}

// Polls every 10 ms. It returns false only after a check made past the deadline still fails, so a
// predicate that becomes true before then counts.
template <class F>
bool eventually(F pred, std::chrono::milliseconds timeout = 15s) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Returns the first event with that name whose compact JSON payload contains payload_part, or
// npos; the empty default matches any payload. npos is the largest size_t, so an EXPECT_GT against
// a missing earlier event fails instead of passing.
std::size_t index_of(const std::vector<RecordedEvent>& events, const std::string& name,
                     const std::string& payload_part = "") {
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].name == name && dump_json(events[i].payload).find(payload_part) != std::string::npos) return i;
  }
  return std::string::npos;
}

class ClaudeRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    // npm is asked for its prefix before every run; the stand-in answers at once.
    install_fake_npm(npm_dir.path());
    // The stand-in is a shell script that uses the system's tools.
    app.env.vars["PATH"] = npm_dir.path().string() + ":/usr/bin:/bin";
    // Folder workspaces/blender/tool-1 matches the default id tool-1. RefusedBeforeAnythingStarts
    // shows that a folder must belong to the id it is run with.
    tool = make_tool("blender", "tool-1");
    // byok mode, so no run asks for a Bedrock token unless a test switches to managed.
    set_settings({{"claudeBinaryPath", kFake.string()}, {"authMode", "byok"}});
  }
  void TearDown() override {
    (void)stop_claude_child(app);
    EXPECT_TRUE(wait_for_claude_threads(app, 30s)) << "a reader or waiter outlived its run";
  }

  fs::path make_tool(const std::string& software, const std::string& id) {
    auto p = app.paths().workspaces() / software / id;
    fs::create_directories(p);
    return p;
  }
  void set_settings(const json& settings) { (*app.store(kStoreFileName))->set("settings", settings); }

  Result<ojson> run(const std::string& cmd, const std::string& prompt, const fs::path& folder,
                    const std::string& id = "tool-1", std::optional<std::string> token = std::nullopt) {
    // accessToken is added only when given; BedrockTokenForManagedRuns relies on that for the run
    // without any token request.
    json args = {{"workspaceId", id}, {"projectPath", folder.string()}, {"prompt", prompt}};
    if (token) args["accessToken"] = *token;
    return app.invoke(cmd, args);
  }
  Result<ojson> run(const std::string& cmd, const std::string& prompt) { return run(cmd, prompt, tool); }

  // How each started child was called, in start order.
  std::vector<json> records() {
    // Sorted by last write time, which gives start order as long as each child writes its record
    // once.
    std::vector<std::pair<fs::file_time_type, json>> found;
    for (const auto& e : fs::directory_iterator(record_dir.path())) {
      if (e.path().extension() != ".json") continue;
      found.emplace_back(e.last_write_time(), json::parse(slurp(e.path())));
    }
    std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<json> out;
    for (auto& f : found) out.push_back(f.second);
    return out;
  }
  json record_of(const std::string& prompt) {
    json out;
    EXPECT_TRUE(eventually([&] {
      for (auto& r : records()) {
        // The last matching record in start order wins, so a prompt used twice yields the later
        // child.
        if (r["argv"].back() == prompt) out = r;
      }
      return !out.is_null();
    })) << "no child started with "
        << prompt;
    return out;
  }
  bool ended() { return !app.events_named("claude:session-ended").empty(); }
  bool wait_ended() {
    return app.wait_for_events([](auto& ev) { return index_of(ev, "claude:session-ended") != std::string::npos; }, 20s);
  }
  bool wait_stream(const std::string& part) {
    return app.wait_for_events([&](auto& ev) { return index_of(ev, "claude:stream", part) != std::string::npos; }, 20s);
  }

  TestApp app;
  TempDir record_dir, npm_dir;
  // Points the fake at record_dir through the environment for the whole fixture.
  ScopedEnv record_env{"FAKE_CLAUDE_RECORD", record_dir.path().string()};
  CapturedLog log;
  fs::path tool;
};

// Worked cases for tool "t". When the last session belongs to t, the result is -c even if t's own
// stored id is empty. When another tool ran last, a stored id that is a well-formed session id
// gives --resume with it. An empty id or an option-like string gives nothing, so a fresh session
// starts. Tool ids are compared case-sensitively.
TEST(SessionChoice, ContinueResumeOrFresh) {
  struct Case {
    const char* what;
    std::optional<LastSession> last;
    std::optional<ToolSession> own;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"nothing stored", std::nullopt, std::nullopt, {}},
      {"own entry but no last session", std::nullopt, ToolSession{kUuid, "/p"}, {}},
      {"last session is this tool's", LastSession{"t", "", "/p"}, ToolSession{"", "/p"}, {"-c"}},
      {"tool ids compared exactly", LastSession{"T", kUuid, "/p"}, std::nullopt, {}},
      {"another tool last, own id stored",
       LastSession{"other", "x", "/o"},
       ToolSession{kUuid, "/p"},
       {"--resume", kUuid}},
      {"another tool last, own id empty", LastSession{"other", "x", "/o"}, ToolSession{"", "/p"}, {}},
      {"another tool last, own id not a session id",
       LastSession{"other", "x", "/o"},
       ToolSession{"--dangerously-skip-permissions", "/p"},
       {}},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_session_arguments("t", c.last, c.own), c.args) << c.what;
}

TEST(ArgumentVector, PromptLastAfterDoubleDashAndNarrowPermissions) {
  // In both expectations, a run that is not planning puts the session arguments first, while
  // planning puts "--permission-mode plan" first. Only the option whose final field is true gets
  // "--system-prompt-snapshot off". The prompt always comes last, after "-p --", even when it is
  // empty or looks like an option.
  ClaudeArgumentOptions code{false, {"--resume", kUuid}, "SYS", "-v", true};
  EXPECT_EQ(
      claude_run_arguments(code),
      (std::vector<std::string>{"--resume", kUuid, "--output-format", "stream-json", "--verbose", "--permission-mode",
                                "acceptEdits", "--allowedTools", "Read,Glob,Grep,TodoWrite,WebFetch,WebSearch",
                                "--system-prompt-snapshot", "off", "--append-system-prompt", "SYS", "-p", "--", "-v"}));
  ClaudeArgumentOptions plan{true, {}, "PLAN", "", false};
  EXPECT_EQ(claude_run_arguments(plan),
            (std::vector<std::string>{"--permission-mode", "plan", "--output-format", "stream-json", "--verbose",
                                      "--allowedTools", "Read,Glob,Grep,TodoWrite,WebFetch,WebSearch",
                                      "--append-system-prompt", "PLAN", "-p", "--", ""}));
  // Neither mode may allow a tool that writes files or runs commands, and neither may skip
  // permissions.
  for (const auto& o : {code, plan}) {
    auto args = claude_run_arguments(o);
    EXPECT_EQ(std::count(args.begin(), args.end(), "--dangerously-skip-permissions"), 0);
    auto allowed = std::find(args.begin(), args.end(), "--allowedTools");
    ASSERT_NE(allowed, args.end());
    std::stringstream list(allowed[1]);
    for (std::string tool; std::getline(list, tool, ',');) {
      EXPECT_TRUE(tool != "Write" && tool != "Edit" && tool != "Bash" && tool != "NotebookEdit") << tool;
    }
  }
}

TEST_F(ClaudeRuns, CodeRunFromStartToEnd) {
  // A prompt that looks like options stays the prompt.
  const std::string prompt = "--version -p make a cube";
  ASSERT_TRUE(run("execute_claude_code", prompt));
  ASSERT_TRUE(wait_ended());
  ASSERT_TRUE(wait_stream("\"result\""));

  auto r = record_of(prompt);
  std::vector<std::string> argv = r["argv"];
  ASSERT_GE(argv.size(), 3u);
  // The prompt, which looks like options, must arrive as the single argument after "--".
  EXPECT_EQ(std::vector<std::string>(argv.end() - 3, argv.end()), (std::vector<std::string>{"-p", "--", prompt}));
  // With no stored session there are no session arguments, so the argument vector starts with the
  // output format.
  EXPECT_EQ(argv.front(), "--output-format");  // no stored session: a fresh one
  EXPECT_EQ(r["cwd"], tool.string());
  EXPECT_EQ(r["env"]["CLAUDE_CODE_ENABLE_TASKS"], "0");
  auto sys = std::find(argv.begin(), argv.end(), "--append-system-prompt");
  ASSERT_NE(sys, argv.end());
  EXPECT_EQ(sys[1].rfind("WORKSPACE CONTEXT:\n- Working directory: " + tool.string(), 0), 0u);
  // A fresh run carries no snapshot option; the continued run below does carry it, set to off.
  EXPECT_EQ(std::count(argv.begin(), argv.end(), "--system-prompt-snapshot"), 0);

  auto ev = app.events();
  auto started = index_of(ev, "claude:session-started");
  ASSERT_NE(started, std::string::npos);
  EXPECT_EQ(dump_json(ev[started].payload),
            dump_json(ojson{{"is_planning", false}, {"project_path", tool.string()}, {"prompt", prompt}}));
  // No stream message may come before the start event that opens the run.
  for (std::size_t i = 0; i < ev.size(); ++i) {
    if (ev[i].name == "claude:stream") {
      EXPECT_GT(i, started) << "stream message before the start";
    }
  }
  auto end = index_of(ev, "claude:session-ended");
  EXPECT_GT(end, index_of(ev, "claude:stream", "\"result\""));
  EXPECT_EQ(dump_json(ev[end].payload), R"({"exit_code":0,"success":true})");
  // app.rests counts runs that let the pages rest. In the expected pace strings, each started run
  // adds a w, and each run that ends, is cancelled, or is stopped with no successor adds an r.
  EXPECT_EQ(app.rests, 1) << "an ended run lets the pages rest, once";
  EXPECT_EQ(app.paces(), "wr") << "the run's start is said before its end";
  EXPECT_NE(index_of(ev, "claude:stream", "\"session_info\""), std::string::npos);
  EXPECT_NE(index_of(ev, "claude:stream", "echo: " + prompt), std::string::npos);
  EXPECT_TRUE(log.contains("Starting Claude Code generation for workspace: tool-1 at: " + tool.string()));
  EXPECT_TRUE(log.contains("Claude process exited with status: exit status: 0"));

  // The session id the run reported was stored; the next run of the same tool continues it
  // and, as this Claude Code knows the option, with this run's own system prompt.
  ASSERT_TRUE(eventually([&] {
    auto s = get_claude_session(app, "tool-1");
    return s && *s && !(*s)->session_id.empty();
  }));
  app.clear_events();
  ASSERT_TRUE(run("execute_claude_code", "again"));
  ASSERT_TRUE(wait_ended());
  std::vector<std::string> again = record_of("again")["argv"];
  EXPECT_EQ(again.front(), "-c");
  auto snap = std::find(again.begin(), again.end(), "--system-prompt-snapshot");
  ASSERT_NE(snap, again.end());
  EXPECT_EQ(snap[1], "off");
  EXPECT_TRUE(log.contains("Using --continue for same workspace: tool-1"));
}

TEST_F(ClaudeRuns, ContinueAndModeSwitch) {
  // No stored entry: no error, nothing written, still "-c".
  ASSERT_TRUE(run("continue_claude_planning", "plan more"));
  ASSERT_TRUE(wait_ended());
  auto r = record_of("plan more");
  std::vector<std::string> argv = r["argv"];
  EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 3),
            (std::vector<std::string>{"-c", "--permission-mode", "plan"}));
  EXPECT_TRUE(log.contains("Continuing Claude Code plan conversation for workspace: tool-1 in: " + tool.string()));

  app.clear_events();
  // The mode-switch command puts the preamble before the prompt. The start event reports that
  // combined prompt, with is_planning false.
  const std::string combined = std::string(mode_switch_preamble()) + "build it";
  ASSERT_TRUE(run("continue_claude_with_mode_switch", "build it"));
  ASSERT_TRUE(wait_ended());
  std::vector<std::string> switched = record_of(combined)["argv"];
  EXPECT_EQ(switched.front(), "-c");
  EXPECT_NE(std::find(switched.begin(), switched.end(), "acceptEdits"), switched.end());
  auto started = app.events_named("claude:session-started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].payload["prompt"], combined);
  EXPECT_EQ(started[0].payload["is_planning"], false);
}

TEST_F(ClaudeRuns, OlderClaudeCodeWithoutTheSnapshotOption) {
  // A copy: the probe's answer is remembered per program file.
  auto older = record_dir.path() / "older-claude";
  fs::copy_file(kFake, older);
  set_settings({{"claudeBinaryPath", older.string()}, {"authMode", "byok"}});
  // Makes the fake report no snapshot option when probed, so the run must leave it out and still
  // succeed.
  ScopedEnv no_snapshot("FAKE_CLAUDE_HELP_SNAPSHOT", "0");
  ASSERT_TRUE(run("continue_claude_code", "scenario:basic older"));
  ASSERT_TRUE(wait_ended());
  std::vector<std::string> argv = record_of("scenario:basic older")["argv"];
  EXPECT_EQ(std::count(argv.begin(), argv.end(), "--system-prompt-snapshot"), 0);
  EXPECT_EQ(app.events_named("claude:session-ended")[0].payload["success"], true);
}

TEST_F(ClaudeRuns, SnapshotProbeThatCouldNotRunIsAskedAgain) {
  // The tool folder is not there yet: neither the probe nor the run can start in it.
  auto later = app.paths().workspaces() / "revit" / "later";
  // The folder does not exist yet, so starting fails with the start error. The failed probe must
  // not be cached as a "no".
  auto r = run("continue_claude_code", "too early", later, "later");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Failed to start Claude Code: ", 0), 0u) << r.error();

  fs::create_directories(later);
  ASSERT_TRUE(run("continue_claude_code", "in time", later, "later"));
  ASSERT_TRUE(wait_ended());
  std::vector<std::string> argv = record_of("in time")["argv"];
  auto snap = std::find(argv.begin(), argv.end(), "--system-prompt-snapshot");
  ASSERT_NE(snap, argv.end()) << "the failed probe was taken for an answer";
  EXPECT_EQ(snap[1], "off");
}

// Only planning runs that report results add a result field to the end event, and the field holds
// the last one reported. A code run never does. Exit code 3 gives success false. A child killed by
// a signal is reported with exit_code -1.
TEST_F(ClaudeRuns, EndEventForms) {
  struct Case {
    const char* cmd;
    const char* prompt;
    const char* ended;
  };
  const Case cases[] = {
      {"execute_claude_planning", "scenario:plan-results", R"({"exit_code":0,"result":"second plan","success":true})"},
      {"execute_claude_planning", "scenario:no-result", R"({"exit_code":0,"success":true})"},
      {"execute_claude_code", "scenario:plan-results", R"({"exit_code":0,"success":true})"},
      {"execute_claude_code", "scenario:exit 3", R"({"exit_code":3,"success":false})"},
      {"execute_claude_code", "scenario:signal", R"({"exit_code":-1,"success":false})"},
  };
  for (const auto& c : cases) {
    app.clear_events();
    ASSERT_TRUE(run(c.cmd, c.prompt)) << c.prompt;
    ASSERT_TRUE(wait_ended()) << c.prompt;
    EXPECT_EQ(dump_json(app.events_named("claude:session-ended")[0].payload), c.ended) << c.cmd << " " << c.prompt;
  }
  EXPECT_TRUE(log.contains("[INFO] Claude process exited with status: exit status: 3"));
  EXPECT_TRUE(log.contains("[INFO] Claude process exited with status: signal: 9 (SIGKILL)"));
}

TEST_F(ClaudeRuns, OutputOfEveryShape) {
  // Worked translation, from the expected list: an unrecognised JSON line goes on as raw with its
  // text; invalid bytes become U+FFFD; CRLF endings are stripped; an empty line gives empty raw
  // content; a line that is not JSON is raw; a final line with no newline still arrives.
  ASSERT_TRUE(run("execute_claude_code", "scenario:bytes"));
  ASSERT_TRUE(wait_ended());
  ASSERT_TRUE(wait_stream("last without newline"));
  std::vector<std::string> stream;
  for (auto& e : app.events_named("claude:stream")) {
    if (e.payload["type"] != "session_info") stream.push_back(dump_json(e.payload));
  }
  EXPECT_EQ(stream, (std::vector<std::string>{
                        R"({"type":"raw","content":"{\"cwd\":\")" + tool.string() + R"(\",\"session_id\":\")" +
                            app.events_named("claude:stream")[0].payload["session_id"].get<std::string>() +
                            R"(\",\"subtype\":\"init\",\"type\":\"system\"}"})",
                        "{\"type\":\"result\",\"content\":\"bad \xEF\xBF\xBD\xEF\xBF\xBD byte\"}",
                        R"({"type":"result","content":"crlf"})",
                        R"({"type":"raw","content":""})",
                        R"({"type":"raw","content":"plain text line"})",
                        R"({"type":"result","content":"last without newline"})",
                    }));

  app.clear_events();
  // A 3,000,000-byte text is under the line limit, so it arrives whole as one text message.
  ASSERT_TRUE(run("execute_claude_code", "scenario:long-line 3000000"));
  ASSERT_TRUE(wait_ended());
  ASSERT_TRUE(wait_stream("\"result\""));
  auto text = index_of(app.events(), "claude:stream", "\"text\"");
  ASSERT_NE(text, std::string::npos);
  EXPECT_EQ(app.events()[text].payload["content"].get<std::string>().size(), 3000000u);

  app.clear_events();
  // Each stderr line becomes an error stream event and is also logged as Claude stderr.
  ASSERT_TRUE(run("execute_claude_code", "scenario:stderr"));
  ASSERT_TRUE(wait_stream("warning two"));
  EXPECT_NE(index_of(app.events(), "claude:stream", R"({"type":"error","message":"warning one"})"), std::string::npos);
  EXPECT_TRUE(log.contains("Claude stderr: warning two"));
}

// An answer cut inside an emoji, the kept half written as an escape, still reaches the
// pages, the cut marked; so does the result, in the stream and in the end event.
TEST_F(ClaudeRuns, AStringCutInsideASurrogatePairStillArrives) {
  ASSERT_TRUE(run("execute_claude_planning", "scenario:cut-emoji"));
  ASSERT_TRUE(wait_ended());
  // The UTF-8 bytes of U+FFFD, which marks each cut or unusable part of the string.
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string result = "Done " + fffd + " and " + fffd + fffd;
  std::vector<std::string> stream;
  for (auto& e : app.events_named("claude:stream")) {
    if (e.payload["type"] != "session_info" && e.payload["type"] != "raw") stream.push_back(dump_json(e.payload));
  }
  EXPECT_EQ(stream, (std::vector<std::string>{
                        R"({"type":"text","content":"Smile )" + fffd + R"("})",
                        R"({"type":"result","content":")" + result + R"("})",
                    }));
  EXPECT_EQ(app.events_named("claude:session-ended")[0].payload["result"], result);
}

// The program's log file in a folder of the test's own, reset when the test ends; `count`
// counts its lines that hold a text.
struct LogFile {
  // Members are built in order, so the folder exists before Logger::init writes into it. The
  // destructor resets the logger, so later tests do not write into a deleted folder.
  TempDir dir;
  bool ready = static_cast<bool>(Logger::init(dir.path()));
  fs::path file = dir.path() / Logger::kFileName;
  ~LogFile() { Logger::reset_for_tests(); }

  std::size_t count(const std::string& part) const {
    std::size_t n = 0;
    std::istringstream in(slurp(file));
    // Counts lines, not occurrences, so a part repeated on one line counts once.
    for (std::string line; std::getline(in, line);) n += line.find(part) != std::string::npos;
    return n;
  }
};

const std::string kRunNotice = "The log reached the " + std::to_string(kRunLogLimit) +
                               " bytes that one Claude Code run may add: the rest of this run's output is left out "
                               "of the file";

// One verbose run fills only its own share of the log file: the next run's prompt and output
// are written again, and so are the program's own warnings and errors.
TEST_F(ClaudeRuns, AVerboseRunDoesNotSilenceTheLog) {
  LogFile log_file;
  ASSERT_TRUE(log_file.ready);
  const fs::path& file = log_file.file;
  const std::string& notice = kRunNotice;
  const auto count = [&](const std::string& part) { return log_file.count(part); };

  // Far more than the whole log took from one start of the program before.
  ASSERT_TRUE(run("execute_claude_code", "scenario:verbose 800"));
  ASSERT_TRUE(wait_ended());
  EXPECT_TRUE(wait_stream("verbose done"));
  // The notice is written once per run that crosses its share, however much more output follows.
  EXPECT_EQ(count(notice), 1u);
  EXPECT_LT(count("[CLAUDE RAW JSON]"), 800u);
  // The 16 KiB margin covers records written before the limit and the app's own lines, which are
  // not capped.
  EXPECT_LT(fs::file_size(file), kRunLogLimit + 16 * 1024);
  EXPECT_EQ(count("[SYSTEM PROMPT]"), 1u);

  app.clear_events();
  ASSERT_TRUE(run("execute_claude_code", "scenario:stderr after the verbose one"));
  ASSERT_TRUE(wait_ended());
  ASSERT_TRUE(wait_stream("warning two"));
  // The second run's system prompt, stderr, result and exit status are all written, so the first
  // run's cap applies to that run alone.
  EXPECT_EQ(count("[SYSTEM PROMPT]"), 2u);
  EXPECT_EQ(count("[lumivane_lib::claude_process][ERROR] Claude stderr: warning two"), 1u);
  EXPECT_EQ(count(R"("result": "done")"), 1u);
  EXPECT_EQ(count("[INFO] Claude process exited with status: exit status: 0"), 2u);

  ProcessSpec missing;
  missing.program = "/nonexistent/claude";
  missing.cwd = tool;
  // A failed spawn and a cancel with nothing running are the program's own records; they must
  // reach the file even after a run's cap was hit.
  ASSERT_FALSE(spawn_claude_process(app, missing, "tool-1", "p", tool.string(), false));
  ASSERT_TRUE(app.invoke("cancel_claude_execution"));
  EXPECT_EQ(count("[lumivane_lib::claude_process][ERROR] Failed to spawn Claude process: "), 1u);
  EXPECT_EQ(count("[lumivane_lib::claude_process][WARN] No active Claude process to cancel"), 1u);
  EXPECT_EQ(count(notice), 1u);
}

// Many verbose runs in one start: each fills at most its own share of the log file, and all of
// them together no more than the share of all runs, which says so once; later runs then add
// nothing of theirs, while the program's own records are still written.
TEST_F(ClaudeRuns, VerboseRunsOfOneStartShareOneBound) {
  LogFile log_file;
  ASSERT_TRUE(log_file.ready);
  const fs::path& file = log_file.file;
  const std::string& run_notice = kRunNotice;
  const std::string all_notice = "The log reached the " + std::to_string(kAllRunsLogLimit) +
                                 " bytes that all Claude Code runs may add in one start: the output of later runs "
                                 "is left out of the file until the next start";
  const auto count = [&](const std::string& part) { return log_file.count(part); };
  // Each run clears events first, so wait_ended and wait_stream see only this run's messages.
  const auto verbose_run = [&] {
    app.clear_events();
    ASSERT_TRUE(run("execute_claude_code", "scenario:verbose 320"));
    ASSERT_TRUE(wait_ended());
    ASSERT_TRUE(wait_stream("verbose done"));
  };

  // Each run's output is more than its share: four fill the share of all runs, or nearly.
  for (int i = 0; i < 5; ++i) verbose_run();
  EXPECT_EQ(count(all_notice), 1u);
  EXPECT_GE(count(run_notice), 3u);
  EXPECT_LE(count(run_notice), 4u);
  const std::size_t prompts = count("[SYSTEM PROMPT]");
  const std::size_t copied = count("[CLAUDE RAW JSON]");
  const std::size_t errors = count("Claude stderr: ");
  EXPECT_LE(prompts, 5u);

  // A sixth run after the shared limit adds no prompt, raw JSON or stderr lines, and no new
  // notice. Its exit status line, one of the program's own records, is still written, making six.
  verbose_run();
  EXPECT_EQ(count(all_notice), 1u);
  EXPECT_LE(count(run_notice), 4u);
  EXPECT_EQ(count("[SYSTEM PROMPT]"), prompts);
  EXPECT_EQ(count("[CLAUDE RAW JSON]"), copied);
  EXPECT_EQ(count("Claude stderr: "), errors);
  EXPECT_EQ(count("[INFO] Claude process exited with status: exit status: 0"), 6u);
  EXPECT_LT(fs::file_size(file), kAllRunsLogLimit + 64 * 1024);
}

// A grandchild keeps the output pipe open after the fake exits. The end event must still follow
// the fake's last message and report a clean exit.
TEST_F(ClaudeRuns, EndEventDoesNotWaitForAProcessHoldingThePipe) {
  ASSERT_TRUE(run("execute_claude_code", "scenario:grandchild-holds-pipe"));
  ASSERT_TRUE(wait_ended());
  auto ev = app.events();
  EXPECT_GT(index_of(ev, "claude:session-ended"), index_of(ev, "claude:stream", "done before the grandchild"));
  EXPECT_EQ(dump_json(app.events_named("claude:session-ended")[0].payload), R"({"exit_code":0,"success":true})");
  for (const auto& e : fs::directory_iterator(record_dir.path())) {
    // Each grandchild-* file holds a pid; the grandchild is killed here because nothing else stops
    // it.
    if (e.path().filename().string().rfind("grandchild-", 0) == 0) ::kill(std::stoi(slurp(e.path())), SIGKILL);
  }
}

// The end event of a run comes after everything its child wrote; what the child left behind
// in its group is stopped; a process that left the group may hold the pipe open only for a
// while of silence.
TEST_F(ClaudeRuns, TheEndOfARunComesLast) {
  // Each scenario leaves something running or writing after the fake exits. The end event must
  // follow the named stream message and still report exit code 0.
  struct Case {
    const char* prompt;
    const char* last_stream;  // the stream message the end event must follow
  };
  const Case cases[] = {
      {"scenario:descendant-trickles", "trickle 25"},
      {"scenario:descendant-silent", "done before the silent one"},
      {"scenario:leaves-child", "done, one left behind"},
      {"scenario:long-line 300000", "\"done\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    app.clear_events();
    ASSERT_TRUE(run("execute_claude_code", c.prompt));
    ASSERT_TRUE(wait_ended());
    auto ev = app.events();
    const auto last = index_of(ev, "claude:stream", c.last_stream);
    ASSERT_NE(last, std::string::npos);
    EXPECT_GT(index_of(ev, "claude:session-ended"), last);
    EXPECT_EQ(dump_json(app.events_named("claude:session-ended")[0].payload), R"({"exit_code":0,"success":true})");
  }
  for (const auto& e : fs::directory_iterator(record_dir.path())) {
    const std::string name = e.path().filename().string();
    const int pid = name.find('-') != std::string::npos ? std::stoi(slurp(e.path())) : 0;
    if (name.rfind("left-", 0) == 0) {
      // A process left in the fake's group must be stopped: gone, or a zombie awaiting its reaper.
      EXPECT_TRUE(eventually([&] {
        return ::kill(pid, 0) != 0 || slurp("/proc/" + std::to_string(pid) + "/stat").find(") Z") != std::string::npos;
      })) << "a process left in the child's group still runs";
    }
    // A silent process has left the group and is not stopped by the run, so the test kills it.
    if (name.rfind("silent-", 0) == 0) ::kill(pid, SIGKILL);
  }
}

TEST_F(ClaudeRuns, NoStreamEventOfAnEndedRunReachesALaterRun) {
  // The flood run is either replaced by starting a new run or cancelled first. In both cases, no
  // flood text may appear at or after the second run's start event.
  for (const char* next : {"execute_claude_code", "cancel"}) {
    SCOPED_TRACE(next);
    app.clear_events();
    ASSERT_TRUE(run("execute_claude_code", "scenario:flood"));
    ASSERT_TRUE(wait_stream("flood"));
    if (std::string(next) == "cancel") {
      ASSERT_TRUE(app.invoke("cancel_claude_execution"));
    }
    ASSERT_TRUE(run("execute_claude_planning", "after the cancel"));
    ASSERT_TRUE(wait_ended());
    auto ev = app.events();
    const auto second = index_of(ev, "claude:session-started", "after the cancel");
    ASSERT_NE(second, std::string::npos);
    for (std::size_t i = second; i < ev.size(); ++i) {
      EXPECT_EQ(dump_json(ev[i].payload).find("flood"), std::string::npos) << "event " << i << " of " << ev.size();
    }
  }
}

TEST_F(ClaudeRuns, AnOverlongLineIsDroppedWithAnErrorAndTheRunGoesOn) {
  ASSERT_TRUE(run("execute_claude_code", "scenario:long-line 9000000"));
  ASSERT_TRUE(wait_ended());
  auto ev = app.events();
  // The dropped line becomes an error message. The stated size is the whole line as written,
  // larger than the 9,000,000 bytes of payload in it.
  const auto error = index_of(ev, "claude:stream", "\"type\":\"error\"");
  ASSERT_NE(error, std::string::npos);
  EXPECT_EQ(ev[error].payload["message"],
            "A line of Claude Code output of 9000070 bytes was longer than 8388608 bytes and was left out");
  // Output after the dropped line is still read, so the run ends normally.
  EXPECT_GT(index_of(ev, "claude:stream", R"("content":"done")"), error);
  EXPECT_EQ(index_of(ev, "claude:stream", "\"text\""), std::string::npos);
}

TEST_F(ClaudeRuns, APromptBeyondTheArgumentLimitGoesOnStandardInput) {
  // The fake reports how many prompt bytes it received, and every size must arrive in full.
  for (std::size_t size : {std::size_t{1000}, std::size_t{200'000}, std::size_t{3'000'000}}) {
    SCOPED_TRACE(size);
    app.clear_events();
    const std::string prompt = "scenario:prompt-size " + std::string(size, 'p');
    ASSERT_TRUE(run("execute_claude_code", prompt));
    ASSERT_TRUE(wait_ended());
    EXPECT_TRUE(wait_stream("prompt bytes: " + std::to_string(prompt.size())));
    EXPECT_EQ(app.events_named("claude:session-started")[0].payload["prompt"], prompt);
  }
  // The long ones never reached the command line.
  for (auto& r : records()) {
    // Below 100,000 bytes per argument, so the 200,000- and 3,000,000-byte prompts went by
    // standard input.
    for (auto& a : r["argv"]) EXPECT_LT(a.get<std::string>().size(), 100'000u);
  }
}

TEST_F(ClaudeRuns, CancelStopsTheWholeGroup) {
  // ignore-sigterm checks that cancel still ends a group that survives SIGTERM.
  for (const char* prompt : {"scenario:sleep", "scenario:ignore-sigterm"}) {
    app.clear_events();
    log.clear();
    ASSERT_TRUE(run("execute_claude_code", prompt));
    ASSERT_TRUE(wait_stream("\"session_info\""));
    int pgid = record_of(prompt)["pgid"];
    ASSERT_TRUE(group_alive(pgid));

    auto r = app.invoke("cancel_claude_execution");
    ASSERT_TRUE(r) << r.error();
    // Cancel answers with JSON null whether or not a run was active.
    EXPECT_EQ(dump_json(*r), "null");
    EXPECT_TRUE(log.contains("Successfully killed Claude process"));
    EXPECT_TRUE(eventually([&] { return !group_alive(pgid); })) << prompt;
    ASSERT_TRUE(wait_for_claude_threads(app, 20s));
    // A cancelled run sends no end event, but it does count as a rest, as checked after the loop.
    EXPECT_FALSE(ended()) << "a cancelled run reports no end";
  }
  EXPECT_EQ(app.rests, 2) << "each cancelled run lets the pages rest, once";
  log.clear();
  EXPECT_EQ(dump_json(*app.invoke("cancel_claude_execution")), "null");
  EXPECT_TRUE(log.contains("[WARN] No active Claude process to cancel"));
  EXPECT_EQ(app.rests, 2) << "a cancel without a run ends no work";
  EXPECT_EQ(app.paces(), "wrwr");
}

TEST_F(ClaudeRuns, NewRunReplacesTheRunningOne) {
  ASSERT_TRUE(run("execute_claude_code", "scenario:sleep first"));
  ASSERT_TRUE(wait_stream("\"session_info\""));
  int first = record_of("scenario:sleep first")["pgid"];
  ASSERT_TRUE(run("execute_claude_planning", "second"));
  // Checked right after the start returns, with no polling, because starting a new run waits until
  // the old child is gone.
  EXPECT_FALSE(group_alive(first)) << "the start waits for the old child";
  EXPECT_TRUE(log.contains("Killing existing Claude process"));
  ASSERT_TRUE(wait_ended());
  auto ev = app.events();
  EXPECT_EQ(app.events_named("claude:session-started").size(), 2u);
  // Only the second run ends: the replaced run sends no end event.
  EXPECT_EQ(app.events_named("claude:session-ended").size(), 1u);
  EXPECT_GT(index_of(ev, "claude:session-ended"), index_of(ev, "claude:session-started", "\"second\""));
  EXPECT_EQ(app.paces(), "wwr") << "the work of a replaced run goes on in the next one";

  // A run stopped for one that then cannot start has ended all the same.
  ASSERT_TRUE(run("execute_claude_code", "scenario:sleep third"));
  ProcessSpec missing;
  missing.program = "/nonexistent/claude";
  missing.cwd = tool;
  // The failed spawn has already stopped the third run, so its r appears in the paces even though
  // nothing started in its place.
  ASSERT_FALSE(spawn_claude_process(app, missing, "tool-1", "p", tool.string(), false));
  EXPECT_EQ(app.paces(), "wwrwr");
}

TEST_F(ClaudeRuns, RunsStartedTogetherLeaveExactlyOneChild) {
  auto other = make_tool("rhino", "tool-2");
  std::vector<std::thread> starts;
  // Not vector<bool>: its elements share bytes, and six threads write them.
  std::vector<char> ok(6);
  for (int i = 0; i < 6; ++i) {
    // Odd indexes start code runs for tool-1 and even ones start planning runs for tool-2, all at
    // once.
    starts.emplace_back([&, i] {
      ok[i] = static_cast<bool>(
          i % 2 ? run("execute_claude_code", "scenario:sleep " + std::to_string(i), tool)
                : run("execute_claude_planning", "scenario:sleep " + std::to_string(i), other, "tool-2"));
    });
  }
  for (auto& t : starts) t.join();
  for (bool b : ok) EXPECT_TRUE(b);
  // A replaced child may be gone before it could record itself: count what still runs.
  EXPECT_EQ(running_fakes(), 1);
  EXPECT_EQ(app.events_named("claude:session-started").size(), 6u);
  EXPECT_EQ(app.paces(), "wwwwww");
}

TEST_F(ClaudeRuns, RefusedBeforeAnythingStarts) {
  struct Case {
    const char* what;
    std::string id;
    fs::path folder;
    const char* error_start;
  };
  auto outside = record_dir.path() / "blender" / "tool-1";
  fs::create_directories(outside);
  auto link = app.paths().workspaces() / "blender" / "linked";
  // The link sits inside the tool folders but points outside them; it must be refused like the
  // outside folder itself.
  fs::create_directory_symlink(outside, link);
  const Case cases[] = {
      {"a folder outside the tool folders", "tool-1", outside, "Invalid project path: "},
      {"another tool's folder", "tool-9", tool, "Invalid project path: "},
      {"the software folder itself", "blender", tool.parent_path(), "Invalid project path: "},
      {"a tool folder that links elsewhere", "linked", link, "Invalid project path: "},
      {"dot-dot out of the tool folder", "tool-1", tool / ".." / ".." / "blender" / "tool-1" / ".." / "..",
       "Invalid project path: "},
  };
  for (const auto& c : cases) {
    auto r = run("execute_claude_code", "hi", c.folder, c.id);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().rfind(c.error_start, 0), 0u) << c.what << ": " << r.error();
  }
  // A program path that does not exist makes the command fail before any session step, child
  // record or event.
  set_settings({{"claudeBinaryPath", "/nonexistent/claude"}, {"authMode", "byok"}});
  auto r = run("continue_claude_code", "hi");
  ASSERT_FALSE(r);
  EXPECT_FALSE(get_claude_session(app, "tool-1").value()) << "no session step after a failed lookup";
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(app.events().empty());

  ProcessSpec missing;
  missing.program = "/nonexistent/claude";
  missing.cwd = tool;
  // Calling the spawn directly with a missing program gives the start error and emits nothing.
  auto s = spawn_claude_process(app, missing, "tool-1", "p", tool.string(), false);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().rfind("Failed to start Claude Code: ", 0), 0u) << s.error();
  EXPECT_TRUE(app.events().empty());
}

// A page that cannot be told of the start would never hear of the child again.
class NoStartEventApp : public TestApp {
 public:
  // Fails only the start event, so every other event still reaches the recording base app.
  Result<void> emit(std::string_view event, const ojson& payload) override {
    if (event == "claude:session-started") return Err("the window is gone");
    return TestApp::emit(event, payload);
  }
};

TEST(ClaudeRunStart, UnannouncedChildIsStopped) {
  NoStartEventApp app;
  TempDir record_dir;
  ScopedEnv record_env{"FAKE_CLAUDE_RECORD", record_dir.path().string()};
  CapturedLog log;
  auto folder = app.paths().workspaces() / "blender" / "t";
  fs::create_directories(folder);
  ProcessSpec command;
  command.program = kFake.string();
  command.args = {"--", "scenario:sleep"};
  command.cwd = folder;

  // The child starts, but announcing it fails. The call must fail, stop the child, and leave no
  // run for a later cancel to find.
  auto r = spawn_claude_process(app, command, "t", "scenario:sleep", folder.string(), false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to emit event: the window is gone");
  // The child may have been stopped before it could record itself; if it did, its group is gone.
  for (const auto& e : fs::directory_iterator(record_dir.path())) {
    if (e.path().extension() == ".json") {
      EXPECT_FALSE(group_alive(json::parse(slurp(e.path()))["pgid"].get<int>()));
    }
  }
  EXPECT_EQ(running_fakes(), 0);
  ASSERT_TRUE(cancel_claude_execution(app));
  EXPECT_TRUE(log.contains("No active Claude process to cancel")) << "the child was left in the slot";
  EXPECT_TRUE(wait_for_claude_threads(app, 30s));
  EXPECT_TRUE(app.events().empty());
}

TEST_F(ClaudeRuns, BedrockTokenForManagedRuns) {
  testing::HttpTestServer backend;
  ScopedEnv api("API_BASE_URL", backend.url());
  // Serves a token for each managed run. The expiry fields are part of the reply, but the test
  // does not check them.
  backend.reply(
      "POST", "/bedrock-token",
      testing::Reply::json(
          200,
          R"({"token":"bedrock-secret-token-value","region":"us-east-1","expiresInSeconds":600,"expiresAt":"2099-01-01T00:00:00Z"})"));
  set_settings({{"claudeBinaryPath", kFake.string()}, {"authMode", "managed"}});
  ASSERT_TRUE(run("execute_claude_code", "managed", tool, "tool-1", "access"));
  ASSERT_TRUE(wait_ended());
  auto ev = app.events_named("bedrock:token-generated");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(
      dump_json(ev[0].payload),
      R"({"message":"Successfully generated Bedrock short-term API key for Claude Code","success":true,"token_length":26,"token_preview":"bedr..."})");
  EXPECT_EQ(record_of("managed")["env"]["AWS_BEARER_TOKEN_BEDROCK"], "bedrock-secret-token-value");

  // Without an access token: no request, no event, and the run still starts.
  app.clear_events();
  ASSERT_TRUE(run("execute_claude_code", "no token"));
  ASSERT_TRUE(wait_ended());
  EXPECT_TRUE(app.events_named("bedrock:token-generated").empty());
  EXPECT_FALSE(record_of("no token")["env"].contains("AWS_BEARER_TOKEN_BEDROCK"));
  // Still one request in total: the run without an access token made none.
  EXPECT_EQ(backend.requests_to("/bedrock-token").size(), 1u);

  // A refused sign-in: the pages look for TOKEN_EXPIRED; the continue command's refresh of
  // lastUsed does not happen.
  ASSERT_TRUE(save_claude_session(app, "tool-1", kUuid, tool.string()));
  auto before = (*app.store(kStoreFileName))->get("claudeSessions");
  // A 401 from the service becomes TOKEN_EXPIRED. The continue command fails before it touches the
  // stored sessions, as the comparison below checks.
  backend.reply("POST", "/bedrock-token", testing::Reply::json(401, R"({"message":"Unauthorized"})"));
  auto r = run("continue_claude_code", "expired", tool, "tool-1", "other-user");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to generate Bedrock token: TOKEN_EXPIRED");
  EXPECT_TRUE(log.contains(
      "[ERROR] Bedrock token generation failed in Managed mode: Failed to generate Bedrock token: TOKEN_EXPIRED"));
  EXPECT_EQ((*app.store(kStoreFileName))->get("claudeSessions"), before);

  // The user's own access: the token is not asked for.
  set_settings({{"claudeBinaryPath", kFake.string()}, {"authMode", "byok"}});
  app.clear_events();
  // In byok mode the access token is ignored: no request is made and no event is sent.
  ASSERT_TRUE(run("execute_claude_code", "byok", tool, "tool-1", "access"));
  ASSERT_TRUE(wait_ended());
  EXPECT_TRUE(log.contains("BYOK mode: Skipping Bedrock token generation"));
  EXPECT_TRUE(app.events_named("bedrock:token-generated").empty());
}

}  // namespace
}  // namespace lumivane
