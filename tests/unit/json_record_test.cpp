/*
 * Tests reading JSON text into typed records and writing records back out. A strict parser turns
 * the text into a json value, and read_json<T> or T::from_json, working through RecordReader,
 * checks that value's fields, types and integer ranges. Each test compares error messages word for
 * word. The cases cover the object and array forms of a record, integer bounds, input the parser
 * refuses, errors that never echo the input, and how dump_json orders keys and replaces invalid
 * UTF-8.
 */
#include "core/json_record.hpp"

#include <gtest/gtest.h>

namespace lumivane {
namespace {

// A record shaped like the requests the pages send: two required strings, one optional.
struct Request {
  std::string name;
  std::string software_type;
  std::optional<std::string> description;

  // The type name and the field count 3 given to RecordReader appear in errors such as "expected
  // struct Request with 3 elements". req fails when its key is absent, and opt yields nullopt when
  // the key is absent or null. Each LV_TRY returns the first error at once. The order of these
  // calls therefore decides which missing field gets named: {"software_type":"b"} reports `name`,
  // not the other way round.
  static Result<Request> from_json(const json& v) {
    RecordReader r(v, "struct Request", 3);
    Request out;
    out.name = LV_TRY(r.req<std::string>("name"));
    out.software_type = LV_TRY(r.req<std::string>("software_type"));
    out.description = LV_TRY(r.opt<std::string>("description"));
    // finish runs only after every field has read. out is returned only if it succeeds as well.
    LV_TRY_VOID(r.finish());
    return out;
  }
};

// A parse error is passed on unchanged. This lets one table check both parser and record errors
// through the same function.
Result<Request> read_request(std::string_view text) {
  auto v = parse_json_strict(text);
  if (!v) return Err(v.error());
  return read_json<Request>(*v);
}

TEST(JsonRecord, RecordReadingRules) {
  struct Case {
    const char* input;
    const char* error;  // nullptr: reads
    // A null description means the expected value is nullopt. This covers both an absent key and
    // an explicit JSON null.
    const char* description = nullptr;
  };
  // In the array form, fields go by position: ["a","b",null] gives name "a", software_type "b" and
  // no description. Unknown keys such as workspaceId and prompt are accepted, and key order does
  // not matter.
  const Case cases[] = {
      {R"({"name":"a","software_type":"b"})", nullptr},
      {R"({"name":"a","software_type":"b","description":null})", nullptr},
      {R"({"name":"a","software_type":"b","description":"d","workspaceId":"w","prompt":1})", nullptr, "d"},
      {R"({"description":"d","software_type":"b","name":"a"})", nullptr, "d"},
      {R"(["a","b",null])", nullptr},
      {R"(["a","b","d"])", nullptr, "d"},
      // missing fields are named in field order
      {R"({})", "missing field `name`"},
      {R"({"software_type":"b"})", "missing field `name`"},
      {R"({"name":"a"})", "missing field `software_type`"},
      {R"({"Name":"a","software_type":"b"})", "missing field `name`"},
      // a value of the wrong type wins over a missing field, wherever it is
      {R"({"software_type":5})", "invalid type: integer, expected a string"},
      {R"({"name":"a","description":false})", "invalid type: boolean, expected a string"},
      {R"({"name":null,"software_type":"b"})", "invalid type: null, expected a string"},
      {R"({"name":"a","software_type":["b"]})", "invalid type: sequence, expected a string"},
      {R"({"name":"a","software_type":"b","description":{}})", "invalid type: map, expected a string"},
      {R"({"name":"a","software_type":"b","description":1.5})", "invalid type: floating point, expected a string"},
      // duplicates, also of unknown or nested keys
      {R"({"name":"a","name":"b","software_type":"c"})", "duplicate field `name`"},
      {R"({"name":"a","software_type":"b","x":{"y":1,"y":2}})", "duplicate field `y`"},
      // the array form
      {R"(["a","b"])", "invalid length 2, expected struct Request with 3 elements"},
      {R"([])", "invalid length 0, expected struct Request with 3 elements"},
      {R"(["a","b",null,"d"])", "invalid length 4, expected fewer elements in array"},
      {R"([null,"b",null])", "invalid type: null, expected a string"},
      {R"(["a","b",7])", "invalid type: integer, expected a string"},
      // not a record at all
      {"null", "invalid type: null, expected struct Request"},
      {R"("text")", "invalid type: string, expected struct Request"},
      {"12", "invalid type: integer, expected struct Request"},
      {"true", "invalid type: boolean, expected struct Request"},
  };
  for (const auto& c : cases) {
    auto r = read_request(c.input);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.input;
      EXPECT_EQ(r.error(), c.error) << c.input;
    } else {
      // The streamed r.error() is evaluated only when the assertion fails, so it is never called
      // on a success.
      ASSERT_TRUE(r.ok()) << c.input << ": " << r.error();
      EXPECT_EQ(r->name, "a");
      EXPECT_EQ(r->software_type, "b");
      EXPECT_EQ(r->description, c.description ? std::optional<std::string>(c.description) : std::nullopt);
    }
  }
}

// An empty string means success, so each table can list "" for values that must read.
template <class T>
std::string read_error(const char* text) {
  auto v = parse_json_strict(text);
  if (!v) return v.error();
  auto r = read_json<T>(*v);
  return r.ok() ? "" : r.error();
}

// A value must fit the target type exactly. 4294967296 is 2^32, one past the u32 maximum. 1.0 and
// 1e2 are refused as floating point even though their value is a whole number.
TEST(JsonRecord, IntegersAreExact) {
  const std::pair<const char*, const char*> u32_cases[] = {
      {"0", ""},
      {"4294967295", ""},
      {"4294967296", "invalid value: integer out of range, expected u32"},
      {"-1", "invalid value: integer out of range, expected u32"},
      {"1.0", "invalid type: floating point, expected u32"},
      {"1e2", "invalid type: floating point, expected u32"},
      {"\"1\"", "invalid type: string, expected u32"},
      {"null", "invalid type: null, expected u32"},
  };
  for (auto [text, error] : u32_cases) EXPECT_EQ(read_error<std::uint32_t>(text), error) << text;
  const std::pair<const char*, const char*> i32_cases[] = {
      {"-2147483648", ""},
      {"2147483647", ""},
      {"2147483648", "invalid value: integer out of range, expected i32"},
      {"-2147483649", "invalid value: integer out of range, expected i32"},
  };
  for (auto [text, error] : i32_cases) EXPECT_EQ(read_error<std::int32_t>(text), error) << text;
  // 18446744073709551615 is 2^64 - 1, the u64 maximum.
  const std::pair<const char*, const char*> wide_cases[] = {
      {"18446744073709551615", ""},
      // beyond 64 bits the parser already has a floating-point number
      {"18446744073709551616", "invalid type: floating point, expected u64"},
  };
  for (auto [text, error] : wide_cases) EXPECT_EQ(read_error<std::uint64_t>(text), error) << text;
  EXPECT_EQ(read_error<std::int64_t>("-9223372036854775808"), "");
  // 9223372036854775808 is 2^63, one past the i64 maximum. The negative bound -2^63 is read above.
  EXPECT_EQ(read_error<std::int64_t>("9223372036854775808"), "invalid value: integer out of range, expected i64");
  // These checks go past "no error": they confirm that the boundary values arrive exact.
  EXPECT_EQ(*read_json<std::uint64_t>(json::parse("18446744073709551615")), UINT64_MAX);
  EXPECT_EQ(*read_json<std::int32_t>(json::parse("-2147483648")), INT32_MIN);
  EXPECT_EQ(read_error<double>("3"), "");
  EXPECT_EQ(read_error<double>("\"3\""), "invalid type: string, expected f64");
  // An error inside a container names the element type. Here the -2 fails as u32.
  EXPECT_EQ(read_error<std::vector<std::uint32_t>>("[1, -2]"), "invalid value: integer out of range, expected u32");
  using BoolMap = std::map<std::string, bool>;
  EXPECT_EQ(read_error<BoolMap>(R"({"a": true, "b": 0})"), "invalid type: integer, expected a boolean");
}

// Column numbers count from 1. In "{} x" the stray x is column 4. In `  "a": tru` the error is at
// column 11, just past "tru".
TEST(JsonRecord, ParserRefusesWhatNlohmannWouldLetThrough) {
  const std::pair<std::string, const char*> cases[] = {
      {"\xEF\xBB\xBF{}", "invalid JSON: byte order mark"},
      {R"({"a":1,"a":1})", "duplicate field `a`"},
      {"{} x", "invalid JSON at line 1 column 4"},
      {"{\n  \"a\": tru\n}", "invalid JSON at line 2 column 11"},
      {"", "invalid JSON at line 1 column 1"},
      {"{\"a\": \"\xFF\"}", "invalid JSON at line 1 column 8"},
  };
  for (const auto& [text, error] : cases) {
    auto r = parse_json_strict(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), error) << text;
    // The order-keeping ojson parser must refuse the same inputs.
    EXPECT_FALSE(parse_ojson_strict(text).ok()) << text;
  }
  // Duplicates count only within one object: "a" at two levels is accepted.
  EXPECT_TRUE(parse_json_strict(" {\"a\": [1, {\"a\": 2}]} \n").ok());  // same key in other objects
}

