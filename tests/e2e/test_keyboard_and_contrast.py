"""The main window with the keyboard only, and its texts in both themes: a tool's menu and its
Delete dialog, the Backups panel's restore question; every control shows where the focus is,
dialogs keep it and give it back, Escape closes what can be cancelled, and every text reaches a
4.5:1 contrast (3:1 when large)."""

import os
import unittest

from lumivane_a11y import both_themes, focus_inside, focus_ring, focused, low_contrast, press, shoot
from lumivane_e2e import App, UserFolders, main, wait_until
from lumivane_ui import button, click, find_all, make_tool, returning_user, sign_in, wait_for



class KeyboardAndContrastTest(unittest.TestCase):
    def assert_readable(self, app, root):
        both_themes(app, lambda theme: self.assertEqual(low_contrast(app, root), [], f"{theme} theme, {root}"))

    def test_tool_menu_delete_dialog_and_restore_question(self):
        folders = UserFolders()
        self.addCleanup(folders.remove)
        make_tool(folders.app_data, "cube")
        returning_user(folders)
        with App(folders=folders) as app:
            sign_in(app)
            card = wait_for(app, "[data-testid=tool-card]")[0]
            self.assert_readable(app, "main")

            # Every stop of the page, from the top bar through the card, draws a ring.
            app.execute("document.activeElement?.blur();")
            stops = []
            for _ in range(25):
                press(app, "Tab")
                name = focused(app)
                if name in stops or name == "body":
                    break
                stops.append(name)
                ring = focus_ring(app)
                self.assertTrue(ring and ring["ring"], f"no focus ring on {name}: {ring}")
                if name.endswith("Tool actions"):
                    break
            self.assertTrue(stops and stops[-1].endswith("Tool actions"), stops)

            # The menu opens on the focus; Escape closes it.
            wait_until(lambda: find_all(app, ".dropdown-content", within=card), message="the menu open")
            press(app, "Escape")
            wait_until(lambda: not find_all(app, ".dropdown-content", within=card), message="the menu closed")

            # Delete: the menu closes, the dialog takes the focus, keeps Tab, and Escape cancels.
            click(app, button(app, "Tool actions", within=card))
            click(app, button(app, "Delete", within=card))
            wait_for(app, "[role=dialog]")
            self.assertEqual(find_all(app, ".dropdown-content", within=card), [])
            wait_until(lambda: focus_inside(app, "[role=dialog] .modal-box"), message="the focus in the dialog")
            for shift in (False, False, False, True):
                press(app, "Tab", shift=shift)
                self.assertTrue(focus_inside(app, "[role=dialog] .modal-box"), focused(app))
                self.assertTrue(focus_ring(app)["ring"], focused(app))
            self.assert_readable(app, "[role=dialog] .modal-box")
            shoot(app, "keyboard-delete-dialog")
            press(app, "Escape")
            wait_until(lambda: not find_all(app, "[role=dialog]"), message="the dialog closed")
            self.assertTrue(os.path.isdir(os.path.join(folders.app_data, "workspaces", "blender", "cube")))

            # The restore question: its warning is readable in both themes; Escape cancels it.
            card = wait_for(app, "[data-testid=tool-card]")[0]
            click(app, button(app, "Tool actions", within=card))
            click(app, button(app, "Edit Tool", within=card))
            click(app, button(app, "Backups"))
            panel = wait_for(app, "[data-testid=backups-panel]")[0]
            click(app, button(app, "Enable Backups", within=panel))
            backup = wait_for(app, "[data-testid=backup]")[0]
            self.assert_readable(app, "[data-testid=backups-panel]")
            click(app, button(app, "Restore this version", within=backup))
            wait_for(app, "[role=dialog]")
            wait_until(lambda: focus_inside(app, "[role=dialog] .modal-box"), message="the focus in the dialog")
            self.assertEqual(focused(app), "button:Cancel")
            self.assert_readable(app, "[role=dialog] .modal-box")
            shoot(app, "keyboard-restore-dialog")
            press(app, "Escape")
            wait_until(lambda: not find_all(app, "[role=dialog]"), message="the restore question closed")
            self.assertEqual(len(app.invoke("get_tool_versions", {"toolId": "cube"})), 1)
            # The session view around it is readable too.
            self.assert_readable(app, "main")


if __name__ == "__main__":
    main()
