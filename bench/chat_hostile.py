#!/usr/bin/env python3
"""Hostile answers in the chat of the real window: how long each one holds the window.

Answers are generated from a seeded grammar of Markdown, maths, code and diagram constructs
(deep nesting of block quotes, lists, emphasis, brackets and links; long tables; many images;
HTML-like tags; huge inline code; heavy KaTeX; every Mermaid diagram type with large counts;
zero-width-joiner runs, combining marks, long lines without spaces, right-to-left text ...),
each at most 1 MB, always with a fixed set of known costly shapes first (a gantt chart of two
million days with an excluded date, a packet diagram of 320,000 bits, a 22 x 22 edge fan, a
paragraph of 19,990 "]", an elisp fence of 7,990 "a", five nested square roots, 19,990
combining accents on one letter).

Each answer comes from a scripted Claude Code (tests/fixtures/fake_claude_render) as one
assistant message of its stream-json output, in a planning run without a plan, so it ends as
one chat entry; then a four-character answer follows, which shows whether the earlier row is
drawn again when it stops being the newest. A 50 ms heartbeat (setInterval) runs in the page
from the window's start; for each of the two answers the window's busy time is the longest
gap between its beats, less the 50 ms, from the end of the measurement before (so before the
question is sent and the answer arrives) until the answer's row has settled (it has arrived,
the run has ended, nothing in view is still loading, and the document has not changed for the
settle tail), then with the row's top scrolled into view and settled again, then back at the
end of the chat and settled again.

Ordinary answers (prose, a 19 KB mixed answer, code in and out of list items, a table, a
formula, a small diagram) are sent first; each is checked for its full drawing: code
coloured (highlighted tokens in a colour of their own), maths typeset (.katex), the diagram
drawn (an svg of the diagram), its table and list items there; a line per answer says what
was found.

The program keeps running across answers; when its window dies (the program or its web
process ends, or the page stops answering), that shape is a failure and the program is
started again for the next one. At the end: the worst busy time and the shape that caused it,
and the verdict against the goal (200 ms or less on a quiet machine; the machine's load is
printed beside it). Exit code 0 when the goal is met and every ordinary answer was drawn in
full, else 1.

    ./bench/chat_hostile.py [--seed N] [--count N] [--only TEXT] [--build DIR]
                            [--tail SECONDS] [--limit SECONDS] [--list]

--count: generated shapes after the fixed ones (default 300); --only: just the answers whose
name holds TEXT (ordinary answers too); --build: the build folder holding `lumivane` (default
build/); --tail: the settle tail (default 1.5 s); --limit: the most one answer may take before
it is given up as not settled (default 120 s); --list: print the shapes' names and sizes only.
Runs under its own Xvfb and private D-Bus session, both gone when it ends.
"""

import argparse
import math
import os
import random
import shutil
import signal
import stat
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

GOAL_MS = 200
MAX_BYTES = 1_000_000
NEXT_ANSWER = "Done"
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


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

FAMILIES = MARKDOWN + MATHS + CODE + MERMAID + TEXT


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
    ]


def generated_shapes(seed, count):
    """count shapes from the grammar: every family in turn (in an order of the seed), each
    time with counts of its own, each answer at most MAX_BYTES."""
    r = random.Random(seed)
    order = list(FAMILIES)
    shapes = []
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


# ---- in the page --------------------------------------------------------------------------

# The answer's row: the last row of the chat once its place has reached the expected one (the
# list draws only the rows near the view; the answer is told by its place in the chat).
ROW = """
const answerRow = (expected) => {
  const rows = document.querySelectorAll('[data-testid=message]');
  const last = rows[rows.length - 1];
  if (!last) return null;
  const holder = last.closest('[data-index]');
  if (!holder || Number(holder.dataset.index) < expected || last.dataset.role !== 'assistant') return null;
  return last;
};
"""

LAST_INDEX = """
const rows = document.querySelectorAll('[data-testid=message]');
return rows.length ? Number(rows[rows.length - 1].closest('[data-index]').dataset.index) : -1;
"""

