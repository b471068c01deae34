// Cloning from the public tool library, against a loopback server standing in for the CDN:
// the addresses asked for, the order of the files, failures of the main file and of the
// dependencies, body decoding, and names that must not lead out of the tool folder.
#include "tools/library.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "captured_log.hpp"
#include "core/text.hpp"
#include "cut_off_reply.hpp"
#include "http_server.hpp"
#include "test_app.hpp"
#include "tool_fixtures.hpp"
#include "tools/storage.hpp"

namespace lumivane {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::HttpTestServer;
using testing::Reply;
using testing::TestApp;

// use_private_git_home is called during static initialisation, so it runs before any test in this
// file.
const bool kGitHome = testing::use_private_git_home();

// Unlike Reply::text, this sends exact bytes with a chosen status and content type. That allows
// odd statuses, binary bodies and declared charsets.
Reply body(std::string bytes, std::string content_type, int status = 200) {
  Reply r;
  r.status = status;
  r.body = std::move(bytes);
  r.content_type = std::move(content_type);
  return r;
}

// Every test gets a fresh app, a fresh loopback server and its own captured log.
class Library : public ::testing::Test {
 protected:
  TestApp app;
  HttpTestServer server;
  testing::CapturedLog log;
  // base is the root URL handed to clone_library_tool. lib gives the path the server sees for a
  // file under that same prefix, so paths_asked can be compared to lib(...) values.
  std::string base() const { return server.url() + "/gh/lumivane-tools/public-tool-library@latest/"; }
  std::string lib(const std::string& rest) const { return "/gh/lumivane-tools/public-tool-library@latest/" + rest; }
  fs::path ws() const { return app.paths().workspaces(); }

  // Name and description are fixed here. A nullopt id makes the clone pick its own id, which the
  // tests expect to be UUID-shaped.
  CloneToolRequest request(std::optional<std::string> id, std::string software, std::string folder,
                           std::optional<std::vector<std::string>> deps = std::nullopt) {
    CloneToolRequest q;
    q.tool_id = std::move(id);
    q.tool_name = "Library Tool";
    q.software_type = std::move(software);
    q.folder = std::move(folder);
    q.description = "From the library";
    q.dependencies = std::move(deps);
    return q;
  }
  // Returns request paths in the order the server received them, and fails the test if any request
  // was not a GET.
  std::vector<std::string> paths_asked() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
      EXPECT_EQ(r.method, "GET");
      out.push_back(r.path);
    }
    return out;
  }
};

// The main file is fetched first, then each dependency in listed order. A 404 (missing.rb) and an
// unwritable path (lib/util.rb, since no lib folder is made) are only warnings, so after.rb is
// still fetched and written.
TEST_F(Library, MainFileThenDependenciesInOrder) {
  server.reply("GET", lib("tools/sketchup/walls/tool.rb"), Reply::text(200, "puts 'main'\n"));
  server.reply("GET", lib("tools/sketchup/walls/helper.rb"), Reply::text(200, "helper"));
  server.reply("GET", lib("tools/sketchup/walls/lib/util.rb"), Reply::text(200, "util"));
  server.reply("GET", lib("tools/sketchup/walls/after.rb"), Reply::text(200, "after"));
  auto r = clone_library_tool(
      app, request("abc", "sketchup", "walls", {{"helper.rb", "missing.rb", "lib/util.rb", "after.rb"}}), base());
  ASSERT_TRUE(r) << r.error();
  EXPECT_THAT(paths_asked(),
              ElementsAre(lib("tools/sketchup/walls/tool.rb"), lib("tools/sketchup/walls/helper.rb"),
                          lib("tools/sketchup/walls/missing.rb"), lib("tools/sketchup/walls/lib/util.rb"),
                          lib("tools/sketchup/walls/after.rb")));
  // The tool folder is named after the id "abc", not the library folder "walls".
  const fs::path folder = ws() / "sketchup" / "abc";
  EXPECT_EQ(testing::read_text(folder / "tool.rb"), "puts 'main'\n");
  EXPECT_EQ(testing::read_text(folder / "helper.rb"), "helper");
  EXPECT_EQ(testing::read_text(folder / "after.rb"), "after");
  EXPECT_FALSE(fs::exists(folder / "lib"));  // no folder is made for a dependency

  auto m = read_tool_metadata(ToolStorage(ws()), "sketchup", "abc");
  ASSERT_TRUE(m);
  EXPECT_EQ(metadata_file_text(*m),
            testing::metadata_text("abc", "Library Tool", "sketchup", m->created_at, "\"From the library\""));
  // On a fresh clone, created_at equals updated_at, and the value must parse as RFC 3339.
  EXPECT_EQ(m->created_at, m->updated_at);
  EXPECT_TRUE(parse_rfc3339(m->created_at));

  // Each failed dependency logs one WARN line from lumivane_lib::library. The line names the
  // dependency in quotes, followed by the cause.
  EXPECT_THAT(log.matching("Failed to download dependency "),
              ElementsAre(HasSubstr("'missing.rb': Failed to download dependency missing.rb: HTTP 404 Not Found"),
                          HasSubstr("'lib/util.rb': Failed to write dependency file lib/util.rb: No such file")));
  for (const auto& line : log.matching("Failed to download dependency ")) {
    EXPECT_THAT(line, HasSubstr("[lumivane_lib::library][WARN]"));
  }
  // Nothing in the store file for the clone.
  EXPECT_FALSE(fs::exists(app.paths().app_data() / ".lumivane-store.json"));
}

