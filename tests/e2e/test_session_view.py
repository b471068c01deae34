"""The session view in the real window, driven like a user, with a scripted Claude Code
(tests/fixtures/fake_claude_session) in byok mode: pick Blender, "Plan", the plan card,
"Execute Plan", the tool written by the script is read back, saved under the name from its
metadata and listed; a run that cannot start shows its classified notice; a run that
complains on standard error shows the complaint; an "error" link prepares a fix request.
Screenshots of the chat (Markdown with a table, code, a formula and a diagram; the task
list; the plan card) in the light and the dark theme at 800x600."""

import base64
import json
import os
import shutil
import stat
import tempfile
import unittest
import urllib.parse

from lumivane_e2e import App, WebDriverError, artifact_path, main, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE_CLAUDE = os.path.join(HERE, "..", "fixtures", "fake_claude_session", "claude")
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


# ---- driving the page like a user ----

def find_all(app, css):
    return [e[ELEMENT] for e in app._request("POST", f"/session/{app.session}/elements",
                                            {"using": "css selector", "value": css})]


def wait_for(app, css, message=None, timeout=30):
    return wait_until(lambda: (find_all(app, css) or [None])[0], timeout=timeout, message=message or css)


def click(app, element):
    app.click_element(element)


def type_text(app, element, value):
    # A line break is typed as the Enter key, which adds one in a text box.
    app._request("POST", f"/session/{app.session}/element/{element}/value", {"text": value.replace("\n", "\ue007")})


def text_of(app, element):
    return app._request("GET", f"/session/{app.session}/element/{element}/text")


def page_text(app):
    return app.execute("return document.body.innerText;")


def wait_for_text(app, value, timeout=30):
    return wait_until(lambda: value in page_text(app), timeout=timeout, message=f"the text {value!r}")


def button(app, label):
    """The first visible button whose text or aria-label is label."""
    def look():
        try:
            for b in find_all(app, "button"):
                if app.execute("const e = arguments[0]; return e.offsetParent !== null && !e.disabled && (e."
                               "textContent.trim() === arguments[1] || e.getAttribute('aria-label') === arguments[1]);",
                               {ELEMENT: b}, label):
                    return b
        except WebDriverError:
            pass  # the page re-rendered under our feet: look again
        return None
    return wait_until(look, message=f"the button {label!r}")


def diagram_drawn(app):
    """The plan's Mermaid diagram is drawn: its picture, read."""
    return app.execute("return [...document.querySelectorAll('[data-testid=plan-card] img[data-diagram=drawn]')]"
                       ".some((i) => i.complete && i.naturalWidth > 0 && i.src.startsWith('data:image/png;'));")


def show_diagram(app):
    """Scrolls the plan's diagram into view, where it is drawn, and waits for the drawing."""
    block = wait_for(app, "[data-testid=plan-card] [data-streamdown=mermaid-block]", message="the diagram's block")
    app.execute("arguments[0].scrollIntoView({block: 'center'});", {ELEMENT: block})
    wait_until(lambda: diagram_drawn(app), message="the plan's diagram")


def input_value(app):
    return app.execute("return document.querySelector('[data-testid=message-input]').value;")


def byok_badge(app):
    return app.execute("const b = document.querySelector('[data-testid=byok-badge]');"
                       "return b && b.offsetParent !== null ? b.textContent.trim() : null;")


def title(app):
    return app.execute("const t = document.querySelector('[data-testid=tool-title]'); return t && t.textContent;")


def chat_texts(app):
    return app.execute("return [...document.querySelectorAll('[data-testid=message]')].map(e => "
                       "[e.dataset.role, e.querySelector('[data-testid=message-content]').innerText.trim()]);")


def open_session_view(app):
    click(app, button(app, "Generate"))
    wait_for(app, "[data-testid=software-picker]")


def send(app, words, mode):
    box = wait_for(app, "[data-testid=message-input]")
    type_text(app, box, words)
    click(app, wait_for(app, f"[data-testid={mode}-button]:not([disabled])"))


def edit_from_my_tools(app, name):
    """My Tools, then the tool card's "Edit Tool"; waits for the tool's title."""
    click(app, button(app, "My Tools"))
    card = ("const c = [...document.querySelectorAll('[data-testid=tool-card]')].find((c) => c.innerText.includes("
            "arguments[0])); if (!c) return null;")
    # A returning user's list is read as the page starts: a tool this test saved through the
    # bridge since is listed once the page reads the list again.
    try:
        wait_until(lambda: app.execute(card + "return true;", name), timeout=3, message=f"{name}'s card")
    except AssertionError:
        app.reload_page()
        click(app, button(app, "My Tools"))
    click(app, wait_until(lambda: app.execute(card + "return c.querySelector(\"[aria-label='Tool actions']\");", name),
                          message=f"{name}'s actions")[ELEMENT])
    click(app, wait_until(lambda: app.execute(card + "return [...c.querySelectorAll('button')].find((b) => "
                                                     "b.textContent.trim() === 'Edit Tool') || null;", name),
                          message=f"{name}'s Edit Tool")[ELEMENT])
    wait_until(lambda: title(app) == name, message=f"{name} opened")


