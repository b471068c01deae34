/*
 * Turns replies of the account requests into error texts or JSON. A body the client could not read
 * becomes a fixed text or an error, never partial bytes.
 */
#include "account/account_http.hpp"

#include "core/utf8.hpp"

namespace lumivane {

std::string status_with_reason(long status) {
  std::string text = http_status_text(status);
  // A text with no space after the code lacks a reason phrase, e.g. 599.
  if (text.find(' ') == std::string::npos) text += " <unknown status code>";
  return text;
}

std::string error_body_text(const HttpResponse& reply) {
  if (reply.body_error) return "Unknown error";
  return utf8_lossy(reply.body);
}

Result<json> reply_json(const HttpResponse& reply) {
  if (reply.body_error) return Err(*reply.body_error);
  return parse_json_strict(reply.body);
}

}  // namespace lumivane
