"""Driving the page like a user through WebDriver's element commands: find by CSS or by
visible text, click, type, read. Waits are polls (wait_until), never sleeps."""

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
        for b in find_all(app, "button, [role=tab], [role=button]", within):
            if app.execute("const e = arguments[0]; return e.offsetParent !== null && "
                           "(e.textContent.trim() === arguments[1] || e.getAttribute('aria-label') === arguments[1]);",
                           {ELEMENT: b}, label):
                return b
        return None
    return wait_until(look, message=f"the button {label!r}")


def click(app, element):
    app._request("POST", f"/session/{app.session}/element/{element}/click", {})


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