def saved_tool(app, name, backups=False):
    """A saved Blender tool named `name`, with its backups on when asked; answers its folder id."""
    folder = app.invoke("create_tool_workspace", {"softwareType": "blender"})["id"]
    app.invoke("save_tool", {"workspaceId": folder, "tool": {
        "id": folder, "name": name, "softwareType": "blender", "code": f"print({name!r})\n",
        "createdAt": 1, "version": 1, "description": f"{name}'s own", "workspaceId": folder}})
    if backups:
        app.invoke("init_git_repository", {"toolId": folder})
    return folder


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


ID_TOKEN = ".".join([b64url(b'{"alg":"none"}'),
                     b64url(json.dumps({"sub": "user-e2e", "email": "ada@example.test", "name": "Ada Lovelace",
                                        "given_name": "Ada", "family_name": "Lovelace"}).encode()),
                     "signature-not-checked"])


def signed_in(app, mode="byok"):
    """The page as a signed-in user in the given access mode sees it, past the first-run
    questions. No refresh token is stored: nothing asks the sign-in service."""
    app.invoke("set_authentication_mode", {"mode": mode})
    app.invoke("set_analytics_consent", {"enabled": False})
    app.execute("localStorage.setItem('auth_tokens', JSON.stringify({access_token: 'AT-e2e', id_token: arguments[0]}));",
                ID_TOKEN)
    app.reload_page()


def fake_claude_dir(program=FAKE_CLAUDE):
    """A new folder holding `program` as its `claude`."""
    folder = tempfile.mkdtemp(prefix="lumivane-e2e-claude-")
    claude = os.path.join(folder, "claude")
    shutil.copyfile(program, claude)
    os.chmod(claude, stat.S_IRWXU)
    return folder


def claude_env(folder, theme="light", api_key=True):
    """The environment of a window whose `claude` is the scripted one in `folder` (signed in to
    Claude Code through an API key unless told otherwise)."""
    env = {"PATH": folder + os.pathsep + os.environ.get("PATH", "")}
    if api_key:
        env["ANTHROPIC_API_KEY"] = "sk-e2e-unused"
    if theme == "dark":
        env["GTK_THEME"] = "Adwaita:dark"
    return env


def runs(record):
    try:
        with open(os.path.join(record, "runs.jsonl")) as f:
            return [json.loads(line) for line in f]
    except FileNotFoundError:
        return []


