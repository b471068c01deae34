#pragma once
// The one strict reader for JSON that comes from outside (pages, files, servers), and the
// writer for everything we send back. Error texts never quote the input: it may hold a token.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace lumivane {

using json = nlohmann::json;           // members sorted by key: free maps, the store file
using ojson = nlohmann::ordered_json;  // members in insertion order: records in field order

// JSON from outside is refused beyond this depth as it is read, so nothing that walks a
// parsed value (copies, writers, readers) ever recurses deeper, whatever a file, a page, a
// server or a child program sends.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Parses text as JSON, refusing a leading BOM and a key given twice in any object. A syntax
// error names its line and column, never the text around it.
Result<json> parse_json_strict(std::string_view text);
Result<ojson> parse_ojson_strict(std::string_view text);
// As Claude Code's output is read: a leading BOM is skipped, of a key given twice the last wins,
// an escaped half of a surrogate pair without its other half reads as U+FFFD; depth as above.
Result<json> parse_json_lenient(std::string_view text);

// Compact (indent < 0) or pretty JSON; invalid UTF-8 in strings is replaced, never thrown.
std::string dump_json(const json& value, int indent = -1);
std::string dump_json(const ojson& value, int indent = -1);

// Indented by two blanks per level down to kIndentedLevels; values below are written compact,
// so the text grows with the value's size, never with the square of its depth. For values
// no deeper than that it is dump_json(value, 2).
inline constexpr std::size_t kIndentedLevels = 8;
std::string dump_json_indented(const json& value);

// "null", "boolean", "integer", "floating point", "string", "sequence", "map".
std::string json_kind(const json& value);

// "invalid type: {kind}, expected {what}"
std::string invalid_type(const json& value, std::string_view expected);

template <class T>
struct JsonRead;  // specialised below: static Result<T> read(const json&)

template <class T>
Result<T> read_json(const json& value) {
  return JsonRead<T>::read(value);
}

// Reads one record: members by exact key in field order, or (when array_len > 0) a JSON
// array with exactly that many elements in field order. Unknown members are skipped; null
// counts as absent for opt(). Each read answers a Result, as a command's Args do, so a record
// reads like straight-line code:
//   RecordReader r(v, "struct LogMessage", 4);
//   m.level = LV_TRY(r.req<std::string>("level")); ...
//   LV_TRY_VOID(r.finish());
// A value of the wrong type or range (or a value that is no record) fails its read; a missing
// member fails only at finish(), after the later members were read, so a wrong type is
// reported before a missing field whatever their order, as a reader that checks for missing
// fields only at the end of the object would. Of several missing members the first is named.
class RecordReader {
 public:
  RecordReader(const json& value, std::string_view what, std::size_t array_len = 0);

  template <class T>
  Result<T> req(std::string_view key) {
    const json* v = LV_TRY(next(key));
    if (!v) {
      missing(key);
      return T{};
    }
    return read_json<T>(*v);
  }

  template <class T>
  Result<std::optional<T>> opt(std::string_view key) {
    const json* v = LV_TRY(next(key));
    if (!v || v->is_null()) return std::optional<T>();
    auto r = LV_TRY(read_json<T>(*v));
    return std::optional<T>(std::move(r));
  }

  // The record's failure: it is no record, or a member is missing.
  Result<void> finish() const;

 private:
  // The member's value, none when it is absent, or the failure of what is no record.
  Result<const json*> next(std::string_view key);
  void missing(std::string_view key);

  const json& value_;
  std::size_t array_len_;
  std::size_t index_ = 0;
  std::string not_a_record_;  // why the value is no record; empty when it is one
  std::string missing_;       // the first missing member's failure
};

// ---- readers of plain values ----

template <>
struct JsonRead<json> {
  static Result<json> read(const json& v) { return v; }
};
template <>
struct JsonRead<std::string> {
  static Result<std::string> read(const json& v);
};
template <>
struct JsonRead<bool> {
  static Result<bool> read(const json& v);
};

Result<std::int64_t> read_integer(const json& v, std::int64_t min, std::int64_t max, std::string_view name);
Result<std::uint64_t> read_unsigned(const json& v, std::uint64_t max, std::string_view name);

template <>
struct JsonRead<std::int32_t> {
  static Result<std::int32_t> read(const json& v) {
    auto r = LV_TRY(read_integer(v, INT32_MIN, INT32_MAX, "i32"));
    return static_cast<std::int32_t>(r);
  }
};
template <>
struct JsonRead<std::int64_t> {
  static Result<std::int64_t> read(const json& v) { return read_integer(v, INT64_MIN, INT64_MAX, "i64"); }
};
template <>
struct JsonRead<std::uint32_t> {
  static Result<std::uint32_t> read(const json& v) {
    auto r = LV_TRY(read_unsigned(v, UINT32_MAX, "u32"));
    return static_cast<std::uint32_t>(r);
  }
};
template <>
struct JsonRead<std::uint64_t> {
  static Result<std::uint64_t> read(const json& v) { return read_unsigned(v, UINT64_MAX, "u64"); }
};
template <>
struct JsonRead<double> {
  static Result<double> read(const json& v);
};

template <class T>
struct JsonRead<std::optional<T>> {
  static Result<std::optional<T>> read(const json& v) {
    if (v.is_null()) return std::optional<T>{};
    auto r = LV_TRY(read_json<T>(v));
    return std::optional<T>(std::move(r));
  }
};

template <class T>
struct JsonRead<std::vector<T>> {
  static Result<std::vector<T>> read(const json& v) {
    if (!v.is_array()) return Err(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) {
      auto r = LV_TRY(read_json<T>(e));
      out.push_back(std::move(r));
    }
    return out;
  }
};

template <class T>
struct JsonRead<std::map<std::string, T>> {
  static Result<std::map<std::string, T>> read(const json& v) {
    if (!v.is_object()) return Err(invalid_type(v, "a map"));
    std::map<std::string, T> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
      auto r = LV_TRY(read_json<T>(it.value()));
      out.emplace(it.key(), std::move(r));
    }
    return out;
  }
};

// Records: a type with `static Result<T> from_json(const json&)` reads through it.
template <class T>
requires requires(const json& j) {
  { T::from_json(j) } -> std::same_as<Result<T>>;
}
struct JsonRead<T> {
  static Result<T> read(const json& v) { return T::from_json(v); }
};

}  // namespace lumivane
