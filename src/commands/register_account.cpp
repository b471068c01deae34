/*
 * Registers the account commands: sign-in, callback, token refresh, sign-out, user decoding, the
 * authentication mode, Bedrock tokens and the user profile. Each one runs as RunOn::Task. Each
 * reads its arguments by their JSON names through req for required arguments or opt for optional
 * ones. Each returns JSON through to_json, by wrapping a plain value in ojson, or through answer.
 */
#include "account/account_state.hpp"
#include "account/auth.hpp"
#include "account/auth_mode.hpp"
#include "account/bedrock.hpp"
#include "account/profile.hpp"
#include "commands/command_table.hpp"
#include "runtime/dispatch.hpp"

namespace lumivane {

void register_account_commands(CommandTable& t) {
  t.add("start_login", RunOn::Task,
        [](Args&, AppHandle& app) -> Result<ojson> { return ojson(start_login(app.state<AuthState>())); });

  // Uses the same AuthState object that start_login is given.
  t.add("handle_auth_callback", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto code = LV_TRY(a.req<std::string>("code"));
    auto tokens = LV_TRY(handle_auth_callback(app.state<AuthState>(), code));
    return tokens.to_json();
  });

  // Touches no program state: the refresh token comes from the page with each call.
  t.add("refresh_access_token", RunOn::Task, [](Args& a, AppHandle&) -> Result<ojson> {
    auto refresh_token = LV_TRY(a.req<std::string>("refreshToken"));
    auto tokens = LV_TRY(refresh_access_token(refresh_token));
    return tokens.to_json();
  });

  t.add("logout", RunOn::Task, [](Args&, AppHandle& app) -> Result<ojson> {
    // A Bedrock token obtained for this user must not outlive the sign-out.
    if (app.states().has<BedrockTokenState>()) clear_bedrock_token_cache(app.state<BedrockTokenState>());
    return ojson(logout());
  });

  t.add("decode_user_from_token", RunOn::Task, [](Args& a, AppHandle&) -> Result<ojson> {
    auto id_token = LV_TRY(a.req<std::string>("idToken"));
    return decode_user_from_token(id_token);
  });

  t.add("get_current_auth_mode", RunOn::Task,
        [](Args&, AppHandle& app) -> Result<ojson> { return ojson(auth_mode_name(get_auth_mode(app))); });

  t.add("set_authentication_mode", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto mode = LV_TRY(a.req<std::string>("mode"));
    return answer(set_authentication_mode(app, mode));
  });

  // Requests a new token every time, without going through BedrockTokenState. Only this command
  // accepts "expiresInSeconds".
  t.add("generate_bedrock_token", RunOn::Task, [](Args& a, AppHandle&) -> Result<ojson> {
    auto access_token = LV_TRY(a.req<std::string>("accessToken"));
    auto region = LV_TRY(a.opt<std::string>("region"));
    auto expires_in_seconds = LV_TRY(a.opt<std::uint32_t>("expiresInSeconds"));
    auto token = LV_TRY(request_bedrock_token(access_token, region, expires_in_seconds));
    return token.to_json();
  });

  // Goes through BedrockTokenState, the same state that logout clears. Its fetch options are the
  // defaults.
  t.add("get_or_generate_bedrock_token", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto access_token = LV_TRY(a.req<std::string>("accessToken"));
    auto region = LV_TRY(a.opt<std::string>("region"));
    return answer(obtain_bedrock_token(access_token, app.state<BedrockTokenState>(), region, BedrockFetchOptions{}));
  });

  t.add("update_user_profile", RunOn::Task, [](Args& a, AppHandle&) -> Result<ojson> {
    auto given_name = LV_TRY(a.req<std::string>("givenName"));
    auto family_name = LV_TRY(a.req<std::string>("familyName"));
    auto access_token = LV_TRY(a.req<std::string>("accessToken"));
    return answer(update_user_profile(given_name, family_name, access_token));
  });
}

}  // namespace lumivane
