"""The chat's diagrams are laid out in programs of their own (the program started again as its
diagram process) and handed to the window as PNG pictures: drawn at the window's scale, a
diagram's own error or size answered, its own style refused, the formulas in its labels bounded
as the chat's. A drawing past its time ends that process and is answered "later" while the
window answers on; wherever a diagram process is ended, its engine's processes end with it; a
process killed as it starts ends neither the program nor the window's page, and the diagrams
waiting are drawn after it; one whose web process dies under a drawing costs only a try of it.
A source whose ask would not fit the process's line is answered "too long" at once. The process
gets the engine settings the window's web process gets. In the chat: an answer's diagrams are
each tried, those that run past their time costing the others nothing; a diagram is asked for
as it comes near the view and is its source until its picture comes; a gantt chart is laid out
at its row's width; a picture's text alternative is the diagram's title; a styled, animated
diagram is a still picture, a tall one is at its own size in a box that scrolls. Screenshots of
a tall, a wide and a gantt diagram in the chat."""

import base64
import os
import signal
import struct
import time
import unittest
import zlib

from lumivane_e2e import (ANSWERS_WITHIN_S, App, artifact_path, main, processes_of, process_name, stat_fields,
                          wait_until, web_processes)
from test_chat_rendering import ChatWindowTest, answer, blender_chat, scrolled_by_keys

FLOWCHART = "graph TD\nA[Start] --> B{Is it<br>ready?}\nB -->|Yes| C[Done]\nB -->|No| A"
STYLED = ('%%{init: {"theme": "forest", "themeVariables": {"primaryColor": "#ff0000"}, "fontFamily": "serif",'
          ' "fontSize": 30, "themeCSS": ".node rect { fill: red; }"}}%%\n')
# Styles the window once ran for as long as the row was in view.
HOSTILE_STYLE = '%%{init: {"themeCSS": "* { animation: x 0.1s infinite; filter: blur(12px) }"}}%%\n'
SIXTY_NODES = "flowchart TD\n" + "\n".join(f"n{i}[Step {i}] --> n{i + 1}[Step {i + 1}]" for i in range(59))
FORTY_ANIMATED = "flowchart LR\n" + "\n".join(f"a{i} e{i}@--> b{i}\ne{i}@{{ animate: true }}" for i in range(40))
TALL = "flowchart TD\n" + "\n".join(f"s{i}[Step {i}: check the {i}th part] --> s{i + 1}" for i in range(18)) \
    + "\ns18[Step 18: done]"
# A root with many children side by side, laid out from the top: wider than any row.
WIDE_TREE = "classDiagram\n" + "\n".join(f"Command <|-- Part{i}" for i in range(16))
WIDE = "flowchart LR\n" + " --> ".join(f"w{i}[Stage {i}]" for i in range(14))
# Laid out at its row's width.
GANTT = ("gantt\n  title Add-in release\n  dateFormat YYYY-MM-DD\n  section Build\n  Commands :a1, 2026-01-05, 5d\n"
         "  Settings :a2, after a1, 3d\n  section Ship\n  Tests :b1, after a2, 4d\n  Release :b2, after b1, 1d")
# A drawing that never ends while a test looks (its model counts twenty million days, for
# minutes): what keeps a diagram's web process busy.
ENDLESS = "gantt\ndateFormat YYYY-MM-DD\nexcludes 1999-01-01\nendless : 2000-01-01, 20000000d"
# A label's formula whose macro expands into 900,000 symbols.
MACRO_BOMB = 'graph TD\nA["$$\\def\\a{' + "x" * 1000 + "}" + "\\a" * 900 + '$$"] --> B'
PF_EXITING = 0x4


def png_size(drawing):
    """The pixels of a drawing's picture, read from its PNG header."""
    data = base64.b64decode(drawing["png"])
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    return struct.unpack(">II", data[16:24])


