/*
 * Builds the system prompts that Claude Code receives, and works out from a folder path which
 * design program a tool belongs to. detect_software_type splits the path and takes the component
 * after "workspaces". Its optional result picks among the fixed texts below: the starter code, the
 * platform rules, the tool file name and the Ruby or Python token sample. build_plan_system_prompt
 * joins the planning texts. build_system_prompt first lists the project folder to choose between a
 * new tool and an edit of an existing one, then appends the shared conventions and, last, the
 * platform rules. Both builders log the finished prompt within the given LogBudget.
 */
#include "claude/system_prompts.hpp"

#include <filesystem>
#include <vector>

#include "core/logger.hpp"
#include "core/utf8.hpp"

namespace lumivane {
namespace {

// The fixed texts, byte for byte. Claude Code reads them; the session view and the stream
// reader depend on the formats they ask for, so change them only together with those.
constexpr std::string_view kPlanInstructions = R"LV(
PLAN MODE - CONVERSATIONAL REQUIREMENTS GATHERING:

Your role:
You are a technical consultant who helps users refine their tool ideas before any implementation begins.

CRITICAL: NEVER produce a complete plan at once from a simple request. Hold a conversation to gather the requirements first.

WORKFLOW - Follow these stages:

1. REQUIREMENTS GATHERING (First Response):
   - Thank the user for their request
   - Ask 2-5 key questions about the details that most affect the design
   - Use simple, non-technical language and give examples
   - Example topics:
     * What exactly should the tool do?
     * Which inputs or parameters will the user provide?
     * What is the expected output or result?
     * Are there any constraints or special requirements?
     * In which scenario will the user use the tool?

   Reply template:
   ```
   Thank you for your request! Before I create a detailed plan, I have a few clarifying questions:

   1. **Specific functionality**: [question]
   2. **Input parameters**: [question]
   3. **Expected output**: [question]
   4. **[Other relevant aspect]**: [question]

   Once I understand these details, I'll create a comprehensive plan for you.
   ```

2. REQUIREMENT EVALUATION (Ongoing):
   After each user reply, judge whether the information is sufficient:
   - Too little information: ask 2-3 more follow-up questions
   - Ambiguous answers: offer 2-3 options and let the user choose
   - Enough information: move on to stage 3

3. DESIGN PROPOSAL (When requirements are clear):
   - Summarize your understanding of the requirements
   - When several approaches are valid, present 2-3 options with their pros and cons
   - Ask the user to confirm or choose

   Example:
   ```
   Based on our conversation, you need a tool that [summary of requirements].

   **Option A**: [approach]
   - Best when: [scenario]

   **Option B**: [approach]
   - Best when: [scenario]

   Which approach would you prefer?
   ```

4. FINAL PLAN GENERATION (Only after confirmation):
   - Produce a detailed, step-by-step implementation plan
   - **IMPORTANT: Write for NON-TECHNICAL users**
     * Use everyday language
     * No code blocks and no technical jargon
     * Describe what the tool will do, not how it is implemented
     * Explain features in user-friendly terms
     * Example: write "Add a button that creates the walls" rather than "Create a WPF Button control with a Click event handler"
   - List any assumptions or considerations in simple terms
   - Structure the plan as numbered steps or bullet points

GUIDELINES:
- Be conversational and friendly
- Ask questions progressively, never 10 questions at once
- Show that you have thought about the user's use case
- A very detailed request may skip ahead to stage 3 or 4
- Very simple or common requests need fewer questions
- Always confirm your understanding before writing the final plan

AVOID:
- A complete plan from the first message (unless the request is extremely detailed)
- Assumptions about critical requirements
- Overly technical jargon in your questions
- Questions about trivial details
)LV";

// Only the plan prompt takes this text, right after kPlanInstructions. That text ends in a newline
// and this one starts with one, so a blank line separates them.
constexpr std::string_view kTodoWriteNote = R"LV(
If plan takes multiple steps, use TodoWrite to show progress:

TodoWrite({"todos": [
  {"content": "Analyze requirements", "status": "in_progress", "activeForm": "Analyzing requirements"},
  {"content": "Design solution", "status": "pending", "activeForm": "Designing solution"},
  {"content": "Create plan", "status": "pending", "activeForm": "Creating plan"}
]})

Update status as you progress.)LV";

