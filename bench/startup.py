#!/usr/bin/env python3
"""Start-up and memory of the program side by side with the engine's floor and with Chromium in
app mode, all three showing the same built pages.

    ./bench/startup.py [path/to/lumivane] [runs] [--no-chromium] [--chromium PATH] [--floor PATH] [--idle S]

The floor is bench/floor_window (built beside the program): a bare GTK + WebKitGTK window
with one web view and nothing of ours, the least any program on this engine pays. Each
program's figures are also given as a ratio to the floor's, so that what the program adds
to the engine stays visible. Chromium runs as a user runs it (GPU process and all).

All three run under one Xvfb and a private D-Bus session (the script re-executes itself
under dbus-run-session), interleaved, each with one user of its own (a fresh Chromium
profile; for the program, a returning user who has Claude Code and has checked for updates
this week) whose first, cold start is left out of the medians. All three must show the same
first screen, the sign-in screen a user sees; a start counts once it shows. The floor, like
the program, starts GTK with GL off where no render node opens. Each run measures:

  screen  exec -> the page on screen, as the user sees it: the display's framebuffer is
          sampled from outside the programs every few milliseconds, and the start ends at
          the first sample that looks as the settled sign-in screen does (the figure the
          comparison with the floor is judged on; only under the Xvfb this script starts);
  start   exec -> the main page's first script (the mark "lumivane:script-start"), split into
          exec -> the document received (the program and its web process starting, the
          request; itself split at the navigation's start, after which only the request
          is left) and document -> first script (the page's own part: parsing, loading and
          running its script);
  paint   exec -> the mark "lumivane-first-paint", when the page sets it;
  CPU     at rest: the share of one CPU the program's processes use while the main window
          rests 60 s (--idle) after it shows: CPU time, which a busy machine does not inflate,
          read in nanoseconds from each thread's /proc/<pid>/task/<tid>/schedstat. Each
          round's figure is printed with its ratio to the floor's of the same round and the
          load then;
  PSS     of every process of the program once the page shows, with the main window alone
          and with the settings window open too. "alone" counts each physical page once
          across the program's own processes (from /proc/<pid>/pagemap), i.e. as if nothing
          else on the machine shared its libraries; plain PSS divides shared pages with
          whatever else maps them (other WebKit or Chromium processes, the other program).

The program is started with --automation and a WebDriver attaches to read the page's marks
(the end-to-end harness), but only once the screen has settled and the main window's memory
and idle CPU have been read: a user's start has no WebDriver session in the program and no
automation agents in its page (together about 2 MiB), and neither do the floor and Chromium.
Chromium is started with --remote-debugging-pipe and read over the DevTools protocol; the
floor prints the same marks itself. The floor and Chromium get the built pages
(build/frontend/dist) from a loopback HTTP server, with a stand-in page API injected before
the page's script that answers the version and that Claude Code is installed as the program
does, and null to anything else, so that the same first screen renders. The machine's load average is printed with the figures: on a loaded machine the
times are longer and vary more, so compare only figures taken interleaved.

Chromium is not a build or CI dependency: install Debian's package to run this,
`apt-get install chromium`; without it (or with --no-chromium) only the program is measured.
Needs root (or CAP_SYS_ADMIN) for the physical page numbers in pagemap; without them the
"alone" figures are left out.
"""

import argparse
import fcntl
import functools
import http.server
import json
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from array import array

EXTRA = dict(kv.split("=", 1) for kv in os.environ.get("LUMIVANE_BENCH_ENV", "").split() if "=" in kv)
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import lumivane_e2e as e2e  # noqa: E402
from lumivane_e2e import process_name, processes_of, stat_fields, web_processes  # noqa: E402,F401
from lumivane_ui import returning_user  # noqa: E402

SCRIPT_MARK = "lumivane:script-start"
# The main page's screen all three must show before their start counts: the sign-in screen of
# a returning user who has Claude Code, as a user meets it.
SIGN_IN = "Log In / Sign Up"
PAINT_MARK = "lumivane-first-paint"
# Memory is read once the page has shown and the start-up work has quietened down; both
# programs wait the same.
SETTLE_S = 1.5
# The program's screen counts as settled once unchanged this long; only then does the WebDriver
# attach to read the page's marks.
STILL_S = 0.8
# Then the main window is left at rest this long, the CPU time of the program's processes
# counted (--idle): long enough that a timer firing every few tens of seconds (WebKit's memory
# check runs every 30 s) is counted in every round.
IDLE_S = 60
PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")

