#!/usr/bin/env python3
"""Memory after a working session, the program beside Chromium in app mode showing the same
built pages with the program's answers played back to them.

    ./bench/session_memory.py [path/to/lumivane] [--entries 3000] [--tools 200] [--chromium PATH]
                              [--no-chromium] [--idle S]

The session, the same in both: signed in, 200 tools on disk listed once in "My Tools" (the
list scrolled through to its end), a Claude Code run whose stream makes 3,000 chat entries
with code blocks (the scripted tests/fixtures/fake_claude_session, "scenario:many N"), the
settings opened once from the user menu and closed again. Then both rest 5 s and their
memory is taken: each physical page of all the program's processes counted once ("as if
alone": what a user pays when nothing else on the machine shares the program's libraries;
the figure the comparison is judged on; it needs root for the physical page numbers),
plain PSS summed (which divides shared pages with whatever else maps them: another WebKit
program running meanwhile lowers it), and the PSS of the web processes (WebKit's web
process; Chromium's renderers, the one showing the pages and the spare one it keeps
ready). Then each is left alone 40 s more, past a check of WebKit's memory pressure
handler (every 30 s): the CPU its processes use meanwhile is the idle cost of an open
window holding a large page (CPU time, which a busy machine does not inflate), and memory
is taken again ("alone later"). The table gives the program's figures as a ratio to
Chromium's, and the machine's load.

The program runs first, with --automation and a WebDriver (the end-to-end harness), and is
measured with its page left as a user's is. It then runs the session a second time, measured
not at all, to record what Chromium's page needs: while the run comes in, a second listener in
its page takes each event the page receives (with its time) and the script collects them as
they come; then the program is asked the answers the pages need (the tool list, each tool's
backup state, the account's settings, the tool the run wrote). The recording is kept out of
the measured run: the events it holds and hands over cost the page tens of megabytes that no
user's page carries.

Chromium then gets the built pages (build/frontend/dist) from a loopback HTTP server with a
stand-in page API put first into each document: it answers the commands with the program's
answers (the shared store file in memory, as the shell keeps it), opens the settings page as
a popup, and when the run is started plays the recorded events back to the page's listeners
at the pace they came (all events due at each animation frame, as the shell hands them over
once per frame). Each page's count of listed tools and chat entries is printed beside the
figures, and the commands Chromium's page called that had no recorded answer (answered null).

Both run under one Xvfb and a private D-Bus session (the script re-executes itself under
dbus-run-session), at 800x600; what the programs write on their standard error goes to
/dev/null. Chromium runs as a user runs it (GPU process and all), with
bench/startup.py's flags. Chromium is not a build or CI dependency: install Debian's package
to run this, `apt-get install chromium`; without it only the program is measured.
"""

import argparse
import functools
import http.server
import json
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
sys.path.insert(0, HERE)

if "LUMIVANE_BENCH_IN_SESSION" not in os.environ:
    os.environ["LUMIVANE_BENCH_IN_SESSION"] = "1"
    os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv])

os.environ.setdefault("LUMIVANE_WEBDRIVER", shutil.which("WebKitWebDriver") or "WebKitWebDriver")

import lumivane_e2e as e2e  # noqa: E402
import startup  # noqa: E402
from startup import idle_cpu, memory  # noqa: E402
from lumivane_ui import make_tool  # noqa: E402
from test_session_view import ID_TOKEN, signed_in  # noqa: E402

SIZE = (800, 600)
SETTINGS_SIZE = (600, 700)
# Memory is first read once the session's last step has quietened down.
REST_S = 5
# Then the programs are left alone this long (--idle), their CPU time counted, and memory read
# again: past a check of WebKit's memory pressure handler (every 30 s).
IDLE_S = 40
# The program's memory after the session, as if alone, at most this share of Chromium's, at both
# readings.
GOAL_RATIO = 0.65
STORE = ".lumivane-store.json"
EVENTS = ("claude:stream", "claude:session-started", "claude:session-ended", "bedrock:token-generated")
SOFTWARE = ("blender", "sketchup", "rhino", "revit")
RUN_TIMEOUT_S = 900

