"""Claude Code runs seen from the real window: "claude:session-started", "claude:stream" and
"claude:session-ended" in the order the page receives them. First with the scripted stand-in
(tests/fixtures/fake_claude_stream), then once with the real Claude Code CLI from npm,
installed into a temporary prefix and run with the program's temporary HOME and no model
within reach: it still prints its init line, an assistant message and a result."""

import json
import os
import shutil
import stat
import subprocess
import tempfile
import time
import unittest

from lumivane_e2e import App, UserFolders, main, wait_until, web_processes

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE_CLAUDE = os.path.join(HERE, "..", "fixtures", "fake_claude_stream", "claude")
EVENTS = ("claude:session-started", "claude:stream", "claude:session-ended")
# Claude Code must reach nothing but its (unreachable) model address.
QUIET = {
    "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC": "1",
    "DISABLE_TELEMETRY": "1",
    "DISABLE_AUTOUPDATER": "1",
    "DISABLE_ERROR_REPORTING": "1",
}
CREDENTIALS = ("ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "CLAUDE_CODE_OAUTH_TOKEN", "AWS_BEARER_TOKEN_BEDROCK",
               "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_PROFILE")


def listen_in_order(app):
    """Collects the three events in one list, in the order the page receives them."""
    app.execute(
        """
        const names = arguments[0];
        if (!window.__claudeRun) {
          window.__claudeRun = [];
          for (const name of names) {
            window.__lumivane.listen(name, (m) => window.__claudeRun.push({ event: name, payload: m.payload }));
          }
        }
        """,
        list(EVENTS),
    )


def received(app):
    return app.execute("return window.__claudeRun || [];")


def wait_for_ends(app, count, timeout=60):
    return wait_until(
        lambda: (lambda got: got if sum(e["event"] == "claude:session-ended" for e in got) >= count else None)(received(app)),
        timeout=timeout,
        message=f"{count} claude:session-ended event(s)",
    )


def make_tool(app, software, tool_id):
    folder = os.path.join(app.folders.app_data, "workspaces", software, tool_id)
    os.makedirs(folder)
    return folder


def run_args(tool_id, folder, prompt):
    return {"workspaceId": tool_id, "projectPath": folder, "prompt": prompt}


