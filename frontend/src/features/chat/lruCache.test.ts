import { describe, expect, it } from "vitest";
import { LruCache } from "./lruCache";

describe("the cache of renderings", () => {
  const cache = () => new LruCache<string>(10, (_, value) => value.length);

  it("forgets the least recently used past its weight", () => {
    const kept = cache();
    kept.set("a", "aaaa");
    kept.set("b", "bbbb");
    expect(kept.get("a")).toBe("aaaa");
    kept.set("c", "cccc");
    expect([kept.get("a"), kept.get("b"), kept.get("c")]).toEqual(["aaaa", undefined, "cccc"]);
  });

  it("keeps an entry heavier than its weight alone, until the next", () => {
    const kept = cache();
    kept.set("a", "aaaa");
    kept.set("heavy", "h".repeat(50));
    expect([kept.get("a"), kept.get("heavy")]).toEqual([undefined, "h".repeat(50)]);
    kept.set("b", "bbbb");
    expect([kept.get("heavy"), kept.get("b")]).toEqual([undefined, "bbbb"]);
  });
});
