"""Driving the page like a user through WebDriver's element commands: find by CSS or by
visible text, click, type, read. Waits are polls (wait_until), never sleeps."""

import base64
import json
import os

from lumivane_e2e import artifact_path, wait_until

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def find_all(app, css, within=None):
    path = f"/session/{app.session}/element/{within}/elements" if within else f"/session/{app.session}/elements"
    return [e[ELEMENT] for e in app._request("POST", path, {"using": "css selector", "value": css})]


def wait_for(app, css, count=1, within=None, message=None):
    """The elements matching css once there are at least `count` of them."""
    return wait_until(lambda: (lambda found: found if len(found) >= count else None)(find_all(app, css, within)),
                      message=message or f"{count} x {css}")


def text(app, element):
    return app.execute("return arguments[0].innerText;", {ELEMENT: element})


def button(app, label, within=None):
    """The first visible button whose text or aria-label is `label`, waited for."""
    def look():
        # One script: the page may re-render between two commands, and an element found in
        # one would be stale in the next.
        found = app.execute(
            "const [root, label] = arguments;"
            "return Array.from((root || document).querySelectorAll('button, [role=tab], [role=button]')).find((e) =>"
            "  e.offsetParent !== null && (e.textContent.trim() === label || e.getAttribute('aria-label') === label))"
            "  || null;",
            {ELEMENT: within} if within else None, label)
        return found[ELEMENT] if found else None
    return wait_until(look, message=f"the button {label!r}")


def click(app, element):
    app.click_element(element)


def type_text(app, element, value):
    app._request("POST", f"/session/{app.session}/element/{element}/value", {"text": value})


def clear(app, element):
    """Empties a text box the way a user does (select all, delete), so the page sees the input."""
    type_text(app, element, "\ue009a\ue000\ue003")


def enabled(app, element):
    return app._request("GET", f"/session/{app.session}/element/{element}/enabled")


def page_text(app):
    return app.execute("return document.body.innerText;")


def wait_for_text(app, value):
    return wait_until(lambda: value in page_text(app), message=f"the text {value!r}")


def screenshots(app, name):
    """The window at 800x600 in the light and the dark theme, as <name>-light.png and -dark.png."""
    app.window_rect({"width": 800, "height": 600})
    for theme in ("light", "dark"):
        app.execute("document.documentElement.setAttribute('data-theme', arguments[0]);", theme)
        app.snapshot(artifact_path(f"{name}-{theme}.png"))
    app.execute("document.documentElement.removeAttribute('data-theme');")


def _b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


# An ID token the page only decodes for display; nothing checks its signature.
ID_TOKEN = ".".join([
    _b64url(b'{"alg":"none"}'),
    _b64url(json.dumps({"sub": "user-e2e", "email": "ada@example.test",
                        "given_name": "Ada", "family_name": "Lovelace"}).encode()),
    "signature-not-checked",
])


def returning_user(folders):
    """Folders of a user who answered the consent question before and has Claude Code."""
    os.makedirs(folders.app_data, mode=0o700, exist_ok=True)
    with open(folders.store_file, "w") as f:
        json.dump({"settings": {"analytics": False, "authMode": "managed"}}, f)
    folders.claude_on_path()


def sign_in(app):
    """Puts sign-in tokens into web storage and reloads, so the main page starts signed in.
    No refresh token: the start-up refresh would reach for the real sign-in service."""
    app.execute("localStorage.setItem('auth_tokens', JSON.stringify(arguments[0]));",
                {"access_token": "AT", "id_token": ID_TOKEN})
    app.reload_page()


def make_tool(app_data, tool_id="cube", *, software="blender", name="Cube Maker", description="Adds a cube",
              created="2025-01-03T10:00:00+00:00", code="print('cube')\n"):
    """Puts a tool on disk as the program stores one; answers its folder."""
    folder = os.path.join(app_data, "workspaces", software, tool_id)
    os.makedirs(folder)
    with open(os.path.join(folder, "metadata.json"), "w") as f:
        json.dump({"id": tool_id, "name": name, "description": description, "software_type": software,
                   "created_at": created, "updated_at": created}, f, indent=2)
    with open(os.path.join(folder, "tool.rb" if software == "sketchup" else "tool.py"), "w") as f:
        f.write(code)
    return folder