class ScriptedClaudeTest(unittest.TestCase):
    def setUp(self):
        self.bin = tempfile.mkdtemp(prefix="lumivane-e2e-claude-")
        claude = os.path.join(self.bin, "claude")
        shutil.copyfile(FAKE_CLAUDE, claude)
        os.chmod(claude, stat.S_IRWXU)

    def tearDown(self):
        shutil.rmtree(self.bin, ignore_errors=True)

    def test_a_flood_reaches_the_listeners_once_each_in_order_a_frame_at_a_time(self):
        env = {"PATH": self.bin + os.pathsep + os.environ.get("PATH", "")}
        count = 3000
        with App(env=env) as app:
            self.assertIsNone(app.invoke("set_authentication_mode", {"mode": "byok"}))
            folder = make_tool(app, "blender", "e2e-flood")
            # Each listener call notes its event and the delivery it came with: the listeners
            # of one delivery all run in one script call, so a microtask marks its end.
            app.execute(
                """
                const f = (window.__flood = { got: [], deliveries: [], open: false });
                const note = (what) => {
                  if (!f.open) {
                    f.open = true;
                    f.deliveries.push(0);
                    queueMicrotask(() => { f.open = false; });
                  }
                  f.deliveries[f.deliveries.length - 1]++;
                  f.got.push(what);
                };
                window.__lumivane.listen("claude:session-started", () => note("started"));
                window.__lumivane.listen("claude:stream", (m) => note(m.payload.type === "result" ? m.payload.content : m.payload.type));
                window.__lumivane.listen("claude:session-ended", () => note("ended"));
                """
            )
            self.assertIsNone(app.invoke("execute_claude_code", run_args("e2e-flood", folder, f"scenario:numbered {count}")))
            wait_until(lambda: app.execute("return window.__flood.got.includes('ended');"), message="the run's end")
            got, deliveries = app.execute("return [window.__flood.got, window.__flood.deliveries];")
            self.assertEqual((got[0], got[-1]), ("started", "ended"))
            self.assertEqual([g for g in got if g.isdigit()], [str(i) for i in range(count)])
            # A flood is handed over a frame's worth at a time, never all at once: the first
            # delivery is sized before the page has said how long it takes, and the later ones
            # by the time it took.
            self.assertLessEqual(deliveries[0], 250, deliveries)
            self.assertLess(max(deliveries), count, deliveries)
            self.assertGreater(len(deliveries), 2, deliveries)
            self.assertEqual(sum(deliveries), len(got))

    def test_events_of_a_run_and_of_a_cancelled_run(self):
        env = {"PATH": self.bin + os.pathsep + os.environ.get("PATH", "")}
        with App(env=env) as app:
            self.assertIsNone(app.invoke("set_authentication_mode", {"mode": "byok"}))
            folder = make_tool(app, "blender", "e2e-tool")
            listen_in_order(app)

            # A prompt that looks like an option is still the prompt.
            self.assertIsNone(app.invoke("execute_claude_code", run_args("e2e-tool", folder, "-p make a cube")))
            got = wait_for_ends(app, 1)
            wait_until(lambda: any(e["payload"].get("type") == "result" for e in received(app)), message="the result")
            got = received(app)
            self.assertEqual(got[0], {"event": "claude:session-started",
                                      "payload": {"is_planning": False, "project_path": folder, "prompt": "-p make a cube"}})
            stream = [e["payload"] for e in got if e["event"] == "claude:stream"]
            self.assertEqual(stream[0]["type"], "session_info")
            self.assertEqual(stream[0]["project_id"], "e2e-tool")
            self.assertEqual(list(stream[0].keys()), ["type", "session_id", "project_id"])
            self.assertIn({"type": "text", "content": "echo: -p make a cube"}, stream)
            ends = [e for e in got if e["event"] == "claude:session-ended"]
            self.assertEqual(ends, [{"event": "claude:session-ended", "payload": {"exit_code": 0, "success": True}}])
            kinds = [e["payload"].get("type") if e["event"] == "claude:stream" else e["event"] for e in got]
            self.assertLess(kinds.index("result"), kinds.index("claude:session-ended"))

            # The session was remembered for the tool.
            session = wait_until(lambda: app.invoke("get_claude_session", {"toolId": "e2e-tool"}), message="the stored session")
            self.assertEqual(session, [stream[0]["session_id"], folder])

            # A cancelled run ends without an end event: the next run's end is the only new one.
            self.assertIsNone(app.invoke("execute_claude_planning", run_args("e2e-tool", folder, "scenario:sleep")))
            wait_until(lambda: sum(e["event"] == "claude:session-started" for e in received(app)) == 2, message="the second start")
            self.assertIsNone(app.invoke("cancel_claude_execution"))
            self.assertIsNone(app.invoke("execute_claude_planning", run_args("e2e-tool", folder, "scenario:plan-results")))
            got = wait_for_ends(app, 2)
            ends = [e["payload"] for e in got if e["event"] == "claude:session-ended"]
            self.assertEqual(ends[1], {"exit_code": 0, "result": "second plan", "success": True})

            outside = tempfile.mkdtemp(prefix="lumivane-e2e-outside-")
            try:
                self.assertTrue(app.rejection("execute_claude_code", run_args("e2e-tool", outside, "hi"))
                                .startswith("Invalid project path: "))
            finally:
                shutil.rmtree(outside, ignore_errors=True)


    def test_the_page_gives_memory_back_once_after_each_run(self):
        env = {"PATH": self.bin + os.pathsep + os.environ.get("PATH", "")}
        relieved = "The page rested after a run: its process gave back"
        with App(env=env) as app:
            # The web process runs the program's extension, written where the program keeps
            # its pages' data, alone in its folder.
            extension = os.path.join(app.folders.app_data, "webview", "extension", "lumivane-relief.so")
            self.assertEqual(os.listdir(os.path.dirname(extension)), ["lumivane-relief.so"])
            [web] = web_processes(app.process.pid)
            with open(f"/proc/{web}/maps", encoding="utf-8") as f:
                self.assertIn(extension, f.read())

            self.assertIsNone(app.invoke("set_authentication_mode", {"mode": "byok"}))
            folder = make_tool(app, "blender", "e2e-rest")
            listen_in_order(app)
            self.assertNotIn(relieved, app.log_text(), "no run, no relief")
            self.assertIsNone(app.invoke("execute_claude_code", run_args("e2e-rest", folder, "scenario:basic")))
            wait_for_ends(app, 1)
            app.wait_for_log(relieved, timeout=60)
            line = next(l for l in app.log_lines() if relieved in l)
            self.assertRegex(line, r"gave back \d+\.\d MiB \(private \d+\.\d -> \d+\.\d MiB\)")
            # A page at rest is not asked again: once per run, never as a recurring cost.
            time.sleep(5)
            self.assertEqual(app.log_text().count(relieved), 1)

            # A cancelled run owes one too.
            self.assertIsNone(app.invoke("execute_claude_code", run_args("e2e-rest", folder, "scenario:sleep")))
            wait_until(lambda: sum(e["event"] == "claude:session-started" for e in received(app)) == 2, message="the second start")
            self.assertIsNone(app.invoke("cancel_claude_execution"))
            wait_until(lambda: app.log_text().count(relieved) == 2, timeout=60, message="a second relief")
            time.sleep(5)
            self.assertEqual(app.log_text().count(relieved), 2)

    def test_a_run_silent_for_longer_than_the_rest_is_not_interrupted_by_the_relief(self):
        # The rest is shortened so that the second run's silence (a long tool call) outlasts it
        # four times over, and kept long enough that the follow-up starts within it on a busy
        # machine (a relief owed before the second start is answered, and logged, a moment
        # later, after that start's line).
        rest_ms, silence_s = 6000, 24
        env = {"PATH": self.bin + os.pathsep + os.environ.get("PATH", ""), "LUMIVANE_RELIEF_REST_MS": str(rest_ms)}
        relieved = "The page rested after a run: its process gave back"
        with App(env=env) as app:
            self.assertIsNone(app.invoke("set_authentication_mode", {"mode": "byok"}))
            folder = make_tool(app, "blender", "e2e-quiet")
            listen_in_order(app)
            # The next question follows the first run's end at once, well within the rest, as a
            # user's follow-up does: the first run's relief is still owed when the second begins.
            app.execute(
                """
                const [args] = arguments;
                let asked = false;
                window.__lumivane.listen("claude:session-ended", () => {
                  if (asked) return;
                  asked = true;
                  window.__lumivane.invoke("execute_claude_code", args)
                    .catch((e) => { window.__followUpFailed = String(e); });
                });
                """,
                run_args("e2e-quiet", folder, f"scenario:quiet {silence_s}"),
            )
            self.assertIsNone(app.invoke("execute_claude_code", run_args("e2e-quiet", folder, "scenario:basic")))
            wait_for_ends(app, 2, timeout=silence_s + 60)
            self.assertIsNone(app.execute("return window.__followUpFailed || null;"))
            app.wait_for_log(relieved, timeout=60)

            # In the log: each run's start and exit, and where the relief fell among them.
            marks = []
            for line in app.log_lines():
                if "Starting Claude Code generation for workspace: e2e-quiet" in line:
                    marks.append("start")
                elif "Claude process exited with status" in line:
                    marks.append("exit")
                elif relieved in line:
                    marks.append("relief")
            self.assertEqual(marks[:2], ["start", "exit"])
            self.assertNotEqual(marks[2], "relief", "the follow-up did not start within the rest; the test proves nothing")
            # Owed by both runs, given once, after the second ended: never inside it.
            self.assertEqual(marks, ["start", "exit", "start", "exit", "relief"])


