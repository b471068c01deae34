/*
 * Implements the in-process test application: a temporary root holding home and XDG folders, a
 * store registry over the app-data folder, four shared states, and recorders for events, opened
 * URLs, opened folders and settings windows. Events and those recorders share one mutex, and emit
 * also wakes wait_for_events, which re-checks its predicate on each wake. invoke builds the real
 * command table once, dispatches through it with a promise-backed respond callback and blocks
 * until the answer arrives. It then checks the answer's JSON kind against the type that
 * commands.json promises for that command.
 */
#include "test_app.hpp"

#include <stdlib.h>

#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string_view>

#include <gtest/gtest.h>

#include "account/account_state.hpp"
#include "claude/claude_process_state.hpp"
#include "commands/command_table.hpp"
#include "tools/tool_locks.hpp"

namespace lumivane::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "lumivane-test-XXXXXX").string();
  char* p = ::mkdtemp(tmpl.data());
  if (!p) throw std::runtime_error("mkdtemp failed");
  // mkdtemp fills in the XXXXXX in place; canonical resolves any symlink in the temp path so tests
  // compare against the real folder.
  path_ = std::filesystem::canonical(p);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make read-only leftovers (git objects) removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The error_code overloads keep the destructor from throwing, and iteration stops at the first
    // error. Adding owner permissions first lets remove_all delete entries that were made
    // read-only.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

TestApp::TestApp() {
  paths_.home = root.path() / "home";
  paths_.data_home = root.path() / "data";
  paths_.state_home = root.path() / "state";
  paths_.config_home = root.path() / "config";
  paths_.temp = root.path() / "tmp";
  for (auto& d : {paths_.home, paths_.data_home, paths_.state_home, paths_.config_home, paths_.temp}) {
    std::filesystem::create_directories(d);
  }
  stores_ = std::make_unique<StoreRegistry>(paths_.app_data());
  states_.add(std::make_shared<ClaudeProcessState>());
  states_.add(std::make_shared<AuthState>());
  states_.add(std::make_shared<BedrockTokenState>());
  states_.add(std::make_shared<ToolLocks>());
}

TestApp::~TestApp() = default;

Result<void> TestApp::emit(std::string_view event, const ojson& payload) {
  {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(event), payload});
  }
  // Notifying after the lock is released lets a woken wait_for_events take the mutex at once. emit
  // itself always reports success.
  cv_.notify_all();
  return {};
}

Result<std::shared_ptr<Store>> TestApp::store(std::string_view name) { return stores_->open(name); }

Result<void> TestApp::open_url(const std::string& url) {
  std::lock_guard lock(mu_);
  opened_urls.push_back(url);
  return {};
}

Result<void> TestApp::open_folder(const std::string& path) {
  std::lock_guard lock(mu_);
  opened_folders.push_back(path);
  return {};
}

Result<void> TestApp::open_settings_window() {
  std::lock_guard lock(mu_);
  ++settings_opened;
  return {};
}

namespace {

// Each command's answer as the contract with the pages (src/commands/commands.json) writes it.
const std::map<std::string, std::string>& contract_answers() {
  // The contract is read and parsed once, on first use, with static initialisation guarding
  // against concurrent first calls. Each command's "answer" member must be a string.
  static const auto answers = [] {
    std::ifstream in(std::string(LUMIVANE_SOURCE_DIR) + "/src/commands/commands.json");
    std::stringstream text;
    text << in.rdbuf();
    const json contract = json::parse(text.str());
    std::map<std::string, std::string> out;
    for (const auto& [name, spec] : contract["commands"].items()) out[name] = spec["answer"].get<std::string>();
    return out;
  }();
  return answers;
}

// Whether a value is of the contract's answer type: a JSON kind, "any", or "T|null".
bool answers_as(const ojson& value, std::string_view type) {
  // A nullable type strips its five-character "|null" suffix and recurses: "string|null" accepts
  // null or any string. An unknown type name matches nothing, so every answer to such a command
  // fails the check.
  if (type.ends_with("|null")) return value.is_null() || answers_as(value, type.substr(0, type.size() - 5));
  if (type == "any") return true;
  if (type == "null") return value.is_null();
  if (type == "string") return value.is_string();
  if (type == "boolean") return value.is_boolean();
  if (type == "number") return value.is_number();
  if (type == "object") return value.is_object();
  if (type == "array") return value.is_array();
  return false;
}

}  // namespace

Result<ojson> TestApp::invoke(const std::string& name, const json& args) {
  // Tests call commands from several threads at once.
  std::call_once(table_once_, [&] { table_ = std::make_unique<CommandTable>(build_command_table()); });
  auto r = invoke(*table_, name, args);
  // Every answer a test gets from the program's table is held to the contract, so a handler
  // that changes its answer's type fails the tests that call it.
  const auto& answers = contract_answers();
  const auto promised = answers.find(name);
  // Only successful answers to commands listed in the contract are checked. ADD_FAILURE is
  // non-fatal, so the test still receives the answer, and the dump is cut to 200 characters.
  if (r && promised != answers.end() && !answers_as(*r, promised->second)) {
    ADD_FAILURE() << name << " answered " << dump_json(*r).substr(0, 200) << ", not the contract's "
                  << promised->second;
  }
  return r;
}

Result<ojson> TestApp::invoke(const CommandTable& table, const std::string& name, const json& args) {
  // The promise is shared with the respond callback, so it stays alive however long the handler
  // keeps that callback.
  auto promise = std::make_shared<std::promise<Result<ojson>>>();
  auto future = promise->get_future();
  Invocation inv;
  inv.name = name;
  inv.args = args;
  inv.window = "main";
  inv.respond = [promise](Result<ojson> r) { promise->set_value(std::move(r)); };
  // When dispatch_command reports failure, the future is never waited on; the call answers
  // command_not_found(name) instead.
  if (!dispatch_command(table, *this, std::move(inv))) return Err(command_not_found(name));
  return future.get();
}

std::vector<RecordedEvent> TestApp::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<RecordedEvent> TestApp::events_named(const std::string& name) const {
  std::lock_guard lock(mu_);
  std::vector<RecordedEvent> out;
  for (const auto& e : events_) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

bool TestApp::wait_for_events(const std::function<bool(const std::vector<RecordedEvent>&)>& pred,
                              std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // The predicate runs with mu_ held, so it must not call events() or any other method that takes
  // mu_. The return value is the predicate's result when the wait ends.
  return cv_.wait_for(lock, timeout, [&] { return pred(events_); });
}

void TestApp::clear_events() {
  std::lock_guard lock(mu_);
  events_.clear();
}

void TestApp::reopen_store() {
  // The old registry is destroyed before the new one is built, so the new one reads what the old
  // one left on disk.
  stores_.reset();
  stores_ = std::make_unique<StoreRegistry>(paths_.app_data());
}

}  // namespace lumivane::testing