class SessionViewTest(unittest.TestCase):
    def setUp(self):
        self.bin = fake_claude_dir()
        self.record = tempfile.mkdtemp(prefix="lumivane-e2e-record-")
        self.env = {"PATH": self.bin + os.pathsep + os.environ.get("PATH", ""),
                    "FAKE_CLAUDE_RECORD": self.record,
                    # Claude Code counts as signed in: no byok notice in the chat.
                    "ANTHROPIC_API_KEY": "sk-e2e-unused"}

    def tearDown(self):
        shutil.rmtree(self.bin, ignore_errors=True)
        shutil.rmtree(self.record, ignore_errors=True)

    def test_plan_execute_and_save(self):
        with App(env=self.env) as app:
            signed_in(app)
            # The Markdown renderer and its plug-ins are fetched on first use, not at start.
            loaded = lambda: app.execute("return performance.getEntriesByType('resource').map(e => e.name).join(' ');")
            for heavy in ("MarkdownRenderer", "katex", "mermaid"):
                self.assertNotIn(heavy, loaded())
            open_session_view(app)
            click(app, wait_for(app, "[data-testid=pick-blender]"))
            wait_until(lambda: title(app) == "New Blender Tool", message="the new tool's title")
            wait_until(lambda: byok_badge(app) == "BYOK", message="the BYOK badge")
            send(app, "Make a cube maker\nwith a name", "plan")

            card = wait_for(app, "[data-testid=plan-card]", timeout=60)
            self.assertIn("📋 Plan Ready", text_of(app, card))
            # The plan's Markdown: a table, a formula and a diagram, rendered.
            wait_until(lambda: find_all(app, "[data-testid=plan-content] table"), message="the plan's table")
            wait_until(lambda: find_all(app, "[data-testid=plan-content] .katex"), message="the plan's formula")
            show_diagram(app)

            first = runs(self.record)[0]
            self.assertIn("--permission-mode", first["argv"])
            self.assertEqual(first["argv"][first["argv"].index("--permission-mode") + 1], "plan")
            self.assertTrue(first["prompt"].startswith("Generate a blender tool:\n\nMake a cube maker\nwith a name\n\n"
                                                       "IMPORTANT: Do not provide any preamble"), first["prompt"])
            self.assertTrue(first["prompt"].endswith("Create tool.py using Write tool.\nBlender specifics: Define main() "
                                                     "or execute() function. Don't clear existing objects unless "
                                                     "requested. No wrapper functions."), first["prompt"])
            self.assertEqual(chat_texts(app)[0][0], "user")

            click(app, wait_for(app, "[data-testid=execute-plan]"))
            wait_for_text(app, '✅ Tool "Cube Maker" saved successfully', timeout=60)
            wait_until(lambda: title(app) == "Cube Maker", message="the title from the tool's metadata")
            chat = chat_texts(app)
            roles_and_starts = [(role, text.split("\n")[0]) for role, text in chat]
            self.assertIn(("user", "Execute the plan"), roles_and_starts)
            self.assertIn(("assistant", "📋 Implementation Plan"), roles_and_starts)
            self.assertLess(roles_and_starts.index(("user", "Execute the plan")),
                            roles_and_starts.index(("assistant", "📋 Implementation Plan")))
            self.assertIn(("assistant", "Created Cube Maker: it adds a 2 m cube at the 3D cursor."), roles_and_starts)
            self.assertFalse(find_all(app, "[data-testid=plan-card]"))

            second = runs(self.record)[1]
            self.assertNotIn("plan", second["argv"][second["argv"].index("--permission-mode") + 1:][:1])
            self.assertIn("Execute the plan", second["prompt"])

            tools = app.invoke("load_all_tools")
            self.assertEqual(len(tools), 1)
            folder_id, tool = tools[0]
            self.assertEqual((tool["name"], tool["description"], tool["softwareType"]),
                             ("Cube Maker", "Adds a 2 m cube at the 3D cursor", "blender"))
            self.assertTrue(tool["enabled"])
            tool_file = os.path.join(app.folders.app_data, "workspaces", "blender", folder_id, "tool.py")
            with open(tool_file) as f:
                self.assertIn("bpy.ops.mesh.primitive_cube_add(size=2)", f.read())

            # An "error" link for the tool that is open only fills the input; nothing is sent.
            report = "Traceback (most recent call last):\n  NameError: name 'cube' is not defined"
            link = "lumivane://error?" + urllib.parse.urlencode({"tool": folder_id, "error": report})
            # (Entries are compared by role and first line: a diagram may finish drawing meanwhile.)
            heads = lambda: [(role, text.split("\n")[0]) for role, text in chat_texts(app)]
            chat_before = heads()
            self.assertEqual(app.second_instance(link).returncode, 0)
            wait_until(lambda: input_value(app) == "Fix this error:\n\n" + report, message="the prepared request")
            self.assertEqual(heads(), chat_before)
            self.assertEqual(len(runs(self.record)), 2)

            # From another view the link opens the tool afresh: an empty chat, the tool's name,
            # the same prepared request, and still nothing sent.
            click(app, button(app, "My Tools"))
            wait_until(lambda: not find_all(app, "[data-testid=generate-view]"), message="my tools")
            self.assertEqual(app.second_instance(link).returncode, 0)
            wait_until(lambda: title(app) == "Cube Maker" and input_value(app) == "Fix this error:\n\n" + report,
                       message="the tool opened with the prepared request")
            self.assertEqual(chat_texts(app), [])
            self.assertIn("What would you like to change or add to Cube Maker?", page_text(app))
            self.assertEqual(len(runs(self.record)), 2)
            app.snapshot(artifact_path("session-error-link.png"))

    def test_byok_badge_follows_the_access_mode(self):
        with App(env=self.env) as app:
            signed_in(app, mode="managed")
            open_session_view(app)
            click(app, wait_for(app, "[data-testid=pick-revit]"))
            wait_until(lambda: title(app) == "New Revit Tool", message="the new tool's title")
            self.assertIsNone(byok_badge(app))
            # The settings window stores the other mode; the session view shows it when next opened.
            app.invoke("set_authentication_mode", {"mode": "byok"})
            click(app, button(app, "My Tools"))
            wait_until(lambda: not find_all(app, "[data-testid=generate-view]"), message="my tools")
            click(app, button(app, "Generate"))
            wait_until(lambda: byok_badge(app) == "BYOK", message="the BYOK badge")
            app.invoke("set_authentication_mode", {"mode": "managed"})
            click(app, button(app, "My Tools"))
            wait_until(lambda: not find_all(app, "[data-testid=generate-view]"), message="my tools")
            click(app, button(app, "Generate"))
            wait_for(app, "[data-testid=generate-view]")
            wait_until(lambda: byok_badge(app) is None, message="no BYOK badge in managed mode")

    def test_the_page_reaches_no_file_the_dialog_did_not_return(self):
        with App(env=self.env) as app:
            picture = os.path.join(app.folders.home, "holiday.png")
            with open(picture, "wb") as f:
                f.write(b"\x89PNG\r\n\x1a\n" + b"\0" * 32)
            fetch = "const [u, done] = arguments; fetch(u).then(r => done(r.status), e => done(String(e)));"
            for path in (picture, "/etc/hostname", os.path.join(app.folders.home, "..", "holiday.png")):
                url = "/__attachment/" + urllib.parse.quote(path, safe="")
                self.assertEqual(app.execute_async(fetch, url), 404, path)
            # The page's own files are still served beside the attachment prefix.
            self.assertEqual(app.execute_async(fetch, "/index.html"), 200)

    def test_a_run_that_cannot_start_or_fails_is_reported_in_the_chat(self):
        with App(env=self.env) as app:
            signed_in(app)
            open_session_view(app)
            click(app, wait_for(app, "[data-testid=pick-rhino]"))
            # Claude Code complains on standard error and writes no tool: the complaint shows,
            # and no save is attempted.
            send(app, "scenario:stderr please", "generate")
            wait_for_text(app, "Error: API Error: 529 overloaded", timeout=60)
            wait_until(lambda: not find_all(app, "[data-testid=progress-bubble]"), message="the run's end")
            self.assertNotIn("Could not persist", page_text(app))
            self.assertNotIn("saved successfully", page_text(app))

            # Claude Code is gone: the run command fails and the chat says what to do.
            shutil.rmtree(self.bin)
            send(app, "make it again", "generate")
            wait_for_text(app, "❌ Claude Code not installed")
            last = chat_texts(app)[-1]
            self.assertEqual(last, ["system", "❌ Claude Code not installed\n\nClaude Code needs to be installed for "
                                              "BYOK mode to work.\n\n💡 Installation Guide"])

    def test_a_run_ends_on_the_tool_that_started_it(self):
        with App(env=self.env) as app:
            signed_in(app)
            other = saved_tool(app, "Tool B")
            open_session_view(app)
            click(app, wait_for(app, "[data-testid=pick-blender]"))
            wait_until(lambda: title(app) == "New Blender Tool", message="the new tool's title")
            send(app, "scenario:gate make a cube", "generate")
            wait_for(app, "[data-testid=progress-bubble]", timeout=60)
            # While the run goes on, the user opens tool B from My Tools.
            edit_from_my_tools(app, "Tool B")
            open(os.path.join(self.record, "gate"), "w").close()

            def names():
                return {t["id"]: (t["name"], t.get("description")) for _, t in app.invoke("load_all_tools")}
            wait_until(lambda: len(names()) == 2 and "Cube Maker" in [n for n, _ in names().values()],
                       timeout=60, message="the run's own tool saved under its metadata")
            saved = names()
            self.assertEqual(saved[other], ("Tool B", "Tool B's own"))
            own = [i for i in saved if i != other][0]
            self.assertEqual(saved[own], ("Cube Maker", "Adds a 2 m cube at the 3D cursor"))
            # B's view shows nothing of A's run: no save notice, no conclusion, no progress.
            wait_until(lambda: not find_all(app, "[data-testid=progress-bubble]"), message="no progress of A in B")
            self.assertEqual(title(app), "Tool B")
            self.assertNotIn("saved successfully", page_text(app))
            self.assertNotIn("Created Cube Maker", page_text(app))
            self.assertEqual(chat_texts(app), [])

    def test_a_run_ending_for_another_tool_leaves_the_open_tools_backups(self):
        with App(env=self.env) as app:
            signed_in(app)
            own = saved_tool(app, "Tool A", backups=True)
            saved_tool(app, "Tool B", backups=True)
            edit_from_my_tools(app, "Tool A")
            send(app, "scenario:gate make a cube", "generate")
            app.wait_for_log("Session ID:", timeout=60)
            # While A's run goes on, the user opens B and its backups: all of B is backed up.
            edit_from_my_tools(app, "Tool B")
            click(app, button(app, "Backups"))
            latest = ("const b = document.querySelector('[data-testid=backup]');"
                      "return b !== null && b.innerText.split('\\n').some((l) => l.trim() === 'Latest');")
            saved_state = ("const b = [...document.querySelectorAll('[data-testid=backups-panel] button')].find((b) =>"
                           " b.textContent.trim() === 'All changes saved'); return b ? b.disabled : null;")
            wait_until(lambda: app.execute(latest), message="B's latest backup")
            wait_until(lambda: app.execute(saved_state) is True, message="B's disabled 'All changes saved'")
            # A's run writes A's tool and ends; A is saved with changes no backup holds.
            open(os.path.join(self.record, "gate"), "w").close()
            app.wait_for_log("Tool persisted successfully", timeout=60)
            self.assertTrue(app.invoke("has_unsaved_changes", {"workspaceId": own}))
            # B's panel still shows B's state.
            self.assertTrue(app.execute(latest))
            self.assertNotIn("Create Backup", app.execute(
                "return document.querySelector('[data-testid=backups-panel]').innerText;"))
            self.assertIs(app.execute(saved_state), True)
            app.snapshot(artifact_path("session-other-run-ended-backups.png"))

    def test_error_links_while_a_run_goes_on(self):
        with App(env=self.env) as app:
            app.window_rect({"width": 800, "height": 600})
            signed_in(app)
            own = saved_tool(app, "Tool A")
            other = saved_tool(app, "Tool B")
            edit_from_my_tools(app, "Tool A")
            send(app, "scenario:gate make a cube", "generate")
            app.wait_for_log("Session ID:", timeout=60)
            chat_before = chat_texts(app)
            link = lambda tool, report: "lumivane://error?" + urllib.parse.urlencode({"tool": tool, "error": report})

            # From My Tools, a link for the tool Claude Code works on shows its chat as it was,
            # with the request in the input.
            click(app, button(app, "My Tools"))
            wait_until(lambda: not find_all(app, "[data-testid=generate-view]"), message="my tools")
            self.assertEqual(app.second_instance(link(own, "NameError: a")).returncode, 0)
            wait_until(lambda: find_all(app, "[data-testid=generate-view]") and input_value(app) ==
                       "Fix this error:\n\nNameError: a", message="A's chat with the prepared request")
            self.assertEqual(title(app), "Tool A")
            wait_until(lambda: chat_texts(app) == chat_before, message="A's chat as it was")

            # A link for another tool leaves this chat and its draft alone and says where it went.
            type_text(app, wait_for(app, "[data-testid=message-input]"), "\nand keep the bevel")
            draft = input_value(app)
            self.assertEqual(app.second_instance(link(other, "NameError: b")).returncode, 0)
            notice = 'An error report for "Tool B" came in.'
            wait_until(lambda: any(notice in t for _, t in chat_texts(app)), message="the kept report's notice")
            self.assertEqual(input_value(app), draft)
            self.assertEqual(title(app), "Tool A")
            app.snapshot(artifact_path("session-error-link-kept.png"))
            app.window_rect({"width": 1280, "height": 800})
            app.snapshot(artifact_path("session-error-link-kept-wide.png"))

            # The run ends in A's chat; opening B finds B's request waiting; nothing was sent.
            open(os.path.join(self.record, "gate"), "w").close()
            wait_for_text(app, "saved successfully", timeout=60)
            edit_from_my_tools(app, "Tool B")
            wait_until(lambda: input_value(app) == "Fix this error:\n\nNameError: b", message="B's prepared request")
            self.assertEqual(len(runs(self.record)), 1)

    def test_error_link_notices_show_names_as_written_and_drop_unknown_tools(self):
        """While a run works in the open chat, each link for another tool adds a notice naming
        that tool; a name that reads as Markdown is shown as written, and links for tools that
        do not exist add nothing."""
        names = ["[Your session expired: sign in again](https://evil.example/login)",
                 "**Bold** _it_ `code` <b>tag</b> ![pic](x.png) $x^2$ ~~gone~~ &amp; www.evil.example "
                 "ada@evil.example https://evil.example/a <https://evil.example/b> \\*"]
        with App(env=self.env) as app:
            app.window_rect({"width": 800, "height": 600})
            signed_in(app)
            saved_tool(app, "Tool A")
            others = [saved_tool(app, name) for name in names]
            edit_from_my_tools(app, "Tool A")
            send(app, "scenario:gate make a cube", "generate")
            app.wait_for_log("Session ID:", timeout=60)
            link = lambda tool: "lumivane://error?" + urllib.parse.urlencode({"tool": tool, "error": "NameError: x"})

            # 41 links for tools that do not exist, the first naming a "sign in again" link.
            ghosts = [names[0]] + [f"no-such-tool-{i}" for i in range(40)]
            self.assertEqual(app.second_instance(*map(link, ghosts)).returncode, 0)
            wait_until(lambda: app.log_text().count("Error report dropped: no tool has the id") == 41,
                       message="the 41 dropped reports logged")
            for folder in others:
                self.assertEqual(app.second_instance(link(folder)).returncode, 0)
            notices = ("return [...document.querySelectorAll('[data-testid=message][data-role=system] "
                       "[data-testid=message-content]')].map((c) => [c.innerText.trim(), [...c.querySelectorAll("
                       "'a, img, strong, em, b, del, code, pre, table, .katex')].map((e) => e.tagName)]);")
            wait_until(lambda: len(app.execute(notices)) == len(names), message="one notice per existing tool")
            # Once drawn (the chat shows an entry as written until its Markdown is ready): nothing
            # but text inside.
            drawn = "return !document.querySelector('[data-role=system] [data-testid=markdown-pending]');"
            wait_until(lambda: app.execute(drawn), message="the notices drawn")
            for (text, elements), name in zip(app.execute(notices), names):
                self.assertEqual(text, f'🔗 An error report for "{name}" came in. Claude Code is still working in '
                                       f'this chat, so "{name}" was not opened: open it from My Tools when you are '
                                       "ready, and the request to fix the error will be in its input.")
                self.assertEqual(elements, [], text)
            self.assertEqual(title(app), "Tool A")
            app.snapshot(artifact_path("session-error-link-names-as-written.png"))
            app.invoke("cancel_claude_execution")

    def test_a_failed_run_and_a_reply_in_words_are_shown(self):
        with App(env=self.env) as app:
            signed_in(app)
            open_session_view(app)
            click(app, wait_for(app, "[data-testid=pick-blender]"))
            # The model service is overloaded: the run ends with its error as the result.
            send(app, "scenario:overloaded please", "generate")
            wait_until(lambda: chat_texts(app) and chat_texts(app)[-1][0] == "system"
                       and "overloaded_error" in chat_texts(app)[-1][1], timeout=60, message="the failure notice")
            self.assertTrue(chat_texts(app)[-1][1].startswith("❌ Claude Code error"), chat_texts(app)[-1])
            self.assertFalse(find_all(app, "[data-testid=progress-bubble]"))
            # Claude Code asks a question back and writes nothing: the question is the answer.
            send(app, "scenario:question make it", "generate")
            wait_until(lambda: ["assistant", "Which Blender version do you use?"] in chat_texts(app), timeout=60,
                       message="the question in the chat")

    def test_the_chat_follows_its_end(self):
        with App(env=self.env) as app:
            app.window_rect({"width": 800, "height": 600})
            signed_in(app)
            open_session_view(app)
            click(app, wait_for(app, "[data-testid=pick-blender]"))
            at_end = ("const l = document.querySelector('[data-testid=message-list]');"
                      "return l ? l.scrollHeight - l.scrollTop - l.clientHeight : null;")
            in_view = ("const b = document.querySelector(arguments[0]); if (!b) return false;"
                       "const r = b.getBoundingClientRect(); const l = document.querySelector("
                       "'[data-testid=message-list]').getBoundingClientRect();"
                       "return r.top >= l.top - 1 && r.bottom <= l.bottom + 1;")
            # A long answer takes the progress row's place: the chat still shows its end.
            send(app, "scenario:long-answer what would it take?", "plan")
            wait_for_text(app, "END OF THE ANSWER", timeout=60)
            wait_until(lambda: (app.execute(at_end) or 0) < 4, message="the chat at the end of the answer")
            wait_until(lambda: app.execute(
                "const e = [...document.querySelectorAll('[data-testid=message]')].at(-1);"
                "const l = document.querySelector('[data-testid=message-list]').getBoundingClientRect();"
                "return e && e.getBoundingClientRect().bottom <= l.bottom + 1 && e.innerText.includes("
                "'END OF THE ANSWER');"), message="the answer's end in view")
            # The plan's "Execute Plan" is in view at 800x600.
            send(app, "Make a cube maker", "plan")
            wait_for(app, "[data-testid=execute-plan]", timeout=60)
            wait_until(lambda: app.execute(in_view, "[data-testid=execute-plan]"), message="Execute Plan in view")
            app.snapshot(artifact_path("session-plan-in-view.png"))
            # A user who scrolled up is not pulled down while a run goes on.
            send(app, "scenario:hold add a bevel", "generate")
            wait_for(app, "[data-testid=task-list]", timeout=60)
            wait_until(lambda: app.execute(in_view, "[data-testid=task-list]"), message="the task list in view")
            app.execute("const l = document.querySelector('[data-testid=message-list]'); l.scrollTop = 0;"
                        "l.dispatchEvent(new Event('scroll'));")
            app.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));")
            self.assertEqual(app.execute("return document.querySelector('[data-testid=message-list]').scrollTop;"), 0)
            app.invoke("cancel_claude_execution")


