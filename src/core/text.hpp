#pragma once
// Small text helpers shared by the modules: time stamps, ids, Unicode case and White_Space.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace lumivane {

using SystemTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// RFC 3339 in UTC with "+00:00", fraction of 0, 3, 6 or 9 digits: the shortest exact one.
std::string rfc3339(SystemTime t);
// Accepts any offset ("Z", "z", "+hh:mm", "-hh:mm"), "T", "t" or a blank between date and
// time, and fractions of any length (digits past nanoseconds are dropped). Nothing may follow.
// Instants outside what SystemTime holds (about 1677 to 2262) are refused as out of range.
Result<SystemTime> parse_rfc3339(std::string_view text);
SystemTime now_utc();
std::int64_t unix_millis(SystemTime t);

// Version-4 UUID from the OS random source, lower-case 8-4-4-4-12.
std::string new_uuid_v4();
bool is_uuid_shaped(std::string_view text);
// Bytes from the OS random source.
void random_bytes(void* out, std::size_t n);

// Unicode rules (ICU): full case mapping, White_Space property.
std::string to_upper_unicode(std::string_view utf8);
std::string to_lower_unicode(std::string_view utf8);
// The first code point upper-cased, the rest kept.
std::string capitalize_first(std::string_view utf8);
// Trims Unicode White_Space from both ends.
std::string trim_unicode(std::string_view utf8);
// ASCII white space only: blank, tab, LF, CR, form feed.
std::string trim_ascii(std::string_view text);
// ASCII letters A-Z lowered, every other byte kept (names of protocols and formats).
std::string ascii_lower(std::string_view text);
// Non-empty and only the digits 0-9.
bool is_ascii_digits(std::string_view text);
// The lines of a text split at "\n", each without its "\n" or a "\r" before it; nothing
// after a last "\n" makes no line. A "\r" ending a last line without "\n" is kept.
std::vector<std::string_view> split_lines(std::string_view text);

// A quoted text as log lines show it: backslashes and quotes escaped, control characters
// written as escapes so a hostile file name cannot forge a log line.
std::string debug_quoted(std::string_view s);
// Some("...") or None.
std::string optional_quoted(const std::optional<std::string>& v);

// A text that becomes one path component: non-empty, not "." or "..", no "/", "\" or NUL,
// at most 255 bytes. Answers the reason when refused ("must not be empty", ...).
Result<void> check_path_component(std::string_view text);

}  // namespace lumivane
