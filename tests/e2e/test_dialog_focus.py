"""Where the keyboard focus goes when a dialog closes, in the real window: back to the control
that opened the dialog; where that control is gone, to the part of the page it lay in (a menu
item's menu button), else (a dialog that opened by itself) to the first control of the view;
never to the page's body."""

import os
import unittest

from lumivane_a11y import focus_inside, focus_ring, focused, press, shoot
from lumivane_e2e import App, UserFolders, main, wait_until
from lumivane_ui import button, click, find_all, make_tool, returning_user, sign_in, wait_for



def press_text(app, text):
    """Types into the focused control, key by key."""
    app._request("POST", f"/session/{app.session}/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
        a for c in text for a in ({"type": "keyDown", "value": c}, {"type": "keyUp", "value": c})]}]})
    app._request("DELETE", f"/session/{app.session}/actions")


def wait_for_dialog(app):
    wait_for(app, "[role=dialog]")
    wait_until(lambda: focus_inside(app, "[role=dialog] .modal-box"), message="the focus in the dialog")


def wait_for_focus(app, name):
    """Waits until the dialog is gone and the focus is on `name` (focused()'s form)."""
    wait_until(lambda: not find_all(app, "[role=dialog]"), message="the dialog closed")
    try:
        wait_until(lambda: focused(app) == name, message=f"the focus on {name}")
    except AssertionError:
        raise AssertionError(f"the focus is on {focused(app)!r}, not {name!r}") from None


class DialogFocusTest(unittest.TestCase):
    def test_after_the_consent_question_the_focus_is_in_the_view(self):
        folders = UserFolders()
        self.addCleanup(folders.remove)
        folders.claude_on_path()
        with App(folders=folders) as app:
            sign_in(app)
            app.wait_for_text("Help Improve Lumivane")
            wait_for_dialog(app)
            self.assertEqual(focused(app), "button:No Thanks")
            press(app, "Enter")
            wait_for_focus(app, "button:New Tool")
            # Answered from the keyboard, the control that has the focus now shows it.
            self.assertTrue(focus_ring(app)["ring"])
            shoot(app, "focus-after-consent")

    def test_tool_and_backup_dialogs_give_the_focus_back(self):
        folders = UserFolders()
        self.addCleanup(folders.remove)
        folder = make_tool(folders.app_data, "cube")
        returning_user(folders)
        with App(folders=folders) as app:
            sign_in(app)
            card = wait_for(app, "[data-testid=tool-card]")[0]

            # The Delete item leaves with its menu: the menu's button takes the focus back, and
            # the menu, opened by the focus, shows again.
            click(app, button(app, "Tool actions", within=card))
            click(app, button(app, "Delete", within=card))
            wait_for_dialog(app)
            press(app, "Escape")
            wait_for_focus(app, "div:Tool actions")
            self.assertTrue(focus_inside(app, "[data-testid=tool-card]"))

            # The tool's name dialog, opened from the session's header.
            click(app, button(app, "Edit Tool", within=wait_for(app, "[data-testid=tool-card] .dropdown-content")[0]))
            click(app, button(app, "Edit tool name and description"))
            wait_for_dialog(app)
            press(app, "Escape")
            wait_for_focus(app, "button:Edit tool name and description")

            # Create Backup: its text box takes the focus as it opens; Escape and Cancel.
            click(app, button(app, "Backups"))
            panel = wait_for(app, "[data-testid=backups-panel]")[0]
            click(app, button(app, "Enable Backups", within=panel))
            wait_for(app, "[data-testid=backup]")
            with open(os.path.join(folder, "tool.py"), "w") as f:
                f.write("print('changed')\n")
            click(app, button(app, "Close Backups"))
            click(app, button(app, "Backups"))
            create = button(app, "Create Backup")
            click(app, create)
            wait_for_dialog(app)
            self.assertEqual(focused(app), "textarea:Describe what you changed or improved...")
            press(app, "Escape")
            wait_for_focus(app, "button:Create Backup")
            shoot(app, "focus-after-create-backup")
            press(app, "Enter")
            wait_for_dialog(app)
            click(app, button(app, "Cancel", within=wait_for(app, "[role=dialog]")[0]))
            wait_for_focus(app, "button:Create Backup")

            # A backup made: "Create Backup" has become the disabled "All changes saved" by then,
            # so the focus stays in the panel, on the new backup's row.
            press(app, "Enter")
            wait_for_dialog(app)
            press_text(app, "A rounder cube")
            click(app, button(app, "Create backup", within=wait_for(app, "[role=dialog]")[0]))
            wait_until(lambda: len(find_all(app, "[data-testid=backup]")) == 2, message="the new backup")
            wait_for_focus(app, "button:Restore this version")
            self.assertTrue(app.execute(
                "const row = document.activeElement.closest('[data-testid=backup]');"
                "return row === document.querySelector('[data-testid=backup]') && row.innerText.includes("
                "'A rounder cube');"), "the focus on the newest backup's row")
            self.assertIsNotNone(button(app, "All changes saved"))
            shoot(app, "focus-after-backup-created")

            # The restore question.
            click(app, button(app, "Restore this version", within=find_all(app, "[data-testid=backup]")[0]))
            wait_for_dialog(app)
            press(app, "Escape")
            wait_for_focus(app, "button:Restore this version")


if __name__ == "__main__":
    main()