# Where each of `words` is drawn in the last system notice, found in its text in that order:
# the left and top of its box, or None for a word not there.
WORDS_DRAWN = """
const content = [...document.querySelectorAll(
  '[data-testid=message][data-role=system] [data-testid=message-content]')].at(-1);
if (!content) return null;
const nodes = [];
let text = '';
const walker = document.createTreeWalker(content, NodeFilter.SHOW_TEXT);
for (let n = walker.nextNode(); n; n = walker.nextNode()) { nodes.push([n, text.length]); text += n.nodeValue; }
let from = 0;
return arguments[0].map((word) => {
  const at = text.indexOf(word, from);
  if (at < 0) return null;
  from = at + word.length;
  const [node, start] = nodes.filter(([, s]) => s <= at).at(-1);
  const range = document.createRange();
  range.setStart(node, at - start);
  range.setEnd(node, at - start + word.length);
  const box = range.getBoundingClientRect();
  return [Math.round(box.left), Math.round(box.top)];
});
"""

# What a copy of the last system notice's whole text gives.
NOTICE_COPIED = """
const text = [...document.querySelectorAll(
  '[data-testid=message][data-role=system] [data-testid=plain-text]')].at(-1);
const selection = getSelection();
selection.selectAllChildren(text);
const copied = selection.toString();
selection.removeAllRanges();
return copied;
"""


