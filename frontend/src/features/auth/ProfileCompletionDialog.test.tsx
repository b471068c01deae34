import { QueryClientProvider } from "@tanstack/react-query";
import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, expect, it, vi } from "vitest";
import { createQueryClient } from "../../lib/queryClient";
import { useStore } from "../../lib/store";
import { installPageApiDouble, rejectWith, type PageApiDouble } from "../../test/pageApiDouble";
import { ProfileCompletionDialog } from "./ProfileCompletionDialog";

let api: PageApiDouble;
const onComplete = vi.fn();
beforeEach(() => {
  api = installPageApiDouble({ update_user_profile: "Ada Lovelace" });
  onComplete.mockReset();
  useStore.setState({ isAuthenticated: true, authUser: { id: "u", email: "ada@example.test", name: null } });
  vi.spyOn(console, "error").mockImplementation(() => {});
});

function show() {
  const client = createQueryClient();
  client.setDefaultOptions({ mutations: { retry: false } });
  render(
    <QueryClientProvider client={client}>
      <ProfileCompletionDialog accessToken="ID-TOKEN" onComplete={onComplete} />
    </QueryClientProvider>,
  );
}

it("asks for both names, first name focused", () => {
  show();
  expect(screen.getByText("Complete Your Profile")).toBeInTheDocument();
  expect(screen.getByText("Please provide your first and last name to continue.")).toBeInTheDocument();
  expect(screen.getByPlaceholderText("Enter your first name")).toHaveFocus();
  expect(screen.getByPlaceholderText("Enter your last name")).toBeInTheDocument();
});

it.each([
  ["   ", "Lovelace", "First name is required"],
  ["Ada", "  ", "Last name is required"],
  ["", "", "First name is required"],
])("first %j, last %j: %s and nothing sent", async (first, last, message) => {
  show();
  if (first) await userEvent.type(screen.getByPlaceholderText("Enter your first name"), first);
  if (last) await userEvent.type(screen.getByPlaceholderText("Enter your last name"), last);
  await userEvent.click(screen.getByRole("button", { name: "Continue" }));
  expect(screen.getByRole("alert")).toHaveTextContent(message);
  expect(api.callsOf("update_user_profile")).toEqual([]);
});

it("sends the trimmed names with the token and takes the answer as the user's name", async () => {
  show();
  await userEvent.type(screen.getByPlaceholderText("Enter your first name"), "  Ada ");
  await userEvent.type(screen.getByPlaceholderText("Enter your last name"), " Lovelace  ");
  await userEvent.click(screen.getByRole("button", { name: "Continue" }));
  await vi.waitFor(() => expect(onComplete).toHaveBeenCalledWith("Ada Lovelace"));
  expect(api.callsOf("update_user_profile")).toEqual([
    { givenName: "Ada", familyName: "Lovelace", accessToken: "ID-TOKEN" },
  ]);
  expect(useStore.getState().authUser).toEqual({ id: "u", email: "ada@example.test", name: "Ada Lovelace" });
});

it("a refused update shows the general text and lets the user try again", async () => {
  api.answer("update_user_profile", rejectWith("Failed to update profile (status 500): oops"));
  show();
  await userEvent.type(screen.getByPlaceholderText("Enter your first name"), "Ada");
  await userEvent.type(screen.getByPlaceholderText("Enter your last name"), "L");
  await userEvent.click(screen.getByRole("button", { name: "Continue" }));
  expect(await screen.findByRole("alert")).toHaveTextContent("Failed to update profile. Please try again.");
  expect(screen.getByRole("button", { name: "Continue" })).toBeEnabled();
  expect(onComplete).not.toHaveBeenCalled();
});
