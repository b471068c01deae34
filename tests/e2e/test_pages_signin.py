"""The main window as a new user meets it: the sign-in screen, the browser hand-off, the
return through a second start, the first-run consent, a restart, the profile completion and
signing out. A loopback server stands in for the sign-in service and the backend; a recorder
stands in for the system browser."""

import base64
import http.client
import json
import os
import unittest

import service_stand_in
from lumivane_a11y import both_themes, focus_inside, focus_ring, focused, low_contrast, press, shoot
from lumivane_e2e import App, UserFolders, artifact_path, main, wait_until

CLIENT_ID = "e2eclient0000000000000000b"


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def id_token(claims):
    return ".".join([b64url(b'{"alg":"none"}'), b64url(json.dumps(claims).encode()), "sig"])


NAMED = {"sub": "user-ada", "email": "ada@example.test", "given_name": "Ada", "family_name": "Lovelace"}
UNNAMED = {"sub": "user-nameless", "email": "grace@example.test"}


def Service(claims):
    """The sign-in service and the backend on one loopback port (the stand-in ./scripts/start
    also uses); records what it is sent. The browser here is a recorder that never loads the
    sign-in page, so a code it did not issue is taken too."""
    return service_stand_in.Service(claims=claims, tokens={"id_token": id_token(claims)}, record=True)


