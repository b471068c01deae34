#!/usr/bin/env python3
"""What a long chat keeps in memory: the web process's memory at rest before a scripted
Claude Code run of N chat entries with code blocks (tests/fixtures/fake_claude_session,
"scenario:many N") and at rest after it, once WebKit's memory pressure check (every 30 s)
has had its turn; the difference per chat entry. The frames drawn while such a run comes
in are bench/chat_run.py's.

    ./bench/chat_memory.py [path/to/lumivane] [entries]

Runs the program under its own Xvfb and private D-Bus session (re-executing itself under
dbus-run-session).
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
sys.path.insert(0, HERE)

if not os.environ.get("DBUS_SESSION_BUS_ADDRESS") and not os.environ.get("LUMIVANE_BENCH_IN_DBUS"):
    os.environ["LUMIVANE_BENCH_IN_DBUS"] = "1"
    os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv])

EXE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "lumivane")
MESSAGES = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
os.environ.setdefault("LUMIVANE_EXE", os.path.abspath(EXE))
os.environ.setdefault("LUMIVANE_WEBDRIVER", shutil.which("WebKitWebDriver") or "WebKitWebDriver")

import lumivane_e2e as e2e  # noqa: E402
from startup import memory, process_name, processes_of  # noqa: E402
from test_session_view import signed_in  # noqa: E402

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
# Memory is read after the pressure check (every 30 s) has had a turn.
SETTLE_S = 35


def chat_shows(app, text):
    # The page may be too busy taking the run in to answer in time: ask again later.
    try:
        return app.execute("return document.body.innerText.includes(arguments[0]);", text)
    except e2e.WebDriverError:
        return False


def web_process_mib(pid):
    by_name = memory(pid)["by_name"]
    return sum(v for k, v in by_name.items() if k.startswith("WebKitWebProces")) / 1024


def main():
    folder = tempfile.mkdtemp(prefix="lumivane-bench-claude-")
    claude = os.path.join(folder, "claude")
    shutil.copyfile(os.path.join(ROOT, "tests", "fixtures", "fake_claude_session", "claude"), claude)
    os.chmod(claude, stat.S_IRWXU)
    env = {"PATH": folder + os.pathsep + os.environ.get("PATH", ""), "ANTHROPIC_API_KEY": "sk-bench-unused"}
    try:
        with e2e.App(env=env) as app:
            app.window_rect({"width": 800, "height": 600})
            signed_in(app)
            e2e.wait_until(lambda: app.execute("const t = [...document.querySelectorAll('button, [role=tab]')]"
                                               ".find(b => b.textContent.trim() === 'Generate');"
                                               "if (t) t.click(); return !!t;"), message="the tab Generate")
            e2e.wait_until(lambda: app.execute("return !!document.querySelector('[data-testid=pick-blender]')"),
                           message="the picker")
            app.execute("document.querySelector('[data-testid=pick-blender]').click();")
            e2e.wait_until(lambda: app.execute("return !!document.querySelector('[data-testid=message-input]')"),
                           message="the input")
            box = app._request("POST", f"/session/{app.session}/element",
                               {"using": "css selector", "value": "[data-testid=message-input]"})[ELEMENT]
            app._request("POST", f"/session/{app.session}/element/{box}/value", {"text": f"scenario:many {MESSAGES}"})
            time.sleep(SETTLE_S)
            before = web_process_mib(app.process.pid)
            started = time.monotonic()
            app.execute("document.querySelector('[data-testid=generate-button]').click();")
            last = f"Step {MESSAGES - 1}:"
            e2e.wait_until(lambda: chat_shows(app, last), timeout=900, interval=0.5, message="the last entry")
            shown_after = time.monotonic() - started
            e2e.wait_until(lambda: app.execute("return !document.querySelector('[data-testid=progress-bubble]')"),
                           timeout=300, message="the run's end")
            time.sleep(SETTLE_S)
            after = web_process_mib(app.process.pid)
            names = sorted({process_name(p) for p in processes_of(app.process.pid)} - {None})
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        e2e._stop_display()

    print(f"a run of {MESSAGES} chat entries (processes: {', '.join(names)})")
    print(f"click -> last entry shown: {shown_after:.1f} s")
    print(f"web process PSS at rest: {before:.1f} MiB before the run, {after:.1f} MiB after; "
          f"{(after - before) * 1024 / MESSAGES:.1f} KiB per chat entry")


if __name__ == "__main__":
    main()