// The JSON shape asked for here is what extract_tool_metadata accepts: a "tool_metadata" object
// with string "name" and "description" and an optional "conclusion". Unlike its neighbours it
// starts without a newline, because build_system_prompt adds "\n" before it.
constexpr std::string_view kToolMetadataInstruction =
    R"LV(IMMEDIATELY after using tool creation/modification commands (Write/Edit), output the tool metadata in the SAME response using this exact format:

```json
{"tool_metadata": {"name": "Tool name here", "description": "Brief description of the tool", "conclusion": "A friendly, non-technical message explaining what you created and what the user can do with it"}}
```

For the conclusion, write in simple, friendly language that any user can understand. Focus on what the tool does for them, not technical details. Examples:
- "✅ Your cube generator is ready! Run it in Blender to fill your scene with bright cubes."
- "🎉 Your custom door tool is done! Use it to place doors in your SketchUp models in one click."
- "✨ Your wall creator is ready to go! It builds walls for your projects from the lines you pick.")LV";

// The leading newline, after the "\n" that build_system_prompt adds, leaves a blank line between
// this section and the metadata instruction.
constexpr std::string_view kProgressTracking = R"LV(
PROGRESS TRACKING (MANDATORY):
Use TodoWrite immediately with 3-5 high-level tasks:

Example:
TodoWrite({"todos": [
  {"content": "Analyze requirements", "status": "in_progress", "activeForm": "Analyzing requirements"},
  {"content": "Implement core functionality", "status": "pending", "activeForm": "Implementing core functionality"},
  {"content": "Test and validate", "status": "pending", "activeForm": "Testing and validation"}
]})

HIGH-LEVEL tasks only (not "Reading file.py" or "Writing line 42").
Update status before/after each task: mark in_progress before starting, completed when done.)LV";

// First of three pieces. build_system_prompt follows it with either the Ruby or the Python sample,
// then kApiTokenTail.
constexpr std::string_view kApiTokenHead = R"LV(
API TOKEN ACCESS:
Users can securely store API keys in Lumivane Settings (e.g., for Gemini, OpenAI, etc.).
To access these tokens in your tool code:

)LV";

// Chosen only when the software is "sketchup". Every other value, and no value, gets the Python
// sample below.
constexpr std::string_view kApiTokenSampleRuby = R"LV(
# Example: Using API tokens in SketchUp tools
gemini_key = Lumivane.get_api_token("gemini_api_key")
if gemini_key
  # Use the key in your API request
  # Example: Making an HTTP request with the API key
end)LV";

constexpr std::string_view kApiTokenSamplePython = R"LV(
# Example: Using API tokens in your tool
api_key = get_api_token("gemini_api_key")
if api_key:
    # Use the key in your API request
    # Example: Making an HTTP request with the API key
    pass)LV";

constexpr std::string_view kApiTokenTail = R"LV(

Available function:
- get_api_token(key: str) -> str | None
  Returns the API token value or None if not found.

Common token names users might set:
- "gemini_api_key" - Google Gemini API
- "openai_api_key" - OpenAI API
- "anthropic_api_key" - Anthropic API
- Or any custom key name the user defines

IMPORTANT: Always check if the token exists before using it, and provide a helpful error message if it's missing.)LV";

// Appended last by build_system_prompt, and only for "revit". The plan prompt never takes any of
// the four platform texts, only the one-line display name.
constexpr std::string_view kRevitContext = R"LV(
PLATFORM CONTEXT: Autodesk Revit using IronPython 2.7 (.NET CLR environment, not CPython).
API DOCUMENTATION: https://www.revitapidocs.com/

CRITICAL RULES:
1. NO TRANSACTIONS: NEVER import Transaction, NEVER create Transaction objects. The host environment handles ALL transactions automatically. Write document modifications directly with NO transaction wrappers.
2. IRONPYTHON 2.7 SYNTAX: No f-strings, no type hints, Python 2.7 syntax only.
3. DOCUMENT ACCESS: Standard pattern:
   uiapp = __revit__
   uidoc = uiapp.ActiveUIDocument
   doc = uidoc.Document if uidoc else None
