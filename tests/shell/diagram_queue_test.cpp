// Which diagram a diagram process draws next and for how long, and what each drawing is
// answered; and the lines the two sides exchange.
#include "shell/diagram_queue.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "shell/diagram_wire.hpp"

namespace lumivane::shell {
namespace {

using namespace std::chrono_literals;

struct Asked {
  DiagramQueue queue{DiagramTimes{.load = 10s, .draw = 3s, .rest = 60s}};
  // What each drawing was answered, by its source: "png", "refused", "later", or the error.
  std::map<std::string, std::string> answers;
  // The drawings in flight, by source.
  std::map<std::string, std::uint64_t> flying;

  void add(const std::string& source, const std::string& entry, bool again = false) {
    queue.add(DiagramRequest{source, false, 1, entry, again}, [this, source](Result<ojson> a) {
      answers[source] = !a ? a.error() : a->contains("later") ? "later" : a->begin().key();
    });
  }
  // The next drawing's source and time limit, or "-".
  std::string next() {
    auto started = queue.start();
    if (!started) return "-";
    flying[started->request->source] = started->id;
    return started->request->source + "@" + std::to_string(started->limit.count());
  }
  void drawn(const std::string& source, std::chrono::milliseconds took = 100ms) {
    queue.finish(flying.at(source), ojson{{"png", "x"}}, took);
  }
};

TEST(DiagramQueue, TheNewestEntryGoesFirstEachInTheOrderAskedFirstTriesBeforeAgains) {
  Asked a;
  a.add("old retry", "e0", true);
  for (int i = 0; i < 3; ++i) a.add("heavy " + std::to_string(i), "e1");
  EXPECT_EQ(a.next(), "heavy 0@3000");
  // A new answer's small diagram waits only for the drawings in flight.
  a.add("small", "e2");
  a.add("small too", "e2");
  EXPECT_EQ(a.next(), "small@3000");  // beside the one in flight
  a.drawn("heavy 0", 2s);
  EXPECT_EQ(a.answers["heavy 0"], "png");
  std::vector<std::string> order;
  for (std::string n; (n = a.next()) != "-"; a.drawn(n.substr(0, n.find('@')))) order.push_back(n);
  EXPECT_EQ(order, (std::vector<std::string>{"small too@3000", "heavy 1@3000", "heavy 2@3000", "old retry@6000"}));
  a.drawn("small");
  EXPECT_EQ(a.queue.drawing(), 0u);
}

// Three diagrams that each run past their time take nobody else's: the six after them in the
// same answer are each tried, with their whole time.
TEST(DiagramQueue, EachDrawingHasItsOwnTimeSoEveryDiagramIsTried) {
  Asked a;
  for (int i = 0; i < 3; ++i) a.add("slow " + std::to_string(i), "e1");
  for (int i = 0; i < 6; ++i) a.add("small " + std::to_string(i), "e1");
  for (int i = 0; i < 3; ++i) {
    auto slow = "slow " + std::to_string(i);
    EXPECT_EQ(a.next(), slow + "@3000");
    a.queue.ran_out(a.flying.at(slow), 3s);
    EXPECT_EQ(a.answers[slow], "later");
  }
  for (int i = 0; i < 6; ++i) {
    auto small = "small " + std::to_string(i);
    EXPECT_EQ(a.next(), small + "@3000");
    a.drawn(small);
    EXPECT_EQ(a.answers[small], "png");
  }
  // Asked again: twice the time each.
  a.add("slow 0", "e1", true);
  EXPECT_EQ(a.next(), "slow 0@6000");
}

TEST(DiagramQueue, ADrawingLostWithItsProcessGoesOnWithTheTimeItHasLeftOnce) {
  Asked a;
  a.add("crashes", "e1");
  a.add("waits", "e1");
  a.add("slow crash", "e2");
  EXPECT_EQ(a.next(), "slow crash@3000");
  // Its tries together have its time: one lost after 3 s has none left.
  a.queue.lost(a.flying.at("slow crash"), 3s);
  EXPECT_TRUE(a.answers.empty());
  EXPECT_EQ(a.next(), "crashes@3000");
  EXPECT_EQ(a.answers["slow crash"], "later");
  a.queue.lost(a.flying.at("crashes"), 2'200ms);
  EXPECT_EQ(a.next(), "crashes@800");
  a.queue.lost(a.flying.at("crashes"), 100ms);
  EXPECT_EQ(a.answers["crashes"], "The diagram process ended twice while drawing it");
  EXPECT_EQ(a.next(), "waits@3000");
  a.queue.lost(a.flying.at("waits"), 100ms);
  a.add("also waits", "e3");
  a.queue.answer_all_later("The diagram process could not be started");
  EXPECT_EQ(a.answers["waits"], "later");
  EXPECT_EQ(a.answers["also waits"], "later");
  EXPECT_EQ(a.queue.waiting(), 0u);
}

TEST(DiagramWire, LinesAreSplitWhereverTheyArriveAndALongOneIsRefused) {
  LineReader reader(10);
  EXPECT_EQ(*reader.feed("ab"), std::vector<std::string>{});
  EXPECT_EQ(*reader.feed("c\nd\n\nef"), (std::vector<std::string>{"abc", "d", ""}));
  EXPECT_EQ(*reader.feed("\n"), std::vector<std::string>{"ef"});
  EXPECT_FALSE(reader.feed("0123456789x").ok());
  EXPECT_FALSE(reader.feed("\n").ok());  // it stays refused
}

TEST(DiagramWire, AsksAndAnswersReadBackAndOddLinesAreRefused) {
  auto ask = decode_ask(encode_ask(DiagramAsk{7, "graph TD\nA-->\"B\"", true, 2, 700}));
  ASSERT_TRUE(ask.ok());
  EXPECT_EQ(ask->id, 7u);
  EXPECT_EQ(ask->source, "graph TD\nA-->\"B\"");
  EXPECT_TRUE(ask->dark);
  EXPECT_EQ(ask->scale, 2);
  EXPECT_EQ(ask->width, 700);
  EXPECT_TRUE(decode_reply(R"({"ready":true})")->ready);
  auto png = decode_reply(R"({"id":3,"png":"iVBO","width":10,"height":20,"scale":2})");
  ASSERT_TRUE(png.ok());
  EXPECT_EQ(png->id, 3u);
  EXPECT_EQ(dump_json(*png->answer), R"({"png":"iVBO","width":10.0,"height":20.0,"scale":2.0})");
  EXPECT_EQ(dump_json(*decode_reply(R"({"id":3,"refused":"big"})")->answer), R"({"refused":"big"})");
  EXPECT_EQ(decode_reply(R"({"id":3,"error":"Parse error"})")->answer.error(), "Parse error");
  for (const char* odd : {"", "[]", R"({"id":-1,"refused":"x"})", R"({"id":3})", R"({"id":3,"png":"x","width":0})",
                          R"({"id":3,"png":"x","width":1,"height":1,"scale":-2})"}) {
    EXPECT_FALSE(decode_reply(odd).ok()) << odd;
  }
  EXPECT_FALSE(decode_ask(R"({"id":1,"source":"a","dark":false,"scale":0,"width":0})").ok());
  EXPECT_FALSE(decode_ask(R"({"id":1,"source":"a","dark":false,"scale":1,"width":-1})").ok());
}

// A source the page may send escapes to a line the process would refuse: the line, not the
// source, is what both sides bound.
TEST(DiagramWire, AnAskOfControlCharactersEscapesPastTheSourcesLength) {
  std::string source(180'000, '\x01');
  EXPECT_LE(source.size(), kMaxDiagramSource);
  EXPECT_GT(encode_ask(DiagramAsk{1, source, false, 1, 0}).size(), kMaxAskLine);
  EXPECT_LT(encode_ask(DiagramAsk{1, std::string(kMaxDiagramSource, 'x'), false, 1, 0}).size(), kMaxAskLine);
}

}  // namespace
}  // namespace lumivane::shell
