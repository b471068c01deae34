#pragma once
// The private memory of the calling process in KiB, as /proc/self/smaps_rollup sums it (0 when
// unreadable): what the shell and its web process extension each log or answer before and
// after giving memory back. Plain C I/O, so that the extension, built apart from the program's
// libraries, shares it.
#include <cstdint>
#include <cstdio>

namespace lumivane::relief {

inline std::uint64_t private_kib() {
  std::FILE* f = std::fopen("/proc/self/smaps_rollup", "re");
  if (!f) return 0;
  std::uint64_t total = 0;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    unsigned long long kib = 0;
    if (std::sscanf(line, "Private_Clean: %llu kB", &kib) == 1 ||
        std::sscanf(line, "Private_Dirty: %llu kB", &kib) == 1) {
      total += kib;
    }
  }
  std::fclose(f);
  return total;
}

}  // namespace lumivane::relief
