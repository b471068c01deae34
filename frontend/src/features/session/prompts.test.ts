import { describe, expect, it } from "vitest";
import {
  BYOK_SETUP_NOTICE,
  chooseRunCommand,
  firstMessagePrompt,
  requestText,
  runPrompt,
  userChatText,
} from "./prompts";

const NEW =
  "IMPORTANT: Do not provide any preamble or explanation text before taking action. Immediately use the Write tool to create the file, then output the metadata in the same response.";
const EDIT =
  "IMPORTANT: Do not provide any preamble or explanation text before taking action. Immediately use the appropriate tools (Write/Edit/Read) to complete the task, then output the metadata.";

describe("the first message of a session", () => {
  it.each([
    [
      "revit",
      "Generate a revit tool:\n\nMake walls\n\n" +
        NEW +
        "Create tool.py using Write tool.\n" +
        "Revit specifics: IronPython 2.7 syntax (no f-strings), access via __revit__, NO Transaction wrappers (Lumivane handles), NO TaskDialog unless requested.\n" +
        "Standard setup: uiapp = __revit__; uidoc = uiapp.ActiveUIDocument; doc = uidoc.Document if uidoc else None",
    ],
    [
      "rhino",
      "Generate a rhino tool:\n\nMake walls\n\n" +
        NEW +
        "Create tool.py using Write tool.\n" +
        `Rhino specifics: IronPython 2.7 (no f-strings), define execute() function, add 'if __name__ == "__main__": execute()'`,
    ],
    [
      "blender",
      "Generate a blender tool:\n\nMake walls\n\n" +
        NEW +
        "Create tool.py using Write tool.\n" +
        "Blender specifics: Define main() or execute() function. Don't clear existing objects unless requested. No wrapper functions.",
    ],
    [
      "sketchup",
      "Generate a sketchup tool:\n\nMake walls\n\n" +
        NEW +
        "Create tool.rb using Write tool.\n" +
        "SketchUp specifics: Direct tool logic (no undo wrappers - Lumivane handles). No menu items.",
    ],
    [
      "autocad",
      "Generate a autocad tool:\n\nMake walls\n\n" +
        NEW +
        "Create tool.py using Write tool.\nWrite entry point code for Lumivane loader.",
    ],
  ])("for a new %s tool", (software, expected) => {
    expect(firstMessagePrompt("Make walls", software, false)).toBe(expected);
  });

  it.each([
    ["sketchup", "rb"],
    ["revit", "py"],
    ["blender", "py"],
  ])("while editing a %s tool: the editing forms and no software note", (software, ext) => {
    expect(firstMessagePrompt("Add a door\nand a window", software, true)).toBe(
      `Continue working on this ${software} tool:\n\nAdd a door\nand a window\n\n${EDIT}Update tool.${ext} as needed using Read/Edit tools.`,
    );
  });
});

describe("the request and the chat text", () => {
  it("appends each attachment as a quoted @-reference after a blank line", () => {
    expect(requestText("Use these", ["/home/u/a b.png", "/tmp/c.jpg"])).toBe(
      'Use these\n\n@"/home/u/a b.png" @"/tmp/c.jpg"',
    );
    expect(requestText("Plain", [])).toBe("Plain");
  });
  it("shows typed line breaks as Markdown hard breaks", () => {
    expect(userChatText("one\ntwo\n\nthree")).toBe("one  \ntwo  \n  \nthree");
  });
});

describe("which command a message goes to", () => {
  it.each([
    ["sid", "plan", "continue_claude_planning", false],
    ["sid", "generate", "continue_claude_code", false],
    [null, "plan", "execute_claude_planning", true],
    [null, "generate", "execute_claude_code", true],
    ["", "generate", "execute_claude_code", true],
  ] as const)("session %s, mode %s: %s", (sessionId, mode, command, templated) => {
    expect(chooseRunCommand(sessionId, mode)).toEqual({ command, templated });
  });
  it("a continued session gets the plain request, a new one the template", () => {
    expect(runPrompt("sid", "plan", "R", "revit", false)).toEqual({ command: "continue_claude_planning", prompt: "R" });
    expect(runPrompt(null, "plan", "R", "revit", true).prompt).toBe(firstMessagePrompt("R", "revit", true));
  });
});

it("the byok notice", () => {
  expect(BYOK_SETUP_NOTICE).toBe(
    "**Welcome to Lumivane!** To use BYOK mode, you need to authenticate Claude Code on your local machine.\n\n" +
      "Please run this command in your terminal:\n```bash\nclaude login\n```\n\n" +
      "For detailed setup instructions, visit the [Claude Code documentation](https://docs.anthropic.com/en/docs/claude-code/quickstart#step-2%3A-log-in-to-your-account).\n\n" +
      "Alternatively, you can switch to **Managed mode** in Settings to use Lumivane's hosted AI.",
  );
});
