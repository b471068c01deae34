/*
 * Parses, prints and orders semantic versions. parse() takes off the build metadata after the
 * first "+", then the pre-release after the first "-" in what is left, then reads exactly three
 * dot-separated numbers. parse_identifiers and parse_number keep the character and leading-zero
 * rules, and compare_identifier ranks one pre-release identifier against another for operator<=>.
 */
#include "services/semver.hpp"

#include <charconv>

#include "core/text.hpp"

namespace lumivane {
namespace {

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
Result<std::uint64_t> parse_number(std::string_view s) {
  // "0" passes but "01" fails; from_chars then refuses a number above the uint64 range, such as
  // "18446744073709551616".
  if (!is_ascii_digits(s) || (s.size() > 1 && s[0] == '0')) return Err("invalid version number");
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return Err("invalid version number");
  return v;
}

// An empty piece anywhere, as in "rc..1" or a trailing dot, fails the whole text. numeric_rule
// bans leading zeros in all-digit pieces, which pre-release needs and build metadata does not.
Result<std::vector<std::string>> parse_identifiers(std::string_view s, bool numeric_rule) {
  std::vector<std::string> out;
  while (true) {
    auto dot = s.find('.');
    std::string_view id = s.substr(0, dot);
    if (id.empty()) return Err("empty identifier");
    for (char c : id) {
      if (!is_ident_char(c)) return Err("invalid character in identifier");
    }
    if (numeric_rule && is_ascii_digits(id) && id.size() > 1 && id[0] == '0') return Err("leading zero in identifier");
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return out;
}

// All-digit identifiers rank below the others. Two all-digit ones compare by length, then digit by
// digit, so "9" < "10". The others compare byte by byte, so "Beta" < "alpha".
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool an = is_ascii_digits(a), bn = is_ascii_digits(b);
  if (an && bn) {
    // No leading zeros, so the longer number is the larger one.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  // "+" is searched first, so a "-" inside build metadata, as in "1.0.0+build-5", is not taken for
  // a pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    auto build = parse_identifiers(rest.substr(plus + 1), false);
    if (!build) return Err("invalid build metadata");
    v.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    auto pre = parse_identifiers(rest.substr(dash + 1), true);
    if (!pre) return Err("invalid pre-release");
    v.pre = std::move(pre).value();
    rest = rest.substr(0, dash);
  }
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return Err("expected MAJOR.MINOR.PATCH");
    auto n = parse_number(rest.substr(0, dot));
    if (!n) return Err("expected MAJOR.MINOR.PATCH");
    *fields[i] = *n;
    if (dot != std::string_view::npos) rest.remove_prefix(dot + 1);
  }
  return v;
}

std::string SemVer::text() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre.size(); ++i) s += (i == 0 ? "-" : ".") + pre[i];
  if (!build.empty()) s += "+" + build;
  return s;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its pre-releases.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  // When the shared identifiers are equal, the longer list is greater: "1.0.0-alpha" <
  // "1.0.0-alpha.1".
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
  }
  return a.pre.size() <=> b.pre.size();
}

}  // namespace lumivane