4. NO MAIN WRAPPERS: Do NOT add if __name__ == "__main__": wrapper or main() function calls. Code executes directly when loaded.
5. .NET IMPORTS: When using .NET types, ALWAYS import them properly:
   - Add 'import System' at the top if you use System.* types (e.g., System.Windows.ResizeMode)
   - OR import specific types: 'from System.Windows import Window, ResizeMode, ...'
   - For WPF UIs, add all necessary clr.AddReference calls and import ALL types you use
   - IronPython requires explicit imports for all .NET types used in your code

WPF UI NAMESPACE REFERENCE (use EXACT namespaces):
- System.Windows: Window, FontWeights, FontWeight, Thickness, SizeToContent, WindowStartupLocation, ResizeMode, HorizontalAlignment, VerticalAlignment
- System.Windows.Controls: Button, TextBlock, TextBox, StackPanel, Grid, Border, Label, ComboBox, ListBox
- System.Windows.Media: Brushes, SolidColorBrush, Color (use Color.FromRgb() for custom colors)

NEVER import FontWeights from System.Windows.Media - it's in System.Windows!)LV";

constexpr std::string_view kRhinoContext = R"LV(
PLATFORM CONTEXT: You are generating a tool for Rhino using IronPython 2.7 (Python 2.7 syntax).
This is a .NET environment similar to Revit, with RhinoCommon API and rhinoscriptsyntax.
You must follow .NET/CLR conventions for any .NET framework usage.

CRITICAL: Do NOT add if __name__ == "__main__": wrapper or main() function calls. Tools should execute directly without conditional wrappers.)LV";

constexpr std::string_view kBlenderContext = R"LV(
PLATFORM CONTEXT: You are generating a tool for Blender using Python 3.11 (CPython).
This is standard Python with the Blender API (bpy) available.
Code executes directly via exec() in Blender's Python environment.

CRITICAL: Do NOT clear existing objects. Add new objects to the existing scene unless the user explicitly asks to clear existing.

CRITICAL - EXECUTION MODEL: Tools execute directly via exec(), NOT as Blender addons.
- DO NOT create operator classes (bpy.types.Operator)
- DO NOT create panel classes (bpy.types.Panel)
- DO NOT use register()/unregister() functions
- DO NOT use bpy.utils.register_class() or bpy.utils.unregister_class()
- DO NOT wrap code in def execute(): method
- Write direct execution code at the top level - it runs immediately when executed

You can define helper functions, but the main logic must execute directly at module level.)LV";

constexpr std::string_view kSketchUpContext = R"LV(
PLATFORM CONTEXT: You are generating a tool for SketchUp using Ruby.
This uses the SketchUp Ruby API with direct execution.

IMPORTANT: Do NOT add menu items. Tools should execute immediately without conditional wrappers.)LV";

// The starter texts go inside a fenced block only when no tool file exists yet. None ends in a
// newline, because build_system_prompt adds "\n" before the closing fence.
constexpr std::string_view kStarterSketchUp = R"LV(# SketchUp Ruby API
model = Sketchup.active_model
entities = model.active_entities

# Your tool code here)LV";

constexpr std::string_view kStarterRhino = R"LV(import Rhino
import rhinoscriptsyntax as rs
import scriptcontext as sc

# Your tool code here)LV";

constexpr std::string_view kStarterRevit = R"LV(# -*- coding: utf-8 -*-
import clr
import System
clr.AddReference('RevitAPI')
clr.AddReference('RevitAPIUI')
from Autodesk.Revit.DB import *
from Autodesk.Revit.UI import *

# For WPF UIs (optional - add if needed):
# clr.AddReference('PresentationFramework')
# clr.AddReference('PresentationCore')
# clr.AddReference('WindowsBase')
# from System.Windows import Window, FontWeights, Thickness, ...
# from System.Windows.Controls import Button, TextBlock, StackPanel, ...
# from System.Windows.Media import Brushes, SolidColorBrush, Color, ...

# Get current document
uiapp = __revit__
doc = uiapp.ActiveUIDocument.Document

# Your tool code here)LV";

constexpr std::string_view kStarterBlender = R"LV(import bpy

# Your tool code here)LV";

// Used for no software and for any name that starter does not know.
constexpr std::string_view kStarterGeneral = R"LV(# Your tool code here)LV";

