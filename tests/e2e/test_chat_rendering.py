"""What Claude Code sends, drawn in the chat of the real window (a scripted Claude Code,
tests/fixtures/fake_claude_render): a task list with items of odd shapes is drawn, not the
end of the window; answers too large or too deeply nested for the Markdown renderer are
drawn as plain text, cut, and copied whole; a diagram too costly to lay out is shown as its
source while the window keeps answering; everyday answers stay Markdown. Screenshots of a
plain row beside a Markdown row, light and dark, at 800x600 and 1280x800."""

import contextlib
import os
import shutil
import tempfile
import unittest

from lumivane_a11y import both_themes, low_contrast
from lumivane_e2e import (ANSWERS_WITHIN_S, ELEMENT_KEY as ELEMENT, PROGRAM_TIMES, App, WebDriverError, artifact_path,
                          main, wait_until)
from test_session_view import (claude_env, click, find_all, open_session_view, send, signed_in, wait_for,
                               fake_claude_dir as session_claude_dir)

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE_CLAUDE = os.path.join(HERE, "..", "fixtures", "fake_claude_render", "claude")
CTRL = "\ue009"

EVERYDAY = """## Cube Maker

1. Add a cube
   - at the **3D cursor**
2. Name it `Cube`

| Step | Call |
|---|---|
| 1 | `bpy.ops.mesh.primitive_cube_add` |

```python
import bpy
bpy.ops.mesh.primitive_cube_add(size=2)
```
"""

DIAGRAM = "```mermaid\ngraph LR\nA[Open Blender] --> B{Cube there?}\nB -->|No| C[Add a cube]\nB -->|Yes| D[Name it]\n```\n"

MATHS = ("Typeset: $$\\frac{n(n+1)}{2}$$\n\nRefused: $$\\def\\a{x}\\a$$\n\n"
         "Past its limit: $$" + "x+" * 250 + "x$$\n")


def fake_claude_dir():
    return session_claude_dir(FAKE_CLAUDE)


chat_env = claude_env


def open_blender_chat(app):
    """Signs the window in and opens a new Blender tool's chat."""
    signed_in(app)
    open_session_view(app)
    click(app, wait_for(app, "[data-testid=pick-blender]"))


def write_answer(folder, name, text):
    """The file the scripted `claude` answers with when asked `render:answer <file>`."""
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


@contextlib.contextmanager
def blender_chat(theme="light", env=None):
    """A window of its own, in the theme, signed in on a new Blender tool's chat whose scripted
    `claude` answers with the files written to the folder given beside it; `env` adds to its
    environment."""
    folder = fake_claude_dir()
    answers = tempfile.mkdtemp(prefix="lumivane-e2e-answers-")
    try:
        with App(env={**chat_env(folder, theme), **(env or {})}) as app:
            open_blender_chat(app)
            yield app, answers
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(answers, ignore_errors=True)


class ChatWindowTest(unittest.TestCase):
    """One window for the class, signed in on a new Blender tool's chat; its scripted `claude`
    answers with the files written to `answers`. `env` adds to the window's environment."""

    env = {}

    @classmethod
    def setUpClass(cls):
        cls.bin = fake_claude_dir()
        cls.answers = tempfile.mkdtemp(prefix="lumivane-e2e-answers-")
        cls.app = App(env={**chat_env(cls.bin), **cls.env}).__enter__()
        cls.started()
        open_blender_chat(cls.app)

    @classmethod
    def started(cls):
        """What a class does to its new window before the chat opens."""

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)
        shutil.rmtree(cls.bin, ignore_errors=True)
        shutil.rmtree(cls.answers, ignore_errors=True)


