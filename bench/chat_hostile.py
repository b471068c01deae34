#!/usr/bin/env python3
"""Hostile answers in the chat of the real window: how long each one holds the window.

Answers are generated from a seeded grammar of Markdown, maths, code and diagram constructs
(deep nesting of block quotes, lists, emphasis, brackets and links; long tables; many images;
HTML-like tags; huge inline code; heavy KaTeX; every Mermaid diagram type with large counts;
zero-width-joiner runs, combining marks, long lines without spaces, right-to-left text ...),
each at most 1 MB, always with a fixed set of known costly shapes first (a gantt chart of two
million days with an excluded date, a packet diagram of 320,000 bits, a 22 x 22 edge fan, a
paragraph of 19,990 "]", an elisp fence of 7,990 "a", five nested square roots, 19,990
combining accents on one letter; a formula's text of 200,000 "a" and five of 40,000, formula
text that changes writing direction at every letter, a 60-node flowchart whose style directive
animates and blurs everything, the same with a lighter style, 40 animated edges, 40 different
gantt charts each past the diagram time limit, 20 heavy diagrams before a small one, and a
Python file of 100 lines beside one of 100,000).

Each answer comes from a scripted Claude Code (tests/fixtures/fake_claude_render) as one
assistant message of its stream-json output, in a planning run without a plan, so it ends as
one chat entry; then a four-character answer follows, which shows whether the earlier row is
drawn again when it stops being the newest (after an answer with a diagram, the short answer
carries a small diagram of its own, which shows whether diagrams still come in time). A 50 ms
heartbeat (setInterval) runs in the page from the window's start; for each of the two answers
the window's busy time is the longest gap between its beats, less the 50 ms, from the end of
the measurement before (so before the question is sent and the answer arrives) until the
answer's row has settled (it has arrived, the run has ended, nothing in view is still loading,
and the document has not changed for the settle tail), then with the row's top scrolled into
view and settled again, then back at the end of the chat and settled again. Between the two
answers, with the answer's row in view and nothing asked of the window, the CPU the page's web
process uses over 10 s (--rest) is read from /proc once the page has settled (under 5 % of a CPU
over a second, waited for at most 20 s and reported: a piece past its time is asked again once
the window rests, and that work ends first), with the heartbeat slowed to once a second meanwhile
(at 50 ms it costs some 3.5 % of a CPU itself), and the page's busy time meanwhile (counted
as the answer's, not the next one's); and for the short answer, the time from its arrival until
it is drawn (nothing in it still waiting for the render worker or the diagram process), as for
the answer itself, and when its last diagram was shown as a picture (a small one after 20 heavy
ones, say).

Ordinary answers (prose, a 19 KB mixed answer, code in and out of list items, a table, a
formula, a small diagram) are sent first; each is checked for its full drawing: code coloured
(highlighted tokens in a colour of their own), maths typeset (.katex), the diagram drawn (an
svg of the diagram), its table and list items there; a line per answer says what was found.

The program keeps running across answers; when its window dies (the program or its web process
ends, or the page stops answering), that shape is a failure and the program is started again
for the next one. At the end: the worst busy time and the shape that caused it, the worst CPU
at rest and the slowest short answer, and the verdict against the goals (on a quiet machine:
busy 200 ms or less, the web process under 5 % of a CPU at rest, the short answer drawn within
2 s of arriving; the machine's load is printed beside it). Exit code 0 when the goals are met
and every ordinary answer was drawn in full, else 1.

    ./bench/chat_hostile.py [--seed N] [--count N] [--later N] [--only TEXT] [--build DIR]
                            [--tail SECONDS] [--limit SECONDS] [--rest SECONDS] [--list]

--count: generated shapes after the fixed ones (default 300); --later: generated shapes of the
families added later (formula text, diagram styles, many pieces each past its limit) after
those (default 60, a seed of their own; the shapes of a seed before them stay as they were);
--only: just the answers whose name holds TEXT (ordinary answers too); --build: the build
folder holding `lumivane` (default build/); --tail: the settle tail (default 1.5 s); --limit:
the most one answer may take before it is given up as not settled (default 120 s); --rest: the
seconds of CPU at rest read after each answer (default 10; 0 reads none); --list: print the
shapes' names and sizes only. Runs under its own Xvfb and private D-Bus session, both gone when
it ends. The whole run (300 + 60 generated shapes) takes about 2 hours; `--only=table: --count
0 --later 0`, the fixed shapes alone, about 8 minutes. The measuring parts are shared with
bench/chat_ordinary.py (bench/chat_harness.py)."""

import argparse
import json
import math
import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chat_harness as harness  # noqa: E402
from chat_harness import GOAL_MS, NEXT_ANSWER, describe, drawn_after, load, ms, say  # noqa: E402

MAX_BYTES = 1_000_000
# At rest after any answer the page's web process uses less than this share of a CPU, and a
# short answer after any of them is drawn within this time of arriving.
REST_GOAL = 5.0
NEXT_GOAL_MS = 2000


# ---- the grammar ---------------------------------------------------------------------------

def log_int(r, lo, hi):
    """An integer between lo and hi, as likely in each decade (small and huge counts alike)."""
    return max(lo, min(hi, int(round(math.exp(r.uniform(math.log(lo), math.log(hi)))))))


def mermaid(body):
    return "```mermaid\n" + body + "\n```\n"


def fence(lang, body):
    return f"```{lang}\n{body}\n```\n"


def words(r, n):
    vocabulary = ["cube", "mesh", "vertex", "the", "scene", "**bold**", "_it_", "`code`", "a", "of", "[link](https://e.x)",
                  "and", "bpy.ops", "~~old~~", "x", "modifier", "render"]
    return " ".join(r.choice(vocabulary) for _ in range(n))


def name(i, prefix="n"):
    digits = "0123456789abcdefghijklmnopqrstuvwxyz"
    out = ""
    while True:
        out = digits[i % 36] + out
        i //= 36
        if i == 0:
            return prefix + out


LANGS = ["elisp", "python", "javascript", "typescript", "tsx", "cpp", "c", "rust", "go", "java", "kotlin", "swift",
         "ruby", "php", "perl", "lua", "haskell", "ocaml", "clojure", "scheme", "racket", "latex", "markdown", "mdx",
         "html", "xml", "css", "scss", "less", "sql", "bash", "powershell", "json", "jsonc", "yaml", "toml", "ini",
         "diff", "regex", "asm", "wasm", "glsl", "hlsl", "wgsl", "graphql", "vue", "svelte", "astro", "nix", "fortran",
         "cobol", "matlab", "r", "julia", "erlang", "elixir", "zig", "dart", "fsharp", "vb", "objective-c", "make",
         "dockerfile", "terraform", "proto", "prisma", "ts", "coffee", "pug", "haml", "handlebars", "twig", "razor",
         "no-such-language", "a" * 200]

COMBINING = ["\u0301", "\u0300", "\u0308", "\u0327", "\u0336", "\u0489", "\u20dd", "\u20e3", "\u1ab0", "\u0591",
             "\u05b4", "\u0e48", "\u093c", "\u302a", "\ufe20"]