class PagesSignInTest(unittest.TestCase):
    def start_service(self, claims):
        self.service = Service(claims)
        self.addCleanup(self.service.close)
        self.folders = UserFolders()
        self.addCleanup(self.folders.remove)
        self.folders.claude_on_path()
        # The system browser: a recorder registered for web addresses.
        self.opened_urls = self.folders.record_opened_links("http", "https")
        self.env = {"COGNITO_DOMAIN": self.service.url, "COGNITO_CLIENT_ID": CLIENT_ID,
                    "API_BASE_URL": self.service.url}

    def app(self, **env):
        return App(env={**self.env, **env}, folders=self.folders)

    def sign_in(self, app):
        """Presses the sign-in button and brings the browser's answer back as a second start."""
        app.wait_for_text("Log In / Sign Up")
        app.click_text("Log In / Sign Up")
        authorize = wait_until(lambda: next((u for u in self.opened_urls() if "/oauth2/authorize?" in u), None),
                               message="the sign-in page in the browser")
        self.assertTrue(authorize.startswith(f"{self.service.url}/oauth2/authorize?client_id={CLIENT_ID}"))
        self.assertIn("Opening login page...", app.page_text())
        app.snapshot(artifact_path("pages-signin-busy.png"))
        second = app.second_instance("lumivane://auth/callback?code=CODE-1")
        self.assertEqual(second.returncode, 0, second.stderr)

    def test_sign_in_consent_restart_and_sign_out(self):
        self.start_service(NAMED)
        with self.app() as app:
            app.wait_for_text("Log In / Sign Up")
            text = app.page_text()
            for expected in ("Lumivane", "Your AI-powered toolkit", "Welcome", "Need help? Contact your administrator."):
                self.assertIn(expected, text)
            app.snapshot(artifact_path("pages-signin.png"))

            self.sign_in(app)
            app.wait_for_text("Help Improve Lumivane")
            tabs = app.execute("return [...document.querySelectorAll('[role=tab]')].map((t) => t.getAttribute('aria-label'))")
            self.assertEqual(tabs, ["My Tools", "Generate", "Library"])
            self.assertIn("Ada", app.page_text())
            app.snapshot(artifact_path("pages-consent.png"))
            self.assertEqual(self.service.paths("POST").count("/oauth2/token"), 1)

            app.click_text("Enable Analytics")
            wait_until(lambda: "Help Improve Lumivane" not in app.page_text(), message="the dialog to close")
            self.assertEqual(app.invoke("get_analytics_state"), "enabled")
            self.assertEqual(app.invoke("get_current_auth_mode"), "managed")
            self.assertEqual(app.stop(), 0)

        with self.app() as app:
            # Still signed in after the restart, and no first-run dialog this time.
            app.wait_for_element("[role=tablist]")
            app.wait_for_log("App launch tracked - version: 0.2.2, platform: linux")
            wait_until(lambda: "/analytics" in self.service.paths("POST"), message="the app_launch event")
            # The start-up refresh renewed the tokens with the stored refresh token.
            self.assertIn("grant_type=refresh_token", "".join(r["body"] for r in self.service.requests))
            self.assertNotIn("Help Improve Lumivane", app.page_text())
            app.snapshot(artifact_path("pages-mytools.png"))

            app.click("button[aria-haspopup=menu]")
            app.wait_for_text("ada@example.test")
            app.snapshot(artifact_path("pages-usermenu.png"))
            app.click_text("Logout")
            app.wait_for_text("Log In / Sign Up")
            wait_until(lambda: any(u.startswith(f"{self.service.url}/logout?") for u in self.opened_urls()),
                       message="the sign-out page in the browser")
            self.assertIsNone(app.execute("return localStorage.getItem('auth_tokens')"))
            self.assertEqual(app.stop(), 0)

    def test_a_user_without_a_name_completes_the_profile(self):
        self.start_service(UNNAMED)
        with self.app() as app:
            self.sign_in(app)
            app.wait_for_text("Complete Your Profile")
            app.snapshot(artifact_path("pages-profile.png"))
            app.type("input[placeholder='Enter your first name']", "  Grace ")
            app.type("input[placeholder='Enter your last name']", " Hopper  ")
            app.click_text("Continue")
            wait_until(lambda: "Complete Your Profile" not in app.page_text(), message="the dialog to close")
            profile = [r for r in self.service.requests if r["path"] == "/user/profile"]
            self.assertEqual(len(profile), 1)
            self.assertEqual(profile[0]["method"], "PUT")
            self.assertEqual(json.loads(profile[0]["body"]), {"givenName": "Grace", "familyName": "Hopper"})
            self.assertEqual(profile[0]["authorization"], f"Bearer {id_token(UNNAMED)}")
            app.wait_for_text("Grace")

    def test_a_sign_in_link_that_fails_while_signed_in_is_not_shown_after_signing_out(self):
        self.start_service(NAMED)
        with self.app() as app:
            self.sign_in(app)
            app.wait_for_text("Help Improve Lumivane")
            app.click_text("No Thanks")
            wait_until(lambda: "Help Improve Lumivane" not in app.page_text(), message="the dialog to close")
            # An old sign-in link comes back while the user is signed in: no sign-in waits for it.
            self.assertEqual(app.second_instance("lumivane://auth/callback?code=CODE-OLD").returncode, 0)
            app.wait_for_log("Authentication failed: PKCE verifier not found")
            self.assertTrue(app.execute("return document.querySelector('[role=tablist]') !== null"))
            app.click("button[aria-haspopup=menu]")
            app.click_text("Logout")
            app.wait_for_text("Log In / Sign Up")
            self.assertNotIn("PKCE verifier", app.page_text())
            self.assertFalse(app.execute("return document.querySelector('[role=alert]') !== null"))
            app.snapshot(artifact_path("pages-signed-out-after-old-link.png"))

    def assert_readable(self, app, root="body"):
        def check(theme):
            self.assertEqual(low_contrast(app, root), [], f"{theme} theme, {root}")
        both_themes(app, check)

    def assert_tab_stays_in(self, app, root, stops):
        """Tab and Shift+Tab move among the controls of root only, each with a visible ring."""
        seen = set()
        for shift in (False, True):
            for _ in range(stops + 1):
                press(app, "Tab", shift=shift)
                self.assertTrue(focus_inside(app, root), f"focus left {root}: {focused(app)}")
                ring = focus_ring(app)
                self.assertTrue(ring and ring["ring"], f"no focus ring on {focused(app)}: {ring}")
                seen.add(focused(app))
        self.assertEqual(len(seen), stops, seen)

    def test_a_failed_sign_in_shows_why_and_can_be_tried_again(self):
        self.start_service(UNNAMED)
        # The first code is one the sign-in service never issued: it refuses it.
        self.service.strict = True
        with self.app() as app:
            app.wait_for_text("Log In / Sign Up")
            self.assert_readable(app)
            shoot(app, "signin-idle")
            self.sign_in(app)
            app.wait_for_text("Token exchange failed")
            self.assertIn("invalid_grant", app.page_text())
            button = "//button[normalize-space()='Log In / Sign Up']"
            self.assertIs(app.execute(
                "return document.evaluate(arguments[0], document, null, 9, null).singleNodeValue.disabled", button), False)
            self.assert_readable(app)
            shoot(app, "signin-failed")

            # The next press is a new sign-in, with a new challenge, and it completes.
            app.click_text("Log In / Sign Up")
            authorizations = wait_until(
                lambda: (lambda a: a if len(a) == 2 else None)([u for u in self.opened_urls() if "/oauth2/authorize?" in u]),
                message="a second sign-in page in the browser")
            challenge = [u.split("code_challenge=")[1].split("&")[0] for u in authorizations]
            self.assertNotEqual(challenge[0], challenge[1])
            # The browser's part: the sign-in page issues a code for the new challenge, and the
            # service redeems it only with the new attempt's verifier.
            self.service.strict = False
            connection = http.client.HTTPConnection(self.service.url.removeprefix("http://"))
            connection.request("GET", authorizations[1][len(self.service.url):])
            back = connection.getresponse().getheader("Location")
            connection.close()
            self.assertTrue(back.startswith("lumivane://auth/callback?code="), back)
            self.assertEqual(app.second_instance(back).returncode, 0)

            # Both first-run dialogs; the profile lies on top and holds the keyboard.
            app.wait_for_text("Complete Your Profile")
            app.wait_for_text("Help Improve Lumivane")
            profile = ".modal:has(input[placeholder='Enter your first name']) .modal-box"
            consent = ".modal:not(:has(input)) .modal-box"
            wait_until(lambda: focused(app) == "input:Enter your first name", message="the first name focused")
            self.assert_tab_stays_in(app, profile, stops=3)
            press(app, "Escape")
            self.assertIn("Complete Your Profile", app.page_text())
            self.assert_readable(app, profile)
            shoot(app, "signin-profile-and-consent")
            app.type("input[placeholder='Enter your first name']", "Grace")
            app.type("input[placeholder='Enter your last name']", "Hopper")
            app.click_text("Continue")
            wait_until(lambda: "Complete Your Profile" not in app.page_text(), message="the profile dialog to close")
            wait_until(lambda: focus_inside(app, consent), message="the focus in the consent dialog")
            self.assert_tab_stays_in(app, consent, stops=2)
            self.assert_readable(app, consent)
            shoot(app, "signin-consent")
            press(app, "Escape")
            self.assertIn("Help Improve Lumivane", app.page_text())

    def test_claude_code_that_cannot_be_installed_blocks_the_window_in_the_desktops_dark_theme(self):
        self.start_service(NAMED)
        os.remove(os.path.join(self.folders.bin, "claude"))
        # The desktop's dark preference reaches the page as prefers-color-scheme: dark.
        with self.app(GTK_THEME="Adwaita:dark") as app:
            app.wait_for_text("Installation Failed")
            text = app.page_text()
            self.assertIn("npm is not available in end-to-end tests", text)
            self.assertIn("curl -fsSL https://claude.ai/install.sh | bash", text)
            self.assertIs(app.execute("return matchMedia('(prefers-color-scheme: dark)').matches"), True)
            # daisyUI's dark theme: a dark page background.
            lightness = app.execute(
                "const c = getComputedStyle(document.querySelector('.card')).backgroundColor;"
                "const n = c.match(/[\\d.]+/g).map(Number);"
                "return c.startsWith('oklch') ? n[0] * (n[0] <= 1 ? 100 : 1) : (n[0] + n[1] + n[2]) / 7.65;")
            self.assertLess(lightness, 40)
            app.snapshot(artifact_path("pages-install-failed-dark.png"))

            # Nothing behind the overlay can be reached with the keyboard, and it cannot be closed.
            wait_until(lambda: focus_inside(app, "[role=alertdialog]"), message="the focus on the overlay")
            for key, shift in (("Tab", False), ("Tab", False), ("Tab", True), ("Enter", False), ("Space", False),
                               ("Escape", False)):
                press(app, key, shift=shift)
                self.assertTrue(focus_inside(app, "[role=alertdialog]"), f"after {key}: {focused(app)}")
            self.assertIn("Installation Failed", app.page_text())
            self.assertEqual(self.opened_urls(), [])
            self.assert_readable(app, "[role=alertdialog] .card")
            shoot(app, "install-failed")


