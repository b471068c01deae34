// The configuration is read from the environment at every use, with deployment defaults.
#include "runtime/config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>

#include "runtime/build_config.hpp"
#include "scoped_env.hpp"

namespace lumivane {
namespace {

// The five variables each fixture test clears and restores. When one is unset, load_app_config
// uses its deployment default.
const char* const kVars[] = {"API_BASE_URL", "UPDATE_ENDPOINT", "COGNITO_USER_POOL_ID", "COGNITO_CLIENT_ID",
                             "COGNITO_DOMAIN"};

// Clears the five variables for one test and restores them afterwards.
class Config : public ::testing::Test {
 protected:
  // Records each variable's value, or its absence, before unsetting it. A test therefore sees the
  // defaults unless it sets a variable itself.
  void SetUp() override {
    for (const char* v : kVars) {
      const char* old = std::getenv(v);
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
      ::unsetenv(v);
    }
  }
  // Restores exactly what SetUp saved. A variable that was unset before is unset again, not set to
  // an empty string.
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  // Each variable name with its prior value. nullopt marks a variable that was not set, which
  // differs from one set to an empty string.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(Config, DefaultsHaveTheirDeploymentForms) {
  AppConfig c = load_app_config();
  // Checks the shape of each default rather than its value. The streamed URL shows the actual text
  // on failure.
  EXPECT_TRUE(std::regex_match(c.api_base_url, std::regex(R"(https://[^/]+(/.*)?/prod)"))) << c.api_base_url;
  EXPECT_TRUE(std::regex_match(c.update_endpoint, std::regex(R"(https://[^/]+(/.*)?/latest\.json)")));
  EXPECT_TRUE(std::regex_match(c.cognito_user_pool_id, std::regex(R"(us-east-1_[A-Za-z0-9]{9})")));
  EXPECT_TRUE(std::regex_match(c.cognito_client_id, std::regex(R"([a-z0-9]{26})")));
  EXPECT_TRUE(std::regex_match(c.cognito_domain, std::regex(R"(https://[^/]+)")));
  EXPECT_EQ(c.aws_region, "us-east-1");
  EXPECT_FALSE(c.anthropic_model);
  EXPECT_FALSE(c.anthropic_small_fast_model);
  EXPECT_STREQ(environment_name(c.environment), "Production");
  EXPECT_STREQ(environment_name(AppEnvironment::Development), "Development");
}

TEST_F(Config, VariablesAreTakenUnchangedAtEveryUse) {
  AppConfig defaults = load_app_config();
  struct Case {
    const char* var;
    const char* value;
    // Member pointer to the AppConfig field this variable feeds, so one loop covers every field.
    std::string AppConfig::*field;
    std::string want;
  };
  // An empty value and surrounding spaces are kept exactly as given, not treated as unset or
  // trimmed. Only text that is not valid UTF-8 falls back to the default.
  std::vector<Case> cases = {
      {"API_BASE_URL", "", &AppConfig::api_base_url, ""},
      {"API_BASE_URL", "http://127.0.0.1:8080/x/", &AppConfig::api_base_url, "http://127.0.0.1:8080/x/"},
      {"UPDATE_ENDPOINT", " spaced ", &AppConfig::update_endpoint, " spaced "},
      {"COGNITO_USER_POOL_ID", "pool", &AppConfig::cognito_user_pool_id, "pool"},
      {"COGNITO_CLIENT_ID", "client", &AppConfig::cognito_client_id, "client"},
      {"COGNITO_DOMAIN", "https://auth.example/", &AppConfig::cognito_domain, "https://auth.example/"},
      // Not valid UTF-8: the default.
      {"COGNITO_DOMAIN", "https://\xff.example", &AppConfig::cognito_domain, defaults.cognito_domain},
  };
  for (const auto& c : cases) {
    ::setenv(c.var, c.value, 1);
    // A fresh load after setting the variable shows the value is read at each call rather than
    // cached.
    EXPECT_EQ(load_app_config().*(c.field), c.want) << c.var << "=" << c.value;
    ::unsetenv(c.var);
    // Once the variable is unset again, the same field returns to its default.
    EXPECT_EQ(load_app_config().*(c.field), defaults.*(c.field)) << c.var;
  }
}

TEST_F(Config, AuthConfigCopiesTheSignInFields) {
  ::setenv("COGNITO_USER_POOL_ID", "us-east-1_abcdefghi", 1);
  ::setenv("COGNITO_CLIENT_ID", "client", 1);
  ::setenv("COGNITO_DOMAIN", "https://d.example", 1);
  AuthConfig a = auth_config();
  EXPECT_EQ(a.user_pool_id, "us-east-1_abcdefghi");
  EXPECT_EQ(a.client_id, "client");
  EXPECT_EQ(a.domain, "https://d.example");
  // region comes from no variable set here and is always us-east-1.
  EXPECT_EQ(a.region, "us-east-1");
}

// The library's address: the build setting unless the environment names another; the
// catalogue and the tools' files are found under it, so it always ends in "/".
TEST(LibraryBaseUrl, BuildSettingOrEnvironment) {
  {
    // An empty value counts as no override here, unlike the AppConfig variables, which keep an
    // empty value.
    testing::ScopedEnv none("LUMIVANE_LIBRARY_BASE_URL", "");
    EXPECT_EQ(library_base_url(), build::kLibraryBaseUrl);
  }
  EXPECT_EQ(std::string(build::kLibraryBaseUrl).back(), '/');
  // A given value keeps its trailing slash, and one gets appended when missing, so ".../lib"
  // becomes ".../lib/".
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:8123/lib/", "http://127.0.0.1:8123/lib/"},
      {"http://127.0.0.1:8123/lib", "http://127.0.0.1:8123/lib/"},
  };
  for (const auto& [given, used] : cases) {
    testing::ScopedEnv env("LUMIVANE_LIBRARY_BASE_URL", given);
    EXPECT_EQ(library_base_url(), used);
  }
}

}  // namespace
}  // namespace lumivane
