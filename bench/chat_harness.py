"""What the chat benchmarks share: the program in its own display and D-Bus session, the chat of
a Blender tool opened in it, answers sent through a scripted Claude Code
(tests/fixtures/fake_claude_render), and the watch in the page that measures them.

A measurement (`Window.ask`) sends one question and waits until the answer's row has settled:
it has arrived, the run has ended, nothing in view is still loading, and the document has not
changed for the settle tail; then again with the row's top scrolled into view, and again back at
the end of the chat. It answers:
  busy      the longest gap of a 50 ms heartbeat in the page (less the 50 ms) since the
            measurement before, so before the question is sent and while the answer arrives;
  arrival   ms from sending until the answer's row is in the document;
  shown     ms from sending until the row was first drawn as Markdown with every piece in
            place, its code's colours perhaps still to come
  drawn     ms from sending until the row last became whole: nothing in it still waiting for
            the render worker or the diagram process, and the frame after that painted (where
            no frame came before the row settled, the time it became whole);
  lastDiagram  ms from sending until the row's last diagram was shown as a picture (None
            when it is not one);
  gaps      the five longest gaps (ms after sending, ms busy).
`Window.drawing` reads what the row shows (Markdown or plain text, code frames, colours,
formulas, diagrams with their shown scale, tables); `Window.cpu_at_rest` the CPU the
program's processes use over some seconds while nothing is asked of them.
"""

import os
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
NEXT_ANSWER = "Done"
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
TICKS = os.sysconf("SC_CLK_TCK")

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
// What in a row still waits: the render worker's answer, a diagram's drawing, a spinner.
const PENDING = '.animate-spin, [aria-busy=true], [data-testid=markdown-preview], [data-testid=markdown-pending], '
  + '[data-diagram=drawing]';
// Code blocks drawn as written while the worker still makes their colours.
const COLOURING = '[data-colouring]';
"""

LAST_INDEX = """
const rows = document.querySelectorAll('[data-testid=message]');
return rows.length ? Number(rows[rows.length - 1].closest('[data-index]').dataset.index) : -1;
"""

# The heartbeat: started once in each window and never stopped, so that no time between two
# measurements goes unwatched; each measurement takes the longest gap since the one before. A gap
# is counted beyond the beat's own period, whichever beats: a look between two beats of the
# slow one below must not count the second it is waiting for.
HEARTBEAT = """
if (window.__beat) return;
const now = performance.now();
const h = window.__beat = {last: now, max: 0, maxAt: 0, gaps: [], period: 50};
h.tick = () => {
  const t = performance.now();
  const gap = t - h.last - h.period;
  h.last = t;
  if (gap > h.max) { h.max = gap; h.maxAt = t; }
  if (gap > 50) h.gaps.push([t, gap]);
};
h.id = setInterval(h.tick, h.period);
"""

# While the CPU at rest is read the heartbeat beats once a second, so that the reading holds
# little of its own (at 50 ms it cost the web process some 3.5 % of a CPU); gaps are counted
# from that second.
BEAT_EVERY = """
const [period] = arguments;
const h = window.__beat; h.tick(); clearInterval(h.id);
h.period = period;
h.last = performance.now();
h.id = setInterval(h.tick, period);
"""
# The share of a CPU under which the page counts as settled after an answer, read over a second.
QUIET_SHARE = 5.0

# A watch on the document, started before the question is sent: when the answer's row comes,
# and when it last became whole (checked at each change; the time taken after the next frame).
INSTALL = ROW + """
const [expected] = arguments;
if (window.__hostile) window.__hostile.observer.disconnect();
const now = performance.now();
const m = window.__hostile = {start: now, arrival: null, shown: null, whole: null, drawn: null, lastDiagram: null,
                              lastChange: now, expected};
