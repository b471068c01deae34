import { QueryClientProvider } from "@tanstack/react-query";
import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { createQueryClient } from "../lib/queryClient";
import { useStore } from "../lib/store";
import { AUTH_TOKENS_KEY } from "../lib/webStorage";
import { installPageApiDouble, rejectWith, type PageApiDouble } from "../test/pageApiDouble";
import { AppRoot } from "./AppRoot";
import { askFirstScreenAhead } from "./firstScreen";
import { InstallOverlay } from "./InstallOverlay";
import { UserMenu } from "./UserMenu";

let api: PageApiDouble;
beforeEach(() => {
  api = installPageApiDouble({
    log_to_terminal: null,
    check_claude_installed: true,
    "plugin:deep-link|get_current": null,
    "plugin:app|version": "0.2.2",
    "plugin:os|platform": "linux",
    "plugin:opener|open_url": null,
    get_claude_binary_path: "/usr/bin/claude",
    is_first_run: true,
    get_analytics_state: "unset",
    set_authentication_mode: null,
    set_analytics_consent: null,
    send_analytics_event: null,
    check_for_updates: null,
    handle_auth_callback: { access_token: "AT", id_token: "ID", refresh_token: "RT" },
    refresh_access_token: { access_token: "AT2", id_token: "ID", refresh_token: "RT" },
    decode_user_from_token: { id: "u1", email: "ada@example.test", name: "Ada Lovelace" },
    logout: "https://auth.test/logout",
    open_settings_window: null,
  });
  for (const level of ["info", "warn", "error", "log"] as const) vi.spyOn(console, level).mockImplementation(() => {});
  performance.clearMarks();
});

function start() {
  return render(
    <QueryClientProvider client={createQueryClient()}>
      <AppRoot />
    </QueryClientProvider>,
  );
}