def png_pixels(drawing):
    """The RGBA rows of a drawing's picture (8 bits a channel, not interlaced, as drawn here)."""
    data = base64.b64decode(drawing["png"])
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    assert (depth, colour) == (8, 6), "not 8-bit RGBA"
    packed, at = b"", 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"IDAT":
            packed += data[at + 8:at + 8 + length]
        at += 12 + length
    raw, stride, rows, prior = zlib.decompress(packed), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a, b, c = (line[i - 4] if i >= 4 else 0), prior[i], (prior[i - 4] if i >= 4 else 0)
            p = a + b - c
            nearest = a if abs(p - a) <= abs(p - b) and abs(p - a) <= abs(p - c) else b if abs(p - b) <= abs(p - c) else c
            line[i] = (line[i] + (0, a, b, (a + b) // 2, nearest)[kind]) & 0xFF
        rows.append(line)
        prior = line
    return rows


def diagram_processes(app):
    """The program's diagram processes (the program started as one)."""
    out = []
    for pid in processes_of(app.process.pid):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if b"--diagram-process" in f.read().split(b"\0"):
                    out.append(pid)
        except OSError:
            pass
    return out


def started_at(pid):
    """A process's start (in clock ticks since boot): with its number, what tells it from a
    later process given the same number."""
    return int(stat_fields(pid)[19])


def cpu_ticks(pid):
    fields = stat_fields(pid)
    return int(fields[11]) + int(fields[12])


def ended_or_ending(pid, start):
    """Whether the process `pid` started at `start` is gone or on its way out: dead, exiting, or
    with a kill pending that it cannot refuse. Not a matter of time: a process the program has
    killed is one of these from the moment of the kill; one it left running is none of them."""
    try:
        fields = stat_fields(pid)
        with open(f"/proc/{pid}/status") as f:
            status = dict(line.split(":", 1) for line in f.read().splitlines() if ":" in line)
    except OSError:
        return True
    if int(fields[19]) != start or fields[0] in "ZXx":
        return True
    pending = int(status.get("SigPnd", "0").strip(), 16) | int(status.get("ShdPnd", "0").strip(), 16)
    return bool(int(fields[6]) & PF_EXITING or pending & (1 << (signal.SIGKILL - 1)))


def engine_of(app):
    """The engine's processes of the program's diagram processes: (pid, start) each."""
    return [(p, started_at(p)) for child in diagram_processes(app) for p in processes_of(child)
            if p != child and (process_name(p) or "").startswith("WebKit")]


# Starts drawing `source` in the page; its answer (or "error: <rejection>") lands in
# window.__drawn[key].
DRAW_LATER = """
const [key, ask] = arguments;
window.__drawn = window.__drawn || {};
window.__drawn[key] = null;
window.__lumivane.invoke('plugin:diagram|draw', ask).then(
  (d) => { window.__drawn[key] = d.png ? 'png' : JSON.stringify(d); },
  (e) => { window.__drawn[key] = 'error: ' + e; });
"""


def drawn(app, key, timeout=120):
    return wait_until(lambda: app.execute("return (window.__drawn || {})[arguments[0]];", key), timeout=timeout,
                      interval=0.2, message=f"the drawing {key}")


def busy_drawing(app, key, ask):
    """Starts a drawing that never ends, once a diagram process is up, and waits until its web
    process is laying it out (has used a third of a second of CPU since). Answers the engine's
    processes of that diagram process."""
    app.invoke("plugin:diagram|draw", {"source": FLOWCHART})
    [child] = diagram_processes(app)
    [web] = [p for p in processes_of(child) if (process_name(p) or "").startswith("WebKitWebProces")]
    before = cpu_ticks(web)
    engine = engine_of(app)
    app.execute(DRAW_LATER, key, ask)

    def laying_out():
        try:
            return cpu_ticks(web) - before > os.sysconf("SC_CLK_TCK") // 3
        except OSError:
            return True  # ended already: by its time limit on a busy machine

    wait_until(laying_out, timeout=120, message="the web process laying the diagram out")
    return engine


def environment_of(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        return dict(e.split(b"=", 1) for e in f.read().split(b"\0") if b"=" in e)


DRAW_ALL = """
const [sources, done] = [arguments[0], arguments[arguments.length - 1]];
Promise.all(sources.map((source) => window.__lumivane.invoke('plugin:diagram|draw', {source, entry: 'e1'})
  .then((d) => d.png ? 'png' : JSON.stringify(d), (e) => 'error: ' + e))).then(done);
"""


class DiagramProcessTest(unittest.TestCase):
    def test_a_diagram_is_drawn_as_a_picture_in_a_program_of_its_own(self):
        with App() as app:
            app.wait_for_page()
            window_process = set(web_processes(app.process.pid))
            sizes = {}
            for dark, scale in ((False, 1), (True, 1), (False, 2)):
                drawing = app.invoke("plugin:diagram|draw", {"source": FLOWCHART, "dark": dark, "scale": scale})
                self.assertEqual(drawing["scale"], scale)
                self.assertGreater(drawing["width"], 50)
                sizes[dark, scale] = png_size(drawing)
                self.assertEqual(sizes[dark, scale], (int(drawing["width"] * scale), int(drawing["height"] * scale)))
                if not dark and scale == 1:
                    # Colours as they are, not weighed by their alpha: the pale boxes' edges,
                    # half transparent, keep their pale colour.
                    pixels = [bytes(row[i:i + 4]) for row in png_pixels(drawing) for i in range(0, len(row), 4)]
                    self.assertTrue(any(p[3] == 255 for p in pixels))
                    self.assertTrue(any(0 < p[3] < 200 and max(p[:3]) > p[3] + 40 for p in pixels))
            # Twice the pixels at twice the scale: the same diagram, as sharp on a screen of
            # that scale.
            self.assertEqual(sizes[False, 2], tuple(2 * n for n in sizes[False, 1]))
            # Laid out in a program of its own, with its own web process: none of it in the
            # window's document, and the window's web process is the one it had.
            [child] = diagram_processes(app)
            self.assertEqual(int(stat_fields(child)[1]), app.process.pid)
            self.assertTrue(web_processes(child), "no web process of its own")
            self.assertEqual(set(web_processes(app.process.pid)) - set(processes_of(child)), window_process)
            self.assertFalse(app.execute("return !!document.querySelector('svg[aria-roledescription]');"))

            for args, expected in (
                ({"source": "graph TD\nA -->"}, "Parse error"),
                ({"source": "x" * 200_001}, "The diagram is too long to draw"),
                ({"dark": True}, "source"),
            ):
                with self.subTest(args=str(args)[:40]):
                    self.assertIn(expected, app.rejection("plugin:diagram|draw", args))
            # Too large for the render worker is too large here too: the window may ask before
            # the worker has weighed it.
            large = "flowchart TD\n" + "\n".join(f"n{i} --> n{i + 1}" for i in range(300))
            self.assertIn("more than 400 parts", app.invoke("plugin:diagram|draw", {"source": large})["refused"])
            # A diagram after a refused one is drawn.
            self.assertIn("png", app.invoke("plugin:diagram|draw", {"source": "pie\n\"a\": 1\n\"b\": 2"}))

    def test_a_diagrams_own_style_is_refused(self):
        with App() as app:
            app.wait_for_page()
            plain = app.invoke("plugin:diagram|draw", {"source": FLOWCHART})
            styled = app.invoke("plugin:diagram|draw", {"source": STYLED + FLOWCHART})
            self.assertEqual((styled["width"], styled["height"]), (plain["width"], plain["height"]))
            self.assertEqual(styled["png"], plain["png"], "the diagram's own style was drawn")

    def test_the_process_gets_the_engine_settings_the_windows_get(self):
        with App() as app:
            app.wait_for_page()
            [window] = web_processes(app.process.pid)
            app.invoke("plugin:diagram|draw", {"source": FLOWCHART})
            [child] = diagram_processes(app)
            ours = [p for p in processes_of(child) if p != child and process_name(p).startswith("WebKitWebProces")]
            self.assertTrue(ours, "no web process of the diagram process")
            window_env, diagram_env = environment_of(window), environment_of(ours[0])
            self.assertEqual(diagram_env.get(b"JSC_useGenerationalGC"), b"false")
            self.assertEqual(diagram_env.get(b"LD_PRELOAD"), window_env.get(b"LD_PRELOAD"))
            # What the tests drive the window through is no part of it.
            self.assertNotIn(b"WEBKIT_INSPECTOR_SERVER", environment_of(child))

    def test_the_process_ends_after_its_rest_with_its_engine_processes(self):
        with App(env={"LUMIVANE_DIAGRAM_REST_MS": "1000"}) as app:
            app.wait_for_page()
            alone = set(processes_of(app.process.pid))
            self.assertIn("png", app.invoke("plugin:diagram|draw", {"source": FLOWCHART}))
            [child] = diagram_processes(app)
            engine = set(processes_of(child)) - {child}
            self.assertTrue(engine)
            wait_until(lambda: set(processes_of(app.process.pid)) <= alone, timeout=20,
                       message="the diagram process and its engine processes gone")
            for pid in engine | {child}:
                self.assertFalse(os.path.exists(f"/proc/{pid}"), f"{pid} is left (a zombie?)")
            # The next diagram starts it again.
            self.assertIn("png", app.invoke("plugin:diagram|draw", {"source": FLOWCHART, "dark": True}))

    def test_a_drawing_past_its_time_ends_its_process_and_the_window_answers(self):
        with App(env={"LUMIVANE_DIAGRAM_TIME_MS": "1"}) as app:
            app.wait_for_page()
            for _ in range(2):  # the second starts a new process and is answered too
                self.assertEqual(app.invoke("plugin:diagram|draw", {"source": FLOWCHART}),
                                 {"later": "the diagram took too long to draw"})
            app.wait_for_log("The diagram process was ended: a diagram took too long to lay out")
            wait_until(lambda: not diagram_processes(app), timeout=60, message="the diagram process gone")
            started = time.monotonic()
            self.assertEqual(app.execute("return 1 + 1;"), 2)
            self.assertLess(time.monotonic() - started, ANSWERS_WITHIN_S)

    def test_a_process_killed_as_it_starts_ends_nothing_else_and_the_waiting_diagrams_are_drawn(self):
        """Killed right after it appears, twice in a row, and once more while drawing: the
        program and its page live on and every diagram asked for is drawn."""
        with App() as app:
            app.wait_for_page()
            [window] = web_processes(app.process.pid)
            sources = [f"graph LR\nA{i} --> B{i}" for i in range(6)]
            app.execute("window.__drawn = null; const sources = arguments[0];"
                        "Promise.all(sources.map((source) => window.__lumivane.invoke('plugin:diagram|draw',"
                        "  {source, entry: 'e1'}).then((d) => d.png ? 'png' : JSON.stringify(d),"
                        "  (e) => 'error: ' + e))).then((d) => { window.__drawn = d; });", sources)
            killed = []
            for _ in range(2):
                pid = wait_until(lambda: [p for p in diagram_processes(app) if p not in killed],
                                 interval=0.001, message="a diagram process")[0]
                os.kill(pid, signal.SIGKILL)
                killed.append(pid)
            drawn = wait_until(lambda: app.execute("return window.__drawn;"), timeout=60, message="the diagrams")
            self.assertEqual(drawn, ["png"] * 6)
            # Killed while drawing: the drawing in flight is asked again.
            app.execute("window.__drawn = null;"
                        "window.__lumivane.invoke('plugin:diagram|draw', {source: arguments[0]})"
                        ".then((d) => { window.__drawn = d.png ? 'png' : JSON.stringify(d); });", SIXTY_NODES)
            killed += diagram_processes(app)
            os.kill(killed[-1], signal.SIGKILL)
            self.assertEqual(wait_until(lambda: app.execute("return window.__drawn;"), timeout=60,
                                        message="the diagram in flight"), "png")
            # Killed with nothing to draw, it is not started again until there is.
            killed += diagram_processes(app)
            os.kill(killed[-1], signal.SIGKILL)
            wait_until(lambda: not diagram_processes(app), message="the idle diagram process gone")
            # Its own web process killed as it starts: the same.
            app.execute("window.__drawn = null;"
                        "window.__lumivane.invoke('plugin:diagram|draw', {source: arguments[0]})"
                        ".then((d) => { window.__drawn = d.png ? 'png' : JSON.stringify(d); });", TALL)
            child = wait_until(lambda: [p for p in diagram_processes(app) if p not in killed], interval=0.001,
                               message="a diagram process")[0]
            engine = wait_until(lambda: web_processes(child), interval=0.001, message="its web process")
            os.kill(engine[0], signal.SIGKILL)
            self.assertEqual(wait_until(lambda: app.execute("return window.__drawn;"), timeout=60,
                                        message="the diagram after its web process was killed"), "png")
            self.assertIsNone(app.process.poll())
            self.assertIn(window, web_processes(app.process.pid))
            self.assertEqual(app.execute("return document.readyState;"), "complete")
            app.wait_for_log("The diagram process was killed (signal 9)")

    def test_wherever_a_diagram_process_is_ended_its_engine_processes_end_with_it(self):
        """Its web process, laying a diagram out that never ends, once went on for seconds at a
        full core after the process was ended: past a drawing's time, when the process was
        killed, at the program's end, and after the program was killed."""
        for where in ("past its time", "killed", "at the program's end", "when the program is killed"):
            with self.subTest(where), App(env={"LUMIVANE_DIAGRAM_TIME_MS": "10000"} if where == "past its time"
                                          else {}) as app:
                app.wait_for_page()
                engine = busy_drawing(app, "endless", {"source": ENDLESS})
                self.assertTrue(engine)
                if where == "past its time":
                    self.assertEqual(drawn(app, "endless"), '{"later":"the diagram took too long to draw"}')
                elif where == "killed":
                    [child] = diagram_processes(app)
                    os.kill(child, signal.SIGKILL)
                    app.wait_for_log("The diagram process was killed (signal 9)")
                elif where == "at the program's end":
                    # Quit as a user's quit does, and looked at before the harness ends what is left.
                    os.kill(app.process.pid, signal.SIGTERM)
                    self.assertEqual(app.process.wait(timeout=60), 0)
                else:
                    # The diagram process sees its input end, and ends its engine's processes as
                    # it ends.
                    [child] = diagram_processes(app)
                    start = started_at(child)
                    os.kill(app.process.pid, signal.SIGKILL)
                    app.process.wait(timeout=60)
                    wait_until(lambda: ended_or_ending(child, start), timeout=60, message="the diagram process ended")
                for pid, start in engine:
                    self.assertTrue(ended_or_ending(pid, start), f"{process_name(pid)} {pid} runs on")

    def test_the_formulas_in_a_diagrams_labels_have_the_chats_bounds(self):
        with App() as app:
            app.wait_for_page()
            self.assertIn("\\def is not allowed", app.rejection("plugin:diagram|draw", {"source": MACRO_BOMB}))
            maths = app.invoke("plugin:diagram|draw", {"source": 'graph TD\nA["$$x^2 + \\frac{1}{2}$$"] --> B'})
            self.assertIn("png", maths)

    def test_a_web_process_dying_under_a_drawing_costs_a_try_not_the_diagram(self):
        """Its web process killed while it lays a diagram out: the drawing is asked again in a
        new process, as for a process that dies; never answered as the diagram's own error."""
        with App(env={"LUMIVANE_DIAGRAM_TIME_MS": "20000"}) as app:
            app.wait_for_page()
            engine = busy_drawing(app, "endless", {"source": ENDLESS})
            [first] = diagram_processes(app)
            [web] = [pid for pid, _ in engine if process_name(pid).startswith("WebKitWebProces")]
            os.kill(web, signal.SIGKILL)
            # Asked again in another process, where it runs past its time.
            self.assertEqual(drawn(app, "endless"), '{"later":"the diagram took too long to draw"}')
            app.wait_for_log("The diagram process ended (status 4)")
            self.assertNotIn(first, diagram_processes(app))
            self.assertIn("png", app.invoke("plugin:diagram|draw", {"source": FLOWCHART, "dark": True}))

    def test_an_entrys_diagrams_are_each_tried_those_past_their_time_costing_the_others_nothing(self):
        """Three that never end, then six small ones, all of one entry: the six were once
        answered "later" without being tried, as the entry's time was spent."""
        with App(env={"LUMIVANE_DIAGRAM_TIME_MS": "20000"}) as app:
            app.wait_for_page()
            sources = ([f"{ENDLESS}\n%% {i}" for i in range(3)]
                       + [f"graph LR\n  a{i} --> b{i} --> c{i}" for i in range(6)])
            answers = app.execute_async(DRAW_ALL, sources)
            self.assertEqual(answers, ['{"later":"the diagram took too long to draw"}'] * 3 + ["png"] * 6)
            self.assertEqual(app.log_text().count("a diagram took too long to lay out"), 3)

    def test_a_source_that_would_not_fit_the_processs_line_is_too_long_at_once(self):
        """Control characters escape to six bytes each: 180,000 of them were taken, sent as a
        line the process refuses, and the process ended twice for it."""
        with App() as app:
            app.wait_for_page()
            self.assertEqual(app.rejection("plugin:diagram|draw", {"source": "\x01" * 180_000}),
                             "The diagram is too long to draw")
            self.assertEqual(diagram_processes(app), [])
            # Fewer reach the process, which answers them as the diagram's own error.
            self.assertIn("Lexical error",
                          app.rejection("plugin:diagram|draw", {"source": "graph LR\n" + "\x01" * 1000}))
            self.assertIn("png", app.invoke("plugin:diagram|draw", {"source": FLOWCHART}))
            self.assertNotIn("The diagram process was ended", app.log_text())


LAST_ROW = "[...document.querySelectorAll('[data-testid=message]')].pop()"
# The picture in the last row once it is shown: its source's kind, its size as shown and as
# drawn, its shown scale, and its box's size and scrolled extent.
PICTURE = f"""
const img = {LAST_ROW}.querySelector('img[data-diagram=drawn]');
if (!img || !img.complete || !img.naturalWidth) return null;
const box = img.closest('[data-diagram-box]');
return {{src: img.src.slice(0, 22), shown: [img.clientWidth, img.clientHeight],
        natural: [img.naturalWidth, img.naturalHeight], scale: img.dataset.scale, ratio: devicePixelRatio,
        box: [box.clientWidth, box.clientHeight, box.scrollWidth, box.scrollHeight], left: box.scrollLeft}};
"""


class ChatDiagramTest(ChatWindowTest):
    def picture(self, name, diagram):
        answer(self.app, self.answers, name, f"The {name} steps:\n\n```mermaid\n{diagram}\n```\n")
        return wait_until(lambda: self.app.execute(PICTURE), timeout=60, message=f"the {name} diagram's picture")

    def test_a_styled_animated_diagram_is_a_still_picture_and_the_window_answers(self):
        app = self.app
        for name, diagram in (("styled", HOSTILE_STYLE + SIXTY_NODES), ("animated", FORTY_ANIMATED)):
            with self.subTest(name):
                picture = self.picture(name, diagram)
                self.assertEqual(picture["src"], "data:image/png;base64,")
                # Nothing of it runs in the window: no animation, no drawing of its own.
                self.assertEqual(app.execute("return document.getAnimations().filter("
                                             "(a) => a.playState === 'running').length;"), 0)
                self.assertFalse(app.execute("return !!document.querySelector('svg[aria-roledescription]');"))
                started = time.monotonic()
                self.assertEqual(app.execute("return 1 + 1;"), 2)
                self.assertLess(time.monotonic() - started, ANSWERS_WITHIN_S)

    def test_a_tall_diagram_is_at_its_own_size_in_a_box_that_scrolls(self):
        picture = self.picture("tall", TALL)
        self.assertEqual(picture["scale"], "1")
        width, height = picture["shown"]
        # Shown at the size it was drawn for: its pixels over the window's scale.
        self.assertEqual((width, height), tuple(round(n / picture["ratio"]) for n in picture["natural"]))
        self.assertGreater(height, 1_500)
        box_width, box_height, _, scrolled_height = picture["box"]
        self.assertLess(box_height, height)
        self.assertGreater(scrolled_height, box_height)
        # The keyboard reaches the box from the copy button and scrolls it.
        self.assertEqual(scrolled_by_keys(self.app, f"{LAST_ROW}.querySelector('[data-streamdown=mermaid-block]')",
                                          "[data-diagram-box]"), "Diagram")

    def test_a_wide_diagram_is_shown_first_where_it_begins(self):
        # A tree is laid out from its middle; a flowchart left to right from its left.
        for name, diagram, middle in (("wide-tree", WIDE_TREE, True), ("wide-chain", WIDE, False)):
            with self.subTest(name):
                picture = self.picture(name, diagram)
                box_width, _, scrolled_width, _ = picture["box"]
                self.assertGreater(scrolled_width, box_width)
                expected = (scrolled_width - box_width) / 2 if middle else 0
                self.assertAlmostEqual(picture["left"], expected, delta=2)


# Every diagram block of the last row: its state ("drawing": its source while it waits,
# "source", "drawn") and how far its top is below the chat's view's bottom (negative: above it).
BLOCKS = f"""
const list = document.querySelector('[data-testid=message-list]').getBoundingClientRect();
return [...{LAST_ROW}.querySelectorAll('[data-diagram-place]')].map((place) => {{
  const state = place.querySelector('[data-diagram]');
  return [state ? state.dataset.diagram : null, Math.round(place.getBoundingClientRect().top - list.bottom)];
}});
"""
class ChatDiagramAskTest(ChatWindowTest):
    def test_a_diagram_is_asked_for_as_it_comes_near_the_view_and_is_its_source_until_then(self):
        charts = [GANTT.replace("Add-in release", f"Release {i}") for i in range(6)]
        words = "The plan, step by step, as the release goes from its first build to its last check. " * 30
        app = self.app
        answer(app, self.answers, "far", "".join(f"{words}\n\n```mermaid\n{c}\n```\n\n" for c in charts))
        # At the end of the chat: the last chart is drawn; the first, views above, is its
        # source and waits to come near the view: it has not been asked for.
        wait_until(lambda: app.execute(BLOCKS)[-1][0] == "drawn", timeout=60, message="the last chart drawn")
        first = app.execute(BLOCKS)[0]
        self.assertLess(first[1], -3 * app.execute("return document.querySelector('[data-testid=message-list]')"
                                                   ".clientHeight;"))
        self.assertEqual(first[0], "waiting")
        # Its source's frame, as long as the chart; its lines are drawn as it comes near.
        self.assertEqual(app.execute(f"return {LAST_ROW}.querySelector('[data-diagram=waiting] pre').dataset.lines;"),
                         str(len(charts[0].split("\n"))))
        # Scrolled to, it is asked for and drawn.
        app.execute(f"{LAST_ROW}.querySelector('[data-diagram-place]').scrollIntoView({{block: 'center'}});")
        wait_until(lambda: app.execute(f"return {LAST_ROW}.querySelector('[data-diagram-place]').textContent;")
                   .count("title Release 0") or app.execute(BLOCKS)[0][0] == "drawn", message="the first chart near")
        wait_until(lambda: app.execute(BLOCKS)[0][0] == "drawn", timeout=60, message="the first chart drawn")

    def test_a_gantt_chart_is_laid_out_at_its_rows_width_and_named_by_its_title(self):
        app = self.app
        try:
            for width, height in ((800, 600), (1280, 800)):
                with self.subTest(width=width):
                    app.window_rect({"width": width, "height": height})
                    chart = GANTT.replace("Add-in release", f"Release at {width}")
                    answer(app, self.answers, f"gantt-{width}", f"The plan:\n\n```mermaid\n{chart}\n```\n")
                    picture = wait_until(lambda: app.execute(PICTURE), timeout=60, message="the chart's picture")
                    room = app.execute(f"const box = {LAST_ROW}.querySelector('[data-diagram-box]');"
                                       "const s = getComputedStyle(box);"
                                       "return box.clientWidth - parseFloat(s.paddingLeft)"
                                       "  - parseFloat(s.paddingRight);")
                    # At its own size, as wide as its row within a step of 32 px: not fitted, not
                    # scrolling, not 960 px whatever the row.
                    self.assertEqual(picture["scale"], "1")
                    self.assertLessEqual(picture["shown"][0], room)
                    self.assertGreater(picture["shown"][0], room - 33)
                    self.assertEqual(app.execute(f"return {LAST_ROW}.querySelector('img[data-diagram=drawn]').alt;"),
                                     f"Release at {width}")
        finally:
            app.window_rect({"width": 1280, "height": 800})


class ChatDiagramTimeTest(unittest.TestCase):
    def test_an_answers_small_diagrams_are_drawn_after_three_that_never_end(self):
        """Three diagrams that never end, then six small ones (not asked for before their
        blocks are drawn, as a comment comes first): the six are drawn, and each of the three was
        tried and given up on."""
        slow = [f"{ENDLESS}\n%% {i}" for i in range(3)]
        small = [f"%% step {i}\ngraph LR\n  a{i} --> b{i} --> c{i}" for i in range(6)]
        text = "".join(f"```mermaid\n{d}\n```\n" for d in slow + small)
        with blender_chat(env={"LUMIVANE_DIAGRAM_TIME_MS": "20000"}) as (app, answers):
            answer(app, answers, "slow-first", text)

            def all_small_drawn():
                # As a reader would: the first one not drawn is scrolled to.
                return app.execute(f"const row = {LAST_ROW};"
                                   "const waiting = [...row.querySelectorAll('[data-diagram]')].find("
                                   "  (e) => e.dataset.diagram !== 'drawn' && e.textContent.includes('graph LR'));"
                                   "if (waiting) waiting.scrollIntoView({block: 'center'});"
                                   "return row.querySelectorAll('img[data-diagram=drawn]').length >= 6;")

            wait_until(all_small_drawn, timeout=240, interval=0.5, message="the six small diagrams drawn")
            for i in range(3):
                app.execute(f"{LAST_ROW}.querySelectorAll('[data-diagram-place]')[{i}]"
                            ".scrollIntoView({block: 'center'});")
                wait_until(lambda: app.log_text().count("a diagram took too long to lay out") > i, timeout=240,
                           interval=0.5, message=f"slow diagram {i} tried")
            wait_until(lambda: [b[0] for b in app.execute(BLOCKS)[:3]] == ["source"] * 3, timeout=60,
                       message="the three shown as their source")


class DiagramScreens(unittest.TestCase):
    """A tall, a wide and a gantt diagram in the chat, light and dark, at 800x600 and 1280x800."""

    def screens(self, theme):
        with blender_chat(theme) as (app, answers):
            for width, height in ((800, 600), (1280, 800)):
                app.window_rect({"width": width, "height": height})
                for name, diagram in (("tall", TALL), ("wide", WIDE), ("gantt", GANTT)):
                    answer(app, answers, f"{name}-{width}", f"The {name} steps:\n\n```mermaid\n{diagram}\n```\n")
                    wait_until(lambda: app.execute(PICTURE), timeout=60, message=f"the {name} picture")
                    app.execute(f"{LAST_ROW}.querySelector('[data-diagram-box]')"
                                ".closest('[data-testid=message]').scrollIntoView({block: 'start'});")
                    app.snapshot(artifact_path(f"chat-diagram-{name}-{theme}-{width}x{height}.png"))

    def test_light(self):
        self.screens("light")

    def test_dark(self):
        self.screens("dark")


if __name__ == "__main__":
    main()
