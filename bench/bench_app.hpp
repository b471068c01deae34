#pragma once
// Just enough of the running application for a benchmark: folders (and the store) only
// when asked for, events taken and dropped (sending them is the desktop layer's cost), a
// real worker pool for task commands.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include <benchmark/benchmark.h>

#include "core/task_pool.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/store.hpp"

namespace lumivane {

class BenchApp : public AppHandle {
 public:
  BenchApp() = default;
  // HOME and the XDG folders under `root`, with a store that saves only when told to.
  explicit BenchApp(const std::filesystem::path& root) {
    paths_.home = root / "home";
    paths_.data_home = root / "data";
    paths_.state_home = root / "state";
    paths_.config_home = root / "config";
    paths_.temp = root / "tmp";
    for (const auto& d : {paths_.home, paths_.data_home, paths_.config_home}) std::filesystem::create_directories(d);
    stores_ = std::make_unique<StoreRegistry>(paths_.app_data(), std::chrono::hours(1));
  }

  const Paths& paths() const override { return paths_; }
  const Environment& environment() const override { return env_; }
  Result<void> emit(std::string_view, const ojson& payload) override {
    benchmark::DoNotOptimize(payload);
    return {};
  }
  Result<std::shared_ptr<Store>> store(std::string_view name) override {
    if (!stores_) return Err("no store");
    return stores_->open(name);
  }
  StateRegistry& states() override { return states_; }
  void spawn(std::function<void()> task) override { pool_.spawn(std::move(task)); }
  Result<void> open_url(const std::string&) override { return {}; }
  Result<void> open_folder(const std::string&) override { return {}; }
  Result<void> open_settings_window() override { return {}; }
  void restart() override {}

 private:
  Paths paths_;
  Environment env_{{}, {}};  // finds nothing installed on the machine
  StateRegistry states_;
  TaskPool pool_;
  std::unique_ptr<StoreRegistry> stores_;
};

}  // namespace lumivane
