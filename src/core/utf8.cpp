#include "core/utf8.hpp"

#include <unicode/utf8.h>

#include <cstdint>

namespace lumivane {
namespace {

// Walks the text one sequence at a time with ICU's U8_NEXT, which steps over a broken
// sequence by its maximal invalid subpart (so each one becomes one U+FFFD, as Rust and
// WHATWG decoders do). `piece(begin, end, valid)` sees every step.
template <class Piece>
void for_each_sequence(std::string_view s, Piece&& piece) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int64_t>(s.size());
  for (std::int64_t i = 0; i < n;) {
    const std::int64_t begin = i;
    UChar32 c;
    U8_NEXT(bytes, i, n, c);
    if (!piece(begin, i, c >= 0)) return;
  }
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  bool valid = true;
  for_each_sequence(s, [&](std::int64_t, std::int64_t, bool ok) { return valid = ok; });
  return valid;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for_each_sequence(s, [&](std::int64_t begin, std::int64_t end, bool ok) {
    if (ok) {
      out.append(s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
    } else {
      out += "\xEF\xBF\xBD";
    }
    return true;
  });
  return out;
}

}  // namespace lumivane
