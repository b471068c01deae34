/*
 * Checks the text helpers: RFC 3339 writing and parsing over nanosecond SystemTime values,
 * version-4 UUID generation and shape checks, Unicode case mapping and trimming, line splitting,
 * ASCII-only helpers, path component checks and lossy UTF-8 decoding. Most time cases go through
 * expect_round_trip, which pins the writer's exact text and requires the parser to give back the
 * same nanosecond count. Parse and check results are used as values with ok() and error() that
 * dereference to their content. Their error() strings are compared literally, so rewording a
 * message breaks these tests.
 */
#include "core/text.hpp"

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/utf8.hpp"

namespace lumivane {
namespace {

using std::chrono::nanoseconds;

// Takes nanoseconds since the Unix epoch, negative for earlier instants.
SystemTime at(std::int64_t ns) { return SystemTime(nanoseconds(ns)); }

// The writer gives exactly `text` for `ns`, and the parser reads `text` back to the same instant.
void expect_round_trip(std::int64_t ns, const char* text) {
  EXPECT_EQ(rfc3339(at(ns)), text);
  auto back = parse_rfc3339(text);
  ASSERT_TRUE(back.ok()) << text << ": " << back.error();
  EXPECT_EQ(back->time_since_epoch().count(), ns) << text;
}

// Seconds times kSec give nanoseconds; every fixture instant below is written that way.
constexpr std::int64_t kSec = 1'000'000'000;
// 2024-02-29T13:05:09 UTC
constexpr std::int64_t kLeapDay = 1709211909;

// The writer drops the fraction when it is zero and otherwise prints 3, 6 or 9 digits, whichever
// is the fewest that hold it exactly: 120'000'000 ns gives ".120", 1'000 ns ".000001" and 1 ns
// ".000000001". Instants before the epoch count down from the next second, so -1 ns is
// 23:59:59.999999999 on 1969-12-31. The offset is always written as "+00:00".
TEST(Rfc3339, WriterUsesTheShortestExactFraction) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00+00:00"},
      {kLeapDay * kSec, "2024-02-29T13:05:09+00:00"},
      {kLeapDay * kSec + 120'000'000, "2024-02-29T13:05:09.120+00:00"},
      {kLeapDay * kSec + 1'000, "2024-02-29T13:05:09.000001+00:00"},
      {kLeapDay * kSec + 123'456'000, "2024-02-29T13:05:09.123456+00:00"},
      {kLeapDay * kSec + 1, "2024-02-29T13:05:09.000000001+00:00"},
      {kLeapDay * kSec + 999'999'999, "2024-02-29T13:05:09.999999999+00:00"},
      {-1, "1969-12-31T23:59:59.999999999+00:00"},
      {-kSec / 2, "1969-12-31T23:59:59.500+00:00"},
      {951782400LL * kSec, "2000-02-29T00:00:00+00:00"},
      {4102444799LL * kSec, "2099-12-31T23:59:59+00:00"},
  };
  for (auto [ns, text] : cases) {
    expect_round_trip(ns, text);
  }
}

// Offsets are taken away to reach UTC: 15:35:09+02:30 less 2:30 and 08:05:09-05:00 plus 5:00 both
// give 13:05:09. Lower-case "t" and "z" and a space separator are accepted, and a 13-digit
// fraction still resolves to 123'456'789 ns. The leap second 23:59:60 reads as the following
// midnight, 1483228800 s.
TEST(Rfc3339, ParserAcceptsOffsetsAndVariants) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"2024-02-29T13:05:09Z", kLeapDay * kSec},
      {"2024-02-29t13:05:09z", kLeapDay * kSec},
      {"2024-02-29 13:05:09+00:00", kLeapDay * kSec},
      {"2024-02-29T15:35:09+02:30", kLeapDay * kSec},
      {"2024-02-29T08:05:09-05:00", kLeapDay * kSec},
      {"2024-02-29T13:05:09.5Z", kLeapDay * kSec + 500'000'000},
      {"2024-02-29T13:05:09.1234567891234Z", kLeapDay * kSec + 123'456'789},
      {"2024-02-29T13:05:09.000+00:00", kLeapDay * kSec},
      {"1970-01-01T00:59:59+01:00", -1 * kSec},
      {"2016-12-31T23:59:60Z", 1483228800LL * kSec},  // a leap second
  };
  for (auto [text, ns] : cases) {
    auto r = parse_rfc3339(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error();
    EXPECT_EQ(r->time_since_epoch().count(), ns) << text;
  }
}

