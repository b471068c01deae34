// How events wait for a window's page and go to it together, in order.
#include "shell/event_outbox.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/json_record.hpp"

namespace lumivane::shell {
namespace {

// Replays a script of steps against an outbox. Steps: "+name:payload" sends an event,
// "ready" is the page saying its listeners are in place, "gone" a new document, "frame" the
// window's frame (a delivery, if one was arranged, which the page takes at once), "slow" a
// frame whose delivery the page is still taking in, "answer" the page done with it. Returns
// what each step arranged ("A") and each delivery that reached the page, as "name:payload"
// lists.
struct Trace {
  std::vector<std::string> arranged;
  std::vector<std::vector<std::string>> deliveries;
};

Trace replay(const std::vector<std::string>& steps) {
  EventOutbox box;
  Trace t;
  bool pending = false;
  for (const auto& s : steps) {
    bool arrange = false;
    if (s.starts_with("+")) {
      auto colon = s.find(':');
      arrange = box.push(s.substr(1, colon - 1), s.substr(colon + 1));
    } else if (s == "ready") {
      arrange = box.page_ready();
    } else if (s == "gone") {
      box.page_gone();
    } else if (s == "answer") {
      arrange = box.taken();
    } else if (s == "frame" || s == "slow") {
      if (!pending) continue;
      pending = false;
      std::vector<std::string> got;
      for (const auto& e : box.take()) got.push_back(e.name + ":" + e.payload);
      if (!got.empty()) t.deliveries.push_back(got);
      if (!got.empty() && s == "frame") arrange = box.taken();
    }
    // Arranging twice would mean two deliveries in one frame.
    EXPECT_FALSE(arrange && pending) << s;
    if (arrange) pending = true;
    t.arranged.push_back(arrange ? "A" : "-");
  }
  return t;
}

using Batches = std::vector<std::vector<std::string>>;

TEST(EventOutbox, OneDeliveryPerFrameWithEveryEventInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    Batches want;
  };
  const Case cases[] = {
      {"a run's events within one frame go together, across names",
       {"ready", "+claude:session-started:{}", "+claude:stream:1", "+claude:stream:2", "+claude:session-ended:{}",
        "frame"},
       {{"claude:session-started:{}", "claude:stream:1", "claude:stream:2", "claude:session-ended:{}"}}},
      {"each frame takes what came since the last one",
       {"ready", "+a:1", "frame", "+a:2", "+b:3", "frame", "frame", "+a:4", "frame"},
       {{"a:1"}, {"a:2", "b:3"}, {"a:4"}}},
      {"events before the page is ready wait for it, then come first",
       {"+deep-link-received:1", "+a:2", "frame", "ready", "+a:3", "frame"},
       {{"deep-link-received:1", "a:2", "a:3"}}},
      {"a new document holds back what its page has not yet heard",
       {"ready", "+a:1", "gone", "frame", "+a:2", "ready", "frame"},
       {{"a:1", "a:2"}}},
      {"a reload between arranging and the frame loses nothing and sends nothing twice",
       {"ready", "+a:1", "gone", "ready", "+a:2", "frame", "+a:3", "frame"},
       {{"a:1", "a:2"}, {"a:3"}}},
      {"nothing to send, nothing arranged", {"ready", "frame", "gone", "ready", "frame"}, {}},
      {"while the page takes in a delivery the next waits, and goes at the frame after its answer",
       {"ready", "+a:1", "slow", "+a:2", "frame", "+a:3", "frame", "answer", "+a:4", "frame"},
       {{"a:1"}, {"a:2", "a:3", "a:4"}}},
      {"a new document is not held back by a delivery its old one never answered",
       {"ready", "+a:1", "slow", "gone", "+a:2", "ready", "frame"},
       {{"a:1"}, {"a:2"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replay(c.steps).deliveries, c.want) << c.name;
  }
}

// A flood goes to the page a frame's worth at a time, by count and by size, each event once
// and in order; an event past the size limit goes alone.
TEST(EventOutbox, AFloodGoesOverSeveralFramesInOrder) {
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;  // each event's payload size, in bytes
  };
  const std::size_t kmax = EventOutbox::kMaxBytes;
  std::vector<std::size_t> small(5000, 40), large(9, kmax / 3), mixed = {10, kmax + 1, 10, 10, kmax, 1, kmax - 20};
  const Case cases[] = {{"5,000 small events", small}, {"large events", large}, {"events past the limit", mixed}};
  for (const auto& c : cases) {
    EventOutbox box;
    ASSERT_FALSE(box.page_ready());
    int arranged = 0;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      std::string payload = std::to_string(i);
      payload.resize(c.sizes[i], ' ');
      arranged += box.push("claude:stream", payload) ? 1 : 0;
    }
    EXPECT_EQ(arranged, 1) << c.name;
    std::vector<std::size_t> order;
    int deliveries = 0;
    for (bool more = true; more; ++deliveries) {
      auto batch = box.take();
      ASSERT_FALSE(batch.empty()) << c.name;
      std::size_t bytes = 0;
      for (const auto& e : batch) {
        bytes += e.name.size() + e.payload.size();
        order.push_back(std::stoul(e.payload));
      }
      EXPECT_LE(batch.size(), EventOutbox::kMaxEvents) << c.name;
      EXPECT_TRUE(bytes <= kmax || batch.size() == 1) << c.name << ": " << bytes << " bytes in " << batch.size();
      more = box.taken();
    }
    std::vector<std::size_t> want(c.sizes.size());
    for (std::size_t i = 0; i < want.size(); ++i) want[i] = i;
    EXPECT_EQ(order, want) << c.name;
    EXPECT_GT(deliveries, 1) << c.name;
    EXPECT_TRUE(box.empty()) << c.name;
  }
}

// A delivery carries what the page takes in within its budget, judged by the time the page
// said the last one took: a fast page gets a flood in a few deliveries, a slow one in many
// that each keep within the budget, and every event once, in order.
TEST(EventOutbox, ADeliveryIsSizedByThePagesTime) {
  struct Case {
    const char* name;
    double ms_per_event;  // the page's pace
    std::size_t events;
    std::size_t most_deliveries;
  };
  const double budget = EventOutbox::kPageBudgetMs;
  const Case cases[] = {
      // 5,000 events at 20 us each are 100 ms of the page's work: 250 at a time took 20
      // deliveries, each waiting for a frame.
      {"a fast page", 0.02, 5000, 5},
      {"a page ten times slower", 0.2, 5000, 30},
      {"a page that takes a second per hundred events", 10, 300, 300},
  };
  for (const auto& c : cases) {
    EventOutbox box;
    ASSERT_FALSE(box.page_ready());
    for (std::size_t i = 0; i < c.events; ++i) (void)box.push("claude:stream", std::to_string(i));
    std::vector<std::size_t> order;
    std::size_t deliveries = 0;
    for (bool more = true; more; ++deliveries) {
      auto batch = box.take();
      ASSERT_FALSE(batch.empty()) << c.name;
      for (const auto& e : batch) order.push_back(std::stoul(e.payload));
      // The page's clock counts whole milliseconds.
      const double page_ms = std::floor(static_cast<double>(batch.size()) * c.ms_per_event);
      // Past the first, which is sized before the page has said anything, a delivery keeps
      // within the budget (or is the smallest one, however slow the page).
      if (deliveries > 0 && batch.size() > EventOutbox::kMinEvents) {
        EXPECT_LE(page_ms, budget + c.ms_per_event) << c.name << ", delivery " << deliveries;
      }
      more = box.taken(page_ms);
    }
    EXPECT_LE(deliveries, c.most_deliveries) << c.name;
    std::vector<std::size_t> want(c.events);
    for (std::size_t i = 0; i < want.size(); ++i) want[i] = i;
    EXPECT_EQ(order, want) << c.name;
  }
}

// What says nothing of the page's pace leaves the size alone: a few events taken within the
// budget, however long each took, and a call that failed.
TEST(EventOutbox, OnlyAFullOrOverlongDeliveryResizesTheNext) {
  EventOutbox box;
  ASSERT_FALSE(box.page_ready());
  auto deliver = [&](std::size_t events, double page_ms) {
    for (std::size_t i = 0; i < events; ++i) (void)box.push("claude:stream", "{}");
    auto batch = box.take();
    if (page_ms < 0) {
      (void)box.taken();
    } else {
      (void)box.taken(page_ms);
    }
    return batch.size();
  };
  const std::size_t first = box.limit();
  deliver(1, EventOutbox::kPageBudgetMs / 2);
  EXPECT_EQ(box.limit(), first) << "one event that took the page a while";
  deliver(3, -1);
  EXPECT_EQ(box.limit(), first) << "a failed call";
  EXPECT_EQ(deliver(first, 0), first);
  EXPECT_EQ(box.limit(), first * EventOutbox::kMaxGrowth) << "a full delivery taken at once";
  deliver(5, 10 * EventOutbox::kPageBudgetMs);
  EXPECT_EQ(box.limit(), EventOutbox::kMinEvents) << "a few events that took the page far past the budget";
}

TEST(EventOutbox, ADeliveryIsOneListOfNamesAndPayloadTextsInOrder) {
  const std::vector<PageEvent> batch = {
      {"claude:session-started", "{}"},
      {"claude:stream", R"({"type":"text","content":"say \"hi\"\n"})"},
      {"claude:session-ended", R"({"success":true})"},
  };
  json list = json::parse(batch_text(batch));
  ASSERT_TRUE(list.is_array());
  std::vector<PageEvent> back;
  for (std::size_t i = 0; i + 1 < list.size(); i += 2)
    back.push_back({list[i].get<std::string>(), list[i + 1].get<std::string>()});
  EXPECT_EQ(back, batch);
  EXPECT_EQ(batch_text({}), "[]");
}

}  // namespace
}  // namespace lumivane::shell
