"""The backups panel in the real window with the system's git: turn backups on for a tool,
change the tool's file behind the panel's back, make a backup, then restore the first one
and find the file as it was."""

import os
import unittest

from lumivane_e2e import App, UserFolders, artifact_path, main, wait_until
from lumivane_ui import button, click, find_all, make_tool, returning_user, screenshots, sign_in, text, type_text, wait_for



def wide_screenshots(app, name):
    # The same two themes at 1280x800, as <name>-wide-light.png and -wide-dark.png.
    app.window_rect({"width": 1280, "height": 800})
    for theme in ("light", "dark"):
        app.execute("document.documentElement.setAttribute('data-theme', arguments[0]);", theme)
        app.snapshot(artifact_path(f"{name}-wide-{theme}.png"))
    app.execute("document.documentElement.removeAttribute('data-theme');")
    app.window_rect({"width": 800, "height": 600})


def backup_messages(app):
    # Each backup's lines ("Latest", the message, the time), read in one go.
    return app.execute("return Array.from(document.querySelectorAll('[data-testid=backup]'), "
                       "(b) => b.innerText.split('\\n').filter((l) => l.trim() !== ''));")


class BackupsPanelTest(unittest.TestCase):
    def test_enable_backup_restore(self):
        folders = UserFolders()
        folder = make_tool(folders.app_data, "cube", code="print('first')\n")
        returning_user(folders)
        with App(folders=folders) as app:
            sign_in(app)
            card = wait_for(app, "[data-testid=tool-card]")[0]
            click(app, button(app, "Tool actions", within=card))
            click(app, button(app, "Edit Tool", within=card))
            click(app, button(app, "Backups"))
            panel = wait_for(app, "[data-testid=backups-panel]")[0]
            enable = button(app, "Enable Backups", within=panel)
            screenshots(app, "backups-off")
            click(app, enable)
            wait_until(lambda: len(backup_messages(app)) == 1, message="the first backup")
            first = backup_messages(app)[0]
            self.assertEqual(first[:2], ["Latest", "Tool created"])
            self.assertFalse(app._request("GET", f"/session/{app.session}/element/"
                                          f"{button(app, 'All changes saved')}/enabled"))
            screenshots(app, "backups-latest")
            # A change of theme reaches the panel's text at once, as it does the rest of the
            # window: the heading's colour is the window's in the same moment.
            colours = app.execute("""
                const heading = document.querySelector('[data-testid=backups-panel] h2');
                const seen = [];
                for (const theme of ['dark', 'light']) {
                  document.documentElement.setAttribute('data-theme', theme);
                  seen.push([getComputedStyle(heading).color, getComputedStyle(document.body).color]);
                }
                document.documentElement.removeAttribute('data-theme');
                return seen;""")
            for heading, window in colours:
                self.assertEqual(heading, window)

            # A change the panel did not see: it finds it when it opens again.
            with open(os.path.join(folder, "tool.py"), "w") as f:
                f.write("print('second')\n")
            click(app, button(app, "Close Backups"))
            click(app, button(app, "Backups"))
            wait_until(lambda: find_all(app, "[data-testid=backup]") and "Latest" not in backup_messages(app)[0],
                       message="the unsaved change")
            newest = find_all(app, "[data-testid=backup]")[0]
            self.assertEqual(text(app, button(app, "Restore this version", within=newest)).strip(), "Restore")
            screenshots(app, "backups-unsaved")

            click(app, button(app, "Create Backup"))
            dialog = wait_for(app, "[role=dialog]")[0]
            box = find_all(app, "textarea", within=dialog)[0]
            type_text(app, box, "Second version")
            screenshots(app, "backups-create")
            click(app, button(app, "Create backup", within=dialog))
            wait_until(lambda: [m[-2] for m in backup_messages(app)] == ["Second version", "Tool created"],
                       message="two backups")
            self.assertEqual(backup_messages(app)[0][0], "Latest")

            oldest = find_all(app, "[data-testid=backup]")[1]
            click(app, button(app, "Restore this version", within=oldest))
            dialog = wait_for(app, "[role=dialog]")[0]
            self.assertIn('Are you sure you want to restore "Tool created"?', text(app, dialog))
            screenshots(app, "backups-restore")
            with open(os.path.join(folder, "metadata.json")) as f:
                restored_record = f.read()
            click(app, button(app, "Restore", within=dialog))
            wait_until(lambda: len(backup_messages(app)) == 1, message="the history after the restore")
            with open(os.path.join(folder, "tool.py")) as f:
                self.assertEqual(f.read(), "print('first')\n")
            self.assertEqual(app.invoke("get_tool_versions", {"toolId": "cube"})[0]["message"], "Tool created")
            # The save that follows the restore leaves the restored folder as the backup holds it:
            # the panel shows the restored backup as the current state.
            wait_until(lambda: backup_messages(app)[0][0] == "Latest", message="the restored backup as the latest")
            self.assertFalse(app._request("GET", f"/session/{app.session}/element/"
                                          f"{button(app, 'All changes saved')}/enabled"))
            self.assertFalse(app.invoke("has_unsaved_changes", {"workspaceId": "cube"}))
            with open(os.path.join(folder, "metadata.json")) as f:
                self.assertEqual(f.read(), restored_record)
            screenshots(app, "backups-restored")
            wide_screenshots(app, "backups-restored")
        folders.remove()


if __name__ == "__main__":
    main()
