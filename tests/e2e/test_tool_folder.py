"""A tool's folder where no file manager is set up, in the real window: "View Folder" on the tool
card and the session's folder button each say why the folder was not shown (the opener's own
reason) and where the folder is, in the error dialog."""

import re
import subprocess
import unittest

from lumivane_a11y import focused, press, shoot
from lumivane_e2e import App, UserFolders, main, wait_until
from lumivane_ui import button, click, find_all, make_tool, returning_user, sign_in, text, wait_for



def assert_no_file_manager(folders, folder):
    done = subprocess.run(["gio", "open", folder], env=folders.environment(), capture_output=True, timeout=60)
    if done.returncode == 0:
        raise AssertionError("this machine has a file manager for folders; the test needs none")


class ToolFolderTest(unittest.TestCase):
    def test_without_a_file_manager_the_error_dialog_shows_why_and_the_path(self):
        folders = UserFolders()
        self.addCleanup(folders.remove)
        folder = make_tool(folders.app_data, "cube")
        returning_user(folders)
        assert_no_file_manager(folders, folder)
        # The opener's own reason, then where the folder is.
        expected = re.compile(r"^Failed to open folder: \S[^\n]*\n\nThe tool's files are in this folder:\n"
                              + re.escape(folder) + "$")
        with App(folders=folders) as app:
            sign_in(app)
            card = wait_for(app, "[data-testid=tool-card]")[0]
            click(app, button(app, "Tool actions", within=card))
            click(app, button(app, "View Folder", within=card))
            dialog = wait_for(app, "[role=dialog]")[0]
            self.assertRegex(text(app, find_all(app, "p", within=dialog)[0]).strip(), expected)
            self.assertIn("Error", text(app, dialog))
            shoot(app, "tool-folder-error")
            wait_until(lambda: focused(app) == "button:OK", message="the focus on OK")
            press(app, "Enter")
            wait_until(lambda: not find_all(app, "[role=dialog]"), message="the dialog closed")

            # The session's folder button says the same.
            card = wait_for(app, "[data-testid=tool-card]")[0]
            click(app, button(app, "Tool actions", within=card))
            click(app, button(app, "Edit Tool", within=card))
            click(app, button(app, "Open folder"))
            dialog = wait_for(app, "[role=dialog]")[0]
            self.assertRegex(text(app, find_all(app, "p", within=dialog)[0]).strip(), expected)
            shoot(app, "session-folder-error")
            press(app, "Escape")
            wait_until(lambda: not find_all(app, "[role=dialog]"), message="the dialog closed")


if __name__ == "__main__":
    main()