// The software text keeps its case in the URL and in the metadata. The workspace folder it lands
// in is the lowercase "sketchup", which is why listing under "sketchup" finds it.
TEST_F(Library, SoftwareTextIsUsedAsReceived) {
  server.reply("GET", lib("tools/SketchUp/My Walls/tool.py"), Reply::text(200, "print(1)"));
  auto r = clone_library_tool(app, request(std::nullopt, "SketchUp", "My Walls"), base());
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path, lib("tools/SketchUp/My Walls/tool.py"));
  auto list = list_software_tool_metadata(ToolStorage(ws()), "sketchup");
  ASSERT_EQ(list->size(), 1u);
  const ToolMetadata& m = (*list)[0];
  EXPECT_TRUE(is_uuid_shaped(m.id)) << m.id;
  EXPECT_EQ(m.software_type, "SketchUp");
  EXPECT_EQ(testing::read_text(ws() / "sketchup" / m.id / "tool.py"), "print(1)");
}

// metadata.json is written before the main file is fetched, so it stays after any failure of that
// file, while tool.py is never written.
TEST_F(Library, MainFileFailuresLeaveTheMetadata) {
  auto r = clone_library_tool(app, request("t404", "revit", "gone"), base());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to download main tool file: HTTP 404 Not Found");
  EXPECT_TRUE(fs::exists(ws() / "revit" / "t404" / "metadata.json"));
  EXPECT_FALSE(fs::exists(ws() / "revit" / "t404" / "tool.py"));

  server.reply("GET", lib("tools/revit/odd/tool.py"), body("x", "text/plain", 599));
  EXPECT_EQ(clone_library_tool(app, request("t599", "revit", "odd"), base()).error(),
            "Failed to download main tool file: HTTP 599 <unknown status code>");

  // Nothing is expected to listen on loopback port 1, so the request itself fails before any
  // status arrives.
  auto unreachable = clone_library_tool(app, request("tnet", "revit", "x"), "http://127.0.0.1:1/lib/");
  ASSERT_FALSE(unreachable);
  EXPECT_THAT(unreachable.error(), ::testing::StartsWith("Failed to download main tool file: error sending request"));
  EXPECT_TRUE(fs::exists(ws() / "revit" / "tnet" / "metadata.json"));

  // A body that cannot be read whole after the status came is a read failure.
  server.reply("GET", lib("tools/revit/huge/tool.py"), body(std::string(kLibraryFileLimit + 1, 'x'), "text/plain"));
  auto huge = clone_library_tool(app, request("thuge", "revit", "huge"), base());
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "Failed to read main tool code: response body too large");
  EXPECT_FALSE(fs::exists(ws() / "revit" / "thuge" / "tool.py"));

  server.reply("GET", lib("tools/revit/cut/tool.py"), testing::cut_off_reply(200, "print('half"));
  auto cut = clone_library_tool(app, request("tcut", "revit", "cut"), base());
  ASSERT_FALSE(cut);
  EXPECT_THAT(cut.error(), ::testing::StartsWith("Failed to read main tool code: "));
  EXPECT_TRUE(fs::exists(ws() / "revit" / "tcut" / "metadata.json"));
  EXPECT_FALSE(fs::exists(ws() / "revit" / "tcut" / "tool.py"));

  // The same for a dependency: a warning, and the next one is still fetched.
  server.reply("GET", lib("tools/revit/deps/tool.py"), Reply::text(200, "main"));
  server.reply("GET", lib("tools/revit/deps/cut.py"), testing::cut_off_reply(200, "half"));
  server.reply("GET", lib("tools/revit/deps/next.py"), Reply::text(200, "next"));
  ASSERT_TRUE(clone_library_tool(app, request("tdeps", "revit", "deps", {{"cut.py", "next.py"}}), base()));
  EXPECT_THAT(log.matching("'cut.py'"), ElementsAre(HasSubstr("'cut.py': Failed to read dependency content: ")));
  EXPECT_FALSE(fs::exists(ws() / "revit" / "tdeps" / "cut.py"));
  EXPECT_EQ(testing::read_text(ws() / "revit" / "tdeps" / "next.py"), "next");
}

