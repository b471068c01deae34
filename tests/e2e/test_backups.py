"""Backups of a tool through the real window: turn them on, save two versions, list them,
roll back, and ask for unsaved changes, with the system's git."""

import os
import unittest

from lumivane_e2e import App, main


class BackupsTest(unittest.TestCase):
    def test_versions_of_a_tool(self):
        with App() as app:
            tool_id = app.invoke("create_tool_workspace", {"softwareType": "blender"})["id"]
            folder = app.invoke("get_workspace_path", {"workspaceId": tool_id})
            tool_file = os.path.join(folder, "tool.py")

            def write(text):
                with open(tool_file, "w") as f:
                    f.write(text)

            def read():
                with open(tool_file) as f:
                    return f.read()

            write("print('one')\n")
            self.assertFalse(app.invoke("check_git_initialized", {"toolId": tool_id}))
            self.assertEqual(app.invoke("get_tool_versions", {"toolId": tool_id}), [])
            self.assertIsNone(app.invoke("init_git_repository", {"toolId": tool_id}))
            self.assertTrue(app.invoke("check_git_initialized", {"toolId": tool_id}))
            self.assertFalse(app.invoke("has_unsaved_changes", {"workspaceId": tool_id}))

            write("print('two')\n")
            self.assertTrue(app.invoke("has_unsaved_changes", {"workspaceId": tool_id}))
            second = app.invoke("save_tool_version", {"workspaceId": tool_id, "toolId": tool_id, "message": "Second"})
            write("print('three')\n")
            third = app.invoke("save_tool_version", {"workspaceId": tool_id, "toolId": tool_id, "message": "Third"})
            self.assertFalse(app.invoke("has_unsaved_changes", {"workspaceId": tool_id}))

            versions = app.invoke("get_tool_versions", {"toolId": tool_id})
            self.assertEqual([(v["message"], v["versionNumber"]) for v in versions],
                             [("Third", 1), ("Second", 2), ("Tool created", 3)])
            self.assertEqual([v["commitHash"] for v in versions[:2]], [third, second])
            # Key order as the page receives it (WebDriver's own answer does not keep it).
            keys = app.execute_async(
                """
                const [id, done] = arguments;
                window.__lumivane.invoke("get_tool_versions", {toolId: id}).then((v) => done(Object.keys(v[0])));
                """, tool_id)
            self.assertEqual(keys, ["commitHash", "message", "timestamp", "versionNumber"])
            self.assertEqual(app.invoke("load_all_tools")[0][1]["version"], 3)

            self.assertIsNone(app.invoke("rollback_to_version", {"workspaceId": tool_id, "commitHash": second}))
            self.assertEqual(read(), "print('two')\n")
            self.assertEqual(len(app.invoke("get_tool_versions", {"toolId": tool_id})), 2)
            self.assertFalse(app.invoke("has_unsaved_changes", {"workspaceId": tool_id}))
            # A save of the tool rewrites its metadata: that is an unsaved change.
            app.invoke("save_tool", {"workspaceId": tool_id, "tool": {
                "id": tool_id, "name": "Renamed", "softwareType": "blender", "code": "", "createdAt": 0,
                "version": 2, "enabled": True}})
            self.assertTrue(app.invoke("has_unsaved_changes", {"workspaceId": tool_id}))

            self.assertEqual(app.rejection("rollback_to_version", {"workspaceId": tool_id, "commitHash": "-q"}),
                             "Failed to rollback: Invalid commit hash")


if __name__ == "__main__":
    main()