# ---- the session's steps, as scripts run in either page --------------------------------------
# Each is the text of an (async) function; the program's page runs it through the WebDriver,
# Chromium's through the DevTools protocol.

CARDS_SHOWN = "() => document.querySelectorAll('[data-testid=tool-card]').length"

# Scrolls the tool list through to its end and back, as a user looking over the list; answers
# how many different tools the cards showed.
LIST_TOOLS = """async () => {
  const frames = (n) => new Promise((r) => { const f = () => (n-- <= 0 ? r() : requestAnimationFrame(f)); f(); });
  const card = document.querySelector('[data-testid=tool-card]');
  let scroller = card.parentElement;
  while (scroller && scroller.scrollHeight <= scroller.clientHeight) scroller = scroller.parentElement;
  const names = new Set();
  const take = () => document.querySelectorAll('[data-testid=tool-card] h3').forEach((h) => names.add(h.textContent));
  for (let guard = 0; guard < 2000; guard++) {
    await frames(2);
    take();
    if (!scroller || scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1) break;
    scroller.scrollTop += scroller.clientHeight * 0.8;
  }
  if (scroller) scroller.scrollTop = 0;
  await frames(2);
  return names.size;
}"""

CLICK_TEXT = """(text) => {
  const el = [...document.querySelectorAll('button, [role=tab], [role=menuitem]')]
    .find((e) => e.textContent.trim() === text);
  if (el) el.click();
  return !!el;
}"""

SHOWS = "(css) => !!document.querySelector(css)"

# A controlled input takes a value set through its prototype's setter and an input event.
TYPE_PROMPT = """(text) => {
  const el = document.querySelector('[data-testid=message-input]');
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), 'value').set;
  setter.call(el, text);
  el.dispatchEvent(new Event('input', { bubbles: true }));
  return el.value === text;
}"""

RUN_DONE = """(last) => {
  const text = document.body.innerText;
  return text.includes(last) && !document.querySelector('[data-testid=progress-bubble]');
}"""

# The chat's length as its list has it: the list draws only the rows near the view, so it is
# scrolled to its end and the last row's place read.
CHAT_ENTRIES = """async () => {
  const frames = (n) => new Promise((r) => { const f = () => (n-- <= 0 ? r() : requestAnimationFrame(f)); f(); });
  const list = document.querySelector('[data-testid=message-list]');
  if (!list) return 0;
  for (let i = 0; i < 5; i++) { list.scrollTop = list.scrollHeight; await frames(3); }
  const rows = [...list.querySelectorAll('[data-index]')].map((e) => Number(e.dataset.index));
  return rows.length ? Math.max(...rows) + 1 : 0;
}"""

OPEN_SETTINGS = """() => {
  document.querySelector('button[aria-haspopup=menu]').click();
  return new Promise((r) => requestAnimationFrame(() => {
    const item = [...document.querySelectorAll('[role=menuitem]')].find((e) => e.textContent.trim() === 'Settings');
    if (item) item.click();
    r(!!item);
  }));
}"""

PAGE_SHOWN = ("() => document.readyState === 'complete' && !!document.getElementById('root') &&"
              " document.getElementById('root').childElementCount > 0")

# The program's page: a second listener for each event the run sends, kept until collected.
RECORD = """(names) => {
  window.__benchEvents = [];
  window.__benchOff = names.map((n) => window.__lumivane.listen(n, (m) =>
    window.__benchEvents.push([performance.now(), n, m.payload])));
  return true;
}"""
COLLECT = "() => window.__benchEvents.splice(0)"
STOP_RECORDING = "() => { window.__benchOff.forEach((off) => off()); delete window.__benchEvents; delete window.__benchOff; return true; }"


# What the program logs when its processes gave memory back after the run.
RELIEF = "gave back"


