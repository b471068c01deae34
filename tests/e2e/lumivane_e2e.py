"""End-to-end harness: the real program in a real window, driven through WebDriver.

Each test file runs inside its own private D-Bus session (ctest wraps it in
dbus-run-session) and gets its own X server (started here with -displayfd, so parallel
files never race for a display number). Each App gets fresh HOME and XDG folders.

The program is started by the harness with --automation and WEBKIT_INSPECTOR_SERVER, and
Debian's WebKitWebDriver attaches to it with --target; so a test controls the process
itself (exit code, signals, second starts) and ending the WebDriver session does not end
the program. Only the Python standard library is used.
"""

import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

EXE = os.environ.get("LUMIVANE_EXE", "")
DRIVER = os.environ.get("LUMIVANE_WEBDRIVER", "WebKitWebDriver")
# The key a WebDriver names an element by.
ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"
DEFAULT_TIMEOUT = 30.0
# A script in the page, or a driver's command, that takes longer than this is taken for a hang.
# Each is bounded only for that: on a busy machine a page drawing a large answer may answer the
# driver (a key typed, a script run) tens of seconds late, and a command cut short on the test's
# side leaves the driver on it, so every later command fails too.
HANG_TIMEOUT = 300.0
# What a look at the window may take when the test is that the window answers: a window held
# by a drawing answers nothing for tens of seconds, one that is free answers within this even
# on a busy machine.
ANSWERS_WITHIN_S = 15
FAKE_CLAUDE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "fake_claude", "claude")

# The program's time limits that ctest sets generously for every test (tests/e2e/CMakeLists.txt):
# a test about them gives App(env=PROGRAM_TIMES) to run with the program's own.
PROGRAM_TIMES = {name: None for name in ("LUMIVANE_DIAGRAM_TIME_MS", "LUMIVANE_DIAGRAM_LOAD_MS",
                                         "LUMIVANE_RENDER_PIECE_MS", "LUMIVANE_RENDER_ENTRY_MS",
                                         "LUMIVANE_RENDER_LOAD_MS")}

_xvfb = None
_screen_dir = None


def ensure_display():
    """Starts one Xvfb for this test process (unless DISPLAY is already set). Its screen is
    also a file (-fbdir) that screen() reads: what the window shows, taken from outside."""
    global _xvfb, _screen_dir
    if os.environ.get("DISPLAY"):
        return
    _screen_dir = tempfile.mkdtemp(prefix="lumivane-e2e-screen-")
    read_fd, write_fd = os.pipe()
    _xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
         "-fbdir", _screen_dir],
        pass_fds=(write_fd,),
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    os.close(write_fd)
    number = b""
    with os.fdopen(read_fd, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
    os.environ["DISPLAY"] = ":" + number.decode().strip()


def _pass_on(stream, no_display):
    """Passes the program's error output on to the test's, noting a display it could not open."""
    for line in iter(stream.readline, b""):
        if b"cannot open display" in line:
            no_display.set()
        sys.stderr.buffer.write(line)
        sys.stderr.flush()
    stream.close()


def _stop_display():
    if _xvfb is not None:
        # The display server's end is slow on a busy machine: waited for, then made certain.
        _xvfb.terminate()
        try:
            _xvfb.wait(HANG_TIMEOUT)
        except subprocess.TimeoutExpired:
            _xvfb.kill()
            _xvfb.wait()
    if _screen_dir:
        shutil.rmtree(_screen_dir, ignore_errors=True)


def screen():
    """The X screen as the display server holds it, nothing asked of the program:
    (width, height, pixels), the pixels as rows of 4 bytes each (blue, green, red, unused).
    None when this process did not start the display."""
    path = screen_file()
    if not path:
        return None
    with open(path, "rb") as f:
        data = f.read()
    width, height, start, line = screen_layout(data)
    rows = [data[start + y * line:start + y * line + 4 * width] for y in range(height)]
    return width, height, b"".join(rows)


def screen_file():
    """The file holding the screen of the display this process started, or None."""
    return os.path.join(_screen_dir, "Xvfb_screen0") if _screen_dir else None


def screen_layout(data):
    """(width, height, where the pixels start, bytes per row) of a screen file: an XWD file, a
    header of 32-bit fields, most significant byte first, then the colour map and the pixels."""
    field = lambda i: int.from_bytes(data[4 * i:4 * i + 4], "big")
    header, width, height, bits, line, colours = field(0), field(4), field(5), field(11), field(12), field(19)
    if bits != 32:
        raise RuntimeError(f"the screen has {bits} bits per pixel")
    return width, height, header + 12 * colours, line


def artifact_path(name):
    """Where a test keeps a file for people to look at (snapshots); None when not asked for."""
    folder = os.environ.get("LUMIVANE_E2E_ARTIFACTS")
    if not folder:
        return None
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, name)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# ---- the program's processes, as /proc shows them ----------------------------------------


