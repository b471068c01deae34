#pragma once
// What the back-end may ask of the running application. The desktop layer implements it;
// tests use an in-process implementation that records events and needs no display.
#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>

#include "core/environment.hpp"
#include "core/json_record.hpp"
#include "core/paths.hpp"
#include "core/result.hpp"

namespace lumivane {

class Store;

// Shared state objects, each registered once at start and fetched by type.
class StateRegistry {
 public:
  template <class T>
  void add(std::shared_ptr<T> value) {
    std::lock_guard lock(mu_);
    items_.emplace(std::type_index(typeid(T)), std::move(value));
  }
  template <class T>
  T& get() const {
    std::lock_guard lock(mu_);
    return *std::any_cast<const std::shared_ptr<T>&>(items_.at(std::type_index(typeid(T))));
  }
  template <class T>
  bool has() const {
    std::lock_guard lock(mu_);
    return items_.count(std::type_index(typeid(T))) != 0;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::type_index, std::any> items_;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  virtual const Paths& paths() const = 0;
  // The variables and system folders a search for installed programs reads.
  virtual const Environment& environment() const = 0;

  // Sends an event to every open window. Events from any thread reach each page in the
  // order they were sent.
  virtual Result<void> emit(std::string_view event, const ojson& payload) = 0;

  // Opens the store by name (".lumivane-store.json"): one shared copy per resolved path,
  // the same one the pages use.
  virtual Result<std::shared_ptr<Store>> store(std::string_view name) = 0;

  virtual StateRegistry& states() = 0;
  template <class T>
  T& state() {
    return states().get<T>();
  }

  // Runs work on the worker pool; never blocks the caller.
  virtual void spawn(std::function<void()> task) = 0;

  // The system's default handlers; no shell involved.
  virtual Result<void> open_url(const std::string& url) = 0;
  virtual Result<void> open_folder(const std::string& path) = 0;

  // Focuses the window "settings", or creates it, in one main-loop step.
  virtual Result<void> open_settings_window() = 0;

  // Quits and starts the program again (the self-update's restart).
  virtual void restart() = 0;

  // A stretch of work that feeds the pages (a Claude Code run) has begun: the pages are not
  // at rest until it ends, however quiet it is. Any thread; the desktop takes these two calls
  // in the order they were made.
  virtual void pages_at_work() {}
  // That work has ended: once the pages rest, the desktop has their engine give back what
  // they let go of meanwhile, once. Any thread.
  virtual void pages_may_rest() {}
};

}  // namespace lumivane
