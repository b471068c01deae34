#!/usr/bin/env python3
"""The chat of a long session in the real window: time to open a chat of 3,000 entries with
code blocks (from the click on the "Generate" tab to the first painted frame that shows
the chat), the frames while scrolling through it (longest frame, frames over 50 ms), and
the frames of the two seconds after a scroll stops, while the rows that came into view
during the scroll get their full rendering.

    ./bench/chat_window.py [path/to/lumivane] [entries]

Runs the program under its own Xvfb and private D-Bus session (re-executing itself under
dbus-run-session). The chat is filled by a scripted Claude Code run
(tests/fixtures/fake_claude_session, "scenario:many N": one conclusion with a code block per
entry), as a user's session would fill it.
"""

import os
import shutil
import stat
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

if not os.environ.get("DBUS_SESSION_BUS_ADDRESS") and not os.environ.get("LUMIVANE_BENCH_IN_DBUS"):
    os.environ["LUMIVANE_BENCH_IN_DBUS"] = "1"
    os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv])

EXE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "lumivane")
ENTRIES = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
os.environ.setdefault("LUMIVANE_EXE", os.path.abspath(EXE))
os.environ.setdefault("LUMIVANE_WEBDRIVER", shutil.which("WebKitWebDriver") or "WebKitWebDriver")

import lumivane_e2e as e2e  # noqa: E402
from test_session_view import signed_in  # noqa: E402

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

OPEN = """
const [label, shown, done] = arguments;
const tab = [...document.querySelectorAll('button, [role=tab]')].find(b => b.textContent.trim() === label);
const t0 = performance.now();
tab.click();
const wait = () => {
  if (!document.querySelector(shown)) return requestAnimationFrame(wait);
  requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));
};
requestAnimationFrame(wait);
"""

SCROLL = """
const [step, frames, done] = arguments;
const list = document.querySelector('[data-testid=message-list]');
list.scrollTop = list.scrollHeight;
const times = [];
let last = null, n = 0;
const tick = (t) => {
  if (last !== null) times.push(t - last);
  last = t;
  list.scrollTop = Math.max(0, list.scrollTop - step);
  if (++n < frames && list.scrollTop > 0) requestAnimationFrame(tick);
  else done(times);
};
requestAnimationFrame(tick);
"""

SETTLE = """
const [ms, done] = arguments;
const times = [];
let last = null, t0 = null;
const tick = (t) => {
  if (last !== null) times.push(t - last);
  else t0 = t;
  last = t;
  if (t - t0 < ms) requestAnimationFrame(tick);
  else done(times);
};
requestAnimationFrame(tick);
"""


def run_async(app, script, *args):
    return app._request("POST", f"/session/{app.session}/execute/async", {"script": script, "args": list(args)},
                        timeout=600)


def click_tab(app, label):
    # The tabs appear once the page has restored the sign-in.
    e2e.wait_until(lambda: app.execute("const t = [...document.querySelectorAll('button, [role=tab]')]"
                                       ".find(b => b.textContent.trim() === arguments[0]);"
                                       "if (t) t.click(); return !!t;", label),
                   message=f"the tab {label!r}")


def chat_shows(app, text):
    # The page may be too busy taking the run in to answer in time: ask again later.
    try:
        return app.execute("return document.body.innerText.includes(arguments[0]);", text)
    except e2e.WebDriverError:
        return False


def main():
    folder = tempfile.mkdtemp(prefix="lumivane-bench-claude-")
    claude = os.path.join(folder, "claude")
    shutil.copyfile(os.path.join(ROOT, "tests", "fixtures", "fake_claude_session", "claude"), claude)
    os.chmod(claude, stat.S_IRWXU)
    env = {"PATH": folder + os.pathsep + os.environ.get("PATH", ""), "ANTHROPIC_API_KEY": "sk-bench-unused"}
    try:
        with e2e.App(env=env) as app:
            app.window_rect({"width": 800, "height": 600})
            # Measuring scripts run as long as the page takes on a loaded machine.
            app._request("POST", f"/session/{app.session}/timeouts", {"script": 600_000})
            signed_in(app)
            click_tab(app, "Generate")
            e2e.wait_until(lambda: app.execute("return !!document.querySelector('[data-testid=pick-blender]')"),
                           message="the picker")
            app.execute("document.querySelector('[data-testid=pick-blender]').click();")
            e2e.wait_until(lambda: app.execute("return !!document.querySelector('[data-testid=message-input]')"),
                           message="the input")
            box = app._request("POST", f"/session/{app.session}/element",
                               {"using": "css selector", "value": "[data-testid=message-input]"})[ELEMENT]
            app._request("POST", f"/session/{app.session}/element/{box}/value", {"text": f"scenario:many {ENTRIES}"})
            app.execute("document.querySelector('[data-testid=generate-button]').click();")
            last = f"Step {ENTRIES - 1}:"
            e2e.wait_until(lambda: chat_shows(app, last), timeout=600, interval=0.5, message="the whole chat")
            e2e.wait_until(lambda: app.execute("return !document.querySelector('[data-testid=progress-bubble]')"),
                           timeout=120, message="the run's end")

            # Beside each opening of the chat, the opening of the tool list (a view of a few
            # cards): what the same machine takes to switch views at all.
            opens, baseline = [], []
            for _ in range(7):
                baseline.append(run_async(app, OPEN, "My Tools", "[data-testid=my-tools-view]"))
                opens.append(run_async(app, OPEN, "Generate", "[data-testid=message]"))
            frames = run_async(app, SCROLL, 300, 200)
            settle = run_async(app, SETTLE, 2000)
            frames_slow = run_async(app, SCROLL, 1200, 200)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        e2e._stop_display()

    def frame_report(name, times):
        times = sorted(times)
        p95 = times[int(len(times) * 0.95) - 1] if times else 0
        over = sum(t > 50 for t in times)
        print(f"{name}: {len(times)} frames, median {statistics.median(times):.1f} ms, p95 {p95:.1f} ms, "
              f"longest {times[-1]:.1f} ms, over 50 ms: {over}")

    print(f"chat of {ENTRIES} entries with code blocks")
    print(f"open (click to first painted frame): median {statistics.median(opens):.0f} ms, "
          f"runs {', '.join(f'{o:.0f}' for o in opens)} ms")
    print(f"for comparison, open the tool list: median {statistics.median(baseline):.0f} ms, "
          f"runs {', '.join(f'{o:.0f}' for o in baseline)} ms")
    frame_report("scroll 300 px per frame", frames)
    frame_report("the 2 s after that scroll stops", settle)
    frame_report("scroll 1200 px per frame", frames_slow)


if __name__ == "__main__":
    main()
