"""The user's tools and the public tool library in the real window: tools made on disk are
listed, searched, switched off (the store file shows it), duplicated and deleted after the
confirmation; a tool cloned from a loopback library shows up under "My Tools"."""

import json
import os
import threading
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from lumivane_a11y import focus_inside
from lumivane_e2e import App, UserFolders, artifact_path, main, wait_until
from lumivane_ui import (button, clear, click, find_all, make_tool, page_text, returning_user, screenshots, sign_in, text, type_text,
                         wait_for, wait_for_text)

STORE = ".lumivane-store.json"

CATALOG = {
    "version": 1,
    "tools": {
        "blender": [
            {"id": "lib-rename", "name": "Batch Rename", "description": "Renames the selected objects in one go",
             "folder": "batch-rename", "updated_at": "2025-03-01", "dependencies": ["helpers.py"]},
        ],
        "revit": [
            {"name": "Wall Counter", "description": "Counts the walls of the open model",
             "folder": "wall-counter", "updated_at": "2025-02-11"},
        ],
    },
}
FILES = {
    "/catalog.json": json.dumps(CATALOG),
    "/tools/blender/batch-rename/tool.py": "print('rename')\n",
    "/tools/blender/batch-rename/helpers.py": "HELP = 1\n",
    "/tools/revit/wall-counter/tool.py": "print('walls')\n",
}


class Library:
    """The library's CDN on loopback: the catalogue and the tools' files, with the CORS
    header the real CDN sends (the page's origin is the program's own). `catalog`, when given,
    answers the catalogue's requests itself: catalog(handler, request_number)."""

    def __init__(self, catalog=None):
        requests = self.requests = []

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                path = self.path.split("?")[0]
                requests.append(self.path)
                if catalog and path == "/catalog.json":
                    catalog(self, sum(1 for r in requests if r.split("?")[0] == path))
                    return
                body = FILES.get(path)
                self.send_response(200 if body is not None else 404)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Content-Type", "application/json" if path.endswith(".json") else "text/plain")
                data = (body or "not found").encode()
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.base = f"http://127.0.0.1:{self.server.server_port}/"

    def close(self):
        self.server.shutdown()
        self.server.server_close()



def card_names(app):
    # Read in one go: the list re-renders while the test waits on it.
    return app.execute("return Array.from(document.querySelectorAll('[data-testid=tool-card] h3'), (h) => h.textContent);")


class MyToolsTest(unittest.TestCase):
    def test_list_search_switch_duplicate_delete(self):
        folders = UserFolders()
        make_tool(folders.app_data, "wall-counter", software="revit", name="Wall Counter", description="Counts the walls", created="2025-01-03T10:00:00+00:00")
        make_tool(folders.app_data, "renamer", software="blender", name="Batch Renamer", description="Renames objects", created="2025-01-02T10:00:00+00:00")
        make_tool(folders.app_data, "purger", software="sketchup", name="Purger", description="", created="2025-01-01T10:00:00+00:00")
        returning_user(folders)
        with App(folders=folders) as app:
            sign_in(app)
            wait_for(app, "[data-testid=tool-card]", 3)
            self.assertEqual(card_names(app), ["Wall Counter", "Batch Renamer", "Purger"])
            screenshots(app, "my-tools-grid")

            search = wait_for(app, "input[placeholder='Search tools...']")[0]
            type_text(app, search, "RENAME")
            wait_until(lambda: card_names(app) == ["Batch Renamer"], message="the search result")
            clear(app, search)
            wait_until(lambda: len(card_names(app)) == 3, message="every tool again")

            # Switched off: the store file says so.
            card = find_all(app, "[data-testid=tool-card]")[0]
            click(app, button(app, "Active", within=card))
            button(app, "Inactive", within=card)

            def stored_flag():
                app.invoke("plugin:store|save", {"path": STORE})
                with open(folders.store_file) as f:
                    return json.load(f).get("toolStates", {}).get("wall-counter")
            wait_until(lambda: stored_flag() == {"isEnabled": False}, message="the flag in the store file")

            # Duplicated through the card's menu.
            click(app, button(app, "Tool actions", within=card))
            click(app, button(app, "Duplicate Tool", within=card))
            wait_until(lambda: "Wall Counter (Copy)" in card_names(app), message="the copy in the list")

            click(app, button(app, "List view"))
            rows = wait_for(app, "[data-testid=tool-row]", 4)
            self.assertIn("revit", text(app, rows[0]).split("\n"))
            screenshots(app, "my-tools-list")
            click(app, button(app, "Grid view"))

            # Deleted after the confirmation; Cancel keeps it.
            purger = [c for c in find_all(app, "[data-testid=tool-card]") if "Purger" in text(app, c)][0]
            click(app, button(app, "Tool actions", within=purger))
            click(app, button(app, "Delete", within=purger))
            dialog = wait_for(app, "[role=dialog]")[0]
            self.assertIn("Are you sure you want to delete Purger? This action cannot be undone.", text(app, dialog))
            screenshots(app, "my-tools-delete")
            click(app, button(app, "Cancel", within=dialog))
            wait_until(lambda: not find_all(app, "[role=dialog]"), message="the dialog to close")
            self.assertTrue(os.path.isdir(os.path.join(folders.app_data, "workspaces", "sketchup", "purger")))
            # The focus is back on the card's menu button, so its menu is open again.
            wait_until(lambda: app.execute("return document.activeElement.getAttribute('aria-label');") == "Tool actions"
                       and focus_inside(app, "[data-testid=tool-card]:has(.dropdown-content)")
                       and "Purger" in text(app, find_all(app, "[data-testid=tool-card]:has(.dropdown-content)")[0]),
                       message="the focus back on Purger's menu")
            click(app, button(app, "Delete", within=purger))
            click(app, button(app, "Delete", within=wait_for(app, "[role=dialog]")[0]))
            wait_until(lambda: "Purger" not in card_names(app), message="the tool to leave the list")
            self.assertFalse(os.path.exists(os.path.join(folders.app_data, "workspaces", "sketchup", "purger")))

            type_text(app, search, "no such tool")
            wait_for_text(app, "No tools found")
            screenshots(app, "my-tools-empty")
        folders.remove()


