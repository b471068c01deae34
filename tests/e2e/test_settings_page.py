"""The settings window's page in the real window, used like a user: choose between two
Claude Code programs on the machine, switch the access mode, keep an API token, switch
analytics; and how the page looks in the light and the dark theme."""

import base64
import json
import os
import shutil
import stat
import tempfile
import unittest

from lumivane_a11y import both_themes, focus_ring, focused, low_contrast, press, shoot
from lumivane_e2e import App, UserFolders, artifact_path, main, wait_until

FAKE_CLAUDE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "fake_claude", "claude")
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def install_claude(folder, version):
    """A scripted stand-in for a Claude Code installation that answers --version."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "claude")
    shutil.copyfile(FAKE_CLAUDE, path)
    os.chmod(path, stat.S_IRWXU)
    with open(path + ".fake", "w") as f:
        f.write(f"VERSION_OUTPUT='{version} (Claude Code)'\n")
    return path


class Page:
    """What a user does in a window: find by CSS or by visible text, click, type, read."""

    def __init__(self, app):
        self.app = app

    def _session(self, path):
        return f"/session/{self.app.session}{path}"

    def find_all(self, css=None, xpath=None):
        using, value = ("css selector", css) if css else ("xpath", xpath)
        found = self.app._request("POST", self._session("/elements"), {"using": using, "value": value})
        return [e[ELEMENT] for e in found]

    def wait_for(self, css=None, xpath=None, message=None):
        return wait_until(lambda: (self.find_all(css, xpath) or [None])[0], message=message or css or xpath)

    def by_text(self, tag, text):
        return self.wait_for(xpath=f"//{tag}[normalize-space()={json.dumps(text, ensure_ascii=False)}]", message=f"{tag} {text!r}")

    def click(self, element):
        self.app.click_element(element)

    def type(self, element, text):
        self.app._request("POST", self._session(f"/element/{element}/value"), {"text": text})

    def text(self, element):
        return self.app._request("GET", self._session(f"/element/{element}/text"))

    def prop(self, element, name):
        return self.app._request("GET", self._session(f"/element/{element}/property/{name}"))

    def body_text(self):
        return self.app.execute("return document.body.innerText")

    def wait_for_text(self, text):
        wait_until(lambda: text in self.body_text(), message=f"text {text!r}")

    def wait_without_text(self, text):
        wait_until(lambda: text not in self.body_text(), message=f"no text {text!r}")


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


# A signed-in user, as the main window keeps one in web storage; only read for display.
ID_TOKEN = ".".join([
    b64url(b'{"alg":"none"}'),
    b64url(json.dumps({"sub": "user-e2e", "email": "ada@example.test",
                       "given_name": "Ada", "family_name": "Lovelace"}).encode()),
    "signature-not-checked",
])


def seed_user(folders, analytics):
    """A user who signed in and answered the consent question before (a returning user)."""
    os.makedirs(folders.app_data, mode=0o700, exist_ok=True)
    with open(folders.store_file, "w") as f:
        json.dump({"settings": {"analytics": analytics, "authMode": "managed"}}, f)


def open_settings(app):
    """Opens the settings window from the main window's user menu; the driver follows it."""
    main_handle = app.window_handles()[0]
    app.execute("localStorage.setItem('auth_tokens', JSON.stringify(arguments[0]));",
                # No refresh token: the main page's start-up refresh would reach for the real
                # sign-in service, fail, and sign the user out.
                {"access_token": "AT", "id_token": ID_TOKEN})
    app.reload_page()
    page = Page(app)
    page.click(page.wait_for("button[aria-haspopup=menu]"))
    page.click(page.wait_for(xpath="//*[@role='menuitem'][normalize-space()='Settings']"))
    handles = wait_until(lambda: (lambda h: h if len(h) == 2 else None)(app.window_handles()),
                         message="the settings window")
    app.switch_to_window(next(h for h in handles if h != main_handle))
    app.wait_for_page()
    app.window_rect({"width": 800, "height": 600})
    settings = Page(app)
    settings.main_handle = main_handle
    return settings


def wait_for_saved(store_file, member, value):
    """The store file is saved shortly after a change; wait for the member to reach the disk."""

    def saved():
        try:
            with open(store_file) as f:
                return json.load(f).get("settings", {}).get(member) == value
        except (OSError, ValueError):
            return False

    wait_until(saved, message=f"settings.{member} saved as {value!r}")


