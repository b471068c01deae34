#!/usr/bin/env python3
"""Diagrams in the chat of the real window: how soon an answer's diagrams are shown as pictures.

  nine   the ordinary answers' one with nine diagram kinds (flowchart, sequence, class, state,
         ER, gantt, pie, mindmap, timeline): ms from the answer's arrival until all nine are
         pictures (goal: 1.5 s on a quiet machine), sent --repeat times (each time new
         diagrams: a picture is kept by its source); the first is the window's first diagrams.
  first  a run's first diagram after a minute without any (the diagram process has ended by
         then): ms from the answer's arrival until its picture is shown (goal: 1 s).
  load   the nine-kind answer while --loops busy loops keep the CPUs busy, after one without
         them (--cold: as the window's first diagrams); the loops are then stopped, and the row
         is looked at for --after seconds: how many of its diagrams are still shown as their
         source (goal: none once the load has ended).

Also the memory the diagram processes hold (PSS of each and of its engine processes) while
they rest after the answers.

    ./bench/chat_diagrams.py [--build DIR] [--only nine|first|load] [--repeat N] [--loops N]
                             [--think MS] [--after S] [--size WxH] [--cold]

Runs under its own Xvfb and private D-Bus session, with the program's own time limits. Each run's
first words come --think ms after its start (default 1000, as a user meets them).
"""

import argparse
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chat_harness as harness  # noqa: E402
import ordinary_answers  # noqa: E402
from chat_harness import load, ms, say  # noqa: E402

NINE_GOAL_MS = 1500
SIZE = (1280, 800)
FIRST_GOAL_MS = 1000
REST_S = 65


def nine_answer(salt):
    """The ordinary answers' nine diagram kinds (ordinary_answers.nine_diagrams), each made new
    to the window by a comment (a picture is kept by its source)."""
    text = ordinary_answers.nine_diagrams().text
    return re.sub(r"```mermaid\n(.*)\n", lambda m: f"```mermaid\n{m.group(1)}\n  %% {salt}\n", text)


def one_answer(salt):
    return f"The flow:\n\n```mermaid\nflowchart TD\n  %% {salt}\n  a[Pick rooms] --> b{{Any left?}}\n" \
        "  b -->|yes| c[Tag room] --> b\n  b -->|no| d[Report]\n```\n"


# Notes when the answer's row (at the expected place) arrives and when all of its `count`
# diagrams are pictures, loaded; installed before the question is sent.
WATCH = harness.ROW + """
const [expected, count] = arguments;
if (window.__diagrams) window.__diagrams.observer.disconnect();
const w = window.__diagrams = {arrival: null, all: null, first: null};
const look = () => {
  const row = answerRow(expected);
  if (!row) return;
  const now = performance.now();
  if (w.arrival === null) w.arrival = now;
  const shown = [...row.querySelectorAll('img[data-diagram=drawn]')].filter((i) => i.complete && i.naturalWidth);
  if (shown.length && w.first === null) w.first = now;
  if (shown.length >= count && w.all === null) w.all = now;
};
w.observer = new MutationObserver(look);
w.observer.observe(document.body, {subtree: true, childList: true, attributes: true});
document.addEventListener('load', look, true);
"""
TAKEN = ("const w = window.__diagrams; return {arrival: w.arrival, all: w.all === null ? null : w.all - w.arrival,"
         " first: w.first === null ? null : w.first - w.arrival};")
COUNTS = harness.ROW + """
const [expected] = arguments;
const row = [...document.querySelectorAll('[data-testid=message]')].find(
  (r) => Number(r.closest('[data-index]')?.dataset.index) === expected);
if (!row) return null;
return {drawn: row.querySelectorAll('img[data-diagram=drawn]').length,
        source: row.querySelectorAll('[data-diagram=source]').length,
        drawing: row.querySelectorAll('[data-diagram=drawing]').length,
        'not near the view': row.querySelectorAll('[data-diagram=waiting]').length};
"""


def send(bench, label, text, count):
    window = bench.window
    if not window.app or not window.alive():
        window.open()
        width, height = SIZE
        window.app.window_rect({"width": width, "height": height})
    expected = window.app.execute(harness.LAST_INDEX) + 2
    window.app.execute(WATCH, expected, count)
    record, _ = bench.send(label, text)
    if record is None:
        return None, expected
    # The row settles with its diagrams still drawing only where it waits for them: look until
    # all are pictures, or a while.
    deadline = time.monotonic() + 20
    while True:
        taken = window.app.execute(TAKEN)
        if taken["all"] is not None or time.monotonic() > deadline:
            return taken, expected
        time.sleep(0.2)


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def diagram_memory(bench):
    """Each diagram process with its engine processes: (pid, MiB PSS in all)."""
    e2e, app = bench.e2e, bench.window.app
    out = []
    for pid in e2e.processes_of(app.process.pid):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if b"--diagram-process" not in f.read().split(b"\0"):
                    continue
        except OSError:
            continue
        out.append((pid, sum(pss_kib(p) for p in e2e.processes_of(pid)) / 1024))
    return out


