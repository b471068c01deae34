#include "core/result.hpp"

#include <memory>

#include <gtest/gtest.h>

namespace lumivane {
namespace {

Result<std::unique_ptr<int>> make(bool ok, int v) {
  if (!ok) return Err("no value " + std::to_string(v));
  return std::make_unique<int>(v);
}

// Adds two values; the first failure is the answer and nothing after it runs.
Result<int> add(bool first_ok, bool second_ok, int& calls) {
  auto a = LV_TRY(make(first_ok, 1));
  ++calls;
  auto b = LV_TRY(make(second_ok, 2));
  ++calls;
  return *a + *b;
}

Result<void> check(bool ok) {
  const int v = *LV_TRY(make(ok, 7));
  if (v != 7) return Err("wrong");
  return {};
}

TEST(Result, TryGivesTheValueOrReturnsTheFirstError) {
  struct Case {
    bool first, second;
    std::string answer;
    int calls;
  };
  const Case cases[] = {
      {true, true, "3", 2},
      {false, true, "no value 1", 0},
      {true, false, "no value 2", 1},
  };
  for (const auto& c : cases) {
    int calls = 0;
    auto r = add(c.first, c.second, calls);
    EXPECT_EQ(r ? std::to_string(*r) : r.error(), c.answer);
    EXPECT_EQ(calls, c.calls);
  }
  EXPECT_TRUE(check(true));
  EXPECT_EQ(check(false).error(), "no value 7");
}

// What was being done goes before the error's text as it is; it is made only for a failure.
Result<int> add_with_context(bool ok, int& contexts) {
  auto made = [&] {
    ++contexts;
    return std::string("Failed to add: ");
  };
  auto a = LV_TRY(make(ok, 1), made());
  return *a;
}

TEST(Result, TryPutsTheContextBeforeTheErrorOnlyWhenItFails) {
  int contexts = 0;
  EXPECT_EQ(*add_with_context(true, contexts), 1);
  EXPECT_EQ(contexts, 0);
  EXPECT_EQ(add_with_context(false, contexts).error(), "Failed to add: no value 1");
  EXPECT_EQ(contexts, 1);
  auto checked = [](bool ok) -> Result<void> {
    LV_TRY_VOID(check(ok), "Failed to check: ");
    return {};
  };
  EXPECT_EQ(checked(false).error(), "Failed to check: no value 7");
  EXPECT_TRUE(checked(true));
}

}  // namespace
}  // namespace lumivane
