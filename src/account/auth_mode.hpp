#pragma once
// How Claude Code gets model access: through the maker's Bedrock tokens, or the user's own.
// The mode lives only in the store file ("settings" -> "authMode"), so every reader sees the
// latest change.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "runtime/app_handle.hpp"

namespace lumivane {

enum class AuthMode { Managed, Byok };

const char* auth_mode_name(AuthMode m);          // "managed", "byok"
const char* auth_mode_display_name(AuthMode m);  // "Managed", "Byok" (log lines)
// Exactly "managed" or "byok"; nothing else.
std::optional<AuthMode> parse_auth_mode(std::string_view text);

// The stored mode; anything unreadable counts as Managed. Never fails.
AuthMode get_auth_mode(AppHandle& app);

// Writes "settings" -> "authMode", keeping the other members, and saves the store.
Result<void> save_auth_mode(AppHandle& app, AuthMode mode);

// The command's work: validate, store, and on byok empty the Bedrock token cache (after
// any token request in progress has finished).
Result<void> set_authentication_mode(AppHandle& app, const std::string& mode);

}  // namespace lumivane
