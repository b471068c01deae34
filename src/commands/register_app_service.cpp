/*
 * Registers the commands the pages call for analytics consent and usage events, stored API tokens,
 * the settings window, self-update and restart. Each handler reads its named arguments from Args,
 * calls one service function with the AppHandle and turns the outcome into JSON. Every command
 * here is registered with RunOn::Task.
 */
#include <cstdint>
#include <optional>
#include <string>

#include "claude/claude_child.hpp"
#include "claude/claude_process.hpp"
#include "commands/command_table.hpp"
#include "core/logger.hpp"
#include "runtime/dispatch.hpp"
#include "services/analytics_store.hpp"
#include "services/api_tokens.hpp"
#include "services/settings_window.hpp"
#include "services/updater.hpp"

namespace lumivane {

// A required argument that is missing or of the wrong type ends the command through LV_TRY before
// any service function runs.
void register_app_service_commands(CommandTable& t) {
  // ---- analytics consent and usage events ----
  t.add("get_analytics_state", RunOn::Task, [](Args&, AppHandle& app) -> Result<ojson> {
    auto consent = LV_TRY(read_analytics_consent(app));
    // The stored consent goes back to the page as its name from analytics_state_name, not as a
    // boolean.
    return ojson(analytics_state_name(consent));
  });
  t.add("set_analytics_state", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto state = LV_TRY(a.req<std::string>("state"));
    // Only the exact, case-sensitive texts "enabled" and "disabled" are accepted. "Enabled" or an
    // empty string gets the error below and writes nothing.
    if (state == "enabled") return answer(write_analytics_consent(app, true));
    if (state == "disabled") return answer(write_analytics_consent(app, false));
    return Err("Invalid analytics state. Must be 'enabled' or 'disabled'");
  });
  t.add("set_analytics_consent", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto enabled = LV_TRY(a.req<bool>("enabled"));
    return answer(write_analytics_consent(app, enabled));
  });
  t.add("is_first_run", RunOn::Task, [](Args&, AppHandle& app) -> Result<ojson> {
    auto consent = LV_TRY(read_analytics_consent(app));
    // A first run is told only by the stored consent still being NotAnswered.
    return ojson(consent == AnalyticsConsent::NotAnswered);
  });
  t.add("send_analytics_event", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto category = LV_TRY(a.req<std::string>("category"));
    auto action = LV_TRY(a.req<std::string>("action"));
    // label, value and accessToken may be absent and then reach send_analytics_event as empty
    // optionals. category and action are required.
    auto label = LV_TRY(a.opt<std::string>("label"));
    auto value = LV_TRY(a.opt<std::int32_t>("value"));
    auto access_token = LV_TRY(a.opt<std::string>("accessToken"));
    return answer(send_analytics_event(app, category, action, label, value, access_token));
  });

  // ---- API tokens ----
  t.add("set_api_token", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto key = LV_TRY(a.req<std::string>("key"));
    auto value = LV_TRY(a.req<std::string>("value"));
    return answer(set_api_token(app, key, value));
  });
  t.add("get_api_tokens", RunOn::Task,
        [](Args&, AppHandle& app) -> Result<ojson> { return answer(get_api_tokens(app)); });
  t.add("delete_api_token", RunOn::Task, [](Args& a, AppHandle& app) -> Result<ojson> {
    auto key = LV_TRY(a.req<std::string>("key"));
    return answer(delete_api_token(app, key));
  });

  // ---- settings window ----
  t.add("open_settings_window", RunOn::Task,
        [](Args&, AppHandle& app) -> Result<ojson> { return answer(open_settings_window(app)); });

  // ---- self-update and restart ----
  t.add("check_for_updates", RunOn::Task, [](Args&, AppHandle&) -> Result<ojson> {
    // An empty optional means no update was found, which reaches the page as null rather than as a
    // version string.
    auto version = LV_TRY(check_for_updates(updater_settings_from_build()));
    return version ? ojson(*version) : null_value();
  });
  t.add("download_and_install_update", RunOn::Task, [](Args&, AppHandle&) -> Result<ojson> {
    return answer(download_and_install_update(updater_settings_from_build()));
  });
  t.add("restart_app", RunOn::Task, [](Args&, AppHandle& app) -> Result<ojson> {
    // A Claude Code child runs in its own process group and would outlive the restart.
    if (auto stopped = stop_claude_child(app); !stopped) {
      log_warn("lumivane_lib::updater", "Failed to stop Claude Code before restarting: {}", stopped.error());
    }
    app.restart();
    return null_value();
  });
}

}  // namespace lumivane
