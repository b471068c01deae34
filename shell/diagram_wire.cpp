/*
 * Splits what arrives on either side's stream into lines, and turns asks and answers to and from
 * their one-line JSON texts. LineReader keeps the unended part of a line between feeds and stays
 * failed once a line passes its bound. encode_ask writes one ask per line. decode_ask checks each
 * field's type and range before building a DiagramAsk. decode_reply reads either a ready line or
 * the answer to one id: a picture, a refusal or the diagram's own error.
 */
#include "shell/diagram_wire.hpp"

#include <cmath>

namespace lumivane::shell {

// A line's length counts its pieces across feeds, without its line end: with max_line 4, feeding
// "ab" then "cde\n" fails, as 2 + 3 > 4.
Result<std::vector<std::string>> LineReader::feed(std::string_view bytes) {
  if (failed_) return Err("the diagram process's answer is not in lines");
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    auto end = bytes.find('\n');
    auto part = bytes.substr(0, end);
    if (partial_.size() + part.size() > max_line_) {
      failed_ = true;
      partial_.clear();
      return Err("a line from the diagram process is too long");
    }
    partial_.append(part);
    // With no line end, the rest waits in partial_ for the next feed.
    if (end == std::string_view::npos) break;
    lines.push_back(std::move(partial_));
    partial_.clear();
    bytes.remove_prefix(end + 1);
  }
  return lines;
}

std::string encode_ask(const DiagramAsk& ask) {
  ojson line{{"id", ask.id}, {"source", ask.source}, {"dark", ask.dark}, {"scale", ask.scale}, {"width", ask.width}};
  return dump_json(line) + "\n";
}

namespace {

bool positive_number(const json& value) {
  return value.is_number() && std::isfinite(value.get<double>()) && value.get<double>() > 0;
}

}  // namespace

Result<DiagramAsk> decode_ask(std::string_view line) {
  auto value = LV_TRY(parse_json_strict(line));
  // Width may be 0 (the page's own width), but scale must be above 0, and both must be finite.
  if (!value.is_object() || !value["id"].is_number_unsigned() || !value["source"].is_string() ||
      !value["dark"].is_boolean() || !positive_number(value["scale"]) || !value["width"].is_number() ||
      !std::isfinite(value["width"].get<double>()) || value["width"].get<double>() < 0)
    return Err("not a drawing asked for");
  return DiagramAsk{value["id"].get<unsigned long long>(), value["source"].get<std::string>(),
                    value["dark"].get<bool>(), value["scale"].get<double>(), value["width"].get<double>()};
}

Result<DiagramReply> decode_reply(std::string_view line) {
  auto value = LV_TRY(parse_json_strict(line));
  if (!value.is_object()) return Err("not an answer");
  DiagramReply reply;
  // A line holding "ready" is read as ready whatever else it holds, and needs no id.
  if (value.contains("ready")) {
    reply.ready = true;
    return reply;
  }
  if (!value["id"].is_number_unsigned()) return Err("an answer to no drawing");
  reply.id = value["id"].get<unsigned long long>();
  if (value["png"].is_string()) {
    if (!positive_number(value["width"]) || !positive_number(value["height"]) || !positive_number(value["scale"]))
      return Err("a picture of no size");
    reply.answer = ojson{{"png", value["png"].get<std::string>()},
                         {"width", value["width"].get<double>()},
                         {"height", value["height"].get<double>()},
                         {"scale", value["scale"].get<double>()}};
  } else if (value["refused"].is_string()) {
    reply.answer = ojson{{"refused", value["refused"].get<std::string>()}};
  } else if (value["error"].is_string()) {
    // The diagram's own error is an Err answer to that id, not a fault of the line.
    reply.answer = Err(value["error"].get<std::string>());
  } else {
    return Err("an answer with no drawing");
  }
  return reply;
}

}  // namespace lumivane::shell
