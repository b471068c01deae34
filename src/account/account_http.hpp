#pragma once
// How the account area writes a failed reply of the account service or the backend into
// its error texts (the pages show these and match substrings in them).
#include <string>

#include "core/http.hpp"
#include "core/json_record.hpp"
#include "core/result.hpp"

namespace lumivane {

// "401 Unauthorized"; a code without a standard phrase: "599 <unknown status code>".
std::string status_with_reason(long status);
// The error reply's body as text, invalid UTF-8 replaced; "Unknown error" when the body
// could not be read (the status still decides what the failure means).
std::string error_body_text(const HttpResponse& reply);
// A successful reply's body as JSON (strict reader); a body that could not be read fails
// with the client's description.
Result<json> reply_json(const HttpResponse& reply);

}  // namespace lumivane
