// Claude Code's stream-json lines as the pages receive them.
#include "claude/stream_translation.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "captured_log.hpp"
#include "claude/session_memory.hpp"
#include "test_app.hpp"

namespace lumivane {
namespace {

using testing::CapturedLog;
using testing::TestApp;

// Parses the line, converts it and dumps it compactly; the expected strings fix the order of
// fields in each converted object, so that order is tested too.
std::string convert(const std::string& line) { return dump_json(convert_stream_message(json::parse(line))); }

struct ConvertCase {
  const char* what;
  const char* input;
  const char* expected;
};

TEST(ConvertStreamMessage, EachVariantWithItsFieldOrder) {
  // From these cases: in an assistant message the first text or tool_use block decides, while
  // thinking blocks and non-string text are passed over; a metadata block fenced in text becomes
  // tool_metadata; usage accepts both cache-name spellings; a negative count becomes 0, 4294967301
  // becomes 5 (4294967296 subtracted), and fractional or string counts become null; a result's
  // text wins over its usage, and cache_creation_input_tokens 7 wins over cache_write_tokens 99;
  // any other shape goes out raw as compact, key-sorted JSON.
  const ConvertCase cases[] = {
      {"system message: raw, keys sorted, compact",
       R"({"type":"system","subtype":"init","b":[1, 2],"a":{"z":1,"y":2}})",
       R"({"type":"raw","content":"{\"a\":{\"y\":2,\"z\":1},\"b\":[1,2],\"subtype\":\"init\",\"type\":\"system\"}"})"},
      {"error message: raw", R"({"type":"error","message":"x"})",
       R"({"type":"raw","content":"{\"message\":\"x\",\"type\":\"error\"}"})"},
      {"type not a string", R"({"type":1})", R"({"type":"raw","content":"{\"type\":1}"})"},
      {"no type", R"({"result":"x"})", R"({"type":"raw","content":"{\"result\":\"x\"}"})"},
      {"not an object", R"([1,"a"])", R"({"type":"raw","content":"[1,\"a\"]"})"},
      {"text block", R"({"type":"assistant","message":{"content":[{"type":"text","text":"Hi"}]}})",
       R"({"type":"text","content":"Hi"})"},
      {"tool use first, text later",
       R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Write","input":{"file_path":"tool.py","content":"x"}},{"type":"text","text":"Hi"}]}})",
       R"({"type":"tool_use","name":"Write","parameters":{"content":"x","file_path":"tool.py"}})"},
      {"thinking block passed over",
       R"({"type":"assistant","message":{"content":[{"type":"thinking","thinking":"hm"},{"type":"text","text":"Hi"}]}})",
       R"({"type":"text","content":"Hi"})"},
      {"text that is not a string passed over",
       R"({"type":"assistant","message":{"content":[{"type":"text","text":5},{"type":"tool_use","name":"Read"}]}})",
       R"({"type":"tool_use","name":"Read","parameters":null})"},
      {"tool use without a name", R"({"type":"assistant","message":{"content":[{"type":"tool_use","input":[1]}]}})",
       R"({"type":"tool_use","name":"unknown","parameters":[1]})"},
      {"text holding a metadata block",
       R"({"type":"assistant","message":{"content":[{"type":"text","text":"Done!\n```json\n{\"tool_metadata\": {\"name\": \"Cubes\", \"description\": \"Makes cubes\", \"conclusion\": \"Ready\"}}\n```"}]}})",
       R"({"type":"tool_metadata","name":"Cubes","description":"Makes cubes","conclusion":"Ready"})"},
      {"text naming tool_metadata without a valid block",
       R"({"type":"assistant","message":{"content":[{"type":"text","text":"tool_metadata {\"tool_metadata\": {\"name\": 1}}"}]}})",
       R"({"type":"text","content":"tool_metadata {\"tool_metadata\": {\"name\": 1}}"})"},
      {"empty content with usage (short cache names)",
       R"({"type":"assistant","message":{"content":[],"usage":{"input_tokens":10,"output_tokens":20,"cache_write_tokens":3,"cache_read_tokens":4}}})",
       R"({"type":"usage","input_tokens":10,"output_tokens":20,"cache_write_tokens":3,"cache_read_tokens":4,"total_cost":null})"},
      {"usage with the names Claude Code writes",
       R"({"type":"assistant","message":{"content":[{"type":"image"}],"usage":{"input_tokens":1,"output_tokens":2,"cache_creation_input_tokens":7,"cache_read_input_tokens":8}}})",
       R"({"type":"usage","input_tokens":1,"output_tokens":2,"cache_write_tokens":7,"cache_read_tokens":8,"total_cost":null})"},
      {"token counts: negative, fractional, above 32 bits",
       R"({"type":"assistant","message":{"usage":{"input_tokens":-1,"output_tokens":4294967301,"cache_write_tokens":1.5,"cache_read_tokens":"9"}}})",
       R"({"type":"usage","input_tokens":0,"output_tokens":5,"cache_write_tokens":null,"cache_read_tokens":null,"total_cost":null})"},
      {"assistant without message", R"({"type":"assistant"})",
       R"({"type":"raw","content":"{\"type\":\"assistant\"}"})"},
      {"assistant with neither content nor usage", R"({"type":"assistant","message":{"content":"x"}})",
       R"({"type":"raw","content":"{\"message\":{\"content\":\"x\"},\"type\":\"assistant\"}"})"},
      {"tool result with text",
       R"({"type":"user","message":{"content":[{"type":"text","text":"a"},{"type":"tool_result","tool_use_id":"toolu_1","content":"ok"}]}})",
       R"({"type":"tool_result","tool_name":"toolu_1","result":"ok"})"},
      {"tool result given as blocks",
       R"({"type":"user","message":{"content":[{"type":"tool_result","content":[{"type":"text","text":"ok"}]}]}})",
       R"({"type":"tool_result","tool_name":"unknown","result":""})"},
      {"user message without a tool result", R"({"type":"user","message":{"content":[{"type":"text","text":"a"}]}})",
       R"({"type":"raw","content":"{\"message\":{\"content\":[{\"text\":\"a\",\"type\":\"text\"}]},\"type\":\"user\"}"})"},
      {"result text", R"({"type":"result","subtype":"success","result":"All done","total_cost_usd":0.5})",
       R"({"type":"result","content":"All done"})"},
      {"empty result text", R"({"type":"result","result":""})", R"({"type":"result","content":""})"},
      {"result without text: its usage and cost",
       R"({"type":"result","subtype":"error_during_execution","total_cost_usd":0.25,"usage":{"input_tokens":5,"output_tokens":6,"cache_creation_input_tokens":7,"cache_read_input_tokens":8,"cache_write_tokens":99}})",
       R"({"type":"usage","input_tokens":5,"output_tokens":6,"cache_write_tokens":7,"cache_read_tokens":8,"total_cost":0.25})"},
      {"integer cost", R"({"type":"result","total_cost_usd":1,"usage":{}})",
       R"({"type":"usage","input_tokens":0,"output_tokens":0,"cache_write_tokens":null,"cache_read_tokens":null,"total_cost":1.0})"},
      {"result with neither", R"({"type":"result","is_error":true})",
       R"({"type":"raw","content":"{\"is_error\":true,\"type\":\"result\"}"})"},
  };
  // A tool result takes tool_use_id as its name, and content given as blocks gives "unknown" and
  // an empty result.
  for (const auto& c : cases) EXPECT_EQ(convert(c.input), c.expected) << c.what;
}