# The heartbeat: started once in each window and never stopped, so that no time between two
# measurements goes unwatched; each measurement takes the longest gap since the one before.
HEARTBEAT = """
if (window.__beat) return;
const now = performance.now();
const h = window.__beat = {last: now, max: 0, maxAt: 0, gaps: []};
h.tick = () => {
  const t = performance.now();
  const gap = t - h.last - 50;
  h.last = t;
  if (gap > h.max) { h.max = gap; h.maxAt = t; }
  if (gap > 50) h.gaps.push([t, gap]);
};
setInterval(h.tick, 50);
"""

# A watch on the document, started before the question is sent.
INSTALL = ROW + """
const [expected] = arguments;
if (window.__hostile) window.__hostile.observer.disconnect();
const now = performance.now();
const m = window.__hostile = {start: now, arrival: null, lastChange: now, expected};
m.observer = new MutationObserver(() => {
  m.lastChange = performance.now();
  if (m.arrival === null && answerRow(expected)) m.arrival = m.lastChange;
});
m.observer.observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});
"""

# Waits until the answer's row has settled: arrived, the run over, nothing in view still
# loading, and no change for the tail; then again with its top in view, and again back at the
# end of the chat. Answers the heartbeat's record.
WAIT = ROW + """
const [tailMs, limitMs, done] = arguments;
const m = window.__hostile;
const list = document.querySelector('[data-testid=message-list]');
const PENDING = '.animate-spin, [aria-busy=true], [data-testid=markdown-preview], [data-testid=markdown-pending], '
  + '[data-diagram=drawing]';
const inView = (e) => {
  const a = e.getBoundingClientRect(), b = (list || document.documentElement).getBoundingClientRect();
  return a.bottom >= b.top && a.top <= b.bottom && (a.width > 0 || a.height > 0);
};
const running = () => !!document.querySelector('[data-testid=progress-bubble], [aria-label="Attach images"][disabled]');
let phase = 0, settled = null;
const finish = (reason) => {
  const h = window.__beat;
  h.tick();
  m.observer.disconnect();
  const gaps = h.gaps.sort((a, b) => b[1] - a[1]).slice(0, 5).map(([t, gap]) => [Math.round(t - m.start),
                                                                                Math.round(gap)]);
  done({reason, busy: Math.max(0, h.max), busyAt: h.maxAt - m.start,
        arrival: m.arrival === null ? null : m.arrival - m.start, settled, end: performance.now() - m.start, gaps});
  h.max = 0;
  h.gaps = [];
};
const check = () => {
  const now = performance.now();
  if (now - m.start > limitMs) return finish(m.arrival === null ? 'no answer' : 'not settled');
  const row = answerRow(m.expected);
  const pending = row && [...row.querySelectorAll(PENDING)].some(inView);
  if (m.arrival === null || !row || running() || pending || now - m.lastChange < tailMs)
    return setTimeout(check, 100);
  if (phase === 0) settled = m.lastChange - m.start;
  const tall = list && row.getBoundingClientRect().height > list.clientHeight;
  if (phase === 0 && tall) {
    phase = 1;
    row.scrollIntoView({block: 'start'});
  } else if (phase === 1) {
    phase = 2;
    list.scrollTop = list.scrollHeight;
  } else {
    return finish('settled');
  }
  m.lastChange = performance.now();
  setTimeout(check, 100);
};
check();
"""