// Each case breaks one rule: the offset is required and needs its colon, and nothing may follow
// it. Each field has its fixed width and the date must exist. Hours stop at 23 and minutes at 59,
// and an offset of 24 hours is refused.
TEST(Rfc3339, ParserRefusesWhatIsNotADateAndTime) {
  const char* cases[] = {
      "",
      "2024-02-29",
      "2024-02-29T13:05:09",         // no offset
      "2024-02-29T13:05:09+0000",    // offset without colon
      "2024-02-29T13:05:09+00:00 ",  // anything after it
      "2024-02-29T13:05:09+00:00x",
      "2024-02-29T13:05:09.Z",  // fraction without digits
      "2024-2-29T13:05:09Z",    // short field
      "2023-02-29T13:05:09Z",   // no such day
      "2024-13-01T00:00:00Z",
      "2024-04-31T00:00:00Z",
      "2024-01-01T24:00:00Z",
      "2024-01-01T00:60:00Z",
      "2024-01-01T00:00:61Z",
      "2024-01-01T00:00:00+24:00",
      "2024-01-01X00:00:00Z",
      "+2024-01-01T00:00:00Z",
      "9999-12-31T23:59:59Z",  // beyond what the clock type holds
      "not a time",
  };
  for (const char* text : cases) EXPECT_FALSE(parse_rfc3339(text).ok()) << text;
}

// Calendar edges: century leap rules, month ends, the ends of the clock type's range.
TEST(Rfc3339, CalendarEdges) {
  // 1900 and 2100 have no 29 February, while 2000 has one.
  const std::pair<std::int64_t, const char*> both_ways[] = {
      {-2208988800LL * kSec, "1900-01-01T00:00:00+00:00"}, {-2203977600LL * kSec, "1900-02-28T00:00:00+00:00"},
      {-2203891200LL * kSec, "1900-03-01T00:00:00+00:00"},  // 1900 has no 29 February
      {951868800LL * kSec, "2000-03-01T00:00:00+00:00"},   {4107456000LL * kSec, "2100-02-28T00:00:00+00:00"},
      {4107542400LL * kSec, "2100-03-01T00:00:00+00:00"},  {1719705600LL * kSec, "2024-06-30T00:00:00+00:00"},
      {1735689599LL * kSec, "2024-12-31T23:59:59+00:00"},  {1735689600LL * kSec, "2025-01-01T00:00:00+00:00"},
      {-9223372035LL * kSec, "1677-09-21T00:12:45+00:00"},  // the first and last whole seconds read
      {9223372035LL * kSec, "2262-04-11T23:47:15+00:00"},
  };
  for (auto [ns, text] : both_ways) {
    expect_round_trip(ns, text);
  }
  // The parser reads from 1677-09-21T00:12:45 to 2262-04-11T23:47:15. One second beyond either
  // end, a day the month lacks, month or day 00, and year 0000 all give the same "input is out of
  // range" message.
  for (const char* text :
       {"1900-02-29T00:00:00Z", "2100-02-29T00:00:00Z", "2023-06-31T00:00:00Z", "2024-00-10T00:00:00Z",
        "2024-01-00T00:00:00Z", "0000-01-01T00:00:00Z", "1600-02-29T00:00:00Z", "2400-02-29T00:00:00Z",
        "1677-09-21T00:12:44Z", "2262-04-11T23:47:16Z"}) {
    EXPECT_EQ(parse_rfc3339(text).error(), "input is out of range") << text;
  }
  // 2400-02-29 exists but is past the clock type's end; 2000-02-29 exists and is inside.
  EXPECT_TRUE(parse_rfc3339("2000-02-29T23:59:59-23:59"));
  // The -23:59 offset adds 23 h 59 min, so 2000-02-29T23:59:59 becomes 2000-03-01T23:58:59 UTC,
  // crossing the leap day into March; the line above uses the result as a bool that is true on
  // success.
  EXPECT_EQ(rfc3339(*parse_rfc3339("2000-02-29T23:59:59-23:59")), "2000-03-01T23:58:59+00:00");
}

