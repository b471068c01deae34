import { render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { PageErrorBoundary } from "../../components/PageErrorBoundary";
import type { ChatMessage } from "../../lib/types";
import { MessageBubble } from "./MessageBubble";
import { ProgressBubble } from "./ProgressBubble";
import { clipEndForDisplay } from "./renderBudget";
import { TaskListCard } from "./TaskListCard";

describe("the task list", () => {
  it("counts the completed items and fills the bar to match", () => {
    render(
      <TaskListCard
        todos={[
          { content: "Read", status: "completed" },
          { content: "Write", status: "in_progress", activeForm: "Writing" },
          { content: "Check", status: "in_progress" },
          { content: "Ship", status: "pending" },
        ]}
      />,
    );
    expect(screen.getByTestId("task-count")).toHaveTextContent("1/4 completed");
    expect(screen.getByTestId("task-progress")).toHaveStyle({ width: "25%" });
    expect(screen.getByText("Writing")).toHaveClass("font-medium");
    expect(screen.getByText("Check")).toBeInTheDocument();
    expect(screen.getByText("Read")).toHaveClass("line-through");
  });
  it("an empty list shows an empty bar", () => {
    render(<TaskListCard todos={[]} />);
    expect(screen.getByTestId("task-count")).toHaveTextContent("0/0 completed");
    expect(screen.getByTestId("task-progress")).toHaveStyle({ width: "0%" });
  });
});

// Claude Code passes a TodoWrite call's input through as the model wrote it.
describe("a task list as Claude Code may send it", () => {
  it.each([
    ["a null item is left out", [null, { content: "Read", status: "completed" }], ["Read"], "1/1 completed"],
    ["an object as text is shown as JSON", [{ content: { step: 1 }, status: "pending" }], ['{"step":1}'], "0/1"],
    [
      "a list as in-progress text is shown as JSON",
      [{ content: "Write", status: "in_progress", activeForm: ["Writing", { now: true }] }],
      ['["Writing",{"now":true}]'],
      "0/1",
    ],
    ["a number as text, no status", [{ content: 7, status: null }, "loose text", 3], ["7"], "0/1"],
    ["an item with no text at all is left out", [{ status: "pending" }, { content: "Ship" }], ["Ship"], "0/1"],
  ])("%s", (_, todos, shown, count) => {
    render(<ProgressBubble todos={todos} isInitializing={false} />);
    for (const text of shown) expect(screen.getByText(text)).toBeInTheDocument();
    expect(screen.getByTestId("task-count")).toHaveTextContent(count);
  });
  it.each([{ todos: "all done" }, { todos: [null, 1] }, { todos: { 0: "a" } }])(
    "no list to show leaves the bubble's own text: %o",
    ({ todos }) => {
      render(<ProgressBubble todos={todos} isInitializing={false} />);
      expect(screen.queryByTestId("task-list")).toBeNull();
      expect(screen.getByTestId("progress-bubble")).toHaveTextContent("Generating response...");
    },
  );
});

describe("a drawing that fails", () => {
  beforeEach(() => void vi.spyOn(console, "error").mockImplementation(() => {}));
  const entry = (id: string, content: string, imagePaths?: unknown[]): ChatMessage =>
    ({ id, role: "assistant", content, timestamp: 0, imagePaths }) as ChatMessage;
  it("leaves the row as its plain text and the other rows as they are", () => {
    render(
      <>
        <MessageBubble message={entry("1", "Before")} />
        <MessageBubble message={entry("2", "See the *picture*", [42])} />
        <MessageBubble message={entry("3", "After")} />
      </>,
    );
    expect(screen.getByTestId("row-fallback")).toHaveTextContent("See the *picture*");
    expect(screen.getAllByTestId("message")).toHaveLength(2);
    expect(screen.getByText("Before")).toBeInTheDocument();
    expect(screen.getByText("After")).toBeInTheDocument();
  });
  it("below every other boundary leaves a readable page", () => {
    const Broken = () => {
      throw new Error("no such view");
    };
    render(
      <PageErrorBoundary>
        <Broken />
      </PageErrorBoundary>,
    );
    expect(screen.getByRole("alert")).toHaveTextContent("Something went wrong");
    expect(screen.getByRole("alert")).toHaveTextContent("no such view");
  });
});

describe("the progress bubble", () => {
  it.each([
    [{ isInitializing: true }, "🚀 Starting generation..."],
    [{ isInitializing: false }, "Generating response..."],
    [{ isInitializing: true, thinking: "Reading tool.py" }, "💭 Reading tool.py"],
  ])("%o", (props, shown) => {
    render(<ProgressBubble {...props} />);
    expect(screen.getByTestId("progress-bubble")).toHaveTextContent(shown);
  });
});

describe("the progress of a long text", () => {
  const shownOf = () => screen.getByTestId("progress-thinking").textContent!;
  it("shows the latest text, with … in front, and moves on as the text grows", () => {
    const start = "First I read the scene.\n" + "Reading the objects one by one. ".repeat(200);
    const { rerender } = render(<ProgressBubble thinking={start} isInitializing={false} />);
    expect(shownOf().startsWith("💭 …")).toBe(true);
    expect(shownOf()).not.toContain("First I read the scene.");
    expect(shownOf().endsWith("one by one. ")).toBe(true);
    rerender(<ProgressBubble thinking={`${start}Now the plan: step 1`} isInitializing={false} />);
    expect(shownOf().endsWith("Now the plan: step 1")).toBe(true);
  });

  it("of a run that writes megabytes stays short", () => {
    render(<ProgressBubble thinking={"Reading. ".repeat(200_000) + "the end"} isInitializing={false} />);
    expect(shownOf().endsWith("Reading. the end")).toBe(true);
    expect(shownOf().length).toBeLessThan(4100);
  });

  it.each([
    ["short text whole", "abc", 4, "abc", 0],
    ["the last characters", "abcdef", 4, "cdef", 2],
    ["from a line break near the cut", `${"x".repeat(10)}\n${"y".repeat(35)}`, 40, "y".repeat(35), 11],
    [
      "not from a far line break",
      `${"y".repeat(20)}\n${"y".repeat(30)}`,
      40,
      `${"y".repeat(9)}\n${"y".repeat(30)}`,
      11,
    ],
    ["never half of a character", `a${"😀".repeat(30)}`, 39, "😀".repeat(19), 23],
  ])("%s", (_name, text, limit, shown, hidden) => {
    expect(clipEndForDisplay(text, limit)).toEqual({ shown, hidden });
  });
});

describe("a chat entry", () => {
  it("shows the attached images by file name, with the path as tooltip", () => {
    render(
      <MessageBubble
        message={{ id: "1", role: "user", content: "See", timestamp: 0, imagePaths: ["/tmp/shot.png", "/tmp/"] }}
      />,
    );
    const [named, unnamed] = screen.getAllByRole("img");
    expect(named).toHaveAttribute("alt", "shot.png");
    expect(named).toHaveAttribute("title", "/tmp/shot.png");
    expect(unnamed).toHaveAttribute("alt", "Attached image");
  });
});
