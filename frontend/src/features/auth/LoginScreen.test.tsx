import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, expect, it, vi } from "vitest";
import { installPageApiDouble, rejectWith, type PageApiDouble } from "../../test/pageApiDouble";
import { routeDeepLinks } from "../../app/deepLinks";
import { LoginScreen, SIGN_IN_HOLD_MS } from "./LoginScreen";

let api: PageApiDouble;
beforeEach(() => {
  api = installPageApiDouble({ start_login: "https://auth.test/oauth2/authorize?a=1", "plugin:opener|open_url": null });
  vi.spyOn(console, "error").mockImplementation(() => {});
});

it("shows the product, the welcome and the help line", () => {
  render(<LoginScreen />);
  for (const text of ["Lumivane", "Your AI-powered toolkit", "Welcome", "Need help? Contact your administrator."])
    expect(screen.getByText(text)).toBeInTheDocument();
});

it("opens the sign-in page in the browser and stays busy until the sign-in comes back", async () => {
  render(<LoginScreen />);
  await userEvent.click(screen.getByRole("button", { name: "Log In / Sign Up" }));
  expect(api.callsOf("plugin:opener|open_url")).toEqual([{ url: "https://auth.test/oauth2/authorize?a=1" }]);
  const button = screen.getByRole("button", { name: /Opening login page/ });
  expect(button).toBeDisabled();
});

it("a failure is shown above the button and the button works again", async () => {
  api.answer("start_login", rejectWith("Failed to start login: no verifier"));
  render(<LoginScreen />);
  await userEvent.click(screen.getByRole("button", { name: "Log In / Sign Up" }));
  expect(await screen.findByRole("alert")).toHaveTextContent("Failed to start login: no verifier");
  expect(screen.getByRole("button", { name: "Log In / Sign Up" })).toBeEnabled();
  expect(console.error).toHaveBeenCalledWith("Login failed:", "Failed to start login: no verifier");
});

it("a sign-in that fails when it comes back shows why, and the next press starts a new sign-in", async () => {
  api.answer("handle_auth_callback", rejectWith("Token exchange failed: invalid_grant"));
  api.answer("log_to_terminal", null);
  render(<LoginScreen />);
  await userEvent.click(screen.getByRole("button", { name: "Log In / Sign Up" }));
  expect(screen.getByRole("button", { name: /Opening login page/ })).toBeDisabled();

  await act(() => routeDeepLinks(["lumivane://auth/callback?code=C1"]));
  expect(screen.getByRole("alert")).toHaveTextContent("Token exchange failed: invalid_grant");
  await userEvent.click(screen.getByRole("button", { name: "Log In / Sign Up" }));
  expect(api.callsOf("start_login")).toHaveLength(2);
  expect(api.callsOf("plugin:opener|open_url")).toHaveLength(2);
  // The new attempt starts clean: the old reason is gone while it waits.
  expect(screen.queryByRole("alert")).toBeNull();
  expect(screen.getByRole("button", { name: /Opening login page/ })).toBeDisabled();
});

it.each([
  [
    "the user comes back to the window",
    () => act(() => void (window.dispatchEvent(new Event("blur")), window.dispatchEvent(new Event("focus")))),
  ],
  ["the browser never answers", () => act(() => vi.advanceTimersByTime(SIGN_IN_HOLD_MS))],
])("a sign-in left in the browser can be started again when %s", async (_, leave) => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  try {
    render(<LoginScreen />);
    await userEvent.click(screen.getByRole("button", { name: "Log In / Sign Up" }));
    await vi.waitFor(() => expect(api.callsOf("plugin:opener|open_url")).toHaveLength(1));
    expect(screen.getByRole("button", { name: /Opening login page/ })).toBeDisabled();
    await leave();
    expect(screen.getByRole("button", { name: "Log In / Sign Up" })).toBeEnabled();
    expect(screen.queryByRole("alert")).toBeNull();
  } finally {
    vi.useRealTimers();
  }
});
