// The instance lock in the data folder, with real processes on both sides: a running
// instance, later starts that hand over, and peers that misbehave.
#include "core/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/process.hpp"
#include "test_app.hpp"

namespace lumivane {
namespace {

using testing::TempDir;
using namespace std::string_literals;

// A running instance: the peer that took the lock, whose hand-overs arrive as lines.
class RunningPeer {
 public:
  explicit RunningPeer(const std::filesystem::path& dir) {
    ProcessSpec spec;
    spec.program = LUMIVANE_INSTANCE_PEER;
    spec.args = {dir.string(), "5000"};
    auto child = spawn_process(spec);
    EXPECT_TRUE(child.ok());
    if (!child) return;
    child_ = std::move(*child);
    out_ = child_->take_stdout_fd();
  }
  ~RunningPeer() {
    if (out_ >= 0) ::close(out_);
  }

  // The next line it printed; blocks until there is one (empty at its end).
  std::string line() {
    std::string text;
    char c;
    while (::read(out_, &c, 1) == 1 && c != '\n') text += c;
    return text;
  }
  // Ends it as a crash would: no clean-up, the socket file stays behind.
  void kill() {
    child_->kill_group();
    child_->wait();
  }

 private:
  std::unique_ptr<ChildProcess> child_;
  int out_ = -1;
};

struct Start {
  std::string out;
  int exit_code;
};

Start start(const std::filesystem::path& dir, std::vector<std::string> args, int patience_ms = 10000,
            std::optional<std::filesystem::path> cwd = std::nullopt) {
  args.insert(args.begin(), {dir.string(), std::to_string(patience_ms)});
  ProcessSpec spec;
  spec.program = LUMIVANE_INSTANCE_PEER;
  spec.args = args;
  spec.cwd = cwd;
  spec.timeout = std::chrono::seconds(60);
  auto r = run_process(spec);
  EXPECT_TRUE(r.ok());
  if (!r) return {"", -1};
  std::string out = r->stdout_bytes;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return {out, r->exit_code};
}

std::string hand_over_line(const std::string& cwd, const std::vector<std::string>& args) {
  std::vector<std::string> all = {LUMIVANE_INSTANCE_PEER};
  all.insert(all.end(), args.begin(), args.end());
  return nlohmann::json{{"cwd", cwd}, {"args", all}}.dump();
}

int connect_to(const std::filesystem::path& dir) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = (dir / kInstanceSocketName).string();
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(SingleInstance, LaterStartsHandOverWholeAndTheLockGoesWithTheProcess) {
  TempDir tmp;
  auto dir = tmp / "data" / "com.lumivane";
  auto elsewhere = tmp / "some folder";
  std::filesystem::create_directories(elsewhere);

  RunningPeer first(dir);
  ASSERT_EQ(first.line(), "primary");
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Arguments arrive as they were given: a "|" splits nothing, empty ones and line breaks stay.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"lumivane://auth/callback?code=1"},
           {},
           {"a|b", "", "line\nbreak", "--flag", "\xc3\xbc"},
       }) {
    auto second = start(dir, args, 10000, elsewhere);
    EXPECT_EQ(second.out, "handed-over");
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(first.line(), hand_over_line(elsewhere.string(), args));
  }

  // A crash leaves the socket file behind but no lock: the next start runs, and the one
  // after that hands over to it.
  first.kill();
  EXPECT_TRUE(std::filesystem::exists(dir / kInstanceSocketName));
  RunningPeer next(dir);
  ASSERT_EQ(next.line(), "primary");
  auto later = start(dir, {"lumivane://x"}, 10000, elsewhere);
  EXPECT_EQ(later.out, "handed-over");
  EXPECT_EQ(next.line(), hand_over_line(elsewhere.string(), {"lumivane://x"}));
  next.kill();
}

