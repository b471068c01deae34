// Input a careful attacker or an unlucky day produces, one table per kind of fault: JSON
// nested without end, sizes that grow without bound, redirects that would carry a secret
// elsewhere, links and leftovers in the data folder, and git failures that say nothing.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "account/account_state.hpp"
#include "captured_log.hpp"
#include "claude/stream_translation.hpp"
#include "core/http.hpp"
#include "core/json_record.hpp"
#include "core/logger.hpp"
#include "fake_claude.hpp"
#include "http_server.hpp"
#include "runtime/store.hpp"
#include "scoped_env.hpp"
#include "services/updater.hpp"
#include "test_app.hpp"
#include "tool_fixtures.hpp"

namespace lumivane {
namespace {

namespace fs = std::filesystem;
using testing::CapturedLog;
using ::testing::HasSubstr;
using testing::HttpTestServer;
using testing::Reply;
using testing::ScopedEnv;
using ::testing::StartsWith;
using testing::TempDir;
using testing::TestApp;

const bool kGitHome = testing::use_private_git_home();

// `levels` arrays (or objects under the key "a") inside each other around a 1.
std::string nested(std::size_t levels, bool objects = false) {
  // Each level adds at most six characters (five for the opening `{"a":` and one for the closing
  // brace) and the core adds one, so nested(2, true) = `{"a":{"a":1}}` fills exactly 2 * 6 + 1 =
  // 13 bytes; the array form needs only two per level.
  std::string out;
  out.reserve(levels * 6 + 1);
  for (std::size_t i = 0; i < levels; ++i) out += objects ? "{\"a\":" : "[";
  out += "1";
  for (std::size_t i = 0; i < levels; ++i) out += objects ? "}" : "]";
  return out;
}

// Binary mode keeps the bytes as written, with no newline translation; a file that cannot be
// opened yields an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---------------------------------------------------------------- nesting depth

TEST(NestingDepth, EveryReaderRefusesBeyondTheLimit) {
  // One input and whether every reader below must accept it.
  struct Case {
    std::string text;
    bool accepted;
  };
  // Inputs at exactly the limit pass and one level past it fail, for arrays and objects alike; in
  // the mixed case the first element reaches the limit and the second goes one level past it, so
  // only the deepest branch decides; the last two go far past the limit, closed and unclosed.
  const Case cases[] = {
      {nested(kMaxJsonDepth), true},
      {nested(kMaxJsonDepth, true), true},
      {nested(kMaxJsonDepth + 1), false},
      {nested(kMaxJsonDepth + 1, true), false},
      {"[" + nested(kMaxJsonDepth - 1, true) + "," + nested(kMaxJsonDepth) + "]", false},
      {nested(1'000'000), false},
      {std::string(1'000'000, '['), false},
  };
  for (const auto& c : cases) {
    // The unary plus turns each captureless lambda into a plain function pointer, so the braced
    // list has one element type and the loop variable can be deduced.
    for (auto parse : {+[](std::string_view t) { return parse_json_strict(t).ok(); },
                       +[](std::string_view t) { return parse_json_lenient(t).ok(); },
                       +[](std::string_view t) { return parse_ojson_strict(t).ok(); }}) {
      // The size is printed instead of the text, because some inputs run to a million bytes.
      EXPECT_EQ(parse(c.text), c.accepted) << c.text.size() << " bytes";
    }
  }
  // The strict reader's refusal names the limit as 256 levels.
  auto refused = parse_json_strict(nested(kMaxJsonDepth + 1));
  EXPECT_EQ(refused.error(), "invalid JSON: nested deeper than 256 levels");
  // The lenient reader keeps the last of two equal keys, as stream lines need.
  EXPECT_EQ(dump_json(*parse_json_lenient(R"({"a":1,"a":2})")), R"({"a":2})");
  // The strict reader refuses the same duplicate key outright.
  EXPECT_FALSE(parse_json_strict(R"({"a":1,"a":2})"));
}

TEST(NestingDepth, EverySourceSurvivesDeepInput) {
  // The store file: kept aside like any unusable file, the store opens empty.
  {
    TempDir dir;
    // Half a million object levels, far past the limit, stand in the store file before it is
    // opened.
    testing::write_text(dir / kStoreFileName, nested(500'000, true));
    StoreRegistry reg(dir.path(), std::chrono::hours(1));
    auto store = reg.open(kStoreFileName);
    ASSERT_TRUE(store) << store.error();
    // The store opens and holds nothing, and the unreadable file no longer sits under the store's
    // name.
    EXPECT_FALSE((*store)->get("a"));
    EXPECT_FALSE(fs::exists(dir / kStoreFileName));
  }
  // A line of Claude Code output: shown as text, and the next line is read as usual.
  {
    TestApp app;
    StdoutRun run{"tool-1", "/nowhere", nullptr, true};
    // The deep line must not stop reading: it becomes a "raw" event, and the following ordinary
    // line is translated, with "result" renamed to "content".
    handle_stdout_line(app, run, nested(500'000));
    handle_stdout_line(app, run, R"({"type":"result","result":"after"})");
    auto events = app.events_named("claude:stream");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload["type"], "raw");
    EXPECT_EQ(dump_json(events[1].payload), R"({"type":"result","content":"after"})");
  }
  // A reply of a service.
  {
    HttpTestServer server;
    ScopedEnv domain{"COGNITO_DOMAIN", server.url()};
    ScopedEnv client{"COGNITO_CLIENT_ID", "client9"};
    // The token endpoint answers with 100,000 levels of objects, so the login callback reads a
    // reply far past the depth limit.
    server.reply("POST", "/oauth2/token", Reply::json(200, nested(100'000, true)));
    TestApp app;
    ASSERT_TRUE(app.invoke("start_login"));
    auto r = app.invoke("handle_auth_callback", {{"code", "c"}});
    ASSERT_FALSE(r);
    // The error names the depth limit, so the service reply goes through the same bounded reader.
    EXPECT_THAT(r.error(), HasSubstr("nested deeper than 256 levels"));
  }
}

// ---------------------------------------------------------------- sizes

TEST(UnboundedSizes, TheStoreFileGrowsWithItsContentOnly) {
  TempDir dir;
  StoreRegistry reg(dir.path(), std::chrono::hours(1));
  auto store = *reg.open(kStoreFileName);
  json deep = json::array();
  for (int i = 0; i < 2000; ++i) deep.push_back(i);
  // Two hundred wrappings around 2000 numbers give 201 levels of arrays, under the depth limit.
  for (int i = 0; i < 200; ++i) deep = json::array({deep});
  store->set("toolStates", deep);
  store->set("theme", "dark");
  ASSERT_TRUE(store->save());
  const std::string text = read_file(dir / kStoreFileName);
  // Written with two-space indentation, each of the 2000 numbers would sit behind roughly 400
  // spaces, about 800,000 bytes more; the bound allows only 2000 bytes over the compact text, so
  // deep values must be saved compactly.
  EXPECT_LT(text.size(), dump_json(deep).size() + 2000);
  EXPECT_EQ(*parse_json_strict(text), json({{"toolStates", deep}, {"theme", "dark"}}));
  // Shallow values keep the indented form, one member or element per line.
  store->set("toolStates", {{"a", {{"enabled", true}}}});
  ASSERT_TRUE(store->save());
  // Keys come out sorted ("theme" before "toolStates"), indented by two spaces, with no newline
  // after the closing brace.
  EXPECT_EQ(read_file(dir / kStoreFileName),
            "{\n  \"theme\": \"dark\",\n  \"toolStates\": {\n    \"a\": {\n      \"enabled\": true\n    }\n  }\n}");
}

TEST(UnboundedSizes, TheLogKeepsABoundedFormOfAClaudeCodeLine) {
  TestApp app;
  CapturedLog log;
  StdoutRun run{"tool-1", "/nowhere", nullptr, true};
  // A million-character payload that each case below embeds.
  const std::string huge_text(1'000'000, 'x');
  struct Case {
    std::string line;
    std::string category;
    std::string logged;  // a part of the record
  };
  const std::string assistant =
      R"({"type":"assistant","message":{"content":[{"type":"text","text":")" + huge_text + R"("}]}})";
  const std::string untyped = R"({"message":")" + huge_text + R"("})";
  // JSON lines are logged as their type and byte count, with null when the type is missing, and a
  // non-JSON line as a byte count alone: "plain " plus a million characters gives 1,000,006 bytes.
  const Case cases[] = {
      {assistant, "[CLAUDE RAW JSON] Stream Message",
       R"({"type": "assistant", "bytes": )" + std::to_string(assistant.size()) + "}"},
      {untyped, "[CLAUDE RAW JSON] Stream Message",
       R"({"type": null, "bytes": )" + std::to_string(untyped.size()) + "}"},
      {"plain " + huge_text, "[CLAUDE RAW OUTPUT] Non-JSON Message", "(1000006 bytes)"},
  };
  for (const auto& c : cases) {
    log.clear();
    handle_stdout_line(app, run, c.line);
    auto records = log.matching(c.category);
    ASSERT_EQ(records.size(), 1u) << c.category;
    // Each record stays under 2000 bytes, though the line is over a million.
    EXPECT_LT(records[0].size(), 2000u);
    EXPECT_THAT(records[0], HasSubstr(c.logged));
  }
  log.clear();
  // The stderr record is bounded too, but the event keeps the whole message: "warn " plus a
  // million characters is 1,000,005.
  handle_stderr_line(app, "warn " + huge_text);
  ASSERT_EQ(log.matching("Claude stderr: warn").size(), 1u);
  EXPECT_LT(log.matching("Claude stderr: warn")[0].size(), 2000u);
  EXPECT_EQ(app.events_named("claude:stream").back().payload["message"].get<std::string>().size(), 1'000'005u);
  // A line of ordinary size is logged whole, indented as before.
  log.clear();
  handle_stdout_line(app, run, R"({"type":"result","result":"r"})");
  // A small line appears whole, as indented JSON with its keys sorted.
  EXPECT_TRUE(
      log.contains("[CLAUDE RAW JSON] Stream Message | Details: {\n  \"result\": \"r\",\n  \"type\": \"result\"\n}"));
}

TEST(UnboundedSizes, ALongLineIsDroppedAndReportedAndTheNextOneRead) {
  std::vector<std::string> lines;
  std::vector<std::size_t> dropped;
  // The limit is 100 bytes; the second callback receives the size of each dropped line.
  LineSplitter split([&](std::string_view l) { lines.emplace_back(l); }, 100,
                     [&](std::size_t bytes) { dropped.push_back(bytes); });
  // Trace: "short" is delivered; 60 a's and 60 b's form one 120-byte line that is dropped; "after"
  // is delivered; the 250 c's end at the next newline and are dropped; exactly 100 d's fit the
  // limit; the 101 e's have no newline and are only judged at finish.
  split.feed("short\n");
  split.feed(std::string(60, 'a'));
  split.feed(std::string(60, 'b') + "\nafter\n" + std::string(250, 'c'));
  split.feed("\n" + std::string(100, 'd') + "\n");
  split.feed(std::string(101, 'e'));
  split.finish();
  EXPECT_EQ(lines, (std::vector<std::string>{"short", "after", std::string(100, 'd')}));
  // The reported sizes are the whole dropped lines, including the parts fed in earlier calls.
  EXPECT_EQ(dropped, (std::vector<std::size_t>{120, 250, 101}));
}

TEST(UnboundedSizes, ServiceRepliesHaveALimit) {
  HttpTestServer server;
  ScopedEnv domain{"COGNITO_DOMAIN", server.url()};
  ScopedEnv client{"COGNITO_CLIENT_ID", "client9"};
  ScopedEnv api{"API_BASE_URL", server.url()};
  // A two-megabyte token value makes the body too large for both endpoints.
  const std::string big = R"({"access_token":")" + std::string(2 * 1024 * 1024, 'a') + R"("})";
  server.reply("POST", "/oauth2/token", Reply::json(200, big));
  server.reply("PUT", "/user/profile", Reply::json(200, big));
  TestApp app;
  ASSERT_TRUE(app.invoke("start_login"));
  auto token = app.invoke("handle_auth_callback", {{"code", "c"}});
  ASSERT_FALSE(token);
  EXPECT_THAT(token.error(), HasSubstr("response body too large"));
  // The profile update reads its reply under the same limit as the token exchange.
  auto profile = app.invoke("update_user_profile", {{"givenName", "A"}, {"familyName", "B"}, {"accessToken", "t"}});
  ASSERT_FALSE(profile);
  EXPECT_THAT(profile.error(), HasSubstr("response body too large"));
  // A JSON answer of ordinary size passes.
  HttpRequest req;
  req.url = server.url() + "/ok";
  // 512 KiB of spaces before "{}" is 524,290 bytes, and http_send accepts it with the request's
  // default settings.
  server.reply("GET", "/ok", Reply::json(200, std::string(512 * 1024, ' ') + "{}"));
  EXPECT_TRUE(http_send(req));
}

// ---------------------------------------------------------------- redirects

TEST(Redirects, CredentialRequestsNeverLeaveTheirOrigin) {
  HttpTestServer service, elsewhere;
  ScopedEnv domain{"COGNITO_DOMAIN", service.url()};
  ScopedEnv client{"COGNITO_CLIENT_ID", "client9"};
  ScopedEnv api{"API_BASE_URL", service.url()};
  // The catch answers any method with success, so a followed redirect would complete and show up
  // in the recorded requests.
  elsewhere.handle("*", "/catch", [](const testing::RecordedRequest&) { return Reply::json(200, "{}"); });
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    std::function<Result<ojson>(TestApp&)> call;
  };
  const Case cases[] = {
      {"code exchange", "POST", "/oauth2/token",
       [](TestApp& app) {
         (void)app.invoke("start_login");
         // The login is started first, and its result is not checked here.
         return app.invoke("handle_auth_callback", {{"code", "secret-code"}});
       }},
      {"refresh", "POST", "/oauth2/token",
       [](TestApp& app) {
         return app.invoke("refresh_access_token", {{"refreshToken", "secret-refresh"}});
       }},
      {"profile", "PUT", "/user/profile",
       [](TestApp& app) {
         return app.invoke("update_user_profile",
                           {{"givenName", "A"}, {"familyName", "B"}, {"accessToken", "secret-access"}});
       }},
      {"bedrock", "POST", "/bedrock-token",
       [](TestApp& app) {
         return app.invoke("generate_bedrock_token", {{"accessToken", "secret-access"}});
       }},
  };
  // Five statuses times four calls give twenty runs, each with a fresh app.
  for (int status : {301, 302, 303, 307, 308}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(status));
      // Two cases share POST /oauth2/token, so the redirect is registered again before each one.
      service.reply(c.method, c.path, Reply::redirect(status, elsewhere.url() + "/catch"));
      // Clearing makes the emptiness check below see only this run.
      elsewhere.clear_requests();
      TestApp app;
      auto r = c.call(app);
      ASSERT_FALSE(r);
      EXPECT_THAT(r.error(), HasSubstr("redirect to another origin refused"));
      // Nothing at all reached the other server, so no secret code or token went there.
      EXPECT_TRUE(elsewhere.requests().empty());
    }
  }
}

TEST(Redirects, WhereARedirectMayLead) {
  struct Case {
    const char* from;
    const char* to;
    bool same_origin_only;
    const char* refusal;  // empty: followed
  };
  // Host case and an explicit default port do not change the origin, but another host or port
  // does; https to http is refused even when other origins are allowed, and that reason wins when
  // both rules apply; http to https passes.
  const Case cases[] = {
      {"https://a.test/x", "https://a.test/y", true, ""},
      {"https://a.test/x", "https://A.TEST:443/y", true, ""},
      {"https://a.test/x", "https://b.test/y", true, "redirect to another origin refused"},
      {"https://a.test/x", "https://a.test:8443/y", true, "redirect to another origin refused"},
      {"https://a.test/x", "https://b.test/y", false, ""},
      {"https://a.test/x", "http://a.test/y", false, "redirect from https to http refused"},
      {"https://a.test/x", "http://a.test/y", true, "redirect from https to http refused"},
      {"http://a.test/x", "https://a.test/y", false, ""},
      {"http://a.test/x", "http://b.test/y", false, ""},
  };
  for (const auto& c : cases) {
    auto refusal = redirect_refusal(c.from, c.to, c.same_origin_only);
    // value_or("") turns "no refusal" into the empty text the table uses for a redirect that is
    // followed.
    EXPECT_EQ(refusal.value_or(""), c.refusal) << c.from << " -> " << c.to;
  }
}

// ---------------------------------------------------------------- storage edges

class StorageEdges : public ::testing::Test {
 protected:
  TestApp app;
  TempDir outside;
  // The workspaces folder inside the app's data folder, where the software folders live.
  fs::path ws() const { return app.paths().workspaces(); }
};

TEST_F(StorageEdges, AFolderOfToolsIsNeverMigratedIntoOneTool) {
  for (const char* program : {"maya", "blender", "Houdini"}) {
    // Each program name becomes a software folder holding a tool "t1", and that folder is then
    // offered to the migration as if it were one tool.
    testing::make_tool_folder(app.paths(), program, "t1", testing::metadata_text("t1", "T", program));
    const auto before = testing::snapshot(ws());
    auto r = app.invoke("migrate_existing_tool", {{"oldWorkspaceId", program}, {"softwareType", "revit"}});
    ASSERT_FALSE(r) << program;
    EXPECT_THAT(r.error(), HasSubstr("is a software folder, not a tool")) << program;
    // A refused migration must leave the whole workspace tree exactly as it was.
    EXPECT_EQ(testing::snapshot(ws()), before) << program;
  }
}

TEST_F(StorageEdges, ALinkInsideTheDataFolderLeadsNoWriteOutside) {
  // A real rhino tool, made before any link exists, for the final check.
  const std::string id = (*app.invoke("create_tool_workspace", {{"softwareType", "rhino"}}))["id"].get<std::string>();
  fs::create_directories(ws());
  testing::write_text(outside / "victim" / "metadata.json", testing::metadata_text("victim", "V", "revit"));
  testing::write_text(outside / "victim" / "tool.py", "keep");
  // The revit software folder becomes a link to the outside folder, and a rhino tool folder
  // "linked" becomes a link to the outside tool "victim".
  fs::create_directory_symlink(outside.path(), ws() / "revit");
  fs::create_directory_symlink(outside / "victim", ws() / "rhino" / "linked");
  // A plain legacy folder, so the migration below fails only because its revit target is a link.
  testing::write_text(ws() / "legacy" / "tool.py", "old");
  const auto before = testing::snapshot(outside.path());
  const json tool = {{"id", "x"},       {"name", "N"},   {"softwareType", "revit"}, {"code", "print(1)"},
                     {"createdAt", 5u}, {"version", 1u}, {"description", nullptr},  {"workspaceId", "x"},
                     {"prompt", "p"}};
  struct Call {
    const char* command;
    json args;
  };
  // Each call would reach the outside folder through one of the two links, reading, writing or
  // deleting there.
  const Call calls[] = {
      {"create_tool_workspace", {{"softwareType", "revit"}}},
      {"create_tool_metadata", {{"request", {"n", "revit", nullptr}}}},
      {"save_tool", {{"workspaceId", "victim"}, {"tool", tool}}},
      {"save_tool", {{"workspaceId", "new-one"}, {"tool", tool}}},
      {"save_tool_code_new", {{"softwareType", "revit"}, {"toolId", "victim"}, {"code", "x"}}},
      {"save_tool_code_new", {{"softwareType", "rhino"}, {"toolId", "linked"}, {"code", "x"}}},
      {"update_tool_metadata", {{"request", {"victim", "revit", "n", nullptr}}}},
      {"update_tool_metadata", {{"request", {"linked", "rhino", "n", nullptr}}}},
      {"migrate_existing_tool", {{"oldWorkspaceId", "legacy"}, {"softwareType", "revit"}}},
      {"init_git_repository", {{"toolId", "linked"}}},
      {"delete_tool_metadata", {{"softwareType", "revit"}, {"toolId", "victim"}}},
  };
  for (const auto& call : calls) {
    auto r = app.invoke(call.command, call.args);
    ASSERT_FALSE(r) << call.command << " " << call.args.dump();
    EXPECT_THAT(r.error(), HasSubstr("lies outside the tool storage")) << call.command;
    // The outside tree is compared after every call, so a call that wrote something and then
    // failed would still be caught.
    EXPECT_EQ(testing::snapshot(outside.path()), before) << call.command << " " << call.args.dump();
  }
  // The tool of a folder that is no link is untouched by all this and still works.
  EXPECT_TRUE(app.invoke("save_tool_code_new", {{"softwareType", "rhino"}, {"toolId", id}, {"code", "x"}}));
}

TEST_F(StorageEdges, LeftoversOfInterruptedSavesGoWhenTheStoreOpens) {
  TempDir dir;
  testing::write_text(dir / kStoreFileName, R"({"theme":"dark"})");
  // The temporary name is "." + the file's own name (which starts with a dot) + ".lumivane-tmp-XXXXXX".
  for (const char* name : {"..lumivane-store.json.lumivane-tmp-a1B2c3", "..lumivane-store.json.lumivane-tmp-zzzzzz"}) {
    // Both names end in six characters after the marker, so both count as leftovers of interrupted
    // saves.
    testing::write_text(dir / name, "{\"half");
  }
  // A leftover of another file, a suffix of eight characters and a different marker all fall
  // outside the pattern.
  testing::write_text(dir / ".other.json.lumivane-tmp-a1B2c3", "not ours");
  testing::write_text(dir / "..lumivane-store.json.lumivane-tmp-toolong1", "not a temporary name");
  testing::write_text(dir / "..lumivane-store.json.tmp-backup", "the user's own");
  StoreRegistry reg(dir.path(), std::chrono::hours(1));
  auto store = reg.open(kStoreFileName);
  ASSERT_TRUE(store);
  EXPECT_EQ((*store)->get("theme"), json("dark"));
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  // After opening, only the store file and the three files that do not match remain, listed in
  // sorted order.
  EXPECT_EQ(left,
            (std::vector<std::string>{"..lumivane-store.json.lumivane-tmp-toolong1", "..lumivane-store.json.tmp-backup",
                                      ".lumivane-store.json", ".other.json.lumivane-tmp-a1B2c3"}));
}

TEST_F(StorageEdges, AChangeWhoseSaveFailedIsNotKeptAsIfSaved) {
  auto store = *app.store(kStoreFileName);
  ASSERT_TRUE(app.invoke("set_api_token", {{"key", "kept"}, {"value", "v1"}}));
  // Set before the file is blocked, so there is saved state to compare against.
  ASSERT_TRUE(app.invoke("set_authentication_mode", {{"mode", "byok"}}));
  // The store file's place is taken by a folder that cannot be replaced.
  const fs::path file = app.paths().app_data() / kStoreFileName;
  fs::remove(file);
  // Removing the file and writing into a folder of the same name leaves a non-empty folder where
  // the store file belongs.
  testing::write_text(file / "blocker", "x");
  struct Call {
    const char* command;
    json args;
    const char* error;
  };
  // Each error must begin with its prefix; the empty prefix of the last call only requires that it
  // fail.
  const Call calls[] = {
      {"set_api_token", {{"key", "lost"}, {"value", "v2"}}, "Failed to save store: "},
      {"delete_api_token", {{"key", "kept"}}, "Failed to save store: "},
      {"set_authentication_mode", {{"mode", "managed"}}, "Failed to save auth mode: "},
      {"save_claude_session", {{"toolId", "w"}, {"sessionId", "s"}, {"projectPath", "/p"}}, "Failed to save store: "},
      {"set_analytics_consent", {{"enabled", true}}, ""},
  };
  // The in-memory values are taken before the calls, so a change kept after a failed save shows up
  // as a difference.
  const json settings_before = store->get("settings").value_or(json());
  const json sessions_before = store->get("claudeSessions").value_or(json());
  for (const auto& call : calls) {
    auto r = app.invoke(call.command, call.args);
    ASSERT_FALSE(r) << call.command;
    EXPECT_THAT(r.error(), StartsWith(call.error)) << call.command;
    EXPECT_EQ(store->get("settings").value_or(json()), settings_before) << call.command;
    EXPECT_EQ(store->get("claudeSessions").value_or(json()), sessions_before) << call.command;
  }
  // The failed set left no "lost" and the failed delete kept "kept", so the tokens are as they
  // were before the folder blocked the file.
  EXPECT_EQ(dump_json(*app.invoke("get_api_tokens")), R"({"kept":"v1"})");
}

// ---------------------------------------------------------------- clear errors

TEST(ClearErrors, GitsReasonIsNeverLost) {
  TestApp app;
  const std::string id = (*app.invoke("create_tool_workspace", {{"softwareType", "revit"}}))["id"].get<std::string>();
  const fs::path folder = app.paths().workspaces() / "revit" / id;
  // Right after the repository is made, saving a version fails and names nothing to commit.
  ASSERT_TRUE(app.invoke("init_git_repository", {{"toolId", id}}));
  const json save = {{"workspaceId", id}, {"toolId", id}, {"message", "m"}};
  auto nothing = app.invoke("save_tool_version", save);
  ASSERT_FALSE(nothing);
  EXPECT_THAT(nothing.error(), HasSubstr("nothing to commit"));

  // A git that fails and says nothing at all: the failure is still named.
  const fs::path quiet = app.paths().temp / "quiet" / "git";
  // The script succeeds only for --version and exits with 7 for everything else, printing nothing.
  testing::write_executable(quiet, "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\nexit 7\n");
  (*app.store(kStoreFileName))->set("settings", {{"gitBashPath", quiet.string()}});
  struct Case {
    const char* command;
    json args;
    const char* error;
  };
  // Each command must name the git subcommand it ran and the exit status 7.
  const Case cases[] = {
      {"save_tool_version", save, "git add failed with exit status: 7"},
      {"get_tool_versions", {{"toolId", id}}, "git log failed with exit status: 7"},
      {"has_unsaved_changes", {{"workspaceId", id}}, "git status failed with exit status: 7"},
      {"rollback_to_version", {{"workspaceId", id}, {"commitHash", "abcd"}}, "git reset failed with exit status: 7"},
  };
  for (const auto& c : cases) {
    auto r = app.invoke(c.command, c.args);
    ASSERT_FALSE(r) << c.command;
    // The error is compared whole, so nothing else may be added to it.
    EXPECT_EQ(r.error(), c.error) << c.command;
  }
}

}  // namespace
}  // namespace lumivane
