#!/usr/bin/env python3
"""Ordinary answers in the chat of the real window: whether each is drawn in full, how long it
holds the window, and how soon it is drawn.

The answers are those a session about a Revit, Rhino, Blender or SketchUp tool produces,
generated (deterministic) by bench/ordinary_answers.py: whole files of 300 to 700 lines of C#,
Python and Ruby in one fence, a 600-line Blender script as step "1." of a list, walkthroughs of
20 to 60 KB with 20 to 40 code blocks, plans with code in list items, tables, formulas,
diagrams (flowcharts of 5, 19 and 60 steps, class diagrams of 12 and 24 classes, a 10-table ER
diagram, 15 states, a sequence, a small gantt plan), answers in Hebrew, Arabic and Japanese, and
long answers that come in 24 to 60 messages. Each comes from a scripted Claude Code
(tests/fixtures/fake_claude_render) as a planning run, so it ends as one chat entry; the
measuring is bench/chat_harness.py's, shared with bench/chat_hostile.py.

For each answer a line gives: drawn in full, or what fell back and why (the entry as plain
text, code blocks without their frame, formulas left as code text, diagrams shown as source or
still drawing, cells missing; the page's own reason where it marks one with data-reason or
data-fallback), busy (the longest gap of a 50 ms heartbeat in the page, less the 50 ms, from
sending until the row settled), the time from the row's arrival until it was shown (drawn as
Markdown with every piece in place, its code's colours perhaps still to come) and until it was
drawn (nothing in it still waiting for the render worker or the diagram process, colours
included), the code blocks coloured, and
each diagram's own size and the scale it is shown at (the image's data-scale, else its shown
width over its own) and whether its box scrolls. The summary: all drawn in full, the worst busy
against 200 ms, the median time from arrival to drawn against 300 ms, tall diagrams at their
own scale, wide ones at 0.75 of it or more.

    ./bench/chat_ordinary.py [--build DIR] [--only TEXT] [--load N] [--repeat N]
                             [--shots DIR] [--dark] [--size WxH] [--think MS] [--tail S] [--limit S] [--list]

--load N: N busy loops (one CPU each) run while the answers are sent, then are stopped and
the same answers are sent again; the second round must be drawn in full (nothing falls back for
longer than the load lasts). --repeat N: send the answers N times (the first answer of each
kind in a window is the costly one: fonts, highlighters and diagram kinds are loaded then);
--shots DIR: a screenshot of each answer's row (its top in view) into DIR; --dark: the program
in its dark theme (GTK_THEME=Adwaita:dark); --size WxH: the window's size (800x600 by default);
--only: the answers whose name holds TEXT;
--think MS: the scripted Claude Code sends each run's answer MS milliseconds after the run's
start; by default 1000, as a user meets it: the real one's own start and the model's first
words take a second or more, time in which the render worker, started with the run, warms up.
--think 0 answers at once (some 0.4 s after the click), an answer no real session gives: the
answer then waits for the worker's own start (its code, the highlighter and the grammars), the
worst case for the drawing of an answer and for the page's busy time;
--list: the answers' names and sizes only. Exit code 0 when every answer (after the load, with
--load) was drawn in full, else 1. Runs under its own Xvfb and private D-Bus session. About 5
minutes on a quiet machine; twice that with --load.
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chat_harness as harness  # noqa: E402
import ordinary_answers  # noqa: E402
from chat_harness import GOAL_MS, drawn_after, load, ms, say  # noqa: E402

DRAWN_GOAL_MS = 300
# How long the scripted Claude Code takes to its first words by default: the real one's own start
# and the model's first words take longer.
THINK_MS = 1000
# A diagram wider than its row may be shown smaller to fit, as long as its labels stay readable.
WIDE_SCALE = 0.75
# The height past which a diagram counts as tall (the box it used to be squeezed into).
TALL = 640


def fallbacks(answer, d):
    """What of the answer is not drawn in full, and why where the page says."""
    if not d or d.get("kind"):
        return [(d or {}).get("kind", "the page did not answer")]
    out = []
    if d["plain-entry"]:
        out.append("the entry as plain text" + (" (cut short)" if d["cut"] else ""))
    elif d["pending"]:
        out.append("the entry still waiting for the render worker (raw text)")
    else:
        if d["frames"] < answer.code:
            out.append(f"{answer.code - d['frames']} of {answer.code} code blocks without a code frame")
        if d["raw-fences"]:
            out.append(f"{d['raw-fences']} raw fence lines shown")
        if d["coloured"] < d["coded"]:
            out.append(f"{d['coded'] - d['coloured']} of {d['coded']} code blocks uncoloured")
        if d["katex"] < answer.maths:
            out.append(f"{answer.maths - d['katex']} of {answer.maths} formulas as code text")
        if d["diagram"] < answer.diagrams:
            out.append(f"{answer.diagrams - d['diagram']} of {answer.diagrams} diagrams not drawn "
                       f"({d['diagram-source']} as source, {d['drawing']} still drawing)")
        if d["cells"] < answer.cells:
            out.append(f"{d['cells']} of {answer.cells} table cells")
        if d["cut"]:
            out.append("text cut short")
    if d["reasons"]:
        out.append("the page says: " + ", ".join(d["reasons"]))
    return out


def diagram_verdicts(d):
    """Each drawn diagram: (text, kind, met) where kind is "tall", "wide" or "small"."""
    out = []
    for g in (d or {}).get("diagrams", []) if d and not d.get("kind") else []:
        wide = g["width"] > g["box"]
        tall = g["height"] > TALL
        kind = "wide" if wide else ("tall" if tall else "small")
        met = g["scale"] >= (WIDE_SCALE if wide else 0.99)
        box = ", ".join(w for w, on in (("scrolls down", g["scrollsDown"]), ("scrolls across", g["scrollsAcross"]))
                        if on)
        out.append((f"{g['width']:,} x {g['height']:,} px shown at {g['scale']:.2f} ({g['shownWidth']:,} x "
                    f"{g['shownHeight']:,})" + (f", {box}" if box else "") + ("" if met else " TOO SMALL"), kind, met))
    return out


def parse():
    p = argparse.ArgumentParser(description="Ordinary answers in the chat of the real window.")
    p.add_argument("--build", default=os.path.join(harness.ROOT, "build"), help="the build folder holding lumivane")
    p.add_argument("--only", default=None, help="only the answers whose name holds this text")
    p.add_argument("--load", type=int, default=0, help="busy loops while the answers are sent; then sent again")
    p.add_argument("--repeat", type=int, default=1, help="times the answers are sent")
    p.add_argument("--shots", default=None, help="a folder for a screenshot of each answer")
    p.add_argument("--dark", action="store_true", help="the program in its dark theme")
    p.add_argument("--size", default="800x600", help="the window's size, WIDTHxHEIGHT")
    p.add_argument("--tail", type=float, default=1.5, help="seconds without change that settle a row")
    p.add_argument("--limit", type=float, default=120.0, help="seconds one answer may take at most")
    p.add_argument("--think", type=int, default=THINK_MS,
                   help="milliseconds the scripted Claude Code takes to its first words in each run")
    p.add_argument("--list", action="store_true", help="print the answers' names and sizes only")
    return p.parse_args()


SCROLL_TO = """
const [expected] = arguments;
const row = [...document.querySelectorAll('[data-testid=message]')].find(
  (r) => Number(r.closest('[data-index]')?.dataset.index) === expected);