def keys(app, *sequence):
    """Presses keys as a user would; a tuple is a chord (the keys held together)."""
    actions = []
    for item in sequence:
        chord = item if isinstance(item, tuple) else (item,)
        actions += [{"type": "keyDown", "value": k} for k in chord]
        actions += [{"type": "keyUp", "value": k} for k in reversed(chord)]
    app._request("POST", f"/session/{app.session}/actions",
                 {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
    app._request("DELETE", f"/session/{app.session}/actions")


def scrolled_by_keys(app, block, body):
    """From the copy button of `block` (a script's expression), Tab, then Page Down twice: the
    label of the element the focus is on, once `body` (inside the block) has scrolled down."""
    app.execute(f"{block}.querySelector('button').focus();")
    keys(app, "\ue004")
    keys(app, "\ue00f", "\ue00f")
    return wait_until(lambda: app.execute(
        f"const b = {block}.querySelector(arguments[0]);"
        "return b === document.activeElement && b.scrollTop > 0 ? b.getAttribute('aria-label') : null;", body),
        message="the block's body focused and scrolled by the keyboard")


def drag(app, start, end):
    """Presses the mouse's button a little way into the text of `start` (an element), moves to a
    little way into that of `end` and lets go, as a user drags through text."""
    at = app.execute("return [...arguments].map((e) => { const r = e.getBoundingClientRect();"
                     " return [Math.round(r.left + 12), Math.round(r.top + r.height / 2)]; });", start, end)
    actions = [{"type": "pointerMove", "origin": "viewport", "x": at[0][0], "y": at[0][1]},
               {"type": "pointerDown", "button": 0},
               {"type": "pointerMove", "origin": "viewport", "x": at[1][0] + 40, "y": at[1][1], "duration": 200},
               {"type": "pointerUp", "button": 0}]
    app._request("POST", f"/session/{app.session}/actions",
                 {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                               "actions": actions}]})
    app._request("DELETE", f"/session/{app.session}/actions")


def pasted(app):
    """What the clipboard holds, pasted into the chat's empty message box as a user would, and
    the box emptied again."""
    box = wait_for(app, "[data-testid=message-input]")
    clear = ("const box = document.querySelector('[data-testid=message-input]');"
             "const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;"
             "set.call(box, ''); box.dispatchEvent(new Event('input', {bubbles: true}));")
    app.execute(clear)
    click(app, box)
    keys(app, (CTRL, "v"))
    value = "return document.querySelector('[data-testid=message-input]').value;"
    # The paste is whole once the box's text stops growing.
    seen = {"length": -1}

    def settled():
        length = len(app.execute(value))
        done = length > 0 and length == seen["length"]
        seen["length"] = length
        return done

    wait_until(settled, interval=0.5, message="the pasted text")
    text = app.execute(value)
    app.execute(clear)
    return text


def rows(app):
    """The chat's rows in the document (the list draws only those near the view): role,
    whether drawn as plain text, their text's beginning, their place in the chat and whether
    their drawing is settled (the render worker has answered). None while the page is too
    busy to answer."""
    try:
        return app.execute("return [...document.querySelectorAll('[data-testid=message]')].map(e => ["
                           "e.dataset.role, !!e.querySelector('[data-testid=plain-text]')"
                           " && !e.querySelector('[data-testid=markdown-pending]'),"
                           "e.querySelector('[data-testid=message-content]').textContent.slice(0, 60),"
                           "Number(e.closest('[data-index]').dataset.index),"
                           "!e.querySelector('[data-testid=markdown-pending]')]);")
    except WebDriverError:
        return None


def answer(app, folder, name, text):
    """Has Claude Code answer text in a planning run; answers the chat's last row once its
    drawing is settled."""
    path = write_answer(folder, name, text)
    before = max((r[3] for r in rows(app) or []), default=-1)
    send(app, f"render:answer {path}", "plan")
    wait_until(lambda: (r := rows(app)) and r[-1][3] >= before + 2 and r[-1][0] == "assistant" and r[-1][4],
               timeout=120, interval=0.5, message=f"the answer {name}")
    return rows(app)[-1][:3]


def assert_drawn_plain(test, name, text):
    """Has Claude Code answer `text`: its row is drawn as plain text from its beginning, wrapped
    within the chat."""
    role, plain, start = test.answer(name, text)
    test.assertTrue(plain, name)
    test.assertEqual(start, text[:60])
    test.assertTrue(find_all(test.app, "[data-testid=generate-view]"))
    # Wrapped within the chat, however long its words.
    test.assertTrue(test.app.execute(
        "const r = [...document.querySelectorAll('[data-testid=message]')].pop();"
        "const t = r.querySelector('[data-testid=plain-text]');"
        "const list = document.querySelector('[data-testid=message-list]');"
        "return t.getBoundingClientRect().right <= list.getBoundingClientRect().right"
        "  && t.scrollWidth <= t.clientWidth + 1;"), f"{name}: the text runs past the chat")


