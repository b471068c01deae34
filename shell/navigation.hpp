#pragma once
// Where a window may go. Only the app origin is ever shown; a link to the web (or mail,
// phone) that the user follows opens in the system's handler instead; anything else is
// refused and logged by its origin only (a full address may hold a token).
#include <string>
#include <string_view>

namespace lumivane::shell {

enum class NavigationKind {
  Navigation,  // the window's own document changes
  NewWindow,   // the page asks for another window
  Other,       // a response or anything else WebKit asks about: its own default applies
};

struct NavigationDecision {
  enum class Action { Default, Allow, Refuse };
  Action action = Action::Default;
  bool open_externally = false;  // refused here, handed to the system's handler
  bool log_blocked = false;      // refused, and worth a warning
  friend bool operator==(const NavigationDecision&, const NavigationDecision&) = default;
};

// `uri` is the request's address (empty when WebKit gave none); `link_clicked` whether the
// user followed a link.
NavigationDecision decide_navigation(NavigationKind kind, std::string_view uri, bool link_clicked);

// "scheme://host[:port]" of an address, or its scheme for one without "//"; what the log
// shows of an address.
std::string origin_of(std::string_view uri);

}  // namespace lumivane::shell
