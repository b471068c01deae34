// The tool folders on disk: layout, the "metadata.json" form, listings with broken records,
// the lookup order, the three naming rules, migration and atomic writes.
#include "tools/storage.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <regex>
#include <set>
#include <thread>

#include "captured_log.hpp"
#include "core/text.hpp"
#include "test_app.hpp"
#include "tool_fixtures.hpp"
#include "tools/software_type.hpp"

namespace lumivane {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::TempDir;
using testing::TestApp;

class Storage : public ::testing::Test {
 protected:
  TestApp app;
  ToolStorage storage{app.paths().workspaces()};
  fs::path root() const { return app.paths().workspaces(); }
};

TEST(ToolMetadataFile, ExactFormAndRoundTrip) {
  ToolMetadata m;
  m.id = "0b6f3c1e-8d2a-4f5b-9c7d-1e2f3a4b5c6d";
  m.name = "Wände \"zählen\"\ttab";
  m.description = std::nullopt;
  m.software_type = "Revit";
  m.created_at = "2025-03-04T05:06:07.123+00:00";
  m.updated_at = "2025-03-04T05:06:07.123+00:00";
  const std::string expected =
      "{\n"
      "  \"id\": \"0b6f3c1e-8d2a-4f5b-9c7d-1e2f3a4b5c6d\",\n"
      "  \"name\": \"Wände \\\"zählen\\\"\\ttab\",\n"
      "  \"description\": null,\n"
      "  \"software_type\": \"Revit\",\n"
      "  \"created_at\": \"2025-03-04T05:06:07.123+00:00\",\n"
      "  \"updated_at\": \"2025-03-04T05:06:07.123+00:00\"\n"
      "}";
  EXPECT_EQ(metadata_file_text(m), expected);
  auto back = parse_metadata_text(expected);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->name, m.name);
  EXPECT_FALSE(back->description.has_value());
  EXPECT_EQ(
      dump_json(back->to_json()),
      R"({"id":"0b6f3c1e-8d2a-4f5b-9c7d-1e2f3a4b5c6d","name":"Wände \"zählen\"\ttab","description":null,)"
      R"("software_type":"Revit","created_at":"2025-03-04T05:06:07.123+00:00","updated_at":"2025-03-04T05:06:07.123+00:00"})");
}

