/*
 * Implements sign-in with PKCE at the account service. start_login draws a verifier, keeps it in
 * AuthState and answers the authorization address carrying its challenge; handle_auth_callback
 * then takes that verifier out and posts it with the returned code to the token endpoint.
 * refresh_access_token posts a refresh token to the same endpoint and needs no state. Both token
 * replies pass through parse_token_reply and become AuthTokens. decode_id_token splits a JWT and
 * reads display claims from its payload without checking any signature.
 */
#include "account/auth.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include "account/account_http.hpp"
#include "core/crypto.hpp"
#include "core/http.hpp"
#include "core/logger.hpp"

namespace lumivane {
namespace {

constexpr const char* kTarget = "lumivane_lib::auth";

bool is_base64url_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The reason a strict decode failed, by position only: the text may be a credential.
std::string base64url_failure(std::string_view text) {
  // Called only after the strict decode failed, so the checks narrow the cause in order: a bad
  // character first, then a length no input can have (4n+1 characters carry too few bits for a
  // byte), else stray bits in the last character. E.g. "AB" has 12 bits, of which 8 form a byte;
  // the 4 left over come from 'B' and are not zero, so the answer is "invalid last character at
  // offset 1".
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_base64url_char(text[i])) return "invalid character at offset " + std::to_string(i);
  }
  if (text.size() % 4 == 1) return "invalid length " + std::to_string(text.size());
  return "invalid last character at offset " + std::to_string(text.size() - 1) + " (non-zero trailing bits)";
}

Result<OidcTokenResponse> parse_token_reply(const HttpResponse& r) {
  // Both failures get the same prefix: an unreadable body or non-JSON, and JSON that is not a
  // valid token record.
  auto v = LV_TRY(reply_json(r), "Failed to parse token response: ");
  return LV_TRY(OidcTokenResponse::from_json(v), "Failed to parse token response: ");
}

