#include "runtime/store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <thread>
#include <utility>
#include <vector>

#include "core/logger.hpp"
#include "core/paths.hpp"
#include "core/utf8.hpp"

namespace lumivane {
namespace {

constexpr const char* kLogTarget = "lumivane_lib::store";

std::string utc_stamp_for_file_name() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
  return text;
}

// Moves an unusable store file out of the way so the next save cannot destroy it.
Result<std::filesystem::path> move_aside(const std::filesystem::path& path) {
  std::string base = path.string() + ".corrupt-" + utc_stamp_for_file_name();
  for (int i = 0;; ++i) {
    std::filesystem::path target = i == 0 ? base : base + "-" + std::to_string(i);
    // RENAME_NOREPLACE: an earlier kept-aside file of the same second must survive too.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    if (errno != EEXIST || i >= 1000) return Err(os_error_text(errno));
  }
}

struct Loaded {
  json data = json::object();
};

Result<Loaded> load_store_file(const std::filesystem::path& path) {
  // A save that was interrupted (power loss, a kill) leaves its temporary file behind; nobody
  // else writes this file, and no save of it runs before it is loaded.
  remove_interrupted_replacements(path.parent_path(), {path.filename().string()});
  Loaded loaded;
  std::string bytes;
  auto failed = read_regular_file(path, bytes, kMaxStoreFileBytes);
  if (failed && (failed->err == ENOENT || failed->err == ENOTDIR)) return loaded;  // no file (yet)
  std::string reason;
  if (failed) {
    // A pipe, a device or a huge file in its place is moved aside like a damaged file.
    reason = "cannot be read: " + failed->text;
  } else if (!is_valid_utf8(bytes)) {
    reason = "is not valid UTF-8";
  } else if (auto parsed = parse_json_strict(bytes); !parsed) {
    reason = "is not valid JSON: " + parsed.error();
  } else if (!parsed->is_object()) {
    reason = "does not hold a JSON object";
  } else {
    loaded.data = std::move(parsed).value();
    return loaded;
  }
  auto moved = move_aside(path);
  if (!moved) {
    return Err("the store file " + path.string() + " " + reason +
               ", and it could not be moved aside: " + moved.error());
  }
  log_warn(kLogTarget, "The store file {} {}; it was moved to {} and the store starts empty", path.string(), reason,
           moved->string());
  return loaded;
}

class SharedStore final : public Store {
 public:
  SharedStore(std::filesystem::path path, json data, std::chrono::milliseconds delay)
      : path_(std::move(path)), delay_(delay), data_(std::move(data)) {
    timer_ = std::thread([this] { run_timer(); });
  }

  ~SharedStore() override {
    bool pending;
    {
      std::lock_guard lock(mu_);
      stop_ = true;
      pending = deadline_.has_value();
    }
    cv_.notify_all();
    timer_.join();
    if (pending) {
      if (auto r = save(); !r) log_warn(kLogTarget, "Failed to save the store: {}", r.error());
    }
  }

  std::optional<json> get(std::string_view key) const override {
    std::lock_guard lock(mu_);
    auto it = data_.find(key);
    if (it == data_.end()) return std::nullopt;
    return *it;
  }

  void set(std::string_view key, json value) override {
    {
      std::lock_guard lock(mu_);
      data_[std::string(key)] = std::move(value);
      schedule_locked();
    }
    cv_.notify_all();
  }

  Result<void> set_within_limit(std::string_view key, json value) override {
    {
      std::lock_guard lock(mu_);
      std::string k(key);
      std::optional<json> before;
      if (auto it = data_.find(k); it != data_.end()) before = std::move(*it);
      data_[k] = std::move(value);
      // The size the file would have: what a save of this copy writes.
      if (auto fits = fits_in_file(dump_json_indented(data_)); !fits) {
        if (before) {
          data_[k] = std::move(*before);
        } else {
          data_.erase(k);
        }
        return fits;
      }
      schedule_locked();
    }
    cv_.notify_all();
    return {};
  }

  bool remove(std::string_view key) override {
    bool removed;
    {
      std::lock_guard lock(mu_);
      removed = data_.erase(std::string(key)) > 0;
      if (removed) schedule_locked();
    }
    if (removed) cv_.notify_all();
    return removed;
  }

  void update(std::string_view key, const std::function<void(json&)>& fn) override {
    {
      std::lock_guard lock(mu_);
      std::string k(key);
      bool existed = data_.contains(k);
      auto& slot = data_[k];  // null when it was absent
      try {
        fn(slot);
      } catch (...) {
        if (!existed) data_.erase(k);
        throw;
      }
      schedule_locked();
    }
    cv_.notify_all();
  }

  Result<void> change_and_save(std::string_view key, const std::function<void(json&)>& fn) override {
    // One change and its save at a time, so what is taken back is exactly this change.
    std::lock_guard writing(change_mu_);
    std::string k(key);
    std::optional<json> before;
    json after;
    {
      std::lock_guard lock(mu_);
      if (auto it = data_.find(k); it != data_.end()) before = *it;
      json& slot = data_[k];
      fn(slot);
      after = slot;
    }
    auto saved = save();
    if (saved) return saved;
    {
      // The file does not hold the change: neither may the copy everyone reads, unless
      // another writer has changed the key since.
      std::lock_guard lock(mu_);
      auto it = data_.find(k);
      if (it != data_.end() && *it == after) {
        if (before) {
          *it = std::move(*before);
        } else {
          data_.erase(it);
        }
      }
    }
    return saved;
  }

