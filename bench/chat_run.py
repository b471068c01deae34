#!/usr/bin/env python3
"""A long Claude Code run in the real window: a scripted run streams N messages (text, task
lists, edits, results) as fast as it can, and a flood of standard-error lines ends another.
For each run: the web process's peak memory, the frames the page drew while it took the run
in (count, longest frame, frames over 200 ms), how long after the child's end the chat had
caught up, and whether the window still answers afterwards. The child's end and the peak
memory are noted by a watcher thread of this script (every 10 ms, from /proc), which never
waits on the page; the frames are the page's own (requestAnimationFrame), and the chat's
catching up is the first frame that shows the run's end. Each run's line ends with the
machine's load (1-minute average): on a loaded machine the frames are longer.

    ./bench/chat_run.py [path/to/lumivane] [messages ...]

Default runs: 5,000 and 100,000 messages, then 3,000 standard-error lines. Runs the program
under its own Xvfb and private D-Bus session (re-executing itself under dbus-run-session).
"""

import os
import shutil
import stat
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

if not os.environ.get("DBUS_SESSION_BUS_ADDRESS") and not os.environ.get("LUMIVANE_BENCH_IN_DBUS"):
    os.environ["LUMIVANE_BENCH_IN_DBUS"] = "1"
    os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv])

EXE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "lumivane")
RUNS = [int(n) for n in sys.argv[2:]] or [5_000, 100_000]
STDERR_LINES = 3_000
os.environ.setdefault("LUMIVANE_EXE", os.path.abspath(EXE))
os.environ.setdefault("LUMIVANE_WEBDRIVER", shutil.which("WebKitWebDriver") or "WebKitWebDriver")

import lumivane_e2e as e2e  # noqa: E402
from startup import web_processes  # noqa: E402
from test_session_view import signed_in  # noqa: E402

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

# Records every frame from now on, and when the run is over: the progress row has been
# shown and is gone, and the chat has its last entry.
RECORD = """
window.__bench = {frames: [], last: null, seen: false, doneAt: null};
const b = window.__bench;
const tick = (t) => {
  if (b.last !== null) b.frames.push(t - b.last);
  b.last = t;
  const progress = !!document.querySelector('[data-testid=progress-bubble]');
  if (progress) b.seen = true;
  if (b.seen && !progress && b.doneAt === null) b.doneAt = performance.timeOrigin + t;
  if (b.doneAt === null) requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
"""


def children(pid):
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                out.append(int(entry))
        except (OSError, IndexError, ValueError):
            pass
    return out


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def alive(app):
    try:
        return app.execute("return 1;") == 1
    except e2e.WebDriverError:
        return False


def send(app, words):
    box = app._request("POST", f"/session/{app.session}/element",
                       {"using": "css selector", "value": "[data-testid=message-input]"})[ELEMENT]
    app._request("POST", f"/session/{app.session}/element/{box}/value", {"text": words})
    app.execute("document.querySelector('[data-testid=generate-button]').click();")


class ChildWatcher:
    """Notes when the run's child starts and ends, and the web process's peak memory, from a
    thread of its own every 10 ms: the script's calls into the page wait while the page is
    busy, and a child's end seen only between them would be noted late."""

    def __init__(self, app):
        self.pid = app.process.pid
        self.webs = web_processes(self.pid)
        self.peak, self.started, self.ended = 0, None, None
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def watch(self):
        while not self.stop.wait(0.01):
            self.peak = max([self.peak] + [rss_kib(p) for p in self.webs])
            running = any(comm(p) in ("claude", "python3") for p in children(self.pid))
            if running and self.started is None:
                self.started = time.time()
            if not running and self.started is not None and self.ended is None:
                self.ended = time.time()

    def close(self):
        self.stop.set()
        self.thread.join()


def one_run(app, label, words, done_text):
    app.execute(RECORD)
    watcher = ChildWatcher(app)
    send(app, words)
    deadline = time.time() + 1200
    while time.time() < deadline:
        try:
            state = app.execute("const b = window.__bench; return b && b.doneAt !== null ? b.doneAt : null;")
            if state is not None and done_text(app):
                break
        except e2e.WebDriverError:
            pass
        time.sleep(0.05)
    watcher.close()
    peak, child_end = watcher.peak, watcher.ended
    frames = app.execute("return window.__bench.frames;") or []
    done_at = app.execute("return window.__bench.doneAt;")
    caught_up = (done_at / 1000 - child_end) if (done_at and child_end) else float("nan")
    print(f"{label}: peak web-process memory {peak / 1024:.0f} MiB; {len(frames)} frames drawn, longest "
          f"{max(frames, default=0):.0f} ms, over 200 ms: {sum(f > 200 for f in frames)}; chat caught up "
          f"{caught_up:.2f} s after the child's end; window alive afterwards: {alive(app)}; "
          f"load {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs")


def main():
    folder = tempfile.mkdtemp(prefix="lumivane-bench-claude-")
    claude = os.path.join(folder, "claude")
    shutil.copyfile(os.path.join(ROOT, "tests", "fixtures", "fake_claude_session", "claude"), claude)
    os.chmod(claude, stat.S_IRWXU)
    env = {"PATH": folder + os.pathsep + os.environ.get("PATH", ""), "ANTHROPIC_API_KEY": "sk-bench-unused"}
    try:
        with e2e.App(env=env) as app:
            app.window_rect({"width": 1280, "height": 800})
            app._request("POST", f"/session/{app.session}/timeouts", {"script": 600_000})
            signed_in(app)
            e2e.wait_until(lambda: app.execute("const t = [...document.querySelectorAll('button')].find(b => "
                                               "b.textContent.trim() === 'Generate'); if (t) t.click(); return !!t;"),
                           message="the Generate tab")
            e2e.wait_until(lambda: app.execute("return !!document.querySelector('[data-testid=pick-blender]')"),
                           message="the picker")
            app.execute("document.querySelector('[data-testid=pick-blender]').click();")
            e2e.wait_until(lambda: app.execute("return !!document.querySelector('[data-testid=message-input]')"),
                           message="the input")
            for n in RUNS:
                one_run(app, f"run of {n:,} messages", f"scenario:flood {n}",
                        lambda a: a.execute("return document.querySelectorAll('[data-testid=message]').length > 0"))
            one_run(app, f"{STDERR_LINES:,} standard-error lines", f"scenario:stderr-flood {STDERR_LINES}",
                    lambda a: a.execute("return document.body.innerText.includes('more error lines not shown')"))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        e2e._stop_display()


if __name__ == "__main__":
    main()