// Tries the top-level session_id, then message.session_id, metadata.session_id, conversation.id,
// and id only when type is "session_started"; a non-string value is passed over, an empty string
// is still an answer, and a top level that is not an object gives nothing.
TEST(ExtractSessionId, FirstStringInItsPlaces) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"session_id":"top","message":{"session_id":"inner"}})", "top"},
      {R"({"session_id":1,"message":{"session_id":"inner"}})", "inner"},
      {R"({"metadata":{"session_id":"meta"},"conversation":{"id":"conv"}})", "meta"},
      {R"({"conversation":{"id":"conv"},"id":"top-id"})", "conv"},
      {R"({"type":"session_started","id":"started"})", "started"},
      {R"({"type":"system","id":"not-a-session"})", std::nullopt},
      {R"({"session_id":""})", ""},
      {R"({"message":"session_id"})", std::nullopt},
      {R"(["session_id"])", std::nullopt},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(extract_session_id(json::parse(input)), expected) << input;
}

// A block needs string name and description, and the name may be empty; a conclusion that is not a
// string becomes nullopt instead of refusing the block. In text, the word tool_metadata and a
// parsable object holding the block are both required.
TEST(ToolMetadata, BlockInValueAndInText) {
  auto v = extract_tool_metadata(json::parse(R"({"tool_metadata":{"name":"","description":"d","conclusion":3}})"));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->name, "");
  EXPECT_EQ(v->conclusion, std::nullopt);
  EXPECT_FALSE(extract_tool_metadata(json::parse(R"({"tool_metadata":{"name":"n"}})")));
  EXPECT_FALSE(extract_tool_metadata(json::parse(R"({"tool_metadata":"x"})")));

  auto t = tool_metadata_in_text(R"(before {"tool_metadata": {"name": "N", "description": "D"}} after)");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->description, "D");
  EXPECT_FALSE(tool_metadata_in_text(R"(} tool_metadata {)"));
  EXPECT_FALSE(tool_metadata_in_text(R"({"name": "N", "description": "D"})"));  // no "tool_metadata"
}

