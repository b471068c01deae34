// The catalogue read over real HTTP from a library on loopback: sizes, time limits, failures and
// malformed catalogues, as the client answers them and as the view shows them.
import { QueryClientProvider } from "@tanstack/react-query";
import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createQueryClient } from "../../lib/queryClient";
import { installPageApiDouble, type PageApiDouble } from "../../test/pageApiDouble";
import { LibraryView } from "./LibraryView";
import { LibraryError, ToolLibraryClient, type LibraryTool } from "./ToolLibraryClient";

type Handler = (request: IncomingMessage, response: ServerResponse) => void;

// One loopback server per test; its handler is set by the test. The page's origin is not the
// server's, so it answers with the CORS header the real CDN sends (and, for the test document,
// which asks before every request from another origin, a preflight).
let server: Server;
let handle: Handler;
let base: string;
let api: PageApiDouble;
const open = new Set<ServerResponse>();

beforeEach(async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  // The test document has no layout: the view gets a window's height and width.
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(600);
  vi.spyOn(HTMLElement.prototype, "offsetWidth", "get").mockReturnValue(800);
  handle = (_, response) => json(response, { tools: {} });
  server = createServer((request, response) => {
    open.add(response);
    response.on("close", () => open.delete(response));
    if (request.method === "OPTIONS") {
      response.writeHead(204, { "Access-Control-Allow-Origin": "*" });
      response.end();
    } else handle(request, response);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/lib/`;
  api = installPageApiDouble({ clone_library_tool: null, load_all_tools: [] });
  api.config = { libraryBaseUrl: base };
});

afterEach(async () => {
  for (const response of open) response.destroy();
  await new Promise((resolve) => server.close(resolve));
});

function json(response: ServerResponse, value: unknown) {
  const body = typeof value === "string" ? value : JSON.stringify(value);
  response.writeHead(200, { "Content-Type": "application/json", "Access-Control-Allow-Origin": "*" });
  response.end(body);
}

// A short time limit only where the test is about it: a loaded machine may take longer
// than that to answer even a quick local server.
const SHORT_TIMEOUT_MS = 400;
const LIMITS = { maxBytes: 64 * 1024, timeoutMs: 20_000 };
const client = (timeoutMs = LIMITS.timeoutMs) => new ToolLibraryClient({ ...LIMITS, timeoutMs });

async function failure(promise: Promise<unknown>): Promise<string> {
  const error = await promise.then(
    () => undefined,
    (e: unknown) => e,
  );
  expect(error).toBeInstanceOf(LibraryError);
  return (error as Error).message;
}

const TIMED_OUT = "The library did not answer in time. Check your connection and try again.";
const TOO_LARGE = "The library's catalogue is too large to read.";
const UNREADABLE = "The library's catalogue could not be read.";
const UNREACHABLE = "Could not reach the library. Check your connection and try again.";

describe("reading the catalogue over HTTP", () => {
  it("reads a catalogue within the limits, keys in order, with the software added", async () => {
    const tools = Array.from({ length: 300 }, (_, i) => ({
      name: `Tool ${i}`,
      description: "Does a thing",
      folder: `tool-${i}`,
      updated_at: "2025-01-01",
    }));
    let asked = "";
    handle = (request, response) => {
      asked = request.url ?? "";
      json(response, { tools: { rhino: tools.slice(0, 100), blender: tools.slice(100) } });
    };
    const shown = await client().getTools();
    expect(asked).toBe("/lib/catalog.json");
    expect(shown).toHaveLength(300);
    expect(shown[0]).toMatchObject({ folder: "tool-0", software_type: "rhino" });
    expect(shown[100]).toMatchObject({ folder: "tool-100", software_type: "blender" });
  });

  it("stops reading a body past the size limit and closes the connection", async () => {
    let written = 0;
    let closed = false;
    handle = (_, response) => {
      // No length given: the size only shows as the body streams in.
      response.writeHead(200, { "Content-Type": "application/json", "Access-Control-Allow-Origin": "*" });
      response.on("close", () => (closed = true));
      const chunk = Buffer.alloc(16 * 1024, " ");
      const more = () => {
        while (!closed && written < 200 * 1024 * 1024) {
          written += chunk.length;
          if (!response.write(chunk)) return void response.once("drain", more);
        }
        response.end();
      };
      response.write("[");
      more();
    };
    expect(await failure(client().getTools())).toBe(TOO_LARGE);
    await vi.waitFor(() => expect(closed).toBe(true));
    expect(written).toBeLessThan(50 * 1024 * 1024);
  });

  it("refuses a body whose declared length is past the limit without reading it", async () => {
    handle = (_, response) => {
      response.writeHead(200, {
        "Content-Type": "application/json",
        "Access-Control-Allow-Origin": "*",
        "Content-Length": String(LIMITS.maxBytes + 1),
      });
      response.write("{");
    };
    expect(await failure(client().getTools())).toBe(TOO_LARGE);
  });

  it.each<[string, Handler]>([
    ["never answers", () => {}],
    [
      "answers the headers and never the body",
      (_, response) => {
        response.writeHead(200, { "Access-Control-Allow-Origin": "*" });
        response.write('{"tools":');
      },
    ],
    [
      "drips the body a byte at a time",
      (_, response) => {
        response.writeHead(200, { "Access-Control-Allow-Origin": "*" });
        const body = JSON.stringify({ tools: {} }) + " ".repeat(10_000);
        let at = 0;
        const timer = setInterval(() => {
          if (at < body.length) response.write(body[at++]);
          else response.end();
        }, 20);
        response.on("close", () => clearInterval(timer));
      },
    ],
  ])("gives up on a library that %s", async (_, handler) => {
    handle = handler;
    expect(await failure(client(SHORT_TIMEOUT_MS).getTools())).toBe(TIMED_OUT);
  });

  it.each<[string, number, string, string]>([
    ["an error status", 503, "no", "Failed to fetch catalog: 503"],
    ["text that is not JSON", 200, "<html>maintenance</html>", UNREADABLE],
    ["JSON that is not an object", 200, "[1, 2]", UNREADABLE],
    ["JSON null", 200, "null", UNREADABLE],
    ["a cut-off body", 200, '{"tools": {"blender": [', UNREADABLE],
  ])("answers %s with a message for the user", async (_, status, body, message) => {
    handle = (_, response) => {
      response.writeHead(status, { "Access-Control-Allow-Origin": "*" });
      response.end(body);
    };
    expect(await failure(client().getTools())).toBe(message);
  });

  it("answers a library that cannot be reached with a message for the user", async () => {
    await new Promise((resolve) => server.close(resolve));
    expect(await failure(client().getTools())).toBe(UNREACHABLE);
  });
});

describe("the view over HTTP", () => {
  function renderView(timeoutMs?: number) {
    vi.spyOn(ToolLibraryClient, "getInstance").mockReturnValue(client(timeoutMs));
    return render(
      <QueryClientProvider client={createQueryClient()}>
        <LibraryView />
      </QueryClientProvider>,
    );
  }

  it("leaves the loading state for the error state when the library never answers", async () => {
    handle = () => {};
    renderView(SHORT_TIMEOUT_MS);
    expect(screen.getByText("Loading library...")).toBeInTheDocument();
    await screen.findByText("Failed to Load Library");
    expect(screen.getByText(TIMED_OUT)).toBeInTheDocument();
    handle = (_, response) =>
      json(response, { tools: { blender: [{ name: "Purge", description: "", folder: "purge", updated_at: "" }] } });
    await userEvent.click(screen.getByRole("button", { name: "Try Again" }));
    await screen.findByText("1 tool found");
  });

  it("shows a catalogue that is not JSON in the user's words, not the script engine's", async () => {
    handle = (_, response) => json(response, "{ tools: oops }");
    renderView();
    await screen.findByText("Failed to Load Library");
    expect(screen.getByText(UNREADABLE)).toBeInTheDocument();
  });

  it("draws the good entries of a catalogue with entries of every wrong shape", async () => {
    const good = (folder: string) => ({ name: folder, description: "ok", folder, updated_at: "2025-01-01" });
    handle = (_, response) =>
      json(response, {
        tools: {
          blender: [
            good("first"),
            { ...good("object-name"), name: { text: "x" } },
            { ...good("object-description"), description: { text: "x" } },
            { ...good("number-date"), updated_at: 5 },
            { ...good("string-dependencies"), dependencies: "helpers.py" },
            { description: "no name or folder" },
            null,
            "a string",
            [good("nested")],
            { ...good("../../.."), name: "Escapes" },
            good("first"),
          ],
          rhino: "not a list",
          sketchup: { 0: good("keyed") },
          revit: [good("last")],
        },
      });
    renderView();
    await screen.findByText("5 tools found");
    const titles = screen.getAllByTestId("library-tool-card").map((c) => within(c).getByRole("heading").textContent);
    expect(titles).toEqual(["first", "object-description", "number-date", "string-dependencies", "last"]);
  });
});

describe("the address of a tool's folder", () => {
  const tool = (software_type: string, folder: string): LibraryTool => ({
    software_type,
    folder,
    name: "x",
    description: "",
    updated_at: "",
  });
  const lib = "https://github.com/lumivane-tools/public-tool-library/tree/main/tools/";

  it.each([
    ["blender", "batch-rename", `${lib}blender/batch-rename`],
    ["blender", "a b#c?d%e", `${lib}blender/a%20b%23c%3Fd%25e`],
    ["rhino", "Ünïcode…", `${lib}rhino/%C3%9Cn%C3%AFcode%E2%80%A6`],
    ["revit", "..x", `${lib}revit/..x`],
  ])("%s/%s", (software, folder, url) => {
    expect(client().getToolGithubUrl(tool(software, folder))).toBe(url);
  });

  it.each([
    ["blender", ""],
    ["blender", "."],
    ["blender", ".."],
    ["blender", "../../.."],
    ["blender", "a/b"],
    ["blender", "a\\b"],
    ["blender", "a\0b"],
    ["blender", "é".repeat(128)],
    ["blender", "\uD800"],
    ["..", "tool"],
    ["a/b", "tool"],
  ])("refuses %j/%j", (software, folder) => {
    expect(() => client().getToolGithubUrl(tool(software, folder))).toThrow();
  });
});
