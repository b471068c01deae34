// Tools as whole records through the real dispatcher: save (with the user's switch-off kept),
// list, delete, read the tool file, duplicate, the loader folder, the nine metadata commands,
// and hostile ids that must not touch anything outside the storage folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text.hpp"
#include "runtime/store.hpp"
#include "test_app.hpp"
#include "tool_fixtures.hpp"
#include "tools/storage.hpp"
#include "tools/tool_records.hpp"

namespace lumivane {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::TestApp;

// Calling use_private_git_home during static initialization runs it once, before any test in this
// file starts. That matters for the tests whose commands make backups (init_git_repository,
// save_tool_version, rollback_to_version).
const bool kGitHome = testing::use_private_git_home();
// Date.now() on 15 December 2025, as the pages send a tool's creation time: past 32 bits.
constexpr std::uint64_t kPageTime = 1765800000000;

// Each test gets a fresh TestApp. The helpers build tool records shaped as the pages send them,
// and read or replace the store's "toolStates" value directly, so tests can set up a switch and
// then check it.
class ToolCommands : public ::testing::Test {
 protected:
  // Every command goes through app.invoke, whose result is either a value or error() text, exactly
  // as the pages would see it.
  TestApp app;
  // Root of tool storage. The path checks below place each tool at ws()/softwareType/id.
  fs::path ws() const { return app.paths().workspaces(); }