# How the answer's row is drawn (the row at the answer's place, wherever it is in the list).
DRAWING = """
const [expected, source] = arguments;
const row = [...document.querySelectorAll('[data-testid=message]')].find(
  (r) => Number(r.closest('[data-index]')?.dataset.index) === expected);
if (!row) return {kind: 'no row'};
const content = row.querySelector('[data-testid=message-content]') || row;
const count = (selector) => content.querySelectorAll(selector).length;
const blocks = [...content.querySelectorAll('pre')];
const coloured = blocks.filter((pre) => {
  const base = getComputedStyle(pre).color;
  return [...pre.querySelectorAll('span')].some((s) => !s.children.length && s.textContent.trim()
                                                      && getComputedStyle(s).color !== base);
});
const squeeze = (t) => t.replace(/\\s+/g, '');
return {
  plain: count('[data-testid=plain-text]'),
  code: blocks.length,
  coloured: coloured.length,
  'list-code': blocks.filter((pre) => pre.closest('li')).length,
  katex: count('.katex'),
  diagram: count('img[data-diagram=drawn]'),
  source: source ? [...content.querySelectorAll('pre, [data-diagram=source]')]
    .filter((e) => squeeze(e.textContent).includes(squeeze(source))).length : 0,
  cells: count('td'),
  items: count('li'),
  headings: count('h1, h2, h3, h4, h5, h6'),
  paragraphs: count('p'),
  links: count('a[href]'),
  strong: count('strong, b, [data-streamdown=strong]'),
  images: count('img'),
  // The text as written, not as laid out: innerText lays the row out again and walks it as
  // drawn, which took 470 ms for 20 KB of Arabic and fell into the next answer's watch.
  'raw-fences': (content.textContent.match(/^\\s*```/gm) || []).length,
  html: content.innerHTML.length,
};
"""

SET_INPUT = """
const [box, text] = arguments;
const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
set.call(box, text);
box.dispatchEvent(new Event('input', {bubbles: true}));
"""


def describe(d):
    if not d or d.get("kind"):
        return (d or {}).get("kind", "unknown")
    if d["plain"]:
        return f"plain text ({d['html']:,} B of HTML)"
    parts = [f"{d[k]} {label}" for k, label in (
        ("code", "code blocks"), ("coloured", "coloured"), ("katex", "formulas"), ("diagram", "diagrams drawn"),
        ("source", "diagram sources as code"), ("cells", "cells"), ("images", "images")) if d.get(k)]
    return "Markdown" + (f" ({', '.join(parts)})" if parts else "") + f", {d['html']:,} B of HTML"


def mermaid_source(text):
    if text.startswith("```mermaid\n"):
        return text[len("```mermaid\n"):].split("\n```", 1)[0]
    return None


# ---- the window ---------------------------------------------------------------------------

class Window:
    """The program with the chat of a Blender tool open; started again when it dies."""

    def __init__(self, e2e, env, limit):
        self.e2e, self.env, self.limit, self.app, self.starts = e2e, env, limit, None, 0

    def open(self):
        from test_session_view import click, open_session_view, signed_in, wait_for
        self.close()
        self.app = self.e2e.App(env=self.env)
        self.app.__enter__()
        self.starts += 1
        self.app.window_rect({"width": 800, "height": 600})
        self.app._request("POST", f"/session/{self.app.session}/timeouts", {"script": int((self.limit + 60) * 1000)})
        signed_in(self.app)
        open_session_view(self.app)
        click(self.app, wait_for(self.app, "[data-testid=pick-blender]"))
        wait_for(self.app, "[data-testid=message-input]")
        self.app.execute("window.__hostileWindow = true;")
        self.app.execute(HEARTBEAT)

    def close(self):
        if self.app:
            try:
                self.app.__exit__(None, None, None)
            finally:
                self.app = None

    def alive(self, timeout=60):
        """The program runs, its page is the one we opened, and it answers a script in time."""
        app = self.app
        if not app or app.process.poll() is not None:
            return False
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                return bool(app._request("POST", f"/session/{app.session}/execute/sync",
                                         {"script": "return !!window.__hostileWindow;", "args": []}, timeout=20))
            except self.e2e.WebDriverError:
                if app.process.poll() is not None:
                    return False
                time.sleep(1)
        return False

    def ask(self, path, tail):
        """Sends the question that has Claude Code answer the text of path; answers the
        heartbeat's record (None when the page did not answer in time)."""
        from test_session_view import click, wait_for
        app = self.app
        try:
            expected = app.execute(LAST_INDEX) + 2
            box = wait_for(app, "[data-testid=message-input]")
            app.execute(SET_INPUT, {ELEMENT: box}, f"render:answer {path}")
            app.execute(INSTALL, expected)
            click(app, wait_for(app, "[data-testid=plan-button]:not([disabled])"))
            record = app._request("POST", f"/session/{app.session}/execute/async",
                                  {"script": WAIT, "args": [int(tail * 1000), int(self.limit * 1000)]},
                                  timeout=self.limit + 90)
        except (self.e2e.WebDriverError, AssertionError) as e:
            return None, str(e)
        record["expected"] = expected
        return record, None

    def drawing(self, expected, source=None):
        try:
            return self.app.execute(DRAWING, expected, source)
        except self.e2e.WebDriverError:
            return None


