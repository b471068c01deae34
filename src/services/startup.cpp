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
  return arg.size() >= kScheme.size() && arg.substr(0, kScheme.size()) == kScheme;
}

std::string redact_deep_link(std::string_view url) {
  auto q = url.find('?');
  if (q == std::string_view::npos) return std::string(url);
  auto hash = url.find('#', q);
  std::string_view query = url.substr(q + 1, hash == std::string_view::npos ? std::string_view::npos : hash - q - 1);
  std::string out(url.substr(0, q + 1));
  std::size_t start = 0;
  while (start <= query.size()) {
    auto amp = query.find('&', start);
    std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!piece.empty()) {
      auto eq = piece.find('=');
      // A piece without "=" may itself be the secret.
      out += eq == std::string_view::npos ? std::string("<redacted>")
                                          : std::string(piece.substr(0, eq + 1)) + "<redacted>";
    }
    if (amp == std::string_view::npos) break;
    out += '&';
    start = amp + 1;
  }
  if (hash != std::string_view::npos) out += url.substr(hash);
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
  // The URL scheme is registered by the desktop layer just before this step.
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