def stat_fields(pid):
    """The fields of /proc/<pid>/stat after the name (which may hold spaces): the state first,
    then the parent's number."""
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()


def processes_of(pid):
    """The process, its descendants and anything else in its session (Chromium's crash
    handler leaves the tree)."""
    children, session = {}, []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            fields = stat_fields(entry)
        except (OSError, IndexError):
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
        if int(fields[3]) == pid:
            session.append(int(entry))
    out, todo = set(), [pid]
    while todo:
        p = todo.pop()
        out.add(p)
        todo.extend(children.get(p, []))
    return sorted(out | set(session))


def web_processes(pid):
    """The WebKit web processes among the program's processes."""
    return [p for p in processes_of(pid) if (process_name(p) or "").startswith("WebKitWebProces")]


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            name = f.read().strip()
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            args = f.read().split(b"\0")
    except OSError:
        return None
    # Chromium's helpers all share one name; their role is in --type (and Chromium rewrites
    # its command line into one string).
    args = [a for arg in args for a in arg.split(b" ")]
    for a in args:
        if a.startswith(b"--type="):
            kind = a[7:].decode()
            for b in args:
                if b.startswith(b"--utility-sub-type="):
                    kind = b.split(b".")[-1].decode()
            return f"{name} ({kind})"
    return name


def wait_until(predicate, timeout=DEFAULT_TIMEOUT, interval=0.05, message="condition"):
    """Polls until predicate() is truthy; answers its value or fails after the deadline.

    A page that re-renders while the driver looks can drop a node between the driver finding
    it and handing it over ("stale element"): that poll counts as not yet."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = predicate()
        except WebDriverError as e:
            if "stale element" not in str(e):
                raise
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {message}")
        time.sleep(interval)


class Rejected(Exception):
    """A page's invoke() was rejected; .text is the string the page received."""

    def __init__(self, text):
        super().__init__(text)
        self.text = text


class WebDriverError(Exception):
    pass


