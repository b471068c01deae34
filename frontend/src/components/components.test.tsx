import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useEffect, useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { Modal } from "./Modal";
import { SoftwareLogo } from "./SoftwareLogo";
import { SOFTWARE_TYPES, softwareDisplayName } from "./softwareNames";

it("names each design program as users know it", () => {
  expect(SOFTWARE_TYPES.map(softwareDisplayName)).toEqual(["Blender", "SketchUp", "Rhino", "Revit"]);
});

it.each([
  ["REVIT", "Revit"],
  ["SketchUP", "SketchUp"],
  ["archicad", "archicad"],
  ["", ""],
  // Names that a plain object would answer from its prototype.
  ["toString", "toString"],
  ["constructor", "constructor"],
  ["__proto__", "__proto__"],
  ["hasOwnProperty", "hasOwnProperty"],
])("the display name of %j is %j", (wire, shown) => {
  expect(softwareDisplayName(wire)).toBe(shown);
});

it("shows our own badge per program and a neutral one for others", () => {
  render(
    <>
      <SoftwareLogo software="sketchup" size={32} />
      <SoftwareLogo software="unity" />
    </>,
  );
  expect(screen.getByRole("img", { name: "SketchUp" })).toHaveAttribute("src", "/software-logos/sketchup.svg");
  expect(screen.getByRole("img", { name: "unity" })).toHaveTextContent("un");
});

function Opener({ onClose, dismissable = true }: { onClose?: () => void; dismissable?: boolean }) {
  const [open, setOpen] = useState(false);
  const close = () => {
    onClose?.();
    setOpen(false);
  };
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Open
      </button>
      <Modal
        open={open}
        title="Delete Tool"
        onClose={dismissable ? close : undefined}
        actions={
          <>
            <button type="button" onClick={close}>
              Cancel
            </button>
            <button type="button">Delete</button>
          </>
        }
      >
        <p>Sure?</p>
      </Modal>
    </>
  );
}

