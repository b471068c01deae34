#!/usr/bin/env python3
"""The tool list at scale in the real window: 1,000 saved tools, half of them with a backup
history of three commits. Reports
  - the first listing after start: the program started by a signed-in user, whose first
    screen is the tool list, from exec to the grid on screen as the user sees it (the
    display's framebuffer sampled from outside the program, bench/startup.py's
    ScreenWatcher: the first sample that looks as the settled grid does), over a few
    starts; and then, as the median of several rounds,
  - "load_all_tools" as the page sees it (the command's round trip through the bridge), and
  - the view from mount to the grid painted: from the click on the "My Tools" tab (the view
    mounts, loads the list and renders its cards) to the first frame after the last card the
    grid shows. The grid renders only the rows in view: "the last card" is as many cards as
    the settled grid holds, counted once before the rounds.

  bench/my_tools_view_bench.py [build/lumivane] [--tools 1000] [--rounds 5] [--starts 3]

The machine's load average is printed with the figures.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

SOFTWARE = ("sketchup", "revit", "blender", "rhino")


def make_history(where):
    os.makedirs(where)
    env = dict(os.environ, GIT_AUTHOR_NAME="Lumivane", GIT_AUTHOR_EMAIL="tools@lumivane.invalid",
               GIT_COMMITTER_NAME="Lumivane", GIT_COMMITTER_EMAIL="tools@lumivane.invalid")
    git = lambda *a: subprocess.run(["git", *a], cwd=where, env=env, check=True, capture_output=True)
    git("init", "-q")
    for i in range(3):
        with open(os.path.join(where, "tool.py"), "w") as f:
            f.write(f"print({i})\n")
        git("add", ".")
        git("commit", "-q", "-m", f"v{i}")
    return os.path.join(where, ".git")


def make_tools(app_data, count, scratch):
    history = make_history(os.path.join(scratch, "template"))
    for i in range(count):
        software = SOFTWARE[i % 4]
        tool_id = str(uuid.uuid4())
        folder = os.path.join(app_data, "workspaces", software, tool_id)
        os.makedirs(folder)
        stamp = f"2025-01-{1 + i % 28:02d}T10:00:00+00:00"
        with open(os.path.join(folder, "metadata.json"), "w") as f:
            json.dump({"id": tool_id, "name": f"Tool {i}", "description": f"Does thing number {i}",
                       "software_type": software, "created_at": stamp, "updated_at": stamp}, f, indent=2)
        with open(os.path.join(folder, "tool.rb" if software == "sketchup" else "tool.py"), "w") as f:
            f.write("print(1)\n")
        if i % 2 == 0:
            shutil.copytree(history, os.path.join(folder, ".git"))


# The page's marks, relative to exec: its first script, and its first screen drawn.
MARKS = """
const one = (n) => { const m = performance.getEntriesByName(n)[0]; return m ? m.startTime : null; };
return { origin: performance.timeOrigin, script: one("lumivane:script-start"), paint: one("lumivane-first-paint") };
"""

LOAD = """
const done = arguments[arguments.length - 1];
const t0 = performance.now();
window.__lumivane.invoke("load_all_tools", {}).then((tools) => done([performance.now() - t0, tools.length]));
"""

# Leaves the view, then comes back to it: the view mounts afresh and loads the list itself.
MOUNT = """
const [count, done] = arguments;  // count: the cards the settled grid holds
const tab = (label) => Array.from(document.querySelectorAll("button, a, [role=tab]"))
  .find((e) => e.textContent.trim() === label);
