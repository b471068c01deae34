"""Keyboard and readability checks in the real window: keys pressed through WebDriver's input
actions (so the page sees real key events and :focus-visible applies), text contrast measured
from the colours the engine computed, and the focus ring of the focused control."""

from lumivane_e2e import artifact_path

KEYS = {"Tab": "\ue004", "Enter": "\ue007", "Escape": "\ue00c", "Shift": "\ue008", "Space": " "}


def press(app, key, shift=False):
    """One key press (with Shift held when asked), as the keyboard sends it."""
    actions = []
    if shift:
        actions.append({"type": "keyDown", "value": KEYS["Shift"]})
    actions += [{"type": "keyDown", "value": KEYS[key]}, {"type": "keyUp", "value": KEYS[key]}]
    if shift:
        actions.append({"type": "keyUp", "value": KEYS["Shift"]})
    app._request("POST", f"/session/{app.session}/actions",
                 {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
    app._request("DELETE", f"/session/{app.session}/actions")


def focused(app):
    """A short description of the focused element: tag, label or text."""
    return app.execute(
        "const e = document.activeElement;"
        "if (!e || e === document.body) return 'body';"
        "return e.tagName.toLowerCase() + ':' + (e.getAttribute('aria-label') || e.innerText || e.placeholder || '').trim().slice(0, 40);")


def focus_inside(app, css):
    return app.execute("const r = document.querySelector(arguments[0]); return !!r && r.contains(document.activeElement);", css)


# The contrast of every visible text under a root, from computed colours: each colour is resolved
# to sRGB by drawing it on a canvas (whatever syntax the engine reports: oklch, color-mix, alpha),
# backgrounds are stacked from the first opaque one up to the text, and the text is blended over
# them. Disabled controls are left out, as contrast rules leave them out.
_CONTRAST = r"""
const [rootCss, fallback] = arguments;
const root = document.querySelector(rootCss);
if (!root) return null;
const canvas = document.createElement('canvas'); canvas.width = canvas.height = 1;
const ctx = canvas.getContext('2d', { willReadFrequently: true });
const rgba = (css) => {
  ctx.clearRect(0, 0, 1, 1); ctx.fillStyle = '#000'; ctx.fillStyle = css; ctx.fillRect(0, 0, 1, 1);
  const d = ctx.getImageData(0, 0, 1, 1).data; return [d[0], d[1], d[2], d[3] / 255];
};
const over = (top, below) => [0, 1, 2].map((i) => top[i] * top[3] + below[i] * (1 - top[3])).concat(1);
const lum = (c) => { const f = (v) => { v /= 255; return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
  return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2]); };
const ratio = (a, b) => { const x = lum(a), y = lum(b); return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05); };
const background = (el) => {
  const layers = [];
  for (let e = el; e; e = e.parentElement) {
    const c = rgba(getComputedStyle(e).backgroundColor);
    if (c[3] > 0) { layers.push(c); if (c[3] >= 1) break; }
  }
  let base = layers.length && layers[layers.length - 1][3] >= 1 ? layers.pop() : rgba(fallback);
  for (let i = layers.length - 1; i >= 0; i--) base = over(layers[i], base);
  return base;
};
const out = [];
const seen = new Set();
const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
for (let n = walker.nextNode(); n; n = walker.nextNode()) {
  const el = n.parentElement;
  if (!n.textContent.trim() || !el || seen.has(el)) continue;
  seen.add(el);
  if (el.closest('[disabled], [aria-disabled=true], .btn-disabled, [aria-hidden=true]')) continue;
  const style = getComputedStyle(el);
  if (style.visibility !== 'visible' || el.getClientRects().length === 0) continue;
  let opacity = 1;
  for (let e = el; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
  if (opacity === 0) continue;
  const fg = rgba(style.color); fg[3] *= opacity;
  const bg = background(el);
  const r = ratio(over(fg, bg), bg);
  const size = parseFloat(style.fontSize), bold = Number(style.fontWeight) >= 700;
  const large = size >= 24 || (bold && size >= 18.66);
  if (r < (large ? 3 : 4.5))
    out.push({ text: n.textContent.trim().slice(0, 60), ratio: Math.round(r * 100) / 100, color: style.color,
               background: 'rgb(' + bg.slice(0, 3).map(Math.round).join(',') + ')' });
}
return out;
"""


def low_contrast(app, root="body", fallback_background=None):
    """The texts under root that fall below 4.5:1 (3:1 for large text) in the current theme.
    Text on a gradient is measured against fallback_background (the theme's page colour)."""
    fallback = fallback_background or app.execute(
        "return getComputedStyle(document.documentElement).getPropertyValue('--color-base-200').trim()")
    return app.execute(_CONTRAST, root, fallback)


def set_theme(app, theme):
    app.execute("document.documentElement.setAttribute('data-theme', arguments[0]);", theme)


def both_themes(app, check):
    """Runs check(theme) in the light and the dark theme, then gives the page its own theme back.
    Transitions are held off meanwhile, so colours are read at their end, not half-way."""
    app.execute("const s = document.createElement('style'); s.id = 'e2e-no-transitions';"
                "s.textContent = '*, *::before, *::after { transition: none !important; }';"
                "document.head.appendChild(s);")
    try:
        for theme in ("light", "dark"):
            set_theme(app, theme)
            check(theme)
    finally:
        app.execute("document.documentElement.removeAttribute('data-theme');"
                    "document.getElementById('e2e-no-transitions')?.remove();")


def shoot(app, name):
    """The window at 800x600 and 1280x800, light and dark, as <name>-<width>-<theme>.png."""
    for width, height in ((800, 600), (1280, 800)):
        app.window_rect({"width": width, "height": height})
        both_themes(app, lambda theme: app.snapshot(artifact_path(f"{name}-{width}-{theme}.png")))


_RING = r"""
const e = document.activeElement;
if (!e || e === document.body) return null;
// The engine's own 'auto' ring is faint or missing in a dark page: only a drawn outline counts.
// A text box inside a field wrapper (daisyUI's label.input) draws the ring on the wrapper.
const drawn = (el) => { const s = getComputedStyle(el);
  return s.outlineStyle !== 'none' && s.outlineStyle !== 'auto' && parseFloat(s.outlineWidth) >= 1; };
const wrapper = e.parentElement && e.parentElement.matches('.input, .select, .textarea') ? e.parentElement : null;
const ring = drawn(e) || (!!wrapper && drawn(wrapper));
const s = getComputedStyle(ring && !drawn(e) ? wrapper : e);
return { ring, outline: s.outlineStyle + ' ' + s.outlineWidth + ' ' + s.outlineColor,
         focusVisible: e.matches(':focus-visible') };
"""


def focus_ring(app):
    """Whether the focused element draws a ring of its own (an outline, not the engine's
    default), and what it is."""
    return app.execute(_RING)
