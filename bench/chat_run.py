#!/usr/bin/env python3
"""A long Claude Code run in the real window: a scripted run streams N messages (text, task
lists, edits, results) as fast as it can, another streams N plain text messages, and a flood of
standard-error lines ends a third. For each run: the web process's peak memory, the frames the
page drew while it took the run in (count, longest frame, frames over 200 ms), how long after
the child's end the chat had caught up, and whether the window still answers afterwards.

The child's end and the peak memory are noted by a watcher thread of this script (every 10 ms,
from /proc), which never waits on the page. Nothing else is asked of the page while the run
goes on: its own frames are recorded in the page (requestAnimationFrame), each frame also
noting whether the chat shows the run's end yet, and the script reads that record once, after
the child's end. The frames judged are those from the child's start on; the longest of those
before it (typing the prompt through the WebDriver and sending it) is shown apart. The catch-up is from the child's end to the first frame that shows the run's
end (the progress row gone and the run's last entry there). The CPU time the web process and
the program used from the prompt to the catch-up (from each thread's schedstat, in
nanoseconds) compares builds at any load.

Each run is judged against its goals: caught up within 1 s of the child's end, and no frame
over 200 ms. Each run's line ends with the machine's load (1-minute average): on a loaded
machine the frames are longer.

    ./bench/chat_run.py [path/to/lumivane] [run ...]

A run is "flood:N" (the mixed messages), "text:N" (plain text) or "stderr:N" (standard-error
lines); a bare number is "flood:N". Default runs: flood:5000, text:5000, flood:100000,
stderr:3000. Runs the program under its own Xvfb and private D-Bus session (re-executing
itself under dbus-run-session).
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
RUNS = sys.argv[2:] or ["flood:5000", "text:5000", "flood:100000", "stderr:3000"]
# What a run must reach: the chat caught up this soon after the child's end, and no frame longer.
CATCH_UP_GOAL_S = 1.0
FRAME_GOAL_MS = 200
os.environ.setdefault("LUMIVANE_EXE", os.path.abspath(EXE))
os.environ.setdefault("LUMIVANE_WEBDRIVER", shutil.which("WebKitWebDriver") or "WebKitWebDriver")

import lumivane_e2e as e2e  # noqa: E402
from startup import web_processes  # noqa: E402


def cpu_ns(pid):
    """Nanoseconds on a CPU of all the threads of one process (their schedstat)."""
    total = 0
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return 0
    for t in tasks:
        try:
            with open(f"/proc/{pid}/task/{t}/schedstat") as f:
                total += int(f.read().split()[0])
        except (OSError, IndexError, ValueError):
            pass
    return total
from test_session_view import signed_in  # noqa: E402

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

# Records every frame from now on, and the first frame that shows the run's end: the progress
# row has been shown and is gone, and `done` (the run's last entry) holds. The page is not
# asked anything else until the child has ended.
RECORD = """
const [kind, what, least] = arguments[0];
const done = () => kind === "text" ? document.body.textContent.includes(what)
                                   : document.querySelectorAll(what).length >= least;
window.__bench = {frames: [], last: null, seen: false, doneAt: null};
const b = window.__bench;
const tick = (t) => {
  if (b.last !== null) b.frames.push([performance.timeOrigin + t, t - b.last]);
  b.last = t;
  const progress = !!document.querySelector('[data-testid=progress-bubble]');
  if (progress) b.seen = true;
  if (b.seen && !progress && b.doneAt === null && done()) b.doneAt = performance.timeOrigin + t;
  if (b.doneAt === null) requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
"""

# Answers the record once the run's end is on screen (or after `timeout` ms).
RESULT = """
const [timeout, reply] = arguments;
const started = performance.now();
const look = () => {
  const b = window.__bench;
  if (b.doneAt !== null || performance.now() - started > timeout) reply({frames: b.frames, doneAt: b.doneAt});
  else setTimeout(look, 20);
};
look();
"""

# What shows each kind of run's end, checked in the page each frame (the page's policy runs
# no script made from text): so many chat entries, or a text on the page.
DONE = {
    "flood": ["count", "[data-testid=message]", 1],
    # The user's message, then the run's words as its answer.
    "text": ["count", "[data-testid=message]", 2],
    "stderr": ["text", "more error lines not shown", 0],
}
PROMPT = {"flood": "scenario:flood {}", "text": "scenario:text-flood {}", "stderr": "scenario:stderr-flood {}"}
LABEL = {"flood": "run of {:,} messages", "text": "run of {:,} plain text messages",
         "stderr": "{:,} standard-error lines"}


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


def is_run(pid):
    """Whether a child of the program is a run of Claude Code (the scripted one is a Python
    script): a run streams its output as JSON; the program also starts it to ask its version,
    which is no run."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return b"stream-json" in f.read().split(b"\0")
    except OSError:
        return False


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
    """Notes when the run's child starts and ends (not the version probes the program also
    starts), and the web process's peak memory, from a thread of its own every 10 ms: the script's calls into the page wait while the page is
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
            running = any(is_run(p) for p in children(self.pid))
            if running and self.started is None:
                self.started = time.time()
            if not running and self.started is not None and self.ended is None:
                self.ended = time.time()

    def close(self):
        self.stop.set()
        self.thread.join()


def one_run(app, kind, count):
    label = LABEL[kind].format(count)
    app.execute(RECORD, DONE[kind])
    watcher = ChildWatcher(app)
    # CPU time, which a busy machine does not inflate: the page's (the web process) and the
    # program's own, from the prompt sent to the chat caught up.
    cpu = lambda: (sum(cpu_ns(p) for p in watcher.webs), cpu_ns(watcher.pid))
    cpu_before = cpu()
    send(app, PROMPT[kind].format(count))
    deadline = time.time() + 1200
    while watcher.ended is None and time.time() < deadline:
        time.sleep(0.05)
    watcher.close()
    peak, child_end = watcher.peak, watcher.ended
    record = app.execute_async(RESULT, 300_000)
    web_cpu, program_cpu = (b - a for a, b in zip(cpu_before, cpu()))
    done_at = record["doneAt"]
    # The frames drawn while the page took the run in: from the child's start on (those before
    # belong to typing the prompt and sending it, and are shown apart).
    started_ms = (watcher.started or 0) * 1000
    frames = [d for at, d in record["frames"] or [] if at > started_ms]
    before = [d for at, d in record["frames"] or [] if at <= started_ms]
    caught_up = (done_at / 1000 - child_end) if (done_at and child_end) else float("nan")
    longest = max(frames, default=0)
    over = sum(f > FRAME_GOAL_MS for f in frames)
    met = lambda ok: "met" if ok else "NOT met"
    print(f"{label}: chat caught up {caught_up:.2f} s after the child's end (goal <= {CATCH_UP_GOAL_S:.0f} s: "
          f"{met(caught_up <= CATCH_UP_GOAL_S)}); {len(frames)} frames drawn, longest {longest:.0f} ms, "
          f"over {FRAME_GOAL_MS} ms: {over} (goal none: {met(over == 0)}); before the run (typing and sending "
          f"the prompt): longest frame {max(before, default=0):.0f} ms; CPU time of the page "
          f"{web_cpu / 1e9:.2f} s, of the program {program_cpu / 1e9:.2f} s; peak web-process memory "
          f"{peak / 1024:.0f} MiB; window alive afterwards: {alive(app)}; "
          f"load {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs", flush=True)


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
            for run in RUNS:
                kind, _, count = run.rpartition(":")
                one_run(app, kind or "flood", int(count))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        e2e._stop_display()


if __name__ == "__main__":
    main()