class ExtensionFolderTest(unittest.TestCase):
    """The folder the web process extension is written to is the program's own: what the user
    keeps elsewhere, or put into it, is never removed."""

    FILE = "lumivane-relief.so"

    def start_with(self, arrange):
        """Starts the program on fresh folders after `arrange(extension_folder, user_folder)`;
        answers the extension folder, the user's folder, whether the web process loaded the
        extension from the folder, and the log."""
        folders = UserFolders()
        self.addCleanup(folders.remove)
        extension = os.path.join(folders.app_data, "webview", "extension")
        mine = os.path.join(folders.home, "my-folder")
        os.makedirs(os.path.dirname(extension), mode=0o700)
        os.makedirs(mine)
        with open(os.path.join(mine, "notes.txt"), "w") as f:
            f.write("the user's own\n")
        arrange(extension, mine)
        with App(folders=folders) as app:
            [web] = web_processes(app.process.pid)
            with open(f"/proc/{web}/maps", encoding="utf-8") as f:
                loaded = os.path.join(extension, self.FILE) in f.read()
            log = app.log_text()
        return extension, mine, loaded, log

    def test_a_link_in_its_place_is_replaced_and_what_it_points_at_is_left_alone(self):
        def linked(extension, mine):
            # A file of the extension's name there is the user's too: nothing is written through the link.
            with open(os.path.join(mine, self.FILE), "wb") as f:
                f.write(b"the user's copy")
            os.symlink(mine, extension)

        extension, mine, loaded, log = self.start_with(linked)
        self.assertEqual(sorted(os.listdir(mine)), sorted(["notes.txt", self.FILE]))
        with open(os.path.join(mine, self.FILE), "rb") as f:
            self.assertEqual(f.read(), b"the user's copy")
        self.assertFalse(os.path.islink(extension))
        self.assertEqual(os.listdir(extension), [self.FILE])
        self.assertTrue(loaded, "the extension loads from a folder of the program's own")
        self.assertIn(f"{extension} was a link", log)

    def test_only_the_programs_own_files_are_removed_from_it(self):
        leftover = "." + self.FILE + ".lumivane-tmp-Ab12Cd"

        def foreign(extension, mine):
            os.makedirs(extension, mode=0o700)
            with open(os.path.join(extension, leftover), "wb") as f:
                f.write(b"half a write")
            os.symlink(os.path.join(mine, "notes.txt"), os.path.join(extension, "notes-link"))
            # Written over, never through.
            os.symlink(os.path.join(mine, "notes.txt"), os.path.join(extension, self.FILE))
            with open(os.path.join(extension, "mine.txt"), "w") as f:
                f.write("put here by the user\n")

        extension, mine, loaded, log = self.start_with(foreign)
        self.assertEqual(os.listdir(mine), ["notes.txt"])
        with open(os.path.join(mine, "notes.txt")) as f:
            self.assertEqual(f.read(), "the user's own\n")
        self.assertFalse(os.path.islink(os.path.join(extension, self.FILE)))
        self.assertEqual(sorted(os.listdir(extension)), sorted(["mine.txt", "notes-link", self.FILE]))
        # The engine would load what is beside the extension: it is not pointed at this folder.
        self.assertFalse(loaded)
        self.assertIn("Pages will not give memory back after a run: ", log)
        self.assertIn("mine.txt, notes-link", log)

    def test_a_file_in_its_place_is_left_and_the_log_names_it(self):
        def a_file(extension, mine):
            with open(extension, "w") as f:
                f.write("the user's file\n")

        extension, mine, loaded, log = self.start_with(a_file)
        with open(extension) as f:
            self.assertEqual(f.read(), "the user's file\n")
        self.assertFalse(loaded)
        self.assertIn(f"Pages will not give memory back after a run: Failed to create {extension}: Not a directory",
                      log)


