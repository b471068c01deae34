#pragma once
// The addresses of the remote services, read from the environment at every use so that a
// changed variable takes effect at the next request.
#include <optional>
#include <string>

namespace lumivane {

enum class AppEnvironment { Development = 0, Production = 1 };
const char* environment_name(AppEnvironment e);

struct AppConfig {
  std::string api_base_url;
  std::string update_endpoint;
  std::string cognito_user_pool_id;
  std::string cognito_client_id;
  std::string cognito_domain;
  std::string aws_region;
  std::optional<std::string> anthropic_model;
  std::optional<std::string> anthropic_small_fast_model;
  AppEnvironment environment = AppEnvironment::Production;
};

struct AuthConfig {
  std::string user_pool_id;
  std::string client_id;
  std::string domain;
  std::string region;
};

AppConfig load_app_config();
AuthConfig auth_config();

// The public tool library's base address (ending in "/"): the build setting, or
// LUMIVANE_LIBRARY_BASE_URL when that is set and not empty (tests, mirrors). The pages read
// the same value for the catalogue, so both always talk to one library.
std::string library_base_url();

}  // namespace lumivane
