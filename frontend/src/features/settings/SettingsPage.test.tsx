import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, it, type MockInstance, vi } from "vitest";
import { type Answer, installPageApiDouble, type PageApiDouble, rejectWith } from "../../test/pageApiDouble";
import type { ClaudeInstallation } from "./installations";
import { PAGE_VERSION } from "./pageVersion";
import { ClaudeInstallationPicker } from "./ClaudeInstallationPicker";
import { SettingsPage } from "./SettingsPage";

const first: ClaudeInstallation = {
  path: "/usr/bin/claude",
  version: "2.0.14",
  source: "which",
  installation_type: "System",
};
const second: ClaudeInstallation = {
  path: "/home/u/.local/bin/claude",
  version: null,
  source: "local-bin",
  installation_type: "System",
};

function deferred<T = unknown>() {
  let settle!: { resolve: (v: T) => void; reject: (e: unknown) => void };
  const promise = new Promise<T>((resolve, reject) => (settle = { resolve, reject }));
  return { promise, ...settle };
}

const BASE: Record<string, Answer> = {
  get_claude_binary_path: first.path,
  get_analytics_state: "enabled",
  list_claude_installations: [first, second],
  get_current_auth_mode: "managed",
  get_api_tokens: {},
};

let api: PageApiDouble;
let consoleError: MockInstance<typeof console.error>;

function start(overrides: Record<string, Answer> = {}) {
  api = installPageApiDouble({ ...BASE, ...overrides });
  render(<SettingsPage />);
  return userEvent.setup();
}

function section(title: string) {
  return screen.getByRole("region", { name: title });
}

function consoleTexts(): string[] {
  return consoleError.mock.calls.map((args) => String(args[0]));
}

beforeEach(() => {
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  consoleError.mockRestore();
});

describe("start", () => {
  it("shows the installation choice only when more than one installation was found", async () => {
    start();
    expect(await screen.findByRole("heading", { name: "Tool Generation" })).toBeInTheDocument();
    expect(screen.getByRole("checkbox", { name: "Help improve Lumivane" })).toBeChecked();
    expect(screen.getAllByRole("heading", { level: 2 }).map((h) => h.textContent)).toEqual([
      "Tool Generation",
      "Access Mode",
      "API Tokens",
      "Analytics",
      "About",
    ]);
  });

  it.each([
    ["one installation", { list_claude_installations: [first] }],
    ["no answer for the list", { list_claude_installations: null }],
  ])("has no Tool Generation section with %s", async (_, overrides) => {
    start(overrides);
    await waitFor(() => expect(screen.getByRole("checkbox", { name: "Help improve Lumivane" })).toBeChecked());
    expect(screen.queryByRole("heading", { name: "Tool Generation" })).toBeNull();
  });

  it("sets nothing when one of the three calls fails", async () => {
    start({ list_claude_installations: rejectWith("boom") });
    await waitFor(() => expect(consoleTexts()).toContain("Failed to initialize settings:"));
    expect(screen.queryByRole("heading", { name: "Tool Generation" })).toBeNull();
    // The analytics answer came, but is not used without the others.
    expect(screen.getByRole("checkbox", { name: "Help improve Lumivane" })).not.toBeChecked();
    expect(api.names()).toEqual(
      expect.arrayContaining(["get_analytics_state", "get_claude_binary_path", "list_claude_installations"]),
    );
  });
});

