"""A lumivane:// link opened by the system's own openers, as a browser hands over the sign-in
link: Debian's xdg-open outside any desktop environment, and gio. Each must find the entry the
program registered at start and hand the link to the running window."""

import os
import shutil
import subprocess
import tempfile
import unittest

from lumivane_e2e import EXE, App, main, wait_for_link_handler

# What makes xdg-open pick a desktop environment's own opener instead of its generic one.
DESKTOP_VARIABLES = (
    "XDG_CURRENT_DESKTOP",
    "XDG_SESSION_DESKTOP",
    "DESKTOP_SESSION",
    "KDE_FULL_SESSION",
    "GNOME_DESKTOP_SESSION_ID",
    "MATE_DESKTOP_SESSION_ID",
    "LXQT_SESSION_CONFIG",
    "BROWSER",
)


def plain_desktop(app):
    """The account's environment with no desktop environment named."""
    env = app.folders.environment(app.extra_env)
    for name in DESKTOP_VARIABLES:
        env.pop(name, None)
    return env


class LinkOpenersTest(unittest.TestCase):
    def test_xdg_open_without_a_desktop_environment_and_gio_hand_the_link_over(self):
        with App() as app:
            wait_for_link_handler(app)
            app.listen("deep-link-received")
            env = plain_desktop(app)

            link = "lumivane://auth/callback?code=x"
            opened = subprocess.run(
                ["xdg-open", link], env={**env, "XDG_UTILS_DEBUG_LEVEL": "2"}, capture_output=True, text=True,
                timeout=60,
            )
            self.assertIn("Selected DE generic", opened.stderr)
            self.assertEqual(opened.returncode, 0, opened.stderr)
            self.assertEqual(app.wait_for_events("deep-link-received"), [link])

            second = "lumivane://auth/callback?code=y"
            opened = subprocess.run(["gio", "open", second], env=env, capture_output=True, text=True, timeout=60)
            self.assertEqual(opened.returncode, 0, opened.stderr)
            self.assertEqual(app.wait_for_events("deep-link-received", count=2), [link, second])
            self.assertEqual(len(app.window_handles()), 1)

    def test_gio_hands_the_link_over_from_a_program_folder_with_a_blank(self):
        # A second name of the built program, in a folder whose name has a blank and a "$".
        folder = tempfile.mkdtemp(prefix="lumivane e2e $", dir=os.path.dirname(os.path.realpath(EXE)))
        exe = os.path.join(folder, "lumivane")
        try:
            try:
                os.link(os.path.realpath(EXE), exe)
            except OSError:
                shutil.copy2(EXE, exe)
            with App(exe=exe) as app:
                wait_for_link_handler(app)
                with open(os.path.join(app.folders.data, "applications", "com.lumivane.desktop")) as f:
                    self.assertIn("\nExec=\"", f.read())
                app.listen("deep-link-received")
                link = "lumivane://auth/callback?code=z"
                opened = subprocess.run(
                    ["gio", "open", link], env=plain_desktop(app), capture_output=True, text=True, timeout=60
                )
                self.assertEqual(opened.returncode, 0, opened.stderr)
                self.assertEqual(app.wait_for_events("deep-link-received"), [link])
        finally:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
