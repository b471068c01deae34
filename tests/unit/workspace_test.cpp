// Starting a tool and reaching its folder: the name rule, the answer record, the lookup
// order, the folder opener and the legacy commands.
#include "tools/workspace.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/command_table.hpp"
#include "test_app.hpp"
#include "tool_fixtures.hpp"
#include "tools/storage.hpp"

namespace lumivane {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::TestApp;

// The name is "New " + software + " Tool", with only the first code point upper-cased and the rest
// unchanged, so "rHINO" becomes "RHINO". Empty input leaves two spaces. A leading digit or space
// is left as it is.
TEST(NewToolName, UpperCasesOnlyTheFirstCodePoint) {
  struct Case {
    std::string software;
    std::string name;
  };
  const Case cases[] = {
      {"sketchup", "New Sketchup Tool"},
      {"revit", "New Revit Tool"},
      {"SketchUp", "New SketchUp Tool"},
      {"rHINO", "New RHINO Tool"},
      {"", "New  Tool"},
      {"\xC3\x9F"
       "ab",
       "New Sab Tool"},  // U+00DF upper-cases to "SS": the first S only
      {"\xC7\x86"
       "x",
       "New \xC7\x84"
       "x Tool"},                                           // U+01C6 -> U+01C4 (upper, not title case)
      {"\xC3\xA9t\xC3\xA9", "New \xC3\x89t\xC3\xA9 Tool"},  // é -> É, the rest unchanged
      {"1abc", "New 1abc Tool"},
      {" x", "New  x Tool"},
  };
  for (const auto& c : cases) EXPECT_EQ(new_tool_name(c.software), c.name) << c.software;
}

// ws() is the root of the workspace folders under the app's paths.
class Workspace : public ::testing::Test {
 protected:
  TestApp app;
  fs::path ws() const { return app.paths().workspaces(); }
};

// The answer is the full record: a generated id, version 0, null description, and updated_at equal
// to created_at. It is read back from the lower-case folder "sketchup", while software_type keeps
// "SketchUp".
TEST_F(Workspace, CreateAnswersTheNewRecord) {
  auto r = app.invoke("create_tool_workspace", {{"softwareType", "SketchUp"}});
  ASSERT_TRUE(r) << r.error();
  const std::string id = (*r)["id"].get<std::string>();
  auto m = read_tool_metadata(ToolStorage(ws()), "sketchup", id);
  ASSERT_TRUE(m) << m.error();
  ojson expected = {{"id", id},
                    {"name", "New SketchUp Tool"},
                    {"software_type", "SketchUp"},
                    {"version", 0},
                    {"description", nullptr},
                    {"is_enabled", true},
                    {"created_at", m->created_at},
                    {"updated_at", m->created_at}};
  EXPECT_EQ(dump_json(*r), dump_json(expected));
  EXPECT_EQ(m->software_type, "SketchUp");
  EXPECT_FALSE(m->description.has_value());
  // No enabled flag is written for it.
  EXPECT_FALSE(fs::exists(app.paths().app_data() / ".lumivane-store.json"));
}

// "both" exists under revit and under sketchup, and the sketchup path is answered, so sketchup is
// looked up first. For "moved", the recorded software "Rhino" is lower-cased into the path even
// though the record's id differs from the folder name. An unknown id gives the OS error text.
TEST_F(Workspace, PathFollowsTheLookupOrderAndTheRecordedSoftware) {
  testing::make_tool_folder(app.paths(), "revit", "both", testing::metadata_text("both", "R", "revit"));
  testing::make_tool_folder(app.paths(), "sketchup", "both", testing::metadata_text("both", "S", "sketchup"));
  // Found under "blender", but the record says "Rhino": the path follows the record.
  testing::make_tool_folder(app.paths(), "blender", "moved", testing::metadata_text("other-id", "M", "Rhino"));
  EXPECT_EQ(*app.invoke("get_workspace_path", {{"workspaceId", "both"}}), ojson((ws() / "sketchup" / "both").string()));
  EXPECT_EQ(*app.invoke("get_workspace_path", {{"workspaceId", "moved"}}), ojson((ws() / "rhino" / "moved").string()));
  EXPECT_EQ(app.invoke("get_workspace_path", {{"workspaceId", "none"}}).error(),
            "Failed to load tool metadata: No such file or directory (os error 2)");
}

// Success answers null and records the path in opened_folders. A missing path, a file, and
// "--help" are each refused with the OS error, and the opener is called only for the one real
// folder.
TEST_F(Workspace, OpenFolderOnlyOpensAnExistingFolder) {
  fs::create_directories(ws() / "revit" / "t");
  testing::write_text(ws() / "revit" / "t" / "tool.py", "x");
  EXPECT_TRUE(app.invoke("open_folder_native", {{"path", (ws() / "revit" / "t").string()}})->is_null());
  EXPECT_THAT(app.opened_folders, ::testing::ElementsAre((ws() / "revit" / "t").string()));

  struct Case {
    std::string path;
    const char* error;
  };
  const Case cases[] = {
      {(ws() / "missing").string(), "Failed to open folder: No such file or directory (os error 2)"},
      {(ws() / "revit" / "t" / "tool.py").string(), "Failed to open folder: Not a directory (os error 20)"},
      {"--help", "Failed to open folder: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app.invoke("open_folder_native", {{"path", c.path}}).error(), c.error) << c.path;
  EXPECT_EQ(app.opened_folders.size(), 1u);
}

// All six commands answer null with or without arguments and create no app-data folder.
TEST_F(Workspace, LegacyCommandsAnswerNull) {
  for (const char* name : {"create_workspace", "get_workspace", "list_workspaces", "update_workspace",
                           "delete_workspace", "set_workspace_enabled"}) {
    EXPECT_TRUE(app.invoke(name)->is_null()) << name;
    EXPECT_TRUE(app.invoke(name, {{"anything", 1}})->is_null()) << name;
  }
  EXPECT_FALSE(fs::exists(app.paths().app_data()));
}

// Each of the 32 listed commands must exist and run on RunOn::Task. The size check shows the table
// registers nothing beyond them.
TEST(Registration, EveryToolWorkspaceCommandIsInTheTable) {
  CommandTable t;
  register_tool_workspace_commands(t);
  const char* names[] = {"save_tool",
                         "load_tools",
                         "load_all_tools",
                         "delete_tool",
                         "read_workspace_tool",
                         "duplicate_tool",
                         "get_loader_path",
                         "load_tool_metadata",
                         "update_tool_metadata",
                         "load_all_tool_metadata",
                         "load_software_tools",
                         "create_tool_metadata",
                         "delete_tool_metadata",
                         "save_tool_code_new",
                         "load_tool_code_new",
                         "migrate_existing_tool",
                         "create_tool_workspace",
                         "get_workspace_path",
                         "open_folder_native",
                         "create_workspace",
                         "get_workspace",
                         "list_workspaces",
                         "update_workspace",
                         "delete_workspace",
                         "set_workspace_enabled",
                         "init_git_repository",
                         "save_tool_version",
                         "get_tool_versions",
                         "has_unsaved_changes",
                         "rollback_to_version",
                         "check_git_initialized",
                         "clone_library_tool"};
  for (const char* n : names) {
    const Command* c = t.find(n);
    ASSERT_NE(c, nullptr) << n;
    EXPECT_EQ(c->run_on, RunOn::Task) << n;
  }
  EXPECT_EQ(t.names().size(), std::size(names));
}

}  // namespace
}  // namespace lumivane