describe("Tool Generation", () => {
  it("shows the placeholder when the current path is not listed, and saves the one chosen", async () => {
    const user = start({ get_claude_binary_path: "/opt/elsewhere/claude", set_claude_binary_path: null });
    const select = await within(await findSection("Tool Generation")).findByRole("combobox");
    expect(select).toHaveValue("");
    expect(screen.getByRole("option", { name: "Choose Claude installation" })).toBeDisabled();
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual([
      "Choose Claude installation",
      "/usr/bin/claude (2.0.14) • which",
      "/home/u/.local/bin/claude  • local-bin",
    ]);
    expect(screen.queryByText("Path:")).toBeNull();

    await user.selectOptions(select, second.path);
    expect(api.callsOf("set_claude_binary_path")).toEqual([{ path: second.path }]);
    expect(select).toHaveValue(second.path);
    expect(within(section("Tool Generation")).getByText("System")).toBeInTheDocument();
    expect(within(section("Tool Generation")).getByText(second.path, { selector: ".font-mono" })).toBeInTheDocument();

    // Choosing the path already in use asks nothing more.
    await user.selectOptions(select, second.path);
    expect(api.callsOf("set_claude_binary_path")).toHaveLength(1);
  });

  it("goes back to the former installation when saving the choice fails", async () => {
    const user = start({ set_claude_binary_path: rejectWith("Claude binary path does not exist") });
    const select = await within(await findSection("Tool Generation")).findByRole("combobox");
    await waitFor(() => expect(select).toHaveValue(first.path));
    await user.selectOptions(select, second.path);
    await waitFor(() => expect(select).toHaveValue(first.path));
    expect(consoleTexts()).toContain("Failed to save Claude binary path:");
  });

  it("chooses the first installation when it is given no path", async () => {
    api = installPageApiDouble({ list_claude_installations: [first, second] });
    const onSelect = vi.fn();
    render(<ClaudeInstallationPicker selectedPath={null} onSelect={onSelect} />);
    expect(screen.getByTestId("installations-loading")).toBeInTheDocument();
    expect(await screen.findByRole("combobox")).toHaveValue(first.path);
    expect(onSelect.mock.calls).toEqual([[first]]);
    await userEvent.setup().selectOptions(screen.getByRole("combobox"), second.path);
    expect(screen.getByRole("combobox")).toHaveValue(second.path);
    expect(onSelect.mock.calls).toEqual([[first], [second]]);
  });

  it("offers a retry when its own list cannot be loaded", async () => {
    let calls = 0;
    const user = start({
      list_claude_installations: () => (++calls === 2 ? Promise.reject("discovery failed") : [first, second]),
    });
    const area = await findSection("Tool Generation");
    expect(await within(area).findByText("Failed to load Claude installations")).toBeInTheDocument();
    expect(consoleTexts()).toContain("Failed to load Claude installations:");
    await user.click(within(area).getByRole("button", { name: "Retry" }));
    expect(await within(area).findByRole("combobox")).toHaveValue(first.path);
  });
});

async function findSection(title: string) {
  return screen.findByRole("region", { name: title });
}

describe("Access Mode", () => {
  it("switches mode with a saving state and shows the set-up notice for byok", async () => {
    const saving = deferred();
    const user = start({ set_authentication_mode: () => saving.promise });
    const area = section("Access Mode");
    const managed = await within(area).findByRole("radio", { name: /Managed Mode/ });
    const byok = within(area).getByRole("radio", { name: /BYOK Mode/ });
    expect(managed).toHaveAttribute("aria-checked", "true");
    expect(within(managed).getByText("Current")).toBeInTheDocument();
    expect(within(area).queryByText("Setup Required")).toBeNull();

    await user.click(managed);
    expect(api.callsOf("set_authentication_mode")).toEqual([]);

    await user.click(byok);
    expect(api.callsOf("set_authentication_mode")).toEqual([{ mode: "byok" }]);
    expect(byok).toHaveAttribute("aria-checked", "true");
    expect(managed).toBeDisabled();
    expect(byok).toBeDisabled();
    expect(within(area).getByText("Saving...")).toBeInTheDocument();

    await act(async () => saving.resolve(null));
    expect(within(area).queryByText("Saving...")).toBeNull();
    expect(managed).toBeEnabled();
    expect(within(area).getByText("Setup Required")).toBeInTheDocument();
    expect(
      within(area).getByText("To use BYOK mode, you need to authenticate Claude Code in your terminal."),
    ).toBeInTheDocument();

    api.answer("plugin:opener|open_url", null);
    await user.click(within(area).getByRole("button", { name: "View Setup Instructions →" }));
    expect(api.callsOf("plugin:opener|open_url")[0].url).toMatch(
      /^https:\/\/[^/]+\/en\/docs\/claude-code\/quickstart$/,
    );
  });

  it("shows the former mode again when saving fails", async () => {
    const user = start({
      get_current_auth_mode: "byok",
      set_authentication_mode: rejectWith("Failed to save store: x"),
    });
    const area = section("Access Mode");
    await user.click(await within(area).findByRole("radio", { name: /Managed Mode/ }));
    expect(await within(area).findByText("Failed to update authentication mode")).toBeInTheDocument();
    expect(within(area).getByRole("radio", { name: /BYOK Mode/ })).toHaveAttribute("aria-checked", "true");
    expect(consoleTexts()).toContain("Failed to set auth mode:");
  });

  it("stays on managed and says so when the mode cannot be loaded", async () => {
    start({ get_current_auth_mode: rejectWith("store broken") });
    const area = section("Access Mode");
    expect(await within(area).findByText("Failed to load authentication settings")).toBeInTheDocument();
    expect(within(area).getByRole("radio", { name: /Managed Mode/ })).toHaveAttribute("aria-checked", "true");
    expect(consoleTexts()).toContain("Failed to load auth mode:");
  });
});