const look = () => {
  const row = answerRow(expected);
  if (!row) return;
  if (m.arrival === null) m.arrival = m.lastChange;
  // The row's last diagram (a small one after heavy ones, say): when its picture came.
  const diagrams = row.querySelectorAll('[data-diagram]');
  const last = diagrams[diagrams.length - 1];
  if (!last || !last.matches('img[data-diagram=drawn]')) m.lastDiagram = null;
  else if (m.lastDiagram === null) m.lastDiagram = m.lastChange;
  if (row.querySelector(PENDING)) {
    m.shown = m.whole = m.drawn = null;
    return;
  }
  // Shown: drawn as Markdown, every piece in place; its code's colours may still come.
  if (m.shown === null) m.shown = m.lastChange;
  if (row.querySelector(COLOURING)) {
    m.whole = m.drawn = null;
  } else if (m.whole === null) {
    // Whole in the document now; drawn once the frame after it has been painted.
    const whole = m.whole = m.lastChange;
    requestAnimationFrame(() => setTimeout(() => {
      if (m.whole === whole && m.drawn === null) m.drawn = performance.now();
    }, 0));
  }
};
m.observer = new MutationObserver(() => {
  m.lastChange = performance.now();
  look();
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
        arrival: m.arrival === null ? null : m.arrival - m.start,
        drawn: m.drawn !== null ? m.drawn - m.start : m.whole !== null ? m.whole - m.start : null,
        shown: m.shown === null ? null : m.shown - m.start,
        lastDiagram: m.lastDiagram === null ? null : m.lastDiagram - m.start,
        settled, end: performance.now() - m.start, gaps,
        // The answer's place: after the notice of what Claude Code wrote on its error stream, if any.
        row: Number(answerRow(m.expected)?.closest('[data-index]')?.dataset.index ?? m.expected)});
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