  Result<void> check_change(std::string_view key, const std::function<void(json&)>& fn) override {
    std::lock_guard lock(mu_);
    std::string k(key);
    auto it = data_.find(k);
    const bool existed = it != data_.end();
    json changed = existed ? *it : json();
    fn(changed);
    // Measured in place and put back under the lock: nobody sees the change, and a store near
    // its limit is not copied whole.
    std::optional<json> before;
    if (existed) {
      before = std::exchange(*it, std::move(changed));
    } else {
      data_[k] = std::move(changed);
    }
    auto fits = fits_in_file(dump_json_indented(data_));
    if (before) {
      data_[k] = std::move(*before);
    } else {
      data_.erase(k);
    }
    LV_TRY_VOID(fits, "failed to write " + path_.string() + ": ");
    return {};
  }

  Result<void> save() override {
    std::string text;
    std::uint64_t generation;
    {
      std::lock_guard lock(mu_);
      deadline_.reset();
      text = dump_json_indented(data_);
      generation = ++snapshots_;
    }
    return write_snapshot(text, generation);
  }

  std::filesystem::path path() const override { return path_; }

 private:
  void schedule_locked() { deadline_ = std::chrono::steady_clock::now() + delay_; }

  Result<void> fits_in_file(const std::string& text) const {
    return check_write_size(path_.filename().string(), text.size(), kMaxStoreFileBytes);
  }

  // Snapshots are taken under the data lock but written outside it, so readers never wait
  // for the disk; a snapshot older than the one already written is dropped.
  Result<void> write_snapshot(const std::string& text, std::uint64_t generation) {
    std::lock_guard lock(write_mu_);
    if (generation < written_) return {};
    // The next start would move such a file aside and lose every setting with it.
    LV_TRY_VOID(fits_in_file(text), "failed to write " + path_.string() + ": ");
    LV_TRY_VOID(atomic_write_file(path_, text, 0600), "failed to write " + path_.string() + ": ");
    written_ = generation;
    return {};
  }

  void run_timer() {
    std::unique_lock lock(mu_);
    while (!stop_) {
      if (!deadline_) {
        cv_.wait(lock);
        continue;
      }
      if (std::chrono::steady_clock::now() < *deadline_) {
        cv_.wait_until(lock, *deadline_);
        continue;
      }
      deadline_.reset();
      std::string text = dump_json_indented(data_);
      std::uint64_t generation = ++snapshots_;
      lock.unlock();
      if (auto r = write_snapshot(text, generation); !r) {
        log_warn(kLogTarget, "Automatic save of the store failed: {}", r.error());
      }
      lock.lock();
    }
  }

  const std::filesystem::path path_;
  const std::chrono::milliseconds delay_;

  mutable std::mutex mu_;  // guards data_, deadline_, stop_, snapshots_
  std::condition_variable cv_;
  json data_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  bool stop_ = false;
  std::uint64_t snapshots_ = 0;

  std::mutex change_mu_;  // one change_and_save() at a time
  std::mutex write_mu_;   // one writer of the file at a time
  std::uint64_t written_ = 0;

  std::thread timer_;
};

}  // namespace

struct StoreRegistry::Impl {
  std::filesystem::path dir;
  std::chrono::milliseconds delay;
  std::mutex mu;
  std::map<std::filesystem::path, std::shared_ptr<SharedStore>> stores;
};

StoreRegistry::StoreRegistry(std::filesystem::path app_data_dir, std::chrono::milliseconds autosave_delay)
    : impl_(std::make_unique<Impl>()) {
  impl_->dir = std::move(app_data_dir);
  impl_->delay = autosave_delay;
}

StoreRegistry::~StoreRegistry() { save_all(); }

Result<std::shared_ptr<Store>> StoreRegistry::open(std::string_view name) {
  if (name.empty()) return Err("the store name is empty");
  auto path = (impl_->dir / std::filesystem::path(name)).lexically_normal();
  std::lock_guard lock(impl_->mu);
  if (auto it = impl_->stores.find(path); it != impl_->stores.end()) return std::shared_ptr<Store>(it->second);
  auto loaded = LV_TRY(load_store_file(path));
  auto store = std::make_shared<SharedStore>(path, std::move(loaded.data), impl_->delay);
  impl_->stores.emplace(path, store);
  return std::shared_ptr<Store>(store);
}

void StoreRegistry::save_all() {
  std::vector<std::shared_ptr<SharedStore>> all;
  {
    std::lock_guard lock(impl_->mu);
    for (auto& [path, store] : impl_->stores) all.push_back(store);
  }
  for (auto& store : all) {
    if (auto r = store->save(); !r) log_warn(kLogTarget, "Failed to save the store: {}", r.error());
  }
}

bool page_may_set_store_key(std::string_view key) {
  static constexpr std::array<std::string_view, 6> kPageKeys = {
      "toolStates", "claudeSessions", "theme", "sidebarCollapsed", "lastSelectedSoftware", "recentTools"};
  for (auto k : kPageKeys) {
    if (k == key) return true;
  }
  return false;
}

Result<void> update_object_member(Store& store, std::string_view key, const std::function<void(json& object)>& change) {
  return store.change_and_save(key, [&](json& value) {
    if (!value.is_object()) value = json::object();
    change(value);
  });
}

Result<void> check_object_member_change(Store& store, std::string_view key,
                                        const std::function<void(json& object)>& change) {
  return store.check_change(key, [&](json& value) {
    if (!value.is_object()) value = json::object();
    change(value);
  });
}

}  // namespace lumivane