class PagePolicyTest(unittest.TestCase):
    """The shell sends one content-security policy with every page and hands the pages a
    read-only configuration; the library's address can be changed at run time."""

    def test_connections_reach_the_library_host_only_and_the_configuration_is_read_only(self):
        library = Service(NAMED)
        other = Service(NAMED)
        self.addCleanup(library.close)
        self.addCleanup(other.close)
        folders = UserFolders()
        self.addCleanup(folders.remove)
        folders.claude_on_path()
        with App(env={"LUMIVANE_LIBRARY_BASE_URL": library.url + "/lib/"}, folders=folders) as app:
            app.wait_for_text("Log In / Sign Up")
            config = app.execute("return window.__lumivane.config")
            self.assertEqual(config["libraryBaseUrl"], library.url + "/lib/")
            self.assertEqual(config["claudeInstallBaseUrl"], "https://claude.ai")
            self.assertTrue(app.execute(
                "'use strict'; const c = window.__lumivane.config;"
                "try { c.libraryBaseUrl = 'x'; } catch (e) {} return Object.isFrozen(c) && c.libraryBaseUrl !== 'x';"))
            fetched = app.execute_async(
                """
                const [libraryUrl, otherUrl, done] = arguments;
                const violations = [];
                let results = null;
                const settle = () => {
                  if (results && violations.some((v) => v.startsWith("connect-src"))) done({ results, violations });
                };
                document.addEventListener("securitypolicyviolation", (e) => { violations.push(e.violatedDirective); settle(); });
                const attempt = (url) => fetch(url).then((r) => "status " + r.status, () => "refused");
                Promise.all([attempt(libraryUrl), attempt(otherUrl)]).then((r) => { results = r; settle(); });
                """,
                library.url + "/lib/catalog.json", other.url + "/steal")
            # The library's host is reachable (its server answers 404 here); the other is not.
            self.assertEqual(fetched["results"], ["status 404", "refused"])
            self.assertEqual(other.requests, [])
            self.assertTrue(any(v.startswith("connect-src") for v in fetched["violations"]), fetched)
            self.assertEqual([r["path"] for r in library.requests], ["/lib/catalog.json"])
            # Inline scripts do not run, in the page or in a frame of its own; no page of
            # another host is framed.
            ran = app.execute(
                "const s = document.createElement('script'); s.textContent = 'window.__inline = 1';"
                "document.body.appendChild(s); return window.__inline === 1;")
            self.assertIs(ran, False)
            framed = app.execute_async(
                """
                const [otherUrl, done] = arguments;
                const violations = [];
                let inlineLoaded = false;
                const settle = () => {
                  if (inlineLoaded && violations.some((v) => v.startsWith("frame-src")))
                    done({ ran: window.__frameInline === 1, violations });
                };
                document.addEventListener("securitypolicyviolation", (e) => { violations.push(e.violatedDirective); settle(); });
                const inline = document.createElement('iframe');
                inline.srcdoc = '<script>parent.__frameInline = 1<\\/script>';
                inline.onload = () => { inlineLoaded = true; settle(); };
                const other = document.createElement('iframe');
                other.src = otherUrl;
                document.body.append(inline, other);
                """,
                other.url + "/framed")
            self.assertIs(framed["ran"], False)
            self.assertTrue(any(v.startswith("frame-src") for v in framed["violations"]), framed)
            self.assertEqual(other.requests, [])


if __name__ == "__main__":
    main()