describe("API Tokens", () => {
  function tokenStore(initial: Record<string, string> = {}) {
    const tokens = { ...initial };
    return {
      tokens,
      answers: {
        get_api_tokens: () => ({ ...tokens }),
        set_api_token: ({ key, value }: Record<string, unknown>) => {
          tokens[String(key)] = String(value);
          return null;
        },
        delete_api_token: ({ key }: Record<string, unknown>) => {
          delete tokens[String(key)];
          return null;
        },
      } satisfies Record<string, Answer>,
    };
  }

  it("adds a trimmed token, reveals and hides it, and deletes it", async () => {
    const store = tokenStore();
    const user = start(store.answers);
    const area = section("API Tokens");
    expect(await within(area).findByText("No API tokens stored")).toBeInTheDocument();

    await user.click(within(area).getByRole("button", { name: "Add Token" }));
    expect(within(area).queryByRole("button", { name: "Add Token" })).toBeNull();
    await user.type(within(area).getByPlaceholderText("e.g., gemini_api_key"), "  gemini_api_key ");
    await user.type(within(area).getByPlaceholderText("Enter API token"), " AIzaSyExample1234 ");
    await user.click(within(area).getByRole("button", { name: "Save" }));

    expect(api.callsOf("set_api_token")).toEqual([{ key: "gemini_api_key", value: "AIzaSyExample1234" }]);
    const row = await within(area).findByText("gemini_api_key");
    expect(within(area).queryByPlaceholderText("e.g., gemini_api_key")).toBeNull();
    expect(within(area).getByText("AIza" + "•".repeat(9) + "1234")).toBeInTheDocument();

    await user.click(within(area).getByTitle("Show token"));
    expect(within(area).getByText("AIzaSyExample1234")).toBeInTheDocument();
    await user.click(within(area).getByTitle("Hide token"));
    expect(within(area).queryByText("AIzaSyExample1234")).toBeNull();

    await user.click(within(area).getByTitle("Show token"));
    await user.click(within(area).getByTitle("Delete token"));
    expect(api.callsOf("delete_api_token")).toEqual([{ key: "gemini_api_key" }]);
    await waitFor(() => expect(row).not.toBeInTheDocument());
    expect(within(area).getByText("No API tokens stored")).toBeInTheDocument();

    // Added again under the same name, it starts masked: the revealed mark went with the row.
    await user.click(within(area).getByRole("button", { name: "Add Token" }));
    await user.type(within(area).getByPlaceholderText("e.g., gemini_api_key"), "gemini_api_key");
    await user.type(within(area).getByPlaceholderText("Enter API token"), "short");
    await user.click(within(area).getByRole("button", { name: "Save" }));
    expect(await within(area).findByText("•••••")).toBeInTheDocument();
  });

  it.each([
    ["a blank name", "   ", "value"],
    ["a blank value", "name", "  "],
  ])("refuses %s without asking the back end", async (_, name, value) => {
    const user = start();
    const area = section("API Tokens");
    await user.click(await within(area).findByRole("button", { name: "Add Token" }));
    await user.type(within(area).getByPlaceholderText("e.g., gemini_api_key"), name);
    await user.type(within(area).getByPlaceholderText("Enter API token"), value);
    await user.click(within(area).getByRole("button", { name: "Save" }));
    expect(within(area).getByText("Both name and value are required")).toBeInTheDocument();
    expect(api.callsOf("set_api_token")).toEqual([]);

    await user.click(within(area).getByRole("button", { name: "Cancel" }));
    expect(within(area).queryByText("Both name and value are required")).toBeNull();
    await user.click(within(area).getByRole("button", { name: "Add Token" }));
    expect(within(area).getByPlaceholderText("e.g., gemini_api_key")).toHaveValue("");
    expect(within(area).getByPlaceholderText("Enter API token")).toHaveValue("");
  });

  it("shows each failure in the section", async () => {
    const user = start({
      get_api_tokens: { openai_api_key: "sk-12345678" },
      set_api_token: rejectWith("Failed to save store: disk full"),
      delete_api_token: rejectWith("Failed to save store: disk full"),
    });
    const area = section("API Tokens");
    await user.click(await within(area).findByRole("button", { name: "Add Token" }));
    await user.type(within(area).getByPlaceholderText("e.g., gemini_api_key"), "k");
    await user.type(within(area).getByPlaceholderText("Enter API token"), "v");
    await user.click(within(area).getByRole("button", { name: "Save" }));
    expect(await within(area).findByText("Failed to add API token")).toBeInTheDocument();
    // The form stays open with what was typed.
    expect(within(area).getByPlaceholderText("e.g., gemini_api_key")).toHaveValue("k");

    await user.click(within(area).getByRole("button", { name: "Cancel" }));
    await user.click(within(area).getByTitle("Delete token"));
    expect(await within(area).findByText("Failed to delete API token")).toBeInTheDocument();
    expect(within(area).getByText("openai_api_key")).toBeInTheDocument();
    expect(consoleTexts()).toEqual(expect.arrayContaining(["Failed to add API token:", "Failed to delete API token:"]));
  });

  it("says when the tokens cannot be loaded", async () => {
    start({ get_api_tokens: rejectWith("Failed to get store: x") });
    expect(await within(section("API Tokens")).findByText("Failed to load API tokens")).toBeInTheDocument();
    expect(consoleTexts()).toContain("Failed to load API tokens:");
  });
});