class WithRealClaudeCode(unittest.TestCase):
    """The real Claude Code for the class's tests (cls.bin holds its program): the one the
    set-up installed into the build folder (scripts/setup --tests), else one installed from
    npm into a scratch prefix; skipped where neither is possible."""

    @classmethod
    def setUpClass(cls):
        cls.prefix = cls.npm_home = None
        installed = os.path.join(os.environ.get("LUMIVANE_CLAUDE_CODE_DIR", ""), "node_modules", ".bin")
        if os.environ.get("LUMIVANE_CLAUDE_CODE_DIR") and os.access(os.path.join(installed, "claude"), os.X_OK):
            cls.bin = installed
            return
        if not shutil.which("npm"):
            raise unittest.SkipTest("npm is not installed")
        cls.prefix = tempfile.mkdtemp(prefix="lumivane-e2e-npm-")
        cls.npm_home = tempfile.mkdtemp(prefix="lumivane-e2e-npm-home-")
        env = dict(os.environ, HOME=cls.npm_home)
        # Keep the user's package cache: the temporary HOME must not mean a fresh download.
        env.setdefault("npm_config_cache", os.path.join(os.path.expanduser("~"), ".npm"))
        done = subprocess.run(["npm", "install", "--no-audit", "--no-fund", "--prefix", cls.prefix,
                               "@anthropic-ai/claude-code"], env=env, capture_output=True, text=True, timeout=600)
        if done.returncode != 0:
            raise AssertionError("npm could not install Claude Code:\n" + done.stdout + done.stderr)
        cls.bin = os.path.join(cls.prefix, "node_modules", ".bin")

    @classmethod
    def tearDownClass(cls):
        for folder in (cls.prefix, cls.npm_home):
            if folder:
                shutil.rmtree(folder, ignore_errors=True)


