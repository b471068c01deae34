"""Trying the program without a deployment, as ./scripts/start runs it: the loopback stand-in of
the sign-in service and the backend (service_stand_in.py), a new one at every start, over real
HTTP. A new user signs in through the browser's return link, starts again with the next
stand-in and is still signed in; in Managed Mode, where a new profile starts, the first
Generate says in words that the try-out has no hosted model and to choose BYOK Mode."""

import json
import os
import shutil
import tempfile
import unittest
import urllib.error
import urllib.request

import service_stand_in
from lumivane_e2e import App, UserFolders, artifact_path, main, wait_until
from lumivane_ui import button, click, find_all, type_text, wait_for


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args):
        return None


def browser_return(address):
    """What the browser does with the sign-in page: the stand-in signs in at once and sends it
    back to the program's link."""
    try:
        urllib.request.build_opener(NoRedirect).open(address, timeout=10)
    except urllib.error.HTTPError as e:
        if e.code == 302:
            return e.headers["Location"]
        raise
    raise AssertionError("the sign-in page did not send the browser back")


def stored_tokens(app):
    text = app.execute("return localStorage.getItem('auth_tokens');")
    return json.loads(text) if text else None


class TryOutTest(unittest.TestCase):
    def setUp(self):
        self.build = tempfile.mkdtemp(prefix="lumivane-e2e-build-")
        self.addCleanup(shutil.rmtree, self.build, True)
        self.folders = UserFolders()
        self.addCleanup(self.folders.remove)
        self.folders.claude_on_path()
        self.opened = self.folders.record_opened_links("http", "https")

    def stand_in(self):
        """A stand-in as ./scripts/start makes one: a port of its own, and the record of the
        refresh tokens it issued in the build folder."""
        service = service_stand_in.Service(strict=True, record=True,
                                           issued=os.path.join(self.build, "stand-in-sign-ins.json"))
        self.addCleanup(service.close)
        return service

    def test_signed_in_across_starts_and_told_to_choose_byok_mode(self):
        first = self.stand_in()
        with App(env=first.environment(), folders=self.folders) as app:
            app.wait_for_text("Log In / Sign Up")
            app.click_text("Log In / Sign Up")
            address = wait_until(lambda: next((u for u in self.opened() if "/oauth2/authorize?" in u), None),
                                 message="the sign-in page in the browser")
            self.assertEqual(app.second_instance(browser_return(address)).returncode, 0)
            app.wait_for_text("Help Improve Lumivane")
            click(app, button(app, "No Thanks"))
            self.assertEqual(app.invoke("get_current_auth_mode"), "managed")
            signed_in = stored_tokens(app)
            self.assertIn("refresh_token", signed_in)
            self.assertEqual(app.stop(), 0)
        first.close()

        # The next start has a stand-in of its own, which redeems the refresh token the last one
        # issued: the user stays signed in.
        second = self.stand_in()
        self.assertNotEqual(second.url, first.url)
        with App(env=second.environment(), folders=self.folders) as app:
            refreshed = wait_until(lambda: (lambda t: t if t and t["access_token"] != signed_in["access_token"]
                                            else None)(stored_tokens(app)), message="the sign-in refreshed")
            self.assertEqual(refreshed["id_token"], signed_in["id_token"])
            self.assertEqual(len(second.token_requests()), 1)
            wait_for(app, "[role=tab]")
            self.assertNotIn("Log In / Sign Up", app.execute("return document.body.innerText;"))

            # Managed Mode has no hosted model here: the chat says so, in words.
            click(app, button(app, "Generate"))
            click(app, wait_for(app, "[data-testid=pick-blender]")[0])
            type_text(app, wait_for(app, "[data-testid=message-input]")[0], "Make a cube maker")
            click(app, wait_for(app, "[data-testid=generate-button]:not([disabled])")[0])
            notice = ("const n = [...document.querySelectorAll('[data-testid=message][data-role=system] "
                      "[data-testid=message-content]')].at(-1); return n ? n.innerText.trim() : null;")
            expected = "❌ Service error\n\n503 Service Unavailable: " + service_stand_in.NO_BEDROCK
            try:
                wait_until(lambda: app.execute(notice) == expected, timeout=60, message="the notice")
            except AssertionError:
                self.assertEqual(app.execute(notice), expected)
            self.assertIn("/bedrock-token", second.paths("POST"))
            app.window_rect({"width": 800, "height": 600})
            app.snapshot(artifact_path("try-out-managed-mode.png"))
            self.assertFalse(find_all(app, "[data-testid=progress-bubble]"))


if __name__ == "__main__":
    main()
