/*
 * Formats a status code with its reason phrase, marking codes without one, and turns a reply body
 * into lossy UTF-8 text.
 */
#include "account_http.hpp"

#include "utf8.hpp"

namespace lumivane {

std::string status_with_reason(long status) {
  std::string text = http_status_text(status);
  if (text.find(' ') == std::string::npos) text += " <unknown status code>";
  return text;
}

std::string error_body_text(const HttpResponse& reply) { return utf8_lossy(reply.body); }

}  // namespace lumivane