// A text/plain body that opens with FF FE, the UTF-16LE byte order mark, is written out decoded as
// UTF-8. The image/png body is written byte for byte, including its NUL and invalid UTF-8 bytes.
TEST_F(Library, BodiesAreWrittenAsDecodedOrAsSent) {
  std::string png = "\x89PNG\r\n\x1a\n";
  // The explicit length 4 is needed because the literal holds a NUL, which would otherwise end the
  // string.
  png += std::string("\0\xFF\xFE\xC3", 4);
  server.reply("GET", lib("tools/revit/enc/tool.py"), body(std::string("\xFF\xFEp\0=\0\xE9\0", 8), "text/plain"));
  server.reply("GET", lib("tools/revit/enc/icon.png"), body(png, "image/png"));
  ASSERT_TRUE(clone_library_tool(app, request("enc", "revit", "enc", {{"icon.png"}}), base()));
  EXPECT_EQ(testing::read_text(ws() / "revit" / "enc" / "tool.py"), "p=\xC3\xA9");
  EXPECT_EQ(testing::read_text(ws() / "revit" / "enc" / "icon.png"), png);
}

// An entry whose record or main file would be too large to read back is refused before anything
// is made; a main file is measured as decoded, which may be three times the body.
TEST_F(Library, NothingIsWrittenThatWouldNotBeReadBack) {
  // 5592405 × 3 = 16777215. Adding "a" gives exactly 16777216; adding "ab" gives 16777217.
  const std::string euro_signs(5592405, '\x80');  // each becomes three bytes, one short of 16 MiB
  struct Case {
    const char* label;
    std::string name;
    std::string description;
    std::string body;   // windows-1252
    std::string error;  // empty: cloned
  };
  const std::string metadata_error = "Failed to write metadata: metadata.json would be larger than 1048576 bytes";
  const std::string file_error = "Failed to write main tool file: tool.py would be larger than 16777216 bytes";
  const Case cases[] = {
      {"a description of 2 MiB", "T", std::string(2 * 1024 * 1024, 'd'), "x", metadata_error},
      {"a name of 200 KiB of control characters", std::string(200 * 1024, '\x1f'), "", "x", metadata_error},
      {"a main file of 6 MiB that decodes to 18 MiB", "T", "", std::string(6 * 1024 * 1024, '\x80'), file_error},
      {"a main file one byte past the limit once decoded", "T", "", euro_signs + "ab", file_error},
      {"a main file exactly at the limit once decoded", "T", "", euro_signs + "a", ""},
  };
  // Each case uses its own folder, f1 to f5, so one case's files cannot affect the next.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string folder = "f" + std::to_string(++n);
    server.reply("GET", lib("tools/revit/" + folder + "/tool.py"), body(c.body, "text/plain; charset=windows-1252"));
    CloneToolRequest q = request(folder, "revit", folder);
    q.tool_name = c.name;
    q.description = c.description;
    // When a case is refused, the whole data home must equal this snapshot. Not even metadata.json
    // may be made, unlike download failures, which leave it behind.
    const auto before = testing::snapshot(app.paths().data_home);
    auto r = clone_library_tool(app, q, base());
    const fs::path tool = ws() / "revit" / folder;
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      auto code = read_tool_code(ToolStorage(ws()), "revit", folder);
      ASSERT_TRUE(code) << code.error();
      // A file exactly at the limit is accepted and read back at kMaxToolFileBytes.
      EXPECT_EQ(code->size(), kMaxToolFileBytes);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(fs::exists(tool / "tool.py"));
    EXPECT_TRUE(testing::snapshot(app.paths().data_home) == before);
  }
}