def web_memory_kinds(pid):
    """The private memory of the program's web processes in KiB, by the kind of mapping it is
    in: the C library's heap, other anonymous memory (the script engine's heap and the
    engine's own allocator, compiled code), files, and the rest (stacks, shared memory)."""
    kinds = {"C heap": 0, "anonymous": 0, "files": 0, "other": 0}
    for p in e2e.web_processes(pid):
        kind = None
        try:
            with open(f"/proc/{p}/smaps") as f:
                for line in f:
                    head = line.split()
                    if not head:
                        continue
                    if "-" in head[0] and not head[0].endswith(":"):
                        name = head[5] if len(head) > 5 else ""
                        kind = ("C heap" if name == "[heap]" else "anonymous" if not name
                                else "files" if name.startswith("/") and not name.startswith("/memfd:") else "other")
                    elif head[0] in ("Private_Dirty:", "Private_Clean:") and kind:
                        kinds[kind] += int(head[1])
        except OSError:
            pass
    return kinds


def web_process(by_name):
    return sum(v for k, v in by_name.items() if k.startswith("WebKitWebProces") or k.endswith("(renderer)"))


# ---- the program ---------------------------------------------------------------------------


class Driven:
    """Runs the step scripts in the program's page."""

    def __init__(self, app):
        self.app = app

    def call(self, fn, *args):
        return self.app.execute_async(
            "const done = arguments[arguments.length - 1];"
            f"Promise.resolve(({fn})(...Array.prototype.slice.call(arguments, 0, -1)))"
            ".then(done, (e) => done({ failed: String(e) }));", *args)

    def poll(self, fn, *args, timeout=60, interval=0.1, message="the page"):
        def once():
            try:
                return self.call(fn, *args)
            except e2e.WebDriverError:
                return None  # too busy to answer in time: ask again
        return e2e.wait_until(once, timeout=timeout, interval=interval, message=message)


def make_tools(app_data, count):
    ids = []
    for i in range(count):
        software = SOFTWARE[i % 4]
        tool_id = f"bench-tool-{i:04d}"
        make_tool(app_data, tool_id, software=software, name=f"Tool {i}", description=f"Does thing number {i}",
                  created=f"2025-01-{1 + i % 28:02d}T10:{i % 60:02d}:00+00:00")
        ids.append(tool_id)
    return ids


def fake_claude_dir():
    folder = tempfile.mkdtemp(prefix="lumivane-bench-claude-")
    claude = os.path.join(folder, "claude")
    shutil.copyfile(os.path.join(ROOT, "tests", "fixtures", "fake_claude_session", "claude"), claude)
    os.chmod(claude, stat.S_IRWXU)
    return folder


