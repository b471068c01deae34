/*
 * Builds the remote-service settings from environment variables that hold valid UTF-8, falling
 * back to compiled-in build values. Every call reads the environment again.
 */
#include "runtime/config.hpp"

#include <cstdlib>

#include "core/utf8.hpp"
#include "runtime/build_config.hpp"

namespace lumivane {

const char* environment_name(AppEnvironment e) {
  return e == AppEnvironment::Development ? "Development" : "Production";
}

namespace {
// Set and valid UTF-8: taken as it is, also when empty. Otherwise the built-in default.
std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  if (v && is_valid_utf8(v)) return v;
  return fallback;
}
}  // namespace

AppConfig load_app_config() {
  AppConfig c;
  c.api_base_url = env_or("API_BASE_URL", build::kApiBaseUrl);
  c.update_endpoint = env_or("UPDATE_ENDPOINT", build::kUpdateEndpointDefault);
  c.cognito_user_pool_id = env_or("COGNITO_USER_POOL_ID", build::kCognitoUserPoolId);
  c.cognito_client_id = env_or("COGNITO_CLIENT_ID", build::kCognitoClientId);
  c.cognito_domain = env_or("COGNITO_DOMAIN", build::kCognitoDomain);
  // Region and environment are fixed here rather than read from the environment.
  c.aws_region = "us-east-1";
  c.environment = AppEnvironment::Production;
  return c;
}

AuthConfig auth_config() {
  AppConfig c = load_app_config();
  // Loads the whole configuration and keeps only the four sign-in fields.
  return AuthConfig{c.cognito_user_pool_id, c.cognito_client_id, c.cognito_domain, c.aws_region};
}

std::string library_base_url() {
  const char* v = std::getenv("LUMIVANE_LIBRARY_BASE_URL");
  // Unlike env_or, an empty variable falls back to the build value here.
  std::string base = v && *v && is_valid_utf8(v) ? v : build::kLibraryBaseUrl;
  // The slash is added at most once: "a/lib" becomes "a/lib/", and an empty build value stays
  // empty.
  if (!base.empty() && base.back() != '/') base += '/';
  return base;
}

}  // namespace lumivane
