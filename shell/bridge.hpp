#pragma once
// The wire format between the page API and the shell. A page posts one JSON text per call;
// the shell answers every call with an envelope the page API turns into a resolved value or
// a rejection with a plain string.
#include <string>
#include <string_view>

#include "core/json_record.hpp"
#include "core/result.hpp"

namespace lumivane::shell {

inline constexpr const char* kAppScheme = "app";
inline constexpr const char* kAppHost = "main";
inline constexpr const char* kAppOrigin = "app://main";

struct BridgeMessage {
  bool ready = false;  // the page's listeners are in place
  std::string cmd;
  json args = json::object();
  bool bytes = false;  // the page sent raw bytes instead of an arguments object
};

// Refuses a message that does not carry the window's token: only the page API, which runs in
// the top frame of our own pages, knows it.
Result<BridgeMessage> parse_bridge_message(std::string_view text, std::string_view token);

std::string ok_envelope(const ojson& value);
std::string error_envelope(std::string_view error);

// "app://main" followed by "/" and anything, or nothing.
bool is_app_origin(std::string_view uri);

// "plugin:<service>|<op>" names a service of the shell.
bool is_service_command(std::string_view cmd);

// The document-start script with the window's token and the page configuration (a JSON
// object's text, see page_config_json) in place.
std::string page_api_script(std::string_view token, std::string_view page_config = "{}");

// The read-only configuration the pages receive with the page API.
std::string page_config_json();

// The content-security policy sent with every page: scripts, styles, fonts and images from
// the page's own origin only (styles also inline: the diagram and maths renderers set them;
// images also data:), connections to the origin and the public tool library's origin, no
// frames, objects or plug-ins.
std::string content_security_policy(std::string_view library_base_url);

// A fresh random token for a window.
std::string new_bridge_token();

}  // namespace lumivane::shell
