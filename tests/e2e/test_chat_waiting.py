"""An answer in the chat of the real window (a scripted Claude Code, tests/fixtures/fake_claude_render)
before and after the render worker has drawn it: while it waits, its row shows its words without
Markdown's marks (no "#", "**", backticks or fence lines) and is as tall as its drawing then is;
an answer asked for while the worker is held by a costly piece waits, then is drawn in full.
Screenshots of a waiting row and of the drawn row at 800x600 and 1280x800, in the theme the program
runs in (GTK_THEME=Adwaita:dark for the dark one)."""

import os

from lumivane_e2e import PROGRAM_TIMES, artifact_path, main, wait_until
from test_chat_rendering import EVERYDAY, ChatWindowTest, rows, write_answer
from test_session_view import send

PROSE = "\n\n".join(["This tool adds a cube at the 3D cursor and names it after the scene, so that you can "
                     "find it again in the outliner. " * 3] * 3)
STEPS = ("# Blender tool\n\n## What it does\n\nIt adds a **cube**.\n\n### Steps\n\n- Open the scene\n"
         "- Press the *button*\n- Look at the cube\n\n1. one\n2. two\n")
CODE = ("Here is the script:\n\n```python\n"
        + "\n".join(f"obj_{i} = bpy.data.objects.new('o{i}', None)" for i in range(14)) + "\n```\n\nRun it.")
TABLE = "| Step | What | Why |\n|---|---|---|\n" + "".join(f"| {i} | do `thing {i}` | because {i} |\n" for i in range(6))
# A diagram whose model takes the worker past its time: it holds the worker a while.
HEAVY = "A plan:\n\n```mermaid\ngantt\n  excludes 1999-01-01\n  a : 2000-01-01, 2000000d\n```\n"

# What the chat's rows look like from their first moment: for each row (by its place), the text
# and height it had while waiting, its estimated height, and whether it was seen drawn.
WATCH = """
if (!window.__rows) {
  window.__rows = {};
  const look = () => {
    for (const row of document.querySelectorAll('[data-index]')) {
      if (!row.querySelector('[data-role=assistant]')) continue;
      const seen = window.__rows[row.dataset.index] ||= {};
      const waiting = row.querySelector('[data-testid=waiting-text]');
      if (waiting && seen.waiting === undefined)
        Object.assign(seen, {waiting: waiting.innerText, waitingHeight: row.offsetHeight,
                             estimate: Number(row.dataset.estimate)});
      if (!row.querySelector('[data-testid=markdown-pending]')) seen.drawn = row.offsetHeight;
    }
  };
  new MutationObserver(look).observe(document.body, {subtree: true, childList: true, attributes: true});
}
"""
LAST = "[...document.querySelectorAll('[data-index]')].pop()"
RAW_MARKS = ("**", "```", "`", "](", "|---")


class ChatWaitingWindow(ChatWindowTest):
    @classmethod
    def started(cls):
        cls.app.window_rect({"width": 800, "height": 600})

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.app.execute(WATCH)

    def send_answer(self, name, text):
        path = write_answer(self.answers, name, text)
        count = len(rows(self.app) or [])
        send(self.app, f"render:answer {path}", "plan")
        return count

    def drawn_row(self, name, marker="markdown-content"):
        """The last row once it is drawn: its place and what the watch saw of it."""
        wait_until(lambda: self.app.execute(f"const r = {LAST}; return !!(r && r.querySelector('[data-role=assistant]')"
                                            f" && r.querySelector('.{marker}'));"),
                   timeout=60, message=f"the answer {name} drawn")
        return self.app.execute(f"const r = {LAST}; return [r.dataset.index, r.offsetHeight];")


class ChatWaitingTest(ChatWaitingWindow):
    def test_an_answer_waits_without_markdown_marks_at_the_height_it_is_drawn(self):
        for name, text in (("prose", PROSE), ("steps", STEPS), ("code", CODE), ("table", TABLE),
                           ("everyday", EVERYDAY)):
            with self.subTest(name):
                self.send_answer(name, text)
                index, height = self.drawn_row(name)
                seen = wait_until(lambda: self.app.execute("return window.__rows[arguments[0]];", index),
                                  message=f"what the watch saw of {name}")
                # Every answer waits for the worker at least one frame, as its words.
                self.assertIn("waiting", seen, name)
                for mark in RAW_MARKS:
                    self.assertNotIn(mark, seen["waiting"], f"{name} waits with {mark!r}")
                self.assertFalse([line for line in seen["waiting"].split("\n") if line.startswith("#")], name)
                # As tall as drawn (to a line).
                self.assertEqual(seen["waitingHeight"], seen["estimate"], name)
                self.assertLessEqual(abs(height - seen["estimate"]), 24, f"{name}: {height} drawn, "
                                     f"{seen['estimate']} while waiting")