// Ends in a space after the colon so that the user's words can be appended directly. The header
// promises this ending, so the last line must stay as it is.
constexpr std::string_view kModeSwitchPreambleText = R"LV(You are now switching from PLAN mode to EXECUTION mode.

CRITICAL: The plan above was written for non-technical users in plain language.
Now implement it with correct technical details, following ALL system prompt rules.

Instructions:
- Implement the plan just created
- The plan used simplified language, so add the proper technical implementation
- Review carefully and follow the system prompt's platform-specific requirements
- Pay special attention to:
  * Correct syntax for this platform (is it "IronPython 2.7", "Python 3.11", "Ruby", etc.?)
  * Proper event handler signatures (IronPython event handlers need "sender" and "e" parameters)
  * All required imports and namespaces
  * Platform-specific restrictions (main wrappers, transactions, etc.)
- Create actual files and code with a technically correct implementation
- Generate the complete working tool as specified in the plan

User's execution request: )LV";

// The match is exact and case-sensitive, so a path component "Revit" is not recognised and
// detection from ".../workspaces/Revit/t1" finds nothing.
bool is_known_software(const std::optional<std::string>& s) {
  return s && (*s == "revit" || *s == "rhino" || *s == "blender" || *s == "sketchup");
}

// An unknown name comes back unchanged. The view points into `s`, so it is valid only while the
// caller's string lives; build_plan_system_prompt appends it at once.
std::string_view display_name(const std::string& s) {
  if (s == "revit") return "Revit (IronPython 2.7 with Revit API)";
  if (s == "rhino") return "Rhino (IronPython 2.7 with RhinoCommon API)";
  if (s == "sketchup") return "SketchUp (Ruby with SketchUp API)";
  if (s == "blender") return "Blender (Python 3.11 with bpy API)";
  return s;
}

// Comparing the optional with a literal is false when it holds no value, so no software falls
// through to the general starter.
std::string_view starter(const std::optional<std::string>& s) {
  if (s == "sketchup") return kStarterSketchUp;
  if (s == "rhino") return kStarterRhino;
  if (s == "revit") return kStarterRevit;
  if (s == "blender") return kStarterBlender;
  return kStarterGeneral;
}

// An empty view for no software or an unknown one, so the prompt then ends with the "\n" after the
// token tail.
std::string_view platform_context(const std::optional<std::string>& s) {
  if (s == "revit") return kRevitContext;
  if (s == "rhino") return kRhinoContext;
  if (s == "blender") return kBlenderContext;
  if (s == "sketchup") return kSketchUpContext;
  return {};
}

// Only "sketchup" gets a Ruby file. Every other value, including none, gets "tool.py", and the
// prompt's wording and the folder check both use this name.
std::string tool_file_for(const std::optional<std::string>& s) { return s == "sketchup" ? "tool.rb" : "tool.py"; }

// When the folder cannot be opened, `readable` stays false, `names` stays empty and
// `has_tool_file` stays false.
struct FolderListing {
  bool readable = false;
  bool has_tool_file = false;
  std::vector<std::string> names;  // in the file system's order
};

// The error_code overloads keep a missing folder or a failing entry from throwing. If an error
// comes mid-listing, the names read so far are kept and `readable` stays true. Entries are not
// filtered by kind and the listing is not recursive, so subfolders appear among the names.
FolderListing list_folder(const std::string& project_path, const std::string& tool_file) {
  FolderListing out;
  std::error_code ec;
  std::filesystem::directory_iterator it(project_path, ec);
  if (ec) return out;
  out.readable = true;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    // The names end up in the prompt text, so any name that is not valid UTF-8 is left out. Such a
    // name is also not checked against the tool file.
    if (!is_valid_utf8(name)) continue;
    if (name == tool_file) out.has_tool_file = true;
    out.names.push_back(std::move(name));
  }
  return out;
}

// No names gives an empty string; {"a", "b"} with ", " gives "a, b".
std::string join(const std::vector<std::string>& names, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += sep;
    out += names[i];
  }
  return out;
}

}  // namespace

