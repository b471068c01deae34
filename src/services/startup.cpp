#include "services/startup.hpp"

#include "core/logger.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/config.hpp"

namespace lumivane {

namespace {
constexpr std::string_view kScheme = "lumivane://";
constexpr const char* kTarget = "lumivane_lib";
}  // namespace

bool is_deep_link(std::string_view arg) {
  if (arg.size() < kScheme.size()) return false;
  // A URL's scheme is case-insensitive: desktops and browsers may hand it over in any case.
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = arg[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

namespace {

// Every query value becomes "<redacted>"; a piece without "=" may itself be the secret.
std::string redact_query(std::string_view query) {
  std::string out;
  std::size_t start = 0;
  while (start <= query.size()) {
    auto amp = query.find('&', start);
    std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!piece.empty()) {
      auto eq = piece.find('=');
      out += eq == std::string_view::npos ? std::string("<redacted>")
                                          : std::string(piece.substr(0, eq + 1)) + "<redacted>";
    }
    if (amp == std::string_view::npos) break;
    out += '&';
    start = amp + 1;
  }
  return out;
}

}  // namespace

std::string redact_deep_link(std::string_view url) {
  // Where the query and the fragment begin; the user info ends at the last "@" before the path.
  std::size_t after_scheme = is_deep_link(url) ? kScheme.size() : 0;
  std::size_t authority_end = url.find_first_of("/?#", after_scheme);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  std::size_t hash = url.find('#');
  std::size_t q = url.find('?');
  if (q != std::string_view::npos && hash != std::string_view::npos && q > hash) q = std::string_view::npos;

  std::string out(url.substr(0, after_scheme));
  std::string_view authority = url.substr(after_scheme, authority_end - after_scheme);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    out += "<redacted>";
    out += authority.substr(at);
  } else {
    out += authority;
  }
  std::size_t path_end = q != std::string_view::npos ? q : (hash != std::string_view::npos ? hash : url.size());
  out += url.substr(authority_end, path_end - authority_end);
  if (q != std::string_view::npos) {
    std::size_t query_end = hash != std::string_view::npos ? hash : url.size();
    out += '?';
    out += redact_query(url.substr(q + 1, query_end - q - 1));
  }
  if (hash != std::string_view::npos) out += hash + 1 < url.size() ? "#<redacted>" : "#";
  // The log escapes what would break the line (Logger::escape).
  return out;
}

std::vector<std::string> deep_links_in(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& a : args) {
    if (is_deep_link(a)) out.push_back(a);
  }
  return out;
}

std::vector<std::string> restart_arguments(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i == 0 || !is_deep_link(args[i])) out.push_back(args[i]);
  }
  return out;
}

void app_setup(AppHandle&) {
  // The desktop layer registers the URL scheme beside this step, on a worker.
  AppConfig config = load_app_config();
  log_info(kTarget, "Starting Lumivane in {} environment", environment_name(config.environment));
  log_info(kTarget, "API base URL: {}", config.api_base_url);
  log_info(kTarget, "Update endpoint: {}", config.update_endpoint);
}

void on_second_instance(AppHandle& app, const std::vector<std::string>& args, const std::string&) {
  // The desktop layer has already asked the window "main" for the focus. Links reach the
  // pages only as "deep-link-received", so each is handled once.
  for (const auto& arg : args) {
    if (!is_deep_link(arg)) continue;
    log_info(kTarget, "Single instance received deep link: {}", redact_deep_link(arg));
    (void)app.emit("deep-link-received", ojson(arg));
  }
}

}  // namespace lumivane