// unix_millis floors: 999'999 ns past a whole second still gives that second's milliseconds, and
// -1 ns gives -1 ms rather than 0.
TEST(Rfc3339, MillisAreFloored) {
  EXPECT_EQ(unix_millis(at(kLeapDay * kSec + 999'999)), kLeapDay * 1000);
  EXPECT_EQ(unix_millis(at(-1)), -1);
  // Because the writer keeps every nanosecond digit, the current time survives writing and parsing
  // unchanged.
  auto now = now_utc();
  EXPECT_EQ(parse_rfc3339(rfc3339(now))->time_since_epoch(), now.time_since_epoch());
}

// Position 14 holds the version digit '4' and position 19 the variant, one of 8, 9, a or b.
// Generated ids use lower-case hex only, and all 1000 draws must differ.
TEST(Uuid, VersionFourShapeAndNoRepeats) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    auto id = new_uuid_v4();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_TRUE(is_uuid_shaped(id)) << id;
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    for (char c : id) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

// The shape check also takes upper-case hex, but it needs exactly 36 characters, with hyphens at
// their fixed places and hex digits elsewhere.
TEST(Uuid, ShapeCheck) {
  const std::pair<const char*, bool> cases[] = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", true},   {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
      {"0f8fad5b-d9cb-469f-a165-70867728950", false},   {"0f8fad5b-d9cb-469f-a165-70867728950e0", false},
      {"0f8fad5bd-9cb-469f-a165-70867728950e", false},  {"0f8fad5b-d9cb-469f-a165-70867728950g", false},
      {"../../../../etc/passwd-aaaa-bbbb-cccc", false}, {"", false},
  };
  for (auto [text, ok] : cases) EXPECT_EQ(is_uuid_shaped(text), ok) << text;
}

// Mapping is full Unicode, so lengths can change: "ß" upper-cases to "SS", and "İ" lower-cases to
// "i" plus a combining dot. capitalize_first upper-cases only the first character and leaves the
// rest as is, hence "SSig" and an unchanged "ÉCOLE".
TEST(UnicodeText, CaseMappingAndTrim) {
  struct Case {
    const char* in;
    const char* upper;
    const char* lower;
    const char* capitalized;
  };
  const Case cases[] = {
      {"Revit", "REVIT", "revit", "Revit"},
      {"sketchup", "SKETCHUP", "sketchup", "Sketchup"},
      {"straße", "STRASSE", "straße", "Straße"},
      {"ßig", "SSIG", "ßig", "SSig"},
      {"ÉCOLE", "ÉCOLE", "école", "ÉCOLE"},
      {"ΟΔΟΣ", "ΟΔΟΣ", "οδος", "ΟΔΟΣ"},  // final sigma
      {"İ", "İ", "i̇", "İ"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_upper_unicode(c.in), c.upper) << c.in;
    EXPECT_EQ(to_lower_unicode(c.in), c.lower) << c.in;
    EXPECT_EQ(capitalize_first(c.in), c.capitalized) << c.in;
  }
  // Invalid bytes never throw and come out replaced.
  EXPECT_EQ(to_lower_unicode("A\xFF"), "a\xEF\xBF\xBD");
  EXPECT_EQ(capitalize_first("\xFFx"), "\xEF\xBF\xBDx");
}

// trim_unicode strips characters with the White_Space property from both ends, including no-break
// space, ideographic space and vertical tab, but not zero-width space. trim_ascii here strips
// space, tab, CR and LF, but keeps vertical tab and non-ASCII spaces. Both leave an invalid byte
// in place, and an all-space string trims to empty.
TEST(UnicodeText, TrimTakesWhiteSpacePropertyOrAsciiOnly) {
  const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80", zwsp = "\xE2\x80\x8B";
  const std::tuple<std::string, std::string, std::string> cases[] = {
      // input, trim_unicode, trim_ascii
      {"  a b \t\r\n", "a b", "a b"},
      {nbsp + "x" + ideographic, "x", nbsp + "x" + ideographic},
      {zwsp + "x" + zwsp, zwsp + "x" + zwsp, zwsp + "x" + zwsp},  // not White_Space
      {"\x0B"
       "x\x0B",
       "x",
       "\x0B"
       "x\x0B"},
      {" \xFF ", "\xFF", "\xFF"},
      {"   ", "", ""},
      {"", "", ""},
  };
  for (const auto& [in, uni, ascii] : cases) {
    EXPECT_EQ(trim_unicode(in), uni) << in;
    EXPECT_EQ(trim_ascii(in), ascii) << in;
  }
}

// Lines split at LF only. A CR directly before the LF is dropped, a lone CR stays, empty lines
// between breaks are kept, a final LF adds no empty line, and empty input gives no lines.
TEST(TextLines, SplitAtNewlinesWithTheirCarriageReturns) {
  EXPECT_THAT(split_lines("a|b|1\r\nskipped|x\nc|d|3\n"), ::testing::ElementsAre("a|b|1", "skipped|x", "c|d|3"));
  EXPECT_THAT(split_lines("a\n\nb"), ::testing::ElementsAre("a", "", "b"));
  EXPECT_THAT(split_lines("a\r"), ::testing::ElementsAre("a\r"));
  EXPECT_TRUE(split_lines("").empty());
}

// ascii_lower passes bytes at or above 0x80 through untouched. is_ascii_digits needs at least one
// character and only '0' to '9', so signs, spaces and multibyte digits fail.
TEST(AsciiText, LowerCaseAndDigitsTouchOnlyAscii) {
  EXPECT_EQ(ascii_lower("Content-TYPE: \xC3\x89t\xC3\xA9 Z"), "content-type: \xC3\x89t\xC3\xA9 z");
  EXPECT_TRUE(is_ascii_digits("0123456789"));
  for (const char* not_digits : {"", "12a", " 1", "\xD9\xA1", "-1"})
    EXPECT_FALSE(is_ascii_digits(not_digits)) << not_digits;
}

// A null reason means the component must be accepted. The length limit counts bytes: 255 ASCII
// letters pass, 256 fail, and 128 two-byte characters fail at 256 bytes. "..\\x" fails on its
// backslash, since only the exact names "." and ".." are refused as such.
TEST(PathComponent, RefusesWhatCouldLeaveItsFolder) {
  const std::pair<std::string, const char*> cases[] = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", nullptr},
      {"tool.py", nullptr},
      {"...", nullptr},
      {".git", nullptr},  // a valid component; callers that forbid it say so themselves
      {std::string(255, 'a'), nullptr},
      {"", "must not be empty"},
      {".", "must not be \".\" or \"..\""},
      {"..", "must not be \".\" or \"..\""},
      {"a/b", "must not contain \"/\""},
      {"/etc", "must not contain \"/\""},
      {"..\\x", "must not contain \"\\\""},
      {std::string("a\0b", 3), "must not contain a NUL character"},
      {std::string(256, 'a'), "must be at most 255 bytes long"},
      {[] {
         std::string s;
         for (int i = 0; i < 128; ++i) s += "\xC3\xA9";  // 128 characters, 256 bytes
         return s;
       }(),
       "must be at most 255 bytes long"},
  };
  for (const auto& [text, reason] : cases) {
    auto r = check_path_component(text);
    // The expected message pins which rule fired, not just that the check failed.
    if (reason) {
      ASSERT_FALSE(r.ok()) << text;
      EXPECT_EQ(r.error(), reason) << text;
    } else {
      EXPECT_TRUE(r.ok()) << text << ": " << r.error();
    }
  }
}

// A truncated but otherwise valid start of a sequence becomes one U+FFFD, while overlong forms,
// surrogates and code points above U+10FFFF become one U+FFFD per byte. is_valid_utf8 must be true
// exactly when decoding leaves the input unchanged.
TEST(Utf8, LossyDecodingReplacesEachBrokenSequenceOnce) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},  // truncated sequence: one replacement
      {"\xE2\x82x", "\xEF\xBF\xBDx"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // beyond U+10FFFF
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(utf8_lossy(in), out);
    EXPECT_EQ(is_valid_utf8(in), in == out);
  }
}

