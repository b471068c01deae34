/*
 * Parses the backend's profile-update reply into UserInfo and UpdateProfileResponse records, and
 * sends a trimmed first and last name to the backend. update_user_profile rejects empty names
 * before any request and PUTs them as a JSON body. A non-success status becomes an error text
 * carrying the status and the reply body. Otherwise the reply is parsed and the answer is the
 * given and family name of the returned user, joined by a space.
 */
#include "account/profile.hpp"

#include "account/account_http.hpp"
#include "core/http.hpp"
#include "core/logger.hpp"
#include "core/text.hpp"
#include "runtime/config.hpp"

namespace lumivane {
namespace {

constexpr const char* kTarget = "lumivane_lib::profile";
}  // namespace

Result<UserInfo> UserInfo::from_json(const json& v) {
  // Each required field is read in turn, and the first missing or mistyped one ends the parse
  // through LV_TRY.
  RecordReader r(v, "struct UserInfo");
  UserInfo u;
  u.id = LV_TRY(r.req<std::string>("id"));
  u.givenName = LV_TRY(r.req<std::string>("givenName"));
  u.familyName = LV_TRY(r.req<std::string>("familyName"));
  LV_TRY_VOID(r.finish());
  return u;
}

Result<UpdateProfileResponse> UpdateProfileResponse::from_json(const json& v) {
  RecordReader r(v, "struct UpdateProfileResponse");
  UpdateProfileResponse p;
  p.success = LV_TRY(r.req<bool>("success"));
  p.message = LV_TRY(r.req<std::string>("message"));
  p.user = LV_TRY(r.req<UserInfo>("user"));
  LV_TRY_VOID(r.finish());
  return p;
}

Result<std::string> update_user_profile(const std::string& given_name, const std::string& family_name,
                                        const std::string& access_token) {
  log_info(kTarget, "Updating user profile: {} {}", given_name, family_name);
  // Trimming comes before the emptiness checks, so a name made only of spaces, such as "  ",
  // becomes "" and is rejected without any request.
  const std::string given = trim_unicode(given_name);
  const std::string family = trim_unicode(family_name);
  if (given.empty()) return Err("First name cannot be empty");
  if (family.empty()) return Err("Last name cannot be empty");

  const std::string url = load_app_config().api_base_url + "/user/profile";
  log_info(kTarget, "Calling profile update API: {}", url);

  ojson body = ojson::object();
  body["givenName"] = given;
  body["familyName"] = family;
  // A failure to send at all gets the prefix "Failed to call profile update API: ", which keeps it
  // apart from a status failure below.
  auto reply = LV_TRY(http_send_json("PUT", url, dump_json(body), access_token, /*keep_status_on_body_failure=*/true),
                      "Failed to call profile update API: ");
  if (!reply.success()) {
    const std::string status = status_with_reason(reply.status);
    const std::string text = error_body_text(reply);
    log_error(kTarget, "Profile update failed with status {}: {}", status, text);
    // For example: "Failed to update profile (status 401 Unauthorized): <reply body>".
    return Err("Failed to update profile (status " + status + "): " + text);
  }
  auto parsed = LV_TRY(reply_json(reply), "Failed to parse profile update response: ");
  auto answer = LV_TRY(UpdateProfileResponse::from_json(parsed), "Failed to parse profile update response: ");

  const UserInfo& user = answer.user;
  log_info(kTarget, "Successfully updated profile for user: {} {}", user.givenName, user.familyName);
  // The answer is built from the backend's user record, not from the trimmed inputs, so it shows
  // the name the backend stored.
  return user.givenName + " " + user.familyName;
}

}  // namespace lumivane