# The ends of the row's boxes that scroll through their lines: each scrolled to its end, two
# frames later its last line looked at, and put back where it was.
ENDS = """
const [expected, done] = arguments;
const row = [...document.querySelectorAll('[data-testid=message]')].find(
  (r) => Number(r.closest('[data-index]')?.dataset.index) === expected);
if (!row) return done(null);
// Each box in turn brought into the chat's view (a body far from it draws no lines) and
// scrolled to its end; then the boxes and the chat as they were.
const list = document.querySelector('[data-testid=message-list]');
const listWas = list ? list.scrollTop : 0;
const boxes = [...row.querySelectorAll('[data-streamdown=code-block-body], [data-frame=none], [data-text-window]')];
const was = boxes.map((b) => b.scrollTop);
const frames = (then) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(then, 50)));
const look = (b) => {
  const code = !b.matches('[data-text-window]');
  const count = code ? Number(b.querySelector('pre')?.dataset.lines) : Number(b.dataset.textWindow);
  const last = b.querySelector(code ? `[data-line="${count - 1}"]` : `[data-piece="${count - 1}"]`);
  // Coloured: a token of the last lines in a colour of its own (a closing brace has none).
  const tail = code ? [...b.querySelectorAll('[data-line]')].filter((l) => Number(l.dataset.line) >= count - 20) : [];
  return {code, language: !!b.dataset.language, reached: !!last,
          coloured: tail.some((l) => [...l.querySelectorAll('span')].some(
            (s) => s.textContent.trim() && getComputedStyle(s).color !== getComputedStyle(l).color))};
};
const out = [];
const next = (i) => {
  if (i === boxes.length) {
    boxes.forEach((b, j) => { b.scrollTop = was[j]; });
    if (list) list.scrollTop = listWas;
    return done(out);
  }
  const b = boxes[i];
  b.scrollIntoView({block: 'nearest'});
  b.scrollTop = b.scrollHeight;
  b.dispatchEvent(new Event('scroll'));
  frames(() => { out.push(look(b)); next(i + 1); });
};
next(0);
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
const coded = [...content.querySelectorAll('[data-streamdown=code-block-body][data-language]')]
  .filter((b) => b.dataset.language && !b.closest('[data-diagram=source]')).length;
const coloured = blocks.filter((pre) => {
  // A body far from the view has no lines yet (ENDS brings each into view and looks at its
  // tokens): its colours have come when its code has their base class.
  if (Number(pre.dataset.lines) > 0 && !pre.querySelector('[data-line]'))
    return [...(pre.querySelector('code')?.classList || [])].some((c) => c.startsWith('lv-t'));
  const base = getComputedStyle(pre).color;
  return [...pre.querySelectorAll('span')].some((s) => !s.children.length && s.textContent.trim()
                                                      && getComputedStyle(s).color !== base);
});
const bodies = [...content.querySelectorAll('[data-streamdown=code-block-body]')];
const frames = bodies.filter((b) => !b.closest('[data-diagram=source]'));
const squeeze = (t) => t.replace(/\\s+/g, '');
// Each drawn diagram: its own size (the image's width and height attributes, in CSS pixels,
// over the scale it is shown at, or its natural size), the size shown, the scale (the image's
// data-scale where it says it), and whether its box scrolls to show the rest.
const diagrams = [...content.querySelectorAll('img[data-diagram=drawn]')].map((img) => {
  const shown = img.getBoundingClientRect();
  const given = parseFloat(img.dataset.scale);
  const at = Number.isFinite(given) && given > 0 ? given : 1;
  const ownWidth = Number(img.getAttribute('width')) / at || img.naturalWidth / (window.devicePixelRatio || 1);
  const ownHeight = Number(img.getAttribute('height')) / at || img.naturalHeight / (window.devicePixelRatio || 1);
  let box = img.parentElement;
  while (box && box !== content && box.scrollHeight <= box.clientHeight + 1 && box.scrollWidth <= box.clientWidth + 1)
    box = box.parentElement;
  const scrolls = !!box && box !== content;
  // An image fitted into its box (object-fit) is drawn at the smaller of the two ratios.
  const fitted = Math.min(shown.width / ownWidth, shown.height / ownHeight);
  return {
    width: Math.round(ownWidth), height: Math.round(ownHeight),
    shownWidth: Math.round(shown.width), shownHeight: Math.round(shown.height),
    scale: Number.isFinite(given) ? given : (ownWidth && ownHeight ? fitted : 0),
    // The row's room for it: inside its box's padding, else the content's width.
    box: Math.round(img.closest('[data-diagram-box]')
      ? img.closest('[data-diagram-box]').clientWidth - 16 : content.getBoundingClientRect().width),
    scrollsDown: scrolls && box.scrollHeight > box.clientHeight + 1,
    scrollsAcross: scrolls && box.scrollWidth > box.clientWidth + 1,
  };
});
// The reasons the page gives for a piece left in its plain form, where it gives one.
const reasons = [...content.querySelectorAll('[data-reason], [data-fallback]')].map(
  (e) => `${e.dataset.testid || e.dataset.diagram || e.tagName.toLowerCase()}: `
    + (e.dataset.reason || e.dataset.fallback));
return {
  plain: count('[data-testid=plain-text]'),
  'plain-entry': count('[data-testid=markdown-plain]'),
  pending: count('[data-testid=markdown-pending], [data-testid=markdown-preview]'),
  cut: count('[data-testid=plain-text-note]'),
  code: blocks.length,
  frames: frames.length,
  copy: content.querySelectorAll('[data-streamdown=code-block-actions] button').length,
  coloured: coloured.length,
  coded,
  'list-code': blocks.filter((pre) => pre.closest('li')).length,
  katex: count('.katex'),
  diagram: count('img[data-diagram=drawn]'),
  drawing: count('[data-diagram=drawing]'),
  'diagram-source': count('[data-diagram=source]'),
  diagrams,
  reasons,
  source: source ? [...content.querySelectorAll('pre, [data-diagram=source]')]
    .filter((e) => squeeze(e.textContent).includes(squeeze(source))).length : 0,
  tables: count('table'),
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
  text: content.textContent.length,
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


# ---- the report ---------------------------------------------------------------------------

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


def drawn_after(record, moment="drawn"):
    """ms from the answer's arrival until it was drawn (or, with "shown", first drawn as
    Markdown, its code's colours perhaps still to come); None when it never was."""
    if not record or record.get("arrival") is None or record.get(moment) is None:
        return None
    return max(0.0, record[moment] - record["arrival"])


def ms(value):
    return "-" if value is None else ("died" if value == float("inf") else f"{value:.0f} ms")


# ---- the program and its window -----------------------------------------------------------

def in_own_session():
    """Runs this script again under a private D-Bus session unless it is in one already."""
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS") and not os.environ.get("LUMIVANE_BENCH_IN_DBUS"):
        os.environ["LUMIVANE_BENCH_IN_DBUS"] = "1"
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv])


