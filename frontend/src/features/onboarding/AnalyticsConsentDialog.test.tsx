import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, expect, it, vi } from "vitest";
import { useStore } from "../../lib/store";
import { installPageApiDouble, type PageApiDouble } from "../../test/pageApiDouble";
import { AnalyticsConsentDialog } from "./AnalyticsConsentDialog";

let api: PageApiDouble;
const onComplete = vi.fn();
beforeEach(() => {
  api = installPageApiDouble({ set_analytics_consent: null });
  onComplete.mockReset();
});

it("is hidden when closed", () => {
  render(<AnalyticsConsentDialog isOpen={false} onComplete={onComplete} />);
  expect(screen.queryByRole("dialog")).toBeNull();
});

it("explains what is collected", () => {
  render(<AnalyticsConsentDialog isOpen onComplete={onComplete} />);
  for (const text of [
    "Help Improve Lumivane",
    "Would you like to help us improve Lumivane by sharing anonymous usage data? You can change your decision later in Settings.",
    "Your privacy is protected",
    "No personal information or file contents collected",
    "All data is anonymous with random IDs",
    "You can disable analytics at any time in Settings",
  ])
    expect(screen.getByText(text)).toBeInTheDocument();
});

it.each([
  ["Enable Analytics", "enabled", true],
  ["No Thanks", "disabled", false],
])("%s stores the choice and closes", async (button, state, enabled) => {
  render(<AnalyticsConsentDialog isOpen onComplete={onComplete} />);
  await userEvent.click(screen.getByRole("button", { name: button }));
  expect(useStore.getState().analyticsState).toBe(state);
  expect(api.callsOf("set_analytics_consent")).toEqual([{ enabled }]);
  expect(onComplete).toHaveBeenCalledTimes(1);
});

it("clicking outside does not close it", async () => {
  const { container } = render(<AnalyticsConsentDialog isOpen onComplete={onComplete} />);
  await userEvent.click(container.querySelector(".modal-backdrop")!);
  expect(screen.getByRole("dialog")).toBeInTheDocument();
  expect(onComplete).not.toHaveBeenCalled();
});
