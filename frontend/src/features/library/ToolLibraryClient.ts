import { libraryCatalogUrl } from "../../lib/pageConfig";
import { checkedCatalog, isPlainFolderName, type Catalog, type CatalogItem } from "./catalogShape";

export type { Catalog, CatalogItem } from "./catalogShape";

export interface LibraryTool extends CatalogItem {
  software_type: string;
}

// The library's repository on the code-hosting site; "View" opens a tool's folder there.
const CODE_HOST = "https://github.com";
const LIBRARY_REPOSITORY = "/lumivane-tools/public-tool-library";

// How much the page reads of the catalogue, and for how long it waits for all of it. The real
// catalogue is a small fraction of the size; a mirror that answers with far more, or drips, or
// never answers, ends in the view's error state instead of a window that fills its memory or
// shows "Loading library..." for good.
export interface CatalogLimits {
  maxBytes: number;
  timeoutMs: number;
}
export const CATALOG_LIMITS: CatalogLimits = { maxBytes: 8 * 1024 * 1024, timeoutMs: 20_000 };

// A failure to read the library, with a message meant for the user (the view shows it as it is).
// `retryable`: whether asking again soon may help; a catalogue that is too large or unreadable,
// or a mirror that did not answer in time, will most likely do the same again straight away.
export class LibraryError extends Error {
  constructor(
    message: string,
    readonly retryable = false,
  ) {
    super(message);
    this.name = "LibraryError";
  }
}

const TIMED_OUT = "The library did not answer in time. Check your connection and try again.";
const TOO_LARGE = "The library's catalogue is too large to read.";
const UNREADABLE = "The library's catalogue could not be read.";
const UNREACHABLE = "Could not reach the library. Check your connection and try again.";

export class ToolLibraryClient {
  private static instance: ToolLibraryClient | undefined;

  static getInstance(): ToolLibraryClient {
    ToolLibraryClient.instance ??= new ToolLibraryClient();
    return ToolLibraryClient.instance;
  }

  constructor(private readonly limits: CatalogLimits = CATALOG_LIMITS) {}

  // The catalogue lies beside the tools at the library's base address (a build setting the
  // shell hands to the page, overridable at run time).
  async getCatalog(force = false): Promise<Catalog> {
    try {
      let url = libraryCatalogUrl();
      if (force) url += `?t=${Date.now()}`;
      const catalog = checkedCatalog(parseJson(await this.fetchText(url)));
      if (!catalog) throw new LibraryError(UNREADABLE);
      return catalog;
    } catch (error) {
      console.error("Failed to fetch library catalog:", error);
      throw error;
    }
  }

  async getTools(force = false): Promise<LibraryTool[]> {
    const catalog = await this.getCatalog(force);
    return Object.entries(catalog.tools).flatMap(([software, items]) =>
      items.map((item) => ({ ...item, software_type: software })),
    );
  }

  // The folder and software key come from the catalogue: each must be one plain folder name,
  // and is percent-encoded as one segment of the address.
  getToolGithubUrl(tool: LibraryTool): string {
    if (!isPlainFolderName(tool.software_type) || !isPlainFolderName(tool.folder)) {
      throw new Error(
        `Not a folder of the library: ${JSON.stringify(tool.software_type)}/${JSON.stringify(tool.folder)}`,
      );
    }
    const segments = [tool.software_type, tool.folder].map(encodeURIComponent).join("/");
    return `${CODE_HOST}${LIBRARY_REPOSITORY}/tree/main/tools/${segments}`;
  }

  // The body as text, read as it streams in and given up on past the size or time limit; the
  // request is aborted then, so the connection is not read to its end in the background.
  private async fetchText(url: string): Promise<string> {
    const controller = new AbortController();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const deadline = new Promise<never>((_, reject) => {
      timer = setTimeout(() => {
        controller.abort();
        reject(new LibraryError(TIMED_OUT));
      }, this.limits.timeoutMs);
    });
    deadline.catch(() => {});
    // The deadline holds even where an aborted request does not end the wait on it.
    const beforeDeadline = <T>(step: Promise<T>) => Promise.race([step, deadline]);
    try {
      let response: Response;
      try {
        response = await beforeDeadline(fetch(url, { signal: controller.signal }));
      } catch (error) {
        if (error instanceof LibraryError) throw error;
        throw new LibraryError(UNREACHABLE, true);
      }
      if (!response.ok) throw new LibraryError(`Failed to fetch catalog: ${response.status}`, true);
      const declared = Number(response.headers.get("Content-Length") ?? NaN);
      if (declared > this.limits.maxBytes) throw new LibraryError(TOO_LARGE);
      return await this.readBody(response, beforeDeadline);
    } finally {
      clearTimeout(timer);
      controller.abort();
    }
  }

  private async readBody(response: Response, beforeDeadline: <T>(step: Promise<T>) => Promise<T>): Promise<string> {
    if (!response.body) {
      const text = await beforeDeadline(response.text());
      if (text.length > this.limits.maxBytes) throw new LibraryError(TOO_LARGE);
      return text;
    }
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    const parts: string[] = [];
    let total = 0;
    try {
      for (;;) {
        let chunk: ReadableStreamReadResult<Uint8Array>;
        try {
          chunk = await beforeDeadline(reader.read());
        } catch (error) {
          if (error instanceof LibraryError) throw error;
          throw new LibraryError(UNREACHABLE, true);
        }
        if (chunk.done) break;
        total += chunk.value.byteLength;
        if (total > this.limits.maxBytes) throw new LibraryError(TOO_LARGE);
        parts.push(decoder.decode(chunk.value, { stream: true }));
      }
    } catch (error) {
      reader.cancel().catch(() => {});
      throw error;
    }
    parts.push(decoder.decode());
    return parts.join("");
  }
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    throw new LibraryError(UNREADABLE);
  }
}