// LF ends a line and a CR just before it is dropped, while a lone CR stays in the line; a CR at a
// chunk's end waits for the next chunk, and finish() emits an unterminated last line with its CR
// kept. "\n\n" gives two empty lines and no input gives none.
TEST(LineSplitter, LinesOfAnyLengthAndEveryEnding) {
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  // Split into chunks of 100000 and 200000 bytes, so the splitter must build one 300000-byte line
  // across feeds.
  const std::string big(300000, 'x');
  const Case cases[] = {
      {"plain", {"a\nb\n"}, {"a", "b"}},
      {"CRLF, lone CR kept inside", {"a\r\nb\rc\r\n"}, {"a", "b\rc"}},
      {"empty lines", {"\n\n"}, {"", ""}},
      {"last line without newline", {"a\nlast"}, {"a", "last"}},
      {"last line keeps a CR without LF", {"a\r"}, {"a\r"}},
      {"CR and LF in different chunks", {"ab\r", "\ncd", "ef\n"}, {"ab", "cdef"}},
      {"line longer than any buffer", {big.substr(0, 100000), big.substr(100000), "\n"}, {big}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    LineSplitter s([&](std::string_view l) { got.emplace_back(l); });
    for (const auto& chunk : c.chunks) s.feed(chunk);
    s.finish();
    EXPECT_EQ(got, c.lines) << c.what;
  }
}

// TestApp records emitted events; stream() dumps the payloads of "claude:stream" events in the
// order they were sent, and CapturedLog collects log lines for the checks.
class StdoutReader : public ::testing::Test {
 protected:
  std::vector<std::string> stream() {
    std::vector<std::string> out;
    for (const auto& e : app.events_named("claude:stream")) out.push_back(dump_json(e.payload));
    return out;
  }
  void feed(StdoutRun& run, std::initializer_list<std::string> lines) {
    for (const auto& l : lines) handle_stdout_line(app, run, l);
  }
  TestApp app;
  CapturedLog log;
};

TEST_F(StdoutReader, FirstSessionIdIsReportedOnceAndStored) {
  // The first two fields are the workspace id and project path, as the session_info event and the
  // stored project_path below show.
  StdoutRun run{"tool-1", "/ws/blender/tool-1", nullptr, false};
  feed(run, {
                R"({"type":"result","session_id":"s-1","tool_metadata":{"name":"N","description":"D"},"result":"ok"})",
                R"({"type":"system","session_id":"s-2"})",
            });
  // session_info comes before the line's own events, and a metadata block on a result line adds
  // tool_metadata before the result; the later "s-2" is not reported, and that system line goes
  // out raw.
  EXPECT_EQ(stream(), (std::vector<std::string>{
                          R"({"type":"session_info","session_id":"s-1","project_id":"tool-1"})",
                          R"({"type":"tool_metadata","name":"N","description":"D","conclusion":null})",
                          R"({"type":"result","content":"ok"})",
                          R"({"type":"raw","content":"{\"session_id\":\"s-2\",\"type\":\"system\"}"})",
                      }));
  EXPECT_TRUE(log.contains("Extracted session ID: s-1 for workspace: tool-1"));
  // The save runs as a task of its own: nothing announces its end but the store itself.
  auto stored = [&] {
    auto s = get_claude_session(app, "tool-1");
    return s && *s && (*s)->session_id == "s-1";
  };
  // Polls for up to ten seconds, yielding between tries.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!stored() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(stored());
  EXPECT_EQ((*get_claude_session(app, "tool-1"))->project_path, "/ws/blender/tool-1");
}

