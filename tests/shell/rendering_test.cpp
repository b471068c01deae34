#include "shell/rendering.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "test_app.hpp"

namespace fs = std::filesystem;
using lumivane::shell::choose_rendering;
using lumivane::shell::Rendering;

TEST(Rendering, TheGpuPathOnlyWhereARenderNodeOpens) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;  // fills the folder standing in for /dev/dri
    Rendering want;
  };
  auto file = [](const char* name) { return [name](const fs::path& d) { std::ofstream(d / name) << ""; }; };
  const Case cases[] = {
      {"no folder at all", [](const fs::path& d) { fs::remove(d); }, Rendering::Software},
      {"an empty folder", [](const fs::path&) {}, Rendering::Software},
      {"a display card but no render node", file("card0"), Rendering::Software},
      {"a render node", file("renderD128"), Rendering::WebKitDefault},
      {"a render node beside a card", [&](const fs::path& d) { file("card0")(d), file("renderD129")(d); },
       Rendering::WebKitDefault},
      {"a render node that cannot be opened", [](const fs::path& d) { fs::create_directory(d / "renderD128"); },
       Rendering::Software},
      {"a dangling link named like a render node",
       [](const fs::path& d) { fs::create_symlink(d / "gone", d / "renderD128"); }, Rendering::Software},
  };
  for (const auto& c : cases) {
    lumivane::testing::TempDir tmp;
    fs::path dri = tmp.path() / "dri";
    fs::create_directory(dri);
    c.make(dri);
    EXPECT_EQ(choose_rendering(dri), c.want) << c.name;
  }
}

// A setting of ours gives way to a value the user set (an empty one too), unless it must replace
// it; either way the scope's end leaves the environment as the user had it.
TEST(ScopedEnv, TheUsersValueStaysUnlessItMustBeReplaced) {
  using lumivane::shell::ScopedEnv;
  constexpr const char* kName = "LUMIVANE_TEST_ENGINE_SETTING";
  struct Case {
    const char* users;  // null: not set
    bool replaced;
    const char* inside;  // null: not set
  };
  const Case cases[] = {
      {nullptr, false, "false"}, {"true", false, "true"}, {"", false, ""},
      {nullptr, true, "false"},  {"true", true, "false"}, {"", true, "false"},
  };
  const auto value = []() -> std::optional<std::string> {
    const char* v = std::getenv(kName);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  const auto as_value = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.users ? c.users : "(not set)") + (c.replaced ? ", replaced" : ", kept"));
    if (c.users) {
      ::setenv(kName, c.users, 1);
    } else {
      ::unsetenv(kName);
    }
    {
      std::optional<ScopedEnv> setting;
      if (c.replaced) {
        setting.emplace(kName, "false", ScopedEnv::UsersValue::Replaced);
      } else {
        setting.emplace(kName, "false");
      }
      EXPECT_EQ(value(), as_value(c.inside));
    }
    EXPECT_EQ(value(), as_value(c.users));
  }
  ::unsetenv(kName);
}

// The program's start changes variables while other threads (the session bus's, the engine's)
// read the environment: a reader must never meet freed memory (the sanitizer build reports one
// that does), and sees every variable the change leaves alone.
TEST(ScopedEnv, ChangesAreSafeWhileOtherThreadsRead) {
  using lumivane::shell::ScopedEnv;
  ::setenv("LUMIVANE_TEST_STEADY", "steady", 1);
  std::atomic<bool> done{false};
  std::atomic<int> misses{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const char* steady = std::getenv("LUMIVANE_TEST_STEADY");
        if (!steady || std::string_view(steady) != "steady") misses.fetch_add(1);
        (void)std::getenv("LUMIVANE_TEST_NOT_SET");
      }
    });
  }
  for (int i = 0; i < 3000; ++i) {
    // Each is a variable not yet set: the kind of change that reallocates the array.
    std::string name = "LUMIVANE_TEST_CHANGED_" + std::to_string(i % 7);
    ScopedEnv changed(name.c_str(), "x", ScopedEnv::UsersValue::Replaced);
    EXPECT_STREQ(std::getenv(name.c_str()), "x");
  }
  done = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(misses.load(), 0);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(std::getenv(("LUMIVANE_TEST_CHANGED_" + std::to_string(i)).c_str()), nullptr);
  ::unsetenv("LUMIVANE_TEST_STEADY");
}
