/*
 * Keeps named commands and carries one page call through them: dispatch_command finds the command
 * by exact name, run_invocation runs it inline or on the worker pool, and run_guarded builds the
 * Args view, calls the body and turns any exception into an error answer. Args holds a reference
 * into the invocation's JSON, so that JSON must outlive each read.
 */
#include "runtime/dispatch.hpp"

#include <exception>
#include <memory>

#include "core/logger.hpp"

namespace lumivane {

Result<const json*> Args::lookup(std::string_view key) const {
  // The bytes check comes first, so reading any key of a bytes call fails, even through opt.
  if (bytes_) {
    return failure(key, "command " + std::string(command_) + " expected a value for key " + std::string(key) +
                            " but the IPC call used a bytes payload");
  }
  // Arguments that are not an object read as every key absent: req reports the key missing, and
  // opt gives no value.
  if (!args_.is_object()) return static_cast<const json*>(nullptr);
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

Error Args::failure(std::string_view key, const std::string& reason) const {
  return Error{"invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + reason};
}

void CommandTable::add(std::string name, RunOn run_on, Handler handler) {
  // A repeated name replaces the earlier command instead of being rejected.
  commands_.insert_or_assign(std::move(name), Command{run_on, std::move(handler)});
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(std::string(name));
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  // The names come in the map's unspecified order.
  for (const auto& [k, _] : commands_) out.push_back(k);
  return out;
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

namespace {
Result<ojson> run_guarded(const InvocationBody& body, const Invocation& inv, std::string_view log_target) {
  try {
    Args args(inv.args, inv.name, inv.bytes_payload);
    return body(args, inv);
  } catch (const std::exception& e) {
    log_error(log_target, "Command {} failed unexpectedly: {}", inv.name, e.what());
  } catch (...) {
    log_error(log_target, "Command {} failed unexpectedly", inv.name);
  }
  // The page would otherwise wait for an answer that never comes.
  return Err("Command " + inv.name + " failed unexpectedly");
}
}  // namespace

void run_invocation(AppHandle& app, RunOn run_on, Invocation inv, InvocationBody body, std::string_view log_target) {
  if (run_on == RunOn::Inline) {
    auto r = run_guarded(body, inv, log_target);
    if (inv.respond) inv.respond(std::move(r));
    return;
  }
  // The task owns the invocation through this pointer, so the Args built from shared->args stays
  // valid until the task ends.
  auto shared = std::make_shared<Invocation>(std::move(inv));
  // log_target is copied into a string because the view may not outlive this call.
  app.spawn([shared, body = std::move(body), target = std::string(log_target)] {
    auto r = run_guarded(body, *shared, target);
    if (shared->respond) shared->respond(std::move(r));
  });
}

bool dispatch_command(const CommandTable& table, AppHandle& app, Invocation inv) {
  const Command* cmd = table.find(inv.name);
  if (!cmd) return false;
  run_invocation(
      app, cmd->run_on, std::move(inv), [cmd, &app](Args& args, const Invocation&) { return cmd->handler(args, app); },
      "lumivane_lib");
  return true;
}

}  // namespace lumivane