class SettingsPageTest(unittest.TestCase):
    def setUp(self):
        self.folders = UserFolders()
        self.bin = tempfile.mkdtemp(prefix="lumivane-e2e-bin-")
        # One on the PATH, one in the user's own programs folder; the newer one is chosen first.
        self.on_path = install_claude(self.bin, "2.0.14")
        self.local = install_claude(os.path.join(self.folders.home, ".local", "bin"), "2.1.0")
        self.env = {"PATH": self.bin + os.pathsep + os.environ.get("PATH", "")}
        seed_user(self.folders, analytics=False)
        self.opened_urls = self.folders.record_opened_links("https")

    def tearDown(self):
        shutil.rmtree(self.bin, ignore_errors=True)
        self.folders.remove()

    def test_a_user_changes_every_setting(self):
        with App(env=self.env, folders=self.folders) as app:
            page = open_settings(app)

            # Tool Generation: the two programs, the newer one in use; choose the other.
            select = page.wait_for("select#claude-installation")
            wait_until(lambda: page.prop(select, "value") == self.local, message="the current program selected")
            options = [page.text(o) for o in page.find_all("select#claude-installation option")]
            self.assertEqual(options[0], "Choose Claude installation")
            self.assertIn(f"{self.on_path} (2.0.14) • which", options)
            self.assertIn(f"{self.local} (2.1.0) • local-bin", options)
            app.snapshot(artifact_path("settings-light.png"))
            page.click(page.wait_for(xpath=f"//select[@id='claude-installation']/option[@value='{self.on_path}']"))
            wait_until(lambda: app.invoke("get_claude_binary_path") == self.on_path,
                       message="the chosen program in use")
            wait_for_saved(app.folders.store_file, "claudeBinaryPath", self.on_path)
            page.wait_for_text(f"Path: {self.on_path}")

            # Access Mode: managed at first; BYOK is saved and explained.
            byok = page.wait_for("[role=radio][data-mode=byok]")
            wait_until(lambda: page.prop(page.wait_for("[role=radio][data-mode=managed]"), "ariaChecked") == "true",
                       message="managed mode shown")
            page.click(byok)
            page.wait_for_text("Setup Required")
            wait_until(lambda: app.invoke("get_current_auth_mode") == "byok", message="byok stored")
            page.wait_without_text("Saving...")
            self.assertEqual(page.prop(byok, "ariaChecked"), "true")
            page.click(page.by_text("button", "View Setup Instructions →"))
            wait_until(lambda: self.opened_urls() == ["https://docs.anthropic.com/en/docs/claude-code/quickstart"],
                       message="the set-up guide in the browser")
            app.snapshot(artifact_path("settings-byok-light.png"))

            # API Tokens: typed with blanks around it, kept without them, shown masked.
            page.click(page.by_text("button", "Add Token"))
            page.type(page.wait_for("input[placeholder='e.g., gemini_api_key']"), "  gemini_api_key  ")
            page.type(page.wait_for("input[placeholder='Enter API token']"), "  AIzaSyExample-1234  ")
            app.snapshot(artifact_path("settings-token-form-light.png"))
            page.click(page.by_text("button", "Save"))
            page.wait_for_text("AIza" + "•" * 10 + "1234")
            wait_for_saved(app.folders.store_file, "apiTokens", {"gemini_api_key": "AIzaSyExample-1234"})
            self.assertEqual(app.invoke("get_api_tokens"), {"gemini_api_key": "AIzaSyExample-1234"})
            page.click(page.wait_for("button[title='Show token']"))
            page.wait_for_text("AIzaSyExample-1234")
            app.snapshot(artifact_path("settings-token-light.png"))
            page.click(page.wait_for("button[title='Delete token']"))
            page.wait_for_text("No API tokens stored")
            self.assertEqual(app.invoke("get_api_tokens"), {})

            # Analytics: refused before, so off; switch on, off and on again.
            toggle = page.wait_for("input.toggle")
            self.assertFalse(page.prop(toggle, "checked"))
            for state in ("enabled", "disabled", "enabled"):
                page.click(toggle)
                wait_until(lambda: app.invoke("get_analytics_state") == state, message=f"analytics {state}")
                self.assertEqual(page.prop(toggle, "checked"), state == "enabled")
            wait_for_saved(app.folders.store_file, "analytics", True)

            # About: this build's update host is not reachable from here, so a check fails
            # quietly: no version offered, no time of a last check kept.
            self.assertIn("Version 0.2.2", page.body_text())
            check = page.wait_for("button[title='Check for updates']")
            page.click(check)
            app.wait_for_log("Failed to check for updates")
            wait_until(lambda: page.prop(check, "disabled") is False, message="the check button back")
            self.assertIsNone(app.execute("return localStorage.getItem('lastUpdateCheck')"))
            self.assertEqual(page.find_all("button[title='Download and install update']"), [])
            # The hosts are the build's settings, handed to the page read-only by the shell.
            self.assertEqual(app.execute("return window.__lumivane.config.websiteBaseUrl"), "https://lumivane.example")
            for link in ("Help Center", "Terms of Use", "Privacy Policy"):
                page.click(page.by_text("a", link))
            # Each link starts its own browser process, so they may arrive in any order.
            wait_until(lambda: sorted(self.opened_urls()[1:]) == ["https://lumivane.example/docs/",
                                                                  "https://lumivane.example/privacy",
                                                                  "https://lumivane.example/terms"],
                       message="the About links in the browser")
            self.assertEqual(app.execute("return location.href"), "app://main/settings.html")
            app.execute("window.scrollTo(0, document.body.scrollHeight)")
            app.snapshot(artifact_path("settings-about-light.png"))

            # The main window reads the access mode anew; the settings window changed it there too.
            app.switch_to_window(page.main_handle)
            self.assertEqual(app.invoke("get_current_auth_mode"), "byok")

    def test_every_control_shows_the_focus_and_every_text_is_readable(self):
        with App(env=self.env, folders=self.folders) as app:
            page = open_settings(app)
            page.wait_for("select#claude-installation")
            page.wait_for("[role=radio][data-mode=byok]")
            page.wait_for_text("No API tokens stored")

            def walk(theme):
                app.execute("document.activeElement?.blur(); window.scrollTo(0, 0);")
                stops = []
                for _ in range(30):
                    press(app, "Tab")
                    name = focused(app)
                    if name in stops or name == "body":
                        break
                    stops.append(name)
                    ring = focus_ring(app)
                    self.assertTrue(ring and ring["ring"], f"{theme}: no focus ring on {name}: {ring}")
                self.assertTrue(any("Managed Mode" in n for n in stops), stops)
                self.assertTrue(any("BYOK Mode" in n for n in stops), stops)
                self.assertEqual(low_contrast(app, "body"), [], f"{theme} theme")

            both_themes(app, walk)
            # The access-mode card with the keyboard on it, in both sizes and themes.
            app.execute("document.activeElement?.blur(); window.scrollTo(0, 0);")
            for _ in range(30):
                press(app, "Tab")
                if "Managed Mode" in focused(app):
                    break
            shoot(app, "settings-card-focus")

    def test_one_program_hides_the_choice(self):
        os.remove(self.local)
        with App(env=self.env, folders=self.folders) as app:
            page = open_settings(app)
            page.wait_for_text("Help improve Lumivane")
            wait_until(lambda: app.invoke("get_claude_binary_path") == self.on_path, message="the one program")
            page.wait_for_text("No API tokens stored")
            self.assertNotIn("Tool Generation", page.body_text())
            self.assertEqual(page.find_all("select#claude-installation"), [])


