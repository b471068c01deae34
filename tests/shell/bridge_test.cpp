// What may reach the back-end through the page bridge, and what the shell answers.
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "runtime/store.hpp"
#include "shell/app_context.hpp"
#include "shell/services.hpp"
#include "test_app.hpp"
#include "tool_fixtures.hpp"

namespace lumivane::shell {
namespace {

namespace fs = std::filesystem;

// Each case is parsed against the window token "5f1e". A missing, different, shorter or non-string
// token gives "Origin not allowed". A repeated key, a non-object, a message with neither cmd nor
// ready, or text that is not JSON gives "Malformed message". The repeated-token case is malformed
// even though both copies carry the right token.
TEST(Bridge, MessagesNeedTheWindowToken) {
  const std::string token = "5f1e";
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  std::vector<Case> cases = {
      {R"({"cmd":"x","args":{"a":1},"token":"5f1e"})", ""},
      {R"({"cmd":"x","args":{"a":1}})", "Origin not allowed"},
      {R"({"cmd":"x","args":{},"token":"5f1f"})", "Origin not allowed"},
      {R"({"cmd":"x","args":{},"token":"5f1"})", "Origin not allowed"},
      {R"({"cmd":"x","args":{},"token":5})", "Origin not allowed"},
      {R"({"cmd":"x","token":"5f1e","token":"5f1e"})", "Malformed message"},
      {R"(["x"])", "Malformed message"},
      {R"({"token":"5f1e"})", "Malformed message"},
      {"not json", "Malformed message"},
  };
  for (const auto& c : cases) {
    auto r = parse_bridge_message(c.text, token);
    // The streamed text names the failing message, because the cases run in one loop.
    EXPECT_EQ(r.ok() ? "" : r.error(), c.error) << c.text;
  }
  // An empty window token matched by an empty token in the message is still refused, so an empty
  // token never lets a message through.
  EXPECT_FALSE(parse_bridge_message(R"({"cmd":"x","token":""})", "").ok());

  // The args object comes back as parsed, and ready and bytes stay false unless the message sets
  // them to true.
  auto call = parse_bridge_message(R"({"cmd":"save_tool","args":{"tool":{"id":"t"}},"token":"5f1e"})", token);
  ASSERT_TRUE(call.ok());
  EXPECT_EQ(call->cmd, "save_tool");
  EXPECT_EQ(call->args, json::parse(R"({"tool":{"id":"t"}})"));
  EXPECT_FALSE(call->ready);
  // A ready message needs no cmd, while the bare {"token":...} case above is malformed.
  EXPECT_TRUE(parse_bridge_message(R"({"ready":true,"token":"5f1e"})", token)->ready);
  EXPECT_TRUE(parse_bridge_message(R"({"cmd":"x","bytes":true,"token":"5f1e"})", token)->bytes);
}

TEST(Bridge, EnvelopesCarryValuesAndPlainErrorTexts) {
  // The value keeps the order its ojson was built in, "z" before "a", rather than a sorted order.
  EXPECT_EQ(ok_envelope(ojson::parse(R"({"z":1,"a":[true,null]})")), R"({"ok":true,"value":{"z":1,"a":[true,null]}})");
  EXPECT_EQ(ok_envelope(ojson(nullptr)), R"({"ok":true,"value":null})");
  // Quotes and newlines in the error text come out as JSON string escapes.
  EXPECT_EQ(error_envelope("Failed to \"x\"\n"), R"({"ok":false,"error":"Failed to \"x\"\n"})");
  // Invalid UTF-8 in an error text is replaced, never thrown.
  EXPECT_EQ(error_envelope("bad \xff"), "{\"ok\":false,\"error\":\"bad \xEF\xBF\xBD\"}");
}

TEST(Bridge, OnlyTheAppOriginIsOurs) {
  for (const char* uri : {"app://main/index.html", "app://main/", "app://main"}) EXPECT_TRUE(is_app_origin(uri)) << uri;
  for (const char* uri : {"app://main.evil/", "app://mainx/index.html", "app://other/", "http://main/", "app:main",
                          "https://app://main/", "", "about:blank"}) {
    EXPECT_FALSE(is_app_origin(uri)) << uri;
  }
}

TEST(Bridge, PageScriptCarriesTheTokenAsAString) {
  // A quote in the token is escaped as a JSON string literal. The placeholder must be gone, and a
  // call without a configuration passes {} as the third argument.
  std::string script = page_api_script("ab\"c");
  EXPECT_EQ(script.find("LUMIVANE_BRIDGE_TOKEN);"), std::string::npos);
  EXPECT_NE(script.find("})(window, \"ab\\\"c\", {});"), std::string::npos);
  // Two fresh tokens differ, and each is 48 characters long.
  EXPECT_NE(new_bridge_token(), new_bridge_token());
  EXPECT_EQ(new_bridge_token().size(), 48u);
}

TEST(Bridge, PageScriptCarriesTheReadOnlyPageConfiguration) {
  ::setenv("LUMIVANE_LIBRARY_BASE_URL", "http://127.0.0.1:9/lib/", 1);
  std::string config = page_config_json();
  ::unsetenv("LUMIVANE_LIBRARY_BASE_URL");
  auto parsed = nlohmann::json::parse(config);
  EXPECT_EQ(parsed["libraryBaseUrl"], "http://127.0.0.1:9/lib/");
  for (const char* key : {"claudeInstallBaseUrl", "websiteBaseUrl", "claudeDocsBaseUrl"}) {
    ASSERT_TRUE(parsed[key].is_string()) << key;
    EXPECT_TRUE(parsed[key].get<std::string>().starts_with("https://")) << key;
  }
  std::string script = page_api_script("t", config);
  EXPECT_EQ(script.find("LUMIVANE_PAGE_CONFIG);"), std::string::npos);
  // The configuration text is placed unchanged as the third argument of the page function.
  EXPECT_NE(script.find("})(window, \"t\", " + config + ");"), std::string::npos);
  EXPECT_NE(nlohmann::json::parse(page_config_json())["libraryBaseUrl"], "http://127.0.0.1:9/lib/");
}

TEST(Bridge, PageConfigurationCarriesOnlyTheRenderTimesTheTestsSet) {
  // With none of the render variables set, the configuration has no renderTimes key at all.
  EXPECT_FALSE(nlohmann::json::parse(page_config_json()).contains("renderTimes"));
  ::setenv("LUMIVANE_RENDER_PIECE_MS", "60000", 1);
  // Each odd entry value is dropped: empty, not a number, negative, zero, a unit suffix, or too
  // large. The valid piece value stays.
  for (const char* odd : {"", "x", "-5", "0", "12ms", "99999999999999999999"}) {
    ::setenv("LUMIVANE_RENDER_ENTRY_MS", odd, 1);
    auto parsed = nlohmann::json::parse(page_config_json());
    EXPECT_EQ(parsed["renderTimes"], nlohmann::json({{"pieceMs", 60000}})) << odd;
  }
  ::setenv("LUMIVANE_RENDER_LOAD_MS", "120000", 1);
  EXPECT_EQ(nlohmann::json::parse(page_config_json())["renderTimes"],
            nlohmann::json({{"pieceMs", 60000}, {"loadMs", 120000}}));
  // Environment variables outlive the test in this process, so all three are removed for the tests
  // that follow.
  for (const char* name : {"LUMIVANE_RENDER_PIECE_MS", "LUMIVANE_RENDER_ENTRY_MS", "LUMIVANE_RENDER_LOAD_MS"})
    ::unsetenv(name);
}

TEST(Bridge, ThePolicyAllowsTheLibraryOriginAndNothingElseOutside) {
  // Only the scheme, host and port of the library base URL enter connect-src, and its path is
  // dropped.
  std::string csp = content_security_policy("https://cdn.example.net:8443/gh/tools@latest/");
  EXPECT_NE(csp.find("connect-src 'self' https://cdn.example.net:8443;"), std::string::npos) << csp;
  for (const char* part : {"default-src 'self'", "script-src 'self';", "style-src 'self' 'unsafe-inline'",
                           "img-src 'self' data:;", "frame-src 'none'", "object-src 'none'"})
    EXPECT_NE(csp.find(part), std::string::npos) << part;
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
  // Only a plain http(s) origin may enter the policy.
  for (const char* odd : {"file:///etc/", "https://a b/", "https://x;script-src *", "https://u@host/", "", "ftp://h/"})
    EXPECT_NE(content_security_policy(odd).find("connect-src 'self';"), std::string::npos) << odd;
}

TEST(Permissions, ServiceCommandsNeedAGrantForTheCallingWindow) {
  // The context carries both the command grants per window and the window sizes checked below.
  ApplicationContext c = build_application_context();
  struct Case {
    const char* command;
    const char* window;
    bool allowed;
  };
  // Updater commands are granted to "main" only, and "automation-1" gets no store access. Unknown
  // plugins are refused, and command names are case-sensitive.
  for (const auto& k :
       {Case{"plugin:store|set", "main", true}, Case{"plugin:store|set", "settings", true},
        Case{"plugin:deep-link|get_current", "settings", true}, Case{"plugin:opener|open_url", "main", true},
        Case{"plugin:dialog|ask", "settings", true}, Case{"plugin:event|listen", "settings", true},
        Case{"plugin:updater|check", "main", true}, Case{"plugin:updater|check", "settings", false},
        Case{"plugin:updater|download_and_install", "settings", false}, Case{"plugin:store|set", "automation-1", false},
        Case{"plugin:nothing|x", "main", false}, Case{"plugin:store|Set", "main", false}}) {
    EXPECT_EQ(c.permitted(k.command, k.window), k.allowed) << k.command << " from " << k.window;
  }
  // This is the exact text a refused command is answered with.
  EXPECT_EQ(not_allowed_by_acl("plugin:updater|check"), "Command plugin:updater|check not allowed by ACL");
  EXPECT_EQ(c.main_window.width, 800);
  EXPECT_EQ(c.main_window.min_height, 600);
  EXPECT_EQ(settings_window_config().title, "Lumivane Settings");
}

// This service host answers at once. A dialog records its request and answers true, and a diagram
// request is echoed field by field, so a test sees what the service passed on after its own
// checks.
class NoDialogs : public ServiceHost {
 public:
  void show_dialog(const DialogRequest& r, Answer done) override {
    last = r;
    done(ojson(true));
  }
  void draw_diagram(DiagramRequest r, Answer done) override {
    done(ojson{{"source", r.source}, {"dark", r.dark}, {"scale", r.scale}, {"entry", r.entry}, {"again", r.again}});
  }
  DialogRequest last;
};

// A missing service fails the same way a real lookup would. A service without a deferred form
// answers through its handler. A deferred one must have called back before later returns, which
// NoDialogs ensures; the expectation flags any that did not. Every call comes from the "main"
// window.
Result<ojson> call(const ServiceTable& t, testing::TestApp& app, const std::string& name, const json& args) {
  const Service* s = t.find(name);
  if (!s) return Err("Command " + name + " not found");
  Args a(args, name);
  if (!s->later) return s->handler(a, app, "main");
  std::optional<Result<ojson>> answer;
  s->later(a, app, "main", [&answer](Result<ojson> r) { answer = std::move(r); });
  EXPECT_TRUE(answer.has_value()) << name;
  return answer ? std::move(*answer) : Err("no answer");
}

TEST(Services, StoreServiceIsLimitedToTheStoreFileAndThePagesKeys) {
  testing::TestApp app;
  NoDialogs dialogs;
  ServiceTable t(build_application_context(), {}, dialogs);
  // This is the only store file name pages may use.
  const json path = ".lumivane-store.json";
  ASSERT_TRUE(call(t, app, "plugin:store|load", {{"path", path}}).ok());
  for (const char* key :
       {"toolStates", "claudeSessions", "theme", "sidebarCollapsed", "lastSelectedSoftware", "recentTools"}) {
    auto r = call(t, app, "plugin:store|set", {{"path", path}, {"key", key}, {"value", {{"k", 1}}}});
    EXPECT_TRUE(r.ok()) << key;
    EXPECT_EQ(dump_json(*call(t, app, "plugin:store|get", {{"path", path}, {"key", key}})), R"({"k":1})");
  }
  // Pages may read "settings" but not write it.
  auto settings = call(t, app, "plugin:store|set", {{"path", path}, {"key", "settings"}, {"value", json::object()}});
  ASSERT_FALSE(settings.ok());
  EXPECT_EQ(settings.error(), "Store key settings is read-only to pages");
  // Other names, a relative path climbing to the same name, and an absolute path are each refused,
  // and the error names the path as given.
  for (const char* other : {"store.json", "../.lumivane-store.json", "/tmp/.lumivane-store.json"}) {
    auto r = call(t, app, "plugin:store|get", {{"path", other}, {"key", "theme"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), std::string("Store ") + other + " not allowed");
  }
  // A key never set reads back as null, not as an error.
  EXPECT_TRUE(call(t, app, "plugin:store|get", {{"path", path}, {"key", "absent"}})->is_null());
  ASSERT_TRUE(call(t, app, "plugin:store|save", {{"path", path}}).ok());
  // After saving and reopening the store, the value written earlier is read back from the file.
  app.reopen_store();
  EXPECT_EQ(dump_json(*call(t, app, "plugin:store|get", {{"path", path}, {"key", "theme"}})), R"({"k":1})");
}

// A value that would make the store file too large for the next start is refused where the
// page sets it: the page hears why, the copy and the file stay as they were.
TEST(Services, StoreSetPastTheFileLimitIsRefusedToThePage) {
  testing::TestApp app;
  NoDialogs dialogs;
  ServiceTable t(build_application_context(), {}, dialogs);
  const json path = ".lumivane-store.json";
  const json states = {{"t1", {{"isEnabled", false}}}};
  ASSERT_TRUE(call(t, app, "plugin:store|set", {{"path", path}, {"key", "toolStates"}, {"value", states}}).ok());
  ASSERT_TRUE(call(t, app, "plugin:store|save", {{"path", path}}).ok());
  const fs::path file = app.paths().app_data() / kStoreFileName;
  const auto before = testing::read_text(file);

  // The string alone is as long as the file limit, so with the JSON around it the stored file
  // would exceed 16777216 bytes.
  json huge = {{"t1", {{"isEnabled", false}}}, {"t2", std::string(kMaxStoreFileBytes, 'x')}};
  auto r = call(t, app, "plugin:store|set", {{"path", path}, {"key", "toolStates"}, {"value", huge}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to save store: .lumivane-store.json would be larger than 16777216 bytes");
  // The refused value never replaced the copy in memory.
  EXPECT_EQ(dump_json(*call(t, app, "plugin:store|get", {{"path", path}, {"key", "toolStates"}})),
            R"({"t1":{"isEnabled":false}})");
  // Saving again writes the same bytes as before. The directory holds only the store file, so the
  // refused attempt left no other file behind.
  ASSERT_TRUE(call(t, app, "plugin:store|save", {{"path", path}}).ok());
  EXPECT_TRUE(testing::read_text(file) == before);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(file.parent_path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{kStoreFileName});
}

// What a page asks of the diagram process reaches it as asked, a screen's scale within what
// screens have; what it may not ask is refused.
TEST(Services, DiagramRequestsAreReadAndBounded) {
  testing::TestApp app;
  NoDialogs dialogs;
  ServiceTable t(build_application_context(), {}, dialogs);
  const std::string draw = "plugin:diagram|draw";
  // Absent fields default to light mode, scale 1.0, an empty entry and no retry.
  EXPECT_EQ(dump_json(*call(t, app, draw, {{"source", "graph TD"}})),
            R"({"source":"graph TD","dark":false,"scale":1.0,"entry":"","again":false})");
  EXPECT_EQ(
      dump_json(*call(t, app, draw, {{"source", "a"}, {"dark", true}, {"scale", 2}, {"entry", "e7"}, {"again", true}})),
      R"({"source":"a","dark":true,"scale":2.0,"entry":"e7","again":true})");
  // A scale below 1 is raised to 1 and one above 4 is lowered to 4. For example, 0.5 becomes 1.0,
  // 9 becomes 4.0, and 1.5 is kept.
  for (const auto& [asked, drawn] : {std::pair{0.5, 1.0}, std::pair{9.0, 4.0}, std::pair{1.5, 1.5}}) {
    EXPECT_EQ((*call(t, app, draw, {{"source", "a"}, {"scale", asked}}))["scale"], drawn) << asked;
  }
  // A 200001-character source and a 65-character entry name are each refused before reaching the
  // diagram host.
  EXPECT_EQ(call(t, app, draw, {{"source", std::string(200'001, 'x')}}).error(), "The diagram is too long to draw");
  EXPECT_EQ(call(t, app, draw, {{"source", "a"}, {"entry", std::string(65, 'e')}}).error(),
            "The diagram's entry name is too long");
  // A scale that is not a number is refused rather than defaulted.
  EXPECT_FALSE(call(t, app, draw, {{"source", "a"}, {"scale", "big"}}).ok());
}

TEST(Services, StartLinksVersionPlatformOpenerAndDialogArguments) {
  testing::TestApp app;
  NoDialogs dialogs;
  // The start links given to a table come back as an array. A table built with none answers null.
  ServiceTable with_links(build_application_context(), {"lumivane://a"}, dialogs);
  ServiceTable without(build_application_context(), {}, dialogs);
  EXPECT_EQ(dump_json(*call(with_links, app, "plugin:deep-link|get_current", json::object())), R"(["lumivane://a"])");
  EXPECT_TRUE(call(without, app, "plugin:deep-link|get_current", json::object())->is_null());
  EXPECT_EQ(dump_json(*call(without, app, "plugin:app|version", json::object())), "\"0.2.2\"");
  EXPECT_EQ(dump_json(*call(without, app, "plugin:os|platform", json::object())), "\"linux\"");

  // The extra "with" argument does not change what is opened, and only the URL itself is recorded.
  ASSERT_TRUE(call(without, app, "plugin:opener|open_url", {{"url", "https://example.com/a"}, {"with", "xterm"}}).ok());
  ASSERT_TRUE(call(without, app, "plugin:opener|open_url", {{"url", "mailto:a@b.c"}}).ok());
  EXPECT_EQ(app.opened_urls, (std::vector<std::string>{"https://example.com/a", "mailto:a@b.c"}));
  // An upper-case scheme, a port, percent escapes, a query and a fragment are accepted, as is a
  // tel link; four URLs have now been opened.
  ASSERT_TRUE(call(without, app, "plugin:opener|open_url", {{"url", "HTTPS://Example.com:8443/a%20b?q=1#f"}}).ok());
  ASSERT_TRUE(call(without, app, "plugin:opener|open_url", {{"url", "tel:+1-555-0100"}}).ok());
  EXPECT_EQ(app.opened_urls.size(), 4u);
  // Each of these is refused with its own text: other schemes, including the app's own, and empty
  // or space-led text. Also refused are spaces, control or raw non-ASCII bytes, quotes, angle
  // brackets and backslashes; malformed percent escapes; no host or an unclosed bracket; a port
  // above 65535; and mailto or tel with nothing after them.
  for (const char* url : {"file:///etc/passwd",
                          "https:relative",
                          "smb://host/share",
                          "lumivane://x",
                          "",
                          "https://exa mple.com/",
                          "https://example.com/\n",
                          "https://example.com/\x01",
                          "https://example.com/\xc3\xbc",
                          "https://example.com/a\"b",
                          "https://example.com/<x>",
                          "https://example.com/%zz",
                          "https://example.com/%4",
                          "http://",
                          "https:///path",
                          "https://[::1/",
                          "https://example.com:99999/",
                          "mailto:",
                          "tel:",
                          "javascript:alert(1)",
                          " https://example.com/",
                          "https://example.com/\\..\\x"}) {
    EXPECT_EQ(call(without, app, "plugin:opener|open_url", {{"url", url}}).error(),
              std::string("Not allowed to open url ") + url);
  }

  // The dialog request carries the multiple flag, the filters as given, and the calling window.
  auto r = call(without, app, "plugin:dialog|open",
                {{"multiple", true}, {"filters", {{{"name", "Images"}, {"extensions", {"png", "jpg"}}}}}});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(dialogs.last.multiple);
  ASSERT_EQ(dialogs.last.filters.size(), 1u);
  EXPECT_EQ(dialogs.last.filters[0].extensions, (std::vector<std::string>{"png", "jpg"}));
  EXPECT_EQ(dialogs.last.window, "main");
  ASSERT_TRUE(
      call(without, app, "plugin:dialog|ask", {{"message", "Delete?"}, {"title", "T"}, {"kind", "warning"}}).ok());
  // A dialog of kind "ask" takes its level from the kind argument.
  EXPECT_EQ(dialogs.last.kind, DialogRequest::Kind::Ask);
  EXPECT_EQ(dialogs.last.level, "warning");
  // A missing required key names both the argument and the command.
  EXPECT_EQ(call(without, app, "plugin:dialog|message", json::object()).error(),
            "invalid args `message` for command `plugin:dialog|message`: command plugin:dialog|message missing "
            "required key message");
}

}  // namespace
}  // namespace lumivane::shell
