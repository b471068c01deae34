// The page API the shell injects (shell/page_api.js), run against a stand-in transport.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { PageApi } from "./bridge";

const source = readFileSync(resolve(__dirname, "../../../shell/page_api.js"), "utf8").replace(
  "(window, LUMIVANE_BRIDGE_TOKEN, LUMIVANE_PAGE_CONFIG)",
  `(window, ${JSON.stringify("tok")}, ${JSON.stringify({ libraryBaseUrl: "http://127.0.0.1:9/lib/" })})`,
);

interface FakeWindow {
  webkit: { messageHandlers: { lumivane: { postMessage(text: string): Promise<string> } } };
  __lumivane?: PageApi & {
    _dispatch(event: string, payload: string): void;
    _dispatchBatch(batch: string): number;
  };
}

let posted: Array<Record<string, unknown>>;
let answer: (message: Record<string, unknown>) => Promise<string>;
let win: FakeWindow;

function install(target: FakeWindow) {
  new Function("window", source)(target);
}

beforeEach(() => {
  posted = [];
  answer = () => Promise.resolve(JSON.stringify({ ok: true, value: null }));
  win = {
    webkit: {
      messageHandlers: {
        lumivane: {
          postMessage(text: string) {
            const message = JSON.parse(text);
            posted.push(message);
            return answer(message);
          },
        },
      },
    },
  };
  install(win);
});

describe("invoke", () => {
  it("sends the name, the arguments and the window's token", async () => {
    answer = () => Promise.resolve(JSON.stringify({ ok: true, value: { id: "t1" } }));
    await expect(win.__lumivane!.invoke("load_tools", { softwareType: "revit" })).resolves.toEqual({ id: "t1" });
    await win.__lumivane!.invoke("is_first_run");
    expect(posted).toEqual([
      { cmd: "load_tools", args: { softwareType: "revit" }, token: "tok" },
      { cmd: "is_first_run", args: {}, token: "tok" },
    ]);
  });

  it("rejects with the error as a plain string", async () => {
    answer = () => Promise.resolve(JSON.stringify({ ok: false, error: "Command nope not found" }));
    const error = await win.__lumivane!.invoke("nope").catch((e: unknown) => e);
    expect(error).toBe("Command nope not found");
    answer = () => Promise.reject(new Error("Origin not allowed"));
    expect(await win.__lumivane!.invoke("x").catch((e: unknown) => e)).toBe("Origin not allowed");
  });

  it("leaves a call unsettled once the window has let go of its page", async () => {
    const gone = Object.assign(new Error("The object does not support the operation or argument."), {
      name: "InvalidAccessError",
    });
    answer = () => Promise.reject(gone);
    const settled = vi.fn();
    win.__lumivane!.invoke("refresh_access_token", { refreshToken: "r" }).then(settled, settled);
    answer = () => Promise.resolve(JSON.stringify({ ok: true, value: 1 }));
    // A later call that does get its answer settles first; the dropped one never does.
    await expect(win.__lumivane!.invoke("x")).resolves.toBe(1);
    await new Promise((done) => setTimeout(done, 0));
    expect(settled).not.toHaveBeenCalled();
  });

  it("marks raw bytes so the back-end can refuse them by key", async () => {
    await win.__lumivane!.invoke("save_tool", new Uint8Array([1, 2]));
    expect(posted).toEqual([{ cmd: "save_tool", bytes: true, token: "tok" }]);
  });

  it("refuses arguments that are not JSON without sending anything", async () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(typeof (await win.__lumivane!.invoke("x", cyclic).catch((e: unknown) => e))).toBe("string");
    expect(posted).toEqual([]);
  });
});

describe("listen", () => {
  it("delivers events to every handler and tells the shell once per event name", () => {
    const got: unknown[] = [];
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    const api = win.__lumivane!;
    const off1 = api.listen("deep-link-received", (m) => got.push(["a", m]));
    api.listen("deep-link-received", () => {
      throw new Error("one broken handler");
    });
    const off3 = api.listen("deep-link-received", (m) => got.push(["c", m.payload]));
    api._dispatch("deep-link-received", JSON.stringify("lumivane://x"));
    api._dispatch("other", "1");
    expect(got).toEqual([
      ["a", { event: "deep-link-received", payload: "lumivane://x" }],
      ["c", "lumivane://x"],
    ]);
    expect(posted).toEqual([{ cmd: "plugin:event|listen", args: { event: "deep-link-received" }, token: "tok" }]);
    expect(consoleError).toHaveBeenCalledTimes(1);
    consoleError.mockRestore();
    off1();
    off1();
    off3();
    api._dispatch("deep-link-received", JSON.stringify("lumivane://y"));
    expect(got).toHaveLength(2);
  });

  it("hands a frame's events to the listeners one at a time, in the order they were sent", () => {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    const api = win.__lumivane!;
    const heard: unknown[] = [];
    const names = ["claude:session-started", "claude:stream", "claude:session-ended"];
    for (const name of names) api.listen(name, (m) => heard.push([m.event, m.payload]));
    api.listen("claude:stream", (m) => {
      if ((m.payload as { n: number }).n === 1) throw new Error("one broken handler");
    });
    const sent: Array<[string, string]> = [
      ["claude:session-started", "null"],
      ["claude:stream", '{"n":1}'],
      ["nobody-listens", "1"],
      ["claude:stream", "not json"],
      ["claude:stream", '{"n":2}'],
      ["claude:stream", '{"n":3}'],
      ["claude:session-ended", '{"success":true}'],
    ];
    // It answers how long the listeners took, by which the shell sizes the next delivery.
    expect(api._dispatchBatch(JSON.stringify(sent.flat()))).toBeGreaterThanOrEqual(0);
    // The unreadable payload is reported and skipped; everything around it still arrives.
    expect(heard).toEqual([
      ["claude:session-started", null],
      ["claude:stream", { n: 1 }],
      ["claude:stream", { n: 2 }],
      ["claude:stream", { n: 3 }],
      ["claude:session-ended", { success: true }],
    ]);
    expect(consoleError).toHaveBeenCalledTimes(2);
    consoleError.mockRestore();
  });

  it("tells the shell when the last handler of an event is gone", () => {
    const off = win.__lumivane!.listen("log://log", () => {});
    off();
    expect(posted.map((m) => m.cmd)).toEqual(["plugin:event|listen", "plugin:event|unlisten"]);
  });
});

describe("the API object", () => {
  it("cannot be replaced by a page script and is installed once", async () => {
    const api = win.__lumivane;
    install(win);
    expect(win.__lumivane).toBe(api);
    expect(() => {
      "use strict";
      (win as { __lumivane?: unknown }).__lumivane = {};
    }).toThrow();
    expect(Object.isFrozen(api)).toBe(true);
    expect(api!.config).toEqual({ libraryBaseUrl: "http://127.0.0.1:9/lib/" });
    expect(Object.isFrozen(api!.config)).toBe(true);
    await api!.ready();
    expect(posted).toEqual([{ ready: true, token: "tok" }]);
  });

  it("is absent where the shell offers no transport", () => {
    const bare = {} as FakeWindow;
    install(bare);
    expect(bare.__lumivane).toBeUndefined();
  });
});
