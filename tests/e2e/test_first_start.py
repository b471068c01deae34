"""A newcomer's first start without a deployment: the program installs its icon and names it
in its desktop entry, both windows carry it, and "Log In / Sign Up" signs in through the
loopback stand-in that ./scripts/start runs (the browser follows the stand-in's redirect to
the lumivane:// link, which the desktop hands to the running program) up to the tool list."""

import os
import re
import struct
import subprocess
import unittest
import urllib.error
import urllib.request

import service_stand_in
from lumivane_e2e import App, UserFolders, artifact_path, main, wait_until

SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def top_windows():
    """{title: X window id} of the display's top-level windows (there is no window manager)."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True, timeout=10).stdout
    return {m.group(2): m.group(1) for m in re.finditer(r'^\s+(0x[0-9a-f]+) "([^"]*)"', tree, re.M)}


def icon_sizes(window):
    """The sizes in a window's _NET_WM_ICON, as the window manager would read them."""
    prop = subprocess.run(["xprop", "-id", window, "_NET_WM_ICON"], capture_output=True, text=True, timeout=10).stdout
    return [(int(w), int(h)) for w, h in re.findall(r"Icon \((\d+) x (\d+)\)", prop)]


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args):
        return None


class FirstStartTest(unittest.TestCase):
    def test_icon_in_the_desktop_entry_the_icon_folder_and_both_windows(self):
        with App() as app:
            entry = os.path.join(app.folders.data, "applications", "com.lumivane.desktop")
            wait_until(lambda: os.path.exists(entry), message="the desktop entry")
            with open(entry) as f:
                self.assertIn("Icon=com.lumivane", f.read().splitlines())
            theme = os.path.join(app.folders.data, "icons", "hicolor")
            for size in SIZES:
                path = os.path.join(theme, f"{size}x{size}", "apps", "com.lumivane.png")
                self.assertEqual(png_size(path), (size, size), path)
            with open(os.path.join(theme, "scalable", "apps", "com.lumivane.svg")) as f:
                self.assertTrue(f.read().startswith("<svg"))

            self.assertIsNone(app.invoke("open_settings_window"))
            windows = wait_until(lambda: (lambda w: w if "Lumivane Settings" in w else None)(top_windows()),
                                 message="the settings window on the display")
            for title in ("Lumivane", "Lumivane Settings"):
                sizes = icon_sizes(windows[title])
                self.assertIn((16, 16), sizes, title)
                self.assertIn((128, 128), sizes, title)

    def test_sign_in_through_the_stand_in_reaches_the_tool_list(self):
        service = service_stand_in.Service(strict=True, record=True)
        self.addCleanup(service.close)
        folders = UserFolders()
        self.addCleanup(folders.remove)
        folders.claude_on_path()
        opened = folders.record_opened_links("http", "https")
        with App(env=service.environment(), folders=folders) as app:
            app.wait_for_text("Log In / Sign Up")
            app.click_text("Log In / Sign Up")
            authorize = wait_until(lambda: next((u for u in opened() if "/oauth2/authorize?" in u), None),
                                   message="the sign-in page in the browser")
            self.assertTrue(authorize.startswith(service.url + "/oauth2/authorize?client_id=" + service_stand_in.CLIENT_ID))

            # The browser loads the page and is sent on to the program's link.
            try:
                urllib.request.build_opener(NoRedirect).open(authorize, timeout=10)
                self.fail("the sign-in page did not redirect")
            except urllib.error.HTTPError as e:
                self.assertEqual(e.code, 302)
                link = e.headers["Location"]
            self.assertTrue(link.startswith("lumivane://auth/callback?code="), link)
            # The desktop opens it with the program's desktop entry: a second start that hands
            # it to the running program.
            handed = subprocess.run(["gio", "open", link], env=folders.environment(), capture_output=True, text=True,
                                    timeout=60)
            self.assertEqual(handed.returncode, 0, handed.stderr)

            app.wait_for_text("Help Improve Lumivane")
            app.click_text("No Thanks")
            wait_until(lambda: "Help Improve Lumivane" not in app.page_text(), message="the dialog to close")
            app.wait_for_element("[role=tablist]")
            self.assertIn("Local", app.page_text())
            tokens = [r for r in service.requests if r["path"] == "/oauth2/token"]
            self.assertEqual(len(tokens), 1)
            self.assertIn("grant_type=authorization_code", tokens[0]["body"])
            app.snapshot(artifact_path("first-start-signed-in.png"))


if __name__ == "__main__":
    main()