class Bench:
    """The run's folder (answers, the scripted Claude Code, the program's output), the window and
    the failures noted; a context manager that leaves nothing behind."""

    def __init__(self, build, limit, tail, prefix):
        os.environ.setdefault("LUMIVANE_EXE", os.path.abspath(os.path.join(build, "lumivane")))
        os.environ.setdefault("LUMIVANE_WEBDRIVER", shutil.which("WebKitWebDriver") or "WebKitWebDriver")
        import lumivane_e2e as e2e
        self.e2e, self.limit, self.tail = e2e, limit, tail
        self.folder = tempfile.mkdtemp(prefix=prefix)
        self.failures = []
        self.window = None
        self.answers = 0
        # How long the scripted Claude Code takes to its first words in each run (0: at once).
        self.think_ms = 0

    def __enter__(self):
        # An ended run (a terminal closed, a kill) still stops the program and the display.
        def interrupted(*_):
            raise KeyboardInterrupt()

        signal.signal(signal.SIGTERM, interrupted)
        signal.signal(signal.SIGHUP, interrupted)
        # The program's own output (its console, the session bus) goes to a file beside the
        # answers; the report's lines alone reach the terminal.
        global OUT
        OUT = os.fdopen(os.dup(1), "w")
        sys.stderr = os.fdopen(os.dup(2), "w")
        program_output = os.open(os.path.join(self.folder, "program.log"), os.O_WRONLY | os.O_CREAT, 0o600)
        os.dup2(program_output, 1)
        os.dup2(program_output, 2)
        claude = os.path.join(self.folder, "claude")
        shutil.copyfile(os.path.join(ROOT, "tests", "fixtures", "fake_claude_render", "claude"), claude)
        os.chmod(claude, stat.S_IRWXU)
        env = {"PATH": self.folder + os.pathsep + os.environ.get("PATH", ""), "ANTHROPIC_API_KEY": "sk-bench-unused"}
        self.window = Window(self.e2e, env, self.limit)
        return self

    def __exit__(self, *exc):
        try:
            self.window.close()
        finally:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.e2e._stop_display()

    def ensure_open(self):
        if not self.window.app or not self.window.alive():
            self.window.open()

    def lost(self, label, record, when):
        """Whether the window died or stopped answering; if so, noted and opened again."""
        if record is not None and self.window.alive():
            return False
        self.failures.append((label, f"the window died or stopped answering{when}"))
        self.window.open()
        return True

    def send(self, label, text, pieces=1, pause_ms=0, when="", warnings=0):
        """Has Claude Code answer text (in that many messages, the pause between them, after
        `warnings` lines on its error stream) and measures it; (record, error), the record None
        when the window was lost (noted as a failure, `when` telling which answer it was)."""
        self.ensure_open()
        self.answers += 1
        path = os.path.join(self.folder, f"answer-{self.answers}.md")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        prompt = f"render:answer {path}" if pieces <= 1 else f"render:stream {path} {pieces} {pause_ms}"
        if self.think_ms:
            prompt += f" think:{self.think_ms}"
        if warnings:
            prompt += f" warn:{warnings}"
        record, error = self.window.ask(prompt, self.tail)
        if self.lost(label, record, f"{when} ({error or 'after it'})"):
            return None, error
        return record, None

    def answer_and_next(self, label, text, look, rest=0.0, next_text=NEXT_ANSWER, **streaming):
        """Measures one answer, what look(expected place) finds of its row, the CPU at rest
        after it (over `rest` seconds, when given) and the short answer after it:
        (record, next record, drawing, cpu)."""
        record, _ = self.send(label, text, **streaming)
        if record is None:
            return None, None, None, None
        drawing = look(record["expected"])
        cpu = self.window.cpu_at_rest(rest) if rest > 0 else None
        after, _ = self.send(label, next_text, when=" at the next answer")
        return record, after, drawing, cpu


