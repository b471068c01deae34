/*
 * Stores and reads the authentication mode as a string under "settings" in the store file. Reading
 * falls back to Managed on any problem, and set_authentication_mode validates, saves, and on a
 * switch to byok empties the cached Bedrock token.
 */
#include "account/auth_mode.hpp"

#include "account/account_state.hpp"
#include "account/bedrock.hpp"
#include "core/logger.hpp"
#include "runtime/store.hpp"

namespace lumivane {
namespace {
constexpr const char* kTarget = "lumivane_lib::auth_mode";
}

const char* auth_mode_name(AuthMode m) { return m == AuthMode::Byok ? "byok" : "managed"; }
const char* auth_mode_display_name(AuthMode m) { return m == AuthMode::Byok ? "Byok" : "Managed"; }

std::optional<AuthMode> parse_auth_mode(std::string_view text) {
  if (text == "managed") return AuthMode::Managed;
  if (text == "byok") return AuthMode::Byok;
  return std::nullopt;
}

// Every fallback, from a missing store to a non-string value, gives Managed; only an unknown
// string is logged.
AuthMode get_auth_mode(AppHandle& app) {
  auto store = app.store(kStoreFileName);
  if (!store) return AuthMode::Managed;
  auto settings = (*store)->get("settings");
  if (!settings || !settings->is_object()) return AuthMode::Managed;
  auto it = settings->find("authMode");
  if (it == settings->end() || !it->is_string()) return AuthMode::Managed;
  const auto& value = it->get_ref<const std::string&>();
  if (auto m = parse_auth_mode(value)) return *m;
  log_warn(kTarget, "Unknown auth mode: {}, defaulting to Managed", value);
  return AuthMode::Managed;
}

Result<void> save_auth_mode(AppHandle& app, AuthMode mode) {
  auto store = LV_TRY(app.store(kStoreFileName), "Failed to access store: ");
  auto change = [&](json& settings) {
    // A "settings" value that is not an object is replaced by an empty one, dropping it.
    if (!settings.is_object()) settings = json::object();
    settings["authMode"] = auth_mode_name(mode);
  };
  LV_TRY_VOID(store->change_and_save("settings", change), "Failed to save auth mode: ");
  log_info(kTarget, "Authentication mode set to: {}", auth_mode_display_name(mode));
  return {};
}

Result<void> set_authentication_mode(AppHandle& app, const std::string& mode) {
  auto m = parse_auth_mode(mode);
  if (!m) return Err("Invalid authentication mode: " + mode);
  // A failed save returns before the cache is touched.
  LV_TRY_VOID(save_auth_mode(app, *m));
  if (*m == AuthMode::Byok) {
    log_info(kTarget, "Switching to BYOK mode, clearing Bedrock token cache");
    // Cleared only when that state is registered; the clear waits on the token lock, so a request
    // in progress finishes first.
    if (app.states().has<BedrockTokenState>()) clear_bedrock_token_cache(app.state<BedrockTokenState>());
  }
  return {};
}

}  // namespace lumivane
