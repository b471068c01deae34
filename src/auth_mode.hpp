#pragma once
// How Claude Code gets model access: through the maker's Bedrock tokens, or the user's own.
#include <string>

#include "app_handle.hpp"

namespace lumivane {

enum class AuthMode { Managed, Byok };

const char* auth_mode_name(AuthMode m);  // "managed", "byok"

// The stored mode; anything unreadable counts as Managed. Never fails.
AuthMode get_auth_mode(AppHandle& app);

}  // namespace lumivane
