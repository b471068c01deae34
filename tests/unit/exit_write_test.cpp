// A save on a detached worker may still be under way when the process ends. Replacements keep
// the names of their temporary files in a process-wide table; it must outlive every writer, so
// the exit's destructors may not take it away under one.
//
// The child catches a replacement in the middle (its fsync waits), ends the process, and lets
// the replacement finish only after every destructor of the exit has run. Freed memory is
// filled with a pattern in the child, so a table already destroyed cannot pass unnoticed.
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "core/paths.hpp"
#include "exit_signals.hpp"
#include "test_app.hpp"
#include "tool_fixtures.hpp"

extern char** environ;

namespace {

using lumivane::testing::send_byte;
using lumivane::testing::wait_for_byte;

// Trivially destructible, so still usable at the very end of the exit.
std::atomic<bool> hold_next_fsync{false};
int fsync_reached[2] = {-1, -1};  // the writer says it is in the middle
int fsync_go[2] = {-1, -1};       // the exit lets it go on
int writer_done[2] = {-1, -1};    // the writer finished

// Runs last at exit: registered before the table exists, so after its destructor would have run.
void finish_the_write_at_the_very_end() {
  send_byte(fsync_go[1]);
  wait_for_byte(writer_done[0]);
}

}  // namespace

// Holds the replacement between the creation of its temporary file and its rename.
extern "C" int fsync(int fd) {
  if (hold_next_fsync.exchange(false)) {
    send_byte(fsync_reached[1]);
    wait_for_byte(fsync_go[0]);
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace lumivane {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChildDir = "LUMIVANE_EXIT_WRITE_DIR";

TEST(ExitWriteChild, ReplacementFinishesAfterTheExit) {
  const char* dir = std::getenv(kChildDir);
  if (!dir) GTEST_SKIP() << "only runs as the child of ExitWrite";
  ASSERT_EQ(::pipe(fsync_reached), 0);
  ASSERT_EQ(::pipe(fsync_go), 0);
  ASSERT_EQ(::pipe(writer_done), 0);
  ASSERT_EQ(std::atexit(finish_the_write_at_the_very_end), 0);
  hold_next_fsync = true;
  std::thread([file = fs::path(dir) / "tool.py"] {
    if (!atomic_write_file(file, "print('saved at exit')\n")) std::_Exit(3);
    send_byte(writer_done[1]);
  }).detach();
  wait_for_byte(fsync_reached[0]);
  std::exit(0);
}

TEST(ExitWrite, AWriteUnderWayWhenTheProcessEndsCompletes) {
  testing::TempDir dir;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string filter = "--gtest_filter=ExitWriteChild.*";
  char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  std::string child_dir = kChildDir;
  child_dir += '=';
  child_dir += dir.path().string();
  env_text.push_back(std::move(child_dir));
  // Freed blocks are filled with 0xA5, and none is kept aside in a per-thread cache unfilled.
  env_text.push_back("GLIBC_TUNABLES=glibc.malloc.tcache_count=0:glibc.malloc.perturb=165");
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(testing::read_text(dir / "tool.py"), "print('saved at exit')\n");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"tool.py"});
}

}  // namespace
}  // namespace lumivane
