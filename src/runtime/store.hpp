#pragma once
// The key-value store file ".lumivane-store.json", shared by the back-end and the pages.
//
// Guarantees:
// - One shared in-memory copy per resolved path; every open of the same name answers it.
// - get() answers a copy; set() replaces a whole top-level key and (re)starts the 100 ms
//   automatic save; save() cancels a pending automatic save and writes at once.
// - A save writes a temporary file in the same folder, fsyncs it, renames it over the file
//   and fsyncs the folder: a crash at any point leaves the old file or the new one, whole.
//   The file has mode 0600, its folder 0700.
// - A file that cannot be read or parsed (not JSON, not an object, not UTF-8, a byte order
//   mark, a key given twice; not a regular file, or over 16 MiB: it is never read then) opens
//   as an empty copy and is first moved aside as
//   ".lumivane-store.json.corrupt-<time>" (never over an earlier one), with a warning on
//   "lumivane_lib::store", so it is never silently overwritten. A missing file is no failure.
// - update() runs read-change-set under the store's lock: concurrent back-end writers of the
//   same key never lose each other's changes. It does not save; call save() after it.
// - A save's error text names the file and the OS reason ("failed to write <path>: No space
//   left on device (os error 28)"); callers put "Failed to save store: " before it. The
//   shared copy keeps every value set with set(), so the next save writes them; a change made
//   through change_and_save() is taken back when its save fails.
// - A save never writes more than kMaxStoreFileBytes, which the next start would refuse to
//   read: it fails with "failed to write <path>: .lumivane-store.json would be larger than
//   N bytes" and leaves the file as it was.
// - Temporary files of saves that were interrupted are removed when the file is opened.
// - The automatic save runs on a timer thread of the store; its failures are logged.
// - open() fails only when an unreadable file can neither be loaded nor moved aside; its
//   text names the file and the reason (callers put "Failed to get store: " before it).
// Not guaranteed: changes other programs make to the file while we run are not seen.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_record.hpp"
#include "core/result.hpp"

namespace lumivane {

inline constexpr const char* kStoreFileName = ".lumivane-store.json";
// Far above what settings, tool states and sessions take; the file is read whole at start, and
// one larger is never read. No save writes one larger either: it fails, and the file stays.
inline constexpr std::size_t kMaxStoreFileBytes = 16 * 1024 * 1024;

class Store {
 public:
  virtual ~Store() = default;

  virtual std::optional<json> get(std::string_view key) const = 0;
  virtual void set(std::string_view key, json value) = 0;
  // set() for a writer that must hear of a value the file could not hold: when the store
  // would then be written larger than kMaxStoreFileBytes, nothing changes and the answer
  // says so (".lumivane-store.json would be larger than N bytes").
  virtual Result<void> set_within_limit(std::string_view key, json value) = 0;
  virtual bool remove(std::string_view key) = 0;
  // fn receives the key's current value (null when absent) and changes it in place; the key
  // then holds what fn left (null included). Restarts the automatic save like set().
  virtual void update(std::string_view key, const std::function<void(json&)>& fn) = 0;
  // update() and save() as one step for a writer that reports the save's outcome: when the
  // save fails the key is set back to what it was (unless someone changed it since), so the
  // copy never shows a change the file does not hold.
  virtual Result<void> change_and_save(std::string_view key, const std::function<void(json&)>& fn) = 0;
  // The failure change_and_save() would answer for the file's size, found without changing or
  // writing anything: a writer with more to write than the store checks first, so that a refusal
  // finds nothing to take back. A save may still fail for what only writing shows (a full disk).
  virtual Result<void> check_change(std::string_view key, const std::function<void(json&)>& fn) = 0;
  virtual Result<void> save() = 0;
  virtual std::filesystem::path path() const = 0;
};

// The table of open stores. The application keeps one; tests make their own.
class StoreRegistry {
 public:
  explicit StoreRegistry(std::filesystem::path app_data_dir,
                         std::chrono::milliseconds autosave_delay = std::chrono::milliseconds(100));
  ~StoreRegistry();  // saves every open copy once more (the save at exit)

  // Resolves the name against the application data folder and answers its shared copy.
  Result<std::shared_ptr<Store>> open(std::string_view name);
  // Saves every open copy; failures are logged, never fatal.
  void save_all();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The top-level keys the pages own and may set through the page-side store service.
// "settings" is not one of them: it holds program paths that the back-end runs.
bool page_may_set_store_key(std::string_view key);

// The access rule of every back-end writer of one member of an object-valued top-level key:
// take the key (anything but an object counts as {}), change the member, set it back, save.
// Runs under the store lock through update(), so no concurrent writer is lost.
Result<void> update_object_member(Store& store, std::string_view key, const std::function<void(json& object)>& change);
// check_change() for the same change as update_object_member().
Result<void> check_object_member_change(Store& store, std::string_view key,
                                        const std::function<void(json& object)>& change);

}  // namespace lumivane