// The main file here is tool.py, so tool.rb is allowed and tool.py is refused. Also refused: empty
// names, "..", percent-encoded dots, absolute paths, doubled slashes, backslashes, .git in any
// case and at any depth, metadata.json, NUL bytes and a trailing slash.
TEST(DependencyNames, Table) {
  struct Case {
    std::string name;
    bool ok;
  };
  const Case cases[] = {
      {"helper.py", true},
      {"lib/util.py", true},
      {"data.json", true},
      {"tool.rb", true},
      {"", false},
      {"..", false},
      {"../x.py", false},
      {"lib/../../x", false},
      {"%2e%2e/x", false},
      {"/etc/passwd", false},
      {"a//b", false},
      {"a\\b", false},
      {".git/config", false},
      {"sub/.GIT/hooks/x", false},
      {"%2Egit/config", false},
      {"metadata.json", false},
      {"tool.py", false},
      {std::string("a\0b", 3), false},
      {"lib/", false},
  };
  for (const auto& c : cases) {
    auto r = check_dependency_name(c.name, "tool.py");
    EXPECT_EQ(r.ok(), c.ok) << c.name;
    if (!r.ok()) {
      EXPECT_THAT(r.error(), ::testing::StartsWith("Invalid dependency name: ")) << c.name;
    }
  }
}

