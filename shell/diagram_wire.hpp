#pragma once
// What the program and its diagram process say to each other: one JSON text per line, each way.
//   program -> process: {"id": 7, "source": "graph TD ...", "dark": false, "scale": 2, "width": 700}
//                       (width: the CSS pixels of the row a diagram that takes its box's width
//                       is laid out in; 0 for the page's own)
//   process -> program: {"ready": true} once its page is up, then for each drawing
//                       {"id": 7, "png": "<base64>", "width": 120, "height": 40, "scale": 2}
//                       (width and height in the diagram's own pixels; the picture has
//                       width x scale by height x scale), or {"id": 7, "refused": "why"}
//                       (too large to draw), or {"id": 7, "error": "the diagram's own error"}.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"
#include "core/result.hpp"

namespace lumivane::shell {

// The argument that starts the program as its own diagram process.
inline constexpr const char* kDiagramProcessArg = "--diagram-process";
// With it: no GPU path (the program itself found no usable render node).
inline constexpr const char* kDiagramSoftwareArg = "--software";

// The longest line each side reads, and so the longest each side writes: a line the other side
// would refuse ends that side as a fault, so the program answers a diagram whose ask is longer
// "too long" without sending it (JSON escapes a control character in six bytes: a source of
// at most kMaxDiagramSource bytes may not fit), and the process answers a picture past its
// bound as refused.
inline constexpr std::size_t kMaxAskLine = 1u << 20;
// A picture's PNG, at most this many bytes, in base64 with its sizes.
inline constexpr std::size_t kMaxPngBytes = 8u << 20;
inline constexpr std::size_t kMaxAnswerLine = 16u << 20;
static_assert((kMaxPngBytes + 2) / 3 * 4 + 4096 < kMaxAnswerLine);

// Splits what a stream delivers into lines. A line longer than `max_line` bytes is an error,
// and the reader stays failed: the other side is not speaking this protocol.
class LineReader {
 public:
  explicit LineReader(std::size_t max_line) : max_line_(max_line) {}

  // The lines completed by `bytes`, without their line ends.
  Result<std::vector<std::string>> feed(std::string_view bytes);

 private:
  std::size_t max_line_;
  std::string partial_;
  bool failed_ = false;
};

// One drawing the program asks for.
struct DiagramAsk {
  unsigned long long id = 0;
  std::string source;
  bool dark = false;
  double scale = 1;
  double width = 0;
};

std::string encode_ask(const DiagramAsk& ask);
Result<DiagramAsk> decode_ask(std::string_view line);

// One line from the process, read: `ready`, or the answer to drawing `id`, which is
// what the page is given (a picture or a refusal), or the diagram's own error.
struct DiagramReply {
  bool ready = false;
  unsigned long long id = 0;
  Result<ojson> answer = ojson::object();
};

Result<DiagramReply> decode_reply(std::string_view line);

}  // namespace lumivane::shell