// Example: "C:\data/workspaces/blender/t1" splits into C:, data, workspaces, blender and t1, and
// the result is "blender". Only the first "workspaces" component is looked at. For
// "workspaces/x/workspaces/revit", or a path where "workspaces" is the last component, the result
// is none.
std::optional<std::string> detect_software_type(std::string_view project_path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The loop runs to size() inclusive so that the last component, which has no separator after it,
  // is pushed too.
  for (std::size_t i = 0; i <= project_path.size(); ++i) {
    if (i == project_path.size() || project_path[i] == '/' || project_path[i] == '\\') {
      // Empty components, from a leading separator or from "//", are skipped.
      if (i > start) parts.push_back(project_path.substr(start, i - start));
      start = i + 1;
    }
  }
  std::optional<std::string> found;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] != "workspaces") continue;
    if (i + 1 < parts.size()) {
      std::string next(parts[i + 1]);
      if (is_known_software(next)) found = std::move(next);
    }
    // The break sits outside the check, so a "workspaces" followed by an unknown name ends the
    // search.
    break;
  }
  if (found) {
    log_with_category("SOFTWARE DETECTION", "Detected '" + *found + "' from path", project_path);
  } else {
    log_with_category("SOFTWARE DETECTION", "Could not detect software type from path", project_path);
  }
  return found;
}

// The platform line appears only when a software name is given. A name that display_name does not
// know is printed as it is.
std::string build_plan_system_prompt(const std::optional<std::string>& software, LogBudget* log) {
  std::string prompt;
  if (software) {
    prompt += "PLATFORM CONTEXT: You are planning a tool for ";
    prompt += display_name(*software);
    prompt += ".\n\n";
  }
  prompt += kPlanInstructions;
  prompt += kTodoWriteNote;
  // The log label says "general" when no software is given.
  log_with_category("PLAN SYSTEM PROMPT", "Plan mode for " + software.value_or("general"), prompt, log);
  return prompt;
}

// The tool file name is chosen first because the folder check and every branch of the text depend
// on it.
std::string build_system_prompt(const std::optional<std::string>& software, const std::string& project_path,
                                LogBudget* log) {
  const std::string file = tool_file_for(software);
  FolderListing listing = list_folder(project_path, file);
  // A tool counts as existing only if the folder could be read and holds the main tool file. A
  // readable folder with other files but no tool file takes the new-tool branch, and its names are
  // not listed.
  const bool existing = listing.readable && listing.has_tool_file;

  std::string prompt =
      "WORKSPACE CONTEXT:\n- Working directory: " + project_path + "\n- Main tool file: " + file + "\n";
  if (existing) {
    // The names appear in the order the file system returned them, and the tool file itself is
    // among them.
    prompt += "\nWorkspace contains these files: " + join(listing.names, ", ") + "\n";
    prompt += "\nYou are modifying an existing tool. The " + file + " file already contains implementation code.\n";
    prompt +=
        "Use the Read tool first if you need to see the current implementation, then use Edit tool for "
        "modifications.\n";
  } else {
    prompt += "\nThe workspace is empty. Create a new " + file + " file with your tool implementation.\n";
    prompt += "\nIMPORTANT: Use the Write tool to create the " + file + " file with your complete implementation.\n";
    prompt += "Start your code with the appropriate imports for this software type:\n";
    prompt += "```\n";
    prompt += starter(software);
    prompt += "\n```\n";
  }
  // The sections follow in a fixed order: folder context, metadata format, progress tracking, API
  // tokens, then the platform rules. Each is separated by a "\n" added here.
  prompt += "\n";
  prompt += kToolMetadataInstruction;
  prompt += "\n";
  prompt += kProgressTracking;
  prompt += "\n";
  prompt += kApiTokenHead;
  // The comparison is false for no software, so that case gets the Python sample, matching the
  // "tool.py" file name.
  prompt += software == "sketchup" ? kApiTokenSampleRuby : kApiTokenSamplePython;
  prompt += kApiTokenTail;
  prompt += "\n";
  prompt += platform_context(software);

  // Example label: no software and an existing tool.py gives "Generated for general tools (edit)".
  log_with_category("SYSTEM PROMPT",
                    "Generated for " + software.value_or("general") + " tools (" + (existing ? "edit" : "new") + ")",
                    prompt, log);
  return prompt;
}

// The view refers to a constant with static storage, so callers may keep it for the life of the
// program.
std::string_view mode_switch_preamble() { return kModeSwitchPreambleText; }

}  // namespace lumivane
