/*
 * Tests the process helpers. run_process starts a program without a shell, collects both output
 * streams up to a limit, and reports the exit code, signal and time-out. spawn_process returns a
 * handle whose pipes can be taken and whose child can be waited on or terminated together with its
 * process group. find_in_path looks a name up in a PATH string. Helpers build sh -c specs, read
 * single lines from pipes, and poll /proc to see whether a process has ended, since killed
 * grandchildren may linger as zombies of another parent.
 */
#include "core/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "test_app.hpp"

namespace lumivane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

ProcessSpec sh(const std::string& script) {
  ProcessSpec spec;
  spec.program = "sh";
  spec.args = {"-c", script};
  return spec;
}

// A failed start is recorded as a test failure, but an empty ProcessOutput is still returned so
// the caller's own checks run and fail on it.
ProcessOutput run_ok(const ProcessSpec& spec) {
  auto r = run_process(spec);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : ProcessOutput{};
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// A process is gone when it no longer exists or is only a zombie left for its new parent.
bool gone(int pid) {
  // No stat file means the pid no longer exists.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string all((std::istreambuf_iterator<char>(stat)), {});
  // The state letter comes after the last ')' and a space, because the command name in parentheses
  // may itself contain ')'. For "12 (sh) Z 1", close is 6 and all[8] is 'Z'.
  auto close = all.rfind(')');
  return close != std::string::npos && all.size() > close + 2 && all[close + 2] == 'Z';
}

bool becomes_gone(int pid) {
  // Polls up to 2000 times at 5 ms each, about ten seconds, before giving up.
  for (int i = 0; i < 2000; ++i) {
    if (gone(pid)) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

void write_script(const fs::path& p, const std::string& body, fs::perms perms = fs::perms::owner_all) {
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  // Permissions are set after writing, so a script can be left readable but not executable.
  fs::permissions(p, perms);
}

TEST(RunProcess, ExitCodesAndSignals) {
  struct Case {
    const char* script;
    int code;
    int signal;
    bool success;
  };
  // A death by signal gives exit_code -1 along with the signal number. A normal exit gives signal
  // 0, and only exit 0 counts as success.
  const Case cases[] = {
      {"exit 0", 0, 0, true},
      {"exit 1", 1, 0, false},
      {"exit 42", 42, 0, false},
      {"exit 255", 255, 0, false},
      {"kill -TERM $$", -1, SIGTERM, false},
      {"kill -KILL $$", -1, SIGKILL, false},
  };
  for (const auto& c : cases) {
    auto out = run_ok(sh(c.script));
    EXPECT_EQ(out.exit_code, c.code) << c.script;
    EXPECT_EQ(out.signal, c.signal) << c.script;
    EXPECT_EQ(out.success(), c.success) << c.script;
    EXPECT_FALSE(out.timed_out);
  }
}

TEST(RunProcess, NotStartedIsAnErrorNotAnExitCode) {
  TempDir tmp;
  write_script(tmp / "not-executable", "echo hi", fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    ProcessSpec spec;
    const char* error;
  };
  ProcessSpec missing;
  missing.program = "lumivane-no-such-program";
  ProcessSpec missing_path;
  missing_path.program = (tmp / "nothing-here").string();
  ProcessSpec bad_cwd = sh("true");
  bad_cwd.cwd = tmp / "no-such-folder";
  ProcessSpec no_exec;
  no_exec.program = (tmp / "not-executable").string();
  // A spec with no program set must fail to start with ENOENT, just like a missing program.
  ProcessSpec empty;
  const Case cases[] = {
      {missing, "No such file or directory (os error 2)"}, {missing_path, "No such file or directory (os error 2)"},
      {bad_cwd, "No such file or directory (os error 2)"}, {no_exec, "Permission denied (os error 13)"},
      {empty, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto r = run_process(c.spec);
    ASSERT_FALSE(r.ok()) << c.spec.program;
    EXPECT_EQ(r.error(), c.error) << c.spec.program;
    // spawn_process must report the same error text as run_process in every case.
    auto s = spawn_process(c.spec);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), c.error);
  }
}

TEST(RunProcess, ProgramIsFoundInTheChildsPathNotOurs) {
  TempDir tmp;
  fs::create_directories(tmp / "bin" / "lv-tool-dir");
  write_script(tmp / "bin" / "lv-tool", "echo child path; pwd");
  ProcessSpec spec;
  spec.program = "lv-tool";
  spec.env["PATH"] = (tmp / "bin").string() + ":/usr/bin:/bin";
  spec.cwd = tmp.path();
  auto out = run_ok(spec);
  // The pwd line shows that cwd was applied to the child.
  EXPECT_EQ(out.stdout_bytes, "child path\n" + tmp.path().string() + "\n");

  spec.env["PATH"] = "/usr/bin:/bin";  // ours may hold anything; the child's has no lv-tool
  EXPECT_FALSE(run_process(spec).ok());
}

TEST(FindInPath, FirstExecutableRegularFile) {
  TempDir tmp;
  for (auto d : {"a", "b", "c"}) fs::create_directories(tmp / d);
  fs::create_directories(tmp / "a" / "prog");                   // a folder of that name
  write_script(tmp / "b" / "prog", "", fs::perms::owner_read);  // not executable
  write_script(tmp / "c" / "prog", "");
  const std::string a = (tmp / "a").string(), b = (tmp / "b").string(), c = (tmp / "c").string();
  // Folder a holds a folder named prog and b holds a non-executable file, so c/prog is the first
  // match. Empty PATH entries do not stop the search, and an empty PATH or an empty program finds
  // nothing.
  const std::tuple<std::string, std::string, std::optional<fs::path>> cases[] = {
      {"prog", a + ":" + b + ":" + c, tmp / "c" / "prog"},
      {"prog", "::" + c + ":", tmp / "c" / "prog"},
      {"prog", a + ":" + b, std::nullopt},
      {"prog", "", std::nullopt},
      {"c/prog", tmp.path().string(), std::nullopt},  // names with "/" are not looked up
      {"", c, std::nullopt},
  };
  for (const auto& [program, path, expected] : cases) EXPECT_EQ(find_in_path(program, path), expected) << path;
}

TEST(RunProcess, EnvironmentChangesAndRemovedPrefixes) {
  ::setenv("LV_TEST_KEEP", "kept", 1);
  ::setenv("LV_TEST_DROP", "dropped", 1);
  ::setenv("LVGIT_DIR", "x", 1);
  ::setenv("LVGIT_WORK_TREE", "y", 1);
  ProcessSpec spec;
  spec.program = "env";
  // A nullopt value removes the variable from the child's environment.
  spec.env["LV_TEST_DROP"] = std::nullopt;
  spec.env["LV_TEST_NEW"] = "a=b c";
  spec.env["LVGIT_CEILING"] = "set after the removal";
  // Prefix removal drops the inherited LVGIT_ variables, yet LVGIT_CEILING set in env still
  // reaches the child, so explicit entries are applied after the removal.
  spec.env_remove_prefixes = {"LVGIT_"};
  auto env = lines(run_ok(spec).stdout_bytes);
  auto has = [&](const std::string& entry) { return std::find(env.begin(), env.end(), entry) != env.end(); };
  EXPECT_TRUE(has("LV_TEST_KEEP=kept"));
  EXPECT_TRUE(has("LV_TEST_NEW=a=b c"));
  EXPECT_TRUE(has("LVGIT_CEILING=set after the removal"));
  for (auto& e : env) {
    EXPECT_FALSE(e.starts_with("LV_TEST_DROP=")) << e;
    EXPECT_FALSE(e.starts_with("LVGIT_DIR=") || e.starts_with("LVGIT_WORK_TREE=")) << e;
  }
  // Unsets the variables so later tests in this process see the environment unchanged.
  for (auto n : {"LV_TEST_KEEP", "LV_TEST_DROP", "LVGIT_DIR", "LVGIT_WORK_TREE"}) ::unsetenv(n);
}

TEST(RunProcess, ArgumentsAreNeverInterpretedByAShell) {
  ProcessSpec spec;
  spec.program = "printf";
  spec.args = {"%s|", "$(echo no)", "a b", "; rm -rf x", "", "-n"};
  // printf reuses the format for each argument, so every argument, the empty one and -n included,
  // comes out literally followed by |.
  EXPECT_EQ(run_ok(spec).stdout_bytes, "$(echo no)|a b|; rm -rf x||-n|");
}

TEST(RunProcess, StdinIsEmptyOwnGroupAndNoInheritedDescriptors) {
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaked, 3);
  // cat ends at once on the empty stdin. The shell then prints its pid, its process group (field 5
  // of /proc stat) and its open descriptors.
  auto out = run_ok(sh("cat; echo $$; cut -d' ' -f5 /proc/$$/stat; ls /proc/$$/fd"));
  ::close(leaked);
  auto l = lines(out.stdout_bytes);
  ASSERT_GE(l.size(), 3u);
  EXPECT_EQ(l[0], l[1]) << "the child leads its own process group";
  std::vector<std::string> fds(l.begin() + 2, l.end());
  // Only 0, 1 and 2 are open, so leaked did not reach the child.
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"})) << out.stdout_bytes;
}

TEST(RunProcess, BothStreamsReadWithoutDeadlockAndBytesKept) {
  // A megabyte on stderr first: a reader that waits for stdout's end first would hang.
  auto out =
      run_ok(sh("head -c 1000000 /dev/zero | tr '\\0' e >&2; head -c 1000000 /dev/zero | tr '\\0' o; "
                "printf '\\377\\n' >&2"));
  EXPECT_EQ(out.stdout_bytes, std::string(1000000, 'o'));
  // The 0xFF byte survives, so the streams are kept as raw bytes.
  EXPECT_EQ(out.stderr_bytes, std::string(1000000, 'e') + "\xFF\n");
  EXPECT_EQ(out.exit_code, 0);
}

// A child that writes without end must not fill our memory: what is kept of each stream is
// bounded, the rest is read (so the child never blocks on a full pipe) and dropped.
TEST(RunProcess, OutputBeyondTheLimitIsReadAndDropped) {
  struct Case {
    std::size_t written;
    std::size_t limit;
  };
  // The cases are: nothing written, exactly the limit (not truncated), one byte over, and 200 MB
  // against a 1 MiB limit.
  for (const auto& c : {Case{0, 10}, Case{10, 10}, Case{11, 10}, Case{200000000, 1 << 20}}) {
    const std::string n = std::to_string(c.written);
    ProcessSpec spec = sh("head -c " + n + " /dev/zero | tr '\\0' o; head -c " + n + " /dev/zero | tr '\\0' e >&2");
    spec.output_limit = c.limit;
    auto out = run_ok(spec);
    const std::size_t kept = std::min(c.written, c.limit);
    EXPECT_EQ(out.stdout_bytes, std::string(kept, 'o')) << c.written;
    EXPECT_EQ(out.stderr_bytes, std::string(kept, 'e')) << c.written;
    EXPECT_EQ(out.stdout_truncated, c.written > c.limit) << c.written;
    EXPECT_EQ(out.stderr_truncated, c.written > c.limit) << c.written;
    EXPECT_EQ(out.exit_code, 0) << c.written;
  }
}

TEST(RunProcess, GrandchildHoldingThePipesDoesNotHoldTheCall) {
  // The background sleep inherits the pipes and keeps them open after the shell exits.
  auto out = run_ok(sh("sleep 1000 & echo $!; echo last words >&2"));
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.stderr_bytes, "last words\n");
  // stdout holds only the grandchild's pid line, which stoi reads.
  int grandchild = std::stoi(out.stdout_bytes);
  // The call came back while the grandchild still had the pipes open.
  EXPECT_FALSE(gone(grandchild));
  ::kill(grandchild, SIGKILL);
}