TEST(ToolMetadataFile, ReadingRules) {
  const std::string good = testing::metadata_text("a", "A", "revit");
  struct Case {
    const char* label;
    std::string text;
    bool ok;
    const char* error_part;
  };
  const Case cases[] = {
      {"exact form", good, true, ""},
      {"description absent", R"({"id":"a","name":"A","software_type":"revit","created_at":"x","updated_at":"y"})", true,
       ""},
      {"extra member skipped", R"({"id":"a","name":"A","x":[1],"software_type":"s","created_at":"x","updated_at":"y"})",
       true, ""},
      {"array of six", R"(["a","A",null,"revit","x","y"])", true, ""},
      {"trailing white space", good + "\n\n  ", true, ""},
      {"empty object", "{}", false, "missing field `id`"},
      {"byte-order mark", "\xEF\xBB\xBF" + good, false, "byte order mark"},
      {"not JSON", "id: a", false, "invalid JSON"},
      {"trailing text", good + "x", false, "invalid JSON"},
      {"name not a string", R"({"id":"a","name":7,"software_type":"s","created_at":"x","updated_at":"y"})", false,
       "invalid type: integer, expected a string"},
      {"key twice", R"({"id":"a","id":"b","name":"A","software_type":"s","created_at":"x","updated_at":"y"})", false,
       "duplicate field `id`"},
      {"array of five", R"(["a","A",null,"revit","x"])", false, "with 6 elements"},
      {"a string", R"("a")", false, "expected struct ToolMetadata"},
  };
  for (const auto& c : cases) {
    auto r = parse_metadata_text(c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.label;
    if (!c.ok && !r.ok()) {
      EXPECT_THAT(r.error(), HasSubstr(c.error_part)) << c.label;
    }
  }
}

TEST(ToolMetadataFile, NewRecordUsesOneStampAndTheUuidForm) {
  auto m = new_tool_metadata("N", "Revit", std::nullopt);
  EXPECT_TRUE(
      std::regex_match(m.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_TRUE(
      std::regex_match(m.created_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << m.created_at;
  EXPECT_EQ(m.created_at, m.updated_at);
}

TEST_F(Storage, CreateKeepsTheSoftwareTextAndLowerCasesTheFolder) {
  auto m = create_tool_folder(storage, "Walls", "Revit", "desc");
  ASSERT_TRUE(m) << m.error();
  const fs::path folder = root() / "revit" / m->id;
  EXPECT_EQ(testing::read_text(folder / "metadata.json"), metadata_file_text(*m));
  EXPECT_EQ(m->software_type, "Revit");
  EXPECT_EQ(m->description, "desc");
  // Only the record: no temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  auto again = read_tool_metadata(storage, "REVIT", m->id);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->name, "Walls");
}

TEST_F(Storage, OpeningTouchesNothingAndPathsAreChecked) {
  auto s = open_tool_storage(app);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->root(), app.paths().app_data() / "workspaces");
  EXPECT_FALSE(fs::exists(s->root()));
  auto p = tool_folder_path(*s, "SketchUp", "abc");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, root() / "sketchup" / "abc");
  EXPECT_THAT(tool_folder_path(*s, "revit", "..").error(), HasSubstr("Invalid tool id: "));
  EXPECT_THAT(tool_folder_path(*s, "a/b", "x").error(), HasSubstr("Invalid software type: "));
}

// The resolver for many tools answers what tool_folder_path answers, folder for folder and
// error for error, links inside and outside the storage included.
TEST_F(Storage, FolderResolverAnswersLikeTheFullCheck) {
  TempDir outside;
  fs::create_directories(root() / "revit" / "plain");
  fs::create_directories(root() / "revit" / "target");
  fs::create_directory_symlink(root() / "revit" / "target", root() / "revit" / "inner-link");
  fs::create_directory_symlink(outside.path(), root() / "revit" / "outer-link");
  fs::create_symlink(outside.path() / "nothing", root() / "revit" / "dangling-out");
  testing::write_text(root() / "revit" / "a-file", "x");
  // A whole software folder that leads out of the storage, and one that is missing.
  fs::create_directory_symlink(outside.path(), root() / "blender");
  const char* ids[] = {"plain", "missing", "inner-link", "outer-link", "dangling-out", "a-file", "..", "a/b", ""};
  for (const char* software : {"revit", "Revit", "blender", "rhino", "a/b"}) {
    ToolFolderResolver resolver(storage, software);
    for (const char* id : ids) {
      auto expected = tool_folder_path(storage, software, id);
      auto got = resolver.path(id);
      ASSERT_EQ(bool(got), bool(expected)) << software << " / " << id;
      if (expected) {
        EXPECT_EQ(*got, *expected) << software << " / " << id;
      } else {
        EXPECT_EQ(got.error(), expected.error()) << software << " / " << id;
      }
    }
  }
}

TEST(ToolFileNames, ThreeRulesSideBySide) {
  struct Case {
    const char* software;
    const char* extension;     // rule (a), after lower-casing
    const char* library_file;  // rule (c), exact
  };
  const Case cases[] = {
      {"sketchup", "rb", "tool.rb"}, {"SketchUp", "rb", "tool.py"}, {"SKETCHUP", "rb", "tool.py"},
      {"revit", "py", "tool.py"},    {"Rhino", "py", "tool.py"},    {"blender", "py", "tool.py"},
      {"autocad", "txt", "tool.py"}, {"", "txt", "tool.py"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tool_file_extension(c.software), c.extension) << c.software;
    EXPECT_EQ(library_tool_file_name(c.software), c.library_file) << c.software;
  }
  // Rule (b) goes by the typed software type.
  EXPECT_STREQ(software_tool_file(SoftwareType::SketchUp), "tool.rb");
  EXPECT_STREQ(software_tool_file(SoftwareType::Revit), "tool.py");
}

TEST_F(Storage, ListingSkipsBrokenRecordsWithTheRightWarning) {
  testing::CapturedLog log;
  testing::make_tool_folder(app.paths(), "revit", "good", testing::metadata_text("good", "Good", "revit"));
  testing::make_tool_folder(app.paths(), "revit", "empty-object", "{}");
  testing::make_tool_folder(app.paths(), "revit", "bom", "\xEF\xBB\xBF" + testing::metadata_text("b", "B", "revit"));
  testing::make_tool_folder(app.paths(), "revit", "latin1", testing::metadata_text("l", "Caf\xE9", "revit"));
  testing::make_tool_folder(app.paths(), "revit", "other-id", testing::metadata_text("elsewhere", "O", "rhino"));
  fs::create_directories(root() / "revit" / "no-metadata");
  testing::write_text(root() / "revit" / "a-file", "not a folder");

  auto list = list_software_tool_metadata(storage, "revit");
  ASSERT_TRUE(list) << list.error();
  std::vector<std::string> ids;
  for (const auto& m : *list) ids.push_back(m.id);
  EXPECT_THAT(ids, ::testing::UnorderedElementsAre("good", "elsewhere"));

  const std::string meta_of = (root() / "revit").string();
  EXPECT_THAT(log.matching("Failed to parse metadata at " + meta_of + "/empty-object/metadata.json: "),
              ::testing::ElementsAre(HasSubstr("missing field `id`")));
  EXPECT_THAT(log.matching("Failed to parse metadata at " + meta_of + "/bom/metadata.json"), ::testing::SizeIs(1));
  EXPECT_THAT(log.matching("Failed to read metadata at " + meta_of + "/latin1/metadata.json"), ::testing::SizeIs(1));
  EXPECT_FALSE(log.contains("no-metadata"));
  for (const auto& line : log.matching("metadata at")) EXPECT_THAT(line, HasSubstr("lumivane_lib::storage"));
}

TEST_F(Storage, ListingOfMissingFoldersIsEmptyAndOfAFileFails) {
  auto none = list_all_tool_metadata(storage);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  fs::create_directories(root());
  testing::write_text(root() / "rhino", "a plain file");
  EXPECT_TRUE(list_software_tool_metadata(storage, "blender")->empty());
  auto broken = list_software_tool_metadata(storage, "rhino");
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error(), HasSubstr("Not a directory"));
  // The joined listing fails on the first failure, dropping what it had.
  testing::make_tool_folder(app.paths(), "sketchup", "s", testing::metadata_text("s", "S", "sketchup"));
  EXPECT_FALSE(list_all_tool_metadata(storage));
}

TEST_F(Storage, ListAllJoinsInItsOrder) {
  for (const char* sw : {"rhino", "blender", "revit", "sketchup"}) {
    testing::make_tool_folder(app.paths(), sw, sw, testing::metadata_text(sw, sw, sw));
  }
  testing::make_tool_folder(app.paths(), "autocad", "x", testing::metadata_text("x", "x", "autocad"));
  auto all = list_all_tool_metadata(storage);
  ASSERT_TRUE(all);
  std::vector<std::string> ids;
  for (const auto& m : *all) ids.push_back(m.id);
  EXPECT_THAT(ids, ::testing::ElementsAre("sketchup", "revit", "blender", "rhino"));
}

TEST_F(Storage, FindToolSoftwareSearchesInItsOrder) {
  testing::make_tool_folder(app.paths(), "blender", "both", testing::metadata_text("both", "B", "blender"));
  testing::make_tool_folder(app.paths(), "revit", "both", testing::metadata_text("both", "R", "revit"));
  testing::make_tool_folder(app.paths(), "sketchup", "broken", "{not json");
  testing::make_tool_folder(app.paths(), "sketchup", "bad", "{}");
  testing::make_tool_folder(app.paths(), "rhino", "bad", testing::metadata_text("bad", "Rh", "rhino"));

  auto both = find_tool_software(storage, "both");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->name, "R");
  // A broken record does not end the search: the later readable one wins.
  auto bad = find_tool_software(storage, "bad");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->name, "Rh");
  // When none is readable, the failure is the one of the "rhino" attempt, not the parse one.
  auto broken = find_tool_software(storage, "broken");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(find_tool_software(storage, "nowhere").error(), "No such file or directory (os error 2)");
}