# The page's marks, relative to its time origin (wall-clock milliseconds, as time.time()).
MARKS_JS = f"""
const one = (n) => {{ const m = performance.getEntriesByName(n)[0]; return m ? m.startTime : null; }};
const nav = performance.getEntriesByType('navigation')[0];
return {{ origin: performance.timeOrigin, script: one({json.dumps(SCRIPT_MARK)}),
         document: nav ? nav.responseEnd : null,
         paint: one({json.dumps(PAINT_MARK)}),
         shown: document.readyState === 'complete' && !!document.getElementById('root') &&
                document.getElementById('root').childElementCount > 0,
         screen: document.body && document.body.innerText.includes({json.dumps(SIGN_IN)}) ? 'sign-in'
                 : (document.body ? document.body.innerText.trim().slice(0, 60) : '') }};
"""

# ---- processes and memory ---------------------------------------------------------------


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def resident_ranges(pid):
    """Address ranges of the mappings that have pages in memory."""
    ranges, current = [], None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = line.split(maxsplit=1)[0]
            if "-" in head and not head.endswith(":"):
                lo, hi = head.split("-")
                current = (int(lo, 16), int(hi, 16))
            elif head == "Rss:" and int(line.split()[1]) > 0 and current:
                ranges.append(current)
    return ranges