TEST(RunProcess, TimeoutKillsTheWholeGroup) {
  // wait keeps the shell alive until the time-out, so both the shell and its sleep must be killed.
  ProcessSpec spec = sh("sleep 1000 & echo $!; echo $$; wait");
  // Long enough for a loaded machine's shell to print both ids before the time-out.
  spec.timeout = 2s;
  auto out = run_ok(spec);
  EXPECT_TRUE(out.timed_out);
  EXPECT_EQ(out.signal, SIGKILL);
  EXPECT_EQ(out.exit_code, -1);
  EXPECT_FALSE(out.success());
  auto pids = lines(out.stdout_bytes);
  ASSERT_EQ(pids.size(), 2u);
  // Both pids must vanish, which shows the kill reached the whole group.
  for (auto& p : pids) EXPECT_TRUE(becomes_gone(std::stoi(p))) << p;
}

// Reads one byte at a time so nothing past the newline is taken from the pipe. It also stops at
// end of file or on a read error.
std::string read_line(int fd) {
  std::string s;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') s += c;
  return s;
}

TEST(SpawnProcess, StreamThenWaitReapsOnce) {
  auto child = spawn_process(sh("echo out; echo err >&2; exit 7"));
  ASSERT_TRUE(child.ok()) << child.error();
  auto& c = **child;
  // take_stdout_fd hands over the descriptor once; later calls return -1, and the caller must
  // close what it took.
  int out = c.take_stdout_fd(), err = c.take_stderr_fd();
  EXPECT_EQ(c.take_stdout_fd(), -1);
  EXPECT_EQ(read_line(out), "out");
  EXPECT_EQ(read_line(err), "err");
  ::close(out);
  ::close(err);
  // The exit status is kept after the first reap, so repeated wait and try_wait calls return 7
  // again.
  EXPECT_EQ(c.wait(), 7);
  EXPECT_EQ(c.wait(), 7);
  EXPECT_EQ(c.try_wait(), 7);
  EXPECT_TRUE(c.terminate_group(10ms).ok());  // after the exit: nothing to do
}

