import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { MessageBubble } from "./MessageBubble";
import { ProgressBubble } from "./ProgressBubble";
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