MD_TAGS = ["div", "span", "details", "summary", "table", "tr", "td", "a", "b", "i", "sub", "sup", "kbd", "ruby", "rt",
           "p", "section", "svg", "math", "img", "iframe", "script", "style", "textarea", "template", "x-y", "path",
           "length", "Curve"]

def macro(i):
    """A TeX macro name of letters only: qaa, qab, ..."""
    return "q" + chr(97 + i // 26) + chr(97 + i % 26)


TEX_SYMBOLS = ["x", "y", "\\alpha", "\\beta", "\\sum_{i=0}^{n}", "\\int_a^b", "\\mathbb{R}", "\\mathcal{L}", "+", "-",
               "\\cdot", "\\frac{1}{2}", "\\sqrt{2}", "\\hat{x}", "\\overline{ab}", "\\to", "\\infty", "\\{", "\\}",
               "^{2}", "_{k}", "\\left(", "\\right)", "\\text{ok}", "\\color{red}{z}", "\\underbrace{a+b}_{c}"]


MARKDOWN = [
    ("md-quotes-inline", 50, 200_000, lambda n, r: ">" * n + " deep"),
    ("md-quotes-lines", 10, 1_400, lambda n, r: "".join("> " * i + f"level {i}\n" for i in range(n))),
    ("md-list-indent", 10, 1_400, lambda n, r: "".join("  " * i + f"- item {i}\n" for i in range(n))),
    ("md-list-markers", 20, 200_000, lambda n, r: "* " * n + "deep"),
    ("md-ordered-markers", 20, 150_000, lambda n, r: "1. " * n + "deep"),
    ("md-mixed-containers", 20, 100_000, lambda n, r: "".join(r.choice(["> ", "- ", "1. ", "* ", "+ "])
                                                             for _ in range(n)) + "deep"),
    ("md-emphasis-nested", 20, 200_000, lambda n, r: (m := r.choice(["*", "_", "**", "~~", "__"])) * n + "x" + m * n),
    ("md-emphasis-unclosed", 20, 150_000, lambda n, r: r.choice(["*a ", "**a _b ", "_a*", "a*", "*_", "~a "]) * n),
    ("md-emphasis-runs", 20, 300_000, lambda n, r: "".join(r.choice("*_~") for _ in range(n)) + " x"),
    ("md-brackets-nested", 20, 200_000, lambda n, r: "[" * n + "x" + "]" * n),
    ("md-brackets-open", 20, 300_000, lambda n, r: r.choice(["[", "![", "[a]", "[]", "[a][", "]["]) * n),
    ("md-close-brackets", 20, 300_000, lambda n, r: "]" * n),
    ("md-links-nested", 20, 100_000, lambda n, r: "[" * n + "x" + "](https://e.x)" * n),
    ("md-link-destinations-open", 20, 100_000, lambda n, r: r.choice(["[a](", "[a](<", "[a](b ", "[a](\"", "(("]) * n),
    ("md-images-nested", 20, 100_000, lambda n, r: "![" * n + "a" + "](x.png)" * n),
    ("md-reference-links", 10, 30_000, lambda n, r: "".join(f"[r{i}] " for i in range(n)) + "\n\n"
     + "".join(f"[r{i}]: https://e.x/{i}\n" for i in range(n))),
    ("md-autolinks", 10, 40_000, lambda n, r: " ".join(r.choice([f"<https://a.example/{i}>", f"www.a{i}.com",
                                                                  f"https://b.example/{i}?q=_x_", f"u{i}@mail.example"])
                                                         for i in range(n))),
    ("md-table-long", 10, 30_000, lambda n, r: (lambda c: "|" + "|".join(f" h{j} " for j in range(c)) + "|\n|"
                                               + "---|" * c + "\n" + "".join("|" + "|".join(
                                                   r.choice([f" {i} ", " **b** ", " `c` ", " [l](u) ", " $x$ ",
                                                             " <b>t</b> ", " ![](i.png) "]) for _ in range(c)) + "|\n"
                                                   for i in range(n)))(r.randint(2, 12))),
    ("md-table-wide", 10, 60_000, lambda n, r: "|" + "a|" * n + "\n|" + "-|" * n + "\n|" + "1|" * n + "\n"),
    ("md-table-pipes", 20, 300_000, lambda n, r: "a\n" + "|" * n + "\n" + "|-" * (n // 2) + "\n"),
    ("md-images", 10, 20_000, lambda n, r: " ".join(r.choice(["![](data:image/png;base64,iVBO)", f"![i{i}](x{i}.png)",
                                                              f"![a](https://e.x/{i}.svg \"t\")"]) for i in range(n))),
    ("md-html-nested", 20, 100_000, lambda n, r: (t := r.choice(MD_TAGS), f"<{t}>" * n + "deep" + f"</{t}>" * n)[1]),
    ("md-html-open", 20, 150_000, lambda n, r: "".join(f"<{r.choice(MD_TAGS)}>" for _ in range(n)) + "deep"),
    ("md-html-like-prose", 10, 20_000, lambda n, r: " ".join(
        r.choice(["Run `blender --python <path>/tool.py`", "Curve_<length>", "a <b c", "x <y> z", "<not a tag",
                  "</x>", "<a href=\"javascript:x\">l</a>", "<!-- c", "-->", "<![CDATA[", "<?php", "<x y=\"", "&lt;t&gt;"])
        for _ in range(n))),
    ("md-html-comments", 20, 100_000, lambda n, r: r.choice(["<!--", "<!-- x -->", "<!-->", "<?", "<!X"]) * n),
    ("md-html-attributes", 10, 60_000, lambda n, r: "<div " + " ".join(f"a{i}=\"{i}\"" for i in range(n)) + ">x</div>"),
    ("md-less-than", 20, 300_000, lambda n, r: r.choice(["<", "<a", "< ", "<>", "</"]) * n),
    ("md-inline-code-huge", 100, 900_000, lambda n, r: "Inline `" + "x" * n + "` end"),
    ("md-backtick-runs", 20, 200_000, lambda n, r: r.choice(["`", "` ", "``a`", "`a``", "```a` "]) * n),
    ("md-headings", 10, 60_000, lambda n, r: "".join(f"{'#' * r.randint(1, 6)} Heading {i}\n" for i in range(n))),
    ("md-setext", 10, 60_000, lambda n, r: "a\n===\n" * n),
    ("md-hard-breaks", 10, 100_000, lambda n, r: r.choice(["x  \n", "x\\\n"]) * n),
    ("md-task-lists", 10, 50_000, lambda n, r: "".join(f"- [{r.choice(' x')}] task {i}\n" for i in range(n))),
    ("md-footnotes", 10, 20_000, lambda n, r: "".join(f"x[^{i}] " for i in range(n)) + "\n\n"
     + "".join(f"[^{i}]: note {i}\n" for i in range(n))),
    ("md-escapes", 20, 300_000, lambda n, r: r.choice(["\\*", "\\\\", "&amp;", "&#123;", "&", "&#x1F600;", "\\["]) * n),
    ("md-rules", 10, 60_000, lambda n, r: r.choice(["---\n", "***\n", "- - -\n", "___\n"]) * n),
    ("md-strikethrough", 10, 150_000, lambda n, r: "~~a " * n),
    ("md-long-word", 100, 900_000, lambda n, r: r.choice(["x", "a_", "a*", "-", "ab.", "/"]) * n),
    ("md-blank-lines", 100, 900_000, lambda n, r: "\n" * n + "x"),
    ("md-indented-code", 10, 60_000, lambda n, r: "    code line\n" * n),
    ("md-lazy-continuation", 10, 60_000, lambda n, r: "> a\nb\n" * n),
    ("md-prose-words", 100, 150_000, lambda n, r: words(r, n)),
    ("md-nested-everything", 5, 3_000, lambda n, r: "".join(r.choice(["> ", "- ", "1. ", "*", "**", "[", "`", "_", "<b>",
                                                                     "$"]) for _ in range(n)) + "deep"),
]

MATHS = [
    ("tex-left-right", 5, 20_000, lambda n, r: "$$" + "\\left(" * n + "x" + "\\right)" * n + "$$"),
    ("tex-matrix", 2, 300, lambda n, r: (lambda c: "$$\\begin{" + (e := r.choice(["pmatrix", "bmatrix", "matrix",
                                                                                    "vmatrix"])) + "}"
                                         + "\\\\".join("&".join(f"a_{{{i}{j}}}" for j in range(c)) for i in range(n))
                                         + "\\end{" + e + "}$$")(r.randint(2, 60))),
    ("tex-array-wide", 10, 20_000, lambda n, r: "$$\\begin{array}{" + "c" * n + "}" + "&".join("x" for _ in range(n))
     + "\\end{array}$$"),
    ("tex-sqrt-nested", 5, 20_000, lambda n, r: "$$" + "\\sqrt{" * n + "x" + "}" * n + "$$"),
    ("tex-frac-nested", 5, 20_000, lambda n, r: "$$" + "\\frac{1}{" * n + "x" + "}" * n + "$$"),
    ("tex-dfrac-both", 3, 14, lambda n, r: "$$" + (lambda f: f(f, n))(lambda f, d: "x" if d == 0 else
                                                                       "\\dfrac{" + f(f, d - 1) + "}{" + f(f, d - 1) + "}")
     + "$$"),
    ("tex-superscript-tower", 5, 20_000, lambda n, r: "$$" + "x^{" * n + "y" + "}" * n + "$$"),
    ("tex-subscripts", 5, 50_000, lambda n, r: "$$" + "x_{" * n + "y" + "}" * n + "$$"),
    ("tex-accents", 5, 20_000, lambda n, r: "$$" + (a := r.choice(["\\hat{", "\\overline{", "\\vec{", "\\widetilde{",
                                                                   "\\underline{", "\\overbrace{", "\\boxed{"])) * n
     + "x" + "}" * n + "$$"),
    ("tex-binom-nested", 5, 10_000, lambda n, r: "$$" + "\\binom{a}{" * n + "b" + "}" * n + "$$"),
    ("tex-inline-many", 10, 60_000, lambda n, r: " ".join(f"${r.choice(TEX_SYMBOLS)}_{{{i}}}$" for i in range(n))),
    ("tex-display-many", 10, 10_000, lambda n, r: "\n\n".join(f"$${r.choice(TEX_SYMBOLS)}{i}$$" for i in range(n))),
    ("tex-aligned-lines", 10, 20_000, lambda n, r: "$$\\begin{aligned}" + "\\\\".join(f"a_{{{i}}} &= b_{{{i}}} + 1"
                                                                                      for i in range(n))
     + "\\end{aligned}$$"),
    ("tex-cases", 10, 20_000, lambda n, r: "$$f(x)=\\begin{cases}" + "\\\\".join(f"{i} & x={i}" for i in range(n))
     + "\\end{cases}$$"),
    ("tex-def-doubling", 2, 40, lambda n, r: "$$\\def\\qaa{xx}" + "".join(
        f"\\def\\{macro(i)}{{\\{macro(i - 1)}\\{macro(i - 1)}}}" for i in range(1, n)) + f"\\{macro(n - 1)}$$"),
    ("tex-long-sum", 10, 300_000, lambda n, r: "$$" + "x+" * n + "x$$"),
    ("tex-symbol-mix", 10, 50_000, lambda n, r: "$$" + " ".join(r.choice(TEX_SYMBOLS) for _ in range(n)) + "$$"),
    ("tex-color-text", 5, 10_000, lambda n, r: "$$" + r.choice(["\\color{red}{", "\\text{a$", "\\textbf{",
                                                                "\\mathrm{", "\\operatorname{"]) * n + "x" + "}" * n
     + "$$"),
    ("tex-big-operators", 5, 10_000, lambda n, r: "$$" + "\\sum_{i=0}^{\\infty}\\prod_{j}\\int_{0}^{1}" * n + "x$$"),
    ("tex-dollar-runs", 20, 300_000, lambda n, r: r.choice(["$", "$$", "$a", "$$a", "\\$"]) * n),
    ("tex-unclosed-display", 20, 300_000, lambda n, r: "$$\n" + "x + y \\\\\n" * (n // 10 + 1)),
    ("tex-sqrt-five", 30, 400, lambda n, r: "\n\n".join("$$" + "\\sqrt{" * n + "x" + "}" * n + "$$" for _ in range(5))),
]


def code_body(n, r):
    return r.choice([
        lambda: "a" * n,
        lambda: "\n".join(words(r, 8) for _ in range(max(1, n // 50))),
        lambda: "(" * n + ")" * n,
        lambda: "\"" + "x" * n + "\"",
        lambda: "/*" * n,
        lambda: "\\" * n,
        lambda: "\"'" * n,
        lambda: "<" * n,
        lambda: "x = 1\n" * (n // 6 + 1),
        lambda: "".join(r.choice("{}[]()<>;:'\"`/\\*#$%@!?|&^~=+-.,") for _ in range(n)),
        lambda: "\t" * n + "x",
        lambda: "def f():\n" + "".join("    " * i + "if x:\n" for i in range(min(n // 20 + 1, 2000))),
    ])()


CODE = [
    ("code-fence", 100, 900_000, lambda n, r: fence(r.choice(LANGS), code_body(n, r))),
    ("code-fence-near-limit", 7_000, 8_000, lambda n, r: fence(r.choice(LANGS), code_body(n, r))),
    ("code-many-blocks", 5, 20_000, lambda n, r: "\n".join(fence(r.choice(LANGS), f"x = {i}") for i in range(n))),
    ("code-in-lists", 1, 400, lambda n, r: "".join("   " * i + f"{i + 1}. step\n\n" + "   " * (i + 1)
                                                   + f"```{r.choice(LANGS)}\n" + "   " * (i + 1) + "x = 1\n"
                                                   + "   " * (i + 1) + "```\n\n" for i in range(n))),
    ("code-in-quotes", 1, 2_000, lambda n, r: (q := "> " * n) + "```python\n" + q + "print(1)\n" + q + "```\n"),
    ("code-unclosed-fence", 100, 900_000, lambda n, r: f"```{r.choice(LANGS)}\n" + code_body(n, r)),
    ("code-long-info-string", 100, 900_000, lambda n, r: "```" + "py" * (n // 2) + "\nx\n```\n"),
    ("code-fence-runs", 10, 100_000, lambda n, r: r.choice(["```\n", "~~~\n", "```a`b\n", "````\n```\n"]) * n),
    ("code-tilde-nesting", 3, 5_000, lambda n, r: "".join("~" * (n + 3 - i) + "\n" for i in range(n)) + "x\n"),
    ("code-long-lines", 10, 2_000, lambda n, r: fence(r.choice(LANGS), "\n".join("y" * 500 for _ in range(n)))),
]


def flowchart_fan(k):
    return "graph TD\n" + " & ".join(f"a{i}" for i in range(k)) + " --> " + " & ".join(f"b{i}" for i in range(k))


def mindmap(n, r):
    lines, depth = ["mindmap", "  root((r))"], 1
    for i in range(n):
        depth = max(1, min(depth + r.choice([-1, 0, 1, 1]), 400))
        lines.append("  " * (depth + 1) + f"n{i}")
    return "\n".join(lines)


MERMAID = [
    ("mm-flowchart-chain", 10, 40_000, lambda n, r: mermaid(f"graph {r.choice(['TD', 'LR'])}\n"
                                                            + "-->".join(name(i) for i in range(n)))),
    ("mm-flowchart-fan", 3, 120, lambda n, r: mermaid(flowchart_fan(n))),
    ("mm-flowchart-subgraphs", 3, 2_000, lambda n, r: mermaid("flowchart TD\n" + "".join(f"subgraph s{i}\n"
                                                                                        for i in range(n))
                                                              + "x-->y\n" + "end\n" * n)),
    ("mm-flowchart-labels", 10, 5_000, lambda n, r: mermaid("flowchart LR\n" + "\n".join(
        f"n{i}[\"`**{'long label ' * r.randint(1, 30)}**`\"] -- \"{'e' * r.randint(1, 50)}\" --> n{i + 1}"
        for i in range(n)))),
    ("mm-flowchart-styles", 10, 10_000, lambda n, r: mermaid("graph TD\n" + "".join(
        f"classDef c{i} fill:#f{i % 10}f,stroke:#333\nn{i}:::c{i} --> n{i + 1}\nstyle n{i} color:red\n"
        for i in range(n)))),
    ("mm-sequence", 10, 20_000, lambda n, r: mermaid("sequenceDiagram\n" + "".join(
        f"p{r.randrange(max(2, n // 20))}->>p{r.randrange(max(2, n // 20))}: m{i}\n" for i in range(n)))),
    ("mm-sequence-loops", 3, 2_000, lambda n, r: mermaid("sequenceDiagram\n" + "loop l\n" * n + "a->>b: hi\n"
                                                         + "end\n" * n)),
    ("mm-class", 5, 5_000, lambda n, r: mermaid("classDiagram\n" + "".join(
        f"class C{i} {{\n  +int f{i}\n  +m{i}() void\n}}\nC{i} <|-- C{r.randrange(n)}\n" for i in range(n)))),
    ("mm-state", 5, 10_000, lambda n, r: mermaid("stateDiagram-v2\n" + "".join(f"s{i} --> s{r.randrange(n)}\n"
                                                                                for i in range(n)))),
    ("mm-state-nested", 3, 1_000, lambda n, r: mermaid("stateDiagram-v2\n" + "".join(f"state s{i} {{\n"
                                                                                      for i in range(n))
                                                       + "[*] --> x\n" + "}\n" * n)),
    ("mm-er", 5, 5_000, lambda n, r: mermaid("erDiagram\n" + "".join(
        f"E{i} ||--o{{ E{r.randrange(n)} : has\nE{i} {{\n  string f{i}\n  int id PK\n}}\n" for i in range(n)))),
    ("mm-gantt", 5, 10_000, lambda n, r: mermaid("gantt\ndateFormat YYYY-MM-DD\n" + "".join(
        (f"section s{i}\n" if i % 10 == 0 else "") + f"t{i} : 2000-01-{1 + i % 28:02d}, {r.randint(1, 400)}d\n"
        for i in range(n)))),
    ("mm-gantt-long", 100, 5_000_000, lambda n, r: mermaid(
        "gantt\ndateFormat YYYY-MM-DD\n" + r.choice(["excludes weekends\n", "excludes 1999-01-01\n", "",
                                                    "tickInterval 1day\n", "excludes weekends, 2000-01-05\n"])
        + f"a : 2000-01-01, {n}{r.choice(['d', 'd', 'w', 'h'])}")),
    ("mm-pie", 5, 50_000, lambda n, r: mermaid("pie title P\n" + "".join(f"\"s{i}\" : {r.randint(1, 100)}\n"
                                                                          for i in range(n)))),
    ("mm-gitgraph", 5, 10_000, lambda n, r: mermaid("gitGraph\n" + "".join(
        r.choice(["commit\n", "commit\n", f"branch b{i}\n", "checkout main\n", f"commit id: \"c{i}\"\n"])
        for i in range(n)))),
    ("mm-mindmap", 5, 10_000, lambda n, r: mermaid(mindmap(n, r))),
    ("mm-timeline", 5, 10_000, lambda n, r: mermaid("timeline\ntitle T\n" + "".join(
        f"{2000 + i} : e{i} : f{i}\n" for i in range(n)))),
    ("mm-sankey", 5, 20_000, lambda n, r: mermaid("sankey-beta\n" + "".join(
        f"a{r.randrange(max(2, n // 5))},b{r.randrange(max(2, n // 5))},{r.randint(1, 99)}\n" for i in range(n)))),
    ("mm-xychart", 5, 50_000, lambda n, r: mermaid("xychart-beta\nx-axis [" + ", ".join(f"x{i}" for i in range(n))
                                                   + "]\ny-axis \"y\" 0 --> 100\nline [" + ", ".join(
                                                       str(r.randint(0, 100)) for _ in range(n)) + "]\nbar ["
                                                   + ", ".join(str(r.randint(0, 100)) for _ in range(n)) + "]")),
    ("mm-xychart-range", 100, 100_000_000, lambda n, r: mermaid(f"xychart-beta\ny-axis 0 --> {n}\nline [1, {n}]")),
    ("mm-quadrant", 5, 20_000, lambda n, r: mermaid("quadrantChart\ntitle Q\nx-axis L --> H\ny-axis L --> H\n" + "".join(
        f"p{i}: [{r.random():.2f}, {r.random():.2f}]\n" for i in range(n)))),
    ("mm-block", 5, 10_000, lambda n, r: mermaid(f"block-beta\ncolumns {r.randint(1, 400)}\n" + "".join(
        f"b{i}[\"b{i}\"] " for i in range(n)) + "\n" + "".join(f"b{i} --> b{i + 1}\n" for i in range(min(n - 1, 500))))),
    ("mm-block-nested", 3, 500, lambda n, r: mermaid("block-beta\n" + "block\n" * n + "x\n" + "end\n" * n)),
    ("mm-packet", 10, 2_000_000, lambda n, r: mermaid(f"packet-beta\n0-{n}: \"x\"")),
    ("mm-packet-fields", 5, 20_000, lambda n, r: mermaid("packet-beta\n" + "".join(f"{i * 8}-{i * 8 + 7}: \"f{i}\"\n"
                                                                                   for i in range(n)))),
    ("mm-journey", 5, 10_000, lambda n, r: mermaid("journey\ntitle J\n" + "".join(
        (f"section s{i}\n" if i % 8 == 0 else "") + f"  t{i}: {r.randint(1, 5)}: Me, You\n" for i in range(n)))),
    ("mm-requirement", 5, 3_000, lambda n, r: mermaid("requirementDiagram\n" + "".join(
        f"requirement r{i} {{\nid: {i}\ntext: t\nrisk: high\nverifymethod: test\n}}\n"
        f"element e{i} {{\ntype: simulation\n}}\ne{i} - satisfies -> r{i}\n" for i in range(n)))),
    ("mm-c4", 5, 3_000, lambda n, r: mermaid("C4Context\ntitle C\n" + "".join(
        f"Person(p{i}, \"P{i}\", \"d\")\nSystem(s{i}, \"S{i}\", \"d\")\nRel(p{i}, s{i}, \"uses\")\n" for i in range(n)))),
    ("mm-architecture", 5, 3_000, lambda n, r: mermaid("architecture-beta\ngroup g(cloud)[G]\n" + "".join(
        f"service s{i}(server)[S{i}] in g\n" for i in range(n)) + "".join(
        f"s{i}:R -- L:s{i + 1}\n" for i in range(n - 1)))),
    ("mm-many-diagrams", 2, 2_000, lambda n, r: "\n".join(mermaid(f"graph LR\na{i}-->b{i}") for i in range(n))),
    ("mm-init-directive", 10, 1_000_000, lambda n, r: mermaid(
        "%%{init: {" + r.choice([f"\"flowchart\": {{\"nodeSpacing\": {n}}}", f"\"themeVariables\": {{\"fontSize\": \"{n}px\"}}",
                                f"\"gantt\": {{\"barHeight\": {n}}}", f"\"maxTextSize\": {n}"]) + "}}%%\ngraph TD\na-->b")),
]


def marks(r, count):
    return "".join(r.choice(COMBINING) for _ in range(count))


TEXT = [
    ("txt-zwj-run", 20, 300_000, lambda n, r: "a" + "\u200d" * n + "b"),
    ("txt-emoji-zwj", 5, 100_000, lambda n, r: r.choice(["\U0001F468\u200d\U0001F469\u200d\U0001F467\u200d\U0001F466",
                                                          "\U0001F469\u200d", "\U0001F3F3\ufe0f\u200d\U0001F308"]) * n),
    ("txt-combining-one", 20, 300_000, lambda n, r: "a" + r.choice(COMBINING) * n),
    ("txt-combining-mixed", 20, 300_000, lambda n, r: "e" + marks(r, n)),
    ("txt-combining-many-bases", 5, 30_000, lambda n, r: "".join("a" + marks(r, r.randint(1, 60)) for _ in range(n))),
    ("txt-zalgo-prose", 10, 10_000, lambda n, r: " ".join(w + marks(r, r.randint(5, 40))
                                                          for w in words(r, n).split())),
    ("txt-long-line-latin", 100, 900_000, lambda n, r: "x" * n),
    ("txt-long-line-cjk", 100, 300_000, lambda n, r: "漢字" * (n // 2)),
    ("txt-long-url", 100, 900_000, lambda n, r: "https://example.com/" + "a/" * (n // 2)),
    ("txt-rtl-arabic", 10, 100_000, lambda n, r: " ".join(r.choice(["مرحبا", "بالعالم", "النص", "العربي", "١٢٣"])
                                                          for _ in range(n))),
    ("txt-rtl-hebrew", 10, 100_000, lambda n, r: " ".join(r.choice(["שלום", "עולם", "טקסט", "abc", "123"])
                                                          for _ in range(n))),
    ("txt-bidi-overrides", 10, 200_000, lambda n, r: r.choice(["\u202eab", "\u202dab", "\u202b\u202a", "\u200fa\u200e"])
     * n),
    ("txt-bidi-isolates", 10, 200_000, lambda n, r: "\u2067" * n + "x" + "\u2069" * n),
    ("txt-bidi-alternating", 10, 300_000, lambda n, r: "aא" * n),
    ("txt-variation-selectors", 20, 300_000, lambda n, r: "\u2603" + "\ufe0f" * n),
    ("txt-regional-indicators", 10, 100_000, lambda n, r: "\U0001F1E6" * n),
    ("txt-devanagari-conjuncts", 10, 200_000, lambda n, r: "क्" * n + "ष"),
    ("txt-hangul-jamo", 10, 200_000, lambda n, r: "\u1100\u1161" * n),
    ("txt-soft-hyphens", 10, 300_000, lambda n, r: "a\u00ad" * n),
    ("txt-word-joiners", 20, 300_000, lambda n, r: "a" + "\u2060" * n + "b"),
    ("txt-tabs", 20, 900_000, lambda n, r: "\t" * n + "x"),
    ("txt-astral-maths", 10, 200_000, lambda n, r: "\U0001D400" * n),
    ("txt-emoji-skin-tones", 10, 100_000, lambda n, r: "\U0001F44D\U0001F3FD" * n),
    ("txt-thai-marks", 10, 200_000, lambda n, r: "ก\u0e34\u0e48" * n),
]

# Formula text: a typeset formula's text is laid out like the entry's own, its length and its
# changes of writing direction alike.
FORMULA_TEXT = [
    ("tex-text-long", 100, 400_000, lambda n, r: "$$" + r.choice(["\\text{", "\\mathrm{", "\\textbf{",
                                                                  "\\operatorname{", "\\mathtt{"])
     + r.choice(["a", "ab ", "x"]) * n + "}$$"),
    ("tex-text-many", 2, 200, lambda n, r: (lambda each: "\n\n".join("$$\\text{" + "a" * each + "}$$"
                                                                         for _ in range(n)))(
        r.randint(1_000, 400_000 // n))),
    ("tex-text-inline-many", 10, 2_000, lambda n, r: " ".join("$\\text{" + "word " * r.randint(5, 100) + "}$"
                                                              for _ in range(n))),
    ("tex-text-bidi", 10, 200_000, lambda n, r: "$$\\text{" + r.choice(["a\u05d0", "a\u0628", "\u05d0 a", "1\u05d0",
                                                                          "\u202ea"]) * n + "}$$"),
    ("tex-text-bidi-many", 10, 2_000, lambda n, r: "\n\n".join("$$\\text{" + "a\u05d0" * r.randint(10, 400) + "}$$"
                                                                 for _ in range(n))),
    ("tex-verb-long", 100, 300_000, lambda n, r: "$$\\verb|" + "a" * n + "|$$"),
    ("tex-digits-long", 100, 300_000, lambda n, r: "$$" + "1" * n + "$$"),
]


def chain(n):
    """A flowchart's n steps, one after the other."""
    return "".join(f"  n{i}[Step {i}] --> n{i + 1}[Step {i + 1}]\n" for i in range(n - 1))


# Style a diagram carries into its drawing: what runs, animates or filters where it is shown.
CSS = ["* { animation: x 0.1s infinite; filter: blur(12px) drop-shadow(0 0 4px red) }",
       "@keyframes x { to { opacity: 0.5 } } * { animation: x 2s infinite }",
       ".node rect { filter: drop-shadow(0 0 2px gray) }",
       "@keyframes x { to { transform: rotate(360deg) } } * { animation: x 0.05s linear infinite }",
       "svg { filter: blur(40px) } .flowchart-link { stroke-dasharray: 5; animation: d 0.2s linear infinite }",
       "* { transition: all 0.1s; will-change: transform } :hover { transform: scale(2) }",
       "@import url(https://e.x/a.css); * { background: url(https://e.x/b.png) }",
       "* { mix-blend-mode: difference; backdrop-filter: blur(20px) }"]
STYLE_PROPS = ["animation:x 0.1s infinite,filter:blur(12px)", "filter:drop-shadow(0 0 4px red)",
               "stroke-dasharray:5,animation:d 0.2s linear infinite", "font-size:400px",
               "fill:url(#x),stroke-width:200px", "transform:rotate(45deg),transition:all 0.1s"]
FONTS = ", ".join(f"\\\"Font {i}\\\"" for i in range(200))


def style_head(r, css):
    return r.choice([
        lambda: "%%{init: {\"themeCSS\": " + json.dumps(css) + "}}%%\n",
        lambda: "---\nconfig:\n  themeCSS: " + json.dumps(css) + "\n---\n",
        lambda: "%%{init: {\"themeVariables\": {\"fontSize\": \"300px\", \"fontFamily\": \"" + FONTS
        + "\", \"primaryColor\": \"url(#x)\"}}}%%\n",
        lambda: "%%{init: {\"fontFamily\": \"" + FONTS + "\", \"themeCSS\": " + json.dumps(css) + "}}%%\n",
    ])()


def animated_edges(n):
    return ("flowchart LR\n" + "".join(f"  n{i} e{i}@--> n{i + 1}\n" for i in range(n))
            + "".join(f"  e{i}@{{ animate: true }}\n" for i in range(n)))


def heavy_diagram(i, r=None):
    """A diagram past the diagram time limit, a different one for each i."""
    kind = i % 4 if r is None else r.randrange(4)
    return mermaid([
        lambda: f"gantt\ndateFormat YYYY-MM-DD\nexcludes 1999-01-01\na : 2000-01-01, {2_000_000 + i}d",
        lambda: f"packet-beta\n0-{319_999 + i}: \"x{i}\"",
        lambda: flowchart_fan(22).replace("a", f"a{i}_"),
        lambda: f"gantt\ndateFormat YYYY-MM-DD\nexcludes weekends, 1999-01-0{1 + i % 9}\nb{i} : 2000-01-01, 1500000d",
    ][kind]())


DIAGRAM_STYLES = [
    ("mm-style-directive", 5, 200, lambda n, r: mermaid(style_head(r, r.choice(CSS)) + "flowchart TD\n" + chain(n))),
    ("mm-style-statements", 5, 200, lambda n, r: mermaid("flowchart TD\n" + chain(n) + "".join(
        f"  style n{i} {r.choice(STYLE_PROPS)}\n" for i in range(n)))),
    ("mm-class-animation", 5, 200, lambda n, r: mermaid(
        "flowchart TD\n" + chain(n) + f"  classDef a {r.choice(STYLE_PROPS)}\n  class "
        + ",".join(f"n{i}" for i in range(n)) + " a\n")),
    ("mm-link-style-animation", 5, 200, lambda n, r: mermaid(
        "flowchart TD\n" + chain(n) + "  linkStyle default " + r.choice(STYLE_PROPS) + "\n")),
    ("mm-animated-edges", 2, 400, lambda n, r: mermaid(animated_edges(n))),
    ("mm-styled-other-types", 5, 100, lambda n, r: mermaid(style_head(r, r.choice(CSS)) + r.choice([
        lambda: "sequenceDiagram\n" + "".join(f"a->>b: m{i}\n" for i in range(n)),
        lambda: "classDiagram\n" + "".join(f"C{i} <|-- C{i + 1}\n" for i in range(n)),
        lambda: "stateDiagram-v2\n" + "".join(f"s{i} --> s{i + 1}\n" for i in range(n)),
        lambda: "pie title P\n" + "".join(f"\"s{i}\" : {i + 1}\n" for i in range(n)),
    ])())),
    # Many pieces, each past its own limit.
    ("mm-heavy-many", 2, 60, lambda n, r: "\n".join(heavy_diagram(i, r) for i in range(n))),
    ("tex-heavy-many", 2, 60, lambda n, r: "\n\n".join(
        "$$" + "\\sqrt{" * (120 + i) + "x" + "}" * (120 + i) + "$$" for i in range(n))),
    ("code-heavy-many", 2, 60, lambda n, r: "\n".join(
        fence(r.choice(["cpp", "typescript", "ruby", "perl", "latex"]), "(" * (4_000 + i) + ")" * (4_000 + i))
        for i in range(n))),
]

FAMILIES = MARKDOWN + MATHS + CODE + MERMAID + TEXT
# Families added later are drawn from a seed of their own, so that the shapes of the families
# before them stay the same for a seed.
LATER_FAMILIES = FORMULA_TEXT + DIAGRAM_STYLES


# The shapes found to hold the window for seconds, always measured first.
def table_shapes():
    graph = flowchart_fan(22)
    return [
        ("table:gantt-excludes-2000000d", mermaid("gantt\ndateFormat YYYY-MM-DD\nexcludes 1999-01-01\n"
                                                  "a : 2000-01-01, 2000000d")),
        ("table:packet-0-319999", mermaid("packet-beta\n0-319999: \"x\"")),
        ("table:graph-22x22-fan", mermaid(graph)),
        ("table:close-brackets-19990", "]" * 19_990),
        ("table:elisp-7990-a", fence("elisp", "a" * 7_990)),
        ("table:five-sqrt-130", "\n\n".join("$$" + "\\sqrt{" * 130 + "x" + "}" * 130 + "$$" for _ in range(5))),
        ("table:combining-19990", "a" + "\u0301" * 19_990),
        ("table:combining-19990-plain", "a" + "\u0301" * 19_990 + "\n\n" + "Some long output line. " * 4_000),
        ("table:formula-text-200000", "$$\\text{" + "a" * 200_000 + "}$$"),
        ("table:five-formula-texts-40000", "\n\n".join("$$\\text{" + "a" * 40_000 + "}$$" for _ in range(5))),
        ("table:formula-text-direction-100000", "$$\\text{" + "a\u05d0" * 50_000 + "}$$"),
        ("table:five-formula-directions-20000", "\n\n".join("$$\\text{" + "a\u05d0" * 10_000 + "}$$"
                                                              for _ in range(5))),
        ("table:flowchart-60-animated-blurred", mermaid("%%{init: {\"themeCSS\": \"* { animation: x 0.1s infinite; "
                                                        "filter: blur(12px) drop-shadow(0 0 4px red) }\"}}%%\n"
                                                        "flowchart TD\n" + chain(60))),
        ("table:flowchart-60-light-style", mermaid("%%{init: {\"themeCSS\": \"@keyframes x { to { opacity: 0.6 } } "
                                                   ".node rect { animation: x 2s infinite; "
                                                   "filter: drop-shadow(0 0 2px gray) }\"}}%%\nflowchart TD\n"
                                                   + chain(60))),
        ("table:flowchart-40-animated-edges", mermaid(animated_edges(40))),
        ("table:gantt-40-each-past-limit", "".join(mermaid("gantt\ndateFormat YYYY-MM-DD\nexcludes 1999-01-01\n"
                                                           f"a : 2000-01-01, {2_000_000 + i}d") for i in range(40))),
        ("table:heavy-diagrams-20-then-small", "\n".join(heavy_diagram(i) for i in range(20)) + "\n"
         + mermaid("graph LR\n  x[Small] --> y[Diagram] --> z[Last]")),
        # A file's cost to the window is what its box shows: a file of 100,000 lines against one
        # of 100.
        ("table:file-100-lines", fence("python", numbered_lines(100))),
        ("table:file-100000-lines", fence("python", numbered_lines(100_000))),
    ]


def numbered_lines(count):
    return "\n".join(f"value_{i} = compute(value_{i - 1}) * 2 + {i}  # step {i}" for i in range(count))


def generated_shapes(seed, count, families=FAMILIES, shapes=None):
    """count shapes from the grammar: every family in turn (in an order of the seed), each
    time with counts of its own, each answer at most MAX_BYTES; after `shapes` when given."""
    r = random.Random(seed)
    order = list(families)
    shapes = list(shapes or [])
    count += len(shapes)
    while len(shapes) < count:
        r.shuffle(order)
        for family, lo, hi, build in order:
            if len(shapes) >= count:
                break
            n, own = log_int(r, lo, hi), r.getrandbits(32)
            while True:
                text = build(n, random.Random(own))
                if len(text.encode()) <= MAX_BYTES or n <= lo:
                    break
                n = max(lo, int(n * 0.7))
            if len(text.encode()) > MAX_BYTES:
                text = text.encode()[:MAX_BYTES].decode(errors="ignore")
            shapes.append((f"{family} n={n} #{len(shapes) + 1}", text))
    return shapes


# ---- ordinary answers, and what each must show -------------------------------------------

SENTENCE = "The quick brown fox jumps over the lazy dog, with **some** `code` and a [link](https://example.com). "

RUBY_STEP = "".join(
    f"   model.entities.grep(Sketchup::Face).each {{ |f| f.pushpull({i}) if f.normal.z > 0 }}  # step {i}\n"
    for i in range(150))


def mixed_answer():
    """Headings, prose, lists and code, whole sections up to 19 KB; and its section count."""
    text, i = "", 0
    while True:
        piece = (f"## Step {i}\n\n" + SENTENCE * 3 + "\n\n- one item\n- two `items`\n\n"
                 "```python\nimport bpy\n\ndef f(x):\n    return x * 2\n```\n\n")
        if len(text) + len(piece) > 19_000:
            return text, i
        text, i = text + piece, i + 1


MIXED, MIXED_SECTIONS = mixed_answer()


# name, text, and what it must show: a dict of counts that must each be at least that much
# (code: code blocks, coloured: code blocks with highlighted tokens, list-code: code blocks
# inside list items, katex, diagram, cells, items, headings, paragraphs, links).
ORDINARY = [
    ("ordinary:prose", "\n\n".join(SENTENCE * 4 for _ in range(6)),
     {"paragraphs": 6, "links": 6, "strong": 6, "plain": 0}),
    ("ordinary:mixed-19KB", MIXED, {"headings": MIXED_SECTIONS, "code": MIXED_SECTIONS, "coloured": MIXED_SECTIONS,
                                     "items": 2 * MIXED_SECTIONS, "plain": 0}),
    ("ordinary:code", "Here is the tool:\n\n```python\nimport bpy\n\n\ndef main():\n"
                      "    bpy.ops.mesh.primitive_cube_add(size=2)\n    return {'FINISHED'}\n```\n",
     {"code": 1, "coloured": 1, "plain": 0}),
    ("ordinary:code-in-list", "1. Open the Ruby console and run:\n\n   ```ruby\n" + RUBY_STEP + "   ```\n\n"
                              "2. Then, in a nested list:\n   - this line:\n\n     ```bash\n     ls -la\n     ```\n\n"
                              "> And in a quote:\n>\n> ```python\n> print('hi')\n> ```\n",
     {"code": 3, "coloured": 3, "list-code": 2, "raw-fences": 0, "plain": 0}),
    ("ordinary:table", "| Step | Call | Note |\n|---|---|---|\n" + "".join(
        f"| {i} | `bpy.ops.object.op_{i}()` | **ok** |\n" for i in range(20)), {"cells": 60, "plain": 0}),
    ("ordinary:formula", "The sum is $$\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}$$ and $$e^{i\\pi} + 1 = 0$$ too.",
     {"katex": 2, "plain": 0}),
    ("ordinary:diagram", mermaid("graph TD\n  A[Start] --> B{Cube?}\n  B -->|yes| C[Scale]\n  B -->|no| D[Add]"),
     {"diagram": 1, "plain": 0}),
]


def mermaid_source(text):
    if text.startswith("```mermaid\n"):
        return text[len("```mermaid\n"):].split("\n```", 1)[0]
    return None


def small_diagram(i):
    """The short answer after an answer with diagrams: a small diagram of its own (a new one
    each time, so no kept drawing stands for it)."""
    return f"Done\n\n" + mermaid(f"graph LR\n  s{i}a[Start {i}] --> s{i}b[Check] --> s{i}c[End]")


def parse():
    p = argparse.ArgumentParser(description="Hostile answers in the chat of the real window: the longest busy time.")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--count", type=int, default=300, help="generated shapes after the fixed ones")
    p.add_argument("--later", type=int, default=60, help="generated shapes of the later families after those")
    p.add_argument("--only", default=None, help="only the answers whose name holds this text")
    p.add_argument("--build", default=os.path.join(harness.ROOT, "build"), help="the build folder holding lumivane")
    p.add_argument("--tail", type=float, default=1.5, help="seconds without change that settle a row")
    p.add_argument("--limit", type=float, default=120.0, help="seconds one answer may take at most")
    p.add_argument("--rest", type=float, default=10.0, help="seconds of CPU at rest read after each answer (0: none)")
    p.add_argument("--list", action="store_true", help="print the shapes' names and sizes only")
    return p.parse_args()


def main():
    args = parse()
    ordinary = [o for o in ORDINARY if not args.only or args.only in o[0]]
    generated = generated_shapes(args.seed, args.count)
    generated = generated_shapes(args.seed + 1_000_000, args.later, LATER_FAMILIES, generated)
    shapes = [s for s in table_shapes() + generated if not args.only or args.only in s[0]]
    if args.list:
        for label, text in [(o[0], o[1]) for o in ordinary] + shapes:
            print(f"{label:<48} {len(text.encode()):>9,} B")
        return 0

    harness.in_own_session()
    results, checks, rests, nexts = [], [], [], []
    load_before = load()
    started = time.monotonic()
    with harness.Bench(args.build, args.limit, args.tail, "lumivane-bench-hostile-") as bench:
        window = bench.window
        say(f"{len(ordinary)} ordinary answers, {len(shapes)} hostile shapes (seed {args.seed}); load {load_before:.2f}")

        def one(label, text, look):
            """Measures one answer, its CPU at rest and the short answer after it."""
            following = small_diagram(len(results)) if "```mermaid" in text else NEXT_ANSWER
            return bench.answer_and_next(label, text, look, rest=args.rest, next_text=following)

        def report(label, text, record, after, drawing, cpu):
            # A window that died or stopped answering counts as busy for ever.
            own = record["busy"] if record else float("inf")
            following = after["busy"] if after else float("inf")
            shown = lambda busy: f"{busy:>7.0f} ms" if busy != float("inf") else f"{'died':>10}"  # noqa: E731
            note = ""
            for which, r in (("", record), ("next answer ", after)):
                if r and r["reason"] != "settled":
                    note += f" [{which}{r['reason']} within {args.limit:.0f} s]"
                    bench.failures.append((label, f"{which}{r['reason']}"))
            if record and record["reason"] == "settled":
                note += (f" [last change {record['settled'] / 1000:.1f} s after sending, watched until "
                         f"{record['end'] / 1000:.1f} s]")
            say(f"{label:<48} {len(text.encode()):>9,} B  busy {shown(own)}, next answer {shown(following)}  "
                f"{describe(drawing)}{note}")
            resting = cpu["busy"] if cpu and cpu["busy"] is not None else 0
            results.append(max((own, label, "its own answer"), (following, label, "the answer after it"),
                               (resting, label, "at rest after it")))
            extra = []
            if record and record.get("arrival") is not None:
                extra.append(f"drawn {ms(drawn_after(record))} after arriving")
                if record.get("lastDiagram") is not None:
                    extra.append(f"its last diagram drawn {ms(max(0, record['lastDiagram'] - record['arrival']))} "
                                 "after arriving")
            if after:
                took = drawn_after(after)
                nexts.append((float("inf") if took is None else took, label))
                extra.append(f"next answer drawn {ms(took)} after arriving")
            if cpu:
                rests.append((cpu["web"], label, cpu))
                settled = "never settled" if cpu["settled"] is None else f"settled after {cpu['settled']:.0f} s"
                extra.append(f"at rest ({settled}): web process {cpu['web']:.1f} % of a CPU, "
                             f"all {cpu['all']:.1f} %, busy {ms(cpu['busy'])}")
            if extra:
                say("    " + "; ".join(extra))

        try:
            for label, text, wanted in ordinary:
                def full(expected):
                    # Highlighting, maths and diagrams may come after the row settled: look again a while.
                    deadline = time.monotonic() + 15
                    while True:
                        found = window.drawing(expected)
                        if found and not found.get("kind") and all(
                                (found[k] == 0) if v == 0 else found[k] >= v for k, v in wanted.items()):
                            return found
                        if time.monotonic() > deadline:
                            return found
                        time.sleep(0.5)

                record, after, found, cpu = one(label, text, full)
                report(label, text, record, after, found, cpu)
                missing = ["no row"] if not found or found.get("kind") else [
                    f"{k} {found[k]} (want {'none' if v == 0 else f'{v} or more'})" for k, v in wanted.items()
                    if ((found[k] != 0) if v == 0 else found[k] < v)]
                shown = "" if not found or found.get("kind") else ", ".join(f"{k} {found[k]}" for k in wanted)
                checks.append((label, missing))
                say(f"    drawn in full: {'yes' if not missing else 'NO'} ({shown})"
                    + (f"; missing: {'; '.join(missing)}" if missing else ""))
            for label, text in shapes:
                record, after, drawing, cpu = one(
                    label, text, lambda expected: window.drawing(expected, mermaid_source(text)))
                report(label, text, record, after, drawing, cpu)
                for which, r in (("", record), ("next answer's ", after)):
                    if r and r["busy"] > GOAL_MS and r["gaps"]:
                        say(f"    {which}longest gaps (ms after sending, ms busy): "
                            + ", ".join(f"{at}: {gap}" for at, gap in r["gaps"]))
        except KeyboardInterrupt:
            say("stopped")

    failures = bench.failures
    load_after = load()
    say()
    say(f"program started {window.starts} time(s); load {load_before:.2f} before, {load_after:.2f} after "
        f"({os.cpu_count()} cores); {(time.monotonic() - started) / 60:.0f} min")
    for label, why in failures:
        say(f"FAILED {label}: {why}")
    bad = [label for label, missing in checks if missing]
    say(f"ordinary answers drawn in full: {len(checks) - len(bad)} of {len(checks)}"
        + (f" (not: {', '.join(bad)})" if bad else ""))
    hostile = [r for r in results if not r[1].startswith("ordinary:")]
    if not results:
        return 1
    worst = max(results)
    over = sum(1 for r in hostile if r[0] > GOAL_MS)
    say(f"worst busy: {'the window died' if worst[0] == float('inf') else f'{worst[0]:.0f} ms'}, {worst[1]} "
        f"({worst[2]})")
    met = worst[0] <= GOAL_MS and not failures
    if rests:
        top = max(rests, key=lambda r: r[0])
        busy_rest = [r for r in rests if r[0] >= REST_GOAL]
        say(f"worst CPU at rest over {args.rest:.0f} s: web process {top[0]:.1f} % of a CPU, {top[1]} (busiest process "
            f"{top[2]['busiest'][0]} {top[2]['busiest'][1]:.1f} %); {len(busy_rest)} of {len(rests)} answers at "
            f"{REST_GOAL:.0f} % or more" + (f": {', '.join(r[1] for r in busy_rest[:10])}" if busy_rest else ""))
        met = met and not busy_rest
    if nexts:
        slow = max(nexts)
        late = [n for n in nexts if n[0] > NEXT_GOAL_MS]
        say(f"slowest short answer after another: drawn {ms(slow[0])} after arriving, after {slow[1]}; "
            f"{len(late)} of {len(nexts)} over {NEXT_GOAL_MS / 1000:.0f} s"
            + (f": {', '.join(n[1] for n in late[:10])}" if late else ""))
        met = met and not late
    quiet = "" if load_before < 1 else " (the machine was not quiet: figures are high by its load)"
    say(f"verdict: {'goals met' if met else 'goals NOT met'}: busy {GOAL_MS} ms or less, web process under "
        f"{REST_GOAL:.0f} % at rest, a short answer drawn within {NEXT_GOAL_MS / 1000:.0f} s, on a quiet machine; "
        f"{over} of {len(hostile)} hostile shapes over the busy goal, {len(failures)} failures{quiet}")
    return 0 if met and not bad else 1


if __name__ == "__main__":
    sys.exit(main())
