#pragma once
// One byte through a pipe: how a test's exit handler, running after the destructors of
// statics, and a worker thread wait for each other. Plain system calls only, as nothing else
// is safe to use that late in the exit.
#include <unistd.h>

namespace lumivane::testing {

inline void wait_for_byte(int fd) {
  char c;
  while (::read(fd, &c, 1) < 0) {
  }
}

inline void send_byte(int fd) {
  const char c = 1;
  while (::write(fd, &c, 1) < 0) {
  }
}

}  // namespace lumivane::testing
