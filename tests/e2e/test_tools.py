"""A user's tools through the real window: create, reach the folder, save, list, duplicate,
switch off through the pages' store service, save again (the switch stays off), delete."""

import json
import os
import unittest

from lumivane_e2e import App, UserFolders, main, wait_until

STORE = ".lumivane-store.json"


def page_json(app, name, args):
    """The answer as the page holds it, serialised there: WebDriver does not keep key order."""
    return app.execute_async(
        """
        const [name, args, done] = arguments;
        window.__lumivane.invoke(name, args).then((v) => done(JSON.stringify(v)), (e) => done("error: " + e));
        """, name, args)


def tool_record(tool_id, name, software, **extra):
    # What the page sends after a code run: no "enabled", plus keys the record does not define.
    record = {"id": tool_id, "name": name, "softwareType": software, "code": "print(1)",
              "createdAt": 1700000000000, "version": 1, "description": "Counts walls",
              "workspaceId": tool_id, "prompt": "count the walls"}
    record.update(extra)
    return record


class ToolsTest(unittest.TestCase):
    def test_life_of_a_revit_tool(self):
        with App() as app:
            created_text = page_json(app, "create_tool_workspace", {"softwareType": "revit"})
            created = json.loads(created_text, object_pairs_hook=lambda pairs: pairs)
            self.assertEqual([k for k, _ in created], ["id", "name", "software_type", "version", "description",
                                                       "is_enabled", "created_at", "updated_at"])
            created = dict(created)
            tool_id = created["id"]
            self.assertEqual(created["name"], "New Revit Tool")

            folder = app.invoke("get_workspace_path", {"workspaceId": tool_id})
            self.assertEqual(folder, os.path.join(app.folders.app_data, "workspaces", "revit", tool_id))
            self.assertTrue(os.path.isfile(os.path.join(folder, "metadata.json")))
            with open(os.path.join(folder, "tool.py"), "w") as f:
                f.write("print('walls')\n")

            saved = app.invoke("save_tool", {"workspaceId": tool_id, "tool": tool_record(tool_id, "Wall Counter", "revit")})
            self.assertEqual(saved, os.path.join(folder, "tool.py"))
            read = app.invoke("read_workspace_tool", {"workspaceId": tool_id, "softwareType": "revit"})
            self.assertEqual(read, {"code": "print('walls')\n", "name": "Wall Counter",
                                    "description": "Counts walls", "filename": "tool.py"})

            tools = app.invoke("load_all_tools")
            self.assertEqual([t[0] for t in tools], [tool_id])
            self.assertEqual(tools[0][1]["name"], "Wall Counter")
            self.assertTrue(tools[0][1]["enabled"])

            copy_id = app.invoke("duplicate_tool", {"sourceToolId": tool_id})
            names = {t[0]: t[1]["name"] for t in app.invoke("load_all_tools")}
            self.assertEqual(names, {tool_id: "Wall Counter", copy_id: "Wall Counter (Copy)"})

            # The page switches the tool off through the store service, as its wrapper does.
            app.invoke("plugin:store|load", {"path": STORE})
            states = app.invoke("plugin:store|get", {"path": STORE, "key": "toolStates"}) or {}
            entry = dict(states.get(tool_id) or {})
            entry["isEnabled"] = not entry.get("isEnabled", True)
            states[tool_id] = entry
            app.invoke("plugin:store|set", {"path": STORE, "key": "toolStates", "value": states})
            app.invoke("plugin:store|save", {"path": STORE})
            enabled = {t[0]: t[1]["enabled"] for t in app.invoke("load_all_tools")}
            self.assertEqual(enabled, {tool_id: False, copy_id: True})

            # A code run saves again without "enabled": the user's switch stays off.
            app.invoke("save_tool", {"workspaceId": tool_id, "tool": tool_record(tool_id, "Wall Counter 2", "revit")})
            listed = {t[0]: t[1] for t in app.invoke("load_all_tools")}
            self.assertFalse(listed[tool_id]["enabled"])
            self.assertEqual(listed[tool_id]["name"], "Wall Counter 2")

            self.assertIsNone(app.invoke("delete_tool", {"workspaceId": tool_id, "toolId": tool_id,
                                                         "softwareType": "revit"}))
            self.assertFalse(os.path.exists(folder))
            self.assertEqual([t[0] for t in app.invoke("load_all_tools")], [copy_id])
            app.invoke("plugin:store|save", {"path": STORE})
            with open(app.folders.store_file) as f:
                self.assertNotIn(tool_id, json.load(f).get("toolStates", {}))

    def test_bad_ids_are_refused_with_a_reason(self):
        with App() as app:
            sentinel = os.path.join(app.folders.data, "sentinel.txt")
            with open(sentinel, "w") as f:
                f.write("keep")
            for bad in ["", "..", "../..", "a/b"]:
                text = app.rejection("delete_tool", {"workspaceId": "w", "toolId": bad, "softwareType": "revit"})
                self.assertTrue(text.startswith("Failed to delete tool: Invalid tool id: "), text)
                text = app.rejection("create_tool_workspace", {"softwareType": bad})
                self.assertTrue(text.startswith("Failed to create tool workspace: Invalid software type: "), text)
            self.assertEqual(app.rejection("load_tools", {"workspaceId": "x", "softwareType": "Revit"}),
                             "invalid args `softwareType` for command `load_tools`: unknown variant `Revit`, "
                             "expected one of `blender`, `sketchup`, `rhino`, `revit`")
            with open(sentinel) as f:
                self.assertEqual(f.read(), "keep")
            # The program's own folder, its desktop entry and its icon theme files: nothing else.
            self.assertLessEqual(set(os.listdir(app.folders.data)),
                                 {"sentinel.txt", "com.lumivane", "applications", "icons"})
            self.assertFalse(os.path.exists(os.path.join(app.folders.app_data, "workspaces")))

    def test_folder_opens_with_the_desktops_folder_handler(self):
        # A folder handler of our own records what it was given.
        folders = UserFolders()
        record = os.path.join(folders.root, "opened.txt")
        script = os.path.join(folders.root, "record-folder.sh")
        with open(script, "w") as f:
            f.write('#!/bin/sh\nprintf "%s" "$1" > "$0.tmp" && mv "$0.tmp" "' + record + '"\n')
        os.chmod(script, 0o755)
        apps = os.path.join(folders.data, "applications")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "lumivane-test-folders.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Folder recorder\nNoDisplay=true\n"
                    f"Exec={script} %u\nMimeType=inode/directory;\n")
        with open(os.path.join(folders.config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\ninode/directory=lumivane-test-folders.desktop\n")
        try:
            with App(folders=folders) as app:
                tool_id = app.invoke("create_tool_workspace", {"softwareType": "rhino"})["id"]
                folder = app.invoke("get_workspace_path", {"workspaceId": tool_id})
                self.assertIsNone(app.invoke("open_folder_native", {"path": folder}))
                wait_until(lambda: os.path.exists(record), message="the folder handler ran")
                with open(record) as f:
                    opened = f.read()
                self.assertIn(opened, (folder, "file://" + folder))
                text = app.rejection("open_folder_native", {"path": os.path.join(folder, "metadata.json")})
                self.assertEqual(text, "Failed to open folder: Not a directory (os error 20)")
                self.assertEqual(app.rejection("open_folder_native", {"path": "--version"}),
                                 "Failed to open folder: No such file or directory (os error 2)")
        finally:
            folders.remove()


if __name__ == "__main__":
    main()
