#pragma once
// The user's consent to usage analytics, kept as "settings" -> "analytics" in the store
// file, and the usage events sent to the backend's "/analytics" path.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json_record.hpp"
#include "core/result.hpp"
#include "runtime/app_handle.hpp"

namespace lumivane {

enum class AnalyticsConsent { Given, Refused, NotAnswered };

// The pages' three words: "enabled", "disabled", "unset".
const char* analytics_state_name(AnalyticsConsent c);

// A boolean is the consent; the older object form {"enabled": <bool>} is read as that
// boolean and written back as the plain boolean. Anything else reads as not answered, so
// a value of an unknown form never lets an event out. Errors are the store's own texts.
Result<AnalyticsConsent> read_analytics_consent(AppHandle& app);
Result<void> write_analytics_consent(AppHandle& app, bool enabled);

// The request body: {"data": {...}, "eventType": category, "userId": ...}, members in byte
// order. Answers nothing when the label carries no non-empty string "userId". The label is
// JSON text from the page; text that is not JSON counts as an empty object.
std::optional<json> analytics_event_body(const std::string& category, const std::optional<std::string>& label);

// Sends one event when the stored consent allows it, or always for "app_launch". Delivery
// failures are only logged; the only error is a store that cannot be opened.
Result<void> send_analytics_event(AppHandle& app, const std::string& category, const std::string& action,
                                  const std::optional<std::string>& label, std::optional<std::int32_t> value,
                                  const std::optional<std::string>& access_token);

}  // namespace lumivane
