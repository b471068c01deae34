#!/usr/bin/env python3
"""One very large answer in the chat of the real window: the longest time the page is busy
(the longest gap of a 10 ms timer in the page, less its 10 ms) from sending the request until
the answer's row has stayed the same for two seconds, how the row is drawn, the time until
the answer's row is drawn, how long typing 20 keys takes with the answer in view (and the
longest busy time meanwhile), and the web process's peak resident memory meanwhile and what
it holds after.

    ./bench/chat_large_message.py [path/to/lumivane] [CASE ...]

A CASE is KIND:CHARACTERS, KIND one of line (one line of "x"), prose (sentences in
paragraphs), code (one Python code block), mixed (headings, prose, lists and code), table
(a table of three columns), quotes (nested block quotes), lists (nested list markers),
fenced-lists (nested list markers after a line that looks like a code fence but is not one),
formula (one formula of "x"), macros (a formula defining a macro of that many "x" and using
it 100 times), images (inline images with data: addresses), image-line (one data: image
address), mermaid (a Mermaid graph of a chain of nodes); the default is line:10000000, a
10 MB single line. `budget` runs the shapes the chat's render bounds must stop in time. The answer comes from a scripted Claude Code
(tests/fixtures/fake_claude_render) in pieces of 2 MB, as a planning run without a plan, so
it ends as one chat entry. Runs under its own Xvfb and private D-Bus session.
"""

import os
import shutil
import stat
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

if not os.environ.get("DBUS_SESSION_BUS_ADDRESS") and not os.environ.get("LUMIVANE_BENCH_IN_DBUS"):
    os.environ["LUMIVANE_BENCH_IN_DBUS"] = "1"
    os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv])

BUDGET_CASES = ["macros:1000", "formula:19000", "fenced-lists:6000", "images:9000", "mermaid:19000",
                "table:200000", "image-line:7000000"]
ARGS = sys.argv[1:]
EXE = ARGS.pop(0) if ARGS and ":" not in ARGS[0] and ARGS[0] != "budget" else os.path.join(ROOT, "build", "lumivane")
CASES = [c for a in ARGS for c in (BUDGET_CASES if a == "budget" else [a])] or ["line:10000000"]
os.environ.setdefault("LUMIVANE_EXE", os.path.abspath(EXE))
os.environ.setdefault("LUMIVANE_WEBDRIVER", shutil.which("WebKitWebDriver") or "WebKitWebDriver")

import lumivane_e2e as e2e  # noqa: E402
from startup import web_processes  # noqa: E402
from test_session_view import click, open_session_view, send, signed_in, type_text, wait_for  # noqa: E402

SENTENCE = "The quick brown fox jumps over the lazy dog, with **some** `code` and a [link](https://example.com). "
PIXEL = "iVBO"


def node_name(i):
    digits = "0123456789abcdefghijklmnopqrstuvwxyz"
    name = ""
    while True:
        name = digits[i % 36] + name
        i //= 36
        if i == 0:
            return "n" + name