class ManyToolsTest(unittest.TestCase):
    """Hundreds of tools: the grid holds only the rows in view, and scrolling reaches the last."""

    def test_scroll_to_the_last_tool_and_use_its_menu(self):
        folders = UserFolders()
        count = 300
        for i in range(count):
            make_tool(folders.app_data, f"tool-{i:03d}", software="blender", name=f"Tool {i:03d}", description=f"Does thing {i}",
                      created=f"2025-01-01T{i // 60:02d}:{i % 60:02d}:00+00:00")
        returning_user(folders)
        with App(folders=folders) as app:
            sign_in(app)
            app.window_rect({"width": 800, "height": 600})
            wait_until(lambda: (card_names(app) or [None])[0] == "Tool 299", message="the newest tool first")
            self.assertLess(len(card_names(app)), 60)
            screenshots(app, "my-tools-many")
            # An open menu lies over the row below it.
            first = find_all(app, "[data-testid=tool-card]")[0]
            click(app, button(app, "Tool actions", within=first))
            button(app, "Duplicate Tool", within=first)
            screenshots(app, "my-tools-many-menu")
            app.execute("document.activeElement.blur();")

            # Scrolled to the end, a step at a time as a wheel would: the rows measured on the
            # way make the list longer than first estimated.
            scroll_down = "const v = document.querySelector('[data-testid=my-tools-view]'); v.scrollTop += 2000;"
            wait_until(lambda: app.execute(scroll_down) or "Tool 000" in card_names(app), message="the last tool")
            self.assertNotIn("Tool 299", card_names(app))
            screenshots(app, "my-tools-many-end")

            last = [c for c in find_all(app, "[data-testid=tool-card]") if "Tool 000" in text(app, c)][0]
            click(app, button(app, "Tool actions", within=last))
            click(app, button(app, "Delete", within=last))
            click(app, button(app, "Delete", within=wait_for(app, "[role=dialog]")[0]))
            wait_until(lambda: "Tool 001" in card_names(app) and "Tool 000" not in card_names(app),
                       message="the last tool to leave the list")
            self.assertFalse(os.path.exists(os.path.join(folders.app_data, "workspaces", "blender", "tool-000")))

            click(app, button(app, "List view"))
            rows = wait_for(app, "[data-testid=tool-row]")
            self.assertLess(len(rows), 60)
            screenshots(app, "my-tools-many-list")
        folders.remove()


