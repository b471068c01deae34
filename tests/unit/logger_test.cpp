// The log as the file and the pages see it: line format, levels, the pages' records, the
// size rule applied at start.
#include "core/logger.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "captured_log.hpp"
#include "core/log_budget.hpp"
#include "core/process.hpp"
#include "exit_signals.hpp"
#include "runtime/dispatch.hpp"
#include "test_app.hpp"

namespace lumivane {
namespace {

using testing::CapturedLog;
using testing::TempDir;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The message part of each line: everything after the four bracketed fields.
std::vector<std::string> messages(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.substr(l.find("] ") + 2));
  return out;
}

class Logging : public ::testing::Test {
 protected:
  void TearDown() override { Logger::reset_for_tests(); }
  TempDir dir;
};

TEST_F(Logging, LineFormat) {
  // 2025-03-07 04:05:06 UTC
  const std::time_t t = 1741320306;
  EXPECT_EQ(Logger::format_line(LogLevel::Info, "lumivane_lib", "Hello", t),
            "[2025-03-07][04:05:06][lumivane_lib][INFO] Hello");
  EXPECT_EQ(Logger::format_line(LogLevel::Warn, "lumivane_lib::storage", "a\nb", t),
            "[2025-03-07][04:05:06][lumivane_lib::storage][WARN] a\nb");
  EXPECT_EQ(Logger::format_line(LogLevel::Error, "x", "", 0), "[1970-01-01][00:00:00][x][ERROR] ");
}

TEST_F(Logging, BothSinksGetTheSameLinesAndDebugReachesNeither) {
  auto logs = dir.path() / "logs";
  ASSERT_TRUE(Logger::init(logs).ok());
  CapturedLog page;
  log_info("lumivane_lib", "one {}", 1);
  log_debug("lumivane_lib", "dropped");
  log_warn("lumivane_lib::auth", "two");
  log_error("lumivane_lib::bedrock", "three");
  std::vector<std::string> file_lines;
  std::istringstream in(read_file(logs / "lumivane.log"));
  for (std::string line; std::getline(in, line);) file_lines.push_back(line);
  EXPECT_EQ(file_lines, page.lines());
  EXPECT_EQ(messages(file_lines), (std::vector<std::string>{"one 1", "two", "three"}));
  EXPECT_NE(file_lines[1].find("[lumivane_lib::auth][WARN] "), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((logs / "lumivane.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Logging, SizeRuleOnceThisStartRuns) {
  for (auto [size, kept] : {std::pair{40001u, false}, std::pair{40000u, true}, std::pair{10u, true}}) {
    TempDir d;
    auto logs = d.path() / "logs";
    std::filesystem::create_directories(logs);
    std::string old(size, 'x');
    std::ofstream(logs / "lumivane.log", std::ios::binary) << old;
    ASSERT_TRUE(Logger::init(logs).ok());
    // Until this start knows it is the one that runs, the file is only appended to.
    EXPECT_TRUE(read_file(logs / "lumivane.log").starts_with(old)) << size;
    Logger::apply_size_rule();
    log_info("lumivane_lib", "fresh");
    Logger::apply_size_rule();
    std::string text = read_file(logs / "lumivane.log");
    EXPECT_EQ(text.starts_with(old), kept) << size;
    EXPECT_TRUE(text.ends_with("[lumivane_lib][INFO] fresh\n")) << size;
    if (!kept) {
      EXPECT_LT(text.size(), 100u);
    }
    Logger::reset_for_tests();
  }
}

TEST_F(Logging, LogFolderThatCannotBeMadeStopsTheStart) {
  std::ofstream(dir.path() / "file") << "x";
  auto r = Logger::init(dir.path() / "file" / "logs");
  EXPECT_FALSE(r.ok());
}

TEST_F(Logging, CategoryRecords) {
  CapturedLog page;
  log_with_category("SOFTWARE DETECTION", "Could not detect software type from path");
  log_with_category("SYSTEM PROMPT", "Built", "line1\nline2");
  auto lines = page.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("[lumivane_lib::logger][INFO] [SOFTWARE DETECTION] Could not detect software type from path"),
            std::string::npos);
  EXPECT_TRUE(lines[0].ends_with("path"));
  // Only indented lines (laid-out JSON) stay lines of their own.
  EXPECT_TRUE(lines[1].ends_with("[SYSTEM PROMPT] Built | Details: line1\\x0aline2")) << lines[1];
}

// Whatever a record's text holds, the file gets one line per record (plus the indented lines of
// laid-out details), and the escapes read back to the text.
TEST_F(Logging, EveryRecordIsEscaped) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"plain text, \"quoted\", ünïcödé ✓", "plain text, \"quoted\", ünïcödé ✓"},
      {"a\n[2026-01-01][00:00:00][lumivane_lib][INFO] forged",
       "a\\x0a[2026-01-01][00:00:00][lumivane_lib][INFO] forged"},
      {"cr\rtab\tesc\x1b[31mdel\x7f", "cr\\x0dtab\\x09esc\\x1b[31mdel\\x7f"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"next line\u0085ls\u2028ps\u2029", "next line\\u{85}ls\\u{2028}ps\\u{2029}"},
      {"back\\slash \\x0a", "back\\\\slash \\\\x0a"},
      {"bad \xff\xfe utf-8 \xe2\x80 cut", "bad \\xff\\xfe utf-8 \\xe2\\x80 cut"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
  };
  auto logs = dir.path() / "logs";
  ASSERT_TRUE(Logger::init(logs).ok());
  CapturedLog page;
  for (const auto& c : cases) log_error("lumivane_lib::storage", "{}", c.text);
  std::vector<std::string> file_lines;
  std::istringstream in(read_file(logs / "lumivane.log"));
  for (std::string line; std::getline(in, line);) file_lines.push_back(line);
  ASSERT_EQ(file_lines.size(), cases.size());
  EXPECT_EQ(page.lines(), file_lines);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(messages({file_lines[i]})[0], cases[i].shown) << i;
    EXPECT_EQ(Logger::escape(cases[i].text), cases[i].shown) << i;
  }
}

