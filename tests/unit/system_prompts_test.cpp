// The system prompts as Claude Code receives them, and the design program of a tool folder.
//
// Whole prompts are compared with the files in tests/fixtures/prompts ("{PROJECT_PATH}"
// stands for the tool folder). LUMIVANE_UPDATE_GOLDEN=1 rewrites them after a deliberate
// change of wording; review the diff before committing it.
#include "claude/system_prompts.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "captured_log.hpp"
#include "test_app.hpp"

namespace lumivane {
namespace {

namespace fs = std::filesystem;
using testing::CapturedLog;
using testing::TempDir;

// Golden files live under the fixtures folder the build defines as LUMIVANE_FIXTURES_DIR;
// expect_golden reads them here and, in update mode, writes them here first.
const fs::path kGoldenDir = fs::path(LUMIVANE_FIXTURES_DIR) / "prompts";

// Each search resumes after the inserted text, so a replacement that itself contains `from` is not
// scanned again; for example, replacing "/t/r1" in "/t/r1/tool.py" gives "{PROJECT_PATH}/tool.py".
// Only called with a non-empty `from`, since expect_golden skips it when the project path is
// empty.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
  return s;
}

// Swapping the temporary folder for "{PROJECT_PATH}" keeps the golden text independent of where
// TempDir puts it. In update mode the file is written before it is read, so the comparison then
// passes by construction. Binary mode keeps line endings byte for byte on every platform. The
// ASSERT only leaves this helper, so the calling test carries on after a missing file.
void expect_golden(const std::string& name, const std::string& prompt, const std::string& project_path = "") {
  std::string text = project_path.empty() ? prompt : replace_all(prompt, project_path, "{PROJECT_PATH}");
  fs::path file = kGoldenDir / name;
  if (const char* u = std::getenv("LUMIVANE_UPDATE_GOLDEN"); u && std::string(u) == "1") {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  }
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden file " << file;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(text, expected.str()) << "prompt differs from " << file;
}

// Parent folders are created first because the tests touch files inside folders that don't exist
// yet; the single byte only makes the file exist.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

// Only the component right after the first one named exactly "workspaces" counts, and only when it
// is a known software name in lower case. "Revit" fails, "my-workspaces" is not that component,
// and with a second "workspaces" the first one is followed by "other". Both separator kinds are
// split on, and the empty component in "//" is skipped.
TEST(DetectSoftwareType, FolderAfterTheFirstWorkspacesComponent) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/home/u/.local/share/com.lumivane/workspaces/revit/abc", "revit"},
      {R"(C:\Users\u\AppData\Roaming\com.lumivane\workspaces\sketchup\id)", "sketchup"},
      {"/x/workspaces//rhino/id", "rhino"},
      {"workspaces/blender", "blender"},
      {"/x/workspaces", std::nullopt},
      {"/x/workspaces/", std::nullopt},
      {"/x/workspaces/Revit/id", std::nullopt},
      {"/x/workspaces/other/workspaces/blender/id", std::nullopt},
      {"/x/my-workspaces/blender/id", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(detect_software_type(path), expected) << path;
}

// Detection logs one INFO record either way, with the path as its details.
TEST(DetectSoftwareType, LogsItsFinding) {
  CapturedLog log;
  detect_software_type("/a/workspaces/blender/t");
  detect_software_type("/a/b");
  EXPECT_TRUE(
      log.contains("[lumivane_lib::logger][INFO] [SOFTWARE DETECTION] Detected 'blender' from path | Details: "
                   "/a/workspaces/blender/t"));
  EXPECT_TRUE(log.contains("[SOFTWARE DETECTION] Could not detect software type from path | Details: /a/b"));
}

// SketchUp and the general case are pinned to whole texts. For a name with no block of its own,
// such as "maya", the platform line names it verbatim and is followed by two blank lines before
// the plan-mode header; rfind at position 0 is a prefix test.
TEST(PlanPrompt, WholeTexts) {
  CapturedLog log;
  expect_golden("plan_sketchup.txt", build_plan_system_prompt("sketchup"));
  expect_golden("plan_general.txt", build_plan_system_prompt(std::nullopt));
  auto other = build_plan_system_prompt("maya");
  EXPECT_EQ(
      other.rfind(
          "PLATFORM CONTEXT: You are planning a tool for maya.\n\n\nPLAN MODE - CONVERSATIONAL REQUIREMENTS GATHERING:",
          0),
      0u);
  EXPECT_TRUE(
      log.contains("[PLAN SYSTEM PROMPT] Plan mode for sketchup | Details: PLATFORM CONTEXT: You are planning a tool "
                   "for SketchUp (Ruby with SketchUp API)."));
  // One record, one line: the prompt's line breaks are escapes in the log.
  EXPECT_TRUE(log.contains("[PLAN SYSTEM PROMPT] Plan mode for general | Details: \\x0aPLAN MODE"));
}

TEST(CodePrompt, NewAndExistingTools) {
  TempDir dir;
  auto ws = dir.path() / "workspaces";
  CapturedLog log;

  // Only the metadata: a new tool.
  auto blender = ws / "blender" / "b1";
  touch(blender / "metadata.json");
  expect_golden("code_blender_new.txt", build_system_prompt("blender", blender.string()), blender.string());
  EXPECT_TRUE(log.contains("[SYSTEM PROMPT] Generated for blender tools (new) | Details: WORKSPACE CONTEXT:"));

  // The main file is there: an existing tool, with the folder's entries listed.
  auto revit = ws / "revit" / "r1";
  touch(revit / "tool.py");
  expect_golden("code_revit_existing.txt", build_system_prompt("revit", revit.string()), revit.string());
  EXPECT_TRUE(log.contains("[SYSTEM PROMPT] Generated for revit tools (edit)"));
  touch(revit / "metadata.json");
  // Directory listing order is not fixed, so both orders of the two entries are accepted.
  auto both = build_system_prompt("revit", revit.string());
  EXPECT_TRUE(both.find("\nWorkspace contains these files: tool.py, metadata.json\n") != std::string::npos ||
              both.find("\nWorkspace contains these files: metadata.json, tool.py\n") != std::string::npos);

  // A SketchUp tool needs tool.rb; a tool.py there does not count.
  auto sketchup = ws / "sketchup" / "s1";
  touch(sketchup / "tool.py");
  expect_golden("code_sketchup_new.txt", build_system_prompt("sketchup", sketchup.string()), sketchup.string());
  // ... while a folder named like the main file does.
  fs::create_directories(sketchup / "tool.rb");
  EXPECT_NE(
      build_system_prompt("sketchup", sketchup.string()).find("You are modifying an existing tool. The tool.rb file"),
      std::string::npos);
  auto upper = ws / "rhino" / "u1";
  touch(upper / "TOOL.PY");
  EXPECT_NE(build_system_prompt("rhino", upper.string()).find("The workspace is empty. Create a new tool.py"),
            std::string::npos);

  // No software, no folder: the general texts.
  auto missing = dir.path() / "elsewhere" / "gone";
  // A folder that doesn't exist, with no software given, yields the new-tool general text.
  expect_golden("code_general_missing.txt", build_system_prompt(std::nullopt, missing.string()), missing.string());
  EXPECT_TRUE(log.contains("[SYSTEM PROMPT] Generated for general tools (new)"));
  // With the software known but the folder never created, the prompt still takes the new-tool
  // branch.
  auto rhino = ws / "rhino" / "n1";
  expect_golden("code_rhino_new.txt", build_system_prompt("rhino", rhino.string()), rhino.string());
}

// The fixed blocks keep their exact lengths; a stray space or line break shows up here.
TEST(CodePrompt, FixedBlocksHaveTheirLengths) {
  // Each block is measured from the start of `begin` to the end of `end`. For the starters, the
  // extra 8 bytes are the opening "```\n" and the closing "\n```" around the code body, e.g. 645 +
  // 8 for Revit.
  struct Block {
    const char* what;
    std::optional<std::string> software;
    std::string begin, end;
    std::size_t bytes;
  };
  const Block blocks[] = {
      {"tool-metadata instruction", "blender", "IMMEDIATELY after", "lines you pick.\"", 815},
      {"progress tracking", "blender", "\nPROGRESS TRACKING", "completed when done.", 599},
      {"API token head", "blender", "\nAPI TOKEN ACCESS:", "tool code:\n\n", 151},
      {"Python sample", "blender", "\n# Example: Using API tokens in your tool", "    pass", 197},
      {"Ruby sample", "sketchup", "\n# Example: Using API tokens in SketchUp tools", "\nend", 207},
      {"API token tail", "sketchup", "\n\nAvailable function:", "if it's missing.", 416},
      {"Revit block", "revit", "\nPLATFORM CONTEXT: Autodesk Revit", "in System.Windows!", 1609},
      {"Rhino block", "rhino", "\nPLATFORM CONTEXT: You are generating a tool for Rhino", "conditional wrappers.", 395},
      {"Blender block", "blender", "\nPLATFORM CONTEXT: You are generating a tool for Blender", "at module level.",
       872},
      {"SketchUp block", "sketchup", "\nPLATFORM CONTEXT: You are generating a tool for SketchUp",
       "conditional wrappers.", 222},
      {"Revit starter", "revit", "```\n# -*- coding", "code here\n```", 645 + 8},
      {"SketchUp starter", "sketchup", "```\n# SketchUp Ruby API", "code here\n```", 105 + 8},
      {"Rhino starter", "rhino", "```\nimport Rhino", "code here\n```", 93 + 8},
      {"Blender starter", "blender", "```\nimport bpy", "code here\n```", 33 + 8},
      {"general starter", std::nullopt, "```\n# Your tool", "code here\n```", 21 + 8},
  };
  for (const auto& b : blocks) {
    // The path doesn't exist, so every prompt here takes the new-tool branch and lists no files.
    auto prompt = build_system_prompt(b.software, "/nonexistent/for/lengths");
    auto start = prompt.find(b.begin);
    ASSERT_NE(start, std::string::npos) << b.what;
    // The search for `end` starts at `begin`, so an earlier occurrence of the same text is not
    // matched.
    auto stop = prompt.find(b.end, start);
    ASSERT_NE(stop, std::string::npos) << b.what;
    // If `begin` is found at 100 and the 13-byte "code here\n```" at 740, the block is 740 + 13 -
    // 100 = 653 bytes, the Revit starter's length.
    EXPECT_EQ(stop + b.end.size() - start, b.bytes) << b.what;
  }
  auto plan = build_plan_system_prompt(std::nullopt);
  // The 397 bytes from this marker run to the end of the text, so it must stay the last block.
  EXPECT_EQ(plan.size() - plan.find("\nIf plan takes multiple steps"), 397u);
  // With no software there is no platform line, and the text begins with the line break before the
  // header.
  EXPECT_EQ(plan.find("\nPLAN MODE - CONVERSATIONAL REQUIREMENTS GATHERING:"), 0u);
}

// The preamble is checked by shape rather than by golden file: 921 bytes, 17 LF and no CR, a fixed
// opening, and an open label at the end after which the execution request follows.
TEST(ModeSwitchPreamble, ShapeThePlanHandOverRelieson) {
  auto p = std::string(mode_switch_preamble());
  EXPECT_EQ(p.size(), 921u);
  EXPECT_EQ(p.rfind("You are now switching from PLAN mode to EXECUTION mode.\n\nCRITICAL: ", 0), 0u);
  EXPECT_TRUE(p.ends_with("\n\nUser's execution request: "));
  EXPECT_EQ(std::count(p.begin(), p.end(), '\n'), 17);
  EXPECT_EQ(p.find('\r'), std::string::npos);
  // Each quoted name must appear verbatim, quotes included.
  for (const char* must :
       {"\"IronPython 2.7\"", "\"Python 3.11\"", "\"Ruby\"", "\"sender\"", "\"e\"", "\nInstructions:\n- "}) {
    EXPECT_NE(p.find(must), std::string::npos) << must;
  }
}

}  // namespace
}  // namespace lumivane