def lumivane_session(exe, entries, tools, *, record):
    """The session in the program. Measured, the page is left as a user's is; recording, a
    second listener keeps the events the page receives (for Chromium's page to play back) and
    the program is asked the answers the pages need, and nothing is measured."""
    e2e.EXE = os.path.abspath(exe)
    claude = fake_claude_dir()
    folders = e2e.UserFolders()
    tool_ids = make_tools(folders.app_data, tools)
    env = {"PATH": claude + os.pathsep + folders.bin + os.pathsep + os.environ.get("PATH", ""),
           "ANTHROPIC_API_KEY": "sk-bench-unused",
           # The library tab is never opened; should anything ask, it meets a closed port.
           "LUMIVANE_LIBRARY_BASE_URL": "http://127.0.0.1:9/"}
    out = {}
    try:
        with e2e.App(env=env, folders=folders) as app:
            page = Driven(app)
            app.window_rect({"width": SIZE[0], "height": SIZE[1]})
            signed_in(app)
            page.poll(f"() => ({CLICK_TEXT})('My Tools') && ({CARDS_SHOWN})() > 0", message="the tool cards")
            out["tools_listed"] = page.call(LIST_TOOLS)
            if record:
                # What the page listed; the run adds its own tool to the list later.
                out["tools_before"] = app.invoke("load_all_tools")
                app.invoke("plugin:store|save", {"path": STORE})
                with open(folders.store_file) as f:
                    out["store"] = json.load(f)

            page.poll(CLICK_TEXT, "Generate", message="the tab Generate")
            page.poll(SHOWS, "[data-testid=pick-blender]", message="the picker")
            page.call("() => document.querySelector('[data-testid=pick-blender]').click()")
            page.poll(SHOWS, "[data-testid=message-input]", message="the input")
            page.poll(TYPE_PROMPT, f"scenario:many {entries}", message="the prompt typed")
            page.poll(SHOWS, "[data-testid=generate-button]:not([disabled])", message="the button Generate")
            if record:
                page.call(RECORD, list(EVENTS))
            started = time.monotonic()
            page.call("() => document.querySelector('[data-testid=generate-button]').click()")
            events, last = [], f"Step {entries - 1}:"
            if record:
                deadline = time.monotonic() + RUN_TIMEOUT_S
                while True:
                    try:
                        events += page.call(COLLECT)
                        if any(e[1] == "claude:session-ended" for e in events) and page.call(RUN_DONE, last):
                            break
                    except e2e.WebDriverError:
                        pass
                    if time.monotonic() > deadline:
                        raise TimeoutError("the run did not end")
                    time.sleep(0.5)
            else:
                page.poll(RUN_DONE, last, timeout=RUN_TIMEOUT_S, interval=0.5, message="the run's end")
            out["run_s"] = time.monotonic() - started
            if record:
                events += page.call(COLLECT)
                page.call(STOP_RECORDING)
            out["chat_entries"] = page.call(CHAT_ENTRIES)

            main = app.window_handles()[0]
            page.call(OPEN_SETTINGS)
            handles = e2e.wait_until(lambda: (lambda h: h if len(h) == 2 else None)(app.window_handles()),
                                     message="the settings window")
            app.switch_to_window(next(h for h in handles if h != main))
            page.poll(PAGE_SHOWN, message="the settings page")
            time.sleep(1)
            app._request("DELETE", f"/session/{app.session}/window")
            app.switch_to_window(main)
            e2e.wait_until(lambda: len(app.window_handles()) == 1, message="the settings window to close")

            if record:
                out["answers"] = gather_answers(app, events, tool_ids)
                out["events"] = events
            else:
                time.sleep(REST_S)
                out["memory"] = memory(app.process.pid)
                out["web_kinds"] = web_memory_kinds(app.process.pid)
                out["idle_cpu"] = idle_cpu(app.process.pid, IDLE_S)
                out["memory_later"] = memory(app.process.pid)
                out["web_kinds_later"] = web_memory_kinds(app.process.pid)
                out["relief"] = [line.split("] ", 1)[-1] for line in app.log_lines() if RELIEF in line]
    finally:
        folders.remove()
        shutil.rmtree(claude, ignore_errors=True)
    return out


def gather_answers(app, events, tool_ids):
    answers = {}

    def ask(name, args=None, key=None):
        try:
            answers[key or name] = {"value": app.invoke(name, args or {})}
        except e2e.Rejected as r:
            answers[key or name] = {"error": r.text}

    for name in ("plugin:app|version", "plugin:os|platform", "get_current_auth_mode", "get_analytics_state",
                 "is_first_run", "check_claude_installed", "get_claude_binary_path", "list_claude_installations",
                 "check_claude_authenticated", "check_git_installed", "get_api_tokens", "load_all_tools"):
        ask(name)
    ask("decode_user_from_token", {"idToken": ID_TOKEN})
    started = next((e[2] for e in events if e[1] == "claude:session-started"), None) or {}
    path = started.get("project_path", "")
    workspace = os.path.basename(path.rstrip("/"))
    if workspace:
        answers["create_tool_workspace"] = {"value": {"id": workspace}}
        answers["get_workspace_path"] = {"value": path}
        answers["save_tool"] = {"value": os.path.join(path, "tool.py")}
        for software in SOFTWARE:
            ask("read_workspace_tool", {"workspaceId": workspace, "softwareType": software},
                key=f"read_workspace_tool|{software}")
        ask("has_unsaved_changes", {"workspaceId": workspace})
        ask("get_tool_versions", {"toolId": workspace})
    for tool_id in [*tool_ids, workspace]:
        ask("check_git_initialized", {"toolId": tool_id}, key=f"check_git_initialized|{tool_id}")
    return answers


# ---- Chromium ------------------------------------------------------------------------------

