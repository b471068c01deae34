// Work posted to the main loop from several threads runs there, each thread's in its order.
#include "shell/main_queue.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace lumivane::shell {
namespace {

TEST(MainQueue, RunsPostedWorkOnTheMainLoopInPostingOrder) {
  MainQueue queue;
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::vector<int>> seen(kThreads);
  std::thread::id main_thread = std::this_thread::get_id();
  int ran = 0;
  bool off_main = false;
  {
    std::vector<std::jthread> posters;
    for (int t = 0; t < kThreads; ++t) {
      posters.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          queue.post([&, t, i] {
            off_main |= std::this_thread::get_id() != main_thread;
            seen[t].push_back(i);
            ++ran;
          });
        }
      });
    }
  }
  while (ran < kThreads * kEach) g_main_context_iteration(nullptr, TRUE);
  EXPECT_FALSE(off_main);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kEach));
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i);
  }
  // Work posted once the queue has drained schedules itself again.
  bool again = false;
  queue.post([&] { again = true; });
  while (!again) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace
}  // namespace lumivane::shell
