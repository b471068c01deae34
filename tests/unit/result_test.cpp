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

}  // namespace
}  // namespace lumivane