TEST_F(Storage, RewriteReplacesWhatIsGivenAndDropsExtraMembers) {
  const fs::path folder = testing::make_tool_folder(
      app.paths(), "revit", "t",
      R"({"id":"t","name":"Old","extra":1,"software_type":"Revit","created_at":"2024-01-02T03:04:05+00:00","updated_at":"2024-01-02T03:04:05+00:00"})");
  auto same = rewrite_tool_metadata(storage, "revit", "t", std::nullopt, std::nullopt);
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->name, "Old");
  EXPECT_EQ(same->created_at, "2024-01-02T03:04:05+00:00");
  EXPECT_GT(*parse_rfc3339(same->updated_at), *parse_rfc3339(same->created_at));
  EXPECT_EQ(testing::read_text(folder / "metadata.json"), metadata_file_text(*same));
  EXPECT_THAT(testing::read_text(folder / "metadata.json"), HasSubstr("\"description\": null"));

  auto changed = rewrite_tool_metadata(storage, "revit", "t", "New", "");
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->name, "New");
  EXPECT_EQ(changed->description, "");
  // None keeps the stored description: it cannot be set back to none.
  auto kept = rewrite_tool_metadata(storage, "revit", "t", std::nullopt, std::nullopt);
  EXPECT_EQ(kept->description, "");
  EXPECT_FALSE(rewrite_tool_metadata(storage, "revit", "missing", "x", std::nullopt));
}