STAND_IN = r"""
(() => {
  const recorded = __ANSWERS__;
  const toolsBefore = __TOOLS_BEFORE__;
  const store = __STORE__;
  localStorage.setItem('auth_tokens', JSON.stringify({ access_token: 'AT-e2e', id_token: __ID_TOKEN__ }));
  const listeners = new Map();
  const missed = (window.__benchMissed = {});
  let runEnded = false;
  const emit = (event, payload) => {
    for (const h of [...(listeners.get(event) || [])]) {
      try { h({ event, payload }); } catch (e) { console.error(e); }
    }
  };
  // The recorded events at the pace they came: those due at each frame go together.
  async function replay() {
    const events = await (await fetch('/__bench/events.json')).json();
    const t0 = events.length ? events[0][0] : 0;
    const start = performance.now();
    let i = 0;
    await new Promise((done) => {
      const frame = () => {
        const now = performance.now() - start;
        while (i < events.length && events[i][0] - t0 <= now) {
          const [, name, payload] = events[i++];
          if (name === 'claude:session-ended') runEnded = true;
          emit(name, payload);
        }
        if (i < events.length) requestAnimationFrame(frame); else done();
      };
      requestAnimationFrame(frame);
    });
  }
  const answer = (key) => {
    const a = recorded[key];
    return a === undefined ? undefined : 'error' in a ? Promise.reject(a.error) : Promise.resolve(a.value);
  };
  function invoke(name, args) {
    args = args || {};
    switch (name) {
      case 'plugin:store|load': case 'plugin:store|save': return Promise.resolve(null);
      case 'plugin:store|get': return Promise.resolve(args.key in store ? store[args.key] : null);
      case 'plugin:store|set': store[args.key] = args.value; return Promise.resolve(null);
      case 'open_settings_window':
        window.__benchSettings = window.open('/settings.html', 'settings', 'popup,width=__SW__,height=__SH__');
        return Promise.resolve(null);
      case 'execute_claude_code': setTimeout(replay, 0); return Promise.resolve(null);
      case 'load_all_tools': return Promise.resolve(runEnded ? recorded.load_all_tools.value : toolsBefore);
      case 'check_git_initialized': return answer(name + '|' + args.toolId) ?? Promise.resolve(false);
      case 'read_workspace_tool': return answer(name + '|' + args.softwareType) ?? Promise.reject('not found');
    }
    const a = answer(name);
    if (a) return a;
    missed[name] = (missed[name] || 0) + 1;
    return Promise.resolve(null);
  }
  window.__lumivane = Object.freeze({
    invoke,
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      const entry = (m) => handler(m);
      listeners.get(event).add(entry);
      return () => listeners.get(event).delete(entry);
    },
    ready: () => Promise.resolve(),
    config: Object.freeze({ libraryBaseUrl: 'http://127.0.0.1:9/' }),
  });
})();
"""


class ReplayServer:
    """The built pages over loopback with the stand-in put first into each document, and the
    recorded events at /__bench/events.json."""

    def __init__(self, root, session):
        script = (STAND_IN.replace("__ANSWERS__", json.dumps(session["answers"]))
                  .replace("__TOOLS_BEFORE__", json.dumps(session["tools_before"]))
                  .replace("__STORE__", json.dumps(session["store"]))
                  .replace("__ID_TOKEN__", json.dumps(ID_TOKEN))
                  .replace("__SW__", str(SETTINGS_SIZE[0])).replace("__SH__", str(SETTINGS_SIZE[1])))
        stand_in = ("<script>" + script.replace("</", "<\\/") + "</script>").encode()
        events = json.dumps(session["events"]).encode()

        class Handler(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def reply(self, body, kind):
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                path = self.path.split("?", 1)[0]
                if path == "/__bench/events.json":
                    self.reply(events, "application/json")
                    return
                if path == "/":
                    path = "/index.html"
                if path.endswith(".html"):
                    try:
                        with open(os.path.join(root, path.lstrip("/")), "rb") as f:
                            body = f.read().replace(b"<head>", b"<head>" + stand_in, 1)
                    except OSError:
                        self.send_error(404)
                        return
                    self.reply(body, "text/html; charset=utf-8")
                    return
                super().do_GET()

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=root))
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class CdpPage:
    """Runs the step scripts in one of Chromium's pages."""

    def __init__(self, cdp, session):
        self.cdp, self.session = cdp, session

    def call(self, fn, *args, timeout=60):
        expression = f"({fn})(...{json.dumps(list(args))})"
        reply = self.cdp.call("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                                   "returnByValue": True, "userGesture": True},
                              session=self.session, timeout=timeout)
        if "exceptionDetails" in reply:
            raise RuntimeError(reply["exceptionDetails"].get("text", "the script failed"))
        return reply["result"].get("value")

    def poll(self, fn, *args, timeout=60, interval=0.1, message="the page"):
        return e2e.wait_until(lambda: self.call(fn, *args), timeout=timeout, interval=interval, message=message)


