"""The pages' content-security policy against the heaviest page: a plan from a scripted
Claude Code rendered with its table, highlighted code, formula and diagram, light and dark,
without one refusal by the policy (fonts, styles, scripts and chunks loaded on first use)."""

import os
import shutil
import unittest

from lumivane_e2e import App, main, wait_until
from test_session_view import (click, fake_claude_dir, find_all, open_session_view, send, show_diagram, signed_in,
                               wait_for)

COLLECT = """
window.__violations = [];
document.addEventListener('securitypolicyviolation',
  (e) => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));
"""


class SessionViewUnderThePolicyTest(unittest.TestCase):
    def test_markdown_code_maths_and_diagrams_need_no_exception_from_the_policy(self):
        folder = fake_claude_dir()
        self.addCleanup(shutil.rmtree, folder, True)
        with App(env={"PATH": folder + os.pathsep + os.environ.get("PATH", "")}) as app:
            signed_in(app)
            app.execute(COLLECT)
            open_session_view(app)
            click(app, wait_for(app, "[data-testid=pick-blender]"))
            send(app, "A tool that counts faces", "plan")
            wait_for(app, "[data-testid=plan-card] .katex", timeout=60)
            # The highlighter colours the code with classes whose rules the page adds.
            wait_until(lambda: find_all(app, "[data-testid=plan-card] pre [class^='lv-t']"),
                       message="highlighted code")
            show_diagram(app)
            # The maths fonts are fetched once a formula is laid out.
            wait_until(lambda: app.execute("return document.fonts.status === 'loaded';"), message="the fonts")
            self.assertTrue(app.execute("return [...document.fonts].some((f) => f.family.includes('KaTeX')"
                                        " && f.status === 'loaded');"))
            self.assertEqual(app.execute("return window.__violations;"), [])


if __name__ == "__main__":
    main()
