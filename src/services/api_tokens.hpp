#pragma once
// Named secrets that generated tools read at run time, kept as "settings" -> "apiTokens"
// in the store file (mode 0600 in a 0700 folder). Names are logged; values never are, and
// no error text carries one.
#include <string>

#include "core/json_record.hpp"
#include "core/result.hpp"
#include "runtime/app_handle.hpp"

namespace lumivane {

// Adds or replaces one token; every other member of "settings" is kept.
Result<void> set_api_token(AppHandle& app, const std::string& key, const std::string& value);
// The whole "apiTokens" object, {} when there is none or it is not an object.
Result<json> get_api_tokens(AppHandle& app);
// Removes one token; an unknown name is no error. Leaves "apiTokens" an object.
Result<void> delete_api_token(AppHandle& app, const std::string& key);

}  // namespace lumivane
