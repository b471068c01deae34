import { describe, expect, it } from "vitest";
import { maskToken } from "./maskToken";

describe("maskToken", () => {
  it.each([
    ["", ""],
    ["abcdefgh", "••••••••"],
    ["abcdefghi", "abcd•fghi"],
    ["sk-1234567890abcdefghijklmnopqrstuvwxyzAB", "sk-1" + "•".repeat(33) + "yzAB"],
  ])("masks %j as %j", (value, masked) => {
    expect(maskToken(value)).toBe(masked);
  });

  it("keeps the length of a 40-character token and shows only its ends", () => {
    const token = "0123456789".repeat(4);
    expect(maskToken(token)).toBe("0123" + "•".repeat(32) + "6789");
    expect(Array.from(maskToken(token))).toHaveLength(40);
  });

  it("never cuts a character outside the basic plane in half", () => {
    expect(maskToken("🔑🔑🔑🔑x🔒🔒🔒🔒")).toBe("🔑🔑🔑🔑•🔒🔒🔒🔒");
  });
});