// The edges of every sequence length: "R" stands for one U+FFFD in the expected text.
TEST(Utf8, EdgesOfEverySequenceLength) {
  const std::pair<std::string, std::string> cases[] = {
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\x7F", "\x7F"},
      {"\x80", "R"},             // a lone continuation byte
      {"\x80\x80", "RR"},        // each one stands alone
      {"\xC1\xBF", "RR"},        // C0 and C1 never start a sequence
      {"\xC2\x80", "\xC2\x80"},  // U+0080
      {"\xDF\xBF", "\xDF\xBF"},  // U+07FF
      {"\xC2", "R"},
      {"\xC2\xC2\x80", "R\xC2\x80"},     // a cut sequence does not swallow the next start
      {"\xE0\x9F\xBF", "RRR"},           // overlong three-byte form
      {"\xE0\xA0\x80", "\xE0\xA0\x80"},  // U+0800
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},  // U+D7FF
      {"\xED\xBF\xBF", "RRR"},           // a low surrogate
      {"\xEE\x80\x80", "\xEE\x80\x80"},  // U+E000
      {"\xEF\xBF\xBF", "\xEF\xBF\xBF"},  // U+FFFF, a noncharacter but valid
      {"\xEF\xBF", "R"},
      {"\xF0\x8F\xBF\xBF", "RRRR"},              // overlong four-byte form
      {"\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},  // U+10000
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {"\xF0\x9F\x98", "R"},                     // cut at the end
      {"\xF0\x9F\x98x", "Rx"},
      {"\xF5\x80\x80\x80", "RRRR"},  // F5 and above never start a sequence
      {"\xF8\x88\x80\x80\x80", "RRRRR"},
      {"\xFE\xFF", "RR"},
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},  // a byte-order mark is kept
  };
  for (const auto& [in, expected] : cases) {
    std::string out;
    // Each 'R' expands into the three bytes of U+FFFD; no expected text uses a literal 'R'
    // otherwise.
    for (char c : expected) {
      if (c == 'R') {
        out += "\xEF\xBF\xBD";
      } else {
        out += c;
      }
    }
    // The trace prints the input with escapes, so a failing case shows which bytes it held.
    SCOPED_TRACE(testing::PrintToString(in));
    EXPECT_EQ(utf8_lossy(in), out);
    EXPECT_EQ(is_valid_utf8(in), in == out);
  }
}

}  // namespace
}  // namespace lumivane