describe("Analytics", () => {
  it.each([
    ["unset", false],
    ["disabled", false],
    ["enabled", true],
  ])("shows %s as %s", async (state, on) => {
    start({ get_analytics_state: state });
    // The start has answered once the installation choice is shown.
    await screen.findByRole("heading", { name: "Tool Generation" });
    expect((screen.getByRole("checkbox", { name: "Help improve Lumivane" }) as HTMLInputElement).checked).toBe(on);
  });

  it("switches off and on, and stays on when switching off fails", async () => {
    const answer = deferred();
    const user = start({ set_analytics_state: () => answer.promise });
    const toggle = screen.getByRole("checkbox", { name: "Help improve Lumivane" });
    await waitFor(() => expect(toggle).toBeChecked());

    await user.click(toggle);
    expect(toggle).not.toBeChecked(); // shown at once, before the answer
    expect(api.callsOf("set_analytics_state")).toEqual([{ state: "disabled" }]);
    await act(async () => answer.resolve(null));
    expect(toggle).not.toBeChecked();

    api.answer("set_analytics_state", null);
    await user.click(toggle);
    expect(toggle).toBeChecked();
    expect(api.callsOf("set_analytics_state")[1]).toEqual({ state: "enabled" });

    api.answer("set_analytics_state", rejectWith("Failed to save store: x"));
    await user.click(toggle);
    await waitFor(() => expect(toggle).toBeChecked());
    expect(consoleTexts()).toContain("Failed to set analytics state:");
    expect(screen.getByText("Your privacy is protected")).toBeInTheDocument();
  });
});