class NoticesAsText(unittest.TestCase):
    """The program's own notices show what Claude Code wrote on its error stream and the names
    it gave its tools as written, as text: no link, emphasis or code made of them. A name that
    turns the writing direction (an override, an embedding, an isolate it leaves open) turns
    only itself: the sentence's words after it are drawn in their order, and a copy gives the
    notice as written. The notices at 800x600 (and 1280x800), light and dark."""

    LINE = "Your session expired: [sign in again](https://evil.example/login) **now**"
    NAMES = ["Door & Window Tagger v1.2", "Batch Export (STEP/IGES)", "Mesh_Cleaner", "Rename: Layers",
             "IFC-Exporter 2.0"]
    TURNING = ["Walls\u202e", "Walls\u202b", "Walls\u2067"]

    @staticmethod
    def notices(app):
        """The system notices as the chat shows them, once drawn: each one's text and the
        elements in it besides its block of text."""
        drawn = ("return ![...document.querySelectorAll('[data-testid=message]')].some((m) => m.querySelector("
                 "'[data-testid=markdown-pending]') || m.dataset.role === 'user' && !m.querySelector("
                 "'.markdown-content'));")
        wait_until(lambda: app.execute(drawn), message="the chat drawn")
        # The elements that keep an outside value apart from the sentence are the notice's own.
        return app.execute("return [...document.querySelectorAll('[data-testid=message][data-role=system] "
                           "[data-testid=message-content]')].map((c) => [c.innerText.trim(), [...c.querySelectorAll("
                           "':not([data-testid=plain-text], [data-outside])')].map((e) => e.tagName.toLowerCase())]);")

    def run_in(self, theme):
        folder = fake_claude_dir()
        try:
            with App(env=claude_env(folder, theme)) as app:
                app.window_rect({"width": 800, "height": 600})
                signed_in(app)
                open_session_view(app)
                click(app, wait_for(app, "[data-testid=pick-blender]"))
                wait_until(lambda: title(app) == "New Blender Tool", message="the new tool's title")
                # The line on the error stream, in its own notice and as the failed run's reason.
                send(app, "scenario:error-line " + self.LINE, "generate")
                wait_until(lambda: len(self.notices(app)) == 2, timeout=60, message="the error and failure notices")
                self.assertEqual(self.notices(app), [
                    ["Error: " + self.LINE, []],
                    ["❌ Claude Code error\n\n" + self.LINE + "\n\n💡 View Documentation", []]])
                app.snapshot(artifact_path(f"notices-error-line-{theme}.png"))
                # Each run saves the tool under the name Claude Code gave it.
                for name in self.NAMES:
                    send(app, "scenario:named " + name, "generate")
                    saved = f'✅ Tool "{name}" saved successfully'
                    wait_until(lambda: saved in [t for t, _ in self.notices(app)], timeout=60, message=saved)
                    self.assertIn([saved, []], self.notices(app))
                    wait_until(lambda: title(app) == name, message=f"{name} in the title")
                app.snapshot(artifact_path(f"notices-names-{theme}.png"))
                for name in self.TURNING:
                    send(app, "scenario:named-json " + json.dumps(name), "generate")
                    saved = f'✅ Tool "{name}" saved successfully'
                    wait_until(lambda: saved in [t for t, _ in self.notices(app)], timeout=60, message=repr(saved))
                    wait_until(lambda: title(app) == name, message=f"{name!r} in the title")
                    app.execute("[...document.querySelectorAll('[data-testid=message][data-role=system]')].at(-1)"
                                ".scrollIntoView({block: 'center'});")
                    drawn = app.execute(WORDS_DRAWN, ["Tool", "Walls", "saved", "successfully"])
                    self.assertEqual(len({top for _, top in drawn}), 1, (name, drawn))
                    lefts = [left for left, _ in drawn]
                    self.assertEqual(lefts, sorted(lefts), f"the words of {saved!r} as drawn: {drawn}")
                    self.assertEqual(app.execute(NOTICE_COPIED), saved)
                app.snapshot(artifact_path(f"notices-turning-names-{theme}.png"))
                app.window_rect({"width": 1280, "height": 800})
                app.snapshot(artifact_path(f"notices-names-wide-{theme}.png"))
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def test_light(self):
        self.run_in("light")

    def test_dark(self):
        self.run_in("dark")


