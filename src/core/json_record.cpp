#include "core/json_record.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace lumivane {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Builds the document like nlohmann's own DOM parser, but stops at the first container
// nested deeper than kMaxJsonDepth and (unless told otherwise) at a key given twice in one
// object, where nlohmann would silently keep the last one.
template <class J>
class StrictSax {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  explicit StrictSax(bool allow_duplicates) : allow_duplicates_(allow_duplicates) {}

  J root;
  std::string error;

  bool null() { return put(J(nullptr)); }
  bool boolean(bool v) { return put(J(v)); }
  bool number_integer(number_integer_t v) { return put(J(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(J(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(J(v)); }
  bool string(string_t& v) { return put(J(std::move(v))); }
  bool binary(binary_t& v) { return put(J::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(J::object()); }
  bool key(string_t& k) {
    Frame& f = stack_.back();
    if (!allow_duplicates_ && !f.keys.insert(k).second) {
      error = "duplicate field `" + k + "`";
      return false;
    }
    f.key = std::move(k);
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(J::array()); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    // nlohmann's message quotes the input; keep only where it broke.
    error_position = position;
    return false;
  }

  std::size_t error_position = 0;

 private:
  bool open(J&& container) {
    if (stack_.size() >= kMaxJsonDepth) {
      error = "invalid JSON: nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
      return false;
    }
    J* node = put_container(std::move(container));
    if (!node) return false;
    stack_.push_back(Frame{node, {}, {}});
    return true;
  }

  struct Frame {
    J* node;
    std::set<string_t> keys;
    string_t key;
  };
  bool put(J&& v) { return put_container(std::move(v)) != nullptr; }
  J* put_container(J&& v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Frame& f = stack_.back();
    if (f.node->is_object()) {
      auto& slot = (*f.node)[f.key];
      slot = std::move(v);
      return &slot;
    }
    f.node->push_back(std::move(v));
    return &f.node->back();
  }
  std::vector<Frame> stack_;
  bool allow_duplicates_;
};

// nlohmann counts the bytes read, including the one that broke the parse.
std::string line_and_column(std::string_view text, std::size_t position) {
  std::size_t end = std::min(position == 0 ? 0 : position - 1, text.size());
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "at line " + std::to_string(line) + " column " + std::to_string(column);
}

// The code unit of the escape \uXXXX that starts at `at`, or -1 when none starts there.
int escaped_code_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int value = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

bool is_high_surrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A string may hold half of a surrogate pair as an escape (\ud83d of an emoji cut by a
// slice); the parser refuses that outright. Each unpaired half becomes the escape of U+FFFD,
// as a broken UTF-8 sequence does, and the rest of the text is kept. A backslash is only
// valid inside a string, so walking the escapes needs no track of where strings are. The
// text keeps its length: a syntax error still names the right column. Nothing is copied
// when every surrogate escape is paired.
std::optional<std::string> replace_unpaired_surrogate_escapes(std::string_view text) {
  std::optional<std::string> out;
  for (std::size_t at = text.find('\\'); at != std::string_view::npos; at = text.find('\\', at)) {
    const int unit = escaped_code_unit(text, at);
    if (unit < 0) {
      at += 2;  // any other escape, an escaped backslash among them
      continue;
    }
    if (is_high_surrogate(unit) && is_low_surrogate(escaped_code_unit(text, at + 6))) {
      at += 12;
      continue;
    }
    if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      if (!out) out.emplace(text);
      out->replace(at + 2, 4, "fffd");
    }
    at += 6;
  }
  return out;
}

template <class J>
Result<J> parse_strict(std::string_view text, bool lenient = false) {
  if (text.substr(0, kBom.size()) == kBom) {
    if (!lenient) return Err("invalid JSON: byte order mark");
    text.remove_prefix(kBom.size());
  }
  std::optional<std::string> repaired;
  if (lenient) {
    repaired = replace_unpaired_surrogate_escapes(text);
    if (repaired) text = *repaired;
  }
  StrictSax<J> sax(lenient);
  bool ok = false;
  try {
    ok = J::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true, false);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) {
    if (sax.error.empty()) sax.error = "invalid JSON " + line_and_column(text, sax.error_position);
    return Err(std::move(sax.error));
  }
  return std::move(sax.root);
}

}  // namespace

Result<json> parse_json_strict(std::string_view text) { return parse_strict<json>(text); }
Result<ojson> parse_ojson_strict(std::string_view text) { return parse_strict<ojson>(text); }
Result<json> parse_json_lenient(std::string_view text) { return parse_strict<json>(text, true); }

std::string dump_json(const json& value, int indent) {
  return value.dump(indent, ' ', false, json::error_handler_t::replace);
}
std::string dump_json(const ojson& value, int indent) {
  return value.dump(indent, ' ', false, ojson::error_handler_t::replace);
}

namespace {
void write_indented(std::string& out, const json& v, std::size_t level) {
  if (!v.is_structured() || v.empty() || level >= kIndentedLevels) {
    out += dump_json(v);
    return;
  }
  const bool object = v.is_object();
  out += object ? '{' : '[';
  bool first = true;
  for (auto it = v.begin(); it != v.end(); ++it) {
    out += first ? "\n" : ",\n";
    first = false;
    out.append((level + 1) * 2, ' ');
    if (object) {
      out += dump_json(json(it.key()));
      out += ": ";
    }
    write_indented(out, it.value(), level + 1);
  }
  out += '\n';
  out.append(level * 2, ' ');
  out += object ? '}' : ']';
}
}  // namespace

std::string dump_json_indented(const json& value) {
  std::string out;
  write_indented(out, value, 0);
  return out;
}

std::string json_kind(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer";
    case json::value_t::number_float:
      return "floating point";
    case json::value_t::string:
      return "string";
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const json& v, std::string_view expected) {
  return "invalid type: " + json_kind(v) + ", expected " + std::string(expected);
}

Result<std::string> JsonRead<std::string>::read(const json& v) {
  if (!v.is_string()) return Err(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<bool> JsonRead<bool>::read(const json& v) {
  if (!v.is_boolean()) return Err(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Result<double> JsonRead<double>::read(const json& v) {
  if (!v.is_number()) return Err(invalid_type(v, "f64"));
  return v.get<double>();
}

Result<std::int64_t> read_integer(const json& v, std::int64_t min, std::int64_t max, std::string_view name) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(max))
      return Err("invalid value: integer out of range, expected " + std::string(name));
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < min || i > max) return Err("invalid value: integer out of range, expected " + std::string(name));
    return i;
  }
  return Err(invalid_type(v, name));
}

Result<std::uint64_t> read_unsigned(const json& v, std::uint64_t max, std::string_view name) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > max) return Err("invalid value: integer out of range, expected " + std::string(name));
    return u;
  }
  if (v.is_number_integer()) {
    // Parsed text stores non-negative numbers as unsigned, but a value built in code from a
    // signed integer (900) is signed and still in range.
    auto i = v.get<std::int64_t>();
    if (i < 0 || static_cast<std::uint64_t>(i) > max) {
      return Err("invalid value: integer out of range, expected " + std::string(name));
    }
    return static_cast<std::uint64_t>(i);
  }
  return Err(invalid_type(v, name));
}

