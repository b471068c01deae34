// Which diagram the diagram process draws next and for how long, and what each drawing is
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
  DiagramQueue queue{DiagramTimes{.load = 10s, .draw = 3s, .entry = 8s, .rest = 60s}};
  // What each drawing was answered, by its source: "png", "refused", "later", or the error.
  std::map<std::string, std::string> answers;

  void add(const std::string& source, const std::string& entry, bool again = false) {
    queue.add(DiagramRequest{source, false, 1, entry, again}, [this, source](Result<ojson> a) {
      answers[source] = !a ? a.error() : a->contains("later") ? "later" : a->begin().key();
    });
  }
  // The next drawing's source and time limit, or "-".
  std::string next() {
    auto started = queue.start();
    return started ? started->request->source + "@" + std::to_string(started->limit.count()) : "-";
  }
};

TEST(DiagramQueue, TheNewestEntryGoesFirstEachInTheOrderAskedFirstTriesBeforeAgains) {
  Asked a;
  a.add("old retry", "e0", true);
  for (int i = 0; i < 3; ++i) a.add("heavy " + std::to_string(i), "e1");
  EXPECT_EQ(a.next(), "heavy 0@3000");
  // A new answer's small diagram waits only for the drawing in flight.
  a.add("small", "e2");
  a.add("small too", "e2");
  EXPECT_EQ(a.next(), "-");  // one at a time
  a.queue.finish(ojson{{"png", "x"}}, 2s);
  EXPECT_EQ(a.answers["heavy 0"], "png");
  std::vector<std::string> order;
  for (std::string n; (n = a.next()) != "-"; a.queue.finish(ojson{{"png", "x"}}, 1s)) order.push_back(n);
  EXPECT_EQ(order, (std::vector<std::string>{"small@3000", "small too@3000", "heavy 1@3000", "heavy 2@3000",
                                             "old retry@6000"}));
}

TEST(DiagramQueue, AnEntrysDrawingsShareItsTimeAndRunningOutIsAnsweredLater) {
  Asked a;
  for (int i = 0; i < 5; ++i) a.add("gantt " + std::to_string(i), "e1");
  a.add("elsewhere", "e2");
  EXPECT_EQ(a.next(), "elsewhere@3000");
  a.queue.finish(ojson{{"png", "x"}}, 10ms);
  // Each runs out: 3 s, 3 s, then the 2 s left, then the rest are answered at once.
  EXPECT_EQ(a.next(), "gantt 0@3000");
  a.queue.ran_out(3s);
  EXPECT_EQ(a.next(), "gantt 1@3000");
  a.queue.ran_out(3s);
  EXPECT_EQ(a.next(), "gantt 2@2000");
  a.queue.ran_out(2s);
  EXPECT_EQ(a.next(), "-");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.answers["gantt " + std::to_string(i)], "later") << i;
  EXPECT_FALSE(a.queue.waiting());
  // Asked again: twice the time each, and twice the entry's.
  a.add("gantt 0", "e1", true);
  a.add("gantt 1", "e1", true);
  a.add("gantt 2", "e1", true);
  EXPECT_EQ(a.next(), "gantt 0@6000");
  a.queue.ran_out(6s);
  EXPECT_EQ(a.next(), "gantt 1@6000");
  a.queue.finish(ojson{{"refused", "too large"}}, 5s);
  EXPECT_EQ(a.next(), "gantt 2@5000");
  a.queue.finish(ojson{{"png", "x"}}, 1s);
  EXPECT_EQ(a.answers["gantt 1"], "refused");
  EXPECT_EQ(a.answers["gantt 2"], "png");
}

TEST(DiagramQueue, ADrawingLostWithItsProcessWaitsAgainOnceAndAllWaitCanBeAnsweredLater) {
  Asked a;
  a.add("crashes", "e1");
  a.add("waits", "e1");
  EXPECT_EQ(a.next(), "crashes@3000");
  a.queue.lost(100ms);
  EXPECT_TRUE(a.answers.empty());
  EXPECT_EQ(a.next(), "crashes@3000");
  a.queue.lost(100ms);
  EXPECT_EQ(a.answers["crashes"], "The diagram process ended twice while drawing it");
  EXPECT_EQ(a.next(), "waits@3000");
  a.queue.lost(100ms);
  a.add("also waits", "e3");
  a.queue.answer_all_later("The diagram process could not be started");
  EXPECT_EQ(a.answers["waits"], "later");
  EXPECT_EQ(a.answers["also waits"], "later");
  EXPECT_FALSE(a.queue.waiting());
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
  auto ask = decode_ask(encode_ask(DiagramAsk{7, "graph TD\nA-->\"B\"", true, 2}).substr(0, std::string::npos));
  ASSERT_TRUE(ask.ok());
  EXPECT_EQ(ask->id, 7u);
  EXPECT_EQ(ask->source, "graph TD\nA-->\"B\"");
  EXPECT_TRUE(ask->dark);
  EXPECT_EQ(ask->scale, 2);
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
  EXPECT_FALSE(decode_ask(R"({"id":1,"source":"a","dark":false,"scale":0})").ok());
}

}  // namespace
}  // namespace lumivane::shell