describe("Modal and the keyboard", () => {
  it("takes the focus, keeps Tab inside, closes on Escape and gives the focus back", async () => {
    const onClose = vi.fn();
    render(<Opener onClose={onClose} />);
    const opener = screen.getByRole("button", { name: "Open" });
    await userEvent.click(opener);
    expect(screen.getByRole("button", { name: "Cancel" })).toHaveFocus();
    await userEvent.tab();
    expect(screen.getByRole("button", { name: "Delete" })).toHaveFocus();
    await userEvent.tab();
    expect(screen.getByRole("button", { name: "Cancel" })).toHaveFocus();
    await userEvent.tab({ shift: true });
    expect(screen.getByRole("button", { name: "Delete" })).toHaveFocus();
    // A focus that lands behind the dialog is taken back.
    act(() => opener.focus());
    expect(screen.getByRole("dialog")).toContainElement(document.activeElement as HTMLElement);
    await userEvent.keyboard("{Escape}");
    expect(onClose).toHaveBeenCalledOnce();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(opener).toHaveFocus();
  });

  it("a dialog that must be answered stays open on Escape", async () => {
    render(<Opener dismissable={false} />);
    await userEvent.click(screen.getByRole("button", { name: "Open" }));
    await userEvent.keyboard("{Escape}");
    expect(screen.getByRole("dialog")).toBeInTheDocument();
  });

  it("of two dialogs the one drawn on top holds the keyboard, whichever opened first; closing it hands the focus to the other", async () => {
    function Two() {
      const [upper, setUpper] = useState(true);
      const [lower, setLower] = useState(false);
      // The lower dialog opens after the upper one, as the consent question opens after the profile.
      useEffect(() => {
        const later = setTimeout(() => setLower(true), 0);
        return () => clearTimeout(later);
      }, []);
      return (
        <>
          <Modal open={lower} title="Lower" actions={<button type="button">Lower action</button>}>
            <p>lower</p>
          </Modal>
          <Modal open={upper} title="Upper" onClose={() => setUpper(false)}>
            <input aria-label="First Name" autoFocus />
          </Modal>
        </>
      );
    }
    render(<Two />);
    await screen.findByText("Lower action");
    const name = screen.getByRole("textbox", { name: "First Name" });
    expect(name).toHaveFocus();
    await userEvent.tab();
    expect(name).toHaveFocus();
    await userEvent.keyboard("{Escape}");
    expect(screen.getByRole("button", { name: "Lower action" })).toHaveFocus();
  });

  // A view with a toolbar before it: "Create" opens a dialog whose field takes the focus as it is
  // drawn; its "Save" fails into an error dialog that replaces it; a menu item that leaves with
  // its menu opens a question.
  function View() {
    const [dialog, setDialog] = useState<"create" | "error" | "question" | null>(null);
    const [menu, setMenu] = useState(false);
    const close = () => setDialog(null);
    return (
      <>
        <button type="button">Top bar</button>
        <main>
          <button type="button">First</button>
          <button type="button" onClick={() => setDialog("create")}>
            Create
          </button>
          <button type="button" onClick={() => setMenu(true)}>
            Menu
          </button>
          {menu && dialog === null && (
            <button type="button" onClick={() => setDialog("question")}>
              Delete
            </button>
          )}
        </main>
        <Modal
          open={dialog === "create"}
          onClose={close}
          actions={
            <button type="button" onClick={() => setDialog("error")}>
              Save
            </button>
          }
        >
          <textarea aria-label="What changed?" autoFocus />
        </Modal>
        <Modal open={dialog === "error"} title="Error" onClose={close}>
          <p>failed</p>
        </Modal>
        <Modal open={dialog === "question"} title="Sure?" onClose={close}>
          <p>sure</p>
        </Modal>
      </>
    );
  }

  it.each([
    ["with a field that takes the focus as it opens, back to its opener", ["Create", "{Escape}"], "Create"],
    ["replaced by an error dialog, back to the first one's opener", ["Create", "Save", "{Escape}"], "Create"],
    ["opened by a menu item that is gone, to the view's first control", ["Menu", "Delete", "{Escape}"], "First"],
  ])("the focus after a dialog %s", async (_case, steps, after) => {
    render(<View />);
    for (const step of steps) {
      if (step.startsWith("{")) await userEvent.keyboard(step);
      else await userEvent.click(screen.getByRole("button", { name: step }));
    }
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByRole("button", { name: after })).toHaveFocus();
  });

  // A panel whose "Create" turns into a disabled "All saved" by the time its dialog closes.
  it.each([
    ["to its marked control", true, "Newest"],
    ["to its first control", false, "Close panel"],
  ])("when the opener was disabled meanwhile, the focus stays in its region, %s", async (_case, marked, after) => {
    function Panel() {
      const [open, setOpen] = useState(false);
      const [saved, setSaved] = useState(false);
      return (
        <>
          <main>
            <button type="button">Edit</button>
            <section data-focus-region>
              <button type="button">Close panel</button>
              <button type="button" data-autofocus={marked || undefined}>
                Newest
              </button>
              <button type="button" disabled={saved} onClick={() => setOpen(true)}>
                {saved ? "All saved" : "Create"}
              </button>
            </section>
          </main>
          <Modal
            open={open}
            onClose={() => setOpen(false)}
            actions={
              <button
                type="button"
                onClick={() => {
                  setSaved(true);
                  setOpen(false);
                }}
              >
                Save
              </button>
            }
          >
            <textarea aria-label="What changed?" autoFocus />
          </Modal>
        </>
      );
    }
    render(<Panel />);
    await userEvent.click(screen.getByRole("button", { name: "Create" }));
    await userEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByRole("button", { name: after })).toHaveFocus();
  });

  it("after a dialog that opened by itself closes, the focus is on the view's first control", async () => {
    function Consent() {
      const [open, setOpen] = useState(true);
      return (
        <>
          <button type="button">Top bar</button>
          <main>
            <button type="button">New Tool</button>
          </main>
          <Modal open={open} actions={<button onClick={() => setOpen(false)}>No Thanks</button>}>
            <p>Help?</p>
          </Modal>
        </>
      );
    }
    render(<Consent />);
    await userEvent.click(screen.getByRole("button", { name: "No Thanks" }));
    expect(screen.getByRole("button", { name: "New Tool" })).toHaveFocus();
  });
});