TEST(SpawnProcess, TerminateGroupEscalatesToKill) {
  // Both the shell and its sleep ignore SIGTERM, so only the SIGKILL after the grace ends them.
  auto child = spawn_process(sh("trap '' TERM; sleep 1000 & echo $!; wait"));
  ASSERT_TRUE(child.ok());
  auto& c = **child;
  int out = c.take_stdout_fd();
  int sleeper = std::stoi(read_line(out));
  ::close(out);
  // try_wait returns no value while the child is still running.
  EXPECT_FALSE(c.try_wait().has_value());
  ASSERT_TRUE(c.terminate_group(100ms).ok());
  // A child killed by a signal makes wait return -1.
  EXPECT_EQ(c.wait(), -1);
  EXPECT_TRUE(becomes_gone(c.pid()));
  EXPECT_TRUE(becomes_gone(sleeper));
}

TEST(SpawnProcess, TerminateWhileAnotherThreadWaits) {
  auto child = spawn_process(sh("sleep 1000"));
  ASSERT_TRUE(child.ok());
  auto& c = **child;
  int code = 0;
  std::thread waiter([&] { code = c.wait(); });
  // terminate_group must work while wait is blocked in the waiter thread, which then sees -1.
  ASSERT_TRUE(c.terminate_group(5s).ok());
  waiter.join();
  EXPECT_EQ(code, -1);
}

TEST(SpawnProcess, DroppingARunningChildKillsItsGroup) {
  int shell = 0, sleeper = 0;
  {
    auto child = spawn_process(sh("sleep 1000 & echo $!; echo $$; wait"));
    ASSERT_TRUE(child.ok());
    // Only stdout is taken; the handle still owns the running child when it is destroyed at the
    // end of this block.
    int out = (*child)->take_stdout_fd();
    sleeper = std::stoi(read_line(out));
    shell = std::stoi(read_line(out));
    ::close(out);
  }
  // Destroying the handle of a running child must kill both the shell and the sleep in its group.
  EXPECT_TRUE(becomes_gone(shell));
  EXPECT_TRUE(becomes_gone(sleeper));
}

}  // namespace
}  // namespace lumivane
