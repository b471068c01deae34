import { describe, expect, it } from "vitest";
import { installPageApiDouble, rejectWith } from "../test/pageApiDouble";
import { errorText, invoke, listen } from "./bridge";

describe("bridge", () => {
  it("rejects with a string when the page runs outside the program", async () => {
    // @ts-expect-error: a name outside the command map does not compile
    expect(await invoke("x").catch((e: unknown) => e)).toBe("The Lumivane page API is not available");
    expect(typeof listen("e", () => {})).toBe("function");
  });

  it("passes values through and keeps rejection texts as they came", async () => {
    installPageApiDouble({ ok: 42, bad: rejectWith("Failed to save tool: x") });
    // @ts-expect-error: a name outside the command map does not compile
    await expect(invoke<number>("ok")).resolves.toBe(42);
    // @ts-expect-error: a name outside the command map does not compile
    expect(await invoke("bad").catch((e: unknown) => e)).toBe("Failed to save tool: x");
  });

  // Checked when the tests are type-checked (npm run lint): each marked line must not compile.
  it("takes each command's arguments and answer from the command map", async () => {
    const api = installPageApiDouble({ has_unsaved_changes: true, open_folder_native: null });
    const changed: boolean = await invoke("has_unsaved_changes", { workspaceId: "w" });
    expect(changed).toBe(true);
    await invoke("restart_app").catch(() => {});
    // @ts-expect-error: a required argument is missing
    await invoke("has_unsaved_changes", {});
    // @ts-expect-error: an argument of the wrong type
    await invoke("open_folder_native", { path: 7 });
    // @ts-expect-error: the answer is a flag, not text
    const text: string = await invoke("has_unsaved_changes", { workspaceId: "w" });
    expect(text).toBe(true);
    expect(api.names()).toEqual([
      "has_unsaved_changes",
      "restart_app",
      "has_unsaved_changes",
      "open_folder_native",
      "has_unsaved_changes",
    ]);
  });

  it("turns any rejection into text", () => {
    expect(errorText("plain")).toBe("plain");
    expect(errorText(new Error("from error"))).toBe("from error");
    expect(errorText(7)).toBe("7");
  });
});