// Names from the library that would lead out of the tool folder, or replace what is not
// the library's, are refused; nothing outside the tool folder changes, and a history stays.
TEST_F(Library, HostileEntriesChangeNothingOutsideTheToolFolder) {
  // A tool with backups, cloned again over itself.
  server.reply("GET", lib("tools/revit/ok/tool.py"), Reply::text(200, "main v1"));
  ASSERT_TRUE(clone_library_tool(app, request("victim", "revit", "ok"), base()));
  ASSERT_TRUE(app.invoke("init_git_repository", {{"toolId", "victim"}}));
  const fs::path folder = ws() / "revit" / "victim";
  testing::TempDir outside;
  testing::write_text(outside / "keep.txt", "keep");
  // linked/x.py passes the name check and is fetched. Writing it must fail, because the write
  // would go through this symlink into the outside folder.
  fs::create_directory_symlink(outside.path(), folder / "linked");
  testing::write_text(app.paths().app_data() / "sentinel.txt", "sentinel");

  const auto git_before = testing::snapshot(folder / ".git");
  const auto data_before = testing::snapshot(app.paths().data_home);
  // Clearing here keeps the first clone's request out of paths_asked.
  server.clear_requests();

  const std::vector<std::string> deps = {"../escape.py", "%2e%2e/escape.py",      "/tmp/escape.py",
                                         ".git/config",  ".git/hooks/pre-commit", "metadata.json",
                                         "tool.py",      "linked/x.py",           "fine.py"};
  server.reply("GET", lib("tools/revit/ok/tool.py"), Reply::text(200, "main v2"));
  server.reply("GET", lib("tools/revit/ok/fine.py"), Reply::text(200, "fetched"));
  server.reply("GET", lib("tools/revit/ok/linked/x.py"), Reply::text(200, "fetched"));
  // Seven names are refused before any request is made. linked/x.py is fetched but not written,
  // and fine.py is written. Fetches keep the listed order.
  ASSERT_TRUE(clone_library_tool(app, request("victim", "revit", "ok", deps), base()));
  // Only the main file and the one sound dependency were asked for.
  EXPECT_THAT(paths_asked(), ElementsAre(lib("tools/revit/ok/tool.py"), lib("tools/revit/ok/linked/x.py"),
                                         lib("tools/revit/ok/fine.py")));
  EXPECT_EQ(testing::read_text(folder / "tool.py"), "main v2");
  EXPECT_EQ(testing::read_text(folder / "fine.py"), "fetched");
  EXPECT_EQ(testing::snapshot(folder / ".git"), git_before);
  EXPECT_EQ(testing::snapshot(outside.path()), (std::map<std::string, std::string>{{"keep.txt", "file:keep"}}));
  EXPECT_EQ(read_tool_metadata(ToolStorage(ws()), "revit", "victim")->name, "Library Tool");
  // The seven refusals are the two dot forms, /tmp, the two .git paths, metadata.json and tool.py.
  EXPECT_EQ(log.matching("Invalid dependency name: ").size(), 7u);
  EXPECT_THAT(log.matching("'linked/x.py'"), ElementsAre(HasSubstr("Failed to write dependency file linked/x.py: ")));

  // Everything else under the data folder is as it was, but for the files of the clone.
  const auto without_clone = [](std::map<std::string, std::string> m) {
    std::erase_if(m, [](const auto& e) { return e.first.rfind("com.lumivane/workspaces/revit/victim/", 0) == 0; });
    return m;
  };
  EXPECT_EQ(without_clone(testing::snapshot(app.paths().data_home)), without_clone(data_before));
  auto versions = app.invoke("get_tool_versions", {{"toolId", "victim"}});
  // The clone over the tool leaves get_tool_versions at one entry.
  EXPECT_EQ(versions->size(), 1u);

  // Entries whose id, software or folder cannot be one folder name make nothing at all.
  const auto before = testing::snapshot(app.paths().data_home);
  server.clear_requests();
  struct Case {
    CloneToolRequest q;
    const char* error;
  };
  // The id and software type are checked when their folders are made. The library folder is
  // checked before any download. That is why the server sees no requests and the data home stays
  // unchanged.
  const Case cases[] = {
      {request("..", "revit", "ok"), "Failed to create tool directory: Invalid tool id: "},
      {request("a/b", "revit", "ok"), "Failed to create tool directory: Invalid tool id: "},
      {request("x", "../revit", "ok"), "Failed to create software directory: Invalid software type: "},
      {request("x", "%2e%2e", "ok"), "Failed to create software directory: Invalid software type: "},
      {request("x", "revit", ".."), "Failed to download main tool file: Invalid library folder: "},
      {request("x", "revit", "%2e%2e"), "Failed to download main tool file: Invalid library folder: "},
      {request("x", "revit", "/etc"), "Failed to download main tool file: Invalid library folder: "},
      {request("x", "revit", "a/../../b"), "Failed to download main tool file: Invalid library folder: "},
  };
  for (const auto& c : cases) {
    auto r = clone_library_tool(app, c.q, base());
    ASSERT_FALSE(r) << c.q.folder;
    EXPECT_THAT(r.error(), ::testing::StartsWith(c.error));
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(testing::snapshot(app.paths().data_home), before);
}

// Argument errors carry the prefix "invalid args `request` for command `clone_library_tool`: "
// followed by the reader's own message. The array form needs exactly six elements.
TEST_F(Library, RequestReadingThroughTheCommand) {
  struct Case {
    json request;
    const char* error;
  };
  const Case cases[] = {
      {json{{"folder", "f"}, {"description", "d"}}, "missing field `toolName`"},
      {json::array({nullptr, "n", "revit", "f", "d"}),
       "invalid length 5, expected struct CloneToolRequest with 6 elements"},
      {json::array({nullptr, "n", "revit", "f", "d", nullptr, 1}),
       "invalid length 7, expected fewer elements in array"},
      {json{{"toolName", "n"}, {"softwareType", "revit"}, {"folder", "f"}, {"description", "d"}, {"dependencies", {1}}},
       "invalid type: integer, expected a string"},
      {json("x"), "invalid type: string, expected struct CloneToolRequest"},
  };
  for (const auto& c : cases) {
    auto r = app.invoke("clone_library_tool", {{"request", c.request}});
    ASSERT_FALSE(r) << c.request.dump();
    EXPECT_EQ(r.error(), std::string("invalid args `request` for command `clone_library_tool`: ") + c.error);
  }
  // The workspaces folder does not exist afterwards, so no refused request caused any file to be
  // created.
  EXPECT_FALSE(fs::exists(ws()));
  // A null first element and a null last element read as no tool id and no dependencies.
  auto q = CloneToolRequest::from_json(json::array({nullptr, "n", "revit", "f", "", nullptr}));
  ASSERT_TRUE(q) << q.error();
  EXPECT_FALSE(q->tool_id.has_value());
  EXPECT_FALSE(q->dependencies.has_value());
}

}  // namespace
}  // namespace lumivane
