/*
 * Tests the path helpers. Paths::from_env resolves the app folders from an injected environment
 * lookup, and create_private_dir makes owner-only folders. atomic_write_file and
 * atomic_replace_file swap a file's contents through a temporary file, and os_error_text formats
 * errno values. Each filesystem test works in its own TempDir and checks modes, leftover temporary
 * files and exact error texts.
 */
#include "core/paths.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_app.hpp"

namespace lumivane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A name missing from the map gives nullopt, just like an unset variable. The lambda only borrows
// env, which outlives the from_env call.
Paths from(const std::map<std::string, std::string>& env) {
  return Paths::from_env([&](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

TEST(Paths, XdgFoldersWithTheirFallbacks) {
  auto all = from(
      {{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}, {"XDG_STATE_HOME", "/s"}, {"XDG_CONFIG_HOME", "/c"}, {"TMPDIR", "/t"}});
  // Data folders sit under XDG_DATA_HOME plus com.lumivane and logs under XDG_STATE_HOME;
  // config_home and temp keep the raw values.
  EXPECT_EQ(all.app_data(), "/d/com.lumivane");
  EXPECT_EQ(all.workspaces(), "/d/com.lumivane/workspaces");
  EXPECT_EQ(all.web_data(), "/d/com.lumivane/webview");
  EXPECT_EQ(all.log_dir(), "/s/com.lumivane/logs");
  EXPECT_EQ(all.config_home, "/c");
  EXPECT_EQ(all.temp, "/t");

  // Relative or empty values are ignored, as the XDG rules say.
  auto fallback = from({{"HOME", "/h"}, {"XDG_DATA_HOME", "rel/data"}, {"XDG_STATE_HOME", ""}, {"TMPDIR", "tmp"}});
  // With the data and state variables unusable, HOME/.local/share and HOME/.local/state are used
  // instead. An unset XDG_CONFIG_HOME gives HOME/.config.
  EXPECT_EQ(fallback.app_data(), "/h/.local/share/com.lumivane");
  EXPECT_EQ(fallback.log_dir(), "/h/.local/state/com.lumivane/logs");
  EXPECT_EQ(fallback.config_home, "/h/.config");
  EXPECT_EQ(fallback.temp, "/tmp");

  EXPECT_FALSE(from({}).home.empty());  // the password database answers
}

TEST(Paths, PrivateFoldersAndAFileInTheWay) {
  TempDir tmp;
  // Missing parents are created too, and the check on a shows they also get mode 0700.
  ASSERT_TRUE(create_private_dir(tmp / "a" / "b").ok());
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(create_private_dir(tmp / "a" / "b").ok());  // already there

  std::ofstream(tmp / "file") << "x";
  auto r = create_private_dir(tmp / "file");
  ASSERT_FALSE(r.ok());
  // Errors read as the system message followed by (os error N).
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");
  EXPECT_FALSE(create_private_dir(tmp / "file" / "below").ok());
}

TEST(Paths, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
  TempDir tmp;
  const fs::path file = tmp / "new" / "metadata.json";
  // The first write creates the missing new folder.
  ASSERT_TRUE(atomic_write_file(file, "first version, longer than the second", 0644).ok());
  ASSERT_TRUE(atomic_write_file(file, "second", 0600).ok());
  std::stringstream ss;
  ss << std::ifstream(file).rdbuf();
  EXPECT_EQ(ss.str(), "second");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mode of the latest write applies even though the file already existed with 0644.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Exactly one entry means no temporary file is left beside metadata.json.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);

  // Here the target's parent is a file, so the write fails, and the count shows nothing was left
  // behind.
  auto r = atomic_write_file(tmp / "new" / "metadata.json" / "x", "y");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST(Paths, AtomicReplaceSaysWhichStepFailed) {
  TempDir tmp;
  // atomic_replace_file returns a value only on failure, naming the step and the errno. An empty
  // result means success.
  auto missing = atomic_replace_file(tmp / "absent" / "file", "x", 0600);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->step, AtomicWriteStep::Create);
  EXPECT_EQ(missing->err, ENOENT);

  // A folder with something in it cannot be replaced by a file; the temporary file goes.
  fs::create_directories(tmp / "taken" / "inside");
  auto taken = atomic_replace_file(tmp / "taken", "x", 0600);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->step, AtomicWriteStep::Replace);
  // Only taken remains in tmp, so the temporary file was removed after the failed replace.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);

  EXPECT_FALSE(atomic_replace_file(tmp / "program", "new", 0755));
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "program").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(Paths, OsErrorTextsAreRightOnManyThreadsAtOnce) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  // Texts for unknown numbers are built per call: one shared buffer would mix them up.
  std::vector<std::thread> threads;
  // Each thread counts only into its own slot, so the counters need no locking.
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 2000; ++i) {
        // Thread 3, for example, tries 8000 to 8099. The ranges differ per thread, so a text built
        // for one thread and read by another would not match.
        const int err = 5000 + t * 1000 + i % 100;
        const std::string n = std::to_string(err);
        if (os_error_text(err) != "Unknown error " + n + " (os error " + n + ")") ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace lumivane
