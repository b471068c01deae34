import { afterEach, describe, expect, it, vi } from "vitest";
import { familyProbe, leaveOutMissingFamilies, splitFamilies, withoutMissingFamilies } from "./fontStack";

const TAILWIND_SANS =
  '-apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, "Helvetica Neue", "Noto Sans", Arial, sans-serif, "Apple Color Emoji", "Segoe UI Emoji", "Segoe UI Symbol", "Noto Color Emoji"';

describe("splitFamilies", () => {
  it.each([
    ["Roboto, sans-serif", ["Roboto", "sans-serif"]],
    ['  "Segoe UI" ,Arial,  serif ', ['"Segoe UI"', "Arial", "serif"]],
    ["'Odd, Name', \"Other, One\", monospace", ["'Odd, Name'", '"Other, One"', "monospace"]],
    ["", []],
  ])("%j", (list, families) => {
    expect(splitFamilies(list)).toEqual(families);
  });
});

const TAILWIND_MONO =
  'ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, "Liberation Mono", "Courier New", monospace';
const GENERIC = /^(sans-serif|serif|monospace|system-ui)$/i;

describe("withoutMissingFamilies", () => {
  it.each([
    ["none of the named families is installed", TAILWIND_SANS, [], "sans-serif"],
    ["one is", TAILWIND_SANS, ["Roboto"], "Roboto, sans-serif"],
    ["a quoted one is", TAILWIND_SANS, ['"Noto Sans"', "Arial"], '"Noto Sans", Arial, sans-serif'],
    ["a fallback after the generic family is", TAILWIND_SANS, ['"Noto Color Emoji"'], 'sans-serif, "Noto Color Emoji"'],
    ["the code font list, none installed", TAILWIND_MONO, [], "monospace"],
    ["the code font list, Apple's system font", TAILWIND_MONO, ["ui-monospace"], "ui-monospace, monospace"],
    ["the code font list, one installed", TAILWIND_MONO, ['"Liberation Mono"'], '"Liberation Mono", monospace'],
    ["every one is", "A, B, serif", ["A", "B"], undefined],
    ["a missing family after a generic one", "System-UI, Missing", [], "System-UI"],
    ["no generic family, some missing", "A, B, C", ["B"], "B"],
    ["no generic family, none installed", "A, B", [], undefined],
  ])("%s", (_, list, installed, shorter) => {
    const asked: string[] = [];
    const result = withoutMissingFamilies(list, (family) => {
      asked.push(family);
      return installed.includes(family);
    });
    expect(result).toBe(shorter);
    // Generic families are always there: never asked about, never left out.
    expect(asked).toEqual(splitFamilies(list).filter((f) => !GENERIC.test(f)));
  });
});

// A canvas whose text is as wide as the first family of its font that the "system" has, each
// family with its own width per character.
function fakeContext(widths: Record<string, number>): CanvasRenderingContext2D {
  const context = { font: "" } as { font: string; measureText(text: string): { width: number } };
  context.measureText = (text) => {
    const family = splitFamilies(context.font.replace(/^72px /, "")).find((f) => f in widths);
    return { width: (family ? widths[family] : 0) * text.length };
  };
  return context as unknown as CanvasRenderingContext2D;
}

describe("familyProbe", () => {
  const probe = familyProbe(fakeContext({ monospace: 10, serif: 12, Roboto: 11, "Mono Alike": 10, "Serif Alike": 12 }));
  it.each([
    ["a family that is missing", "Nowhere", false],
    ["a family with widths of its own", "Roboto", true],
    ["a family drawn as wide as the monospace one", "Mono Alike", true],
    ["a family drawn as wide as the serif one", "Serif Alike", true],
  ])("%s", (_, family, installed) => {
    expect(probe(family)).toBe(installed);
  });
});

describe("leaveOutMissingFamilies", () => {
  afterEach(() => {
    document.documentElement.style.removeProperty("--font-sans");
  });

  it("rewrites the root's list without the families the engine passes over", () => {
    document.documentElement.style.setProperty("--font-sans", 'Nowhere, "Roboto", sans-serif');
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(
      fakeContext({ monospace: 10, serif: 12, '"Roboto"': 11 }) as never,
    );
    leaveOutMissingFamilies(document.documentElement, "--font-sans");
    expect(document.documentElement.style.getPropertyValue("--font-sans")).toBe('"Roboto", sans-serif');
  });

  it("leaves the list as it is without a canvas to measure on", () => {
    document.documentElement.style.setProperty("--font-sans", "Nowhere, sans-serif");
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
    leaveOutMissingFamilies(document.documentElement, "--font-sans");
    expect(document.documentElement.style.getPropertyValue("--font-sans")).toBe("Nowhere, sans-serif");
  });
});
