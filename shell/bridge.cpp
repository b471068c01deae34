/*
 * Builds and checks the text that passes between a page and the shell. parse_bridge_message
 * accepts a JSON object only when its token equals the window's token from new_bridge_token. It
 * then reads the message as a ready signal, a raw-bytes call or a command with arguments, and the
 * envelopes wrap each answer. page_api_script puts that same token and the text from
 * page_config_json into the page API's source. content_security_policy admits the library's
 * address only as the origin that http_origin cuts out of it.
 */
#include "shell/bridge.hpp"

#include <cstdio>

#include "core/text.hpp"
#include "runtime/page_config.hpp"

namespace lumivane::shell {

extern const char* const kPageApiSource;  // generated from page_api.js

namespace {
// Every byte pair is compared and the differences are ORed together, so the time taken does not
// depend on where the first difference lies; only a length mismatch returns early.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}
}  // namespace

Result<BridgeMessage> parse_bridge_message(std::string_view text, std::string_view token) {
  auto parsed = parse_json_strict(text);
  if (!parsed || !parsed->is_object()) return Err("Malformed message");
  const json& m = *parsed;
  auto t = m.find("token");
  // An empty window token refuses every message, even one whose own token is also empty.
  if (token.empty() || t == m.end() || !t->is_string() || !same_secret(t->get_ref<const std::string&>(), token)) {
    return Err("Origin not allowed");
  }
  BridgeMessage out;
  // A ready message needs no cmd; "ready": false falls through to the command form.
  if (auto r = m.find("ready"); r != m.end() && r->is_boolean() && r->get<bool>()) {
    out.ready = true;
    return out;
  }
  auto c = m.find("cmd");
  if (c == m.end() || !c->is_string()) return Err("Malformed message");
  out.cmd = c->get<std::string>();
  // A bytes call keeps args as the empty object, whatever the message carries.
  if (auto b = m.find("bytes"); b != m.end() && b->is_boolean() && b->get<bool>()) {
    out.bytes = true;
    return out;
  }
  // Arguments of any JSON type are taken as they stand.
  if (auto a = m.find("args"); a != m.end()) out.args = *a;
  return out;
}

std::string ok_envelope(const ojson& value) {
  ojson env = ojson::object();
  env["ok"] = true;
  env["value"] = value;
  return dump_json(env);
}

std::string error_envelope(std::string_view error) {
  ojson env = ojson::object();
  env["ok"] = false;
  env["error"] = std::string(error);
  return dump_json(env);
}

bool is_app_origin(std::string_view uri) {
  constexpr std::string_view origin = "app://main";
  if (!uri.starts_with(origin)) return false;
  return uri.size() == origin.size() || uri[origin.size()] == '/';
}

bool is_service_command(std::string_view cmd) { return cmd.starts_with("plugin:"); }

std::string page_api_script(std::string_view token, std::string_view page_config) {
  std::string script = kPageApiSource;
  // The call's arguments are the script's last words: replace from the end, so a placeholder
  // name that also appears in a comment is left alone.
  constexpr std::string_view config_placeholder = "LUMIVANE_PAGE_CONFIG";
  if (auto pos = script.rfind(config_placeholder); pos != std::string::npos)
    script.replace(pos, config_placeholder.size(), std::string(page_config));
  constexpr std::string_view placeholder = "LUMIVANE_BRIDGE_TOKEN";
  auto pos = script.rfind(placeholder);
  // The token goes in as a quoted JSON string, while the configuration is inserted as is and must
  // already be JSON text; a missing placeholder leaves the script unchanged.
  if (pos != std::string::npos) script.replace(pos, placeholder.size(), dump_json(json(std::string(token))));
  return script;
}

std::string page_config_json() {
  PageConfig c = page_config();
  ojson config = ojson::object();
  config["libraryBaseUrl"] = c.library_base_url;
  config["claudeInstallBaseUrl"] = c.claude_install_base_url;
  config["websiteBaseUrl"] = c.website_base_url;
  config["claudeDocsBaseUrl"] = c.claude_docs_base_url;
  ojson times = ojson::object();
  if (c.render_piece_ms) times["pieceMs"] = c.render_piece_ms->count();
  if (c.render_entry_ms) times["entryMs"] = c.render_entry_ms->count();
  if (c.render_load_ms) times["loadMs"] = c.render_load_ms->count();
  if (!times.empty()) config["renderTimes"] = std::move(times);
  return dump_json(config);
}

namespace {
// "scheme://host[:port]" of an http(s) address, or empty when it is none: only such an origin
// may stand in a policy (no spaces, quotes or semicolons can reach it).
std::string http_origin(std::string_view url) {
  std::string_view rest;
  std::string_view scheme;
  if (url.starts_with("https://"))
    scheme = "https://";
  else if (url.starts_with("http://"))
    scheme = "http://";
  else
    return {};
  rest = url.substr(scheme.size());
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  // An @ marks user information before the host, so the address is refused.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return {};
  for (char ch : authority) {
    bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
              ch == '-' || ch == ':' || ch == '[' || ch == ']';
    if (!ok) return {};
  }
  return std::string(scheme) + std::string(authority);
}
}  // namespace

std::string content_security_policy(std::string_view library_base_url) {
  std::string connect = "'self'";
  // Without a usable origin, connections go to the page's own origin only.
  if (auto origin = http_origin(library_base_url); !origin.empty()) connect += " " + origin;
  // Fonts may be data: too: the page bundler inlines its smallest files (one of the maths fonts).
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
         "font-src 'self' data:; connect-src " +
         connect + "; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";
}

std::string new_bridge_token() {
  // 24 bytes give 48 lowercase hex characters; the three-byte buffer holds two digits and the
  // terminator.
  unsigned char bytes[24];
  random_bytes(bytes, sizeof bytes);
  std::string out;
  char buf[3];
  for (unsigned char b : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

}  // namespace lumivane::shell