class Window:
    """The program with the chat of a Blender tool open; started again when it dies."""

    def __init__(self, e2e, env, limit):
        self.e2e, self.env, self.limit, self.app, self.starts = e2e, env, limit, None, 0
        self.size = (800, 600)

    def open(self):
        from test_session_view import click, open_session_view, signed_in, wait_for
        self.close()
        self.app = self.e2e.App(env=self.env)
        self.app.__enter__()
        self.starts += 1
        self.app.window_rect({"width": self.size[0], "height": self.size[1]})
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

    def ask(self, prompt, tail):
        """Sends the question (a prompt for the scripted Claude Code) as a planning run, whose
        answer ends as one chat entry; answers the heartbeat's record (None when the page did
        not answer in time) and the error."""
        from test_session_view import click, wait_for
        app = self.app
        try:
            expected = app.execute(LAST_INDEX) + 2
            box = wait_for(app, "[data-testid=message-input]")
            app.execute(SET_INPUT, {ELEMENT: box}, prompt)
            app.execute(INSTALL, expected)
            click(app, wait_for(app, "[data-testid=plan-button]:not([disabled])"))
            record = app._request("POST", f"/session/{app.session}/execute/async",
                                  {"script": WAIT, "args": [int(tail * 1000), int(self.limit * 1000)]},
                                  timeout=self.limit + 90)
        except (self.e2e.WebDriverError, AssertionError) as e:
            return None, str(e)
        record["expected"] = record.get("row", expected)
        return record, None

    def drawing(self, expected, source=None):
        try:
            return self.app.execute(DRAWING, expected, source)
        except self.e2e.WebDriverError:
            return None

    def ends(self, expected):
        """Each box of the answer's row that scrolls through its lines (a code body, a long plain
        text), scrolled to its end as a user would: whether its last line is then drawn, and for
        a code body with a language whether that line is coloured. None when the page did not
        answer."""
        try:
            return self.app.execute_async(ENDS, expected)
        except self.e2e.WebDriverError:
            return None

    def cpu_at_rest(self, seconds, settle=20.0):
        """The share of a CPU each of the program's processes used over the seconds, nothing
        asked of the window meanwhile, once the page has settled (its web processes under 5 %
        of a CPU over a second, read for at most `settle` seconds: work the answer left, as a
        piece asked again once the window rests, ends first): {"web": the busiest web process,
        "all": every process of the program together, "busiest": (name, share) of the busiest
        process, "busy": the page's longest heartbeat gap meanwhile, "settled": the seconds
        until it settled (None: it never did, and the reading follows anyway)}. The gaps of
        that time are not counted into the next measurement."""
        def times():
            out = {}
            for pid in self.e2e.processes_of(self.app.process.pid):
                try:
                    fields = self.e2e.stat_fields(pid)
                    out[pid] = (int(fields[11]) + int(fields[12]), self.e2e.process_name(pid) or "?")
                except (OSError, IndexError, ValueError):
                    pass
            return out

        def shares_over(seconds):
            before, t0 = times(), time.monotonic()
            time.sleep(seconds)
            after, t1 = times(), time.monotonic()
            span = (t1 - t0) * TICKS
            return {pid: ((ticks - before[pid][0]) / span * 100, name) for pid, (ticks, name) in after.items()
                    if pid in before}

        def web(shares):
            return max((share for share, name in shares.values() if name.startswith("WebKitWebProces")), default=0.0)

        self.beat()
        try:
            self.app.execute(BEAT_EVERY, 1000)
        except self.e2e.WebDriverError:
            pass
        began, settled = time.monotonic(), None
        while time.monotonic() - began < settle:
            if web(shares_over(1.0)) < QUIET_SHARE:
                settled = time.monotonic() - began
                break
        shares = shares_over(seconds)
        busy = self.beat()
        try:
            self.app.execute(BEAT_EVERY, 50)
        except self.e2e.WebDriverError:
            pass
        busiest = max(shares.values(), default=(0.0, "-"))
        return {"web": web(shares), "all": sum(s for s, _ in shares.values()),
                "busiest": (busiest[1], busiest[0]), "busy": busy, "settled": settled}

    def beat(self):
        """The longest gap of the heartbeat since the last look (less its 50 ms), and a fresh
        start for the next measurement; None when the page did not answer."""
        try:
            return self.app.execute("const h = window.__beat; h.tick(); const busy = Math.max(0, h.max);"
                                    "h.max = 0; h.gaps = []; return busy;")
        except self.e2e.WebDriverError:
            return None


class BusyLoops:
    """n processes that each keep a CPU busy, as other work on the machine would; stopped by
    their own ids."""

    def __init__(self, n):
        self.n, self.processes = n, []

    def __enter__(self):
        import subprocess
        for _ in range(self.n):
            self.processes.append(subprocess.Popen([sys.executable, "-c", "while True: pass"],
                                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        return self

    def __exit__(self, *exc):
        for p in self.processes:
            p.kill()
        for p in self.processes:
            p.wait()
        self.processes = []
