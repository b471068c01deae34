"""The chat's diagrams are laid out in a web process of their own and handed to the window as
an image: the drawing is well-formed XML an image can be read from, a diagram's own error or
size is answered, and a drawing past its time ends that process while the window answers on.
The chat's side of it (the image in a row, the source when refused) is in
test_chat_rendering.py."""

import os
import time
import unittest
import xml.etree.ElementTree as ET

from lumivane_e2e import App, main, wait_until, web_processes

FLOWCHART = "graph TD\nA[Start] --> B{Is it<br>ready?}\nB -->|Yes| C[Done]\nB -->|No| A"


class DiagramProcessTest(unittest.TestCase):
    def test_a_diagram_is_laid_out_in_a_process_of_its_own(self):
        with App() as app:
            app.wait_for_page()
            alone = set(web_processes(app.process.pid))
            for dark in (False, True):
                drawing = app.invoke("plugin:diagram|draw", {"source": FLOWCHART, "dark": dark})
                svg = ET.fromstring(drawing["svg"])
                self.assertEqual(svg.tag, "{http://www.w3.org/2000/svg}svg")
                self.assertEqual((float(svg.get("width")), float(svg.get("height"))),
                                 (drawing["width"], drawing["height"]))
                self.assertGreater(drawing["width"], 50)
                # The label's line break came through as XML, with its text.
                self.assertIn("Is it", drawing["svg"])
                self.assertNotIn("<script", drawing["svg"])
            # Laid out in another process: none of it in the window's document.
            self.assertTrue(set(web_processes(app.process.pid)) - alone, "no process of its own")
            self.assertFalse(app.execute("return !!document.querySelector('svg[aria-roledescription]');"))

            for args, expected in (
                ({"source": "graph TD\nA -->"}, "Parse error"),
                ({"source": "x" * 200_001}, "The diagram is too long to draw"),
                ({"dark": True}, "source"),
            ):
                with self.subTest(args=str(args)[:40]):
                    self.assertIn(expected, app.rejection("plugin:diagram|draw", args))
            # A diagram after a refused one is drawn.
            self.assertIn("<svg", app.invoke("plugin:diagram|draw", {"source": "pie\n\"a\": 1\n\"b\": 2"})["svg"])

    def test_a_drawing_past_its_time_ends_its_process_and_the_window_answers(self):
        with App(env={"LUMIVANE_DIAGRAM_TIME_MS": "1"}) as app:
            app.wait_for_page()
            alone = set(web_processes(app.process.pid))
            for _ in range(2):  # the second starts a new process and is answered too
                self.assertEqual(app.rejection("plugin:diagram|draw", {"source": FLOWCHART}),
                                 "The diagram took too long to draw")
            app.wait_for_log("The diagram process was ended: a diagram took too long to lay out")
            wait_until(lambda: set(web_processes(app.process.pid)) <= alone, timeout=10,
                       message="the diagram process gone")
            started = time.monotonic()
            self.assertEqual(app.execute("return 1 + 1;"), 2)
            self.assertLess(time.monotonic() - started, 5)


if __name__ == "__main__":
    main()
