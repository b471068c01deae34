import { describe, expect, it } from "vitest";
import { isolatedText, joinNotices, notice, ownWords } from "./noticeText";

const [FSI, PDI, PDF] = ["\u2068", "\u2069", "\u202c"];

describe("a notice's outside values", () => {
  it("are marked where they stand, those of a notice put into another kept", () => {
    const reason = notice`Failed to save: ${"disk full"}`;
    const built = joinNotices([notice`✅ Tool "${"Walls"}" saved`, notice`${reason} (${ownWords("twice")})`], "\n\n");
    expect(built.text).toBe('✅ Tool "Walls" saved\n\nFailed to save: disk full (twice)');
    expect(built.outside.map(([from, to]) => built.text.slice(from, to))).toEqual(["Walls", "disk full"]);
    expect(notice`nothing ${""} here`.outside).toEqual([]);
  });

  // As text (a placeholder): each line of a value isolated, what it leaves open closed first.
  it.each([
    ["plain", "Walls", `${FSI}Walls${PDI}`],
    ["an override", "Walls\u202e", `${FSI}Walls\u202e${PDF}${PDI}`],
    ["an embedding", "Walls\u202b", `${FSI}Walls\u202b${PDF}${PDI}`],
    ["an isolate", "Walls\u2067", `${FSI}Walls\u2067${PDI}${PDI}`],
    ["an override in an isolate", "a\u2067b\u202ec", `${FSI}a\u2067b\u202ec${PDF}${PDI}${PDI}`],
    ["an isolate's pop closes what it holds", "a\u2066b\u202ec\u2069d", `${FSI}a\u2066b\u202ec\u2069d${PDI}`],
    ["a pop of its own too many", "a\u2069\u202cb", `${FSI}a\u2069\u202cb${PDI}`],
    ["an embedding's pop inside an isolate", "\u202ba\u2067b\u202c", `${FSI}\u202ba\u2067b\u202c${PDI}${PDF}${PDI}`],
    ["two lines", "a\u202e\nb", `${FSI}a\u202e${PDF}${PDI}\n${FSI}b${PDI}`],
  ])("%s: %j", (_name, value, isolated) => {
    expect(isolatedText(value)).toBe(isolated);
  });
});