tab("Library").click();
const cards = () => document.querySelectorAll("[data-testid=tool-card]").length;
const waitGone = () => cards() === 0 ? go() : requestAnimationFrame(waitGone);
function go() {
  const t0 = performance.now();
  tab("My Tools").click();
  const check = () => {
    if (cards() >= count) requestAnimationFrame(() => setTimeout(() => done(performance.now() - t0), 0));
    else requestAnimationFrame(check);
  };
  check();
}
waitGone();
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe", nargs="?", default=os.path.join(HERE, "..", "build", "lumivane"))
    parser.add_argument("--tools", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--starts", type=int, default=3)
    options = parser.parse_args()
    os.environ["LUMIVANE_EXE"] = os.path.abspath(options.exe)

    import lumivane_e2e
    lumivane_e2e.EXE = os.environ["LUMIVANE_EXE"]
    from lumivane_e2e import App, UserFolders, ensure_display, wait_until
    from lumivane_ui import returning_user, sign_in
    sys.path.insert(0, HERE)
    from startup import ScreenWatcher
    ensure_display()

    folders = UserFolders()
    scratch = tempfile.mkdtemp(prefix="lumivane-bench-")
    try:
        make_tools(folders.app_data, options.tools, scratch)
        returning_user(folders)
        # The library tab is only passed through: point it at a closed port, not the internet.
        with App(folders=folders, env={"LUMIVANE_LIBRARY_BASE_URL": "http://127.0.0.1:9/"}) as app:
            sign_in(app)
            cards = lambda: app.execute("return document.querySelectorAll('[data-testid=tool-card]').length")
            wait_until(lambda: cards() > 0, timeout=60, message="the first grid")
            # Settled: the list loaded, the backup checks answered, the rows measured.
            app.execute_async(LOAD)
            time.sleep(3)
            shown = cards()
            loads, mounts = [], []
            for _ in range(options.rounds):
                ms, n = app.execute_async(LOAD)
                assert n == options.tools, n
                loads.append(ms)
                mounts.append(app.execute_async(MOUNT, shown))
                print(f"  round: load_all_tools {loads[-1]:.0f} ms, mount to painted {mounts[-1]:.0f} ms", flush=True)
            print(f"tools: {options.tools} (half with a history of 3 commits), rounds: {options.rounds}, "
                  f"cards in the document: {shown}")
            print(f"load_all_tools through the bridge: median {statistics.median(loads):.0f} ms "
                  f"(min {min(loads):.0f}, max {max(loads):.0f})")
            print(f"My Tools, mount to grid painted:  median {statistics.median(mounts):.0f} ms "
                  f"(min {min(mounts):.0f}, max {max(mounts):.0f})")
        # The same user starts the program again: signed in, its first screen is the list. As a
        # user starts it: nothing attached while it starts and shows the grid (a WebDriver
        # session and its polls cost the start time of their own); the WebDriver comes once
        # the screen has settled, to read the page's marks.
        firsts = []
        for _ in range(options.starts):
            watcher = ScreenWatcher()
            if not watcher.available:
                print("first listing after start: not measured (needs the display this script starts)")
                break
            app = App(folders=folders, env={"LUMIVANE_LIBRARY_BASE_URL": "http://127.0.0.1:9/"})
            try:
                app.inspector = lumivane_e2e.free_port()
                env = folders.environment({"LUMIVANE_LIBRARY_BASE_URL": "http://127.0.0.1:9/",
                                           "WEBKIT_INSPECTOR_SERVER": f"127.0.0.1:{app.inspector}"})
                started = time.time() * 1000.0
                app.process = subprocess.Popen([lumivane_e2e.EXE, "--automation"], env=env, start_new_session=True)
                watcher.wait_until_still(3)
                shown = watcher.shown_at()
                app.attach()
                assert cards() > 0, "the settled screen is not the grid"
                marks = app.execute(MARKS)
            finally:
                watcher.close()
                app.stop()
            at = lambda name: marks["origin"] + marks[name] - started if marks.get(name) is not None else float("nan")
            firsts.append((shown - started if shown else float("nan"), at("script"), at("paint")))
            print(f"  start: exec to grid on screen {firsts[-1][0]:.0f} ms (exec to the page's first script "
                  f"{firsts[-1][1]:.0f} ms, to its first screen {firsts[-1][2]:.0f} ms); "
                  f"load {os.getloadavg()[0]:.1f}", flush=True)
        if firsts:
            grid = [f[0] for f in firsts]
            after = [f[0] - f[2] for f in firsts]
            print(f"first listing after start, exec to grid on screen: median {statistics.median(grid):.0f} ms "
                  f"(min {min(grid):.0f}, max {max(grid):.0f}); after the page's first screen: median "
                  f"{statistics.median(after):.0f} ms (min {min(after):.0f}, max {max(after):.0f}; goal <= 300 ms)")
        print(f"load average: {' / '.join(f'{v:.1f}' for v in os.getloadavg())} (1 / 5 / 15 min) "
              f"on {os.cpu_count()} CPUs")
    finally:
        folders.remove()
        shutil.rmtree(scratch, ignore_errors=True)
        lumivane_e2e._stop_display()


if __name__ == "__main__":
    main()
