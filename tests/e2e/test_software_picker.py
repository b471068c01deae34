"""The software picker in the real window when the new tool's folder cannot be made (a disk
that refuses the write): the picker stays, tells why in its own words, and a later pick that
works opens the new tool. Screenshots of the picker with its reason, light and dark, at
800x600 and 1280x800."""

import os
import shutil
import unittest

from lumivane_e2e import App, UserFolders, artifact_path, main, wait_until
from lumivane_ui import button, click, find_all, returning_user, screenshots, sign_in, text, wait_for


def wide_screenshots(app, name):
    app.window_rect({"width": 1280, "height": 800})
    for theme in ("light", "dark"):
        app.execute("document.documentElement.setAttribute('data-theme', arguments[0]);", theme)
        app.snapshot(artifact_path(f"{name}-wide-{theme}.png"))
    app.execute("document.documentElement.removeAttribute('data-theme');")
    app.window_rect({"width": 800, "height": 600})


class SoftwarePickerTest(unittest.TestCase):
    def test_a_folder_that_cannot_be_made_is_explained_at_the_picker(self):
        folders = UserFolders()
        returning_user(folders)
        # A file where the design program's folder belongs: making the tool folder fails the way
        # a full or read-only disk does, with the system's reason.
        workspaces = os.path.join(folders.app_data, "workspaces")
        os.makedirs(workspaces, exist_ok=True)
        blocker = os.path.join(workspaces, "blender")
        with open(blocker, "w") as f:
            f.write("not a folder")
        with App(folders=folders) as app:
            sign_in(app)
            click(app, button(app, "Generate"))
            click(app, wait_for(app, "[data-testid=pick-blender]")[0])
            alert = wait_for(app, "[data-testid=software-picker] [role=alert]")[0]
            reason = text(app, alert)
            self.assertTrue(reason.startswith("Failed to create tool workspace: "), reason)
            self.assertEqual(app.execute("return document.querySelectorAll('[data-testid=generate-view]').length;"), 0)
            self.assertFalse(os.path.isdir(blocker))
            screenshots(app, "picker-error")
            wide_screenshots(app, "picker-error")

            # With room again the same pick opens the new tool, and the reason is gone.
            os.remove(blocker)
            click(app, wait_for(app, "[data-testid=pick-blender]")[0])
            title = wait_for(app, "[data-testid=tool-title]")[0]
            wait_until(lambda: text(app, title) == "New Blender Tool", message="the new tool's title")
            self.assertEqual(find_all(app, "[role=alert]"), [])
        folders.remove()


if __name__ == "__main__":
    main()