TEST_F(StdoutReader, LinesThatAreNotJson) {
  StdoutRun run{"t", "/p", nullptr, false};
  feed(run, {
                "hello",
                "",
                R"(Here it is: {"tool_metadata": {"name": "N", "description": "D", "conclusion": "C"}} bye)",
                "} tool_metadata {",
                R"({"type":"result","result":"x"} trailing)",
            });
  // Lines that are not JSON go out raw with their text, unless the text holds a metadata block; a
  // JSON object followed by trailing text also counts as not JSON.
  EXPECT_EQ(stream(), (std::vector<std::string>{
                          R"({"type":"raw","content":"hello"})",
                          R"({"type":"raw","content":""})",
                          R"({"type":"tool_metadata","name":"N","description":"D","conclusion":"C"})",
                          R"({"type":"raw","content":"} tool_metadata {"})",
                          R"({"type":"raw","content":"{\"type\":\"result\",\"result\":\"x\"} trailing"})",
                      }));
  EXPECT_TRUE(log.contains("[CLAUDE RAW OUTPUT] Non-JSON Message | Details: hello"));
  // Each of the five lines is logged as raw output, including the one that produced metadata.
  EXPECT_EQ(log.matching("[CLAUDE RAW OUTPUT]").size(), 5u);
}

TEST_F(StdoutReader, JsonLinesAreLoggedIndentedWithSortedKeys) {
  StdoutRun run{"t", "/p", nullptr, false};
  feed(run, {R"({"type":"system","b":1,"a":[true]})"});
  // Logged with two-space indent and sorted keys, while the stream event itself is compact.
  EXPECT_TRUE(
      log.contains("[CLAUDE RAW JSON] Stream Message | Details: {\n  \"a\": [\n    true\n  ],\n  \"b\": 1,\n  "
                   "\"type\": \"system\"\n}"));
}

TEST_F(StdoutReader, InvalidUtf8IsReplacedAndReadingGoesOn) {
  StdoutRun run{"t", "/p", nullptr, false};
  // A stray 0xFF byte inside JSON and a lone lead byte in raw text are each replaced by one
  // three-byte replacement character, and the next line is read normally.
  feed(run, {std::string("{\"type\":\"result\",\"result\":\"a\xff") + "b\"}", std::string("raw \xc3("),
             R"({"type":"result","result":"next"})"});
  EXPECT_EQ(stream(), (std::vector<std::string>{
                          "{\"type\":\"result\",\"content\":\"a\xEF\xBF\xBD"
                          "b\"}",
                          "{\"type\":\"raw\",\"content\":\"raw \xEF\xBF\xBD(\"}",
                          R"({"type":"result","content":"next"})",
                      }));
}