TEST(JsonRecord, ErrorsNeverQuoteTheInput) {
  const char* inputs[] = {
      R"({"access_token": "SECRET-TOKEN" x})",
      R"({"access_token": SECRET-TOKEN})",
      R"({"access_token": "SECRET-TOKEN")",
      "[\"SECRET-TOKEN\", ]",
  };
  for (const char* text : inputs) {
    auto r = parse_json_strict(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().find("SECRET"), std::string::npos) << r.error();
  }
  // Type errors name the kind of value, never the value itself.
  auto bad_value = read_request(R"({"name": "a", "software_type": 12345678})");
  ASSERT_FALSE(bad_value.ok());
  EXPECT_EQ(bad_value.error().find("12345678"), std::string::npos) << bad_value.error();
}

TEST(JsonRecord, WriterOrderAndInvalidUtf8) {
  ojson record = ojson::object();
  record["id"] = "x";
  record["name"] = "n";
  record["description"] = nullptr;
  record["created_at"] = "t";
  EXPECT_EQ(dump_json(record), R"({"id":"x","name":"n","description":null,"created_at":"t"})");

  // A json map sorts its keys bytewise. "B" (0x42) comes before "a" (0x61), and "é" (C3 A9) comes
  // after "y" and "z". ojson above keeps insertion order instead.
  json free_map = {{"b", 1}, {"B", 2}, {"a", {{"z", 1}, {"é", 2}, {"y", 3}}}};
  EXPECT_EQ(dump_json(free_map), "{\"B\":2,\"a\":{\"y\":3,\"z\":1,\"\xC3\xA9\":2},\"b\":1}");
  // Even with indent 2, no trailing newline follows the closing brace.
  EXPECT_EQ(dump_json(free_map, 2).back(), '}');

  // Each invalid UTF-8 sequence is written as EF BF BD (U+FFFD). This applies to the lone FF and
  // to the truncated C3 alike, in keys and in values.
  json broken = {{"k\xFF", "v\xC3"}};
  EXPECT_EQ(dump_json(broken), "{\"k\xEF\xBF\xBD\":\"v\xEF\xBF\xBD\"}");
  // The literal is split because a C++ hex escape takes every following hex digit, so "\xFFb"
  // would be a single escape.
  EXPECT_EQ(dump_json(ojson("a\xFF"
                            "b")),
            "\"a\xEF\xBF\xBD"
            "b\"");
}

}  // namespace
}  // namespace lumivane