def build(kind, size):
    if kind == "line":
        return "x" * size
    if kind == "formula":
        return "$$" + "x" * size + "$$"
    if kind == "macros":
        return "$$\\def\\a{" + "x" * size + "}" + "\\a" * 100 + "$$"
    if kind == "fenced-lists":
        return "``` a`b\n" + "* " * (size // 2) + "deep"
    if kind == "image-line":
        return "![a](data:image/png;base64," + "A" * size + ")"
    pieces, length, i = [], 0, 0
    while length < size:
        if kind == "prose":
            piece = SENTENCE * 4 + "\n\n"
        elif kind == "code":
            piece = f"value_{i} = compute(value_{i}) + 1  # step\n"
        elif kind == "mixed":
            piece = (f"## Step {i}\n\n" + SENTENCE * 3 + "\n\n- one item\n- two `items`\n\n"
                     "```python\nimport bpy\n\ndef f(x):\n    return x * 2\n```\n\n")
        elif kind == "table":
            piece = f"| {i} | **bold** | `code` |\n"
        elif kind == "quotes":
            piece = ">"
        elif kind == "lists":
            piece = "* "
        elif kind == "images":
            piece = f"![](data:image/png;base64,{PIXEL}) "
        elif kind == "mermaid":
            piece = f"{node_name(i)}-->"
        else:
            raise SystemExit(f"unknown kind {kind!r}")
        pieces.append(piece)
        length += len(piece)
        i += 1
    text = "".join(pieces)
    if kind == "code":
        return "```python\n" + text + "```\n"
    if kind == "table":
        return "| n | b | c |\n|---|---|---|\n" + text
    if kind in ("quotes", "lists"):
        return text + "deep"
    if kind == "mermaid":
        return "```mermaid\ngraph TD\n" + text + node_name(i) + "\n```\n"
    return text


def status_kb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


MONITOR = """
window.__busy = { max: 0, shownAt: null, start: performance.now() };
let last = performance.now();
window.__busyTimer = setInterval(() => {
  const now = performance.now();
  window.__busy.max = Math.max(window.__busy.max, now - last - 10);
  last = now;
}, 10);
"""

# The list draws only the rows near the view: the answer is told by its place in the chat.
LAST_INDEX = """
const rows = document.querySelectorAll('[data-testid=message]');
return rows.length ? Number(rows[rows.length - 1].closest('[data-index]').dataset.index) : -1;
"""

SHOWN = """
const [index] = arguments;
const rows = document.querySelectorAll('[data-testid=message]');
const last = rows[rows.length - 1];
if (!last || Number(last.closest('[data-index]').dataset.index) < index) return false;
if (last.dataset.role !== 'assistant') return false;
if (window.__busy.shownAt === null) window.__busy.shownAt = performance.now();
return true;
"""


def answered(app, count):
    try:
        return app.execute(SHOWN, count)
    except e2e.WebDriverError:
        return False  # too busy to answer in time: ask again


# How the answer's row is drawn, and the size of its drawing.
DRAWING = """
const rows = document.querySelectorAll('[data-testid=message]');
const row = rows[rows.length - 1].querySelector('[data-testid=message-content]');
const count = (selector) => row.querySelectorAll(selector).length;
const kind = row.querySelector('[data-testid=markdown-pending]') ? 'waiting for its rendering'
  : row.querySelector('[data-testid=plain-text]') ? 'plain text'
  : `Markdown (${count('.katex')} formulas, ${count('code')} code, ${count('img')} images, `
    + `${count('[data-streamdown=mermaid-block] svg')} diagram drawings, ${count('td')} cells)`;
return [kind, row.innerHTML.length];
"""


def settled(app):
    """Waits until the answer's row stays the same for two seconds (a diagram, maths or code
    highlighting may come later), at most 30 s: how it is drawn."""
    last, since, started = None, time.monotonic(), time.monotonic()
    while time.monotonic() - started < 30:
        time.sleep(0.5)
        try:
            now = app.execute(DRAWING)
        except e2e.WebDriverError:
            continue  # too busy to answer in time
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= 2:
            break
    return last[0] if last else "unknown"


KEYS = 20


def type_with_answer_in_view(app):
    """Types KEYS keys into the chat's input as a user does, the answer in view: the time they
    take and the longest busy time meanwhile. The input is emptied again after."""
    box = wait_for(app, "[data-testid=message-input]")
    app.execute(MONITOR)
    started = time.monotonic()
    type_text(app, box, "k" * KEYS)
    took = time.monotonic() - started
    busy = app.execute("clearInterval(window.__busyTimer); return window.__busy.max;")
    app.execute("const box = document.querySelector('[data-testid=message-input]');"
                "const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;"
                "set.call(box, ''); box.dispatchEvent(new Event('input', {bubbles: true}));")
    return took, busy


def main():
    folder = tempfile.mkdtemp(prefix="lumivane-bench-claude-")
    claude = os.path.join(folder, "claude")
    shutil.copyfile(os.path.join(ROOT, "tests", "fixtures", "fake_claude_render", "claude"), claude)
    os.chmod(claude, stat.S_IRWXU)
    env = {"PATH": folder + os.pathsep + os.environ.get("PATH", ""), "ANTHROPIC_API_KEY": "sk-bench-unused"}
    results = []
    try:
        with e2e.App(env=env) as app:
            app.window_rect({"width": 800, "height": 600})
            app._request("POST", f"/session/{app.session}/timeouts", {"script": 600_000})
            signed_in(app)
            open_session_view(app)
            click(app, wait_for(app, "[data-testid=pick-blender]"))
            web = web_processes(app.process.pid)
            for case in CASES:
                kind, size = case.split(":")
                text = build(kind, int(size))
                path = os.path.join(folder, "answer.md")
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
                for pid in web:
                    with open(f"/proc/{pid}/clear_refs", "w") as f:
                        f.write("5")  # the peak starts again from what the process holds now
                count = app.execute(LAST_INDEX) + 2
                app.execute(MONITOR)
                send(app, f"render:answer {path}", "plan")
                e2e.wait_until(lambda: answered(app, count), timeout=900, interval=0.5,
                               message=f"the answer {case}")
                drawn = settled(app)
                busy = app.execute("clearInterval(window.__busyTimer); return window.__busy;")
                typing = type_with_answer_in_view(app)
                results.append((case, len(text), drawn, busy["max"], busy["shownAt"] - busy["start"], typing,
                                max(status_kb(p, "VmHWM") for p in web) / 1024,
                                max(status_kb(p, "VmRSS") for p in web) / 1024))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        e2e._stop_display()

    for case, chars, drawn, busy, shown, typing, peak, now in results:
        print(f"{case} ({chars:,} characters, drawn as {drawn}): longest busy {busy:.0f} ms; row drawn "
              f"{shown / 1000:.1f} s after "
              f"sending; typing {KEYS} keys with it in view {typing[0]:.2f} s, longest busy {typing[1]:.0f} ms; "
              f"web process peak {peak:.0f} MiB during the answer, {now:.0f} MiB after")


if __name__ == "__main__":
    main()