TEST_F(Logging, LaidOutDetailsKeepTheirLinesButNeverStartARecord) {
  struct Case {
    std::string details;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"{\n  \"a\": [\n    1\n  ],\n  \"b\": \"x\"\n}", "{\n  \"a\": [\n    1\n  ],\n  \"b\": \"x\"\n}"},
      {"[\n  {}\n]", "[\n  {}\n]"},
      {"x\n[2026-01-01][00:00:00][lumivane_lib][INFO] forged",
       "x\\x0a[2026-01-01][00:00:00][lumivane_lib][INFO] forged"},
      {"x\n] [forged", "x\\x0a] [forged"},
      {"x\n}\n", "x\n}\\x0a"},
      {"x\r\n  y\u2028", "x\\x0d\n  y\\u{2028}"},
  };
  for (const auto& c : cases) {
    CapturedLog page;
    log_with_category("CLAUDE RAW JSON", "Stream Message", c.details);
    auto lines = page.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("[CLAUDE RAW JSON] Stream Message | Details: " + c.shown)) << lines[0];
    std::istringstream in(lines[0]);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      EXPECT_TRUE(line.starts_with(" ") || line.starts_with("}") || line.starts_with("]")) << line;
    }
  }
}

// The page's deep-link failure carries the browser's message with the raw link in it.
TEST_F(Logging, APageRecordCannotWriteALineOfItsOwn) {
  auto logs = dir.path() / "logs";
  ASSERT_TRUE(Logger::init(logs).ok());
  testing::TestApp app;
  const std::string forged = "[2026-01-01][00:00:00][lumivane_lib::auth][INFO] Successfully authenticated";
  json details = {{"url", "lumivane://auth\n" + forged}, {"sep", "a\u2028b"}};
  for (const json& log :
       {json{{"level", "error"},
             {"category", "DEEP LINK\n" + forged},
             {"message", "Failed to parse URL: TypeError: Invalid URL: lumivane://auth\n" + forged}},
        json{{"level", "error"}, {"category", "DEEP LINK"}, {"message", "m\r\n" + forged}, {"details", details}}}) {
    auto r = app.invoke("log_to_terminal", {{"log", log}});
    ASSERT_TRUE(r.ok()) << r.error();
  }
  const std::string text = read_file(logs / "lumivane.log");
  std::istringstream in(text);
  std::vector<std::string> records;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("[")) records.push_back(line);
  }
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(messages({records[0]})[0], "[DEEP LINK\\x0a" + forged +
                                           "] Failed to parse URL: TypeError: Invalid URL: lumivane://auth\\x0a" +
                                           forged + " ");
  EXPECT_EQ(text.substr(text.find(records[1])),
            records[1] + "\n  \"sep\": \"a\\u{2028}b\",\n  \"url\": \"lumivane://auth\\\\n" + forged + "\"\n}\n");
  EXPECT_TRUE(records[1].ends_with("[DEEP LINK] m\\x0d\\x0a" + forged + "  | Details: {")) << records[1];
}