  // The record's own "id" is "ignored" because save_tool files the tool under workspaceId. The
  // test for a missing folder shows the stored id comes from workspaceId. A null description asks
  // the save to keep the stored one.
  json tool_record(const std::string& name, const char* software, std::optional<bool> enabled,
                   json description = nullptr) {
    // A time as the pages send one: milliseconds since 1970.
    json t = {{"id", "ignored"},        {"name", name},  {"softwareType", software},   {"code", "print(1)"},
              {"createdAt", kPageTime}, {"version", 3u}, {"description", description}, {"workspaceId", "x"},
              {"prompt", "p"}};
    // "enabled" is left out entirely when no flag is given. An absent flag keeps the user's stored
    // switch, while an explicit false or true overrides it.
    if (enabled) t["enabled"] = *enabled;
    return t;
  }
  // Gives null when the store has no "toolStates" key, so tests can tell "never written" apart
  // from an empty object.
  json tool_states() {
    // The store is fetched on each call, so a test always reads the state the last command left.
    auto s = app.store(kStoreFileName);
    return (*s)->get("toolStates").value_or(json());
  }
  // Replaces the whole "toolStates" value with any JSON. Tests pass an object, a number (7) or
  // null to check how commands cope with each.
  void set_tool_states(json v) { (*app.store(kStoreFileName))->set("toolStates", std::move(v)); }
  // EXPECT_TRUE is used here because ASSERT_* cannot return from a function that returns a string.
  // The failure is still recorded.
  std::string create(const char* software) {
    auto r = app.invoke("create_tool_workspace", {{"softwareType", software}});
    EXPECT_TRUE(r) << r.error();
    return (*r)["id"].get<std::string>();
  }
};

// Each case pairs a stored switch entry with the flag a save sends, and gives the switch that must
// result. Only an explicit flag overrides a stored entry.
TEST_F(ToolCommands, SaveKeepsTheUsersSwitchUnlessTheRecordSaysOtherwise) {
  struct Case {
    const char* label;
    // A null stored_entry means the store has no entry for this tool at all.
    json stored_entry;  // null: no entry
    std::optional<bool> enabled;
    bool expected;
  };
  // Worked case: "switched off, code run sends no flag" stores false, sends no "enabled", and must
  // still read false. "odd entry reads as on" stores the string "no", which is not a bool, and so
  // counts as on.
  const Case cases[] = {
      {"no entry, no flag", nullptr, std::nullopt, true},
      {"switched off, code run sends no flag", {{"isEnabled", false}}, std::nullopt, false},
      {"switched on, no flag", {{"isEnabled", true}}, std::nullopt, true},
      {"odd entry reads as on", {{"isEnabled", "no"}}, std::nullopt, true},
      {"explicit false", {{"isEnabled", true}}, false, false},
      {"explicit true after switch-off", {{"isEnabled", false}}, true, true},
  };
  // A new tool per case keeps one case's entry from leaking into the next.
  for (const auto& c : cases) {
    std::string id = create("revit");
    json states = json::object();
    if (!c.stored_entry.is_null()) states[id] = c.stored_entry;
    // The sibling's key starts with the same id and carries an extra "pinned" member. It must come
    // through untouched, which proves only the exact id's entry is rewritten.
    states[id + "-other"] = {{"isEnabled", false}, {"pinned", true}};
    set_tool_states(states);
    // save_tool answers with the path of the tool file the record belongs to.
    auto r = app.invoke("save_tool", {{"workspaceId", id}, {"tool", tool_record("Walls", "revit", c.enabled)}});
    ASSERT_TRUE(r) << c.label << ": " << r.error();
    // The tool file name depends on the software type: tool.py for this type.
    EXPECT_EQ(*r, ojson((ws() / "revit" / id / "tool.py").string())) << c.label;
    json after = tool_states();
    // After a save, the tool's entry holds exactly one member, isEnabled, with the resolved value.
    EXPECT_EQ(after[id], json({{"isEnabled", c.expected}})) << c.label;
    EXPECT_EQ(after[id + "-other"], states[id + "-other"]) << c.label;
  }
}

// One tool is saved several times to show which record fields each save replaces. It also checks
// that the tool file itself is left alone.
TEST_F(ToolCommands, SaveRewritesTheRecord) {
  std::string id = create("sketchup");
  auto r = app.invoke("save_tool", {{"workspaceId", id}, {"tool", tool_record("Named", "sketchup", true, "d1")}});
  ASSERT_TRUE(r) << r.error();
  // This software type's tool file is tool.rb, not tool.py.
  EXPECT_EQ(*r, ojson((ws() / "sketchup" / id / "tool.rb").string()));
  ToolStorage storage(ws());
  // read_tool_metadata returns a value-or-error. It is dereferenced directly because the save
  // above succeeded.
  EXPECT_EQ(read_tool_metadata(storage, "sketchup", id)->description, "d1");
  // Null keeps the description; an empty text replaces it. The name is always replaced.
  ASSERT_TRUE(app.invoke("save_tool", {{"workspaceId", id}, {"tool", tool_record("Renamed", "sketchup", true)}}));
  // The second save sent no description (null), so the stored "d1" must survive the rename.
  auto m = read_tool_metadata(storage, "sketchup", id);
  EXPECT_EQ(m->name, "Renamed");
  EXPECT_EQ(m->description, "d1");
  ASSERT_TRUE(app.invoke("save_tool", {{"workspaceId", id}, {"tool", tool_record("Renamed", "sketchup", true, "")}}));
  EXPECT_EQ(read_tool_metadata(storage, "sketchup", id)->description, "");
  // The tool file is never written here.
  EXPECT_FALSE(fs::exists(ws() / "sketchup" / id / "tool.rb"));

  // "toolStates" holding a number is replaced by an object.
  set_tool_states(7);
  // With "toolStates" holding the number 7, the save replaces it with an object holding only this
  // tool's entry. The old value is not kept.
  ASSERT_TRUE(app.invoke("save_tool", {{"workspaceId", id}, {"tool", tool_record("Renamed", "sketchup", false)}}));
  EXPECT_EQ(tool_states(), json({{id, {{"isEnabled", false}}}}));
}

// Steps: save, first backup, change code and name, second backup, restore the first, then save the
// restored record again. That last save must leave metadata.json byte-for-byte alone and the
// folder clean.
TEST_F(ToolCommands, SaveThatChangesNothingLeavesTheRecordAndTheBackupAlone) {
  std::string id = create("blender");
  const fs::path folder = ws() / "blender" / id;
  testing::write_text(folder / "tool.py", "print(1)\n");
  ASSERT_TRUE(app.invoke("save_tool", {{"workspaceId", id}, {"tool", tool_record("Cube", "blender", true, "d1")}}));
  // The backup is taken after the save, so the first commit already contains the record that is
  // later restored.
  ASSERT_TRUE(app.invoke("init_git_repository", {{"toolId", id}}));
  const std::string first = testing::read_text(folder / "metadata.json");
  auto versions = app.invoke("get_tool_versions", {{"toolId", id}});
  ASSERT_TRUE(versions) << versions.error();
  // Only one version exists at this point, so entry 0 is the commit that init_git_repository just
  // made.
  const std::string created = (*versions)[0]["commitHash"].get<std::string>();

  // A run's save with a new name and code, then a backup of it.
  testing::write_text(folder / "tool.py", "print(2)\n");
  ASSERT_TRUE(app.invoke("save_tool", {{"workspaceId", id}, {"tool", tool_record("Cubes", "blender", true, "d2")}}));
  // The second backup holds the new name "Cubes", description "d2" and print(2).
  ASSERT_TRUE(app.invoke("save_tool_version", {{"workspaceId", id}, {"toolId", id}, {"message", "two"}}));

  // The restore, then the pages' save of the restored record (as read back from the folder).
  ASSERT_TRUE(app.invoke("rollback_to_version", {{"workspaceId", id}, {"commitHash", created}}));
  // Both descriptions must be no-ops after the restore. "d1" equals the restored text, and null
  // keeps it.
  for (json description : {json("d1"), json(nullptr)}) {
    auto r =
        app.invoke("save_tool", {{"workspaceId", id}, {"tool", tool_record("Cube", "blender", true, description)}});
    ASSERT_TRUE(r) << r.error();
    // The record must match the first backup byte for byte, including updated_at. A fresh update
    // time would show up here and make the folder look changed.
    EXPECT_EQ(testing::read_text(folder / "metadata.json"), first) << description.dump();
    auto dirty = app.invoke("has_unsaved_changes", {{"workspaceId", id}});
    ASSERT_TRUE(dirty) << dirty.error();
    EXPECT_EQ(*dirty, ojson(false)) << description.dump();
  }
  // The switch entry is still written even when the record is left untouched.
  EXPECT_EQ(tool_states()[id], json({{"isEnabled", true}}));

  // A change of either field is written, with a new updated_at, and is a change to back up.
  ASSERT_TRUE(app.invoke("save_tool", {{"workspaceId", id}, {"tool", tool_record("Cube", "blender", true, "d3")}}));
  // Once the description changes to "d3", the record is rewritten and has_unsaved_changes turns
  // true.
  ToolStorage storage(ws());
  EXPECT_EQ(read_tool_metadata(storage, "blender", id)->description, "d3");
  EXPECT_EQ(*app.invoke("has_unsaved_changes", {{"workspaceId", id}}), ojson(true));
}

// A save whose name and description stay rewrites the record with a fresh update time unless the
// backups show the folder unchanged since the last one (the save right after a restore).
TEST_F(ToolCommands, SaveKeepsTheUpdateTimeOnlyOfAFolderAsBackedUp) {
  // A fixed past time that a rewrite can never produce. A rewrite is therefore visible as
  // updated_at differing from it.
  const std::string old_time = "2020-01-02T03:04:05+00:00";
  struct Case {
    const char* label;
    bool backups;
    const char* code_after_backup;  // null: the tool file stays as backed up
    const char* name;
    bool rewritten;
  };
  // Only the last case, with backups taken and nothing changed since, leaves the record as
  // written. Changed code, a new name or no backups at all each force a rewrite with a fresh time.
  const Case cases[] = {
      {"no backups, same name", false, nullptr, "Cube", true},
      {"no backups, a run changed only the code", false, "print(2)\n", "Cube", true},
      {"backups, a run changed only the code", true, "print(2)\n", "Cube", true},
      {"backups, a new name", true, nullptr, "Cubes", true},
      {"backups, nothing changed since", true, nullptr, "Cube", false},
  };
  for (const auto& c : cases) {
    // The label is added to every failure inside this loop iteration.
    SCOPED_TRACE(c.label);
    const std::string id = create("blender");
    const fs::path folder = ws() / "blender" / id;
    // The record is written by hand with old_time, so the rewrite can be checked to keep
    // created_at while replacing updated_at.
    testing::write_text(folder / "metadata.json", testing::metadata_text(id, "Cube", "blender", old_time, "\"d\""));
    testing::write_text(folder / "tool.py", "print(1)\n");
    if (c.backups) {
      // The backup is taken after the record and code exist, so the folder matches the backup
      // exactly.
      ASSERT_TRUE(app.invoke("init_git_repository", {{"toolId", id}}));
    }
    // Changing the code after the backup makes the folder differ from it, even with the same name
    // and description.
    if (c.code_after_backup) testing::write_text(folder / "tool.py", c.code_after_backup);
    // Raw text of the record before the save, compared in the unchanged case.
    const std::string before = testing::read_text(folder / "metadata.json");

    auto r = app.invoke("save_tool", {{"workspaceId", id}, {"tool", tool_record(c.name, "blender", true, "d")}});
    ASSERT_TRUE(r) << r.error();
    // The name is checked in every case, including the new name "Cubes".
    auto m = read_tool_metadata(ToolStorage(ws()), "blender", id);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->name, c.name);
    if (c.rewritten) {
      EXPECT_NE(m->updated_at, old_time);
      EXPECT_EQ(m->created_at, old_time);
    } else {
      EXPECT_EQ(testing::read_text(folder / "metadata.json"), before);
      // In the untouched case the folder must also still read as matching the last backup.
      EXPECT_EQ(*app.invoke("has_unsaved_changes", {{"workspaceId", id}}), ojson(false));
    }
  }
}

