#pragma once
// Named commands from the pages: exact-name lookup, argument reading with the texts the
// pages match on, inline or on the worker pool.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json_record.hpp"
#include "core/result.hpp"
#include "runtime/app_handle.hpp"

namespace lumivane {

enum class RunOn { Inline, Task };

// Reads a command's parameters from its arguments object. A handler reads them in parameter
// order with LV_TRY, so the first failure is the one answered:
//   auto tool_id = LV_TRY(a.req<std::string>("toolId"));
// Every key a handler reads is in src/commands/commands.json, the contract with the pages.
class Args {
 public:
  Args(const json& args, std::string_view command, bool bytes_payload = false)
      : args_(args), command_(command), bytes_(bytes_payload) {}

  template <class T>
  Result<T> req(std::string_view key) const {
    auto v = LV_TRY(lookup(key));
    if (!v) return failure(key, "command " + std::string(command_) + " missing required key " + std::string(key));
    auto r = read_json<T>(*v);
    if (!r) return failure(key, r.error());
    return std::move(r).value();
  }

  // Absent and null are both no value.
  template <class T>
  Result<std::optional<T>> opt(std::string_view key) const {
    auto v = LV_TRY(lookup(key));
    if (!v || v->is_null()) return std::optional<T>();
    auto r = read_json<T>(*v);
    if (!r) return failure(key, r.error());
    return std::optional<T>(std::move(r).value());
  }

  std::string_view command() const { return command_; }

 private:
  // The key's value, none when it is absent, or the failure of a bytes payload.
  Result<const json*> lookup(std::string_view key) const;
  Error failure(std::string_view key, const std::string& reason) const;

  const json& args_;
  std::string_view command_;
  bool bytes_;
};

using Handler = std::function<Result<ojson>(Args&, AppHandle&)>;

struct Command {
  RunOn run_on;
  Handler handler;
};

class CommandTable {
 public:
  void add(std::string name, RunOn run_on, Handler handler);
  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::unordered_map<std::string, Command> commands_;
};

struct Invocation {
  std::string name;
  json args;  // the arguments object as the page sent it
  bool bytes_payload = false;
  std::string window;                          // label of the calling window
  std::function<void(Result<ojson>)> respond;  // settles the page's promise, once
};

// Runs `body` for the invocation, inline or on a worker as `run_on` says, and settles the
// page's promise with its answer. An exception out of `body` is logged under `log_target` and
// answered "Command {name} failed unexpectedly": it never leaves the command.
using InvocationBody = std::function<Result<ojson>(Args&, const Invocation&)>;
void run_invocation(AppHandle& app, RunOn run_on, Invocation inv, InvocationBody body, std::string_view log_target);

// Answers the invocation, inline or from a task. Returns false for an unknown name; the
// caller then answers "Command {name} not found".
bool dispatch_command(const CommandTable& table, AppHandle& app, Invocation inv);

std::string command_not_found(std::string_view name);

// A handler's "nothing" answers null.
inline ojson null_value() { return ojson(nullptr); }

// A command's answer from its function's result: the value as JSON (null for a
// Result<void>), or the function's error text unchanged.
template <class T>
Result<ojson> answer(Result<T> r) {
  if (!r) return std::move(r).take_error();
  return ojson(std::move(r).value());
}
inline Result<ojson> answer(Result<void> r) {
  if (!r) return std::move(r).take_error();
  return null_value();
}

}  // namespace lumivane
