#pragma once
// The short-lived Bedrock token that managed-mode Claude Code runs use.
#include <string>

#include "account_state.hpp"
#include "result.hpp"

namespace lumivane {

// A cached token (same signed-in user, more than 180 s left) or a fresh one from the
// backend. Holds the state's FIFO lock for its whole run. A rejected sign-in answers the
// text "TOKEN_EXPIRED".
Result<std::string> obtain_bedrock_token(const std::string& access_token, BedrockTokenState& state,
                                         const std::string& region);

}  // namespace lumivane