TEST(SingleInstance, AHolderThatDoesNotAnswerGivesAClearErrorAfterThePatience) {
  TempDir tmp;
  auto dir = tmp / "com.lumivane";
  std::filesystem::create_directories(dir);
  ::chmod(dir.c_str(), 0700);
  // This test process holds the lock and listens nowhere, as a program that hangs would.
  int fd = ::open((dir / kInstanceLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  auto s = start(dir, {"lumivane://x"}, 300);
  EXPECT_EQ(s.exit_code, 1);
  EXPECT_TRUE(s.out.starts_with("error: Lumivane is already running for this user but does not answer (")) << s.out;
  // Once the holder is gone the start runs.
  ::close(fd);
  RunningPeer now(dir);
  EXPECT_EQ(now.line(), "primary");
  now.kill();
}

TEST(SingleInstance, AFolderOthersCouldWriteOrOwnIsRefused) {
  struct Case {
    mode_t mode;
    bool other_owner;
    bool accepted;
  };
  for (auto c : {Case{0700, false, true}, Case{0755, false, true}, Case{0770, false, false}, Case{0777, false, false},
                 Case{0700, true, false}}) {
    if (c.other_owner && ::geteuid() != 0) continue;  // only root can give a folder away
    TempDir tmp;
    auto dir = tmp / "com.lumivane";
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), c.mode);
    if (c.other_owner) {
      ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    }
    if (c.accepted) {
      RunningPeer peer(dir);
      EXPECT_EQ(peer.line(), "primary") << std::oct << c.mode;
      peer.kill();
    } else {
      auto s = start(dir, {}, 300);
      EXPECT_EQ(s.exit_code, 1) << std::oct << c.mode;
      EXPECT_NE(s.out.find("is not private to this user"), std::string::npos) << s.out;
      EXPECT_FALSE(std::filesystem::exists(dir / kInstanceLockName));
    }
  }
}

TEST(SingleInstance, PeersThatStallFloodOrGarbleAreDroppedAndTheNextStartIsServed) {
  TempDir tmp;
  auto dir = tmp / "com.lumivane";
  RunningPeer running(dir);
  ASSERT_EQ(running.line(), "primary");

  struct Hostile {
    const char* name;
    std::string bytes;
    bool close_after;
  };
  std::string flood(kMaxHandOverBytes + 1, 'x');
  flood += '\0';
  for (const auto& h : {Hostile{"no final NUL", "/cwd\0/arg"s, true}, Hostile{"empty", "", true},
                        Hostile{"flood", flood, true}, Hostile{"stall", "/cwd\0", false}}) {
    int fd = connect_to(dir);
    ASSERT_GE(fd, 0) << h.name;
    std::size_t sent = 0;
    while (sent < h.bytes.size()) {
      ssize_t n = ::send(fd, h.bytes.data() + sent, h.bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;  // the instance stopped reading a flood
      sent += static_cast<std::size_t>(n);
    }
    if (h.close_after) ::shutdown(fd, SHUT_WR);
    // A real start right behind it is served, and only it.
    auto s = start(dir, {h.name});
    EXPECT_EQ(s.out, "handed-over") << h.name;
    EXPECT_EQ(running.line(), hand_over_line(std::filesystem::current_path().string(), {h.name})) << h.name;
    ::close(fd);
  }

  // Another user cannot even reach the socket (the folder is private); checked in a child
  // process that has become that user.
  if (::geteuid() == 0) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
      int fd = connect_to(dir);
      ::_exit(fd >= 0 ? 0 : errno);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), EACCES);
  }
  running.kill();
}

TEST(SingleInstance, WireFormRoundTripsAndRefusesAnUnendedMessage) {
  HandOver h{"/home/u", {"/usr/bin/lumivane", "", "a|b", "x\ny"}};
  auto back = decode_hand_over(encode_hand_over(h));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->cwd, h.cwd);
  EXPECT_EQ(back->args, h.args);
  EXPECT_FALSE(decode_hand_over("").ok());
  EXPECT_FALSE(decode_hand_over("/home/u").ok());
}

}  // namespace
}  // namespace lumivane