TEST_F(Storage, RemoveLeavesWhatALinkPointsTo) {
  EXPECT_TRUE(remove_tool_folder(storage, "revit", "missing"));
  TempDir outside;
  testing::write_text(outside / "keep.txt", "keep");
  fs::create_directories(root() / "revit");
  fs::create_directory_symlink(outside.path(), root() / "revit" / "linked");
  ASSERT_TRUE(remove_tool_folder(storage, "revit", "linked"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "revit" / "linked")));
  EXPECT_EQ(testing::read_text(outside / "keep.txt"), "keep");

  const fs::path folder =
      testing::make_tool_folder(app.paths(), "revit", "ro", testing::metadata_text("ro", "R", "revit"));
  testing::write_text(folder / ".git" / "objects" / "ab" / "cdef", "object");
  fs::permissions(folder / ".git" / "objects" / "ab" / "cdef", fs::perms::owner_read);
  ASSERT_TRUE(remove_tool_folder(storage, "Revit", "ro"));
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(Storage, MigrationRefusesASoftwareFolder) {
  testing::write_text(root() / "sketchup" / "tool-1" / "tool.rb", "puts 1");
  auto id = migrate_workspace_folder(storage, "sketchup", "revit");
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "Old workspace sketchup is a software folder, not a tool");
  EXPECT_EQ(testing::read_text(root() / "sketchup" / "tool-1" / "tool.rb"), "puts 1");
  EXPECT_FALSE(fs::exists(root() / "revit"));
}

TEST_F(Storage, MigrationMovesTheLegacyFolder) {
  testing::write_text(root() / "old-plain" / "tool.py", "print(1)");
  auto id = migrate_workspace_folder(storage, "old-plain", "Blender");
  ASSERT_TRUE(id) << id.error();
  const fs::path moved = root() / "blender" / *id;
  EXPECT_EQ(testing::read_text(moved / "tool.py"), "print(1)");
  auto m = read_tool_metadata(storage, "blender", *id);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->id, *id);
  EXPECT_EQ(m->name, "Migrated Tool");
  EXPECT_EQ(m->description, "Tool migrated from old structure");
  EXPECT_EQ(m->software_type, "Blender");
  EXPECT_FALSE(fs::exists(root() / "old-plain"));

  const std::string kept = testing::metadata_text("whatever", "Kept", "revit");
  testing::write_text(root() / "old-meta" / "metadata.json", kept);
  auto id2 = migrate_workspace_folder(storage, "old-meta", "revit");
  ASSERT_TRUE(id2);
  EXPECT_EQ(testing::read_text(root() / "revit" / *id2 / "metadata.json"), kept);

  EXPECT_EQ(migrate_workspace_folder(storage, "gone", "revit").error(), "Old workspace gone does not exist");
}