class ChatPieceTimeTest(ChatWindowTest):
    """An answer whose Markdown takes the render worker past its time is drawn as plain text for
    now, and again when asked once more at rest with twice the time. The piece's time is made
    short: the answer's parse takes seconds, so its overrun is certain on any machine."""

    env = {"LUMIVANE_RENDER_PIECE_MS": "200"}

    def answer(self, name, text):
        return answer(self.app, self.answers, name, text)

    def test_an_answer_past_its_time_is_plain_text(self):
        # Each "]" may close a link: the parser weighs every one against those before it.
        assert_drawn_plain(self, "brackets", "]" * 19_990)


class ChatRenderingTest(ChatWindowTest):
    maxDiff = None

    def answer(self, name, text):
        return answer(self.app, self.answers, name, text)

    def test_a_task_list_with_items_of_odd_shapes_is_drawn(self):
        app = self.app
        send(app, "render:todos", "generate")
        card = wait_for(app, "[data-testid=task-list]", timeout=60)
        text = app.execute("return arguments[0].innerText;", {"element-6066-11e4-a52e-4f735466cecf": card})
        for shown in ("Read the scene", '{"now":"Writing"}', '["Checking",{"part":2}]', '["Report","the metadata"]',
                      "1/4 completed"):
            self.assertIn(shown, text)
        # Every text of the chat is readable, the time of each entry and the struck-through done
        # task too.
        both_themes(app, lambda theme: self.assertEqual(low_contrast(app, "[data-testid=message-list]"), [],
                                                        f"{theme} theme"))
        app.invoke("cancel_claude_execution")
        self.assertTrue(find_all(app, "[data-testid=generate-view]"))


    def test_a_diagram_is_drawn_as_an_image_of_its_layout(self):
        """Laid out by the diagram process, not in the window: the row shows an image of it,
        read and sized, and the window's document holds no diagram layout."""
        self.answer("diagram", "The steps:\n\n" + DIAGRAM)
        last = "[...document.querySelectorAll('[data-testid=message]')].pop()"
        size = wait_until(lambda: self.app.execute(
            f"const img = {last}.querySelector('img[data-diagram=drawn]');"
            "return img && img.complete && img.naturalWidth ? [img.naturalWidth, img.clientWidth] : null;"),
            timeout=30, message="the diagram's image")
        self.assertGreater(size[0], 100)
        self.assertGreater(size[1], 100)
        self.assertFalse(self.app.execute("return !!document.querySelector('svg[aria-roledescription]');"))
        # Its source is copied as written.
        self.assertTrue(self.app.execute(
            f"return !!{last}.querySelector('[data-streamdown=mermaid-block-actions] button');"))

    def test_answers_past_the_budget_are_drawn_as_plain_text(self):
        cases = [
            ("quotes", ">" * 20_000 + " deep"),
            ("elements", "<div>" * 20_000 + "deep"),
            ("list-markers", "* " * 3_000 + "deep"),
            ("prose", "A sentence of plain prose that goes on. " * 25_000),
            ("line", "x" * 5_000_000),
            ("fence-like", "``` a`b\n" + "* " * 3_000 + "deep"),
        ]
        for name, text in cases:
            with self.subTest(name):
                assert_drawn_plain(self, name, text)
        # An everyday answer after them is Markdown, as before.
        role, plain, start = self.answer("everyday", EVERYDAY)
        self.assertFalse(plain)
        wait_until(lambda: self.app.execute("const r = [...document.querySelectorAll('[data-testid=message]')].pop();"
                                            "return !!r.querySelector('table') && !!r.querySelector('h2');"),
                   message="the everyday answer's Markdown")


    def test_a_whole_file_is_a_window_over_its_lines_coloured_to_its_end_and_copied_whole(self):
        """A 3,000-line file in one fence: its body holds only the lines in view, scrolling it to
        the end shows the last lines coloured, and its copy button copies all of it."""
        app = self.app
        last = "[...document.querySelectorAll('[data-testid=message]')].pop()"
        lines = [f"value_{i} = compute(value_{i - 1}) + {i}  # step {i}" for i in range(3_000)]
        code = "\n".join(lines)
        role, plain, start = self.answer("file", "```python\n" + code + "\n```\n")
        self.assertFalse(plain)
        frame = f"{last}.querySelector('[data-streamdown=code-block]')"
        self.assertEqual(app.execute(f"return {frame}.querySelector('pre').dataset.lines;"), "3000")
        self.assertLess(app.execute(f"return {frame}.querySelectorAll('[data-line]').length;"), 200)
        # Scrolled to its end by the keyboard (End), as a user would: the last lines, coloured.
        app.execute(f"{frame}.querySelector('[data-streamdown=code-block-body]').focus();")
        keys(app, "\ue010")
        shown = wait_until(lambda: app.execute(
            f"const f = {frame}; const line = f.querySelector('[data-line=\"2999\"]');"
            "if (!line || !f.querySelector('[data-line=\"2999\"] span')) return null;"
            "const body = f.querySelector('[data-streamdown=code-block-body]').getBoundingClientRect();"
            "const at = line.getBoundingClientRect();"
            "return [line.textContent.trim(), at.top >= body.top && at.bottom <= body.bottom,"
            "  getComputedStyle(line.querySelector('span')).color !== getComputedStyle(line).color];"),
            message="the last line coloured and in view")
        self.assertEqual(shown, [lines[-1], True, True])
        # Its copy button copies the whole file.
        click(app, app.execute(f"return {frame}.querySelector('[data-streamdown=code-block-copy-button]');")[ELEMENT])
        self.assertEqual(pasted(app), code)
        # The keyboard reaches its body from the copy button and scrolls it.
        self.assertEqual(scrolled_by_keys(app, frame, "[data-streamdown=code-block-body]"), "python code")

    def test_text_selected_in_code_before_its_colours_stays_selected_as_they_come(self):
        """Lines dragged through with the mouse in a code block shown before its colours: the
        colours coming leave the same text selected."""
        app = self.app
        lines = [f"total_{i} = sum(part * {i} for part in parts_{i})  # line {i}" for i in range(20_000)]
        path = write_answer(self.answers, "selected", "```python\n" + "\n".join(lines) + "\n```\n")
        send(app, f"render:answer {path}", "plan")
        # A file this long takes the worker seconds to colour: it is shown as written meanwhile.
        body = ("[...document.querySelectorAll('[data-testid=message]')].pop()"
                ".querySelector('[data-colouring] [data-streamdown=code-block-body]')")
        wait_until(lambda: app.execute(f"return !!{body}?.querySelector('[data-line=\"6\"]');"),
                   message="the code shown before its colours")
        line = lambda n: {ELEMENT: app.execute(f"return {body}.querySelector('[data-line=\"{n}\"]');")[ELEMENT]}
        drag(app, line(2), line(5))
        selected = app.execute("return getSelection().toString();")
        self.assertIn("# line 3\n", selected)
        self.assertTrue(app.execute(f"return !!{body};"), "the colours came before the lines were selected")
        wait_until(lambda: app.execute("const r = [...document.querySelectorAll('[data-testid=message]')].pop();"
                                       "return !r.querySelector('[data-colouring]')"
                                       " && !!r.querySelector('[data-line=\"3\"] span');"),
                   message="the colours")
        self.assertEqual(app.execute("return getSelection().toString();"), selected)
        app.execute("getSelection().removeAllRanges();")

    def test_a_box_the_keyboard_is_on_stays_in_view_as_the_chat_grows(self):
        """The keyboard's focus put on a code body in view (the window has nothing to scroll for
        it) while a run's progress grows below it: the list keeps the body in view rather than
        following its end."""
        app = self.app
        # Tall enough for the body, the user's message and the run's first progress.
        was = app.window_rect()
        app.window_rect({"width": 1280, "height": 800})
        self.addCleanup(app.window_rect, {"width": was["width"], "height": was["height"]})
        answer(app, self.answers, "before", "Before:\n\n```python\n"
               + "\n".join(f"step_{i} = run({i})" for i in range(3)) + "\n```\n")
        more = "".join(f"Paragraph {i}: the tool reads the selection, checks each element and reports.\n\n"
                       for i in range(120))
        path = write_answer(self.answers, "growing", more)
        body = ("[...document.querySelectorAll('[data-testid=message][data-role=assistant]')].pop()"
                ".querySelector('[data-streamdown=code-block-body]')")
        # How much of the body is in the list's view, and its height.
        in_view = (f"const at = {body}.getBoundingClientRect();"
                   "const view = document.querySelector('[data-testid=message-list]').getBoundingClientRect();"
                   "return [Math.round(Math.min(at.bottom, view.bottom) - Math.max(at.top, view.top)),"
                   " Math.round(at.height)];")
        send(app, f"render:stream {path} 60 500", "plan")
        wait_until(lambda: find_all(app, "[data-testid=progress-thinking]")
                   and (lambda seen: seen[0] == seen[1])(app.execute(in_view)),
                   message="the run's progress, the body wholly in view")
        # Tab from the block's copy button, as the keyboard reaches the body.
        app.execute(f"{body}.closest('[data-streamdown=code-block]').querySelector('button').focus();")
        keys(app, "\ue004")
        wait_until(lambda: app.execute(f"return document.activeElement === {body};"), message="the focus on the body")
        # Looked at while the run goes on (its end brings the new answer into view), once its
        # progress has grown by more than a view below the body.
        seen = wait_until(lambda: app.execute(
            "const p = document.querySelector('[data-testid=progress-thinking]');"
            "if (!p || !p.textContent.includes('Paragraph 40')) return null;"
            f"return [document.activeElement === {body}, (() => {{ {in_view} }})()[0]];"),
            message="the progress grown")
        self.assertTrue(seen[0], "the focus left the body")
        self.assertGreater(seen[1], 40, "the focused body is out of the list's view")
        wait_until(lambda: not find_all(app, "[data-testid=progress-bubble]"), timeout=120, message="the run's end")

    def test_a_long_log_is_read_to_its_end(self):
        """A 10,000-line log in a fence: its last line, the one that says what failed, is there
        once its box is scrolled down."""
        app = self.app
        last = "[...document.querySelectorAll('[data-testid=message]')].pop()"
        log = "\n".join([f"10:{i // 60 % 60:02d}:{i % 60:02d} INFO reading element {i}" for i in range(9_999)]
                        + ["11:59:59 ERROR the sheet has no title block"])
        self.answer("log", "The log:\n\n```\n" + log + "\n```\n")
        body = f"{last}.querySelector('[data-streamdown=code-block-body]')"
        app.execute(f"const b = {body}; b.scrollTop = b.scrollHeight;")
        self.assertEqual(wait_until(lambda: app.execute(
            f"return {body}.querySelector('[data-line=\"9999\"]')?.textContent.trim() || null;"),
            message="the log's last line"), "11:59:59 ERROR the sheet has no title block")

    def test_costly_pieces_fall_back_alone(self):
        """A formula too large to typeset is code text and a diagram too large to lay out is its
        source, in a row that is Markdown around them."""
        app = self.app
        last = "[...document.querySelectorAll('[data-testid=message]')].pop()"
        formula = "x" * 19_000
        role, plain, start = self.answer("formula", f"A **large** formula: $${formula}$$")
        self.assertFalse(plain)
        wait_until(lambda: app.execute(f"return {last}.querySelector('code')?.textContent;") == formula,
                   message="the formula as code text")
        self.assertTrue(app.execute(f"return !!{last}.querySelector('[data-streamdown=strong]');"))
        # (Some 14,000 characters: the row's text stays within what the window draws as Markdown.)
        diagram = "graph TD\n" + "-->".join(f"n{i}" for i in range(2_000))
        role, plain, start = self.answer("diagram", f"A **large** diagram:\n\n```mermaid\n{diagram}\n```\n")
        self.assertFalse(plain)
        wait_until(lambda: app.execute(f"return {last}.querySelector('[data-diagram=source]')?.textContent"
                                       ".includes('n1999');"), message="the diagram as its source")
        self.assertFalse(app.execute(f"return !!{last}.querySelector('[data-diagram=drawn]');"))

    def test_a_formula_past_its_budget_is_drawn_as_code_text(self):
        app = self.app
        formula = "\\def\\a{" + "x" * 1_000 + "}" + "\\a" * 100
        role, plain, start = self.answer("macros", f"$${formula}$$")
        self.assertFalse(plain)
        last = "[...document.querySelectorAll('[data-testid=message]')].pop()"
        # Refused by KaTeX, it is shown as its source.
        wait_until(lambda: app.execute(f"return {last}.querySelector('.katex-error, code')?.textContent;") == formula,
                   message="the formula as its source")
        self.assertFalse(app.execute(f"return !!{last}.querySelector('.katex-html');"))
        # The window still answers: an everyday formula after it is typeset.
        self.answer("everyday-maths", "So $$\\frac{n(n+1)}{2}$$ in all.")
        wait_until(lambda: app.execute(f"return !!{last}.querySelector('.katex-html');"),
                   message="the everyday formula typeset")

    def test_a_long_plain_answer_is_copied_whole(self):
        app = self.app
        text = "".join(f"Line {i}: some words of a long answer.\n" for i in range(8_000))
        self.answer("to-copy", text)
        window = find_all(app, "[data-testid=message] [data-testid=plain-text][data-windowed] [data-text-window]")
        self.assertTrue(window)
        click(app, window[-1])
        keys(app, (CTRL, "a"), (CTRL, "c"))
        self.assertEqual(pasted(app).strip(), text.strip())

    def test_the_users_own_long_message_is_drawn_as_plain_text_to_its_end(self):
        app = self.app
        text = "pasted log line with some detail\n" * 32_767 + "the failing last line\n"
        box = wait_for(app, "[data-testid=message-input]")
        app.execute("const [box, text] = arguments;"
                    "const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;"
                    "set.call(box, text); box.dispatchEvent(new Event('input', {bubbles: true}));",
                    {"element-6066-11e4-a52e-4f735466cecf": box}, text)
        click(app, wait_for(app, "[data-testid=plan-button]:not([disabled])"))
        # (The chat shows the user's line breaks as Markdown hard breaks.)
        wait_until(lambda: (r := rows(app)) and any(role == "user" and plain and start.startswith(text[:32])
                                                    for role, plain, start, *_ in r),
                   timeout=60, message="the user's message as plain text")
        # A window over its lines: its last line is there once its box is scrolled down.
        box = ("[...document.querySelectorAll('[data-testid=message][data-role=user]')].pop()"
               ".querySelector('[data-text-window]')")
        shown = wait_until(lambda: app.execute(
            f"const b = {box}; if (!b) return null; b.scrollTop = b.scrollHeight;"
            "const last = b.querySelector(`[data-piece=\"${Number(b.dataset.textWindow) - 1}\"]`);"
            "return last ? last.textContent : null;"), message="the message's last line")
        self.assertEqual(shown.strip().split("\n")[-1].strip(), "the failing last line")



