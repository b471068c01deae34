#pragma once
// The account state shared by several commands, alive from start to exit.
#include <mutex>
#include <optional>
#include <string>

#include "core/fifo_mutex.hpp"
#include "core/json_record.hpp"
#include "core/result.hpp"

namespace lumivane {

// The PKCE verifier of the sign-in in progress. The lock is held only for one replacement
// or take-out, never across a request.
struct AuthState {
  std::mutex mu;
  std::optional<std::string> pkce_verifier;
};

// A Bedrock token as the backend answers it.
struct BedrockTokenResponse {
  std::string token;
  std::string region;
  std::uint32_t expiresInSeconds = 0;
  std::string expiresAt;

  static Result<BedrockTokenResponse> from_json(const json& v);
  ojson to_json() const;
};

// The one cached Bedrock token. `lock` is FIFO and is held across the token request.
struct BedrockTokenState {
  FifoMutex lock;
  std::optional<BedrockTokenResponse> cached_token;
  // SHA-256 (hex) of the access token the cached token was obtained with: a token is
  // reused only for the same signed-in user.
  std::optional<std::string> cached_for;
};

}  // namespace lumivane