class UserFolders:
    """Temporary HOME and XDG folders, as a fresh user account would have."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="lumivane-e2e-")
        self.home = os.path.join(self.root, "home")
        self.data = os.path.join(self.root, "data")
        self.state = os.path.join(self.root, "state")
        self.config = os.path.join(self.root, "config")
        self.cache = os.path.join(self.root, "cache")
        self.bin = os.path.join(self.root, "bin")
        for d in (self.home, self.data, self.state, self.config, self.cache, self.bin):
            os.makedirs(d)
        # The main page installs Claude Code at start when it is missing. No test may download
        # it: this stand-in npm refuses at once (the page then shows its install error). Tests
        # that use the page put a stand-in claude on the PATH (claude_on_path below).
        npm = os.path.join(self.bin, "npm")
        with open(npm, "w") as f:
            f.write("#!/bin/sh\necho 'npm is not available in end-to-end tests' >&2\nexit 1\n")
        os.chmod(npm, 0o755)

    def claude_on_path(self, version="2.1.0 (Claude Code)"):
        """Puts the scripted stand-in claude into this account's bin folder (first on the PATH)."""
        claude = os.path.join(self.bin, "claude")
        shutil.copyfile(FAKE_CLAUDE, claude)
        os.chmod(claude, 0o755)
        with open(claude + ".fake", "w") as f:
            f.write(f"VERSION_OUTPUT='{version}'\n")
        return claude

    @property
    def app_data(self):
        return os.path.join(self.data, "com.lumivane")

    @property
    def log_file(self):
        return os.path.join(self.state, "com.lumivane", "logs", "lumivane.log")

    @property
    def store_file(self):
        return os.path.join(self.app_data, ".lumivane-store.json")

    def environment(self, extra=None):
        env = dict(os.environ)
        for k in ("WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"):
            env.pop(k, None)
        env.update(
            HOME=self.home,
            XDG_DATA_HOME=self.data,
            XDG_STATE_HOME=self.state,
            XDG_CONFIG_HOME=self.config,
            XDG_CACHE_HOME=self.cache,
            NO_AT_BRIDGE="1",
            PATH=self.bin + os.pathsep + os.environ.get("PATH", ""),
        )
        # None leaves a variable out: a test about one of the program's time limits that ctest
        # sets generously (tests/e2e/CMakeLists.txt) gives None to have the program's own.
        for name, value in (extra or {}).items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        return env

    def record_opened_links(self, *schemes):
        """Makes a recorder this account's handler for the given URL schemes (the system
        browser, the mail program); answers a function listing the links it was handed."""
        opened = os.path.join(self.root, "opened.txt")
        recorder = os.path.join(self.root, "record.sh")
        with open(recorder, "w") as f:
            # Its environment too, as the program handed it over ("opened.txt.env").
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{opened}"\nenv > "{opened}.env"\n')
        os.chmod(recorder, 0o755)
        apps = os.path.join(self.data, "applications")
        os.makedirs(apps, exist_ok=True)
        types = "".join(f"x-scheme-handler/{s};" for s in schemes)
        with open(os.path.join(apps, "recorder.desktop"), "w") as f:
            f.write(f"[Desktop Entry]\nType=Application\nName=Recorder\nExec={recorder} %u\nMimeType={types}\n")
        with open(os.path.join(self.config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n" + "".join(f"x-scheme-handler/{s}=recorder.desktop\n" for s in schemes))

        def opened_urls():
            try:
                with open(opened) as f:
                    return f.read().splitlines()
            except FileNotFoundError:
                return []

        return opened_urls

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class App:
    """One running program with a WebDriver session on its window "main".

    with App() as app:
        app.invoke("plugin:app|version")        # -> "0.2.2"
        app.rejection("no_such_command")         # -> "Command no_such_command not found"
    """

    def __init__(self, args=(), env=None, folders=None, exe=None):
        ensure_display()
        if not EXE:
            raise RuntimeError("LUMIVANE_EXE is not set")
        self.exe = exe or EXE
        self.folders = folders or UserFolders()
        self._own_folders = folders is None
        self.args = list(args)
        self.extra_env = dict(env or {})
        self.process = None
        self.driver = None
        self.session = None
        self.exit_code = None

    # ---- life ----
    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        if self._own_folders:
            self.folders.remove()

    def start(self, tries=3):
        self.inspector = free_port()
        env = self.folders.environment(self.extra_env)
        env["WEBKIT_INSPECTOR_SERVER"] = f"127.0.0.1:{self.inspector}"
        self.process = subprocess.Popen([self.exe, "--automation", *self.args], env=env, start_new_session=True,
                                        stderr=subprocess.PIPE)
        self._no_display = threading.Event()
        threading.Thread(target=_pass_on, args=(self.process.stderr, self._no_display), daemon=True).start()
        try:
            return self.attach()
        except AssertionError:
            # The display server refusing the program a connection (seen once beside heavy
            # work) is the test machine's fault, not the program's: started again, a few times.
            if self.process.poll() is None or not self._no_display.is_set() or tries <= 1:
                raise
            time.sleep(1)
            return self.start(tries - 1)

    def attach(self):
        """(Re)connects a WebDriver to the running program, e.g. after it restarted itself."""
        if self.driver:
            _kill_group(self.driver)
        self.session = None
        self.driver_port = free_port()
        self.driver = subprocess.Popen(
            [DRIVER, f"--port={self.driver_port}", f"--target=127.0.0.1:{self.inspector}"],
            env=self.folders.environment(),
            start_new_session=True,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        wait_until(self._driver_up, message="the WebDriver service")

        def try_session():
            if self.process.poll() is not None:
                raise AssertionError(f"the program ended with code {self.process.returncode} at start")
            try:
                reply = self._request("POST", "/session", {"capabilities": {"alwaysMatch": {}}}, timeout=20)
            except WebDriverError:
                return None
            return reply["sessionId"]

        self.session = wait_until(try_session, interval=0.2, message="a WebDriver session")
        self._request("POST", f"/session/{self.session}/timeouts", {"script": int(HANG_TIMEOUT * 1000)})
        self.wait_for_page()
        return self

    def stop(self, timeout=20):
        """Ends the session and the program (SIGTERM, a clean quit); answers the exit code."""
        if self.session:
            try:
                self._request("DELETE", f"/session/{self.session}", timeout=10)
            except Exception:
                pass
            self.session = None
        if self.driver:
            _kill_group(self.driver)
            self.driver = None
        if self.process and self.exit_code is None:
            if self.process.poll() is None:
                os.kill(self.process.pid, signal.SIGTERM)
            try:
                self.exit_code = self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                _kill_group(self.process)
                self.exit_code = self.process.wait()
            if not self._own_folders:
                # A later start reads these folders again. After a user's quit, WebKit's helpers
                # end by themselves once they have written out what they hold (web storage is
                # committed a moment after each write, and at the end): killed at once, a
                # sign-in made just before the quit was lost.
                _wait_group_ends(self.process.pid, 15)
            # WebKit's helper processes belong to the program's process group.
            _kill_group(self.process)
        return self.exit_code

    # ---- the page ----
    def wait_for_page(self):
        wait_until(
            lambda: self.execute("return document.readyState === 'complete' && !!window.__lumivane"),
            message="the page and its API",
        )

    def reload_page(self):
        """Reloads the window's page and waits for the new one and its API. The reload is left
        to the page's next task, so the driver's script has answered before the page unloads;
        polls that meet the old page unloading count as not yet."""
        self.execute("window.__beforeReload = true; setTimeout(() => location.reload(), 0);")

        def reloaded():
            try:
                return self.execute("return !window.__beforeReload && document.readyState === 'complete'"
                                    " && !!window.__lumivane")
            except WebDriverError as e:
                if "unload" in str(e) or "no such frame" in str(e):
                    return False
                raise

        wait_until(reloaded, message="the page reloaded")

    def execute(self, script, *args):
        """Runs a script in the page's main world; answers its return value."""
        return self._request("POST", f"/session/{self.session}/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        """Runs a script whose last argument is the callback that answers it."""
        return self._request("POST", f"/session/{self.session}/execute/async", {"script": script, "args": list(args)})

    def invoke(self, name, args=None):
        """Calls window.__lumivane.invoke in the page; answers the value or raises Rejected."""
        reply = self.execute_async(
            """
            const [name, args, done] = arguments;
            window.__lumivane.invoke(name, args).then(
              (value) => done({ ok: true, value: value === undefined ? null : value }),
              (error) => done({ ok: false, error, type: typeof error }));
            """,
            name,
            {} if args is None else args,
        )
        if reply["ok"]:
            return reply["value"]
        if reply.get("type") != "string":
            raise AssertionError(f"rejection is a {reply.get('type')}, not a string: {reply['error']!r}")
        raise Rejected(reply["error"])

    def rejection(self, name, args=None):
        """The rejection text of a call that must fail."""
        try:
            value = self.invoke(name, args)
        except Rejected as r:
            return r.text
        raise AssertionError(f"{name} answered {value!r} instead of failing")

    def listen(self, event):
        """Starts collecting the payloads of an event in the page (see events())."""
        self.execute(
            """
            const event = arguments[0];
            window.__e2eEvents = window.__e2eEvents || {};
            if (!window.__e2eEvents[event]) {
              window.__e2eEvents[event] = [];
              window.__lumivane.listen(event, (m) => window.__e2eEvents[event].push(m.payload));
            }
            """,
            event,
        )

    def events(self, event):
        return self.execute("return (window.__e2eEvents || {})[arguments[0]] || [];", event)

    def wait_for_events(self, event, count=1, timeout=DEFAULT_TIMEOUT):
        return wait_until(
            lambda: (lambda got: got if len(got) >= count else None)(self.events(event)),
            timeout=timeout,
            message=f"{count} {event} event(s)",
        )

    def snapshot(self, path=None):
        """A PNG of the window once the page has painted; written to path when given.

        WebKit takes the screenshot after the page's next drawing. Drawn in software (no GPU),
        a page at rest never draws again, so a one-pixel, all but transparent square flickers
        until the picture is taken."""
        self.execute_async(
            """const done = arguments[0];
            const dot = document.createElement("div");
            dot.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;opacity:0";
            document.documentElement.appendChild(dot);
            let frame = 0;
            const flicker = () => {
              if (!dot.isConnected) return;
              dot.style.opacity = frame++ % 2 ? "0" : "0.004";
              requestAnimationFrame(flicker);
            };
            window.__lumivaneSnapshotDot = dot;
            requestAnimationFrame(() => requestAnimationFrame(() => { flicker(); done(null); }));"""
        )
        try:
            png = base64.b64decode(self._request("GET", f"/session/{self.session}/screenshot"))
        finally:
            self.execute("window.__lumivaneSnapshotDot?.remove(); delete window.__lumivaneSnapshotDot;")
        if path:
            with open(path, "wb") as f:
                f.write(png)
        return png

    # ---- the page, as a user sees it ----
    def element(self, css):
        """The WebDriver id of the first element matching a CSS selector (raises when none)."""
        found = self._request("POST", f"/session/{self.session}/element", {"using": "css selector", "value": css})
        return next(iter(found.values()))

    def wait_for_element(self, css, timeout=DEFAULT_TIMEOUT):
        return wait_until(lambda: self.execute("return !!document.querySelector(arguments[0])", css) or None,
                          timeout=timeout, message=f"an element {css}")

    def click(self, css):
        self.click_element(self.element(css))

    def click_element(self, element):
        """Clicks an element found by the driver, as a user would: once it is in view, drawn,
        and still. The driver's own scrolling clicks at once, before a page drawn in software
        has been drawn at the new place; and an element that a transition is still moving (a
        panel sliding away beside it) has left the point the driver aims at by the time the
        click lands. Either way the click would miss."""
        self.execute_async(
            """const [el, done] = arguments;
            el.scrollIntoView({block: "nearest", inline: "nearest"});
            const where = () => { const r = el.getBoundingClientRect(); return [r.x, r.y, r.width, r.height].join(); };
            let last = where(), still = 0, frames = 0;
            const look = () => {
              const now = where();
              still = now === last ? still + 1 : 0;
              last = now;
              if (still >= 2 || ++frames > 300 || !el.isConnected) done(null);
              else requestAnimationFrame(look);
            };
            requestAnimationFrame(look);""",
            {ELEMENT_KEY: element})
        self._request("POST", f"/session/{self.session}/element/{element}/click", {})

    def click_text(self, text, css="button, [role=tab], [role=menuitem]"):
        """Clicks the first element matching css whose visible text is exactly text."""
        marker = self.execute(
            """
            const [text, css] = arguments;
            const el = [...document.querySelectorAll(css)].find((e) => e.innerText.trim() === text);
            if (!el) return null;
            el.setAttribute("data-e2e-click", "1");
            return true;
            """,
            text, css)
        if not marker:
            raise AssertionError(f"no {css} with the text {text!r}")
        try:
            self.click("[data-e2e-click]")
        finally:
            self.execute("document.querySelectorAll('[data-e2e-click]').forEach((e) => e.removeAttribute('data-e2e-click'))")

    def type(self, css, text):
        self._request("POST", f"/session/{self.session}/element/{self.element(css)}/value", {"text": text})

    def page_text(self):
        return self.execute("return document.body.innerText")

    def wait_for_text(self, text, timeout=DEFAULT_TIMEOUT):
        return wait_until(lambda: text in self.page_text(), timeout=timeout, message=f"the text {text!r}")

    # ---- windows ----
    def window_handles(self):
        return self._request("GET", f"/session/{self.session}/window/handles")

    def switch_to_window(self, handle):
        self._request("POST", f"/session/{self.session}/window", {"handle": handle})

    def execute_in_foreign_frame(self, script, *args):
        """Runs an async script (callback last) inside a frame of another (opaque) origin added to
        the page. The pages' policy runs no inline script, so the driver runs it there, as a
        hostile page would once it got a frame into the window."""
        self.execute(
            """
            const frame = document.createElement('iframe');
            frame.id = 'e2e-foreign-frame';
            frame.sandbox = 'allow-scripts';
            frame.srcdoc = '<p>another origin</p>';
            frame.onload = () => { frame.dataset.loaded = '1'; };
            document.body.appendChild(frame);
            """
        )
        try:
            wait_until(lambda: self.execute("return document.getElementById('e2e-foreign-frame').dataset.loaded === '1'"),
                       message="the foreign frame")
            frame = {ELEMENT_KEY: self.element("#e2e-foreign-frame")}
            self._request("POST", f"/session/{self.session}/frame", {"id": frame})
            try:
                return self.execute_async(script, *args)
            finally:
                self._request("POST", f"/session/{self.session}/frame", {"id": None})
        finally:
            self.execute("const f = document.getElementById('e2e-foreign-frame'); if (f) f.remove();")

    def window_rect(self, rect=None):
        if rect is not None:
            return self._request("POST", f"/session/{self.session}/window/rect", rect)
        return self._request("GET", f"/session/{self.session}/window/rect")

    # ---- outside the page ----
    def log_text(self):
        try:
            with open(self.folders.log_file, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def log_lines(self):
        return self.log_text().splitlines()

    def wait_for_log(self, text, timeout=DEFAULT_TIMEOUT):
        return wait_until(lambda: text in self.log_text(), timeout=timeout, message=f"log line containing {text!r}")

    def second_instance(self, *args, timeout=30):
        """Starts the program again with the same user folders; answers the finished process."""
        return subprocess.run(
            [self.exe, *args],
            env=self.folders.environment(self.extra_env),
            capture_output=True,
            text=True,
            timeout=timeout,
        )

    # ---- WebDriver wire ----
    def _driver_up(self):
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{self.driver_port}/status", timeout=2) as r:
                return json.loads(r.read())["value"].get("ready", True)
        except (OSError, ValueError):
            return False

    def _request(self, method, path, body=None, timeout=HANG_TIMEOUT + 30):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(
            f"http://127.0.0.1:{self.driver_port}{path}",
            data=data,
            method=method,
            headers={"Content-Type": "application/json"},
        )
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read())["value"]
        except urllib.error.HTTPError as e:
            try:
                value = json.loads(e.read())["value"]
                raise WebDriverError(f"{value.get('error')}: {value.get('message')}") from None
            except ValueError:
                raise WebDriverError(f"HTTP {e.code}") from None
        except OSError as e:
            raise WebDriverError(str(e)) from None


def wait_for_link_handler(app):
    """Waits until the program has set itself as the default opener of lumivane:// links, which it
    does right after writing its desktop entry, off the window's thread."""
    defaults = os.path.join(app.folders.config, "mimeapps.list")

    def registered():
        try:
            with open(defaults) as f:
                return "x-scheme-handler/lumivane=com.lumivane.desktop" in f.read()
        except FileNotFoundError:
            return False

    wait_until(registered, message="the link handler set as default")


def _wait_group_ends(group, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            os.killpg(group, 0)
        except (ProcessLookupError, PermissionError):
            return
        time.sleep(0.05)


def _kill_group(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        pass


def main():
    """Entry point of a test file: unittest, then the X server goes away."""
    try:
        program = unittest.main(module="__main__", verbosity=2, exit=False)
    finally:
        _stop_display()
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    sys.exit("run a test_<area>.py file instead")
