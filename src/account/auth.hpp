#pragma once
// Sign-in at the account service: authorization code with PKCE, token refresh, the
// sign-out address and reading the user out of an ID token.
//
// The back-end keeps no sign-in tokens: they live only in the answers and in the pages'
// web storage. Tokens, codes and verifiers never reach the log.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "account/account_state.hpp"
#include "core/json_record.hpp"
#include "core/result.hpp"
#include "runtime/config.hpp"

namespace lumivane {

// Where the account service sends the browser back to.
inline constexpr const char* kAuthCallbackAddress = "lumivane://auth/callback";
inline constexpr const char* kLogoutReturnAddress = "lumivane://auth/logout";

struct PkcePair {
  std::string verifier;   // 43 characters of the URL-safe alphabet
  std::string challenge;  // base64url(SHA-256(verifier)), 43 characters
  static constexpr const char* kMethod = "S256";
};

// A fresh pair from the CSPRNG: one 32-bit draw per byte, its low 8 bits kept.
PkcePair generate_pkce_pair();
// The pair for given random bytes (the published test vectors start from bytes).
PkcePair pkce_pair_from_bytes(std::span<const std::uint8_t, 32> bytes);
std::string pkce_challenge(std::string_view verifier);

// Unpadded URL-safe Base64.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
// Strict: no "=", nothing outside the alphabet, no dangling character, no stray low bits.
// The error text never quotes the input.
Result<std::string> base64url_decode(std::string_view text);

// The body of a successful reply of the token endpoint.
struct OidcTokenResponse {
  std::string access_token;
  std::string token_type;
  std::optional<std::uint64_t> expires_in;
  std::optional<std::string> refresh_token;
  std::optional<std::string> id_token;

  static Result<OidcTokenResponse> from_json(const json& v);
};

// What the pages keep under "auth_tokens".
struct AuthTokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> id_token;
  std::uint64_t expires_in = 3600;

  ojson to_json() const;
};

// The identity shown to the user. Read from an unverified ID token, so nothing may be
// decided on it: it serves display and the analytics user id only.
struct AuthUser {
  std::string id;
  std::string email;
  std::optional<std::string> name;

  ojson to_json() const;
};

std::string authorization_address(const AuthConfig& config, std::string_view challenge);
std::string logout_address(const AuthConfig& config);
// The sign-out address of the current configuration, with its log line.
std::string logout();

// Keeps a new verifier in `state` (replacing a pending one) and answers the address.
std::string start_login(AuthState& state);
// Takes the verifier out (it is used once, whatever the outcome) and redeems the code.
Result<AuthTokens> handle_auth_callback(AuthState& state, const std::string& code);
Result<AuthTokens> refresh_access_token(const std::string& refresh_token);

Result<AuthUser> decode_id_token(std::string_view token);
// Null (after an error log line) when the token cannot be read.
ojson decode_user_from_token(std::string_view token);

}  // namespace lumivane
