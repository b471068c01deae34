// Every reader of text from outside the program (pages, files on disk, Claude Code's output,
// the update host) on arbitrary bytes. The first byte picks the reader; the rest is its
// input. Besides not crashing, each reader keeps the promise its callers rely on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "claude/stream_translation.hpp"
#include "core/http.hpp"
#include "core/json_record.hpp"
#include "core/minisign.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "services/updater.hpp"
#include "tools/storage.hpp"
#include "tools/tool_records.hpp"

namespace {

using namespace lumivane;

void check(bool ok) {
  if (!ok) std::abort();
}

void json_records(std::string_view text) {
  auto j = parse_json_strict(text);
  if (!j) return;
  (void)GeneratedTool::from_json(*j);
  (void)ToolMetadata::from_json(*j);
  // Written JSON never throws, whatever the strings hold.
  (void)dump_json(*j);
  (void)dump_json(*j, 2);
}

void stream_lines(std::string_view text) {
  (void)tool_metadata_in_text(text);
  auto j = parse_json_strict(text);
  if (!j) return;
  (void)extract_session_id(*j);
  (void)extract_tool_metadata(*j);
  (void)dump_json(convert_stream_message(*j));
}

void rfc3339_times(std::string_view text) {
  auto t = parse_rfc3339(text);
  if (!t) return;
  // What we write reads back as the same instant.
  auto again = parse_rfc3339(rfc3339(*t));
  check(again.ok() && *again == *t);
}

void utf8(std::string_view bytes) {
  std::string lossy = utf8_lossy(bytes);
  check(is_valid_utf8(lossy));
  if (is_valid_utf8(bytes)) check(lossy == bytes);
  (void)to_lower_unicode(lossy);
  (void)trim_unicode(lossy);
}

void percent(std::string_view text) {
  (void)percent_decode(text, false);
  (void)percent_decode(text, true);
}

void minisign_files(std::string_view text) {
  (void)MinisignSignature::parse(text);
  (void)MinisignSignature::from_base64_file(text);
  (void)MinisignPublicKey::parse(text);
  (void)MinisignPublicKey::from_base64_file(text);
}

void versions(std::string_view text) {
  auto v = SemVer::parse(text);
  if (!v) return;
  auto again = SemVer::parse(v->text());
  check(again.ok() && *again == *v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 8) {
    case 0:
      json_records(text);
      break;
    case 1:
      stream_lines(text);
      break;
    case 2:
      (void)parse_metadata_text(text);
      break;
    case 3:
      rfc3339_times(text);
      break;
    case 4:
      utf8(text);
      break;
    case 5:
      percent(text);
      break;
    case 6:
      minisign_files(text);
      break;
    case 7:
      versions(text);
      break;
  }
  return 0;
}
