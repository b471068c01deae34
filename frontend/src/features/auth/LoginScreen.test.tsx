import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, expect, it, vi } from "vitest";
import { installPageApiDouble, rejectWith, type PageApiDouble } from "../../test/pageApiDouble";
import { LoginScreen } from "./LoginScreen";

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
