import { describe, expect, it } from "vitest";
import { installPageApiDouble, rejectWith } from "../test/pageApiDouble";
import { errorText, invoke, listen } from "./bridge";

describe("bridge", () => {
  it("rejects with a string when the page runs outside the program", async () => {
    expect(await invoke("x").catch((e: unknown) => e)).toBe("The Lumivane page API is not available");
    expect(typeof listen("e", () => {})).toBe("function");
  });

  it("passes values through and keeps rejection texts as they came", async () => {
    installPageApiDouble({ ok: 42, bad: rejectWith("Failed to save tool: x") });
    await expect(invoke<number>("ok")).resolves.toBe(42);
    expect(await invoke("bad").catch((e: unknown) => e)).toBe("Failed to save tool: x");
  });

  it("turns any rejection into text", () => {
    expect(errorText("plain")).toBe("plain");
    expect(errorText(new Error("from error"))).toBe("from error");
    expect(errorText(7)).toBe("7");
  });
});
