#pragma once
// Completing the user's profile (first and last name) at the maker's backend.
#include <string>

#include "core/json_record.hpp"
#include "core/result.hpp"

namespace lumivane {

struct UserInfo {
  std::string id;
  std::string givenName;
  std::string familyName;

  static Result<UserInfo> from_json(const json& v);
};

struct UpdateProfileResponse {
  bool success = false;
  std::string message;
  UserInfo user;

  static Result<UpdateProfileResponse> from_json(const json& v);
};

// Trims both names (Unicode White_Space), PUTs them to "{api_base_url}/user/profile" with
// the sign-in token as bearer, and answers the name the backend now holds. Only the HTTP
// status decides success.
Result<std::string> update_user_profile(const std::string& given_name, const std::string& family_name,
                                        const std::string& access_token);

}  // namespace lumivane
