#include "services/analytics_store.hpp"

#include <array>

#include "core/http.hpp"
#include "core/logger.hpp"
#include "runtime/config.hpp"
#include "runtime/store.hpp"

namespace lumivane {
namespace {

constexpr const char* kTarget = "lumivane_lib::analytics_store";

// The label members the backend receives; everything else the pages put in the label
// (a time stamp, for one) stays on this side.
constexpr std::array<const char*, 10> kDataMembers = {"softwareType", "sessionId", "mode",     "isEditing",  "success",
                                                      "toolId",       "version",   "platform", "claudePath", "message"};

// {"enabled": <bool>}: the form older versions wrote.
std::optional<bool> legacy_consent(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find("enabled");
  if (it == value.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// Store file hiding: the file's name starts with ".", which is all that hidden means on
// this platform, so reads and writes of the consent have nothing more to do.

}  // namespace

const char* analytics_state_name(AnalyticsConsent c) {
  switch (c) {
    case AnalyticsConsent::Given:
      return "enabled";
    case AnalyticsConsent::Refused:
      return "disabled";
    case AnalyticsConsent::NotAnswered:
      return "unset";
  }
  return "unset";
}

Result<AnalyticsConsent> read_analytics_consent(AppHandle& app) {
  auto store = LV_TRY(app.store(kStoreFileName));
  auto settings = store->get("settings");
  if (!settings || !settings->is_object()) return AnalyticsConsent::NotAnswered;
  auto it = settings->find("analytics");
  if (it == settings->end()) return AnalyticsConsent::NotAnswered;
  if (it->is_boolean()) return it->get<bool>() ? AnalyticsConsent::Given : AnalyticsConsent::Refused;
  auto legacy = legacy_consent(*it);
  if (!legacy) return AnalyticsConsent::NotAnswered;

  log_info(kTarget, "Migrating analytics from old nested format to new boolean format");
  // Rewrite only what is still the old form: a writer that stored a plain boolean since
  // our read keeps its answer.
  store->update("settings", [](json& s) {
    if (!s.is_object()) return;
    auto a = s.find("analytics");
    if (a == s.end()) return;
    if (auto v = legacy_consent(*a)) *a = *v;
  });
  // The answer stands without the rewrite; the next read tries again.
  if (auto saved = store->save(); !saved) {
    log_warn(kTarget, "Failed to save the migrated analytics consent: {}", saved.error());
  }
  return *legacy ? AnalyticsConsent::Given : AnalyticsConsent::Refused;
}

Result<void> write_analytics_consent(AppHandle& app, bool enabled) {
  auto store = LV_TRY(app.store(kStoreFileName));
  return store->change_and_save("settings", [enabled](json& s) {
    if (!s.is_object()) s = json::object();
    s["analytics"] = enabled;
  });
}

std::optional<json> analytics_event_body(const std::string& category, const std::optional<std::string>& label) {
  json parsed = json::object();
  if (label) {
    if (auto r = parse_json_strict(*label)) parsed = std::move(r).value();
  }
  if (!parsed.is_object()) return std::nullopt;
  auto user = parsed.find("userId");
  if (user == parsed.end() || !user->is_string() || user->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  json data = json::object();
  for (const char* name : kDataMembers) {
    if (auto m = parsed.find(name); m != parsed.end()) data[name] = *m;
  }
  json body = json::object();
  body["userId"] = *user;
  body["eventType"] = category;
  body["data"] = std::move(data);
  return body;
}

Result<void> send_analytics_event(AppHandle& app, const std::string& category, const std::string& /*action*/,
                                  const std::optional<std::string>& label, std::optional<std::int32_t> /*value*/,
                                  const std::optional<std::string>& access_token) {
  auto consent = LV_TRY(read_analytics_consent(app));
  // The start of a signed-in user is counted whatever the consent.
  if (consent != AnalyticsConsent::Given && category != "app_launch") return {};

  auto body = analytics_event_body(category, label);
  if (!body) {
    log_warn(kTarget, "Analytics event skipped - no user ID provided (user not authenticated)");
    return {};
  }
  AppConfig config = load_app_config();
  if (!access_token || access_token->empty()) {
    log_warn(kTarget, "Analytics event skipped - no access token provided (user not authenticated)");
    return {};
  }
  // Joined as they are: the configured base decides its own trailing slash.
  auto reply = http_send_json("POST", config.api_base_url + "/analytics", dump_json(*body), *access_token);
  if (!reply) {
    log_error(kTarget, "Failed to send analytics event: {}", reply.error());
  } else if (!reply->success()) {
    log_error(kTarget, "Analytics request failed with status: {}", reply->status_text());
  }
  return {};
}

}  // namespace lumivane
