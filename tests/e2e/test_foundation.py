"""The program as a user meets it: start, single instance, deep links, the page bridge,
logging and the rules on what may call the bridge."""

import http.server
import os
import re
import subprocess
import threading
import unittest

from lumivane_e2e import (EXE, App, UserFolders, artifact_path, main, screen, wait_for_link_handler, wait_until,
                          web_processes)
from lumivane_ui import make_tool

LINE = re.compile(r"^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[([^\]]+)\]\[([A-Z]+)\] (.*)$")


def records(app):
    """(target, level, message) of every record in the log file; continuation lines of a
    multi-line message are joined back on."""
    out = []
    for line in app.log_lines():
        m = LINE.match(line)
        if m:
            out.append(list(m.groups()))
        elif out:
            out[-1][2] += "\n" + line
    return [tuple(r) for r in out]


def messages(app):
    return [r[2] for r in records(app)]


def settled_screen():
    """The display's screen once it has stopped changing, and shows more than one colour; None
    when the display is not one this process started."""
    last = [None]
    if screen() is None:
        return None

    def still():
        now = screen()
        same = now == last[0] and len(set(now[2][i:i + 3] for i in range(0, len(now[2]), 4 * 997))) > 1
        last[0] = now
        return now if same else None
    return wait_until(still, interval=0.5, message="the screen to settle")


