/*
 * Gets short-lived Bedrock tokens from the backend with the user's sign-in token and caches one
 * per signed-in user. request sends the POST and collects either a token or a failure with status
 * and body; obtain_bedrock_token holds the state's FIFO lock across the cache check and that
 * request, so concurrent callers queue and later ones can reuse the token just fetched. Failures
 * are sorted into usage limit, expired sign-in ("TOKEN_EXPIRED") or the plain text.
 */
#include "account/bedrock.hpp"

#include <array>
#include <chrono>
#include <mutex>

#include "account/account_http.hpp"
#include "core/crypto.hpp"
#include "core/http.hpp"
#include "core/logger.hpp"
#include "runtime/config.hpp"

namespace lumivane {
namespace {

constexpr const char* kTarget = "lumivane_lib::bedrock";

// A failed request as the classification needs it: the text for the caller, and whether
// (and how) the backend answered.
struct RequestFailure {
  std::string text;
  long status = 0;   // 0: no answer
  // Filled only when the backend answered with an error status.
  std::string body;  // the error reply's body as text
};

struct RequestOutcome {
  std::optional<BedrockTokenResponse> token;
  RequestFailure failure;
};

// Only given options go into the body; with neither, an empty JSON object is sent.
RequestOutcome request(const std::string& access_token, const std::optional<std::string>& region,
                       std::optional<std::uint32_t> expires_in_seconds,
                       std::chrono::seconds low_speed_time = HttpRequest{}.low_speed_time) {
  log_info(kTarget, "Generating Bedrock short-term API key");
  // The configuration is loaded again on every request.
  const std::string url = load_app_config().api_base_url + "/bedrock-token";
  log_info(kTarget, "Calling Bedrock token API: {}", url);

  ojson body = ojson::object();
  if (region) body["region"] = *region;
  if (expires_in_seconds) body["expiresInSeconds"] = *expires_in_seconds;

  RequestOutcome out;
  HttpRequest req;
  req.method = "POST";
  req.url = url;
  // A token with a line break is refused by the client before anything is sent.
  req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + access_token}};
  req.body = dump_json(body);
  req.low_speed_time = low_speed_time;
  // Keeps the status when the body could not be read, so an error reply still counts as answered.
  req.keep_status_on_body_failure = true;
  // Redirects to another origin are not followed, so the Bearer token stays with the backend's
  // origin.
  req.same_origin_redirects_only = true;
  auto reply = http_send(req);
  // Transport failures and, below, parse failures leave status 0, so they never count as a refused
  // sign-in.
  if (!reply) {
    out.failure.text = "Failed to call Bedrock token API: " + reply.error();
    return out;
  }
  if (!reply->success()) {
    out.failure.status = reply->status;
    out.failure.body = error_body_text(*reply);
    out.failure.text =
        "Bedrock token API returned error " + status_with_reason(reply->status) + ": " + out.failure.body;
    return out;
  }
  auto parsed = reply_json(*reply);
  if (!parsed) {
    out.failure.text = "Failed to parse Bedrock token response: " + parsed.error();
    return out;
  }
  auto token = BedrockTokenResponse::from_json(*parsed);
  if (!token) {
    out.failure.text = "Failed to parse Bedrock token response: " + token.error();
    return out;
  }
  log_info(kTarget, "Successfully generated Bedrock token, expires at: {}", token->expiresAt);
  out.token = std::move(token).value();
  return out;
}

// The cache answers only the user it was filled for; the digest avoids keeping the
// sign-in token itself in memory longer than the request.
std::string token_digest(const std::string& access_token) { return hex_lower(sha256(access_token)); }

// An expired sign-in is one the backend refused: status 401, or an error body naming
// UNAUTHORIZED. A "401" in a port or an address is not.
bool is_rejected_sign_in(const RequestFailure& f) {
  if (f.status == 0) return false;
  // E.g. a 403 whose body contains UNAUTHORIZED counts, as does any 401.
  return f.status == 401 || f.body.find("UNAUTHORIZED") != std::string::npos;
}

}  // namespace

Result<BedrockTokenResponse> request_bedrock_token(const std::string& access_token,
                                                   const std::optional<std::string>& region,
                                                   std::optional<std::uint32_t> expires_in_seconds) {
  auto out = request(access_token, region, expires_in_seconds);
  if (!out.token) return Err(std::move(out.failure.text));
  return std::move(*out.token);
}

// The short form always passes a region and the default options.
Result<std::string> obtain_bedrock_token(const std::string& access_token, BedrockTokenState& state,
                                         const std::string& region) {
  return obtain_bedrock_token(access_token, state, std::optional<std::string>(region), BedrockFetchOptions{});
}

Result<std::string> obtain_bedrock_token(const std::string& access_token, BedrockTokenState& state,
                                         const std::optional<std::string>& region, const BedrockFetchOptions& options) {
  std::lock_guard lock(state.lock);
  const std::string digest = token_digest(access_token);

  // A token cached for another user's digest is never reused; the new one replaces it.
  if (state.cached_token && state.cached_for == digest) {
    // An expiresAt that does not parse skips reuse silently and fetches anew.
    if (auto expires = parse_rfc3339(state.cached_token->expiresAt)) {
      // Whole seconds, truncated: 90.9 seconds left gives 90.
      const auto left = std::chrono::duration_cast<std::chrono::seconds>(*expires - options.now()).count();
      if (left > kBedrockReuseMarginSeconds) {
        log_info(kTarget, "Reusing cached Bedrock token (expires in {} seconds)", left);
        return state.cached_token->token;
      }
      log_info(kTarget, "Cached Bedrock token is expiring soon, generating a new one");
    }
  }
  log_info(kTarget, "Generating new Bedrock token");

  // Tokens fetched here always ask for kBedrockRunLifetimeSeconds.
  auto out = request(access_token, region, kBedrockRunLifetimeSeconds, options.low_speed_time);
  if (out.token) {
    // Copied before the response moves into the cache.
    std::string token = out.token->token;
    state.cached_token = std::move(out.token);
    state.cached_for = digest;
    return token;
  }

  const RequestFailure& f = out.failure;
  // Checked before the sign-in test, so a 401 whose text names USAGE_LIMIT_EXCEEDED reports the
  // usage limit. A failure leaves any previous cached token in place.
  if (f.text.find("USAGE_LIMIT_EXCEEDED") != std::string::npos) {
    log_warn(kTarget, "Usage limit exceeded: {}", f.text);
    return Err(f.text);
  }
  if (is_rejected_sign_in(f)) {
    log_warn(kTarget, "JWT access token appears to be expired: {}", f.text);
    // A fixed text, unlike the other failures, which carry the full message.
    return Err("TOKEN_EXPIRED");
  }
  return Err(f.text);
}

void clear_bedrock_token_cache(BedrockTokenState& state) {
  // Takes the same FIFO lock, so it waits behind any queued requests.
  std::lock_guard lock(state.lock);
  state.cached_token.reset();
  state.cached_for.reset();
}

}  // namespace lumivane
