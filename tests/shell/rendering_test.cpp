#include "shell/rendering.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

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