RecordReader::RecordReader(const json& value, std::string_view what, std::size_t array_len)
    : value_(value), array_len_(array_len) {
  if (value.is_object()) {
    array_len_ = 0;
    return;
  }
  if (array_len > 0 && value.is_array()) {
    if (value.size() < array_len) {
      not_a_record_ = "invalid length " + std::to_string(value.size()) + ", expected " + std::string(what) + " with " +
                      std::to_string(array_len) + " elements";
    } else if (value.size() > array_len) {
      not_a_record_ = "invalid length " + std::to_string(value.size()) + ", expected fewer elements in array";
    }
    return;
  }
  not_a_record_ = invalid_type(value, what);
}

Result<const json*> RecordReader::next(std::string_view key) {
  if (!not_a_record_.empty()) return Err(not_a_record_);
  if (array_len_ > 0) {
    std::size_t i = index_++;
    return i < value_.size() ? &value_[i] : nullptr;
  }
  auto it = value_.find(key);
  return it == value_.end() ? nullptr : &*it;
}

void RecordReader::missing(std::string_view key) {
  if (missing_.empty()) missing_ = "missing field `" + std::string(key) + "`";
}

Result<void> RecordReader::finish() const {
  if (!not_a_record_.empty()) return Err(not_a_record_);
  if (!missing_.empty()) return Err(missing_);
  return {};
}

}  // namespace lumivane