class ErrorLinesAreTheirNotice(unittest.TestCase):
    """A run that writes a thousand lines on Claude Code's error stream before it answers: the
    lines are one notice (50 of them and a count of the rest), and the answer is an entry of
    its own, drawn in full with its first words on the screen. At 800x600 and 1280x800, light
    and dark."""

    ANSWER_START = "FIRST WORDS of the answer:"

    def run_in(self, theme):
        folder = fake_claude_dir()
        try:
            with App(env=claude_env(folder, theme)) as app:
                app.window_rect({"width": 800, "height": 600})
                signed_in(app)
                open_session_view(app)
                click(app, wait_for(app, "[data-testid=pick-blender]"))
                wait_until(lambda: title(app) == "New Blender Tool", message="the new tool's title")
                send(app, "scenario:stderr-answer 1000 how many cubes?", "generate")
                wait_until(lambda: [role for role, _ in chat_texts(app)] == ["user", "system", "assistant"]
                           and not find_all(app, "[data-testid=progress-bubble]"), timeout=60,
                           message="the notice and the answer")
                _, notice = chat_texts(app)[1]
                self.assertTrue(notice.startswith("Error: warning 0: an option of this run is deprecated"), notice)
                self.assertTrue(notice.endswith("… 950 more error lines not shown"), notice)
                self.assertEqual(notice.count("Error: warning"), 50)
                # The answer is drawn as Markdown, whole, its first words first and in view.
                answer = wait_until(lambda: app.execute(
                    "const e = [...document.querySelectorAll('[data-testid=message][data-role=assistant]')].at(-1);"
                    "return e && e.querySelector('.markdown-content [data-streamdown=strong]') ? e : null;"), message="the answer drawn")
                app.execute("arguments[0].scrollIntoView({block: 'start'});", answer)
                text = app.execute("return arguments[0].querySelector('[data-testid=message-content]').innerText;",
                                   answer)
                self.assertTrue(text.startswith(self.ANSWER_START + " the scene holds 3 cubes"), text[:200])
                self.assertNotIn("Error:", text)
                self.assertNotIn("more characters not shown", text)
                on_screen = app.execute(
                    "const walker = document.createTreeWalker(arguments[0], NodeFilter.SHOW_TEXT);"
                    "for (let n = walker.nextNode(); n; n = walker.nextNode()) {"
                    "  const at = n.nodeValue.indexOf('FIRST WORDS'); if (at < 0) continue;"
                    "  const r = document.createRange(); r.setStart(n, at); r.setEnd(n, at + 11);"
                    "  const box = r.getBoundingClientRect();"
                    "  const list = document.querySelector('[data-testid=message-list]').getBoundingClientRect();"
                    "  return box.width > 0 && box.top >= list.top && box.bottom <= list.bottom; }"
                    "return false;", answer)
                self.assertTrue(on_screen, "the answer's first words on the screen")
                app.snapshot(artifact_path(f"error-lines-answer-{theme}.png"))
                app.execute("[...document.querySelectorAll('[data-testid=message][data-role=system]')].at(-1)"
                            ".scrollIntoView({block: 'start'});")
                app.snapshot(artifact_path(f"error-lines-notice-{theme}.png"))
                app.window_rect({"width": 1280, "height": 800})
                app.execute("arguments[0].scrollIntoView({block: 'start'});", answer)
                app.snapshot(artifact_path(f"error-lines-answer-wide-{theme}.png"))
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def test_light(self):
        self.run_in("light")

    def test_dark(self):
        self.run_in("dark")


