import mermaid from "mermaid";
import { describe, expect, it } from "vitest";
import { DIAGRAM_SETTINGS, STYLE_KEYS } from "./diagramSettings";

const FLOWCHART = "graph TD\nA[Start] --> B[Done]";
const STYLED = {
  theme: "forest",
  themeVariables: { primaryColor: "#ff0000", fontFamily: "serif" },
  themeCSS: "* { animation: x 0.1s infinite; filter: blur(12px) }",
  darkMode: true,
  fontFamily: "serif",
  altFontFamily: "serif",
  fontSize: 40,
  look: "handDrawn",
  handDrawnSeed: 3,
};

// The configuration a diagram is drawn with, once its own has been read.
async function configFor(text: string) {
  mermaid.initialize({ ...DIAGRAM_SETTINGS, theme: "default" });
  await mermaid.parse(FLOWCHART);
  const plain = mermaid.mermaidAPI.getConfig();
  await mermaid.parse(text);
  return { plain, drawn: mermaid.mermaidAPI.getConfig() };
}

describe("a diagram's own configuration", () => {
  it.each([
    ["a directive", `%%{init: ${JSON.stringify(STYLED)}}%%\n${FLOWCHART}`],
    [
      "front matter",
      `---\nconfig:\n${Object.entries(STYLED)
        .map(([k, v]) => `  ${k}: ${JSON.stringify(v)}`)
        .join("\n")}\n---\n${FLOWCHART}`,
    ],
    ["a directive inside a diagram's own part", `%%{init: {"flowchart": ${JSON.stringify(STYLED)}}}%%\n${FLOWCHART}`],
  ])("sets no style through %s", async (_, text) => {
    const { plain, drawn } = await configFor(text);
    for (const key of STYLE_KEYS) {
      expect(drawn[key as keyof typeof drawn], key).toEqual(plain[key as keyof typeof plain]);
      expect(JSON.stringify(drawn.flowchart ?? {})).not.toContain(JSON.stringify(STYLED.themeCSS));
    }
    expect(drawn.securityLevel).toBe("strict");
  });

  it("sets what is not style", async () => {
    const { drawn } = await configFor(`%%{init: {"flowchart": {"curve": "step"}}}%%\n${FLOWCHART}`);
    expect(drawn.flowchart?.curve).toBe("step");
  });
});