# A gantt chart of two million days with an excluded date: 87 characters whose drawing holds
# the window for tens of seconds.
COSTLY_GANTT = "gantt\ndateFormat YYYY-MM-DD\nexcludes 1999-01-01\na : 2000-01-01, 2000000d"

# The row at a place in the chat: whether it shows the diagram's source as code, and whether
# a diagram is drawn in it. None while the list does not draw that row.
SOURCE_OR_DRAWING = """
const [index, source] = arguments;
const row = [...document.querySelectorAll('[data-testid=message]')].find(
  (r) => Number(r.closest('[data-index]')?.dataset.index) === index);
if (!row) return null;
const squeeze = (t) => t.replace(/\\s+/g, '');
const code = row.querySelectorAll('pre, [data-diagram=source]');
return {source: [...code].some((e) => squeeze(e.textContent).includes(squeeze(source))),
        drawn: !!row.querySelector('[data-diagram=drawn], svg[aria-roledescription]'),
        role: row.dataset.role};
"""


class ChatCostlyDiagramTest(unittest.TestCase):
    """A diagram too costly to lay out ends shown as its source, and the window answers
    throughout: every look at the page is answered at once, while the answer arrives and
    after the next answer has come (when the row stops being the newest)."""

    ANSWER_WITHIN_S = ANSWERS_WITHIN_S

    def look(self, app, *args):
        try:
            return app._request("POST", f"/session/{app.session}/execute/sync",
                                {"script": SOURCE_OR_DRAWING, "args": list(args)}, timeout=self.ANSWER_WITHIN_S)
        except WebDriverError as e:
            raise AssertionError(f"the window did not answer within {self.ANSWER_WITHIN_S} s: {e}") from None

    def shown_as_source(self, app, place):
        """Waits until the row at place has shown the diagram's source over 15 looks in a row
        (a few seconds: time for a drawing to start), never a drawing. The bound only catches
        a hang: on a busy machine the answer may come tens of seconds late."""
        steady = 0

        def looks_steady():
            nonlocal steady
            row = self.look(app, place, COSTLY_GANTT)
            self.assertFalse(row and row["drawn"], "the costly diagram was drawn")
            steady = steady + 1 if row and row["source"] else 0
            return steady >= 15

        wait_until(looks_steady, timeout=120, interval=0.2, message="the diagram shown as its source, steadily")

    def test_a_costly_diagram_is_shown_as_its_source_and_the_window_answers(self):
        # With the program's own time limits: the diagram's weighing and its layout each take
        # tens of seconds, far past them.
        with blender_chat(env=PROGRAM_TIMES) as (app, answers):
            path = os.path.join(answers, "gantt.md")
            with open(path, "w", encoding="utf-8") as f:
                f.write("```mermaid\n" + COSTLY_GANTT + "\n```\n")
            place = max((r[3] for r in rows(app) or []), default=-1) + 2
            send(app, f"render:answer {path}", "plan")
            self.shown_as_source(app, place)

            # The next answer: the row stops being the newest, and is still its source.
            with open(path, "w", encoding="utf-8") as f:
                f.write("Done")
            send(app, f"render:answer {path}", "plan")
            wait_until(lambda: (r := self.look(app, place + 2, "Done")) and r["role"] == "assistant",
                       timeout=120, interval=0.2, message="the next answer")
            self.shown_as_source(app, place)