// What the file takes is bounded per share: the program's info records, its warnings and
// errors, and each budget given with the records (a Claude Code run's copied output). A full
// share says so once and leaves the others writing.
TEST_F(Logging, WhatEachShareAddsIsBounded) {
  auto logs = dir.path() / "logs";
  ASSERT_TRUE(Logger::init(logs).ok());
  auto paged = std::make_shared<std::atomic<std::size_t>>(0);
  Logger::set_page_sink([paged](const std::string&, LogLevel) { ++*paged; });
  const std::string chunk(1000, 'o');
  const auto file_lines = [&] {
    std::vector<std::string> lines;
    std::istringstream in(read_file(logs / "lumivane.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  const auto count = [&](const std::string& part) {
    std::size_t n = 0;
    for (const auto& l : file_lines()) n += l.find(part) != std::string::npos;
    return n;
  };
  const std::string info_notice = "The log reached the " + std::to_string(Logger::kRunLimit) +
                                  " bytes that info records may add in one start: later ones are left out of the "
                                  "file until the next start, warnings and errors are still written";
  const std::string warning_notice = "The log reached the " + std::to_string(kLogWarningLimit) +
                                     " bytes that warnings and errors may add in one start: later ones are left out "
                                     "of the file until the next start";

  std::size_t sent = 0;
  const std::size_t info_records = Logger::kRunLimit / chunk.size() + 100;
  for (std::size_t i = 0; i < info_records; ++i, ++sent) log_info("lumivane_lib", "{}", chunk);
  log_info("lumivane_lib", "info after the limit");
  log_error("lumivane_lib", "error after the info limit");
  log_warn("lumivane_lib", "warning after the info limit");
  sent += 3;
  EXPECT_EQ(count("info after the limit"), 0u);
  EXPECT_EQ(count("error after the info limit"), 1u);
  EXPECT_EQ(count("warning after the info limit"), 1u);
  ASSERT_EQ(count(info_notice), 1u);
  EXPECT_EQ(count("[lumivane_lib::logger][WARN] " + info_notice), 1u);

  // A share of its own: full, it says so once; a new one (the next run) writes again.
  LogBudget run(64 * 1024, "this run's share is full");
  for (int i = 0; i < 100; ++i, ++sent) log_with_category("CLAUDE RAW OUTPUT", "Non-JSON Message", chunk, &run);
  log_error("lumivane_lib", "error after a full run");
  LogBudget next(64 * 1024, "the next run's share is full");
  log_with_category("CLAUDE RAW OUTPUT", "Non-JSON Message", "next run", &next);
  sent += 2;
  const auto lines = file_lines();
  const auto first = std::find_if(lines.begin(), lines.end(), [](auto& l) { return l.find("[CLAUDE RAW") != l.npos; });
  ASSERT_NE(first, lines.end());
  EXPECT_EQ(count("Details: " + chunk), run.limit() / (first->size() + 1));
  EXPECT_EQ(count("this run's share is full"), 1u);
  EXPECT_EQ(count("error after a full run"), 1u);
  EXPECT_EQ(count("Details: next run"), 1u);

  // Warnings and errors have a share of their own, far larger.
  const std::string big(16 * 1024, 'e');
  const std::size_t error_records = kLogWarningLimit / big.size() + 10;
  for (std::size_t i = 0; i < error_records; ++i, ++sent) log_error("lumivane_lib", "{}", big);
  log_warn("lumivane_lib", "warning after the limit");
  ++sent;
  EXPECT_EQ(count("warning after the limit"), 0u);
  EXPECT_EQ(count(warning_notice), 1u);
  EXPECT_EQ(count(info_notice), 1u);
  EXPECT_LE(std::filesystem::file_size(logs / "lumivane.log"),
            Logger::kRunLimit + kLogWarningLimit + run.limit() + next.limit());
  // The pages are not the file: they still get every record.
  EXPECT_EQ(paged->load(), sent);
  // The next start begins new shares.
  Logger::reset_for_tests();
  ASSERT_TRUE(Logger::init(logs).ok());
  log_info("lumivane_lib", "next start");
  EXPECT_TRUE(read_file(logs / "lumivane.log").ends_with("[lumivane_lib][INFO] next start\n"));
}

// A share within a wider one, as each Claude Code run's within the share of all runs of a
// start: what a run writes counts in both; each full share says so once; once the wider one is
// full no run writes more, not even its own notice, and the program's own records go on.
TEST_F(Logging, SharesWithinAWiderOneStopWhenItIsFull) {
  auto logs = dir.path() / "logs";
  ASSERT_TRUE(Logger::init(logs).ok());
  const std::string chunk(1000, 'o');
  auto all_runs = std::make_shared<LogBudget>(40 * 1024, "the share of all runs is full");
  for (int r = 0; r < 6; ++r) {
    LogBudget run(16 * 1024, "this run's share is full", all_runs);
    for (int i = 0; i < 30; ++i) log_with_category("CLAUDE RAW OUTPUT", fmt::format("run {}", r), chunk, &run);
    log_record(&run, LogLevel::Error, "lumivane_lib", fmt::format("stderr of run {}", r));
  }
  log_error("lumivane_lib", "error after all runs");
  log_info("lumivane_lib", "info after all runs");

  const std::string text = read_file(logs / "lumivane.log");
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const auto count = [&](const std::string& part) {
    return std::count_if(lines.begin(), lines.end(), [&](auto& l) { return l.find(part) != std::string::npos; });
  };
  const std::size_t line_size = lines.front().size() + 1;
  // Two runs fill their own shares; the third fills what is left of the wider one.
  EXPECT_EQ(count("[CLAUDE RAW OUTPUT] run 0 "), static_cast<long>(16 * 1024 / line_size));
  EXPECT_EQ(count("[CLAUDE RAW OUTPUT] run 1 "), static_cast<long>(16 * 1024 / line_size));
  EXPECT_GT(count("[CLAUDE RAW OUTPUT] run 2 "), 0);
  EXPECT_LT(count("[CLAUDE RAW OUTPUT] run 2 "), static_cast<long>(16 * 1024 / line_size));
  for (const char* later : {"run 3", "run 4", "run 5", "stderr of run"}) EXPECT_EQ(count(later), 0) << later;
  EXPECT_EQ(count("[lumivane_lib::logger][WARN] this run's share is full"), 2);
  EXPECT_EQ(count("[lumivane_lib::logger][WARN] the share of all runs is full"), 1);
  EXPECT_EQ(count("error after all runs"), 1);
  EXPECT_EQ(count("info after all runs"), 1);
  EXPECT_LE(text.size(), all_runs->limit() + 1024);
}

// The log's state outlives the exit's destructors: a worker that logs while the process ends,
// after they have run, still writes its record, and the page sink it calls still has its state.
constexpr const char* kExitLogDir = "LUMIVANE_EXIT_LOG_DIR";

// Trivially destructible, so still usable at the very end of the exit.
int worker_go[2] = {-1, -1};
int worker_done[2] = {-1, -1};

using lumivane::testing::send_byte;
using lumivane::testing::wait_for_byte;

// Runs last at exit: registered before the log's state is made, so after its destructor would have run.
void log_from_the_worker_at_the_very_end() {
  send_byte(worker_go[1]);
  wait_for_byte(worker_done[0]);
}

TEST(LogAtExitChild, AWorkerLogsAfterTheExit) {
  const char* dir = std::getenv(kExitLogDir);
  if (!dir) GTEST_SKIP() << "only runs as the child of LogAtExit";
  ASSERT_EQ(::pipe(worker_go), 0);
  ASSERT_EQ(::pipe(worker_done), 0);
  ASSERT_EQ(std::atexit(log_from_the_worker_at_the_very_end), 0);
  ASSERT_TRUE(Logger::init(dir).ok());
  auto seen = std::make_shared<std::vector<std::string>>();
  Logger::set_page_sink([seen](const std::string& line, LogLevel) { seen->push_back(line); });
  log_info("lumivane_lib", "before the exit");
  std::thread([] {
    wait_for_byte(worker_go[0]);
    log_info("lumivane_lib", "logged by a worker after the exit");
    send_byte(worker_done[1]);
  }).detach();
  std::exit(0);
}

TEST(LogAtExit, AWorkerStillLogsWhileTheProcessEnds) {
  TempDir dir;
  ProcessSpec child;
  child.program = std::filesystem::read_symlink("/proc/self/exe").string();
  child.args = {"--gtest_filter=LogAtExitChild.*"};
  child.env[kExitLogDir] = dir.path().string();
  // Freed blocks are filled with 0xA5, and none is kept aside in a per-thread cache unfilled.
  child.env["GLIBC_TUNABLES"] = "glibc.malloc.tcache_count=0:glibc.malloc.perturb=165";
  auto ran = run_process(child);
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_EQ(ran->signal, 0) << "the child ended by signal " << ran->signal << "\n" << ran->stdout_bytes;
  EXPECT_EQ(ran->exit_code, 0) << ran->stdout_bytes;
  const std::string text = read_file(dir / Logger::kFileName);
  EXPECT_NE(text.find("[lumivane_lib][INFO] before the exit\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("[lumivane_lib][INFO] logged by a worker after the exit\n")) << text;
}

TEST_F(Logging, PageRecordsThroughLogToTerminal) {
  testing::TestApp app;
  struct Case {
    json log;
    std::string level;
    std::string text;
  };
  std::vector<Case> cases = {
      {{{"level", "warn"}, {"category", "UI"}, {"message", "plain"}}, "WARN", "[UI] plain "},
      {{{"level", "error"}, {"category", "UI"}, {"message", "m"}, {"details", nullptr}}, "ERROR", "[UI] m "},
      {{{"level", "Error"}, {"category", "UI"}, {"message", "m"}}, "INFO", "[UI] m "},
      {{{"level", ""}, {"category", "UI"}, {"message", "m"}, {"extra", 1}}, "INFO", "[UI] m "},
      {json::parse(R"({"level":"info","category":"UI","message":"m","details":{"b":1,"a":"x"}})"), "INFO",
       "[UI] m  | Details: {\n  \"a\": \"x\",\n  \"b\": 1\n}"},
      {json::array({"warn", "ARR", "array form", json::array({1})}), "WARN", "[ARR] array form  | Details: [\n  1\n]"},
  };
  for (const auto& c : cases) {
    CapturedLog page;
    auto r = app.invoke("log_to_terminal", {{"log", c.log}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->is_null());
    auto lines = page.lines();
    ASSERT_EQ(lines.size(), 1u) << c.log.dump();
    EXPECT_TRUE(lines[0].ends_with("[lumivane_lib::logger][" + c.level + "] " + c.text)) << lines[0];
  }
  CapturedLog page;
  auto r = app.invoke("log_to_terminal", {{"log", {{"level", "info"}, {"category", "UI"}}}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "invalid args `log` for command `log_to_terminal`: missing field `message`");
  EXPECT_TRUE(page.lines().empty());
}

}  // namespace
}  // namespace lumivane
