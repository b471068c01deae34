#pragma once
// UTF-8 helpers for text that comes from outside (child output, files, servers).
#include <string>
#include <string_view>

namespace lumivane {

bool is_valid_utf8(std::string_view bytes);
// Invalid sequences become U+FFFD, as a lossy decoder does.
std::string utf8_lossy(std::string_view bytes);

}  // namespace lumivane
