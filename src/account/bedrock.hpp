#pragma once
// The short-lived Bedrock token that managed-mode Claude Code runs use.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "account/account_state.hpp"
#include "core/result.hpp"
#include "core/text.hpp"

namespace lumivane {

// A cached token is handed out again only while more than this many seconds are left.
inline constexpr std::int64_t kBedrockReuseMarginSeconds = 180;
// The lifetime asked for by the runs.
inline constexpr std::uint32_t kBedrockRunLifetimeSeconds = 600;

// One POST to "{api_base_url}/bedrock-token" with the sign-in token as bearer. Touches no
// cache and takes no lock.
Result<BedrockTokenResponse> request_bedrock_token(const std::string& access_token,
                                                   const std::optional<std::string>& region,
                                                   std::optional<std::uint32_t> expires_in_seconds);

// A cached token (same signed-in user, more than 180 s left) or a fresh one from the
// backend. Holds the state's FIFO lock for its whole run. A rejected sign-in answers the
// text "TOKEN_EXPIRED".
Result<std::string> obtain_bedrock_token(const std::string& access_token, BedrockTokenState& state,
                                         const std::string& region);
// What a caller may change about obtaining a token: the clock that decides the time left,
// and how long the request may stall before it fails (tests shorten it).
struct BedrockFetchOptions {
  std::function<SystemTime()> now = [] { return now_utc(); };
  std::chrono::seconds low_speed_time{60};
};
// The same with an optional region.
Result<std::string> obtain_bedrock_token(const std::string& access_token, BedrockTokenState& state,
                                         const std::optional<std::string>& region, const BedrockFetchOptions& options);

// Empties the cache, waiting behind a request in progress.
void clear_bedrock_token_cache(BedrockTokenState& state);

}  // namespace lumivane