// Two kinds of refusal: bad arguments are stopped before any disk access, and an existing folder
// without metadata.json makes the record update fail.
TEST_F(ToolCommands, SaveRefusals) {
  std::string id = create("revit");
  // A snapshot of the whole data home before the call proves a refused argument writes nothing
  // anywhere.
  const auto before = testing::snapshot(app.paths().data_home);
  json tool = tool_record("N", "revit", true);
  // Without "code" the record fails to parse, so the dispatcher refuses it with its "invalid args"
  // text.
  tool.erase("code");
  auto r = app.invoke("save_tool", {{"workspaceId", id}, {"tool", tool}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid args `tool` for command `save_tool`: missing field `code`");
  EXPECT_EQ(testing::snapshot(app.paths().data_home), before);

  // The folder still exists but its record is gone. Unlike a missing folder, this is not rebuilt
  // and the update fails with the OS error.
  fs::remove(ws() / "revit" / id / "metadata.json");
  r = app.invoke("save_tool", {{"workspaceId", id}, {"tool", tool_record("N", "revit", true)}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to update tool metadata: No such file or directory (os error 2)");
  // The store gains no "toolStates" key, so the failed record write leaves the switch unwritten as
  // well.
  EXPECT_TRUE(tool_states().is_null());
}

// A store that refuses the flag (its file would pass the size the next start reads, or it
// cannot be replaced) makes the save an error that leaves the tool as it was: its folder and
// files, its place in the list and its switch, in the store's copy and in its file. A tool the
// save would have made again stays missing. Once the store can hold the flag, the save works.
TEST_F(ToolCommands, SaveThatTheStoreRefusesLeavesTheToolAsItWas) {
  // Each case makes the store's save fail in one of two ways, for a tool that exists or for one
  // whose folder is missing.
  struct Case {
    const char* label;
    bool missing;     // the pages save a tool whose folder is gone
    bool unwritable;  // else the store's file is filled to its limit
  };
  // Four cases: existing or missing tool, crossed with a full store file or one that cannot be
  // replaced.
  const Case cases[] = {
      {"a tool whose record the save rewrites, the store full", false, false},
      {"a tool whose record the save rewrites, the store's file cannot be replaced", false, true},
      {"a missing tool, the store full", true, false},
      {"a missing tool, the store's file cannot be replaced", true, true},
  };
  // The same store handle is used throughout to fill, empty and save the store between cases.
  auto store = *app.store(kStoreFileName);
  // The store's file path. A directory is put in its place to make replacing it fail.
  const fs::path file = store->path();
  // A second tool gives a second switch entry and a second listed tool, both of which must survive
  // each refused save.
  const std::string other = create("blender");
  // Counter giving each missing-tool case its own id: "gone-1", then "gone-2".
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A missing case uses an id that has no folder, so the save would create one.
    const std::string id = c.missing ? "gone-" + std::to_string(++n) : create("revit");
    const char* software = c.missing ? "rhino" : "revit";
    // Both switches start on. The save sends false, so it must change the store.
    set_tool_states({{id, {{"isEnabled", true}}}, {other, {{"isEnabled", true}}}});
    // The filler is emptied and saved first, so the file size read next excludes any filler from
    // an earlier case.
    store->set("filler", "");
    ASSERT_TRUE(store->save());
    if (c.unwritable) {
      // Removing the file and making a directory with its name makes the store's write fail with
      // "Is a directory".
      fs::remove(file);
      fs::create_directory(file);
    } else {
      // Filled to the very limit: "false" is one byte longer than "true".
      store->set("filler", std::string(kMaxStoreFileBytes - fs::file_size(file), 'f'));
      ASSERT_TRUE(store->save());
      ASSERT_EQ(fs::file_size(file), kMaxStoreFileBytes);
    }
    // Disk state and listing are captured before the save, so both can be compared after the
    // refusal.
    const auto files = testing::snapshot(app.paths().data_home);
    const auto listed = app.invoke("load_all_tools");
    ASSERT_TRUE(listed) << listed.error();

    auto r = app.invoke("save_tool", {{"workspaceId", id}, {"tool", tool_record("Walls", software, false, "new")}});
    ASSERT_FALSE(r);
    if (c.unwritable) {
      // The error names the store file and the OS error; the other branch names the 16777216-byte
      // limit.
      EXPECT_EQ(r.error(), "Failed to save store: failed to write " + file.string() + ": Is a directory (os error 21)");
    } else {
      EXPECT_EQ(r.error(), "Failed to save store: failed to write " + file.string() +
                               ": .lumivane-store.json would be larger than 16777216 bytes");
    }
    // Folders and files must match exactly, so a missing tool must not have been created and an
    // existing record must not have been rewritten.
    EXPECT_TRUE(testing::snapshot(app.paths().data_home) == files);
    auto after = app.invoke("load_all_tools");
    ASSERT_TRUE(after) << after.error();
    // The listing is compared as dumped text, so order and every field must match.
    EXPECT_EQ(dump_json(*after), dump_json(*listed));
    // The store's in-memory copy still says true: the refused flag is not left behind in memory
    // either.
    EXPECT_EQ(tool_states()[id], json({{"isEnabled", true}}));

    // A store that can hold the flag takes the same save.
    if (c.unwritable) fs::remove(file);
    // With the filler emptied the file has room again, so the same save must now succeed.
    store->set("filler", "");
    r = app.invoke("save_tool", {{"workspaceId", id}, {"tool", tool_record("Walls", software, false, "new")}});
    ASSERT_TRUE(r) << r.error();
    // A missing tool is recreated; its path shows the folder is made under the record's software
    // type.
    EXPECT_EQ(*r, ojson((ws() / software / id / "tool.py").string()));
    EXPECT_EQ(tool_states()[id], json({{"isEnabled", false}}));
    EXPECT_EQ(read_tool_metadata(ToolStorage(ws()), software, id)->name, "Walls");
  }
}

// A save for a folder that does not exist creates the tool under workspaceId. The record's own
// "ignored" id is not used.
TEST_F(ToolCommands, SaveOfAMissingFolderMakesTheToolUnderItsId) {
  auto r = app.invoke("save_tool", {{"workspaceId", "gone-id"}, {"tool", tool_record("Back", "rhino", std::nullopt)}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, ojson((ws() / "rhino" / "gone-id" / "tool.py").string()));
  auto m = read_tool_metadata(ToolStorage(ws()), "rhino", "gone-id");
  ASSERT_TRUE(m);
  // The stored id is the workspaceId, not the record's "ignored" id.
  EXPECT_EQ(m->id, "gone-id");
  EXPECT_EQ(m->name, "Back");
  // No flag was sent and there was no entry, so the switch starts on.
  EXPECT_EQ(tool_states()["gone-id"], json({{"isEnabled", true}}));
}

// created_at_millis turns an RFC 3339 instant into UTC milliseconds and gives 0 for anything it
// cannot parse.
TEST(CreatedAt, InstantInUtcMilliseconds) {
  struct Case {
    const char* text;
    std::uint64_t millis;
  };
  // Worked values: "01:00:00+01:00" is the same instant as midnight UTC, giving 1704067200000.
  // ".999999" is cut to 999 ms, not rounded. A bare date, or a trailing space, gives 0.
  const Case cases[] = {
      {"2024-01-01T00:00:00+00:00", 1704067200000},
      {"2024-01-01T01:00:00+01:00", 1704067200000},
      {"2024-01-01T00:00:00.999999+00:00", 1704067200999},
      {"2024-01-01T00:00:00Z", 1704067200000},
      {"2024-01-01", 0},
      {"2024-01-01T00:00:00+00:00 ", 0},
      {"yesterday", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(created_at_millis(c.text), c.millis) << c.text;
}

// The records the pages save, with values as the pages make them, are read whole, through the
// table too, and written back as they were read.
TEST_F(ToolCommands, SaveReadsTheRecordsAsThePagesSendThem) {
  // Two records: one with extra members the reader skips, and one with the largest values.
  // 9007199254740991 is 2^53-1, the largest integer a double holds exactly, and 4294967295 is the
  // 32-bit unsigned maximum.
  const json cases[] = {
      // After a code run: no flag, and members the reader skips.
      {{"id", "w1"},
       {"name", "Walls"},
       {"softwareType", "revit"},
       {"code", "print(1)"},
       {"createdAt", kPageTime},
       {"version", 1},
       {"prompt", ""},
       {"model", "sonnet"},
       {"description", "d"},
       {"workspaceId", "w1"}},
      // A listed tool saved back with its switch; the latest time a page's number holds exactly.
      {{"id", "w2"},
       {"name", "Walls"},
       {"softwareType", "sketchup"},
       {"code", ""},
       {"createdAt", 9007199254740991u},
       {"version", 4294967295u},
       {"enabled", false},
       {"description", nullptr}},
  };
  for (const json& sent : cases) {
    SCOPED_TRACE(sent["id"].get<std::string>());
    // Reading must accept members it does not keep, such as "model" and "prompt", without failing.
    auto read = GeneratedTool::from_json(sent);
    ASSERT_TRUE(read) << read.error();
    const ojson back = read->to_json();
    // Each member written back must equal what was sent. A key the writer emits but the record
    // lacks is compared against null.
    for (const auto& [key, value] : back.items()) EXPECT_EQ(json(value), sent.value(key, json())) << key;
    // These ids have no folders, so each save also creates its tool, as in the missing-folder
    // test.
    auto r = app.invoke("save_tool", {{"workspaceId", sent["id"]}, {"tool", sent}});
    ASSERT_TRUE(r) << r.error();
  }
}

// The listed software comes from the folder ("rhino"), not from the record's own value. The id
// comes from the record ("meta-id"). The switch is looked up by the folder's name "t1".
TEST_F(ToolCommands, LoadTools) {
  testing::make_tool_folder(app.paths(), "rhino", "t1",
                            testing::metadata_text("meta-id", "Named", "revit", "2024-01-01T01:00:00+01:00", "\"d\""));
  set_tool_states({{"t1", {{"isEnabled", false}}}});
  auto r = app.invoke("load_tools", {{"workspaceId", "t1"}, {"softwareType", "rhino"}});
  ASSERT_TRUE(r) << r.error();
  // createdAt is the +01:00 time turned into UTC milliseconds. Version is 0 because the folder has
  // no backups.
  EXPECT_EQ(dump_json(*r),
            R"([{"id":"meta-id","name":"Named","softwareType":"rhino","code":"","createdAt":1704067200000,)"
            R"("version":0,"enabled":false,"description":"d"}])");
  // With the record removed, load_tools answers an empty list rather than an error.
  fs::remove(ws() / "rhino" / "t1" / "metadata.json");
  EXPECT_EQ(*app.invoke("load_tools", {{"workspaceId", "t1"}, {"softwareType", "rhino"}}), ojson::array());
  // Here the software type is a closed set of lowercase names, so the capitalized "Revit" is
  // refused while the arguments are parsed.
  auto bad = app.invoke("load_tools", {{"workspaceId", "t1"}, {"softwareType", "Revit"}});
  EXPECT_EQ(bad.error(),
            "invalid args `softwareType` for command `load_tools`: unknown variant `Revit`, expected one of "
            "`blender`, `sketchup`, `rhino`, `revit`");
}

// Eight folders are made, and only five list. The capitalized software value, the record whose
// software differs from its folder, and the broken JSON are skipped. The record whose id looks
// like a path is listed with that id as it stands.
TEST_F(ToolCommands, LoadAllToolsListsByMetadataInFolderOrder) {
  // The metadata uses the id as the name too; the software is passed separately so a mismatch can
  // be set up.
  const auto meta = [](const char* id, const char* sw) { return testing::metadata_text(id, id, sw); };
  testing::make_tool_folder(app.paths(), "rhino", "rh", meta("rh", "rhino"));
  testing::make_tool_folder(app.paths(), "blender", "bl", meta("bl", "blender"));
  // Folder name and record id differ, so the result shows which one the listing uses: the record's
  // id.
  testing::make_tool_folder(app.paths(), "revit", "folder-name", meta("meta-id", "revit"));
  testing::make_tool_folder(app.paths(), "sketchup", "su", meta("su", "sketchup"));
  testing::make_tool_folder(app.paths(), "sketchup", "cased", meta("cased", "SketchUp"));
  testing::make_tool_folder(app.paths(), "sketchup", "wrong-folder", meta("wrong-folder", "revit"));
  testing::make_tool_folder(app.paths(), "sketchup", "broken", "{");
  testing::make_tool_folder(app.paths(), "revit", "hostile", meta("../../../escape", "revit"));
  // A ".git" file pointing nowhere stands for a history git cannot read.
  testing::write_text(ws() / "blender" / "bl" / ".git", "gitdir: nowhere");
  // The entry under the record's id (false) is the one used. The folder-name entry (true) has no
  // effect on the listing.
  set_tool_states({{"meta-id", {{"isEnabled", false}}}, {"folder-name", {{"isEnabled", true}}}});

  auto r = app.invoke("load_all_tools");
  ASSERT_TRUE(r) << r.error();
  // pos records each id's place in the answer. Since C++17 the right side pos.size() is evaluated
  // before pos[id] inserts, so places run 0, 1, 2, and so on.
  std::map<std::string, std::size_t> pos;
  std::map<std::string, ojson> tool;
  // Each entry is an [id, tool] pair, and the pair's id must equal the tool's own "id".
  for (const auto& entry : *r) {
    const std::string id = entry[0].get<std::string>();
    EXPECT_EQ(entry[0], entry[1]["id"]);
    pos[id] = pos.size();
    tool[id] = entry[1];
  }
  // Five of the eight folders are listed.
  ASSERT_EQ(pos.size(), 5u);
  for (const char* id : {"su", "meta-id", "../../../escape", "bl", "rh"}) ASSERT_TRUE(pos.count(id)) << id;
  // Groups in the order sketchup, revit, blender, rhino; inside a group, listing order.
  EXPECT_LT(pos["su"], std::min(pos["meta-id"], pos["../../../escape"]));
  EXPECT_LT(std::max(pos["meta-id"], pos["../../../escape"]), pos["bl"]);
  EXPECT_LT(pos["bl"], pos["rh"]);
  EXPECT_EQ(tool["meta-id"]["enabled"], false);
  EXPECT_EQ(tool["su"]["softwareType"], "sketchup");
  // A tool with no entry in the store lists as on.
  EXPECT_EQ(tool["su"]["enabled"], true);
  // A ".git" that git cannot read gives no count: version 0.
  EXPECT_EQ(tool["bl"]["version"], 0);
}

TEST_F(ToolCommands, LoadAllToolsCountsCommits) {
  std::string id = create("blender");
  ASSERT_TRUE(app.invoke("init_git_repository", {{"toolId", id}}));
  testing::write_text(ws() / "blender" / id / "tool.py", "v2");
  ASSERT_TRUE(app.invoke("save_tool_version", {{"workspaceId", id}, {"toolId", id}, {"message", "two"}}));
  std::string empty_repo = create("blender");
  ASSERT_TRUE(fs::create_directory(ws() / "blender" / empty_repo / ".git"));
  auto r = app.invoke("load_all_tools");
  ASSERT_TRUE(r) << r.error();
  std::map<std::string, int> versions;
  for (const auto& e : *r) versions[e[0].get<std::string>()] = e[1]["version"].get<int>();
  EXPECT_EQ(versions[id], 2);
  EXPECT_EQ(versions[empty_repo], 0);
}

// delete_tool removes the folder, including its history, and the switch entry keyed by toolId. The
// entry keyed by the workspaceId "ws" stays.
TEST_F(ToolCommands, DeleteRemovesTheFolderAndTheEntryOfToolId) {
  std::string id = create("revit");
  testing::write_text(ws() / "revit" / id / ".git" / "HEAD", "ref");
  set_tool_states({{id, {{"isEnabled", false}}}, {"ws", {{"isEnabled", false}}}});
  auto r = app.invoke("delete_tool", {{"workspaceId", "ws"}, {"toolId", id}, {"softwareType", "revit"}});
  ASSERT_TRUE(r) << r.error();
  // A successful delete answers null.
  EXPECT_TRUE(r->is_null());
  EXPECT_FALSE(fs::exists(ws() / "revit" / id));
  EXPECT_EQ(tool_states(), json({{"ws", {{"isEnabled", false}}}}));

  // After this and the next line, the store holds no "toolStates" key at all.
  set_tool_states(nullptr);
  (*app.store(kStoreFileName))->remove("toolStates");
  // Deleting an id that has no folder still succeeds.
  ASSERT_TRUE(app.invoke("delete_tool", {{"workspaceId", "ws"}, {"toolId", "none"}, {"softwareType", "rhino"}}));
  // Even with nothing to remove, the delete leaves an empty object where the key was missing.
  EXPECT_EQ(tool_states(), json::object());
}

// read_workspace_tool fills a missing name or description with fixed default texts. An empty
// description is kept as empty, not replaced.
TEST_F(ToolCommands, ReadWorkspaceTool) {
  struct Case {
    const char* label;
    const char* software;
    std::optional<std::string> metadata;
    const char* file;
    std::string expected;  // answer as compact JSON, or the error text
    bool ok;
  };
  // The tool file is always written as tool.py, so the case whose software needs tool.rb fails
  // with "not found". The last case writes one byte that is not valid UTF-8.
  const Case cases[] = {
      {"named", "revit", testing::metadata_text("t", "Walls", "revit", "2024-01-01T00:00:00+00:00", "\"d\""), "tool.py",
       R"({"code":"code","name":"Walls","description":"d","filename":"tool.py"})", true},
      {"description null", "revit", testing::metadata_text("t", "Walls", "revit"), "tool.py",
       R"({"code":"code","name":"Walls","description":"Tool generated by Lumivane","filename":"tool.py"})", true},
      {"empty description", "revit", testing::metadata_text("t", "W", "revit", "2024-01-01T00:00:00+00:00", "\"\""),
       "tool.py", R"({"code":"code","name":"W","description":"","filename":"tool.py"})", true},
      {"no metadata", "revit", std::nullopt, "tool.py",
       R"({"code":"code","name":"Generated Tool","description":"Tool generated by Lumivane","filename":"tool.py"})",
       true},
      {"sketchup needs tool.rb", "sketchup", testing::metadata_text("t", "S", "sketchup"), "tool.py",
       "Tool file tool.rb not found in workspace", false},
      {"not UTF-8", "blender", std::nullopt, "tool.py", "Failed to read tool file: stream did not contain valid UTF-8",
       false},
  };
  // n gives each case its own tool id: t0, t1, and so on.
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "t" + std::to_string(n++);
    const fs::path folder = ws() / c.software / id;
    fs::create_directories(folder);
    if (c.metadata) testing::write_text(folder / "metadata.json", *c.metadata);
    // "\xC3" alone is the lead byte of a two-byte sequence with no byte after it, so reading the
    // file as UTF-8 fails.
    testing::write_text(folder / c.file, std::string(c.label) == "not UTF-8" ? "\xC3" : "code");
    auto r = app.invoke("read_workspace_tool", {{"workspaceId", id}, {"softwareType", c.software}});
    // Success or failure is checked first, so a wrong outcome stops the case before its text is
    // compared.
    ASSERT_EQ(r.ok(), c.ok) << c.label;
    EXPECT_EQ(r.ok() ? dump_json(*r) : r.error(), c.expected) << c.label;
  }
}

// The copy gets a fresh id, the source's files including subfolders and history, " (Copy)" added
// to the name, and new times.
TEST_F(ToolCommands, DuplicateCopiesEverythingUnderANewId) {
  const std::string id = "source-tool";
  testing::make_tool_folder(app.paths(), "rhino", id,
                            testing::metadata_text(id, "Orig", "rhino", "2020-01-01T00:00:00+00:00", "\"d\""));
  testing::write_text(ws() / "rhino" / id / "tool.py", "code");
  testing::write_text(ws() / "rhino" / id / "lib" / "helper.py", "h");
  // The history gives the copy one version to carry over.
  ASSERT_TRUE(app.invoke("init_git_repository", {{"toolId", id}}));

  // duplicate_tool answers with the copy's new id as a plain string.
  auto r = app.invoke("duplicate_tool", {{"sourceToolId", id}});
  ASSERT_TRUE(r) << r.error();
  const std::string copy = r->get<std::string>();
  const fs::path dst = ws() / "rhino" / copy;
  EXPECT_EQ(testing::read_text(dst / "lib" / "helper.py"), "h");
  EXPECT_EQ(testing::read_text(dst / "tool.py"), "code");
  auto m = read_tool_metadata(ToolStorage(ws()), "rhino", copy);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->id, copy);
  EXPECT_EQ(m->name, "Orig (Copy)");
  EXPECT_EQ(m->description, "d");
  // Both times are new: created_at is no later than updated_at and differs from the source's 2020
  // time.
  EXPECT_LE(*parse_rfc3339(m->created_at), *parse_rfc3339(m->updated_at));
  EXPECT_NE(m->created_at, "2020-01-01T00:00:00+00:00");
  // The history comes along, read-only objects staying read-only.
  auto versions = app.invoke("get_tool_versions", {{"toolId", copy}});
  ASSERT_TRUE(versions) << versions.error();
  EXPECT_EQ(versions->size(), 1u);
  // Only the first regular file under objects is checked, then the loop stops.
  for (auto& e : fs::recursive_directory_iterator(dst / ".git" / "objects")) {
    if (e.is_regular_file()) {
      // The owner-write bit must still be cleared on the copied object.
      EXPECT_EQ(e.status().permissions() & fs::perms::owner_write, fs::perms::none) << e.path();
      break;
    }
  }
  // No store entry for the copy; a copy of the copy appends once more.
  EXPECT_FALSE(tool_states().contains(copy));
  // Copying the copy appends " (Copy)" again, giving "Orig (Copy) (Copy)".
  auto again = app.invoke("duplicate_tool", {{"sourceToolId", copy}});
  EXPECT_EQ(read_tool_metadata(ToolStorage(ws()), "rhino", again->get<std::string>())->name, "Orig (Copy) (Copy)");
}

// A failed copy must leave the workspaces folder exactly as it was, so no partial second tool can
// list.
TEST_F(ToolCommands, DuplicateThatFailsLeavesNoSecondTool) {
  std::string id = create("revit");
  // Unknown source ids fail with their own message before anything is copied.
  EXPECT_EQ(app.invoke("duplicate_tool", {{"sourceToolId", "nope"}}).error(), "Source tool nope not found");
  // A link to a folder cannot be copied: the walk fails, maybe after "metadata.json" was
  // copied, which would list as a second tool under the source's id.
  testing::TempDir elsewhere;
  // A directory symlink inside the source is what makes the file walk fail.
  fs::create_directory_symlink(elsewhere.path(), ws() / "revit" / id / "zz-link");
  // Snapshot of the workspaces folder, to prove every partial copy is gone after the failure.
  const auto before = testing::snapshot(ws());
  auto r = app.invoke("duplicate_tool", {{"sourceToolId", id}});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), HasSubstr("Failed to copy tool files: "));
  EXPECT_EQ(testing::snapshot(ws()), before);
  // Only the source is listed, so no partial copy was left behind.
  EXPECT_EQ(app.invoke("load_all_tools")->size(), 1u);
}

// get_loader_path only computes the path; it creates no folders under the home directory.
TEST_F(ToolCommands, LoaderPathIsBuiltNotMade) {
  auto r = app.invoke("get_loader_path", {{"softwareType", "rhino"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, ojson((app.paths().home / "Documents" / "Lumivane" / "tools" / "rhino").string()));
  EXPECT_FALSE(fs::exists(app.paths().home / "Documents"));
}

TEST_F(ToolCommands, MetadataCommands) {
  // The request is a positional array: name, software, description. The software text "Revit" is
  // accepted here and stored as sent, while the folder uses "revit".
  auto created = app.invoke("create_tool_metadata", {{"request", {"Made", "Revit", nullptr}}});
  ASSERT_TRUE(created) << created.error();
  const std::string id = (*created)["id"].get<std::string>();
  EXPECT_EQ((*created)["software_type"], "Revit");
  EXPECT_TRUE(fs::exists(ws() / "revit" / id / "metadata.json"));

  struct Refusal {
    const char* command;
    json args;
    const char* error;
  };
  // Arrays of the wrong length, an object without "name", and null are refused by the parser.
  // update_tool_metadata wants snake_case keys and four elements. A code save for an id with no
  // folder fails instead of creating it.
  const Refusal refusals[] = {
      {"create_tool_metadata",
       {{"request", {"a", "b"}}},
       "invalid args `request` for command `create_tool_metadata`: invalid length 2, expected struct "
       "CreateToolRequest with 3 elements"},
      {"create_tool_metadata",
       {{"request", {"a", "b", nullptr, nullptr}}},
       "invalid args `request` for command `create_tool_metadata`: invalid length 4, expected fewer elements in "
       "array"},
      {"create_tool_metadata",
       {{"request", json::object()}},
       "invalid args `request` for command `create_tool_metadata`: missing field `name`"},
      {"create_tool_metadata",
       {{"request", nullptr}},
       "invalid args `request` for command `create_tool_metadata`: invalid type: null, expected struct "
       "CreateToolRequest"},
      {"update_tool_metadata",
       {{"request", {{"tool_id", id}, {"softwareType", "revit"}}}},
       "invalid args `request` for command `update_tool_metadata`: missing field `software_type`"},
      {"update_tool_metadata",
       {{"request", {id, "revit", nullptr}}},
       "invalid args `request` for command `update_tool_metadata`: invalid length 3, expected struct "
       "UpdateToolRequest with 4 elements"},
      {"save_tool_code_new",
       {{"toolId", "x"}},
       "invalid args `softwareType` for command `save_tool_code_new`: command save_tool_code_new missing required "
       "key softwareType"},
      {"save_tool_code_new",
       {{"softwareType", "revit"}, {"toolId", "new"}},
       "invalid args `code` for command `save_tool_code_new`: command save_tool_code_new missing required key code"},
      {"save_tool_code_new",
       {{"softwareType", "revit"}, {"toolId", "new"}, {"code", "x"}},
       "Failed to save tool code: No such file or directory (os error 2)"},
      {"load_tool_metadata",
       {{"softwareType", "revit"}, {"toolId", "nope"}},
       "Failed to load tool metadata: No such file or directory (os error 2)"},
      {"migrate_existing_tool",
       {{"oldWorkspaceId", "old"}, {"softwareType", "revit"}},
       "Failed to migrate tool: Old workspace old does not exist"},
  };
  // Each refusal must fail with exactly its text.
  for (const auto& c : refusals) {
    auto r = app.invoke(c.command, c.args);
    ASSERT_FALSE(r) << c.command;
    EXPECT_EQ(r.error(), c.error) << c.command;
  }
  // The refused code save for "new" created no folder.
  EXPECT_FALSE(fs::exists(ws() / "revit" / "new"));

  // Null name and description keep the stored values.
  auto unchanged = app.invoke("update_tool_metadata", {{"request", {id, "revit", nullptr, nullptr}}});
  ASSERT_TRUE(unchanged) << unchanged.error();
  EXPECT_EQ((*unchanged)["name"], "Made");
  // The object form ignores the unknown key "x". An empty description replaces the stored one.
  auto updated =
      app.invoke("update_tool_metadata",
                 {{"request", {{"tool_id", id}, {"software_type", "revit"}, {"description", ""}, {"x", 1}}}});
  EXPECT_EQ((*updated)["description"], "");
  // load_tool_metadata accepts "REVIT", so this command matches the software text without regard
  // to case.
  EXPECT_EQ((*app.invoke("load_tool_metadata", {{"softwareType", "REVIT"}, {"toolId", id}}))["description"], "");

  // The code save answers with the tool file's path under the lowercase folder.
  auto path = app.invoke("save_tool_code_new", {{"softwareType", "Revit"}, {"toolId", id}, {"code", "x = 1"}});
  EXPECT_EQ(*path, ojson((ws() / "revit" / id / "tool.py").string()));
  EXPECT_EQ(*app.invoke("load_tool_code_new", {{"softwareType", "revit"}, {"toolId", id}}), "x = 1");
  EXPECT_EQ(app.invoke("load_software_tools", {{"softwareType", "Revit"}})->size(), 1u);
  // An unknown software name lists nothing and is not an error.
  EXPECT_EQ(*app.invoke("load_software_tools", {{"softwareType", "autocad"}}), ojson::array());
  EXPECT_EQ(app.invoke("load_all_tool_metadata")->size(), 1u);

  // A folder directly under the workspaces root, with no record, stands for a workspace from
  // before the per-software layout.
  testing::write_text(ws() / "legacy" / "tool.py", "old");
  // The migration answers with the new id, and the code is found under the new software folder.
  auto moved = app.invoke("migrate_existing_tool", {{"oldWorkspaceId", "legacy"}, {"softwareType", "rhino"}});
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(testing::read_text(ws() / "rhino" / moved->get<std::string>() / "tool.py"), "old");

  // Both deletes answer null, so deleting an id already gone succeeds too.
  EXPECT_TRUE(app.invoke("delete_tool_metadata", {{"softwareType", "revit"}, {"toolId", id}})->is_null());
  EXPECT_FALSE(fs::exists(ws() / "revit" / id));
  EXPECT_TRUE(app.invoke("delete_tool_metadata", {{"softwareType", "revit"}, {"toolId", id}})->is_null());
}

// Every reader of a record or a tool file stops at a size; no writer makes one past it, or the
// tool would never list and every command on it would fail. Nothing on disk changes.
TEST_F(ToolCommands, RecordsAndToolFilesPastWhatIsReadBackAreNeverWritten) {
  // This tool, plus "full", are the two that must still list at the end.
  const std::string id = create("revit");
  testing::write_text(ws() / "revit" / id / "tool.py", "x = 1\n");
  // Written as six bytes each ("\u0001"): 200 KiB of them make 1.2 MB.
  const std::string controls(200 * 1024, '\x01');
  // 2 MiB of plain text, twice the record limit.
  const std::string big(2 * 1024 * 1024, 'd');
  // A record just within the limit, whose copy's name " (Copy)" takes past it.
  const std::string times = "2024-01-02T03:04:05+00:00";
  // The record with an empty name gives the size of everything except the name.
  const std::string frame = testing::metadata_text("full", "", "revit", times);
  // With a name of kMaxMetadataFileBytes - 3 - frame.size() characters, the record is
  // kMaxMetadataFileBytes - 3 bytes. The copy's 7 extra bytes of " (Copy)" take it 4 bytes past
  // the limit.
  const std::string full_name(kMaxMetadataFileBytes - 3 - frame.size(), 'n');
  testing::make_tool_folder(app.paths(), "revit", "full", testing::metadata_text("full", full_name, "revit", times));
  // The record just under the limit must still read back.
  ASSERT_TRUE(read_tool_metadata(ToolStorage(ws()), "revit", "full"));

  // The limit named in every record refusal.
  const std::string too_large = "metadata.json would be larger than 1048576 bytes";
  struct Case {
    const char* command;
    json args;
    std::string error;
  };
  // Every writer of a record or tool file, through both an existing tool and one a save would
  // create, must refuse before writing.
  const Case cases[] = {
      {"save_tool",
       {{"workspaceId", id}, {"tool", tool_record("T", "revit", true, big)}},
       "Failed to update tool metadata: " + too_large},
      {"save_tool",
       {{"workspaceId", id}, {"tool", tool_record(controls, "revit", true)}},
       "Failed to update tool metadata: " + too_large},
      {"save_tool",
       {{"workspaceId", "gone"}, {"tool", tool_record("T", "revit", true, big)}},
       "Failed to create tool workspace: " + too_large},
      {"update_tool_metadata",
       {{"request", {id, "revit", nullptr, big}}},
       "Failed to update tool metadata: " + too_large},
      {"update_tool_metadata",
       {{"request", {id, "revit", controls, nullptr}}},
       "Failed to update tool metadata: " + too_large},
      {"create_tool_metadata",
       {{"request", {controls, "revit", nullptr}}},
       "Failed to create tool workspace: " + too_large},
      {"create_tool_metadata", {{"request", {"T", "rhino", big}}}, "Failed to create tool workspace: " + too_large},
      {"duplicate_tool", {{"sourceToolId", "full"}}, "Failed to write metadata: " + too_large},
      {"save_tool_code_new",
       {{"softwareType", "revit"}, {"toolId", id}, {"code", std::string(kMaxToolFileBytes + 1, '#')}},
       "Failed to save tool code: tool.py would be larger than 16777216 bytes"},
  };
  // Each refusal must leave the whole data home byte for byte as it was.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto before = testing::snapshot(app.paths().data_home);
    auto r = app.invoke(c.command, c.args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_TRUE(testing::snapshot(app.paths().data_home) == before);
  }
  // The tool still lists and still runs.
  EXPECT_EQ(app.invoke("load_all_tools")->size(), 2u);
  // The code written before the refusals is still what loads.
  EXPECT_EQ(*app.invoke("load_tool_code_new", {{"softwareType", "revit"}, {"toolId", id}}), "x = 1\n");
}

// Ids and software texts that could name something outside the storage folder are refused
// with the command's prefix, and nothing beside the storage folder changes.
TEST_F(ToolCommands, HostileIdsTouchNothingOutside) {
  // The victim is a real tool, used as the target of the hostile software texts below.
  std::string victim = create("revit");
  const fs::path app_data = app.paths().app_data();
  // A file beside storage, in the app data folder, that no command may change.
  testing::write_text(app_data / "sentinel" / "keep.txt", "keep");
  // A tool-like folder next to the storage folder, which "../../beside" might reach.
  testing::write_text(app.paths().data_home / "beside" / "metadata.json", testing::metadata_text("x", "x", "revit"));
  testing::write_text(app.paths().data_home / "beside" / "tool.py", "outside");
  // Everything under the data home is snapshotted once, to compare after all the calls.
  const auto before = testing::snapshot(app.paths().data_home);

  // The ids are empty, ".", "..", relative and absolute paths, both separators, and an embedded
  // NUL. The NUL case is built with an explicit length of 3 so the NUL is kept. The last id is 256
  // characters long.
  const std::vector<std::string> ids = {
      "", ".", "..", "../../beside", "a/b", std::string("a\0b", 3), "a\\b", "/abs", std::string(256, 'x')};
  // args builds each command's arguments around the id being tried.
  struct Call {
    const char* command;
    std::function<json(const std::string&)> args;
    const char* prefix;
  };
  const Call calls[] = {
      {"save_tool",
       [&](auto& id) {
         // This lambda captures by reference because tool_record is a member function and needs
         // this.
         return json{{"workspaceId", id}, {"tool", tool_record("N", "revit", false)}};
       },
       "Failed to update tool metadata: Invalid tool id: "},
      {"load_tools",
       [](auto& id) {
         return json{{"workspaceId", id}, {"softwareType", "revit"}};
       },
       "Failed to load tool metadata: Invalid tool id: "},
      {"delete_tool",
       [](auto& id) {
         return json{{"workspaceId", "w"}, {"toolId", id}, {"softwareType", "revit"}};
       },
       "Failed to delete tool: Invalid tool id: "},
      {"read_workspace_tool",
       [](auto& id) {
         return json{{"workspaceId", id}, {"softwareType", "revit"}};
       },
       "Failed to read tool file: Invalid tool id: "},
      {"duplicate_tool",
       [](auto& id) {
         return json{{"sourceToolId", id}};
       },
       "Failed to duplicate tool: Invalid tool id: "},
      {"get_workspace_path",
       [](auto& id) {
         return json{{"workspaceId", id}};
       },
       "Failed to load tool metadata: Invalid tool id: "},
      {"delete_tool_metadata",
       [](auto& id) {
         return json{{"softwareType", "revit"}, {"toolId", id}};
       },
       "Failed to delete tool: Invalid tool id: "},
      {"save_tool_code_new",
       [](auto& id) {
         return json{{"softwareType", "revit"}, {"toolId", id}, {"code", "x"}};
       },
       "Failed to save tool code: Invalid tool id: "},
      {"load_tool_code_new",
       [](auto& id) {
         return json{{"softwareType", "revit"}, {"toolId", id}};
       },
       "Failed to load tool code: Invalid tool id: "},
      {"update_tool_metadata",
       [](auto& id) {
         return json{{"request", {id, "revit", "n", nullptr}}};
       },
       "Failed to update tool metadata: Invalid tool id: "},
      {"migrate_existing_tool",
       [](auto& id) {
         return json{{"oldWorkspaceId", id}, {"softwareType", "revit"}};
       },
       "Failed to migrate tool: Invalid tool id: "},
      {"init_git_repository",
       [](auto& id) {
         return json{{"toolId", id}};
       },
       "Failed to load tool metadata: Invalid tool id: "},
      {"rollback_to_version",
       [](auto& id) {
         return json{{"workspaceId", id}, {"commitHash", "abcd"}};
       },
       "Failed to load tool metadata: Invalid tool id: "},
  };
  // Every command meets every id: 13 commands times 9 ids makes 117 calls, and each must fail with
  // its prefix.
  for (const auto& call : calls) {
    for (const auto& id : ids) {
      auto r = app.invoke(call.command, call.args(id));
      // The message gives the id's size, not its text, since some ids hold a NUL byte or are very
      // long.
      ASSERT_FALSE(r) << call.command << " id of " << id.size() << " bytes";
      EXPECT_THAT(r.error(), ::testing::StartsWith(call.prefix)) << call.command;
    }
  }
  // Hostile software texts, for the commands that take the software as plain text.
  for (const std::string& sw : std::vector<std::string>{"", "..", "../..", "a/b", std::string("re\0vit", 6)}) {
    // These commands take the software as plain text rather than as the closed set, so each must
    // refuse it itself.
    EXPECT_THAT(app.invoke("create_tool_workspace", {{"softwareType", sw}}).error(),
                ::testing::StartsWith("Failed to create tool workspace: Invalid software type: "));
    EXPECT_THAT(app.invoke("load_software_tools", {{"softwareType", sw}}).error(),
                ::testing::StartsWith("Failed to load software tools: Invalid software type: "));
    EXPECT_THAT(app.invoke("create_tool_metadata", {{"request", {"n", sw, nullptr}}}).error(),
                ::testing::StartsWith("Failed to create tool workspace: Invalid software type: "));
    // The victim's real id with a hostile software text must be refused before anything is
    // deleted.
    EXPECT_THAT(app.invoke("delete_tool_metadata", {{"softwareType", sw}, {"toolId", victim}}).error(),
                ::testing::StartsWith("Failed to delete tool: Invalid software type: "));
  }
  // Everything but the victim's own toolStates entry (from the hostile save, which failed
  // before the store) is as it was.
  auto after = testing::snapshot(app.paths().data_home);
  // After every refused call, the data home must match the snapshot taken before them.
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace lumivane
