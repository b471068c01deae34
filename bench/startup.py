#!/usr/bin/env python3
"""Start-up measurement: wall time from exec to the main page's first script, and the
memory (PSS) of the program with its WebKit processes once the page is loaded.

    ./bench/startup.py [path/to/lumivane] [runs]

Runs the program under its own Xvfb and private D-Bus session (re-executing itself under
dbus-run-session), with one fresh user whose first (cold) start is reported apart, and prints the median of
the following runs.
The page's first script sets the performance mark "lumivane:script-start"; a WebDriver
attaches only after the page has loaded to read it, so it does not slow the start.
"""

import os
import statistics
import subprocess
import sys
import time

EXTRA = dict(kv.split("=", 1) for kv in os.environ.get("LUMIVANE_BENCH_ENV", "").split() if "=" in kv)
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import lumivane_e2e as e2e  # noqa: E402


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def one_run(folders):
    app = e2e.App(folders=folders)
    try:
        inspector = e2e.free_port()
        env = folders.environment({"WEBKIT_INSPECTOR_SERVER": f"127.0.0.1:{inspector}", **EXTRA})
        started = time.time() * 1000.0
        app.inspector = inspector
        app.process = subprocess.Popen([e2e.EXE, "--automation"], env=env, start_new_session=True)
        app.attach()
        first_script = e2e.wait_until(
            lambda: app.execute(
                "const m = performance.getEntriesByName('lumivane:script-start')[0];"
                "return m ? performance.timeOrigin + m.startTime : null;"
            ),
            message="the first script's mark",
        )
        e2e.wait_until(lambda: "Version" in app.execute("return document.body.innerText"), message="the page")
        pids = descendants(app.process.pid)
        names = {}
        for p in pids:
            try:
                with open(f"/proc/{p}/comm") as f:
                    name = f.read().strip()
            except OSError:
                continue
            names[name] = names.get(name, 0) + pss_kib(p)
        return first_script - started, sum(names.values()), names
    finally:
        app.stop()


def main():
    if "LUMIVANE_BENCH_IN_SESSION" not in os.environ:
        env = dict(os.environ, LUMIVANE_BENCH_IN_SESSION="1")
        os.execvpe("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv], env)
    exe = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "lumivane")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    e2e.EXE = os.path.abspath(exe)
    e2e.ensure_display()
    # One user, started again and again: the first start also fills the caches that WebKit
    # and its media stack keep under the user's folders, as a first start after installing does.
    folders = e2e.UserFolders()
    try:
        cold = one_run(folders)
        results = [one_run(folders) for _ in range(runs)]
    finally:
        folders.remove()
        e2e._stop_display()
    times = [r[0] for r in results]
    pss = [r[1] for r in results]
    print(f"first start of a new user: {cold[0]:.0f} ms to the first script")
    print(f"runs: {runs}")
    print(f"exec -> main page's first script: median {statistics.median(times):.0f} ms "
          f"(min {min(times):.0f}, max {max(times):.0f})")
    print(f"PSS with the page loaded: median {statistics.median(pss) / 1024:.1f} MiB")
    for name, kib in sorted(results[-1][2].items()):
        print(f"  {name}: {kib / 1024:.1f} MiB")


if __name__ == "__main__":
    main()
