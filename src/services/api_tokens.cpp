#include "services/api_tokens.hpp"

#include <functional>

#include "core/logger.hpp"
#include "runtime/store.hpp"

namespace lumivane {
namespace {

constexpr const char* kTarget = "lumivane_lib::commands";

// Changes "settings" -> "apiTokens" under the store's lock and saves (a failed save takes
// the change back). Members of the
// wrong type are replaced by objects, as every writer of "settings" does.
Result<void> change_tokens(AppHandle& app, const std::function<void(json& tokens)>& change) {
  auto store = LV_TRY(app.store(kStoreFileName), "Failed to get store: ");
  auto change_settings = [&](json& settings) {
    if (!settings.is_object()) settings = json::object();
    json& tokens = settings["apiTokens"];
    if (!tokens.is_object()) tokens = json::object();
    change(tokens);
  };
  LV_TRY_VOID(store->change_and_save("settings", change_settings), "Failed to save store: ");
  return {};
}

}  // namespace

Result<void> set_api_token(AppHandle& app, const std::string& key, const std::string& value) {
  log_info(kTarget, "Setting API token: {}", key);
  return change_tokens(app, [&](json& tokens) { tokens[key] = value; });
}

Result<json> get_api_tokens(AppHandle& app) {
  log_info(kTarget, "Getting API tokens");
  auto store = LV_TRY(app.store(kStoreFileName), "Failed to get store: ");
  auto settings = store->get("settings");
  if (settings && settings->is_object()) {
    auto it = settings->find("apiTokens");
    if (it != settings->end() && it->is_object()) return *it;
  }
  return json::object();
}

Result<void> delete_api_token(AppHandle& app, const std::string& key) {
  log_info(kTarget, "Deleting API token: {}", key);
  return change_tokens(app, [&](json& tokens) { tokens.erase(key); });
}

}  // namespace lumivane