def physical_pages(pid):
    """Physical page numbers of the process's resident pages (empty without privileges)."""
    frames = set()
    try:
        fd = os.open(f"/proc/{pid}/pagemap", os.O_RDONLY)
    except OSError:
        return frames
    try:
        for lo, hi in resident_ranges(pid):
            entries = array("Q")
            entries.frombytes(os.pread(fd, (hi - lo) // PAGE_SIZE * 8, lo // PAGE_SIZE * 8))
            frames.update(e & ((1 << 55) - 1) for e in entries if e >> 63)
    except OSError:
        pass
    finally:
        os.close(fd)
    frames.discard(0)
    return frames


def memory(pid):
    """PSS in KiB in all, by process kind, and counted as if the processes ran alone."""
    by_name, frames = {}, set()
    for p in processes_of(pid):
        name = process_name(p)
        if name is None:
            continue
        by_name[name] = by_name.get(name, 0) + pss_kib(p)
        frames |= physical_pages(p)
    alone = len(frames) * PAGE_SIZE // 1024 if frames else None
    return {"pss": sum(by_name.values()), "alone": alone, "by_name": by_name}


def settle():
    time.sleep(SETTLE_S)


def cpu_threads(pid):
    """The nanoseconds on a CPU so far of each thread of the process and all of its (as
    processes_of), by (process, thread): the first field of /proc/<pid>/task/<tid>/schedstat."""
    out = {}
    for p in processes_of(pid):
        try:
            tasks = os.listdir(f"/proc/{p}/task")
        except OSError:
            continue
        for t in tasks:
            try:
                with open(f"/proc/{p}/task/{t}/schedstat") as f:
                    out[(p, t)] = int(f.read().split()[0])
            except (OSError, IndexError, ValueError):
                pass
    return out


def idle_cpu(pid, seconds):
    """The share of one CPU (in %) the program's processes use over `seconds` while nothing
    is asked of them: CPU time, so a busy machine slows it no more than it adds to it. Each
    thread counts what it used meanwhile (a thread started meanwhile, all it used); a thread
    that ends meanwhile takes its share with it, as a process at rest starts and ends none."""
    before, t0 = cpu_threads(pid), time.monotonic()
    time.sleep(seconds)
    after = cpu_threads(pid)
    used = sum(ns - before.get(key, 0) for key, ns in after.items())
    return 100.0 * used / 1e9 / (time.monotonic() - t0)


def rest(pid):
    """CPU at rest over IDLE_S, with the machine's load meanwhile."""
    share = idle_cpu(pid, IDLE_S)
    return share, os.getloadavg()[0]


# ---- the screen, watched from outside ------------------------------------------------------


class ScreenWatcher:
    """When the page first appears on screen, seen from outside the programs: a thread of this
    script samples the display's framebuffer (Xvfb's -fbdir file) every few milliseconds,
    and once the page has shown and settled, the start ends at the first sample that already
    looks as the settled screen does. Nothing is attached to the program and nothing waits on
    its page, so a busy page cannot make the figure look better than what the user saw."""

    STRIDE = 389  # bytes between samples: a prime, so the samples run over all channels
    SAME = 0.995  # share of sampled bytes equal to the settled screen's

    def __init__(self):
        path = e2e.screen_file()
        self.available = bool(path)
        if not self.available:
            return
        import mmap
        with open(path, "rb") as f:
            self.map = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
        _, _, self.start, _ = e2e.screen_layout(self.map[:4096])
        self.samples, self.stop = [], threading.Event()
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def sample(self):
        return self.map[self.start::self.STRIDE]

    def watch(self):
        last = None
        while not self.stop.wait(0.003):
            now, sample = time.time(), self.sample()
            if sample != last:
                self.samples.append((now, sample))
                last = sample

    def wait_until_still(self, seconds, timeout=60):
        """Returns once the screen has changed and then stayed as it is for `seconds`."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            time.sleep(0.05)
            if self.samples and time.time() - self.samples[-1][0] >= seconds:
                return
        raise TimeoutError("the screen did not settle")

    def shown_at(self):
        """Wall-clock milliseconds of the first sample that matches the screen now, or None."""
        if not self.available:
            return None
        self.stop.set()
        self.thread.join()
        final = self.sample()
        for t, sample in self.samples:
            same = sum(a == b for a, b in zip(sample, final)) / len(final)
            if same >= self.SAME:
                return t * 1000.0
        return None

    def close(self):
        if self.available:
            self.stop.set()
            self.thread.join()
            self.map.close()
            self.available = False


# ---- the program -------------------------------------------------------------------------


class Lumivane:
    name = "Lumivane"

    def __init__(self, exe):
        e2e.EXE = os.path.abspath(exe)
        # One user, started again and again: the first start also fills the caches that
        # WebKit and its media stack keep under the user's folders, as a first start after
        # installing does.
        self.folders = e2e.UserFolders()
        returning_user(self.folders)
        self.version = None

    def close(self):
        self.folders.remove()

    def run(self):
        app = e2e.App(folders=self.folders)
        watcher = ScreenWatcher()
        try:
            inspector = e2e.free_port()
            env = self.folders.environment({"WEBKIT_INSPECTOR_SERVER": f"127.0.0.1:{inspector}", **EXTRA})
            app.inspector = inspector
            started = time.time() * 1000.0
            app.process = subprocess.Popen([e2e.EXE, "--automation"], env=env, start_new_session=True)
            def read_marks():
                app.attach()
                return wait_for_page(lambda: app.execute(MARKS_JS))

            # As a user starts it: nothing attached while it starts, shows the page and rests.
            # The WebDriver (a session in the program and agents in its page) comes after; only
            # without a screen to watch does it tell when the page shows.
            if watcher.available:
                watcher.wait_until_still(STILL_S)
                marks = None
            else:
                marks = read_marks()
            settle()
            one = memory(app.process.pid)
            one["idle_cpu"], one["idle_load"] = rest(app.process.pid)
            marks = marks or read_marks()
            if self.version is None:
                self.version = app.invoke("plugin:app|version")
                # The page checks for updates at start only when the last check is a week old,
                # so a returning user's start usually makes no request. Here every check fails
                # (no network) and would be tried again at each start: the first, cold start,
                # left out of the figures, checks, and the later ones find it done.
                app.execute("localStorage.setItem('lastUpdateCheck', new Date().toISOString())")
            marks["on_screen"] = watcher.shown_at()
            main_handle = app.window_handles()[0]
            app.invoke("open_settings_window")
            handles = e2e.wait_until(lambda: (lambda h: h if len(h) == 2 else None)(app.window_handles()),
                                     message="the settings window")
            app.switch_to_window(next(h for h in handles if h != main_handle))
            wait_for_page(lambda: app.execute(MARKS_JS), main=False)
            settle()
            two = memory(app.process.pid)
            return result(started, marks, one, two)
        finally:
            watcher.close()
            app.stop()


# ---- Chromium ----------------------------------------------------------------------------


class Cdp:
    """The DevTools protocol over --remote-debugging-pipe (NUL-separated JSON)."""

    def __init__(self, to_browser, from_browser):
        self.out, self.inp = to_browser, from_browser
        self.buffer = b""
        self.last = 0

    def call(self, method, params=None, session=None, timeout=30.0):
        self.last += 1
        message = {"id": self.last, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.out, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            while b"\0" in self.buffer:
                raw, self.buffer = self.buffer.split(b"\0", 1)
                reply = json.loads(raw)
                if reply.get("id") == self.last:
                    if "error" in reply:
                        raise RuntimeError(f"{method}: {reply['error']}")
                    return reply["result"]
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.inp], [], [], left)[0]:
                raise TimeoutError(f"{method}: no answer")
            chunk = os.read(self.inp, 1 << 16)
            if not chunk:
                raise RuntimeError("Chromium closed its DevTools pipe")
            self.buffer += chunk


def stand_in_api(version):
    # What the first screen asks: the version, and whether Claude Code is installed (yes, as
    # for the program's returning user); the rest is null.
    answers = json.dumps({"plugin:app|version": version, "check_claude_installed": True})
    return (
        "<script>(() => { const answers = " + answers + ";"
        "window.__lumivane = { invoke: (name) => Promise.resolve(name in answers ? answers[name] : null),"
        " listen: () => () => {}, ready: () => Promise.resolve() }; })();</script>"
    ).encode()


class PageServer:
    """The built pages over loopback, the stand-in page API put first into each document."""

    def __init__(self, root, version):
        stand_in = stand_in_api(version)

        class Handler(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                path = self.path.split("?", 1)[0]
                if path == "/":
                    path = "/index.html"
                if path.endswith(".html"):
                    try:
                        with open(os.path.join(root, path.lstrip("/")), "rb") as f:
                            body = f.read().replace(b"<head>", b"<head>" + stand_in, 1)
                    except OSError:
                        self.send_error(404)
                        return
                    self.send_response(200)
                    self.send_header("Content-Type", "text/html; charset=utf-8")
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                    return
                super().do_GET()

        self.server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(Handler, directory=root))
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Launched:
    """A running Chromium and its DevTools pipe; close() ends it and all it started."""

    def __init__(self, pid, to_w, from_r):
        self.pid = pid
        self.cdp = Cdp(to_w, from_r)
        self._pipe = (to_w, from_r)

    def close(self):
        try:
            self.cdp.call("Browser.close", timeout=10)
        except (RuntimeError, TimeoutError, OSError):
            pass
        end = time.monotonic() + 20
        while time.monotonic() < end and os.waitpid(self.pid, os.WNOHANG) == (0, 0):
            time.sleep(0.05)
        try:
            os.killpg(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass
        for fd in self._pipe:
            os.close(fd)


class Chromium:
    name = "Chromium"

    def __init__(self, binary, pages, version, size):
        self.binary = binary
        self.server = PageServer(pages, version)
        self.profile = tempfile.mkdtemp(prefix="lumivane-bench-chromium-")
        self.size = size

    def close(self):
        self.server.close()
        shutil.rmtree(self.profile, ignore_errors=True)

    def flags(self):
        return [
            "--no-sandbox", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--no-default-browser-check", "--password-store=basic",
            f"--user-data-dir={self.profile}", f"--window-size={self.size[0]},{self.size[1]}",
            "--remote-debugging-pipe", f"--app={self.server.url}/index.html",
        ]

    def launch(self):
        """Starts Chromium on this profile, driven over its DevTools pipe."""
        # The pipe's ends go to descriptors 3 (commands in) and 4 (answers out) of the child.
        to_r, to_w = os.pipe()
        from_r, from_w = os.pipe()
        high = [fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 100) for fd in (to_r, from_w)]
        for fd in (to_r, from_w):
            os.close(fd)
        env = dict(os.environ, HOME=os.path.join(self.profile, "home"), **EXTRA)
        actions = [
            (os.POSIX_SPAWN_DUP2, high[0], 3),
            (os.POSIX_SPAWN_DUP2, high[1], 4),
            (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
            (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0),
        ]
        pid = os.posix_spawn(self.binary, [self.binary, *self.flags()], env, file_actions=actions, setsid=True)
        for fd in high:
            os.close(fd)
        return Launched(pid, to_w, from_r)

    def run(self):
        watcher = ScreenWatcher()
        started = time.time() * 1000.0
        browser = self.launch()
        cdp, pid = browser.cdp, browser.pid
        try:
            main = self.attach(cdp, "/index.html")
            marks = wait_for_page(lambda: self.evaluate(cdp, main, MARKS_JS))
            settle()
            marks["on_screen"] = watcher.shown_at()
            one = memory(pid)
            one["idle_cpu"], one["idle_load"] = rest(pid)
            # As the page would open it: a popup of the main page, which Chromium keeps in the
            # main page's renderer.
            cdp.call("Runtime.evaluate", {
                "expression": "void window.open('/settings.html', 'settings', 'popup,width=600,height=700')",
                "userGesture": True}, session=main)
            settings = self.attach(cdp, "/settings.html")
            wait_for_page(lambda: self.evaluate(cdp, settings, MARKS_JS), main=False)
            settle()
            two = memory(pid)
            return result(started, marks, one, two)
        finally:
            watcher.close()
            browser.close()

    def attach(self, cdp, path):
        url = self.server.url + path

        def target():
            for t in cdp.call("Target.getTargets")["targetInfos"]:
                if t["type"] == "page" and t["url"].startswith(url):
                    return t["targetId"]
            return None

        target_id = e2e.wait_until(target, interval=0.02, message=f"Chromium's page {path}")
        return cdp.call("Target.attachToTarget", {"targetId": target_id, "flatten": True})["sessionId"]

    @staticmethod
    def evaluate(cdp, session, body):
        reply = cdp.call("Runtime.evaluate", {"expression": f"(() => {{ {body} }})()", "returnByValue": True},
                         session=session)
        return reply["result"].get("value")


class Floor:
    """bench/floor_window on the pages of a PageServer: it prints the page's marks as one JSON
    line once the page shows, and opens the settings page in a second window of the same
    web process when told to."""

    name = "floor"

    def __init__(self, binary, pages, version):
        self.binary = binary
        self.server = PageServer(pages, version)
        self.home = tempfile.mkdtemp(prefix="lumivane-bench-floor-")

    def close(self):
        self.server.close()
        shutil.rmtree(self.home, ignore_errors=True)

    def run(self):
        env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "data"),
                   XDG_CACHE_HOME=os.path.join(self.home, "cache"), NO_AT_BRIDGE="1", **EXTRA)
        # Shown only with the marks the program's page is waited for too.
        need = "m.script !== null && m.screen === 'sign-in'" + (" && m.paint !== null" if PAGE_SETS_PAINT_MARK else "")
        probe = (f"(() => {{ const m = (() => {{ {MARKS_JS} }})(); "
                 f"if (!({need}) && location.pathname === '/index.html') m.shown = false; return m; }})()")
        watcher = ScreenWatcher()
        started = time.time() * 1000.0
        proc = subprocess.Popen([self.binary, self.server.url + "/index.html", probe], env=env,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                start_new_session=True, text=True)
        try:
            marks = self.read_marks(proc)
            settle()
            marks["on_screen"] = watcher.shown_at()
            one = memory(proc.pid)
            one["idle_cpu"], one["idle_load"] = rest(proc.pid)
            proc.stdin.write(f"open {self.server.url}/settings.html\n")
            proc.stdin.flush()
            self.read_marks(proc)
            settle()
            two = memory(proc.pid)
            return result(started, marks, one, two)
        finally:
            watcher.close()
            proc.stdin.close()
            try:
                proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()

    @staticmethod
    def read_marks(proc):
        if not select.select([proc.stdout], [], [], 60)[0]:
            raise TimeoutError("the floor's page did not show")
        line = proc.stdout.readline()
        if not line:
            raise RuntimeError("the floor ended early")
        return json.loads(line)


# ---- runs and figures --------------------------------------------------------------------


def wait_for_page(read, main=True):
    """Waits until the page shows; for the main page, also for its first script's mark and
    for the first-paint mark when the page sets one."""
    marks = e2e.wait_until(
        lambda: (lambda m: m if m and m["shown"] and (not main or (m["script"] is not None and
                                                                  m["screen"] == "sign-in")) else None)(read()),
        interval=0.02, message="the page's sign-in screen")
    if main and PAGE_SETS_PAINT_MARK and marks["paint"] is None:
        marks = e2e.wait_until(lambda: (lambda m: m if m["paint"] is not None else None)(read()),
                               interval=0.02, message="the first-paint mark")
    return marks


def result(started, marks, one, two):
    origin = marks["origin"]
    return {
        "on_screen": marks["on_screen"] - started if marks.get("on_screen") else None,
        "start": origin + marks["script"] - started,
        "to_document": origin + marks["document"] - started if marks["document"] else None,
        "to_navigation": origin - started,
        "navigation_part": marks["document"],
        "page_part": marks["script"] - marks["document"] if marks["document"] else None,
        "paint": origin + marks["paint"] - started if marks["paint"] is not None else None,
        "one": one,
        "two": two,
    }


def page_sets_paint_mark(pages):
    for folder, _, files in os.walk(pages):
        for name in files:
            if name.endswith(".js"):
                with open(os.path.join(folder, name), "rb") as f:
                    if PAINT_MARK.encode() in f.read():
                        return True
    return False


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def figures(results):
    return {
        "on_screen": median([r["on_screen"] for r in results]),
        "screen_spread": (lambda v: (min(v), max(v)) if v else None)([r["on_screen"] for r in results if r["on_screen"]]),
        "start": median([r["start"] for r in results]),
        "to_document": median([r["to_document"] for r in results]),
        "to_navigation": median([r["to_navigation"] for r in results]),
        "navigation_part": median([r["navigation_part"] for r in results]),
        "page_part": median([r["page_part"] for r in results]),
        "paint": median([r["paint"] for r in results]),
        "idle1": median([r["one"]["idle_cpu"] for r in results]),
        "pss1": median([r["one"]["pss"] for r in results]) / 1024,
        "alone1": (lambda v: v / 1024 if v else None)(median([r["one"]["alone"] for r in results])),
        "pss2": median([r["two"]["pss"] for r in results]) / 1024,
        "alone2": (lambda v: v / 1024 if v else None)(median([r["two"]["alone"] for r in results])),
        "spread": (min(r["start"] for r in results), max(r["start"] for r in results)),
    }


ROWS = [
    ("on_screen", "exec -> page on screen (ms)", "{:.0f}"),
    ("start", "exec -> first script (ms)", "{:.0f}"),
    ("to_document", "  exec -> document received", "{:.0f}"),
    ("to_navigation", "    exec -> navigation start", "{:.0f}"),
    ("navigation_part", "    navigation -> document", "{:.0f}"),
    ("page_part", "  document -> first script", "{:.0f}"),
    ("paint", "exec -> first paint (ms)", "{:.0f}"),
    ("idle1", "CPU at rest, main window (%)", "{:.3f}"),
    ("pss1", "PSS, main window (MiB)", "{:.1f}"),
    ("alone1", "  as if alone", "{:.1f}"),
    ("pss2", "PSS, both windows (MiB)", "{:.1f}"),
    ("alone2", "  as if alone", "{:.1f}"),
]


def report(programs, results, colds, runs):
    print(f"runs: {runs} each, interleaved (medians; the first, cold start of each left out)")
    print(f"load average: {' / '.join(f'{v:.1f}' for v in os.getloadavg())} (1 / 5 / 15 min) on {os.cpu_count()} CPUs")
    for p in programs:
        figs = figures(results[p.name])
        lo, hi = figs["spread"]
        line = f"  {p.name}: first start {colds[p.name]['start']:.0f} ms; later starts {lo:.0f}..{hi:.0f} ms to the first script"
        if figs["screen_spread"]:
            line += f", {figs['screen_spread'][0]:.0f}..{figs['screen_spread'][1]:.0f} ms to the page on screen"
        print(line)
    names = [p.name for p in programs]
    # CPU at rest round by round: each beside the floor's of the same round (the rounds are
    # interleaved, so the two rested at about the same load).
    print(f"CPU at rest over {IDLE_S} s, each round (% of one CPU; the load's 1-minute average when it ended):")
    for i in range(runs):
        line = f"  round {i + 1}:"
        floor = results[Floor.name][i]["one"]["idle_cpu"] if Floor.name in names else None
        for n in names:
            one = results[n][i]["one"]
            line += f"  {n} {one['idle_cpu']:.3f} % (load {one['idle_load']:.1f})"
            if floor and n != Floor.name:
                line += f" = {one['idle_cpu'] / floor:.2f}x the floor"
        print(line)
    figs = {p.name: figures(results[p.name]) for p in programs}
    # Each program beside the engine's floor: what it adds to the least a page costs here.
    over_floor = [n for n in names if n != Floor.name] if Floor.name in names else []
    header = f"{'':32}" + "".join(f"{n:>12}" for n in names) + "".join(f"{n + '/floor':>16}" for n in over_floor)
    print(header)
    for key, label, fmt in ROWS:
        values = [figs[n][key] for n in names]
        if all(v is None for v in values):
            continue
        line = f"{label:32}" + "".join(f"{(fmt.format(v) if v is not None else '-'):>12}" for v in values)
        floor = figs[Floor.name][key] if over_floor else None
        for n in over_floor:
            v = figs[n][key]
            line += f"{v / floor:>15.2f}x" if v is not None and floor else f"{'-':>16}"
        print(line)
    for p in programs:
        last = results[p.name][-1]
        print(f"{p.name}, PSS by process (last run; main window / both windows, MiB):")
        for name in sorted(set(last["one"]["by_name"]) | set(last["two"]["by_name"])):
            a = last["one"]["by_name"].get(name, 0) / 1024
            b = last["two"]["by_name"].get(name, 0) / 1024
            print(f"  {name:44} {a:7.1f} {b:7.1f}")


PAGE_SETS_PAINT_MARK = False


def main():
    global PAGE_SETS_PAINT_MARK, IDLE_S
    if "LUMIVANE_BENCH_IN_SESSION" not in os.environ:
        env = dict(os.environ, LUMIVANE_BENCH_IN_SESSION="1")
        os.execvpe("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv], env)
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("exe", nargs="?", default=os.path.join(HERE, "..", "build", "lumivane"))
    parser.add_argument("runs", nargs="?", type=int, default=7)
    parser.add_argument("--chromium", default=shutil.which("chromium"))
    parser.add_argument("--no-chromium", action="store_true")
    parser.add_argument("--floor", help="the floor program (default: floor_window in bench/ beside the program)")
    parser.add_argument("--pages", help="the built pages (default: frontend/dist beside the program)")
    parser.add_argument("--idle", type=float, default=IDLE_S, help="seconds of rest the CPU is counted over (>= 60)")
    opts = parser.parse_args()
    IDLE_S = opts.idle
    pages = opts.pages or os.path.join(os.path.dirname(os.path.abspath(opts.exe)), "frontend", "dist")
    PAGE_SETS_PAINT_MARK = page_sets_paint_mark(pages)

    e2e.ensure_display()
    programs = [Lumivane(opts.exe)]
    try:
        colds = {"Lumivane": programs[0].run()}
        floor = opts.floor or os.path.join(os.path.dirname(os.path.abspath(opts.exe)), "bench", "floor_window")
        if os.access(floor, os.X_OK):
            programs.append(Floor(floor, pages, programs[0].version))
            colds[Floor.name] = programs[-1].run()
        else:
            print(f"The floor is not measured: {floor} is missing (it is built with the benchmarks)")
        if opts.no_chromium or not opts.chromium:
            print("Chromium is not measured (install Debian's package: apt-get install chromium)")
        else:
            programs.append(Chromium(opts.chromium, pages, programs[0].version, (800, 600)))
            colds["Chromium"] = programs[-1].run()
        results = {p.name: [] for p in programs}
        for i in range(opts.runs):
            for p in programs if i % 2 == 0 else list(reversed(programs)):
                results[p.name].append(p.run())
    finally:
        for p in programs:
            p.close()
        e2e._stop_display()
    report(programs, results, colds, opts.runs)


if __name__ == "__main__":
    main()
