#include "shell/bridge.hpp"

#include <cstdio>

#include "core/text.hpp"

namespace lumivane::shell {

extern const char* const kPageApiSource;  // generated from page_api.js

namespace {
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
  if (token.empty() || t == m.end() || !t->is_string() || !same_secret(t->get_ref<const std::string&>(), token)) {
    return Err("Origin not allowed");
  }
  BridgeMessage out;
  if (auto r = m.find("ready"); r != m.end() && r->is_boolean() && r->get<bool>()) {
    out.ready = true;
    return out;
  }
  auto c = m.find("cmd");
  if (c == m.end() || !c->is_string()) return Err("Malformed message");
  out.cmd = c->get<std::string>();
  if (auto b = m.find("bytes"); b != m.end() && b->is_boolean() && b->get<bool>()) {
    out.bytes = true;
    return out;
  }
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

std::string page_api_script(std::string_view token) {
  std::string script = kPageApiSource;
  constexpr std::string_view placeholder = "LUMIVANE_BRIDGE_TOKEN";
  auto pos = script.rfind(placeholder);
  if (pos != std::string::npos) script.replace(pos, placeholder.size(), dump_json(json(std::string(token))));
  return script;
}

std::string new_bridge_token() {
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