TEST_F(Storage, ToolCodeNeedsTheFolder) {
  auto m = create_tool_folder(storage, "T", "SketchUp", std::nullopt);
  ASSERT_TRUE(m);
  auto file = write_tool_code(storage, "SketchUp", m->id, "puts 1");
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(*file, root() / "sketchup" / m->id / "tool.rb");
  EXPECT_EQ(*read_tool_code(storage, "sketchup", m->id), "puts 1");

  auto other = create_tool_folder(storage, "T", "autocad", std::nullopt);
  EXPECT_EQ(write_tool_code(storage, "autocad", other->id, "x")->filename(), "tool.txt");

  auto missing = write_tool_code(storage, "revit", "no-such-tool", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(root() / "revit"));

  testing::write_text(root() / "sketchup" / m->id / "tool.rb", "\xFF\xFE");
  EXPECT_EQ(read_tool_code(storage, "sketchup", m->id).error(), "stream did not contain valid UTF-8");
}

// Claude Code or a library tool may leave anything in a tool folder: a named pipe would hold
// the reader forever, a device or a huge file would fill the memory. None is read.
TEST_F(Storage, OnlyRegularFilesOfBoundedSizeAreRead) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string reason;
  };
  const auto sparse = [](std::uintmax_t size) {
    return [size](const fs::path& p) {
      testing::write_text(p, "{}");
      fs::resize_file(p, size);  // no disk space needed
    };
  };
  const Case cases[] = {
      {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      {"a link to a device", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }, "not a regular file"},
      {"a large file", sparse(kMaxToolFileBytes + 1), "larger than "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = create_tool_folder(storage, "T", "revit", std::nullopt);
    ASSERT_TRUE(m);
    const fs::path folder = root() / "revit" / m->id;
    fs::remove(folder / "metadata.json");
    c.make(folder / "metadata.json");
    c.make(folder / "tool.py");
    testing::CapturedLog log;
    struct Seen {
      Result<std::vector<ToolMetadata>> listed;
      Result<ToolMetadata> record;
      Result<std::string> code;
    };
    auto done = std::async(std::launch::async, [&] {
      return Seen{list_software_tool_metadata(storage, "revit"), read_tool_metadata(storage, "revit", m->id),
                  read_tool_code(storage, "revit", m->id)};
    });
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // Let blocked readers go (a writer that comes and goes gives them an end of file).
      for (int i = 0; i < 3; ++i) {
        for (const char* f : {"metadata.json", "tool.py"}) ::close(::open((folder / f).c_str(), O_WRONLY | O_NONBLOCK));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      done.wait();
      ADD_FAILURE() << "reading waited on the file";
      fs::remove_all(folder);
      continue;
    }
    Seen seen = done.get();
    ASSERT_TRUE(seen.listed);
    EXPECT_TRUE(seen.listed->empty());
    EXPECT_THAT(log.matching("Failed to read metadata at " + (folder / "metadata.json").string() + ": " + c.reason),
                ::testing::SizeIs(1));
    ASSERT_FALSE(seen.record);
    EXPECT_THAT(seen.record.error(), ::testing::StartsWith(c.reason));
    ASSERT_FALSE(seen.code);
    EXPECT_THAT(seen.code.error(), ::testing::StartsWith(c.reason));
    fs::remove_all(folder);
  }
  // Up to the limit a file is read whole.
  auto m = create_tool_folder(storage, "T", "revit", std::nullopt);
  const std::string code(kMaxToolFileBytes, '#');
  ASSERT_TRUE(write_tool_code(storage, "revit", m->id, code));
  EXPECT_EQ(*read_tool_code(storage, "revit", m->id), code);
  const std::string big_record = testing::metadata_text(m->id, std::string(kMaxMetadataFileBytes, 'n'), "revit");
  testing::write_text(root() / "revit" / m->id / "metadata.json", big_record);
  EXPECT_THAT(read_tool_metadata(storage, "revit", m->id).error(), ::testing::StartsWith("larger than "));
}

