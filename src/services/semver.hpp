#pragma once
// Versions of the program as the update manifest and the build give them.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace lumivane {

// Semantic version 2.0: MAJOR.MINOR.PATCH, optional "-pre.release" and "+build". Build
// metadata plays no part in the order.
struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
  std::string build;

  static Result<SemVer> parse(std::string_view text);
  std::string text() const;
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

}  // namespace lumivane