class LibraryTest(unittest.TestCase):
    def test_clone_from_the_library(self):
        library = Library()
        try:
            folders = UserFolders()
            returning_user(folders)
            with App(folders=folders, env={"LUMIVANE_LIBRARY_BASE_URL": library.base}) as app:
                sign_in(app)
                self.assertEqual(app.execute("return window.__lumivane.config.libraryBaseUrl;"), library.base)
                click(app, button(app, "Library"))
                wait_for_text(app, "2 tools found")
                cards = wait_for(app, "[data-testid=library-tool-card]", 2)
                self.assertIn("/catalog.json", library.requests)
                screenshots(app, "library")
                rename = [c for c in cards if "Batch Rename" in text(app, c)][0]
                click(app, button(app, "Clone", within=rename))
                button(app, "Cloned!", within=rename)
                folder = os.path.join(app.folders.app_data, "workspaces", "blender", "lib-rename")
                with open(os.path.join(folder, "tool.py")) as f:
                    self.assertEqual(f.read(), "print('rename')\n")
                with open(os.path.join(folder, "helpers.py")) as f:
                    self.assertEqual(f.read(), "HELP = 1\n")
                click(app, button(app, "My Tools"))
                wait_until(lambda: card_names(app) == ["Batch Rename"], message="the clone under My Tools")
            folders.remove()
        finally:
            library.close()


def shoot(app, name):
    """The window at 800x600 and 1280x800, light and dark: <name>-light.png, <name>-dark.png,
    <name>-1280-light.png, <name>-1280-dark.png."""
    screenshots(app, name)
    app.window_rect({"width": 1280, "height": 800})
    for theme in ("light", "dark"):
        app.execute("document.documentElement.setAttribute('data-theme', arguments[0]);", theme)
        app.snapshot(artifact_path(f"{name}-1280-{theme}.png"))
    app.execute("document.documentElement.removeAttribute('data-theme');")


def library_titles(app):
    return app.execute(
        "return Array.from(document.querySelectorAll('[data-testid=library-tool-card] h3'), (h) => h.textContent);")


# Every line of text in a card's description either shows whole or not at all, and at most two
# show. The lines are the text's own boxes; what shows of them is what lies inside the
# paragraph's box (the paragraph hides what overflows it).
PARTLY_SHOWN_LINES = r"""
const faults = [];
for (const card of document.querySelectorAll('[data-testid=library-tool-card]')) {
  const p = card.querySelector('p');
  const box = p.getBoundingClientRect();
  const range = document.createRange();
  range.selectNodeContents(p);
  const lines = new Map();
  for (const r of range.getClientRects()) {
    if (r.height === 0) continue;
    const top = Math.round(r.top);
    lines.set(top, Math.max(lines.get(top) ?? -Infinity, r.bottom));
  }
  let whole = 0;
  for (const [top, bottom] of lines) {
    const shown = Math.min(bottom, box.bottom) - Math.max(top, box.top);
    if (shown <= 0.5) continue;
    if (shown < bottom - top - 0.5) faults.push(`${card.querySelector('h3').textContent}: ${shown} of ${bottom - top} px`);
    else whole += 1;
  }
  if (whole > 2) faults.push(`${card.querySelector('h3').textContent}: ${whole} lines`);
}
return faults;
"""

LONG = ("Exports every selected object to its own file, names each after the object and the layer it is on, "
        "and writes a summary of what was exported next to the files so that the whole batch can be checked")
DESCRIPTIONS = [
    LONG,
    "Short one",
    "",
    "Emoji 🎉🚀 and CJK 漢字かな in a description long enough to need more than two lines of the card at any width "
    "🎉 and then some more words to be sure",
    "averyveryverylongwordwithoutanyspacethatcannotbreakanywhereatallandgoesonandonandonandonandonforeverandever",
    LONG + ". " + LONG,
]


def shaped_catalog(count):
    good = [{"name": f"Tool {i:04d}", "description": DESCRIPTIONS[i % len(DESCRIPTIONS)], "folder": f"tool-{i:04d}",
             "updated_at": "2025-03-01"} for i in range(count)]
    bad = [
        {"name": {"en": "Object Name"}, "description": "x", "folder": "object-name", "updated_at": "2025-01-01"},
        {"description": "no name and no folder"},
        {"name": "Escapes", "description": "x", "folder": "../../..", "updated_at": "2025-01-01"},
        None,
        "a string",
        [1, 2],
    ]
    odd = {"name": "Odd Folder", "description": {"not": "text"}, "folder": "a b#c", "updated_at": 17,
           "dependencies": "helpers.py"}
    return {"tools": {"blender": [odd] + bad + good, "rhino": "not a list", "sketchup": {"0": good[0]}}}