def scroll_to_row(app, found, views, message):
    """Scrolls the chat by `views` of its height at a time until the element the expression
    `found` answers is there, then brings its row to the top of the view."""
    wait_until(lambda: app.execute(
        f"const found = {found};"
        "if (found) { found.closest('[data-testid=message]').scrollIntoView({block: 'start'}); return true; }"
        "const list = document.querySelector('[data-testid=message-list]');"
        f"list.scrollTop += list.clientHeight * {views}; return false;"), message=message)


class ChatRenderingScreens(unittest.TestCase):
    """A plain (cut) row beside a Markdown row, light and dark, at 800x600 and 1280x800."""

    def screens(self, theme):
        with blender_chat(theme) as (app, answers):
            app.window_rect({"width": 800, "height": 600})
            answer(app, answers, "everyday", EVERYDAY)
            answer(app, answers, "maths", MATHS)
            answer(app, answers, "diagram", DIAGRAM)
            wait_for(app, "img[data-diagram=drawn]")
            answer(app, answers, "cut", "Some long output line. " * 4_000)
            wait_for(app, "[data-windowed]")
            for width, height in ((800, 600), (1280, 800)):
                app.window_rect({"width": width, "height": height})
                # The long plain row, a window over its text, with the Markdown row's code above it.
                app.execute("document.querySelector('[data-windowed]')"
                            ".scrollIntoView({block: 'end'});")
                app.snapshot(artifact_path(f"chat-plain-row-{theme}-{width}x{height}.png"))
                # The list draws only the rows near the view: each row is scrolled to until it is there.
                scroll_to_row(app, "document.querySelector('[data-testid=message] table')", -1, "the Markdown row")
                app.snapshot(artifact_path(f"chat-markdown-row-{theme}-{width}x{height}.png"))
                # The maths row: a typeset formula, a refused one and one drawn as code text.
                scroll_to_row(app, "document.querySelector('[data-testid=message] .katex')", 0.5, "the maths row")
                app.snapshot(artifact_path(f"chat-maths-row-{theme}-{width}x{height}.png"))
                # The diagram row, after the maths row.
                scroll_to_row(app, "(i => i && i.complete && i)(document.querySelector('img[data-diagram=drawn]'))",
                              0.5, "the diagram row")
                app.snapshot(artifact_path(f"chat-diagram-row-{theme}-{width}x{height}.png"))

    def test_light(self):
        self.screens("light")

    def test_dark(self):
        self.screens("dark")


if __name__ == "__main__":
    main()
