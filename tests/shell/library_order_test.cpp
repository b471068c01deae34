/*
 * Checks preload_adding, which puts the library after an existing preload setting, joined by a
 * colon, and gives it alone when the setting is null or empty. Entries split at spaces or colons
 * and must match whole, so "libvoice.so.10" does not count as "libvoice.so.1".
 */
#include "shell/library_order.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using lumivane::shell::preload_adding;

TEST(LibraryOrder, TheLibraryGoesAfterWhatIsAlreadyPreloaded) {
  struct Case {
    const char* name;
    const char* existing;
    const char* library;
    // std::nullopt: nothing to add, as when the library is already listed or its name is empty.
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"nothing preloaded yet", nullptr, "libvoice.so.1", "libvoice.so.1"},
      {"an empty setting", "", "libvoice.so.1", "libvoice.so.1"},
      {"the user's own library keeps its place first", "/opt/trace/libtrace.so", "libvoice.so.1",
       "/opt/trace/libtrace.so:libvoice.so.1"},
      {"already listed between others", "liba.so libvoice.so.1:libb.so", "libvoice.so.1", std::nullopt},
      {"a longer name is another library", "libvoice.so.10", "libvoice.so.1", "libvoice.so.10:libvoice.so.1"},
      {"no library to add", "liba.so", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(preload_adding(c.existing, c.library), c.want) << c.name;
}