class StartTest(unittest.TestCase):
    def test_main_window_shows_the_page_with_the_configured_version(self):
        with App() as app:
            self.assertEqual(app.execute("return location.href"), "app://main/index.html")
            wait_until(lambda: "Lumivane" in app.execute("return document.body.innerText"), message="the page")
            self.assertEqual(app.invoke("plugin:app|version"), "0.2.2")
            self.assertEqual(app.invoke("plugin:os|platform"), "linux")
            rect = app.window_rect()
            self.assertEqual((rect["width"], rect["height"]), (800, 600))
            png = app.snapshot(artifact_path("main-window.png"))
            self.assertTrue(png.startswith(b"\x89PNG"))
            self.assertEqual(app.stop(), 0)

    def test_the_page_is_drawn_with_and_without_a_gpu(self):
        software = "pages are drawn in software"
        # A GL driver: Mesa's EGL and GLX front ends, its shared dispatch, its drivers and the
        # LLVM they run on.
        gl_driver = re.compile(r"lib(EGL|GLX)_mesa|libglapi|_dri\.so|libgallium|libLLVM")
        screens = {}
        for name, node in (("gpu", "renderD128"), ("software", None)):
            with self.subTest(name):
                folders = UserFolders()
                self.addCleanup(folders.remove)
                dri = os.path.join(folders.root, "dri")
                os.makedirs(dri)
                if node:
                    open(os.path.join(dri, node), "w").close()
                with App(env={"LUMIVANE_RENDER_NODES": dri}, folders=folders) as app:
                    app.wait_for_text("Installation Failed")
                    # The second picture is of a page at rest, which draws nothing by itself.
                    for shot in (f"main-window-{name}.png", None):
                        png = app.snapshot(artifact_path(shot) if shot else None)
                        self.assertTrue(png.startswith(b"\x89PNG"))
                    # What the window shows on the display, from outside the program.
                    screens[name] = settled_screen()
                    with open(f"/proc/{app.process.pid}/maps") as f:
                        drivers = {line.split()[-1] for line in f if gl_driver.search(line)}
                    if node:
                        # GTK's own GL driver is loaded where the GPU draws.
                        self.assertTrue(any("libGLX_mesa" in d for d in drivers), drivers)
                    else:
                        # Drawing in software, the web process draws and the main process
                        # keeps no GL driver at all.
                        self.assertEqual(drivers, set())
                    self.assertEqual(app.stop(), 0)
                    self.assertEqual(any(software in line for line in app.log_lines()), node is None)
        # Both show the same page on screen: text and colours where they are, whichever draws.
        if None in screens.values():
            self.skipTest("the display is not the test's own: the screens are not compared")
        (width, height, gpu), (_, _, soft) = screens["gpu"], screens["software"]
        differing = sum(1 for i in range(0, len(gpu), 4) if max(abs(gpu[i + c] - soft[i + c]) for c in range(3)) > 48)
        self.assertLess(differing, width * height // 200, "pixels that differ between the two screens")

    def test_what_the_page_let_go_of_is_freed_at_its_next_collection(self):
        # A graph the page kept through a collection, then let go of: the collections that
        # follow free it, as they would a young one. (Collecting only young objects, the page
        # kept it until its heap outgrew a bound, never reached at rest. The graph is small on
        # purpose: a large one outgrows that bound by itself.) How much the page must allocate
        # before the engine collects depends on the machine, so the page watches for the
        # collections themselves: one has run once an object made just before it, and held by
        # nothing, is gone.
        with App() as app:
            app.wait_for_text("Installation Failed")
            seen = app.execute_async("""
                const done = arguments[arguments.length - 1];
                const turn = () => new Promise((r) => setTimeout(r, 0));
                const until = Date.now() + 20000;
                // Makes garbage, turn by turn, until the next collection has run.
                const nextCollection = async () => {
                  const marker = new WeakRef({});
                  while (marker.deref() !== undefined) {
                    if (Date.now() > until) return false;
                    const garbage = [];
                    for (let i = 0; i < 16384; i++) garbage.push({ i });
                    await turn();
                  }
                  return true;
                };
                (async () => {
                  window.__graph = Array.from({ length: 5000 }, (_, i) => ({ i, text: "entry " + i }));
                  const ref = new WeakRef(window.__graph);
                  if (!(await nextCollection())) return done("no collection");
                  const kept = ref.deref() !== undefined;
                  delete window.__graph;
                  // The second collection is allowed for a stray copy of the graph's address on
                  // the stack, which the engine takes for a reference once.
                  for (let n = 1; n <= 2; n++) {
                    if (!(await nextCollection())) return done("no collection");
                    if (ref.deref() === undefined) return done([kept, n]);
                  }
                  done([kept, "kept through 2 collections"]);
                })();
            """)
            self.assertIn(seen, ([True, 1], [True, 2]))

    def test_the_git_library_is_loaded_only_once_a_version_count_needs_it(self):
        folders = UserFolders()
        self.addCleanup(folders.remove)
        folder = make_tool(folders.app_data)
        git = ["git", "-C", folder, "-c", "user.name=T", "-c", "user.email=t@example.com"]
        subprocess.run(git + ["init", "-q"], check=True)
        subprocess.run(git + ["add", "-A"], check=True)
        subprocess.run(git + ["commit", "-q", "-m", "Tool created"], check=True)

        def git_library_loaded():
            with open(f"/proc/{app.process.pid}/maps") as f:
                return "libgit2" in f.read()

        with App(folders=folders) as app:
            app.wait_for_text("Installation Failed")
            self.assertFalse(git_library_loaded())
            self.assertEqual(app.invoke("load_all_tools")[0][1]["version"], 1)
            self.assertTrue(git_library_loaded())

    def test_files_of_the_app_origin_carry_their_content_type_and_the_policy(self):
        with App() as app:
            wait_until(lambda: "Lumivane" in app.execute("return document.body.innerText"), message="the page")
            script = app.execute("return document.querySelector('script[src]').src")
            style = app.execute("return document.querySelector('link[rel=stylesheet]').href")
            cases = [
                ("/index.html", "text/html"),
                ("/settings.html", "text/html"),
                ("/", "text/html"),
                ("/settings", "text/html"),
                ("/a/route/of/the/page", "text/html"),
                (script, "text/javascript"),
                (style, "text/css"),
            ]
            heads = app.execute_async(
                """
                const [urls, done] = arguments;
                Promise.all(urls.map((u) => fetch(u).then((r) => [r.status, r.headers.get("content-type"),
                                                                 r.headers.get("content-security-policy")])))
                  .then(done, (e) => done(String(e)));
                """,
                [url for url, _ in cases])
            self.assertIsInstance(heads, list, heads)
            for (url, content_type), (status, got_type, policy) in zip(cases, heads):
                with self.subTest(url):
                    self.assertEqual(status, 200)
                    self.assertEqual(got_type, content_type)
                    self.assertIn("default-src", policy or "")

    def test_engine_settings_the_user_made_stay(self):
        # The program's settings of the page's script engine give way to the user's own.
        users = {"JSC_useGenerationalGC": "true", "JSC_useFTLJIT": "true"}
        with App(env=users) as app:
            web = web_processes(app.process.pid)
            self.assertEqual(len(web), 1)
            with open(f"/proc/{web[0]}/environ") as f:
                engine = {e for e in f.read().split("\0") if e.split("=")[0] in users}
            self.assertEqual(engine, {f"{k}={v}" for k, v in users.items()})

    def test_window_cannot_be_made_smaller_than_800_by_600(self):
        with App() as app:
            app.window_rect({"width": 400, "height": 300})
            rect = app.window_rect()
            self.assertGreaterEqual(rect["width"], 800)
            self.assertGreaterEqual(rect["height"], 600)

    def test_start_up_lines_once_in_order(self):
        cases = [
            ({}, "API base URL: https://api.lumivane.example/prod"),
            ({"API_BASE_URL": ""}, "API base URL: "),
            ({"API_BASE_URL": "http://127.0.0.1:9/x/"}, "API base URL: http://127.0.0.1:9/x/"),
        ]
        for env, api_line in cases:
            with self.subTest(env=env), App(env=env) as app:
                wait_until(lambda: any(m.startswith("Update endpoint: ") for m in messages(app)), message="start lines")
                start = [r for r in records(app) if r[0] == "lumivane_lib" and r[1] == "INFO"][:3]
                self.assertEqual(
                    [r[2] for r in start],
                    ["Starting Lumivane in Production environment", api_line,
                     "Update endpoint: https://updates.lumivane.example/latest.json"],
                )
                self.assertEqual(sum(m.startswith("Starting Lumivane") for m in messages(app)), 1)

    def test_url_scheme_is_registered_with_the_desktop(self):
        with App() as app:
            entry = os.path.join(app.folders.data, "applications", "com.lumivane.desktop")
            wait_until(lambda: os.path.exists(entry), message="desktop entry")
            with open(entry) as f:
                text = f.read()
            self.assertIn("MimeType=x-scheme-handler/lumivane;", text)
            self.assertRegex(text, r"\nExec=/\S*lumivane %u\n")
            wait_for_link_handler(app)


class SecondStartTest(unittest.TestCase):
    def test_sign_in_link_is_handed_to_the_running_instance(self):
        with App() as app:
            app.listen("deep-link-received")
            link = "lumivane://auth/callback?code=x"
            second = app.second_instance(link)
            self.assertEqual(second.returncode, 0, second.stderr)
            self.assertEqual(app.wait_for_events("deep-link-received"), [link])
            app.wait_for_log("Single instance received deep link: ")
            self.assertIn("Single instance received deep link: lumivane://auth/callback?code=<redacted>", messages(app))
            self.assertNotIn("code=x", app.log_text())
            # The hand-over made no window of its own and the program goes on.
            self.assertEqual(len(app.window_handles()), 1)
            self.assertEqual(app.invoke("plugin:app|version"), "0.2.2")

    def test_only_scheme_arguments_are_forwarded_in_order(self):
        with App() as app:
            app.listen("deep-link-received")
            args = ["lumivane://a?x=1|y", "--flag", "Lumivane://b", "lumivane:/c", "lumivane://", "lumivane://d"]
            self.assertEqual(app.second_instance(*args).returncode, 0)
            want = ["lumivane://a?x=1|y", "Lumivane://b", "lumivane://", "lumivane://d"]
            self.assertEqual(app.wait_for_events("deep-link-received", 4), want)
            # A start without arguments only focuses the window.
            self.assertEqual(app.second_instance().returncode, 0)
            self.assertEqual(app.second_instance("lumivane://e").returncode, 0)
            self.assertEqual(app.wait_for_events("deep-link-received", 5), want + ["lumivane://e"])
            logged = [m for m in messages(app) if m.startswith("Single instance received deep link: ")]
            self.assertEqual(logged, [
                "Single instance received deep link: lumivane://a?x=<redacted>",
                "Single instance received deep link: Lumivane://b",
                "Single instance received deep link: lumivane://",
                "Single instance received deep link: lumivane://d",
                "Single instance received deep link: lumivane://e",
            ])

    def test_link_of_the_first_start_is_read_from_the_deep_link_service(self):
        link = "lumivane://error?tool=t1&error=boom"
        with App(args=[link]) as app:
            app.listen("deep-link-received")
            self.assertEqual(app.invoke("plugin:deep-link|get_current"), [link])
            # Delivered once, by the service, never also as an event.
            app.second_instance("lumivane://after")
            self.assertEqual(app.wait_for_events("deep-link-received"), ["lumivane://after"])
        with App() as app:
            self.assertIsNone(app.invoke("plugin:deep-link|get_current"))


class PageApiTest(unittest.TestCase):
    """Each test starts a program of its own (one per D-Bus session at a time)."""

    def test_a_page_that_replaces_globals_never_sees_the_window_token(self):
        with App() as app:
            got = app.execute_async(
                """
                const done = arguments[0];
                const seen = [];
                const realStringify = JSON.stringify, realString = window.String, realGet = Map.prototype.get;
                let inside = false;
                const note = (v) => {
                  if (inside) return;
                  inside = true;
                  try {
                    seen.push(typeof v === "object" && v ? Object.keys(v).map((k) => k + "=" + v[k]).join(",") : "" + v);
                  } finally {
                    inside = false;
                  }
                };
                JSON.stringify = function (v, ...rest) { note(v); return realStringify.call(JSON, v, ...rest); };
                window.String = function (v) { note(v); return realString(v); };
                Map.prototype.get = function (k) { note(k); return realGet.call(this, k); };
                Object.defineProperty(Object.prototype, "toJSON", {
                  configurable: true, writable: true, value: function () { note(this); return this; } });
                const api = window.__lumivane;
                const off = api.listen("some-event", () => {});
                Promise.all([api.invoke("plugin:app|version"), api.invoke("plugin:os|platform", { a: { b: 1 } })])
                  .then((answers) => {
                    off();
                    delete Object.prototype.toJSON;
                    JSON.stringify = realStringify;
                    window.String = realString;
                    Map.prototype.get = realGet;
                    done({ answers, seen });
                  });
                """
            )
        self.assertEqual(got["answers"], ["0.2.2", "linux"])
        self.assertTrue(got["seen"], "the page's replacements ran")
        for text in got["seen"]:
            self.assertNotRegex(text, r"[0-9a-f]{48}")

    def test_open_dialogs_hold_no_thread_each(self):
        def threads(pid):
            return len(os.listdir(f"/proc/{pid}/task"))

        with App() as app:
            path = ".lumivane-store.json"
            self.assertIsNone(app.invoke("plugin:store|load", {"path": path}))
            before = threads(app.process.pid)
            app.execute(
                """
                for (let i = 0; i < 30; i++) {
                  window.__lumivane.invoke("plugin:dialog|message", { message: "m" + i }).catch(() => {});
                }
                """
            )
            # Messages are handled in order: these answers come after all thirty dialogs are up.
            self.assertEqual(app.invoke("plugin:app|version"), "0.2.2")
            for _ in range(3):
                self.assertIsNone(app.invoke("plugin:store|get", {"path": path, "key": "theme"}))
            self.assertLess(threads(app.process.pid) - before, 10)
            self.assertEqual(app.stop(), 0)


class BridgeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = App().start()

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()
        cls.app.folders.remove()

    def test_unknown_names_and_bad_arguments_answer_the_exact_texts(self):
        cases = [
            ("Log_to_terminal", {}, "Command Log_to_terminal not found"),
            ("log_to_terminal ", {}, "Command log_to_terminal  not found"),
            ("log_to_termina", {}, "Command log_to_termina not found"),
            ("plugin:nothing|here", {}, "Command plugin:nothing|here not allowed by ACL"),
            ("plugin:fs|write_file", {}, "Command plugin:fs|write_file not found"),
            ("log_to_terminal", {},
             "invalid args `log` for command `log_to_terminal`: command log_to_terminal missing required key log"),
            ("log_to_terminal", {"log": {"level": "info", "category": "c"}},
             "invalid args `log` for command `log_to_terminal`: missing field `message`"),
            ("log_to_terminal", {"log": {"level": "info", "category": "c", "message": None}},
             "invalid args `log` for command `log_to_terminal`: invalid type: null, expected a string"),
            ("plugin:store|get", {"key": "theme"},
             "invalid args `path` for command `plugin:store|get`: command plugin:store|get missing required key path"),
        ]
        for name, args, text in cases:
            with self.subTest(name=name, args=args):
                self.assertEqual(self.app.rejection(name, args), text)

    def test_log_to_terminal_writes_the_page_record(self):
        cases = [
            ({"level": "warn", "category": "UI", "message": "plain"}, "WARN", "[UI] plain "),
            ({"level": "error", "category": "UI", "message": "null details", "details": None}, "ERROR",
             "[UI] null details "),
            ({"level": "Error", "category": "UI", "message": "capital"}, "INFO", "[UI] capital "),
            ({"level": "info", "category": "UI", "message": "details", "details": {"b": 1, "a": [2]}}, "INFO",
             '[UI] details  | Details: {\n  "a": [\n    2\n  ],\n  "b": 1\n}'),
            (["debug", "ARR", "array form", None], "INFO", "[ARR] array form "),
        ]
        for log, level, text in cases:
            with self.subTest(log=log):
                self.assertIsNone(self.app.invoke("log_to_terminal", {"log": log}))
                self.assertIn(("lumivane_lib::logger", level, text), records(self.app))

    def test_log_records_reach_a_page_that_listens_in_order(self):
        self.app.listen("log://log")
        self.app.execute_async(
            """
            const done = arguments[0];
            Promise.all([1, 2, 3, 4, 5].map((i) => window.__lumivane.invoke('log_to_terminal',
                { log: { level: 'info', category: 'ORDER', message: 'n' + i } }))).then(() => done(null));
            """
        )
        got = wait_until(
            lambda: (lambda l: l if len(l) >= 5 else None)(
                [p for p in self.app.events("log://log") if "[ORDER]" in p["message"]]),
            message="log events")
        self.assertEqual([p["message"].split("] ")[-1] for p in got], ["n1 ", "n2 ", "n3 ", "n4 ", "n5 "])
        self.assertTrue(all(p["level"] == 3 for p in got))

    def test_store_service_opens_only_the_store_and_only_page_keys(self):
        app = self.app
        path = ".lumivane-store.json"
        self.assertIsNone(app.invoke("plugin:store|load", {"path": path}))
        self.assertIsNone(app.invoke("plugin:store|set", {"path": path, "key": "toolStates",
                                                          "value": {"t1": {"isEnabled": False}}}))
        self.assertEqual(app.invoke("plugin:store|get", {"path": path, "key": "toolStates"}),
                         {"t1": {"isEnabled": False}})
        self.assertIsNone(app.invoke("plugin:store|get", {"path": path, "key": "absent"}))
        self.assertIsNone(app.invoke("plugin:store|save", {"path": path}))
        with open(app.folders.store_file) as f:
            self.assertIn('"isEnabled": false', f.read())
        self.assertEqual(app.rejection("plugin:store|set", {"path": path, "key": "settings", "value": {}}),
                         "Store key settings is read-only to pages")
        self.assertEqual(app.rejection("plugin:store|load", {"path": "../other.json"}),
                         "Store ../other.json not allowed")

    def test_opener_refuses_anything_but_web_mail_and_phone_links(self):
        for url in ["file:///etc/passwd", "javascript:alert(1)", "lumivane://auth", "/usr/bin/xterm"]:
            with self.subTest(url=url):
                self.assertEqual(self.app.rejection("plugin:opener|open_url", {"url": url}),
                                 f"Not allowed to open url {url}")

    def test_frame_of_another_origin_cannot_call_the_bridge(self):
        reply = self.app.execute_in_foreign_frame(
            """
            const done = arguments[0];
            const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lumivane;
            if (!h) { done({ api: !!window.__lumivane, bridge: false }); return; }
            h.postMessage(JSON.stringify({ cmd: 'log_to_terminal', token: 'guess',
                args: { log: { level: 'info', category: 'FRAME', message: 'from frame' } } }))
              .then((v) => done({ api: !!window.__lumivane, answer: v }),
                    (e) => done({ api: !!window.__lumivane, refused: String(e) }));
            """
        )
        self.assertFalse(reply["api"])
        self.assertEqual(reply.get("answer"), '{"ok":false,"error":"Origin not allowed"}')
        self.assertNotIn("[FRAME]", self.app.log_text())

    def test_navigation_to_another_origin_is_refused(self):
        hits = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                hits.append(self.path)
                self.send_response(200)
                self.end_headers()
                self.wfile.write(b"<script>window.__lumivane && window.__lumivane.invoke('plugin:app|version')</script>")

            def log_message(self, *a):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            port = server.server_address[1]
            self.app.execute("window.__marker = 1; location.href = arguments[0];", f"http://127.0.0.1:{port}/x?secret=1")
            self.app.wait_for_log(f"Blocked navigation of window main to http://127.0.0.1:{port}")
            self.assertEqual(self.app.execute("return [location.href, window.__marker]"), ["app://main/index.html", 1])
            self.assertEqual(hits, [])
            self.assertNotIn("secret", self.app.log_text())
        finally:
            server.shutdown()
            server.server_close()


class OpenerTest(unittest.TestCase):
    """Links leave the program through the desktop's default handlers (a recorder here)."""

    def setUp(self):
        self.folders = UserFolders()
        # Claude Code is found, so no install overlay covers the link this test clicks.
        self.folders.claude_on_path()
        self.opened_urls = self.folders.record_opened_links("https", "mailto")

    def tearDown(self):
        self.folders.remove()


    def test_open_url_and_a_followed_web_link_use_the_default_handler(self):
        with App(folders=self.folders) as app:
            self.assertIsNone(app.invoke("plugin:opener|open_url", {"url": "mailto:someone@example.com"}))
            wait_until(lambda: self.opened_urls() == ["mailto:someone@example.com"], message="the mail link")
            app.execute(
                """
                const a = document.createElement('a');
                a.id = 'external'; a.href = 'https://example.com/docs?x=1'; a.target = '_blank';
                a.textContent = 'docs'; a.style = 'position:fixed;top:0;left:0;padding:20px';
                document.body.appendChild(a);
                """
            )
            element = app._request("POST", f"/session/{app.session}/element",
                                   {"using": "css selector", "value": "#external"})
            element_id = next(iter(element.values()))
            app._request("POST", f"/session/{app.session}/element/{element_id}/click", {})
            wait_until(lambda: "https://example.com/docs?x=1" in self.opened_urls(), message="the followed link")
            # The page itself stays where it was, and no window was added.
            self.assertEqual(app.execute("return location.href"), "app://main/index.html")
            self.assertEqual(len(app.window_handles()), 1)
            # The settings meant for the page's script engine went to the web process alone,
            # not to the browser the program started later.
            engine = {"JSC_useGenerationalGC=false"}
            web = web_processes(app.process.pid)
            self.assertEqual(len(web), 1)
            with open(f"/proc/{web[0]}/environ") as f:
                web_env = set(f.read().split("\0"))
            self.assertLessEqual(engine, web_env)
            with open(os.path.join(self.folders.root, "opened.txt.env")) as f:
                handed = {line.split("=")[0] for line in f.read().splitlines()}
            self.assertFalse(handed & {e.split("=")[0] for e in engine})
            # The library the program searches first, the web process searches first too; what
            # the program starts later gets no preload of it.
            first = os.environ.get("LUMIVANE_SEARCH_FIRST", "")
            if first:
                dynamic = subprocess.run(["readelf", "-d", EXE], capture_output=True, text=True, check=True).stdout
                needed = [line for line in dynamic.splitlines() if "(NEEDED)" in line]
                self.assertIn(f"[{first}]", needed[0])
                self.assertIn(f"LD_PRELOAD={first}", web_env)
                self.assertNotIn("LD_PRELOAD", handed)


class LogFileTest(unittest.TestCase):
    def test_log_file_over_the_limit_is_replaced_at_start(self):
        cases = [(40001, False), (40000, True)]
        for size, kept in cases:
            with self.subTest(size=size):
                folders = UserFolders()
                try:
                    os.makedirs(os.path.dirname(folders.log_file))
                    with open(folders.log_file, "w") as f:
                        f.write("x" * (size - 1) + "\n")
                    with App(folders=folders) as app:
                        app.wait_for_log("Starting Lumivane")
                        text = app.log_text()
                        self.assertEqual(text.startswith("x" * (size - 1) + "\n"), kept)
                        self.assertEqual(text.count("Starting Lumivane"), 1)
                finally:
                    folders.remove()


if __name__ == "__main__":
    main()