def chromium_session(binary, pages, session, entries):
    # bench/startup.py's Chromium as a user runs it; only its pages come from here.
    chromium = startup.Chromium(binary, pages, session["answers"]["plugin:app|version"]["value"], SIZE)
    chromium.server.close()
    chromium.server = ReplayServer(pages, session)
    out = {}
    browser = chromium.launch()
    cdp, pid = browser.cdp, browser.pid
    try:
        page = CdpPage(cdp, chromium.attach(cdp, "/index.html"))
        page.poll(PAGE_SHOWN, message="Chromium's page")
        page.poll(f"() => ({CLICK_TEXT})('My Tools') && ({CARDS_SHOWN})() > 0", message="the tool cards")
        out["tools_listed"] = page.call(LIST_TOOLS)

        page.poll(CLICK_TEXT, "Generate", message="the tab Generate")
        page.poll(SHOWS, "[data-testid=pick-blender]", message="the picker")
        page.call("() => document.querySelector('[data-testid=pick-blender]').click()")
        page.poll(SHOWS, "[data-testid=message-input]", message="the input")
        page.poll(TYPE_PROMPT, f"scenario:many {entries}", message="the prompt typed")
        page.poll(SHOWS, "[data-testid=generate-button]:not([disabled])", message="the button Generate")
        started = time.monotonic()
        page.call("() => document.querySelector('[data-testid=generate-button]').click()")
        page.poll(RUN_DONE, f"Step {entries - 1}:", timeout=RUN_TIMEOUT_S, interval=0.5, message="the run's end")
        out["run_s"] = time.monotonic() - started
        out["chat_entries"] = page.call(CHAT_ENTRIES)

        page.call(OPEN_SETTINGS)
        settings = CdpPage(cdp, chromium.attach(cdp, "/settings.html"))
        settings.poll(PAGE_SHOWN, message="the settings page")
        time.sleep(1)
        page.call("() => { window.__benchSettings.close(); return true; }")
        e2e.wait_until(lambda: not any(t["type"] == "page" and "/settings.html" in t["url"]
                                       for t in cdp.call("Target.getTargets")["targetInfos"]),
                       message="the settings popup to close")

        time.sleep(REST_S)
        out["memory"] = memory(pid)
        out["idle_cpu"] = idle_cpu(pid, IDLE_S)
        out["memory_later"] = memory(pid)
        out["missed"] = page.call("() => window.__benchMissed")
    finally:
        browser.close()
        chromium.close()
    return out


# ---- figures -------------------------------------------------------------------------------


