// The texts a session sends to Claude Code and the command each message goes to.
import { isSoftwareType, type SoftwareType } from "../../lib/software";

export type RunMode = "plan" | "generate";

export type RunCommand =
  "execute_claude_planning" | "continue_claude_planning" | "execute_claude_code" | "continue_claude_code";

// Notes that steer Claude Code towards code the loader of each design program can run.
const SOFTWARE_NOTES: Record<SoftwareType, string> = {
  revit:
    "Revit specifics: IronPython 2.7 syntax (no f-strings), access via __revit__, NO Transaction wrappers (Lumivane handles), NO TaskDialog unless requested.\n" +
    "Standard setup: uiapp = __revit__; uidoc = uiapp.ActiveUIDocument; doc = uidoc.Document if uidoc else None",
  rhino:
    "Rhino specifics: IronPython 2.7 (no f-strings), define execute() function, add " +
    `'if __name__ == "__main__": execute()'`,
  blender:
    "Blender specifics: Define main() or execute() function. Don't clear existing objects unless requested. No wrapper functions.",
  sketchup: "SketchUp specifics: Direct tool logic (no undo wrappers - Lumivane handles). No menu items.",
};
const GENERAL_NOTE = "Write entry point code for Lumivane loader.";

const IMPORTANT_EDITING =
  "IMPORTANT: Do not provide any preamble or explanation text before taking action. Immediately use the appropriate tools (Write/Edit/Read) to complete the task, then output the metadata.";
const IMPORTANT_NEW =
  "IMPORTANT: Do not provide any preamble or explanation text before taking action. Immediately use the Write tool to create the file, then output the metadata in the same response.";

// The first message of a Claude Code session, wrapped around the request text.
export function firstMessagePrompt(request: string, software: string, editing: boolean): string {
  const s = software.toLowerCase();
  const ext = s === "sketchup" ? "rb" : "py";
  const opening = editing ? `Continue working on this ${s} tool:` : `Generate a ${s} tool:`;
  const fileLine = editing
    ? `Update tool.${ext} as needed using Read/Edit tools.`
    : `Create tool.${ext} using Write tool.\n${isSoftwareType(s) ? SOFTWARE_NOTES[s] : GENERAL_NOTE}`;
  return `${opening}\n\n${request}\n\n${editing ? IMPORTANT_EDITING : IMPORTANT_NEW}${fileLine}`;
}

// The request: the typed text, then a reference to each attached image that Claude Code
// reads from disk.
export function requestText(input: string, attachments: readonly string[]): string {
  if (attachments.length === 0) return input;
  return `${input}\n\n${attachments.map((path) => `@"${path}"`).join(" ")}`;
}

// The chat shows each typed line break as a Markdown hard break.
export function userChatText(input: string): string {
  return input.replace(/\n/g, "  \n");
}

// A session already under way is continued with the plain request; the first message of a
// session goes to a fresh run, wrapped in the template.
export function chooseRunCommand(
  sessionId: string | null | undefined,
  mode: RunMode,
): { command: RunCommand; templated: boolean } {
  const continuing = Boolean(sessionId);
  if (mode === "plan") {
    return continuing
      ? { command: "continue_claude_planning", templated: false }
      : { command: "execute_claude_planning", templated: true };
  }
  return continuing
    ? { command: "continue_claude_code", templated: false }
    : { command: "execute_claude_code", templated: true };
}

export function runPrompt(
  sessionId: string | null | undefined,
  mode: RunMode,
  request: string,
  software: string,
  editing: boolean,
): { command: RunCommand; prompt: string } {
  const { command, templated } = chooseRunCommand(sessionId, mode);
  return { command, prompt: templated ? firstMessagePrompt(request, software, editing) : request };
}

export const BYOK_DOCS_URL =
  "https://docs.anthropic.com/en/docs/claude-code/quickstart#step-2%3A-log-in-to-your-account";

// Shown in byok mode when Claude Code on this machine has no credentials.
export const BYOK_SETUP_NOTICE =
  "**Welcome to Lumivane!** To use BYOK mode, you need to authenticate Claude Code on your local machine.\n\n" +
  "Please run this command in your terminal:\n" +
  "```bash\nclaude login\n```\n\n" +
  `For detailed setup instructions, visit the [Claude Code documentation](${BYOK_DOCS_URL}).\n\n` +
  "Alternatively, you can switch to **Managed mode** in Settings to use Lumivane's hosted AI.";