def guide(sections=14):
    """A guide of some 42 KB: each section a heading, prose, a list and a 30-line code block."""
    out = ["# Building the room tagger\n"]
    for i in range(sections):
        out.append(f"## Step {i + 1}: the {['rooms', 'walls', 'levels', 'sheets'][i % 4]}\n")
        out.append(("The command reads the current selection and works only on the elements the user "
                    "picked, so that nothing else in the model changes. ") * 6 + "\n")
        out.append("- Keep the geometry in model units.\n- Convert only for the report.\n")
        out.append("```python\n" + "\n".join(f"room_{k} = rooms[{k}]  # tag the room on level {i}"
                                             for k in range(30)) + "\n```\n")
        out.append(("Wrap every change to the document in a transaction, so that one undo takes it back. ")
                   * 3 + "\n")
    return "\n".join(out)


LONG = {
    "table-200-rows": "All rooms:\n\n| Room | Level | Area | Note |\n|---|---|---|---|\n"
                      + "".join(f"| Room {i} | Level {i % 12} | {10 + i % 70}.5 | checked by the tool |\n"
                                for i in range(200)),
    "guide-42KB": guide(),
    "log-3000-lines": "The log:\n\n```\n" + "\n".join(f"10:{i % 60:02d} INFO reading element {i} of the model"
                                                        for i in range(3_000)) + "\n```\n",
    "prose-80KB": "A sentence of plain prose that goes on. " * 2_000,
}


class ChatWaitingLongTest(ChatWaitingWindow):
    def test_a_long_answer_waits_in_a_box_about_as_tall_as_its_drawing(self):
        """Within a fifth of its drawn height: a table's rows scroll in a box of bounded height, a
        code body's and a long plain text's boxes are bounded, and a long guide is read whole."""
        for name, text in LONG.items():
            with self.subTest(name):
                self.send_answer(name, text)
                marker = "markdown-content" if not name.startswith("prose") else "markdown-plain"
                if marker == "markdown-plain":
                    wait_until(lambda: self.app.execute(f"return !!{LAST}.querySelector('[data-testid=markdown-plain]');"),
                               timeout=60, message=f"the answer {name} drawn")
                    index, height = self.app.execute(f"const r = {LAST}; return [r.dataset.index, r.offsetHeight];")
                else:
                    index, height = self.drawn_row(name, marker)
                seen = wait_until(lambda: self.app.execute("return window.__rows[arguments[0]];", index),
                                  message=f"what the watch saw of {name}")
                self.assertIn("waiting", seen, name)
                self.assertLessEqual(abs(height - seen["estimate"]), 0.2 * height,
                                     f"{name}: {height} drawn, {seen['estimate']} while waiting")


class ChatBehindACostlyPieceTest(ChatWaitingWindow):
    # With the program's own time limits: the diagram's weighing takes tens of seconds, far
    # past them.
    env = PROGRAM_TIMES

    def test_an_answer_behind_a_costly_piece_waits_then_is_drawn(self):
        """The worker held by a diagram past its time: the next answer waits as its words, then is
        drawn in full; the diagram's entry is drawn too, its diagram as its source for now."""
        theme = "dark" if "dark" in os.environ.get("GTK_THEME", "").lower() else "light"
        for attempt, (width, height) in enumerate(((800, 600), (1280, 800))):
            self.app.window_rect({"width": width, "height": height})
            self.send_answer(f"heavy-{attempt}", HEAVY.replace("a :", f"step {attempt} :"))
            wait_until(lambda: self.app.execute(f"return !!{LAST}.querySelector('[data-role=assistant]');"),
                       timeout=60, message="the costly answer")
            self.send_answer(f"after-{attempt}", EVERYDAY.replace("Cube Maker", f"Cube Maker {attempt}"))
            # Seen waiting, or already drawn where the worker was free again before the look.
            seen = wait_until(lambda: self.app.execute(
                f"const r = {LAST}; return r.innerText.includes('Cube Maker {attempt}')"
                " ? (r.querySelector('[data-testid=waiting-text]') ? 'waiting' : 'drawn') : null;"),
                timeout=60, message="the next answer")
            if seen == "waiting":
                self.app.snapshot(artifact_path(f"chat-waiting-{width}-{theme}.png"))
            self.drawn_row(f"after-{attempt}")
            wait_until(lambda: self.app.execute(f"return !!{LAST}.querySelector('table');"), message="its table")
            self.app.snapshot(artifact_path(f"chat-drawn-{width}-{theme}.png"))
        # The costly entry is Markdown around its diagram's source.
        self.assertTrue(self.app.execute(
            "return [...document.querySelectorAll('[data-testid=message]')].some(m => "
            "m.innerText.includes('A plan') && m.querySelector('.markdown-content'));"))


if __name__ == "__main__":
    main()
