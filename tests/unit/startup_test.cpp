// The set-up step's lines and the second start's hand-over of deep links.
#include "services/startup.hpp"

#include <gtest/gtest.h>

#include "captured_log.hpp"
#include "scoped_env.hpp"
#include "test_app.hpp"

namespace lumivane {
namespace {

using testing::CapturedLog;
using testing::TestApp;

std::string message_of(const std::string& line) { return line.substr(line.find("] ") + 2); }

TEST(Startup, DeepLinkArgumentsAreRecognisedByTheirSchemeInAnyCase) {
  struct Case {
    const char* arg;
    bool link;
  };
  for (const auto& c :
       {Case{"lumivane://", true}, Case{"lumivane://auth/callback?code=x", true}, Case{"lumivane:/", false},
        Case{"lumivane:/auth", false}, Case{"Lumivane://auth", true}, Case{"LUMIVANE://", true},
        Case{"LuMiVaNe://auth/callback", true}, Case{"lumivane:\\\\auth", false}, Case{"lumivanf://", false},
        Case{" lumivane://", false}, Case{"", false}, Case{"/usr/bin/lumivane", false}}) {
    EXPECT_EQ(is_deep_link(c.arg), c.link) << c.arg;
  }
}

TEST(Startup, LoggedLinkHidesSecretsAndStaysOnOneLine) {
  struct Case {
    const char* url;
    const char* logged;
  };
  for (const auto& c : {
           Case{"lumivane://auth/callback?code=x", "lumivane://auth/callback?code=<redacted>"},
           Case{"lumivane://auth/callback?code=x&state=y", "lumivane://auth/callback?code=<redacted>&state=<redacted>"},
           Case{"lumivane://auth/logout", "lumivane://auth/logout"},
           Case{"lumivane://error?tool=t&error=a=b#frag",
                "lumivane://error?tool=<redacted>&error=<redacted>#<redacted>"},
           Case{"lumivane://auth/callback#access_token=x", "lumivane://auth/callback#<redacted>"},
           Case{"lumivane://auth#a?code=x", "lumivane://auth#<redacted>"},
           Case{"lumivane://x#", "lumivane://x#"},
           Case{"lumivane://user:pass@auth/callback?code=x", "lumivane://<redacted>@auth/callback?code=<redacted>"},
           Case{"lumivane://a@b@auth", "lumivane://<redacted>@auth"},
           Case{"lumivane://auth/a@b", "lumivane://auth/a@b"},
           Case{"LUMIVANE://u@auth?code=x", "LUMIVANE://<redacted>@auth?code=<redacted>"},
           Case{"lumivane://auth/x\nfake line", "lumivane://auth/x\\x0afake line"},
           Case{"lumivane://a\r\t\x1b[31m\x7f", "lumivane://a\\x0d\\x09\\x1b[31m\\x7f"},
           Case{"lumivane://a\\x0a", "lumivane://a\\\\x0a"},
           Case{"lumivane://a\u2028b\u2029c\u0085d", "lumivane://a\\u{2028}b\\u{2029}c\\u{85}d"},
           Case{"lumivane://a\xff"
                "b",
                "lumivane://a\\xffb"},
           Case{"lumivane://auth?code=x\n#y", "lumivane://auth?code=<redacted>#<redacted>"},
           Case{"lumivane://x?secret", "lumivane://x?<redacted>"},
           Case{"lumivane://x?a=&&b=1", "lumivane://x?a=<redacted>&&b=<redacted>"},
           Case{"lumivane://x?", "lumivane://x?"},
       }) {
    // As the log file and the pages see it: one line, whatever the link holds.
    TestApp app;
    CapturedLog log;
    on_second_instance(app, {"/usr/bin/lumivane", c.url}, "/");
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << c.url;
    EXPECT_EQ(message_of(lines[0]), std::string("Single instance received deep link: ") + c.logged) << c.url;
  }
}

TEST(Startup, RestartKeepsTheArgumentsButTheLinks) {
  std::vector<std::string> args = {"/opt/lumivane", "--automation", "lumivane://auth/callback?code=x", "other"};
  EXPECT_EQ(restart_arguments(args), (std::vector<std::string>{"/opt/lumivane", "--automation", "other"}));
  EXPECT_EQ(deep_links_in({"lumivane://a", "b", "lumivane://c"}),
            (std::vector<std::string>{"lumivane://a", "lumivane://c"}));
}

TEST(Startup, SetupLogsTheThreeLinesInOrder) {
  for (auto [api, line] : {std::pair{"", "API base URL: "},
                           std::pair{"https://api.example/prod", "API base URL: https://api.example/prod"}}) {
    testing::ScopedEnv env("API_BASE_URL", api);
    testing::ScopedEnv update("UPDATE_ENDPOINT", "https://u.example/latest.json");
    TestApp app;
    CapturedLog log;
    app_setup(app);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& l : lines) EXPECT_NE(l.find("][lumivane_lib][INFO] "), std::string::npos) << l;
    EXPECT_EQ(message_of(lines[0]), "Starting Lumivane in Production environment");
    EXPECT_EQ(message_of(lines[1]), line);
    EXPECT_EQ(message_of(lines[2]), "Update endpoint: https://u.example/latest.json");
  }
}

TEST(Startup, SecondStartForwardsEachLinkOnceInOrder) {
  TestApp app;
  CapturedLog log;
  on_second_instance(app,
                     {"/usr/bin/lumivane", "lumivane://auth/callback?code=x", "--flag", "lumivane:/no",
                      "Lumivane://a|b", "lumivane://"},
                     "/home/u");
  auto events = app.events();
  ASSERT_EQ(events.size(), 3u);
  for (const auto& e : events) EXPECT_EQ(e.name, "deep-link-received");
  EXPECT_EQ(events[0].payload, ojson("lumivane://auth/callback?code=x"));
  EXPECT_EQ(events[1].payload, ojson("Lumivane://a|b"));
  EXPECT_EQ(events[2].payload, ojson("lumivane://"));
  std::vector<std::string> logged;
  for (const auto& l : log.lines()) logged.push_back(message_of(l));
  EXPECT_EQ(logged, (std::vector<std::string>{
                        "Single instance received deep link: lumivane://auth/callback?code=<redacted>",
                        "Single instance received deep link: Lumivane://a|b",
                        "Single instance received deep link: lumivane://",
                    }));

  app.clear_events();
  on_second_instance(app, {"/usr/bin/lumivane"}, "/");
  EXPECT_TRUE(app.events().empty());
}

}  // namespace
}  // namespace lumivane
