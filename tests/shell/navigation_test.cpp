// Where a window may go: only the app origin is shown; followed links to the web, mail and
// phone go to the system's handler; everything else is refused and logged by origin.
#include "shell/navigation.hpp"

#include <gtest/gtest.h>

namespace lumivane::shell {
namespace {

using Action = NavigationDecision::Action;

TEST(Navigation, OnlyTheAppOriginIsShown) {
  struct Case {
    NavigationKind kind;
    std::string uri;
    bool clicked;
    NavigationDecision expected;
  };
  const NavigationDecision allow{Action::Allow, false, false};
  const NavigationDecision external{Action::Refuse, true, false};
  const NavigationDecision blocked{Action::Refuse, false, true};
  const NavigationDecision quiet{Action::Refuse, false, false};
  const NavigationDecision default_policy{};
  std::vector<Case> cases = {
      {NavigationKind::Navigation, "app://main/index.html", false, allow},
      {NavigationKind::Navigation, "app://main", true, allow},
      {NavigationKind::Navigation, "about:blank", false, allow},
      {NavigationKind::Navigation, "about:srcdoc", false, allow},
      // Another host on the scheme, or a look-alike, is not the app.
      {NavigationKind::Navigation, "app://mainx/index.html", false, blocked},
      {NavigationKind::Navigation, "app://other/", false, blocked},
      // The page moving itself to the web is refused; the user following a link opens it outside.
      {NavigationKind::Navigation, "https://example.com/a?token=x", false, blocked},
      {NavigationKind::Navigation, "https://example.com/a", true, external},
      {NavigationKind::Navigation, "HTTP://example.com/", true, external},
      {NavigationKind::Navigation, "mailto:a@example.com", true, external},
      {NavigationKind::Navigation, "tel:+4912345", true, external},
      {NavigationKind::Navigation, "file:///etc/passwd", true, blocked},
      {NavigationKind::Navigation, "javascript:alert(1)", true, blocked},
      {NavigationKind::Navigation, "https:", true, blocked},
      {NavigationKind::Navigation, "", true, blocked},
      // A new window never opens here: an in-app one is dropped without a warning.
      {NavigationKind::NewWindow, "app://main/settings.html", false, quiet},
      {NavigationKind::NewWindow, "about:blank", false, blocked},
      {NavigationKind::NewWindow, "https://example.com/", true, external},
      {NavigationKind::NewWindow, "https://example.com/", false, blocked},
      // Responses and the like keep WebKit's own policy.
      {NavigationKind::Other, "https://example.com/", true, default_policy},
      {NavigationKind::Other, "app://main/", false, default_policy},
  };
  for (const auto& c : cases) {
    auto got = decide_navigation(c.kind, c.uri, c.clicked);
    EXPECT_EQ(got.action, c.expected.action) << c.uri;
    EXPECT_EQ(got.open_externally, c.expected.open_externally) << c.uri;
    EXPECT_EQ(got.log_blocked, c.expected.log_blocked) << c.uri;
  }
}

TEST(Navigation, TheLogSeesOnlyTheOrigin) {
  EXPECT_EQ(origin_of("https://example.com:8443/path?token=secret#x"), "https://example.com:8443");
  EXPECT_EQ(origin_of("https://example.com?code=1"), "https://example.com");
  EXPECT_EQ(origin_of("mailto:someone@example.com"), "mailto");
  EXPECT_EQ(origin_of("about:blank"), "about");
  EXPECT_EQ(origin_of("no-scheme"), "no-scheme");
}

}  // namespace
}  // namespace lumivane::shell
