// The software type's names and reading rules, on their own and as a command argument.
#include "tools/software_type.hpp"

#include <gtest/gtest.h>

#include "runtime/dispatch.hpp"
#include "test_app.hpp"

namespace lumivane {
namespace {

TEST(SoftwareType, NamesInEveryForm) {
  struct Case {
    SoftwareType t;
    const char* wire;
    const char* display;
    const char* file;
  };
  for (const auto& c : {Case{SoftwareType::Blender, "blender", "Blender", "tool.py"},
                        Case{SoftwareType::SketchUp, "sketchup", "SketchUp", "tool.rb"},
                        Case{SoftwareType::Rhino, "rhino", "Rhino", "tool.py"},
                        Case{SoftwareType::Revit, "revit", "Revit", "tool.py"}}) {
    EXPECT_STREQ(software_type_name(c.t), c.wire);
    EXPECT_STREQ(software_display_name(c.t), c.display);
    EXPECT_STREQ(software_tool_file(c.t), c.file);
    auto back = read_json<SoftwareType>(json(c.wire));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, c.t);
  }
}

TEST(SoftwareType, ReadingRules) {
  const std::string expected_list = "expected one of `blender`, `sketchup`, `rhino`, `revit`";
  struct Case {
    json value;
    std::string error;  // empty: reads as Revit
  };
  std::vector<Case> cases = {
      {"revit", ""},
      {{{"revit", nullptr}}, ""},
      {"Revit", "unknown variant `Revit`, " + expected_list},
      {" revit", "unknown variant ` revit`, " + expected_list},
      {"", "unknown variant ``, " + expected_list},
      {2, "invalid type: integer, expected string or map"},
      {nullptr, "invalid type: null, expected string or map"},
  };
  for (const auto& c : cases) {
    auto r = read_json<SoftwareType>(c.value);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.value.dump();
      EXPECT_EQ(*r, SoftwareType::Revit);
    } else {
      ASSERT_FALSE(r.ok()) << c.value.dump();
      EXPECT_EQ(r.error(), c.error);
    }
  }
  EXPECT_FALSE(read_json<SoftwareType>(json{{"revit", 1}}).ok());
  EXPECT_FALSE(read_json<SoftwareType>(json{{"revit", nullptr}, {"rhino", nullptr}}).ok());
}

TEST(SoftwareType, TypedArgumentIsRejectedBeforeTheCommandRuns) {
  testing::TestApp app;
  CommandTable t;
  int ran = 0;
  t.add("typed", RunOn::Task, [&ran](Args& a, AppHandle&) -> Result<ojson> {
    auto s = LV_TRY(a.req<SoftwareType>("softwareType"));
    ++ran;
    return ojson(software_type_name(s));
  });
  auto r = app.invoke(t, "typed", {{"softwareType", "Revit"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "invalid args `softwareType` for command `typed`: unknown variant `Revit`, expected one of `blender`, "
            "`sketchup`, `rhino`, `revit`");
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(dump_json(*app.invoke(t, "typed", {{"softwareType", "rhino"}})), "\"rhino\"");
}

}  // namespace
}  // namespace lumivane