OUT = sys.stdout


def say(*text):
    """A line of the report, on the terminal (the program's own output goes elsewhere)."""
    print(*text, file=OUT, flush=True)


def load():
    try:
        with open("/proc/loadavg") as f:
            return float(f.read().split()[0])
    except OSError:
        return float("nan")


def parse():
    p = argparse.ArgumentParser(description="Hostile answers in the chat of the real window: the longest busy time.")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--count", type=int, default=300, help="generated shapes after the fixed ones")
    p.add_argument("--only", default=None, help="only the answers whose name holds this text")
    p.add_argument("--build", default=os.path.join(ROOT, "build"), help="the build folder holding lumivane")
    p.add_argument("--tail", type=float, default=1.5, help="seconds without change that settle a row")
    p.add_argument("--limit", type=float, default=120.0, help="seconds one answer may take at most")
    p.add_argument("--list", action="store_true", help="print the shapes' names and sizes only")
    return p.parse_args()


def main():
    args = parse()
    ordinary = [o for o in ORDINARY if not args.only or args.only in o[0]]
    shapes = [s for s in table_shapes() + generated_shapes(args.seed, args.count) if not args.only or args.only in s[0]]
    if args.list:
        for label, text in [(o[0], o[1]) for o in ordinary] + shapes:
            print(f"{label:<48} {len(text.encode()):>9,} B")
        return 0

    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS") and not os.environ.get("LUMIVANE_BENCH_IN_DBUS"):
        os.environ["LUMIVANE_BENCH_IN_DBUS"] = "1"
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv])
    os.environ.setdefault("LUMIVANE_EXE", os.path.abspath(os.path.join(args.build, "lumivane")))
    os.environ.setdefault("LUMIVANE_WEBDRIVER", shutil.which("WebKitWebDriver") or "WebKitWebDriver")
    import lumivane_e2e as e2e

    # An ended run (a terminal closed, a kill) still stops the program and the display.
    def interrupted(*_):
        raise KeyboardInterrupt()

    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGHUP, interrupted)

    folder = tempfile.mkdtemp(prefix="lumivane-bench-hostile-")
    # The program's own output (its console, the session bus) goes to a file beside the
    # answers; this script's lines alone reach the terminal.
    global OUT
    OUT = os.fdopen(os.dup(1), "w")
    sys.stderr = os.fdopen(os.dup(2), "w")
    program_output = os.open(os.path.join(folder, "program.log"), os.O_WRONLY | os.O_CREAT, 0o600)
    os.dup2(program_output, 1)
    os.dup2(program_output, 2)
    claude = os.path.join(folder, "claude")
    shutil.copyfile(os.path.join(ROOT, "tests", "fixtures", "fake_claude_render", "claude"), claude)
    os.chmod(claude, stat.S_IRWXU)
    env = {"PATH": folder + os.pathsep + os.environ.get("PATH", ""), "ANTHROPIC_API_KEY": "sk-bench-unused"}
    window = Window(e2e, env, args.limit)
    results, failures, checks = [], [], []
    load_before = load()
    say(f"{len(ordinary)} ordinary answers, {len(shapes)} hostile shapes (seed {args.seed}); load {load_before:.2f}")

    def one(label, text, look):
        """Measures one answer and the short answer after it: (record, next record, what
        look(expected place) found of the answer's row before the next answer came)."""
        if not window.app or not window.alive():
            window.open()
        path = os.path.join(folder, "answer.md")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        def lost(record, when):
            """Whether the window died or stopped answering; if so, noted and opened again."""
            if record is not None and window.alive():
                return False
            failures.append((label, f"the window died or stopped answering{when}"))
            window.open()
            return True

        record, error = window.ask(path, args.tail)
        if lost(record, f" ({error or 'after the answer'})"):
            return record, None, None
        drawing = look(record["expected"])
        with open(path, "w", encoding="utf-8") as f:
            f.write(NEXT_ANSWER)
        after, error = window.ask(path, args.tail)
        lost(after, f" at the next answer ({error or 'after it'})")
        return record, after, drawing

    def report(label, text, record, after, drawing):
        # A window that died or stopped answering counts as busy for ever.
        own = record["busy"] if record else float("inf")
        following = after["busy"] if after else float("inf")
        shown = lambda busy: f"{busy:>7.0f} ms" if busy != float("inf") else f"{'died':>10}"  # noqa: E731
        note = ""
        for which, r in (("", record), ("next answer ", after)):
            if r and r["reason"] != "settled":
                note += f" [{which}{r['reason']} within {args.limit:.0f} s]"
                failures.append((label, f"{which}{r['reason']}"))
        if record and record["reason"] == "settled":
            note += (f" [last change {record['settled'] / 1000:.1f} s after sending, watched until "
                     f"{record['end'] / 1000:.1f} s]")
        say(f"{label:<48} {len(text.encode()):>9,} B  busy {shown(own)}, next answer {shown(following)}  "
            f"{describe(drawing)}{note}")
        results.append((max(own, following), label, "its own answer" if own >= following else "the answer after it"))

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

            record, after, found = one(label, text, full)
            report(label, text, record, after, found)
            missing = ["no row"] if not found or found.get("kind") else [
                f"{k} {found[k]} (want {'none' if v == 0 else f'{v} or more'})" for k, v in wanted.items()
                if ((found[k] != 0) if v == 0 else found[k] < v)]
            shown = "" if not found or found.get("kind") else ", ".join(f"{k} {found[k]}" for k in wanted)
            checks.append((label, missing))
            say(f"    drawn in full: {'yes' if not missing else 'NO'} ({shown})"
                + (f"; missing: {'; '.join(missing)}" if missing else ""))
        for label, text in shapes:
            record, after, drawing = one(label, text, lambda expected: window.drawing(expected, mermaid_source(text)))
            report(label, text, record, after, drawing)
            for which, r in (("", record), ("next answer's ", after)):
                if r and r["busy"] > GOAL_MS and r["gaps"]:
                    say(f"    {which}longest gaps (ms after sending, ms busy): "
                        + ", ".join(f"{at}: {gap}" for at, gap in r["gaps"]))
    except KeyboardInterrupt:
        say("stopped")
    finally:
        window.close()
        shutil.rmtree(folder, ignore_errors=True)
        e2e._stop_display()

    load_after = load()
    say()
    say(f"program started {window.starts} time(s); load {load_before:.2f} before, {load_after:.2f} after "
        f"({os.cpu_count()} cores)")
    for label, why in failures:
        say(f"FAILED {label}: {why}")
    bad = [label for label, missing in checks if missing]
    say(f"ordinary answers drawn in full: {len(checks) - len(bad)} of {len(checks)}"
        + (f" (not: {', '.join(bad)})" if bad else ""))
    hostile = [r for r in results if not r[1].startswith("ordinary:")]
    if results:
        worst = max(results)
        over = sum(1 for r in hostile if r[0] > GOAL_MS)
        say(f"worst busy: {'the window died' if worst[0] == float('inf') else f'{worst[0]:.0f} ms'}, {worst[1]} "
            f"({worst[2]})")
        met = worst[0] <= GOAL_MS and not failures
        quiet = "" if load_before < 1 else " (the machine was not quiet: figures are high by its load)"
        say(f"verdict: {'goal met' if met else 'goal NOT met'}: {GOAL_MS} ms or less on a quiet machine; "
            f"{over} of {len(hostile)} hostile shapes over it, {len(failures)} failures{quiet}")
        return 0 if met and not bad else 1
    return 1


if __name__ == "__main__":
    sys.exit(main())