describe("About", () => {
  it("checks, installs and offers the restart", async () => {
    const install = deferred();
    const user = start({
      check_for_updates: "0.3.0",
      download_and_install_update: () => install.promise,
      restart_app: null,
    });
    const area = section("About");
    expect(within(area).getByText(`Version ${PAGE_VERSION}`)).toBeInTheDocument();
    expect(within(area).queryByRole("button", { name: "Update" })).toBeNull();
    expect(localStorage.getItem("lastUpdateCheck")).toBeNull();

    const check = within(area).getByTitle("Check for updates");
    await user.click(check);
    expect(await within(area).findByText("v0.3.0 available")).toBeInTheDocument();
    expect(localStorage.getItem("lastUpdateCheck")).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);

    await user.click(within(area).getByTitle("Download and install update"));
    expect(within(area).getByText("Updating...")).toBeInTheDocument();
    expect(check).toBeDisabled();
    expect(within(area).getByTitle("Download and install update")).toBeDisabled();

    await act(async () => install.resolve(null));
    expect(check).toBeEnabled();
    await user.click(within(area).getByTitle("Restart to apply update"));
    expect(within(area).getByTitle("Restart to apply update")).toHaveTextContent("Restart");
    expect(api.names()).toContain("restart_app");
  });

  it("keeps an install failure on show, and a failed check changes nothing", async () => {
    const user = start({
      check_for_updates: "0.3.0",
      download_and_install_update: rejectWith("Failed to download and install update: signature mismatch"),
    });
    const area = section("About");
    await user.click(within(area).getByTitle("Check for updates"));
    await user.click(await within(area).findByTitle("Download and install update"));
    expect(
      await within(area).findByText("Failed to download and install update: signature mismatch"),
    ).toBeInTheDocument();
    expect(within(area).getByRole("button", { name: /Update/ })).toBeEnabled();
    expect(consoleTexts()).toContain("Failed to download and install update:");

    // A new check clears the shown error; when it fails the known version stays.
    api.answer("check_for_updates", rejectWith("Failed to check for updates: offline"));
    const before = localStorage.getItem("lastUpdateCheck");
    await user.click(within(area).getByTitle("Check for updates"));
    await waitFor(() => expect(consoleTexts()).toContain("Failed to check for updates:"));
    expect(within(area).queryByText(/signature mismatch/)).toBeNull();
    expect(within(area).getByText("v0.3.0 available")).toBeInTheDocument();
    expect(localStorage.getItem("lastUpdateCheck")).toBe(before);
  });

  it("opens its links in the system browser on the configured site", async () => {
    const user = start({ "plugin:opener|open_url": null });
    api.config = { websiteBaseUrl: "https://www.example.org/" };
    const area = section("About");
    for (const name of ["Help Center", "Terms of Use", "Privacy Policy"]) {
      await user.click(within(area).getByRole("link", { name }));
    }
    expect(api.callsOf("plugin:opener|open_url").map((a) => a.url)).toEqual([
      "https://www.example.org/docs/",
      "https://www.example.org/terms",
      "https://www.example.org/privacy",
    ]);

    api.answer("plugin:opener|open_url", rejectWith("no browser"));
    await user.click(within(area).getByRole("link", { name: "Help Center" }));
    await waitFor(() => expect(consoleTexts()).toContain("Failed to open URL:"));
  });
});

describe("page version", () => {
  it("is the build's version", () => {
    const root = resolve(import.meta.dirname, "../../../..");
    const pkg = JSON.parse(readFileSync(resolve(root, "frontend/package.json"), "utf8")) as { version: string };
    const cmake = readFileSync(resolve(root, "config/build_settings.cmake"), "utf8");
    expect(PAGE_VERSION).toBe(pkg.version);
    expect(cmake).toContain(`set(LUMIVANE_VERSION "${PAGE_VERSION}"`);
  });
});