class LibraryCatalogueTest(unittest.TestCase):
    """Catalogues a real library might serve: thousands of entries, entries of every wrong shape,
    a body without end, a library that keeps the page waiting."""

    def test_a_large_catalogue_with_entries_of_every_shape(self):
        count = 3000
        body = json.dumps(shaped_catalog(count)).encode()

        def catalog(handler, _):
            handler.send_response(200)
            handler.send_header("Access-Control-Allow-Origin", "*")
            handler.send_header("Content-Type", "application/json")
            handler.send_header("Content-Length", str(len(body)))
            handler.end_headers()
            handler.wfile.write(body)

        library = Library(catalog)
        folders = UserFolders()
        try:
            opened = folders.record_opened_links("https")
            returning_user(folders)
            with App(folders=folders, env={"LUMIVANE_LIBRARY_BASE_URL": library.base}) as app:
                sign_in(app)
                app.window_rect({"width": 800, "height": 600})
                click(app, button(app, "Library"))
                # The page stays drawn: the bad entries are left out, the odd ones shown.
                wait_for_text(app, f"{count + 1} tools found")
                titles = library_titles(app)
                self.assertEqual(titles[:3], ["Odd Folder", "Tool 0000", "Tool 0001"])
                self.assertLess(len(titles), 60)
                for size in ({"width": 800, "height": 600}, {"width": 1280, "height": 800}):
                    app.window_rect(size)
                    wait_until(lambda: len(library_titles(app)) > 3, message="the cards at the new size")
                    self.assertEqual(app.execute(PARTLY_SHOWN_LINES), [], size)
                shoot(app, "library-many")

                # "View" opens the folder's address with the name encoded as one segment.
                odd = [c for c in find_all(app, "[data-testid=library-tool-card]") if "Odd Folder" in text(app, c)][0]
                click(app, button(app, "View", within=odd))
                wait_until(lambda: opened(), message="the opened address")
                self.assertEqual(opened(), [
                    "https://github.com/lumivane-tools/public-tool-library/tree/main/tools/blender/a%20b%23c"])

                # Scrolled to the end: the rows measured on the way make the list longer than
                # first estimated, so the end is sought again until the last card is drawn.
                scroll_down = "const v = document.querySelector('[data-testid=library-view]'); v.scrollTop = v.scrollHeight;"
                last = f"Tool {count - 1:04d}"
                wait_until(lambda: app.execute(scroll_down) or last in library_titles(app), message="the last tool")
                self.assertNotIn("Odd Folder", library_titles(app))
                self.assertEqual(app.execute(PARTLY_SHOWN_LINES), [])

                search = wait_for(app, "input[placeholder='Search tools...']")[0]
                type_text(app, search, "no such tool")
                wait_for_text(app, "No tools found")
                self.assertEqual(library_titles(app), [])
                shoot(app, "library-empty")
        finally:
            folders.remove()
            library.close()

    def test_a_library_that_never_answers_then_one_without_end(self):
        release = threading.Event()
        sent = []

        def catalog(handler, number):
            if number == 1:
                release.wait(60)  # never answers while the page waits
                return
            if number == 2:
                handler.send_response(200)
                handler.send_header("Access-Control-Allow-Origin", "*")
                handler.send_header("Content-Type", "application/json")
                handler.end_headers()
                chunk = b" " * 65536
                try:
                    handler.wfile.write(b"[")
                    while sum(sent) < 1 << 30:
                        handler.wfile.write(chunk)
                        sent.append(len(chunk))
                except OSError:
                    pass  # the page has stopped reading
                return
            data = json.dumps(CATALOG).encode()
            handler.send_response(200)
            handler.send_header("Access-Control-Allow-Origin", "*")
            handler.send_header("Content-Length", str(len(data)))
            handler.end_headers()
            handler.wfile.write(data)

        library = Library(catalog)
        folders = UserFolders()
        try:
            returning_user(folders)
            with App(folders=folders, env={"LUMIVANE_LIBRARY_BASE_URL": library.base}) as app:
                sign_in(app)
                click(app, button(app, "Library"))
                wait_for_text(app, "Loading library...")
                shoot(app, "library-loading")
                # The page gives up waiting on its own (after its time limit, not asking again).
                wait_until(lambda: "Failed to Load Library" in page_text(app), timeout=90,
                           message="the time limit to pass")
                self.assertIn("The library did not answer in time. Check your connection and try again.",
                              page_text(app))
                click(app, button(app, "Try Again"))
                wait_until(lambda: "Failed to Load Library" in page_text(app)
                           and "too large" in page_text(app), message="the size limit")
                self.assertIn("The library's catalogue is too large to read.", page_text(app))
                self.assertLess(sum(sent), 1 << 30)
                shoot(app, "library-error")
                click(app, button(app, "Try Again"))
                wait_for_text(app, "2 tools found")
                self.assertEqual(len([r for r in library.requests if r.startswith("/catalog.json")]), 3)
        finally:
            release.set()
            folders.remove()
            library.close()

if __name__ == "__main__":
    main()