// A claim that is absent, not a string, or read from a payload that is not an object all count as
// missing.
std::optional<std::string> string_claim(const json& claims, const char* name) {
  if (!claims.is_object()) return std::nullopt;
  auto it = claims.find(name);
  if (it == claims.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  return base64_encode(bytes, Base64::UrlSafeNoPadding);
}

Result<std::string> base64url_decode(std::string_view text) {
  auto out = base64_decode(text, Base64::UrlSafeNoPadding);
  if (!out) return Err(base64url_failure(text));
  return std::move(*out);
}

// The challenge hashes the verifier's text, the 43 characters, not the random bytes behind them.
std::string pkce_challenge(std::string_view verifier) { return base64url_encode(sha256(verifier)); }

PkcePair pkce_pair_from_bytes(std::span<const std::uint8_t, 32> bytes) {
  PkcePair p;
  // 32 bytes are 256 bits, so 43 characters: 42 carry 6 bits each, and the last carries the
  // remaining 4.
  p.verifier = base64url_encode(bytes);
  p.challenge = pkce_challenge(p.verifier);
  return p;
}

PkcePair generate_pkce_pair() {
  std::array<std::uint8_t, 32> bytes{};
  random_bytes(bytes);
  PkcePair p = pkce_pair_from_bytes(bytes);
  // Only the raw bytes are wiped here; the verifier text in the returned pair still holds the
  // secret.
  wipe(bytes);
  return p;
}

Result<OidcTokenResponse> OidcTokenResponse::from_json(const json& v) {
  RecordReader r(v, "struct OidcTokenResponse", 5);
  OidcTokenResponse t;
  t.access_token = LV_TRY(r.req<std::string>("access_token"));
  t.token_type = LV_TRY(r.req<std::string>("token_type"));
  t.expires_in = LV_TRY(r.opt<std::uint64_t>("expires_in"));
  t.refresh_token = LV_TRY(r.opt<std::string>("refresh_token"));
  t.id_token = LV_TRY(r.opt<std::string>("id_token"));
  LV_TRY_VOID(r.finish());
  return t;
}

ojson AuthTokens::to_json() const {
  ojson o = ojson::object();
  o["access_token"] = access_token;
  // Absent tokens are written as JSON null rather than left out, so the stored record always has
  // all four members.
  o["refresh_token"] = refresh_token ? ojson(*refresh_token) : ojson(nullptr);
  o["id_token"] = id_token ? ojson(*id_token) : ojson(nullptr);
  o["expires_in"] = expires_in;
  return o;
}

ojson AuthUser::to_json() const {
  ojson o = ojson::object();
  o["id"] = id;
  o["email"] = email;
  o["name"] = name ? ojson(*name) : ojson(nullptr);
  return o;
}

std::string authorization_address(const AuthConfig& config, std::string_view challenge) {
  std::string url = config.domain;
  url += "/oauth2/authorize?client_id=";
  url += config.client_id;
  url += "&response_type=code&scope=email+openid+profile&redirect_uri=";
  // The callback address is percent-encoded; the challenge below is added as-is because base64url
  // characters need no escaping.
  url += percent_encode(kAuthCallbackAddress);
  url += "&code_challenge=";
  url += challenge;
  url += "&code_challenge_method=S256";
  return url;
}

std::string logout_address(const AuthConfig& config) {
  return config.domain + "/logout?client_id=" + config.client_id +
         "&logout_uri=" + percent_encode(kLogoutReturnAddress);
}

std::string logout() {
  std::string url = logout_address(auth_config());
  log_info(kTarget, "Generated logout URL to clear Cognito session");
  return url;
}

std::string start_login(AuthState& state) {
  const AuthConfig config = auth_config();
  // Config and the new pair are made outside the lock, which only guards the store below.
  PkcePair pair = generate_pkce_pair();
  {
    std::lock_guard lock(state.mu);
    // A second start_login overwrites the first verifier, so the earlier attempt's code can no
    // longer be redeemed with its own verifier.
    state.pkce_verifier = pair.verifier;
  }
  std::string url = authorization_address(config, pair.challenge);
  log_info(kTarget, "Generated authorization URL for login");
  return url;
}

Result<AuthTokens> handle_auth_callback(AuthState& state, const std::string& code) {
  const AuthConfig config = auth_config();
  std::optional<std::string> verifier;
  {
    std::lock_guard lock(state.mu);
    // The verifier is taken out before the request, so a repeated callback, or one after a failed
    // exchange, gets the "not found" error instead of reusing it.
    verifier = std::exchange(state.pkce_verifier, std::nullopt);
  }
  if (!verifier) return Err("PKCE verifier not found. Please restart the login flow.");

  auto reply = LV_TRY(http_post_form(config.domain + "/oauth2/token",
                                     {{"grant_type", "authorization_code"},
                                      {"client_id", config.client_id},
                                      {"code", code},
                                      {"redirect_uri", kAuthCallbackAddress},
                                      {"code_verifier", *verifier}},
                                     /*keep_status_on_body_failure=*/true),
                      "Token request failed: ");
  if (!reply.success()) return Err("Token exchange failed: " + error_body_text(reply));
  auto t = LV_TRY(parse_token_reply(reply));

  log_info(kTarget, "Successfully authenticated user");
  return AuthTokens{std::move(t.access_token), std::move(t.refresh_token), std::move(t.id_token),
                    t.expires_in.value_or(3600)};
}

Result<AuthTokens> refresh_access_token(const std::string& refresh_token) {
  const AuthConfig config = auth_config();
  auto reply =
      LV_TRY(http_post_form(
                 config.domain + "/oauth2/token",
                 {{"grant_type", "refresh_token"}, {"client_id", config.client_id}, {"refresh_token", refresh_token}},
                 /*keep_status_on_body_failure=*/true),
             "Token refresh request failed: ");
  if (!reply.success()) return Err("Token refresh failed: " + error_body_text(reply));
  auto t = LV_TRY(parse_token_reply(reply));

  log_info(kTarget, "Successfully refreshed access token");
  // The account service may not rotate the refresh token; the pages must never lose it.
  return AuthTokens{std::move(t.access_token), t.refresh_token ? std::move(t.refresh_token) : refresh_token,
                    std::move(t.id_token), t.expires_in.value_or(3600)};
}

Result<AuthUser> decode_id_token(std::string_view token) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = token.find('.', start);
    // Splits on every dot and keeps empty parts, e.g. "a.b" gives 2 parts and "a..c" gives 3 with
    // an empty middle, whose empty payload then fails the JSON parse.
    parts.push_back(token.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 3) return Err("Invalid JWT format: expected 3 parts, got " + std::to_string(parts.size()));

  auto payload = LV_TRY(base64url_decode(parts[1]), "Failed to decode base64 payload: ");
  auto claims = LV_TRY(parse_json_strict(payload), "Failed to parse JSON payload: ");

  AuthUser user;
  auto given = string_claim(claims, "given_name");
  auto family = string_claim(claims, "family_name");
  // Name preference: given and family joined with one space (given "A", family "B" gives "A B"),
  // then either alone, then the plain "name" claim, else none.
  if (given && family) {
    user.name = *given + " " + *family;
  } else if (given) {
    user.name = std::move(given);
  } else if (family) {
    user.name = std::move(family);
  } else {
    user.name = string_claim(claims, "name");
  }
  auto sub = string_claim(claims, "sub");
  // Only sub is required; a missing email becomes an empty string.
  if (!sub) return Err("Missing 'sub' claim");
  user.id = std::move(*sub);
  user.email = string_claim(claims, "email").value_or("");
  return user;
}

ojson decode_user_from_token(std::string_view token) {
  auto user = decode_id_token(token);
  if (!user) {
    log_error(kTarget, "Failed to decode ID token: {}", user.error());
    return ojson(nullptr);
  }
  // The email, unlike the token, is written to the log.
  log_info(kTarget, "Successfully decoded ID token for user: {}", user->email);
  return user->to_json();
}

}  // namespace lumivane
