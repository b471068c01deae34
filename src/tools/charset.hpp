#pragma once
// Text bodies of the public tool library in the encoding their server declares, turned into
// the UTF-8 a tool folder holds.
#include <string>
#include <string_view>

namespace lumivane {

// The bytes written for a fetched file: a text/* body (or one without a content type) is
// decoded by its byte-order mark, else its charset (UTF-8 when none or unknown), invalid
// sequences becoming U+FFFD, and written as UTF-8 without a mark; any other body is kept
// byte for byte.
std::string library_file_bytes(std::string_view body, std::string_view content_type);

}  // namespace lumivane