def report(ours, theirs, entries, tools):
    mib = lambda kib: kib / 1024 if kib is not None else float("nan")
    print(f"session: {tools} tools listed once, a run of {entries} chat entries, settings opened once; "
          f"{REST_S} s at rest, then {IDLE_S:.0f} s more; memory in MiB")
    print("  'as if alone' counts each physical page of the program's processes once, as if nothing else on the "
          "machine shared its libraries (what a user running only this program pays); plain PSS divides the pages "
          "it shares with other processes (another WebKit or Chromium program running meanwhile lowers it). "
          "The goal is judged on 'as if alone'.")
    print(f"{'':18}{'as if alone':>12}{'PSS total':>11}{'web procs':>11}{'idle CPU %':>12}"
          f"{'alone later':>13}{'tools listed':>14}{'chat entries':>14}{'run (s)':>9}")
    rows = [("Lumivane", ours)] + ([("Chromium", theirs)] if theirs else [])
    for name, r in rows:
        m, later = r["memory"], r["memory_later"]
        print(f"{name:18}{mib(m['alone']):12.1f}{mib(m['pss']):11.1f}{mib(web_process(m['by_name'])):11.1f}"
              f"{r['idle_cpu']:12.2f}{mib(later['alone']):13.1f}"
              f"{r['tools_listed']:14d}{r['chat_entries']:14d}{r['run_s']:9.1f}")
    print(f"load average: {' / '.join(f'{v:.1f}' for v in os.getloadavg())} (1 / 5 / 15 min) on {os.cpu_count()} CPUs")
    if theirs:
        a, b = ours["memory"], theirs["memory"]
        alone = f"{a['alone'] / b['alone']:11.2f}x" if a["alone"] and b["alone"] else f"{'-':>12}"
        la, lb = ours["memory_later"]["alone"], theirs["memory_later"]["alone"]
        later = f"{la / lb:12.2f}x" if la and lb else f"{'-':>13}"
        print(f"{'Lumivane/Chromium':18}{alone}{a['pss'] / b['pss']:10.2f}x"
              f"{web_process(a['by_name']) / web_process(b['by_name']):10.2f}x{'':12}{later}")
        # The goal, judged as if alone at both readings.
        for when, x, y in (("first reading", a["alone"], b["alone"]), (f"{IDLE_S:.0f} s later", la, lb)):
            if x and y:
                verdict = "met" if x / y <= GOAL_RATIO else "NOT met"
                print(f"memory as if alone, {when}: {x / y:.2f}x Chromium's (goal <= {GOAL_RATIO:.2f}x: {verdict})")
            else:
                print(f"memory as if alone, {when}: not judged (no physical page numbers: needs root)")
        missed = theirs.get("missed") or {}
        print("commands Chromium's page called without a recorded answer (answered null): "
              + (", ".join(f"{k} x{v}" for k, v in sorted(missed.items())) or "none"))
    kinds, later_kinds = ours.get("web_kinds"), ours.get("web_kinds_later")
    if kinds and later_kinds:
        print("Lumivane's web process, private memory by kind (MiB), first reading -> later: "
              + ", ".join(f"{k} {mib(v):.1f} -> {mib(later_kinds[k]):.1f}" for k, v in kinds.items()))
    print("Lumivane's page after the run: " + ("; ".join(ours.get("relief") or []) or "gave no memory back"))
    for name, r in rows:
        print(f"{name}, PSS by process (MiB):")
        for proc, kib in sorted(r["memory"]["by_name"].items(), key=lambda kv: -kv[1]):
            print(f"  {proc:44} {mib(kib):7.1f}")


def quiet_children():
    """The programs started from here write their page's console and their warnings on
    standard error: it goes to /dev/null, and this script's own errors to the old one."""
    kept = os.dup(2)
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 2)
    os.close(null)
    sys.stderr = os.fdopen(kept, "w", buffering=1)


def main():
    global IDLE_S
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("exe", nargs="?", default=os.path.join(ROOT, "build", "lumivane"))
    parser.add_argument("--entries", type=int, default=3000)
    parser.add_argument("--tools", type=int, default=200)
    parser.add_argument("--chromium", default=shutil.which("chromium"))
    parser.add_argument("--pages", help="the built pages (default: frontend/dist beside the program)")
    parser.add_argument("--idle", type=float, default=IDLE_S, help="seconds at rest between the two readings")
    parser.add_argument("--no-chromium", action="store_true")
    opts = parser.parse_args()
    IDLE_S = opts.idle
    if opts.no_chromium:
        opts.chromium = None
    pages = opts.pages or os.path.join(os.path.dirname(os.path.abspath(opts.exe)), "frontend", "dist")
    e2e.ensure_display()
    quiet_children()
    try:
        ours = lumivane_session(opts.exe, opts.entries, opts.tools, record=False)
        print("Lumivane: measured", flush=True)
        theirs = None
        if opts.chromium:
            recorded = lumivane_session(opts.exe, opts.entries, opts.tools, record=True)
            print(f"Lumivane: {len(recorded['events'])} events recorded for Chromium", flush=True)
            theirs = chromium_session(opts.chromium, pages, recorded, opts.entries)
        else:
            print("Chromium is not measured (install Debian's package: apt-get install chromium)")
    finally:
        e2e._stop_display()
    report(ours, theirs, opts.entries, opts.tools)


if __name__ == "__main__":
    main()
