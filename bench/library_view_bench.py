#!/usr/bin/env python3
"""The tool library at scale in the real window: a catalogue of 10,000 entries served from a
loopback library. Reports, as the median of several rounds, the time from the click on the
"Library" tab (the view mounts, fetches and reads the catalogue and draws its cards) to the
first frame after the count line and the first card are there; then typing into the search:
a query typed key by key through the WebDriver (real key events, each one filtering the
10,000 entries), from the first key to the first frame after the count line shows the
query's matches, with the longest frame meanwhile; and the peak resident memory of the
program's web processes over the run. The machine's load is printed with the figures.

  bench/library_view_bench.py [build/lumivane] [--entries 10000] [--rounds 5]
"""

import argparse
import json
import os
import statistics
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

SOFTWARE = ("blender", "sketchup", "rhino", "revit")


def catalog(entries):
    tools = {s: [] for s in SOFTWARE}
    for i in range(entries):
        tools[SOFTWARE[i % 4]].append({
            "id": f"tool-{i}", "name": f"Tool {i}", "folder": f"tool-{i}", "updated_at": "2025-03-01",
            "description": f"Does thing number {i}, with a description long enough to fill the card's two lines "
                           "at most window widths, as the library's descriptions do"})
    return json.dumps({"version": 1, "tools": tools}).encode()


def serve(body):
    class Handler(BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Access-Control-Allow-Origin", "*")
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def peak_kib(root_pid):
    """The largest peak resident size (VmHWM) among the program and its descendants."""
    children = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            children.setdefault(parent, []).append(int(pid))
        except (OSError, IndexError, ValueError):
            pass
    peak, todo = 0, [root_pid]
    while todo:
        pid = todo.pop()
        todo.extend(children.get(pid, []))
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        peak = max(peak, int(line.split()[1]))
        except OSError:
            pass
    return peak


# Leaves the view, drops the cached catalogue, then comes back: the view mounts and reads afresh.
MOUNT = """
const [entries, done] = arguments;
const tab = (label) => Array.from(document.querySelectorAll("button, a, [role=tab]"))
  .find((e) => e.textContent.trim() === label);
tab("My Tools").click();
const ready = () => document.body.innerText.includes(entries + " tools found")
  && document.querySelector("[data-testid=library-tool-card]");
const waitGone = () => document.querySelector("[data-testid=library-view]") ? requestAnimationFrame(waitGone) : go();
function go() {
  const t0 = performance.now();
  tab("Library").click();
  const check = () => ready() ? requestAnimationFrame(() => setTimeout(() => done(performance.now() - t0), 0))
                              : requestAnimationFrame(check);
  check();
}
waitGone();
"""


# The query typed into the search, and how many entries it matches (as the view matches: the
# name or the description contains it, case aside).
QUERY = "thing number 12"


def matches(entries, query):
    return sum(query.lower() in f"tool {i}" or query.lower() in f"does thing number {i}," for i in range(entries))


# Notes every frame from now on; the typing starts after this.
FRAMES = """
window.__typing = {t0: performance.now(), frames: [], last: null, on: true};
const k = window.__typing;
const tick = (t) => { if (k.last !== null) k.frames.push(t - k.last); k.last = t; if (k.on) requestAnimationFrame(tick); };
requestAnimationFrame(tick);
"""

# Answers, once the count line shows the query's matches and a frame has been drawn after it:
# the time since the typing started and the longest frame meanwhile.
TYPED = """
const [line, done] = arguments;
const k = window.__typing;
const check = () => {
  const count = document.querySelector("[data-testid=library-count]");
  if (count && count.textContent.trim() === line) {
    requestAnimationFrame(() => setTimeout(() => {
      k.on = false;
      done([performance.now() - k.t0, Math.max(0, ...k.frames)]);
    }, 0));
  } else requestAnimationFrame(check);
};
check();
"""


def type_query(app, entries):
    """Clears the search, then types QUERY key by key; answers (ms, longest frame ms)."""
    from lumivane_e2e import wait_until
    search = app.element("input[type=search]")
    app._request("POST", f"/session/{app.session}/element/{search}/clear", {})
    wait_until(lambda: app.execute("return document.querySelector('[data-testid=library-count]').textContent.trim()")
               == f"{entries} tools found", message="the whole catalogue listed")
    app.execute(FRAMES)
    app._request("POST", f"/session/{app.session}/element/{search}/value", {"text": QUERY})
    count = matches(entries, QUERY)
    return app.execute_async(TYPED, f"{count} tool{'' if count == 1 else 's'} found")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe", nargs="?", default=os.path.join(HERE, "..", "build", "lumivane"))
    parser.add_argument("--entries", type=int, default=10000)
    parser.add_argument("--rounds", type=int, default=5)
    options = parser.parse_args()
    os.environ["LUMIVANE_EXE"] = os.path.abspath(options.exe)

    import lumivane_e2e
    lumivane_e2e.EXE = os.environ["LUMIVANE_EXE"]
    from lumivane_e2e import App, UserFolders
    from lumivane_ui import button, returning_user, sign_in

    body = catalog(options.entries)
    server = serve(body)
    folders = UserFolders()
    try:
        returning_user(folders)
        base = f"http://127.0.0.1:{server.server_port}/"
        with App(folders=folders, env={"LUMIVANE_LIBRARY_BASE_URL": base}) as app:
            sign_in(app)
            app.window_rect({"width": 1280, "height": 800})
            times, typing, longest = [], [], []
            for _ in range(options.rounds):
                button(app, "My Tools")  # the page is drawn (after each reload too)
                times.append(app.execute_async(MOUNT, options.entries))
                cards = app.execute("return document.querySelectorAll('[data-testid=library-tool-card]').length")
                ms, frame = type_query(app, options.entries)
                typing.append(ms)
                longest.append(frame)
                print(f"  round: click to drawn {times[-1]:.0f} ms; typing {len(QUERY)} keys to the matches drawn "
                      f"{ms:.0f} ms, longest frame {frame:.0f} ms; load {os.getloadavg()[0]:.1f}", flush=True)
                # A fresh page each round: the page's cache would otherwise answer at once.
                app.reload_page()
            print(f"entries: {options.entries} ({len(body) // 1024} KiB), rounds: {options.rounds}, "
                  f"cards in the document: {cards}")
            print(f"Library, click to drawn: median {statistics.median(times):.0f} ms "
                  f"(min {min(times):.0f}, max {max(times):.0f})")
            print(f"Library, typing {QUERY!r} ({len(QUERY)} keys) to its {matches(options.entries, QUERY)} matches "
                  f"drawn: median {statistics.median(typing):.0f} ms (min {min(typing):.0f}, max {max(typing):.0f}); "
                  f"longest frame while typing: median {statistics.median(longest):.0f} ms (max {max(longest):.0f})")
            print(f"peak resident memory of the program and its web processes: "
                  f"{peak_kib(app.process.pid) / 1024:.0f} MiB")
        print(f"load average: {' / '.join(f'{v:.1f}' for v in os.getloadavg())} (1 / 5 / 15 min) "
              f"on {os.cpu_count()} CPUs")
    finally:
        folders.remove()
        server.shutdown()
        server.server_close()
        lumivane_e2e._stop_display()


if __name__ == "__main__":
    main()
