import { render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { installInPageRenderer } from "../../test/renderWorkerDouble";
import type { ChatMessage } from "../../lib/types";
import { MarkdownContent } from "./MarkdownContent";
import { MessageList } from "./MessageList";
import { estimateRowHeight } from "./messageText";
import { RenderClient, setRenderClient, type WorkerLike } from "./renderClient";
import { waitingForm } from "./waitingText";

const ANSWER = `## Cube **Maker**

Add a *cube* with \`size=2\`, see [the manual](https://docs.example.com/cube) or <https://example.com>.

1. Open the ~~old~~ scene
   - then press <kbd>Tab</kbd>

> **Note:** keep my_scene_name and 2 * 3 * 4 as they are.

| Step | What |
|---|---|
| 1 | \`bpy.ops.mesh.primitive_cube_add\` |

---

\`\`\`python
import bpy  # **not** emphasis here
bpy.ops.mesh.primitive_cube_add(size=2)
\`\`\`

Then $$x^2$$ holds.
`;

describe("an entry waiting for its drawing", () => {
  it("shows its words without Markdown's marks, code as written", () => {
    const { text } = waitingForm(ANSWER);
    for (const mark of ["##", "**", "`", "](", "<https", "~~", "|---", "---", "> ", "<kbd>", "$$"])
      expect(text.split("\n").filter((line) => !line.includes("import bpy"))).not.toContainEqual(
        expect.stringContaining(mark),
      );
    for (const words of [
      "Cube Maker",
      "Add a cube with size=2, see the manual or https://example.com.",
      "1. Open the old scene",
      "• then press Tab",
      "Note: keep my_scene_name and 2 * 3 * 4 as they are.",
      "import bpy  # **not** emphasis here",
      "bpy.ops.mesh.primitive_cube_add(size=2)",
      "Then x^2 holds.",
    ])
      expect(text).toContain(words);
  });

  it.each([
    ["prose", "A sentence of some words. ".repeat(40)],
    ["a heading and a list", "# Title\n\n- one\n- two\n- three"],
    ["a code block", "```python\n" + "x = 1\n".repeat(12) + "```"],
  ])("is as tall as its row is estimated: %s", (_, content) => {
    installInPageRenderer(() => true);
    render(<MarkdownContent content={content} width={600} />);
    const box = within(screen.getByTestId("markdown-pending")).getByTestId("waiting-text");
    const row = estimateRowHeight({ id: "1", role: "assistant", content, timestamp: 0 }, 600);
    expect(parseFloat(box.style.height)).toBe(row - 54);
    expect(box.textContent).not.toMatch(/```|^#/m);
  });

  it("grows with its text and narrows with its width", () => {
    const short = waitingForm("Some words.", 600).height;
    const long = waitingForm("Some words. ".repeat(200), 600).height;
    const narrow = waitingForm("Some words. ".repeat(200), 300).height;
    expect(long).toBeGreaterThan(short);
    expect(narrow).toBeGreaterThan(long);
    // A long code block scrolls in its body: it grows no further.
    const code = (lines: number) => waitingForm("```\n" + "x\n".repeat(lines) + "```").height;
    expect(code(10)).toBeGreaterThan(code(2));
    expect(code(1_000)).toBe(code(100));
  });

  it("shows the beginning of a long line, never nothing", () => {
    installInPageRenderer(() => true);
    const content = "x".repeat(10_000_000);
    render(<MarkdownContent content={content} />);
    const shown = screen.getByTestId("waiting-text").textContent!;
    expect(shown.length).toBeGreaterThan(10_000);
    expect(shown.length).toBeLessThanOrEqual(20_000);
  });
});

describe("a run going on", () => {
  it("starts the render worker and keeps it until the run ends", async () => {
    const life = { made: 0, ended: 0 };
    const spawn = (): WorkerLike => {
      life.made++;
      return { onmessage: null, onerror: null, postMessage: () => {}, terminate: () => void life.ended++ };
    };
    setRenderClient(new RenderClient(spawn, { restMs: 20 }));
    const list = (isGenerating: boolean, messages: ChatMessage[] = []) => (
      <MessageList messages={messages} onGenerateFromPlan={() => {}} isGenerating={isGenerating} />
    );
    const { rerender } = render(list(false));
    expect(life.made).toBe(0);
    rerender(list(true));
    expect(life).toEqual({ made: 1, ended: 0 });
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(life).toEqual({ made: 1, ended: 0 });
    rerender(list(false));
    await waitFor(() => expect(life).toEqual({ made: 1, ended: 1 }));
  });
});
