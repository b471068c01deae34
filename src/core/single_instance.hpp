#pragma once
// One running program per user data folder, without any session bus.
//
// The instance that runs holds an exclusive lock on a file in the data folder and listens on a
// Unix socket beside it; a later start that finds the lock taken hands its working directory
// and argument list over through that socket and ends. Why this is safe against other users:
// - the data folder must be owned by this user and writable by no one else, so no other user
//   can create, replace or reach the lock file or the socket (a folder that is not private
//   is refused with a clear error, never used);
// - both ends check the peer's credentials (SO_PEERCRED): a start hands over only to a
//   process of its own user, and the running instance accepts only its own user's starts;
// - the lock is an flock on an open file: it goes with the process (a crash or kill -9 leaves
//   nothing stale), and a socket file left behind is replaced only by the lock's holder.
// A hand-over message is bounded in size and time; a peer that stalls or floods is dropped
// and the next start is still served.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace lumivane {

struct HandOver {
  std::string cwd;
  std::vector<std::string> args;  // program path first
};

// The lock of the running instance and its listener for later starts. Move-only; the lock is
// released and the listener stopped when it is destroyed.
class InstanceLock {
 public:
  InstanceLock(InstanceLock&&) noexcept;
  InstanceLock& operator=(InstanceLock&&) noexcept;
  ~InstanceLock();

  // Hand-overs of later starts are given to `deliver` on a thread of the lock's own, one at a
  // time, each after its whole message has arrived. Call once.
  void serve(std::function<void(HandOver)> deliver);
  // Stops taking hand-overs (later starts wait for the lock instead); the lock stays held.
  void stop_serving();

  struct Impl;

 private:
  explicit InstanceLock(std::unique_ptr<Impl> impl);
  friend struct InstanceClaim;
  std::unique_ptr<Impl> impl_;
};

struct InstanceClaim {
  // Set when this start is the running instance; empty when it handed over.
  std::optional<InstanceLock> lock;

  // Takes the lock of `data_dir` (which is created private when missing), or hands `mine`
  // over to the instance that holds it. While the holder is starting or ending (lock held,
  // no answer yet) it tries again until `patience` has passed, then fails with a text that
  // says so. A data folder that is not private to this user is an error.
  static Result<InstanceClaim> claim(const std::filesystem::path& data_dir, const HandOver& mine,
                                     std::chrono::milliseconds patience = std::chrono::seconds(10));
};

// Names of the two files in the data folder.
inline constexpr const char* kInstanceLockName = ".lumivane-instance.lock";
inline constexpr const char* kInstanceSocketName = ".lumivane-instance.sock";
// The most a hand-over may carry (the system's own argument limit is 2 MiB).
inline constexpr std::size_t kMaxHandOverBytes = 4 * 1024 * 1024;

// The wire form: the working directory, then each argument, each ended by a NUL byte (no
// argument or path can hold one).
std::string encode_hand_over(const HandOver& h);
Result<HandOver> decode_hand_over(std::string_view bytes);

}  // namespace lumivane
