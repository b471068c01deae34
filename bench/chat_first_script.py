#!/usr/bin/env python3
"""The first text of a new script (Hebrew, Arabic, Japanese) in a fresh window: where its time
goes. Each case starts the program afresh (a new web process, whose font and shaping caches
are empty), opens the chat of a Blender tool and then, in the page, either lays out a block
of text in eight styles directly (set in the page's own font list, in that list without the
families this system lacks, in one named family, in the generic family alone, in the page's
code font list or in monospace alone), or has the scripted Claude Code answer it in the chat. For each it prints the
time to lay the block out and the time until the frame after it (layout and paint), or for
an answer the window's busy time (the longest gap of a 50 ms heartbeat, less the 50 ms) and
the time from its arrival until it was drawn; then the same once more with other text of the
same script, which shows what the first one paid for alone.

    ./bench/chat_first_script.py [--build DIR] [--only TEXT] [--runs N] [--list]

--only: the cases whose name holds TEXT; --runs: fresh windows per case (default 2; the
figures are the median). Runs under its own Xvfb and private D-Bus session; about 20 s a
window.
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chat_harness as harness  # noqa: E402
import ordinary_answers  # noqa: E402
from chat_harness import drawn_after, load, say  # noqa: E402

TEXTS = {
    "hebrew-markdown": ordinary_answers.HEBREW_MARKDOWN,
    "japanese-markdown": ordinary_answers.JAPANESE_MARKDOWN,
    "latin": "To add the tool, open the add-in manager and choose the file. The command reads the current "
             "selection and works only on the elements the user picked. ",
    "hebrew": ordinary_answers.HEBREW,
    "arabic": ordinary_answers.ARABIC,
    "japanese": ordinary_answers.JAPANESE,
}
OTHER = {
    "hebrew-markdown": "- שמרו את **הגאומטריה** ביחידות `mm` והמירו רק בדוח.\n",
    "japanese-markdown": "- 形状は **モデル単位** のまま `mm` で保存します。\n",
    "latin": "Keep the geometry in model units and convert to display units only for the report. ",
    "hebrew": "שמרו את הגאומטריה ביחידות המודל והמירו ליחידות תצוגה רק בדוח. ",
    "arabic": "احفظ الهندسة بوحدات النموذج وحوّلها إلى وحدات العرض في التقرير فقط. ",
    "japanese": "形状はモデル単位のまま保存し、表示単位への変換はレポートの時だけ行います。",
}

# Lays a block of the text out in the chat's list (where an answer's row would be) and answers
# the time to lay it out and the time until the frame after it.
PROBE = """
const [text, family, done] = arguments;
const list = document.querySelector('[data-testid=message-list]') || document.body;
const block = document.createElement('div');
block.style.cssText = 'width: 640px; white-space: pre-wrap; overflow-wrap: break-word';
if (family) block.style.fontFamily = family;
block.dir = 'auto';
// The text in eight styles (sizes, weights, slants), as headings, bold and code of an answer
// have: the engine finds a font for each style on its own.
for (const style of ['', 'font-size: 24px; font-weight: 700', 'font-size: 20px; font-weight: 600', 'font-weight: 700',
                     'font-style: italic', 'font-size: 12px', 'font-size: 18px', 'font-weight: 300']) {
  const part = document.createElement('p');
  part.style.cssText = style;
  part.textContent = text;
  block.appendChild(part);
}
const t0 = performance.now();
list.appendChild(block);
void block.getBoundingClientRect().height;
const layout = performance.now() - t0;
requestAnimationFrame(() => setTimeout(() => {
  const frame = performance.now() - t0;
  done({layout, frame});
}, 0));
"""

FAMILY = """
const root = getComputedStyle(document.documentElement);
return root.getPropertyValue('--font-sans').trim() + ' | code: ' + root.getPropertyValue('--font-mono').trim();
"""


def cases():
    out = []
    for script in ("hebrew", "arabic", "japanese", "latin"):
        out.append((f"{script}: page's font list", script, "probe", None))
        out.append((f"{script}: without the missing families", script, "probe", "sans-serif, 'Noto Color Emoji'"))
        out.append((f"{script}: page's code font list", script, "probe", "var(--font-mono)"))
        out.append((f"{script}: monospace alone", script, "probe", "monospace"))
        out.append((f"{script}: sans-serif alone", script, "probe", "sans-serif"))
        out.append((f"{script}: DejaVu Sans alone", script, "probe", "'DejaVu Sans'"))
        out.append((f"{script}: chat answer", script, "answer", None))
    for script in ("hebrew-markdown", "japanese-markdown"):
        out.append((f"{script}: chat answer", script, "answer", None))
    return out


def parse():
    p = argparse.ArgumentParser(description="The first text of a new script in a fresh window.")
    p.add_argument("--build", default=os.path.join(harness.ROOT, "build"), help="the build folder holding lumivane")
    p.add_argument("--only", default=None, help="only the cases whose name holds this text")
    p.add_argument("--runs", type=int, default=2, help="fresh windows per case")
    p.add_argument("--list", action="store_true", help="print the cases only")
    return p.parse_args()


def measure(bench, script, how, family):
    """(first, second): each {"layout", "frame"} for a probe, {"busy", "drawn"} for an answer."""
    bench.window.open()
    time.sleep(2)  # the start's own work out of the way
    app = bench.window.app
    out = []
    for text in (TEXTS[script] * 4, OTHER[script] * 8):
        if how == "probe":
            out.append(app.execute_async(PROBE, text, family))
        else:
            record, _ = bench.send(script, text)
            out.append({"busy": record["busy"] if record else float("inf"), "drawn": drawn_after(record)})
    return out, app.execute(FAMILY)


def main():
    args = parse()
    chosen = [c for c in cases() if not args.only or args.only in c[0]]
    if args.list:
        for c in chosen:
            print(c[0])
        return 0
    harness.in_own_session()
    say(f"{len(chosen)} cases, {args.runs} fresh windows each; load {load():.2f} ({os.cpu_count()} cores)")
    shown_family = False
    with harness.Bench(args.build, 120.0, 1.0, "lumivane-bench-script-") as bench:
        for label, script, how, family in chosen:
            firsts, seconds = [], []
            for _ in range(args.runs):
                (first, second), fonts = measure(bench, script, how, family)
                firsts.append(first)
                seconds.append(second)
                if not shown_family:
                    say(f"the page's font list: {fonts}")
                    shown_family = True
            keys = ("layout", "frame") if how == "probe" else ("busy", "drawn")

            def median(rows, key):
                values = [r[key] for r in rows if r[key] is not None]
                return statistics.median(values) if values else float("nan")

            say(f"{label:<36} first: " + ", ".join(f"{k} {median(firsts, k):6.0f} ms" for k in keys)
                + "   then other text: " + ", ".join(f"{k} {median(seconds, k):6.0f} ms" for k in keys)
                + "   (runs: " + "; ".join(", ".join(f"{r[k]:.0f}" if r[k] is not None else "-" for k in keys)
                                           for r in firsts) + ")")
        bench.window.close()
    say(f"load {load():.2f} after")
    return 0


if __name__ == "__main__":
    sys.exit(main())
