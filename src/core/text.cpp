/*
 * Formats and parses RFC 3339 time stamps, makes random bytes and version-4 UUIDs, and applies ICU
 * case mapping and White_Space trimming beside plain ASCII helpers. Dates go through the
 * std::chrono calendar types both ways, and parsing walks the text with the Scanner cursor,
 * checking syntax before ranges. UTF-8 text becomes an ICU UnicodeString only where ICU rules
 * apply; the ASCII helpers work byte by byte.
 */
#include "core/text.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "core/utf8.hpp"

namespace lumivane {
namespace {

using namespace std::chrono;

// Days from 1970-01-01 to a proleptic Gregorian date, and back, through the calendar types:
// exact for every year the texts can hold, unlike time_t conversions that stop at the C
// library's limits.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  const sys_days date = std::chrono::year(static_cast<int>(y)) / std::chrono::month(m) / std::chrono::day(d);
  return date.time_since_epoch().count();
}

struct Civil {
  std::int64_t y;
  unsigned m, d;
};

// Inverse of days_from_civil: 0 gives 1970-01-01 and -1 gives 1969-12-31.
Civil civil_from_days(std::int64_t z) {
  const year_month_day date{sys_days{std::chrono::days{z}}};
  return {static_cast<int>(date.year()), static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day())};
}

// The calendar's last day of the month, so February has 29 days in 2024 and 28 in 1900.
unsigned days_in_month(std::int64_t y, unsigned m) {
  const year_month_day_last end{std::chrono::year(static_cast<int>(y)), month_day_last{std::chrono::month(m)}};
  return static_cast<unsigned>(end.day());
}

// A small cursor over the text; every failure is one of a few plain kinds.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  bool at_end() const { return i_ >= s_.size(); }
  // peek requires !at_end(); each caller in parse_rfc3339 checks that first.
  char peek() const { return s_[i_]; }
  void skip() { ++i_; }
  // Exactly n digits.
  bool digits(std::size_t n, int& out) {
    // Compared as remaining length so the index cannot overflow; a failure at any point leaves the
    // cursor where it was.
    if (s_.size() - i_ < n) return false;
    int v = 0;
    for (std::size_t k = 0; k < n; ++k) {
      char c = s_[i_ + k];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    i_ += n;
    out = v;
    return true;
  }
  bool expect(char c) {
    if (at_end() || s_[i_] != c) return false;
    ++i_;
    return true;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

icu::UnicodeString from_utf8(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
}

std::string to_utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

std::string rfc3339(SystemTime t) {
  const auto ns_total = t.time_since_epoch().count();
  std::int64_t secs = ns_total / 1'000'000'000;
  std::int64_t nanos = ns_total % 1'000'000'000;
  // Division truncates toward zero, so negative counts are moved down: -1 ns gives secs 0 and
  // nanos -1, adjusted to secs -1 and nanos 999999999.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --secs;
  }
  std::int64_t days = secs / 86400;
  std::int64_t sod = secs % 86400;
  // The same fix for days: secs -1 becomes day -1 with 86399 seconds, written 1969-12-31T23:59:59.
  if (sod < 0) {
    sod += 86400;
    --days;
  }
  const Civil c = civil_from_days(days);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(c.y), c.m, c.d,
                        static_cast<long long>(sod / 3600), static_cast<long long>(sod / 60 % 60),
                        static_cast<long long>(sod % 60));
  std::string out(buf, static_cast<std::size_t>(n));
  // The fewest of 3, 6 or 9 digits that stay exact: 500000000 ns gives ".500", 120000 ns
  // ".000120", 1500 ns ".000001500".
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(nanos / 1'000'000));
    } else if (nanos % 1'000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(nanos / 1'000));
    } else {
      n = std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  out += "+00:00";
  return out;
}

