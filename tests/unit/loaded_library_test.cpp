/*
 * Exercises LoadedLibrary. open loads a shared library by name, and bind looks up a symbol and
 * stores it in a function pointer of the given type. A symbol that is not present leaves the
 * pointer null and returns an error naming library and symbol. A library that cannot be loaded
 * returns an error carrying the loader's reason.
 */
#include "core/loaded_library.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace lumivane {
namespace {

TEST(LoadedLibrary, BindsTheFunctionsItHasAndNamesWhatIsMissing) {
  auto libc = LoadedLibrary::open("libc.so.6");
  ASSERT_TRUE(libc.ok()) << libc.error();
  decltype(&::strlen) length = nullptr;
  ASSERT_TRUE(libc->bind(length, "strlen").ok());
  EXPECT_EQ(length("lumivane"), 8u);

  decltype(&::strlen) missing = nullptr;
  auto bound = libc->bind(missing, "lumivane_no_such_function");
  ASSERT_FALSE(bound.ok());
  EXPECT_EQ(bound.error(), "libc.so.6 has no lumivane_no_such_function");
  EXPECT_EQ(missing, nullptr);
}

TEST(LoadedLibrary, ALibraryThatIsNotThereIsAnErrorWithTheLoadersReason) {
  auto none = LoadedLibrary::open("liblumivane-not-installed.so.1");
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().starts_with("could not load liblumivane-not-installed.so.1: ")) << none.error();
  EXPECT_NE(none.error().find("No such file"), std::string::npos) << none.error();
}

}  // namespace
}  // namespace lumivane