class RealClaudeCodeTest(WithRealClaudeCode):

    def test_real_claude_code_run_becomes_the_right_events(self):
        saved = {k: os.environ.pop(k) for k in CREDENTIALS if k in os.environ}
        try:
            env = dict(QUIET, PATH=self.bin + os.pathsep + os.environ.get("PATH", ""),
                       ANTHROPIC_BASE_URL="http://127.0.0.1:9")
            with App(env=env) as app:
                self.assertIsNone(app.invoke("set_authentication_mode", {"mode": "byok"}))
                folder = make_tool(app, "revit", "real-tool")
                listen_in_order(app)
                self.assertIsNone(app.invoke("execute_claude_code", run_args("real-tool", folder, "-make a wall")))
                got = wait_for_ends(app, 1, timeout=120)
                wait_until(lambda: any(e["payload"].get("type") == "result" for e in received(app)), timeout=30,
                           message="the result message")
                got = received(app)
                self.assertEqual(got[0]["event"], "claude:session-started")
                self.assertEqual(got[0]["payload"]["prompt"], "-make a wall")
                stream = [e["payload"] for e in got if e["event"] == "claude:stream"]
                types = [m["type"] for m in stream]
                self.assertEqual(types[0], "session_info")
                self.assertIn("text", types)
                self.assertIn("result", types)

                init = json.loads(next(m["content"] for m in stream if m["type"] == "raw" and '"subtype":"init"' in m["content"]))
                self.assertEqual(init["cwd"], folder)
                self.assertEqual(init["permissionMode"], "acceptEdits")
                self.assertIn("TodoWrite", init["tools"], "task lists must be available to the prompts")

                end = next(e["payload"] for e in got if e["event"] == "claude:session-ended")
                self.assertEqual(end["success"], end["exit_code"] == 0)
                kinds = [e["payload"].get("type") if e["event"] == "claude:stream" else e["event"] for e in got]
                self.assertLess(kinds.index("result"), kinds.index("claude:session-ended"))

                # The same tool again: Claude Code continues the session and takes this run's
                # system prompt (the option is known to this build).
                self.assertIsNone(app.invoke("execute_claude_code", run_args("real-tool", folder, "again")))
                got = wait_for_ends(app, 2, timeout=120)
                self.assertIn("Using --continue for same workspace: real-tool", app.log_text())
                errors = [e["payload"]["message"] for e in got if e["payload"].get("type") == "error"]
                self.assertFalse([m for m in errors if "unknown option" in m], errors)
                starts = [i for i, e in enumerate(got) if e["event"] == "claude:session-started"]
                second = [e["payload"].get("type") for e in got[starts[1]:] if e["event"] == "claude:stream"]
                self.assertIn("result", second + [m["payload"].get("type") for m in received(app)[len(got):]])
        finally:
            os.environ.update(saved)


if __name__ == "__main__":
    main()
