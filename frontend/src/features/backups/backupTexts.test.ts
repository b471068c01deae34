import { describe, expect, it } from "vitest";
import { backupTime, failureText } from "./backupTexts";

describe("backup texts", () => {
  it.each([
    ["Git commit failed: boom", "Git commit failed: boom"],
    ["", "fallback"], // git's empty answer for a commit with nothing new
    ["  \n", "fallback"],
    [new Error("an object"), "fallback"],
    [undefined, "fallback"],
  ])("failure %j shows %j", (error, shown) => {
    expect(failureText(error, "fallback")).toBe(shown);
  });

  it("writes a backup's time in US English, without the year", () => {
    const seconds = new Date(2025, 2, 5, 14, 7).getTime() / 1000;
    expect(backupTime(seconds).replace(/\s/g, " ")).toBe("Mar 5, 2:07 PM");
  });
});