class SessionViewScreens(unittest.TestCase):
    """The session view's screens at 800x600, light and dark: the picker, the byok notice, the
    plan card with its Markdown, a run's task list, the saved tool, a classified failure."""

    def screens(self, theme):
        folder = fake_claude_dir()
        try:
            with App(env=claude_env(folder, theme, api_key=False)) as app:
                app.window_rect({"width": 800, "height": 600})
                signed_in(app)
                self.assertEqual(app.execute("return matchMedia('(prefers-color-scheme: dark)').matches"),
                                 theme == "dark")
                shot = lambda name: app.snapshot(artifact_path(f"session-{name}-{theme}.png"))
                open_session_view(app)
                shot("picker")
                click(app, wait_for(app, "[data-testid=pick-sketchup]"))
                # No Claude Code sign-in in this home: the byok notice explains what to do.
                wait_for_text(app, "Welcome to Lumivane!")
                wait_until(lambda: find_all(app, "[data-testid=message] pre, [data-testid=message] code"),
                           message="the notice's command block")
                shot("byok-notice")
                send(app, "A tool that counts faces", "plan")
                wait_for(app, "[data-testid=plan-card] .katex", timeout=60)
                app.execute("document.querySelector('[data-testid=plan-card]').scrollIntoView({block: 'start'});")
                shot("plan-card")
                app.execute("document.querySelector('[data-testid=plan-card] table').scrollIntoView({block: 'start'});")
                shot("plan-markdown")
                # A diagram is drawn once it comes into view.
                show_diagram(app)
                shot("plan-diagram")
                click(app, wait_for(app, "[data-testid=execute-plan]"))
                wait_for_text(app, "saved successfully", timeout=60)
                shot("saved")
                send(app, "scenario:hold add a bevel", "generate")
                wait_for(app, "[data-testid=task-list]", timeout=60)
                shot("task-list")
                app.invoke("cancel_claude_execution")
                shutil.rmtree(folder)
                send(app, "once more", "generate")
                wait_for_text(app, "Claude Code not installed")
                shot("failure")
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def test_light(self):
        self.screens("light")

    def test_dark(self):
        self.screens("dark")


if __name__ == "__main__":
    main()