class DarkSettingsPageTest(unittest.TestCase):
    def test_dark_theme(self):
        folders = UserFolders()
        bin_folder = tempfile.mkdtemp(prefix="lumivane-e2e-bin-")
        try:
            on_path = install_claude(bin_folder, "2.0.14")
            local = install_claude(os.path.join(folders.home, ".local", "bin"), "2.1.0")
            seed_user(folders, analytics=True)
            env = {"PATH": bin_folder + os.pathsep + os.environ.get("PATH", ""), "GTK_THEME": "Adwaita:dark"}
            with App(env=env, folders=folders) as app:
                page = open_settings(app)
                select = page.wait_for("select#claude-installation")
                wait_until(lambda: page.prop(select, "value") == local, message="the current program selected")
                page.wait_for_text("No API tokens stored")
                self.assertTrue(app.execute("return matchMedia('(prefers-color-scheme: dark)').matches"))
                app.snapshot(artifact_path("settings-dark.png"))

                # A program that stopped answering as Claude Code is refused: the choice goes back.
                with open(on_path + ".fake", "a") as f:
                    f.write("VERSION_EXIT=1\n")
                page.click(page.wait_for(xpath=f"//select[@id='claude-installation']/option[@value='{on_path}']"))
                app.wait_for_log(f"Setting Claude binary path to: {on_path}")
                wait_until(lambda: page.prop(select, "value") == local, message="the former program selected again")
                self.assertEqual(app.invoke("get_claude_binary_path"), local)
                page.click(page.wait_for("[role=radio][data-mode=byok]"))
                page.wait_for_text("Setup Required")
                page.wait_without_text("Saving...")  # the cards move up once the saving line goes
                page.click(page.by_text("button", "Add Token"))
                page.click(page.by_text("button", "Save"))
                page.wait_for_text("Both name and value are required")
                app.snapshot(artifact_path("settings-byok-dark.png"))
                app.execute("window.scrollTo(0, document.body.scrollHeight)")
                app.snapshot(artifact_path("settings-about-dark.png"))
        finally:
            shutil.rmtree(bin_folder, ignore_errors=True)
            folders.remove()


if __name__ == "__main__":
    main()