// A write of "metadata.json" or of the tool file goes through a temporary file beside it; a kill
// in between leaves that file. It is removed when the tool is next read, never while a write of
// ours is under way, and nothing else is touched: not a file of the user's that looks alike, not
// a link, not a folder, not a file of another user.
TEST_F(Storage, LeftoversOfInterruptedWritesAreRemoved) {
  auto m = create_tool_folder(storage, "T", "revit", std::nullopt);
  ASSERT_TRUE(m);
  const fs::path folder = root() / "revit" / m->id;
  const std::vector<std::string> leftovers = {".metadata.json.lumivane-tmp-Ab12Cd", ".tool.py.lumivane-tmp-x1y2z3",
                                              ".tool.rb.lumivane-tmp-QQQQQQ", ".tool.txt.lumivane-tmp-000000"};
  const std::vector<std::string> kept = {".tool.py.tmp-backup",
                                         ".metadata.json.tmp-Ab12Cd",
                                         ".notes.md.lumivane-tmp-abcdef",
                                         ".metadata.json.lumivane-tmp-abc12",
                                         ".metadata.json.lumivane-tmp-abc1234",
                                         ".metadata.json.lumivane-tmp-ab_cde",
                                         "metadata.json.lumivane-tmp-abcdef",
                                         "tool.py"};
  const std::string other_users = ".tool.rb.lumivane-tmp-nobody";
  const std::string link = ".tool.txt.lumivane-tmp-link00";
  TempDir elsewhere;
  const auto plant = [&] {
    for (const auto& name : leftovers) testing::write_text(folder / name, "half a write");
    for (const auto& name : kept) testing::write_text(folder / name, "mine");
    fs::create_directories(folder / ".tool.py.lumivane-tmp-dir123");
    testing::write_text(elsewhere / "target", "theirs");
    if (!fs::is_symlink(folder / link)) fs::create_symlink(elsewhere / "target", folder / link);
    if (::geteuid() == 0) {
      testing::write_text(folder / other_users, "another user's");
      ASSERT_EQ(::chown((folder / other_users).c_str(), 65534, 65534), 0);
    }
  };
  const auto names = [&] {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
  };
  std::set<std::string> after(kept.begin(), kept.end());
  after.insert({"metadata.json", ".tool.py.lumivane-tmp-dir123", link});
  if (::geteuid() == 0) after.insert(other_users);

  plant();
  ASSERT_TRUE(list_all_tool_metadata(storage));
  EXPECT_EQ(names(), after);
  plant();
  ASSERT_TRUE(read_tool_metadata(storage, "revit", m->id));
  EXPECT_EQ(names(), after);
  plant();
  ASSERT_TRUE(find_tool_software(storage, m->id));
  EXPECT_EQ(names(), after);
  EXPECT_EQ(testing::read_text(elsewhere / "target"), "theirs");

  // Writes under way are never taken for leftovers.
  std::atomic<bool> writing = true;
  std::thread reader([&] {
    while (writing) {
      (void)list_all_tool_metadata(storage);
      (void)read_tool_metadata(storage, "revit", m->id);
    }
  });
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(write_tool_code(storage, "revit", m->id, std::string(static_cast<std::size_t>(i) * 997, 'x')));
    ASSERT_TRUE(rewrite_tool_metadata(storage, "revit", m->id, "T" + std::to_string(i), std::nullopt));
  }
  writing = false;
  reader.join();
  EXPECT_EQ(read_tool_metadata(storage, "revit", m->id)->name, "T299");
}

TEST(AtomicWrite, ReplacesWholeAndKeepsTheMode) {
  TempDir dir;
  const fs::path file = dir / "tool.py";
  ASSERT_TRUE(write_file_whole(file, "one"));
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
  ASSERT_TRUE(write_file_whole(file, std::string("two\0three", 9)));
  EXPECT_EQ(testing::read_text(file), std::string("two\0three", 9));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // A link in the file's place is replaced, not written through.
  TempDir other;
  testing::write_text(other / "target", "outside");
  fs::create_symlink(other / "target", dir / "link");
  ASSERT_TRUE(write_file_whole(dir / "link", "inside"));
  EXPECT_EQ(testing::read_text(other / "target"), "outside");
  EXPECT_FALSE(fs::is_symlink(dir / "link"));

  EXPECT_EQ(write_file_whole(dir / "missing" / "f", "x").error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace lumivane