// Claude Code may cut a string inside a surrogate pair (an emoji sliced by length) and write
// the half it kept as an escape: the half reads as U+FFFD and the message still arrives.
TEST_F(StdoutReader, UnpairedSurrogateEscapesReadAsReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string grin = "\xF0\x9F\x98\x80";
  const struct {
    const char* what;
    std::string escaped;  // as written inside the JSON string
    std::string text;     // what the pages get
  } cases[] = {
      {"lone high half", R"(a\ud83db)", "a" + fffd + "b"},
      {"lone low half", R"(a\uDE00b)", "a" + fffd + "b"},
      {"halves in reverse order", R"(\ude00\ud83d)", fffd + fffd},
      {"high half at the end of the string", R"(cut \ud83d)", "cut " + fffd},
      {"high half before a whole pair", R"(\ud83d\ud83d\ude00)", fffd + grin},
      {"high half before another escape", R"(\ud83d\u0041\n)", fffd + "A\n"},
      {"whole pair", R"(\uD83D\uDE00!)", grin + "!"},
      {"escaped backslash before u", R"(\\ud83d)", R"(\ud83d)"},
  };
  StdoutRun run{"t", "/p", nullptr, true};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    app.clear_events();
    // The same escaped text goes through assistant text and result text, and both events must
    // carry the decoded form.
    feed(run, {R"({"type":"assistant","message":{"content":[{"type":"text","text":")" + c.escaped + R"("}]}})",
               R"({"type":"result","subtype":"success","result":")" + c.escaped + R"("})"});
    auto events = app.events_named("claude:stream");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload["type"], "text");
    EXPECT_EQ(events[0].payload["content"], c.text);
    EXPECT_EQ(events[1].payload["type"], "result");
    EXPECT_EQ(events[1].payload["content"], c.text);
  }
  // Anything else that is wrong still makes the line text that is not JSON.
  app.clear_events();
  // The leniency covers only surrogate escapes; text after the closing quote still makes the whole
  // line raw.
  feed(run, {R"({"type":"result","result":"\ud83d" x})"});
  EXPECT_EQ(stream(),
            (std::vector<std::string>{R"({"type":"raw","content":"{\"type\":\"result\",\"result\":\"\\ud83d\" x}"})"}));
  // Only Claude Code's output is read this leniently.
  EXPECT_FALSE(parse_json_strict(R"({"a":"\ud83d"})").ok());
}

// The buffer takes each result's text, even an empty one, but a result with only usage converts to
// a usage event and leaves the buffer unchanged.
TEST_F(StdoutReader, PlanBufferHoldsTheLatestResultEvenWhenEmpty) {
  auto plan = std::make_shared<PlanResultBuffer>();
  StdoutRun run{"t", "/p", plan, false};
  feed(run, {R"({"type":"result","result":"first"})", R"({"type":"result","result":"second"})"});
  EXPECT_EQ(plan->text, "second");
  feed(run, {R"({"type":"result","usage":{}})"});  // a usage message is no result
  EXPECT_EQ(plan->text, "second");
  feed(run, {R"({"type":"result","result":""})"});
  EXPECT_EQ(plan->text, "");
}

// Each stderr line becomes an error event with invalid bytes replaced, and is logged once under
// the process prefix.
TEST_F(StdoutReader, StderrLinesBecomeErrors) {
  handle_stderr_line(app, "oops: it broke");
  handle_stderr_line(app, std::string("bad \xff"));
  EXPECT_EQ(stream(), (std::vector<std::string>{R"({"type":"error","message":"oops: it broke"})",
                                                "{\"type\":\"error\",\"message\":\"bad \xEF\xBF\xBD\"}"}));
  EXPECT_EQ(log.matching("[lumivane_lib::claude_process][ERROR] Claude stderr: oops: it broke").size(), 1u);
}

}  // namespace
}  // namespace lumivane