Result<SystemTime> parse_rfc3339(std::string_view text) {
  // The error kind depends only on whether the input had run out where the failure was found.
  const auto premature = [&](const Scanner& s) {
    return Err(s.at_end() ? "premature end of input" : "input contains invalid characters");
  };
  Scanner s(text);
  int year, month, day, hour, minute, second;
  if (!s.digits(4, year)) return premature(s);
  if (!s.expect('-') || !s.digits(2, month)) return premature(s);
  if (!s.expect('-') || !s.digits(2, day)) return premature(s);
  // RFC 3339 allows a space in place of "T" for readability.
  if (s.at_end()) return premature(s);
  if (s.peek() != 'T' && s.peek() != 't' && s.peek() != ' ') return premature(s);
  s.skip();
  if (!s.digits(2, hour) || !s.expect(':') || !s.digits(2, minute) || !s.expect(':') || !s.digits(2, second)) {
    return premature(s);
  }
  std::int64_t nanos = 0;
  if (!s.at_end() && s.peek() == '.') {
    s.skip();
    int digits = 0;
    while (!s.at_end() && s.peek() >= '0' && s.peek() <= '9') {
      // Digits beyond nanoseconds are read and dropped.
      if (digits < 9) nanos = nanos * 10 + (s.peek() - '0');
      ++digits;
      s.skip();
    }
    // A dot with no digits after it is refused.
    if (digits == 0) return premature(s);
    // Scales a short fraction to nanoseconds: ".5" reads 5 from one digit, then eight
    // multiplications give 500000000.
    for (int k = digits; k < 9; ++k) nanos *= 10;
  }
  if (s.at_end()) return premature(s);
  std::int64_t offset = 0;
  char sign = s.peek();
  if (sign == 'Z' || sign == 'z') {
    s.skip();
  } else if (sign == '+' || sign == '-') {
    s.skip();
    int oh, om;
    if (!s.digits(2, oh) || !s.expect(':') || !s.digits(2, om)) return premature(s);
    if (oh > 23 || om > 59) return Err("input is out of range");
    // Example: "+02:00" gives 7200, subtracted below, so 12:00+02:00 becomes 10:00 UTC.
    offset = (oh * 60 + om) * 60 * (sign == '-' ? -1 : 1);
  } else {
    return Err("input contains invalid characters");
  }
  if (!s.at_end()) return Err("trailing input");
  // Ranges are checked only once the whole text has parsed, so a syntax error is reported first;
  // second 60 passes for a leap second.
  if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60) {
    return Err("input is out of range");
  }
  // A leap second is taken as the first instant of the next minute.
  std::int64_t secs = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                      hour * 3600 + minute * 60 + second - offset;
  // SystemTime counts nanoseconds in 64 bits: about the years 1677 to 2262.
  constexpr std::int64_t kMaxSecs = INT64_MAX / 1'000'000'000 - 1;
  // kMaxSecs is one below the largest whole-second count, leaving room for up to 999999999 added
  // nanoseconds without overflowing the sum below.
  if (secs > kMaxSecs || secs < -kMaxSecs) return Err("input is out of range");
  return SystemTime(nanoseconds(secs * 1'000'000'000 + nanos));
}

SystemTime now_utc() { return time_point_cast<nanoseconds>(system_clock::now()); }

// floor rather than truncation: one nanosecond before the epoch gives -1, not 0.
std::int64_t unix_millis(SystemTime t) { return floor<milliseconds>(t.time_since_epoch()).count(); }

void random_bytes(void* out, std::size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  // getrandom may return fewer bytes than asked, so the loop goes on from where the last call
  // stopped.
  while (n > 0) {
    ssize_t got = ::getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Ids and PKCE secrets must never come from a weaker source.
      std::perror("getrandom");
      std::abort();
    }
    p += got;
    n -= static_cast<std::size_t>(got);
  }
}

std::string new_uuid_v4() {
  unsigned char b[16];
  random_bytes(b, sizeof b);
  // Sets the version nibble of byte 6 to 4 and the top two bits of byte 8 to binary 10, the
  // version-4 UUID's version and variant bits.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping of hex digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0F];
  }
  return out;
}

bool is_uuid_shaped(std::string_view text) {
  // Checks only the shape: upper- and lower-case hex both pass, and version and variant digits are
  // not checked.
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return false;
    } else if (hex_value(text[i]) < 0) {
      return false;
    }
  }
  return true;
}

std::string to_upper_unicode(std::string_view utf8) { return to_utf8(from_utf8(utf8).toUpper(icu::Locale::getRoot())); }

std::string to_lower_unicode(std::string_view utf8) { return to_utf8(from_utf8(utf8).toLower(icu::Locale::getRoot())); }

std::string capitalize_first(std::string_view utf8) {
  if (utf8.empty()) return {};
  std::int32_t i = 0;
  UChar32 c;
  U8_NEXT(utf8.data(), i, static_cast<std::int32_t>(utf8.size()), c);
  // U8_NEXT has moved i past the first code point, or past ill-formed lead bytes with c negative;
  // those bytes go through utf8_lossy and the rest is kept as is.
  if (c < 0) return utf8_lossy(utf8.substr(0, static_cast<std::size_t>(i))) + std::string(utf8.substr(i));
  // Full mapping: one code point may become several ("ß" -> "SS").
  return to_utf8(icu::UnicodeString(c).toUpper(icu::Locale::getRoot())) + std::string(utf8.substr(i));
}

std::string trim_unicode(std::string_view utf8) {
  const auto n = static_cast<std::int32_t>(utf8.size());
  std::int32_t start = 0;
  while (start < n) {
    std::int32_t next = start;
    UChar32 c;
    U8_NEXT(utf8.data(), next, n, c);
    // Stops at the first code point without White_Space or at ill-formed bytes, which are kept.
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    start = next;
  }
  std::int32_t end = n;
  while (end > start) {
    std::int32_t prev = end;
    UChar32 c;
    U8_PREV(utf8.data(), start, prev, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    end = prev;
  }
  return std::string(utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

std::string trim_ascii(std::string_view text) {
  // Vertical tab is not among the trimmed bytes.
  std::size_t b = 0, e = text.size();
  while (b < e && is_ascii_space(text[b])) ++b;
  while (e > b && is_ascii_space(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_ascii_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Only a "\r" directly before "\n" is removed: "a\r\nb\n" gives "a" and "b", "a\r" gives
    // "a\r", "\n" gives one empty line and "" gives none.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

Result<void> check_path_component(std::string_view text) {
  // Checked in this order, so the first rule broken is the reason answered; the 255 limit counts
  // bytes, not characters.
  if (text.empty()) return Err("must not be empty");
  if (text == "." || text == "..") return Err("must not be \".\" or \"..\"");
  if (text.find('/') != std::string_view::npos) return Err("must not contain \"/\"");
  if (text.find('\\') != std::string_view::npos) return Err("must not contain \"\\\"");
  if (text.find('\0') != std::string_view::npos) return Err("must not contain a NUL character");
  if (text.size() > 255) return Err("must be at most 255 bytes long");
  return {};
}

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string optional_quoted(const std::optional<std::string>& v) {
  // Example: "a" gives Some("a") and an empty optional gives None.
  return v ? "Some(" + debug_quoted(*v) + ")" : "None";
}

}  // namespace lumivane