describe("AppRoot", () => {
  it("a fresh user sees the sign-in screen; the first screen is marked once", async () => {
    start();
    expect(screen.getByRole("button", { name: "Log In / Sign Up" })).toBeInTheDocument();
    await vi.waitFor(() => expect(api.callsOf("get_claude_binary_path")).toHaveLength(1));
    await vi.waitFor(() => expect(performance.getEntriesByName("lumivane-first-paint")).toHaveLength(1));
    expect(api.callsOf("send_analytics_event")).toEqual([]);
    expect(api.callsOf("install_claude_code")).toEqual([]);
  });

  it("a sign-in link from a second start shows the tabs and asks for consent; the choice is stored", async () => {
    start();
    await vi.waitFor(() => expect(api.listenerCount("deep-link-received")).toBe(1));
    act(() => api.emit("deep-link-received", "lumivane://auth/callback?code=C1"));
    const tabs = await screen.findAllByRole("tab");
    expect(tabs.map((t) => t.textContent)).toEqual(["My Tools", "Generate", "Library"]);
    expect(await screen.findByText("Help Improve Lumivane")).toBeInTheDocument();
    expect(api.callsOf("handle_auth_callback")).toEqual([{ code: "C1" }]);
    const logged = JSON.stringify(api.callsOf("log_to_terminal"));
    expect(logged).toContain("Received from single instance: lumivane://auth/callback?code=<redacted>");
    expect(logged).not.toContain("C1");
    expect(api.callsOf("set_authentication_mode")).toEqual([{ mode: "managed" }]);
    await userEvent.click(screen.getByRole("button", { name: "No Thanks" }));
    expect(screen.queryByText("Help Improve Lumivane")).toBeNull();
    expect(api.callsOf("set_analytics_consent")).toEqual([{ enabled: false }]);
  });

  it("a signed-in user who already chose sees no dialog and the launch is reported", async () => {
    localStorage.setItem(AUTH_TOKENS_KEY, JSON.stringify({ access_token: "AT", id_token: "ID", refresh_token: "RT" }));
    api.answer("is_first_run", false);
    api.answer("get_analytics_state", "disabled");
    api.storeFile.settings = { authMode: "managed" };
    start();
    await screen.findByRole("tablist");
    await vi.waitFor(() => expect(api.callsOf("send_analytics_event")).toHaveLength(1));
    const [launch] = api.callsOf("send_analytics_event");
    expect(launch.category).toBe("app_launch");
    expect(JSON.parse(launch.label as string)).toMatchObject({
      version: "0.2.2",
      platform: "linux",
      claudePath: "/usr/bin/claude",
      userId: "u1",
    });
    expect(api.callsOf("refresh_access_token")).toEqual([{ refreshToken: "RT" }]);
    expect(screen.queryByText("Help Improve Lumivane")).toBeNull();
    expect(api.callsOf("set_authentication_mode")).toEqual([]);
    // The chain: dependencies, then sign-in, then refresh, then first run.
    const order = [
      "check_claude_installed",
      "decode_user_from_token",
      "refresh_access_token",
      "get_claude_binary_path",
    ];
    const names = api.names();
    expect(order.map((n) => names.indexOf(n))).toEqual([...order.map((n) => names.indexOf(n))].sort((a, b) => a - b));
  });

  it("a user without a name must complete the profile", async () => {
    localStorage.setItem(AUTH_TOKENS_KEY, JSON.stringify({ access_token: "AT", id_token: "ID" }));
    api.answer("decode_user_from_token", { id: "u1", email: "ada@example.test", name: "  " });
    start();
    expect(await screen.findByText("Complete Your Profile")).toBeInTheDocument();
  });

  it("the start's links are routed; Claude Code missing shows the installer", async () => {
    api.answer("plugin:deep-link|get_current", ["lumivane://auth/callback?code=START"]);
    let finish: (v: unknown) => void = () => {};
    api.answer("check_claude_installed", false);
    api.answer("install_claude_code", () => new Promise((resolve) => (finish = resolve)));
    start();
    expect(await screen.findByText("Installing Dependencies")).toBeInTheDocument();
    expect(screen.getByText("Installing Claude Code...")).toBeInTheDocument();
    await vi.waitFor(() => expect(api.callsOf("handle_auth_callback")).toEqual([{ code: "START" }]));
    await act(async () => finish("done"));
    expect(await screen.findByText("Installation Failed")).toBeInTheDocument();
    expect(
      screen.getByText("Installation completed but Claude Code was not found. Please restart the application."),
    ).toBeInTheDocument();
  });

  it("a returning user sees neither screen until the stored sign-in has been read, then the tools", async () => {
    localStorage.setItem(AUTH_TOKENS_KEY, JSON.stringify({ access_token: "AT", id_token: "ID" }));
    api.answer("is_first_run", false);
    api.storeFile.settings = { authMode: "managed" };
    let decoded: (v: unknown) => void = () => {};
    api.answer("decode_user_from_token", () => new Promise((resolve) => (decoded = resolve)));
    start();
    await vi.waitFor(() => expect(api.callsOf("decode_user_from_token")).toHaveLength(1));
    expect(screen.queryByRole("button", { name: "Log In / Sign Up" })).toBeNull();
    expect(screen.queryByRole("tablist")).toBeNull();
    expect(performance.getEntriesByName("lumivane-first-paint")).toHaveLength(0);
    await act(async () => decoded({ id: "u1", email: "ada@example.test", name: "Ada Lovelace" }));
    expect(await screen.findByRole("tablist")).toBeInTheDocument();
    await vi.waitFor(() => expect(performance.getEntriesByName("lumivane-first-paint")).toHaveLength(1));
  });

  it.each([
    ["with an ID token both dialogs are shown", { access_token: "AT2", id_token: "ID", refresh_token: "RT" }, true],
    [
      "when the refreshed sign-in has no ID token the consent still comes",
      { access_token: "AT2", refresh_token: "RT" },
      false,
    ],
  ])("a new user without a name: %s", async (_, refreshed, profileShown) => {
    localStorage.setItem(AUTH_TOKENS_KEY, JSON.stringify({ access_token: "AT", id_token: "ID", refresh_token: "RT" }));
    api.answer("decode_user_from_token", { id: "u1", email: "ada@example.test", name: " " });
    api.answer("refresh_access_token", refreshed);
    start();
    expect(await screen.findByText("Help Improve Lumivane")).toBeInTheDocument();
    await vi.waitFor(() => expect(api.callsOf("refresh_access_token")).toHaveLength(1));
    expect(screen.queryByText("Complete Your Profile") !== null).toBe(profileShown);
  });

  it("a profile that cannot be sent for want of an ID token is said once, not on every render", async () => {
    localStorage.setItem(AUTH_TOKENS_KEY, JSON.stringify({ access_token: "AT", id_token: "ID", refresh_token: "RT" }));
    api.answer("decode_user_from_token", { id: "u1", email: "ada@example.test", name: " " });
    api.answer("refresh_access_token", { access_token: "AT2", refresh_token: "RT" });
    start();
    expect(await screen.findByText("Help Improve Lumivane")).toBeInTheDocument();
    await vi.waitFor(() => expect(api.callsOf("refresh_access_token")).toHaveLength(1));
    for (const view of ["library", "mytools", "library", "mytools"] as const) {
      act(() => useStore.getState().setCurrentView(view));
    }
    const said = vi
      .mocked(console.warn)
      .mock.calls.filter(([text]) => text === "No ID token available for profile update");
    expect(said).toHaveLength(1);
    expect(screen.queryByText("Complete Your Profile")).toBeNull();
  });

  it("a sign-in link that fails while signed in is not shown on the sign-in screen after a sign-out", async () => {
    localStorage.setItem(AUTH_TOKENS_KEY, JSON.stringify({ access_token: "AT", id_token: "ID", refresh_token: "RT" }));
    api.answer("handle_auth_callback", rejectWith("PKCE verifier not found. Please restart the login flow."));
    start();
    await screen.findByRole("tablist");
    await vi.waitFor(() => expect(api.listenerCount("deep-link-received")).toBe(1));
    act(() => api.emit("deep-link-received", "lumivane://auth/callback?code=OLD"));
    await vi.waitFor(() => expect(JSON.stringify(api.callsOf("log_to_terminal"))).toContain("Authentication failed"));
    await act(() => useStore.getState().logout());
    await screen.findByRole("button", { name: "Log In / Sign Up" });
    expect(screen.queryByRole("alert")).toBeNull();
    // A sign-in started from the sign-in screen that fails still says why.
    act(() => api.emit("deep-link-received", "lumivane://auth/callback?code=NEW"));
    expect(await screen.findByRole("alert")).toHaveTextContent("PKCE verifier not found.");
  });

  it("a start's sign-in link that fails while the stored sign-in is read is gone once it is restored", async () => {
    localStorage.setItem(AUTH_TOKENS_KEY, JSON.stringify({ access_token: "AT", id_token: "ID", refresh_token: "RT" }));
    api.answer("handle_auth_callback", rejectWith("Token exchange failed: invalid_grant"));
    api.answer("plugin:deep-link|get_current", ["lumivane://auth/callback?code=OLD"]);
    // The stored sign-in is restored only after the link has failed.
    let installed: (yes: boolean) => void = () => {};
    api.answer("check_claude_installed", () => new Promise<boolean>((resolve) => (installed = resolve)));
    start();
    await vi.waitFor(() => expect(JSON.stringify(api.callsOf("log_to_terminal"))).toContain("Authentication failed"));
    installed(true);
    await screen.findByRole("tablist");
    await act(() => useStore.getState().logout());
    await screen.findByRole("button", { name: "Log In / Sign Up" });
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it.each([
    // The first screen is the list's view: it takes the list asked for before the page drew anything.
    ["the stored sign-in is restored", null],
    // The sign-in screen comes instead: the list asked for is let go, and a later sign-in asks again.
    ["the stored sign-in cannot be read", "Invalid token"],
  ])("the tool list asked for at start when %s is asked for once", async (_, decodeError) => {
    localStorage.setItem(AUTH_TOKENS_KEY, JSON.stringify({ access_token: "AT", id_token: "ID" }));
    api.answer("load_all_tools", [["t1", { id: "t1", name: "Wall Counter", softwareType: "revit", createdAt: 0 }]]);
    if (decodeError) api.answer("decode_user_from_token", rejectWith(decodeError));
    askFirstScreenAhead();
    start();
    if (decodeError) await screen.findByRole("button", { name: "Log In / Sign Up" });
    else await screen.findByTestId("my-tools-view");
    await vi.waitFor(() => expect(useStore.getState().savedTools.map((t) => t.id)).toEqual(["t1"]));
    expect(useStore.getState().toolsAskedAhead).toBe(false);
    expect(api.callsOf("load_all_tools")).toHaveLength(1);
  });

  it("the tool list asked for at start is let go when another view comes first", async () => {
    localStorage.setItem(AUTH_TOKENS_KEY, JSON.stringify({ access_token: "AT", id_token: "ID" }));
    api.answer("load_all_tools", []);
    askFirstScreenAhead();
    start();
    act(() => useStore.getState().setCurrentView("library"));
    expect(useStore.getState().toolsAskedAhead).toBe(false);
    await screen.findByRole("tablist");
    await userEvent.click(screen.getByRole("tab", { name: "My Tools" }));
    await vi.waitFor(() => expect(api.callsOf("load_all_tools")).toHaveLength(2));
  });

  it("switches views with the tabs", async () => {
    localStorage.setItem(AUTH_TOKENS_KEY, JSON.stringify({ access_token: "AT", id_token: "ID" }));
    start();
    await screen.findByRole("tablist");
    await userEvent.click(screen.getByRole("tab", { name: "Library" }));
    expect(screen.getByTestId("library-view")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("tab", { name: "Generate" }));
    expect(screen.getByTestId("software-picker")).toHaveTextContent("Select Target Software");
    expect(screen.getByRole("tab", { name: "Generate" })).toHaveAttribute("aria-selected", "true");
  });
});

describe("UserMenu", () => {
  it.each([
    [{ id: "u", email: "ada@example.test", name: "Ada Lovelace" }, "Ada", "Ada Lovelace", "ada@example.test"],
    [{ id: "u", email: "ada@example.test", name: null }, "ada@example.test", "ada@example.test", null],
    [{ id: "u", email: "", name: null }, "User", "User", null],
  ])("%o: short name %s, title %s", async (user, short, title, second) => {
    useStore.setState({ isAuthenticated: true, authUser: user });
    render(<UserMenu />);
    const button = screen.getByRole("button", { expanded: false });
    expect(button).toHaveTextContent(short);
    await userEvent.click(button);
    const menu = screen.getByRole("menu");
    const heading = menu.querySelector(".menu-title")!;
    expect(heading.children[0]).toHaveTextContent(title);
    expect(heading.children[1]?.textContent ?? null).toBe(second);
  });

  it("Settings opens the settings window; Logout signs out; outside clicks close", async () => {
    useStore.setState({ isAuthenticated: true, authUser: { id: "u", email: "e", name: "A" } });
    localStorage.setItem(AUTH_TOKENS_KEY, "{}");
    render(<UserMenu />);
    const toggle = screen.getByRole("button", { expanded: false });
    await userEvent.click(toggle);
    await userEvent.click(screen.getByTestId("menu-backdrop"));
    expect(screen.queryByRole("menu")).toBeNull();
    await userEvent.click(toggle);
    await userEvent.click(within(screen.getByRole("menu")).getByText("Settings"));
    expect(api.callsOf("open_settings_window")).toEqual([{}]);
    expect(screen.queryByRole("menu")).toBeNull();
    await userEvent.click(toggle);
    await userEvent.click(within(screen.getByRole("menu")).getByText("Logout"));
    expect(api.callsOf("plugin:opener|open_url")).toEqual([{ url: "https://auth.test/logout" }]);
    expect(useStore.getState().isAuthenticated).toBe(false);
  });
  it("Escape closes the menu and gives the focus back to its button", async () => {
    useStore.setState({ isAuthenticated: true, authUser: { id: "u", email: "e", name: "A" } });
    render(<UserMenu />);
    const toggle = screen.getByRole("button", { expanded: false });
    await userEvent.click(toggle);
    await userEvent.tab();
    expect(within(screen.getByRole("menu")).getByText("Settings")).toHaveFocus();
    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(toggle).toHaveFocus();
  });
});

describe("InstallOverlay", () => {
  it("holds the keyboard over the sign-in screen: Tab, Enter and Escape never reach the button behind it", async () => {
    api.answer("check_claude_installed", false);
    api.answer("install_claude_code", () => new Promise(() => {}));
    api.answer("start_login", "https://auth.test/a");
    start();
    expect(await screen.findByText("Installing Dependencies")).toBeInTheDocument();
    const overlay = screen.getByRole("alertdialog");
    await vi.waitFor(() => expect(overlay).toHaveFocus());
    for (const key of ["{Tab}", "{Shift>}{Tab}{/Shift}", "{Enter}", " ", "{Escape}"]) {
      await userEvent.keyboard(key);
      expect(overlay).toHaveFocus();
    }
    act(() => screen.getByRole("button", { name: "Log In / Sign Up", hidden: true }).focus());
    expect(overlay).toHaveFocus();
    expect(api.callsOf("start_login")).toEqual([]);
    expect(screen.getByRole("alertdialog")).toBeInTheDocument();
  });

  it("shows nothing when idle, progress while installing, and the manual command after a failure", () => {
    const { container, rerender } = render(<InstallOverlay isInstalling={false} error={null} statusMessage={null} />);
    expect(container).toBeEmptyDOMElement();
    rerender(<InstallOverlay isInstalling error={null} statusMessage="Installing Claude Code..." />);
    expect(screen.getByText("This may take a few moments")).toBeInTheDocument();
    rerender(<InstallOverlay isInstalling error="npm ERR! 404" statusMessage="Installing Claude Code..." />);
    expect(screen.queryByText("Installing Dependencies")).toBeNull();
    for (const text of [
      "Installation Failed",
      "npm ERR! 404",
      "Manual Installation",
      "Please install Claude Code manually by running:",
      "curl -fsSL https://claude.ai/install.sh | bash",
      "Then restart Lumivane.",
    ])
      expect(screen.getByText(text)).toBeInTheDocument();
  });
});
