/*
 * Decides whether a window may navigate, open a link externally or refuse, and trims addresses to
 * their origin for logging.
 */
#include "shell/navigation.hpp"

#include "shell/bridge.hpp"
#include "shell/services.hpp"

namespace lumivane::shell {

NavigationDecision decide_navigation(NavigationKind kind, std::string_view uri, bool link_clicked) {
  using Action = NavigationDecision::Action;
  if (kind == NavigationKind::Other) return {};
  bool in_app = is_app_origin(uri);
  bool blank = uri == "about:blank" || uri == "about:srcdoc";
  if (kind == NavigationKind::Navigation && (in_app || blank)) return {Action::Allow, false, false};
  if (link_clicked && !uri.empty() && url_may_be_opened(uri)) return {Action::Refuse, true, false};
  // Anything else is refused, with a warning only outside the app origin, such as an app-origin
  // new window.
  return {Action::Refuse, false, !in_app};
}

std::string origin_of(std::string_view uri) {
  auto scheme_end = uri.find("://");
  // For "mailto:a@b" this gives "mailto".
  if (scheme_end == std::string_view::npos) return std::string(uri.substr(0, uri.find(':')));
  auto host_end = uri.find_first_of("/?#", scheme_end + 3);
  return std::string(uri.substr(0, host_end));
}

}  // namespace lumivane::shell