def run_nine(bench, args):
    say(f"\nnine kinds in one answer (goal: all pictures within {NINE_GOAL_MS} ms of arrival)")
    times = []
    for i in range(args.repeat):
        taken, expected = send(bench, f"nine-{i}", nine_answer(f"nine {i} {time.time()}"), 9)
        all_ms = taken and taken["all"]
        times.append(all_ms)
        say(f"  {i + 1}: first picture {ms(taken and taken['first'])}, all nine {ms(all_ms)}"
            f"{'' if i else ' (the window' + chr(39) + 's first diagrams)'}; load {load():.2f}"
            + ("" if all_ms else f"; {bench.window.app.execute(COUNTS, expected)}"))
    later = [t for t in times[1:] if t is not None]
    if later:
        say(f"  after the first: best {ms(min(later))}, worst {ms(max(later))}")
    for pid, mib in diagram_memory(bench):
        say(f"  diagram process {pid} with its engine processes: {mib:.0f} MiB PSS")


def run_first(bench, args):
    say(f"\na run's first diagram after {REST_S} s without one (goal: {FIRST_GOAL_MS} ms after arrival)")
    # A chat that has had diagrams.
    send(bench, "first-before", one_answer(f"before {time.time()}"), 1)
    for i in range(args.repeat):
        time.sleep(REST_S)
        left = diagram_memory(bench)
        taken, _ = send(bench, f"first-{i}", one_answer(f"first {i} {time.time()}"), 1)
        say(f"  {i + 1}: picture {ms(taken and taken['all'])} after arrival ({len(left)} diagram process(es) "
            f"before the run); load {load():.2f}")
    for pid, mib in diagram_memory(bench):
        say(f"  diagram process {pid} with its engine processes after the run: {mib:.0f} MiB PSS")


def run_load(bench, args):
    say(f"\nnine kinds with {args.loops} busy loops, then {args.after:.0f} s after the loops end")
    # A chat that has had diagrams, as a user's would (unless --cold: the window's first).
    if not args.cold:
        send(bench, "before-load", nine_answer(f"before load {time.time()}"), 9)
    with harness.BusyLoops(args.loops):
        taken, expected = send(bench, "load", nine_answer(f"load {time.time()}"), 9)
        app = bench.window.app
        during = app.execute(COUNTS, expected)
        say(f"  under load: all nine {ms(taken and taken['all'])} after arrival; then {during}")
    ended = time.monotonic()
    counts = app.execute(COUNTS, expected)
    while time.monotonic() - ended < args.after and counts and counts["drawn"] < 9:
        time.sleep(0.5)
        counts = app.execute(COUNTS, expected)
    say(f"  {time.monotonic() - ended:.1f} s after the load ended: {counts}"
        + (" (met)" if counts and counts["drawn"] == 9 else " (NOT met: diagrams stay source)"))


def main():
    p = argparse.ArgumentParser(description="Diagrams in the chat of the real window.")
    p.add_argument("--build", default=os.path.join(harness.ROOT, "build"), help="the build folder holding lumivane")
    p.add_argument("--only", choices=("nine", "first", "load"), default=None)
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--loops", type=int, default=8)
    p.add_argument("--after", type=float, default=30.0, help="seconds to look after the load ends")
    p.add_argument("--think", type=int, default=1000)
    p.add_argument("--limit", type=float, default=120.0)
    p.add_argument("--size", default="1280x800", help="the window's size")
    p.add_argument("--cold", action="store_true", help="load: the answer is the window's first with diagrams")
    args = p.parse_args()
    global SIZE
    SIZE = tuple(int(n) for n in args.size.split("x"))
    harness.in_own_session()
    say(f"load {load():.2f} ({os.cpu_count()} cores); a {args.size} window; each run's first words {args.think} ms "
        "after its start")
    with harness.Bench(args.build, args.limit, 1.0, "lumivane-bench-diagrams-") as bench:
        for name in ("DIAGRAM_TIME_MS", "DIAGRAM_LOAD_MS", "DIAGRAM_REST_MS"):
            os.environ.pop(f"LUMIVANE_{name}", None)
        bench.think_ms = args.think
        try:
            for name, run in (("nine", run_nine), ("first", run_first), ("load", run_load)):
                if args.only in (None, name):
                    run(bench, args)
        except KeyboardInterrupt:
            say("stopped")
        for label, why in bench.failures:
            say(f"FAILED {label}: {why}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
