#pragma once
// How the account area writes a failed reply of the account service or the backend into
// its error texts (the pages show these and match substrings in them).
#include <string>

#include "http.hpp"

namespace lumivane {

// "401 Unauthorized"; a code without a standard phrase: "599 <unknown status code>".
std::string status_with_reason(long status);
// The reply's body as text, invalid UTF-8 replaced.
std::string error_body_text(const HttpResponse& reply);

}  // namespace lumivane