if (row) row.scrollIntoView({block: 'start'});
return !!row;
"""


def main():
    args = parse()
    answers = [a for a in ordinary_answers.answers() if not args.only or args.only in a.name]
    if args.list:
        for a in answers:
            print(f"{a.name:<48} {len(a.text.encode()):>8,} B  {a.text.count(chr(10)) + 1:>5} lines  "
                  f"{a.code} code, {a.maths} formulas, {a.diagrams} diagrams, {a.cells} cells, {a.pieces} messages")
        return 0
    harness.in_own_session()
    if args.shots:
        os.makedirs(args.shots, exist_ok=True)
    rounds = [(f"round {i + 1}" if args.repeat > 1 else "", args.load) for i in range(args.repeat)]
    if args.load:
        rounds.append(("after the load", 0))
    results = {}
    started, load_before = time.monotonic(), load()
    with harness.Bench(args.build, args.limit, args.tail, "lumivane-bench-ordinary-") as bench:
        if args.dark:
            bench.window.env["GTK_THEME"] = "Adwaita:dark"
        bench.window.size = tuple(int(n) for n in args.size.split("x"))
        bench.think_ms = args.think
        say(f"{len(answers)} ordinary answers; load {load_before:.2f} ({os.cpu_count()} cores)"
            + (f"; each run's first words {args.think} ms after its start" if args.think else
               "; each run's answer at once (--think 0)"))
        try:
            for title, loops in rounds:
                heading = " ".join(part for part in (title, f"(with {loops} busy loops)" if loops else "") if part)
                if heading:
                    say(f"\n-- {heading}")
                with harness.BusyLoops(loops):
                    results[title] = [one(bench, args, a, title) for a in answers]
        except KeyboardInterrupt:
            say("stopped")
    say()
    say(f"program started {bench.window.starts} time(s); load {load_before:.2f} before, {load():.2f} after; "
        f"{(time.monotonic() - started) / 60:.1f} min")
    for label, why in bench.failures:
        say(f"FAILED {label}: {why}")
    verdict = True
    for title, rows in results.items():
        verdict = summary(title, rows, args) and verdict
    return 0 if verdict and not bench.failures else 1


def one(bench, args, answer, title):
    label = answer.name
    record, _ = bench.send(label, answer.text, pieces=answer.pieces, pause_ms=answer.pause_ms,
                           warnings=answer.warnings)
    if record is None:
        say(f"{label:<48} the window died or stopped answering")
        return {"answer": answer, "record": None, "drawing": None, "missing": ["the window died"], "diagrams": []}
    # A piece drawn plain for its time is asked again once the window rests: look again a while.
    deadline = time.monotonic() + 10
    while True:
        drawing = bench.window.drawing(record["expected"])
        missing = fallbacks(answer, drawing)
        if not missing or time.monotonic() > deadline:
            break
        time.sleep(0.5)
    # Every line there to scroll to: each box's last line once it is scrolled down, coloured
    # where its block has a language.
    ends = bench.window.ends(record["expected"]) or []
    unreached = [e for e in ends if not e["reached"]]
    if unreached:
        missing.append(f"the last line of {len(unreached)} of {len(ends)} scrolling boxes not drawn at their end")
    grey = [e for e in ends if e["code"] and e["language"] and e["reached"] and not e["coloured"]]
    if grey:
        missing.append(f"the last line of {len(grey)} of {len(ends)} code blocks uncoloured")
    diagrams = diagram_verdicts(drawing)
    took = drawn_after(record)
    shown = drawn_after(record, "shown")
    settled = "" if record["reason"] == "settled" else f" [{record['reason']} within {args.limit:.0f} s]"
    coloured = ""
    if answer.code and drawing and not drawing.get("kind"):
        coloured = f", {drawing['coloured']} of {drawing['coded']} code blocks with a language coloured"
    say(f"{label:<48} {len(answer.text.encode()):>7,} B  busy {record['busy']:>5.0f} ms, shown {ms(shown):>8}, "
        f"drawn {ms(took):>8} after arriving  {'drawn in full' if not missing else 'FELL BACK: ' + '; '.join(missing)}"
        f"{coloured}{settled}")
    for i, (text, _, _) in enumerate(diagrams):
        say(f"    diagram {i + 1}: {text}")
    if record["busy"] > GOAL_MS and record["gaps"]:
        say("    longest gaps (ms after sending, ms busy): " + ", ".join(f"{at}: {gap}" for at, gap in record["gaps"]))
    if args.shots:
        try:
            bench.window.app.execute(SCROLL_TO, record["expected"])
            name = f"{answer.name}{'-' + title.replace(' ', '-') if title else ''}{'-dark' if args.dark else ''}.png"
            bench.window.app.snapshot(os.path.join(args.shots, name))
            bench.window.app.execute("const l = document.querySelector('[data-testid=message-list]');"
                                     "if (l) l.scrollTop = l.scrollHeight;")
        except bench.e2e.WebDriverError as e:
            say(f"    no screenshot: {e}")
    return {"answer": answer, "record": record, "drawing": drawing, "missing": missing, "diagrams": diagrams,
            "drawn": took, "shown": shown}


def summary(title, rows, args):
    say(f"\n{title or 'summary'}:")
    bad = [r["answer"].name for r in rows if r["missing"]]
    say(f"  drawn in full: {len(rows) - len(bad)} of {len(rows)}" + (f" (not: {', '.join(bad)})" if bad else ""))
    measured = [r for r in rows if r["record"]]
    if not measured:
        return False
    worst = max(measured, key=lambda r: r["record"]["busy"])
    say(f"  worst busy: {worst['record']['busy']:.0f} ms, {worst['answer'].name} (goal {GOAL_MS} ms or less)")
    drawn = [r["drawn"] for r in measured if r["drawn"] is not None]
    never = [r["answer"].name for r in measured if r["drawn"] is None]
    median = statistics.median(drawn) if drawn else float("inf")
    slowest = max((r for r in measured if r["drawn"] is not None), key=lambda r: r["drawn"], default=None)
    shown = [r["shown"] for r in measured if r["shown"] is not None]
    say(f"  arrival to shown (as Markdown, every piece in place, code colours perhaps to come): median "
        f"{ms(statistics.median(shown) if shown else None)}, slowest {ms(max(shown, default=None))}")
    say(f"  arrival to drawn: median {ms(median)} (goal {DRAWN_GOAL_MS} ms or less), slowest "
        + (f"{ms(slowest['drawn'])}, {slowest['answer'].name}" if slowest else "-")
        + (f"; never whole: {', '.join(never)}" if never else ""))
    every = [(r["answer"].name, kind, met) for r in measured for _, kind, met in r["diagrams"]]
    for kind, goal in (("tall", "at their own scale"), ("wide", f"at {WIDE_SCALE} of their scale or more"),
                       ("small", "at their own scale")):
        these = [e for e in every if e[1] == kind]
        if these:
            short = [e[0] for e in these if not e[2]]
            say(f"  {kind} diagrams {goal}: {len(these) - len(short)} of {len(these)}"
                + (f" (not: {', '.join(short)})" if short else ""))
    drawn_rows = [r["drawing"] for r in measured if r["drawing"] and not r["drawing"].get("kind")]
    coloured = sum(d["coloured"] for d in drawn_rows)
    blocks = sum(d["coded"] for d in drawn_rows)
    say(f"  code blocks with a language coloured: {coloured} of {blocks}")
    met = (not bad and worst["record"]["busy"] <= GOAL_MS and median <= DRAWN_GOAL_MS
           and all(e[2] for e in every))
    if title == "after the load":
        met = not bad
        say(f"  verdict: {'met' if met else 'NOT met'}: every answer drawn in full once the load has ended")
    elif args.load:
        say("  (under load: figures for reference; the verdict is the round after the load)")
        met = True
    else:
        quiet = "" if load() < 1 else " (the machine was not quiet: figures are high by its load)"
        say(f"  verdict: {'met' if met else 'NOT met'}: all drawn in full, busy {GOAL_MS} ms or less, median arrival "
            f"to drawn {DRAWN_GOAL_MS} ms or less, diagrams at their scale (wide ones {WIDE_SCALE} or more){quiet}")
    return met


if __name__ == "__main__":
    sys.exit(main())
