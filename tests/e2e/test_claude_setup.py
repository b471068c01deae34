"""Claude Code set-up through the real window: a scripted `claude` on the PATH is found,
remembered, listed and checked for credentials; git is checked; the Linux answers for a
portable Git and for a path that is not Claude Code."""

import json
import os
import shutil
import stat
import tempfile
import unittest

from lumivane_e2e import App, main

FAKE_CLAUDE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "fake_claude", "claude")


class ClaudeSetupTest(unittest.TestCase):
    def setUp(self):
        self.bin = tempfile.mkdtemp(prefix="lumivane-e2e-bin-")
        self.claude = os.path.join(self.bin, "claude")
        shutil.copyfile(FAKE_CLAUDE, self.claude)
        os.chmod(self.claude, stat.S_IRWXU)
        with open(self.claude + ".fake", "w") as f:
            f.write("VERSION_OUTPUT='2.0.14 (Claude Code)'\n")

    def tearDown(self):
        shutil.rmtree(self.bin, ignore_errors=True)

    def test_claude_code_is_found_remembered_and_checked(self):
        env = {"PATH": self.bin + os.pathsep + os.environ.get("PATH", ""), "ANTHROPIC_API_KEY": " "}
        with App(env=env) as app:
            self.assertIs(app.invoke("check_claude_installed"), True)
            self.assertEqual(app.invoke("get_claude_binary_path"), self.claude)
            with open(app.folders.store_file) as f:
                self.assertEqual(json.load(f)["settings"]["claudeBinaryPath"], self.claude)

            listed = app.invoke("list_claude_installations")
            self.assertIn({"path": self.claude, "version": "2.0.14", "source": "which",
                           "installation_type": "System"}, listed)

            # Signed in or not is judged by Claude Code's own files, never by running it.
            self.assertIs(app.invoke("check_claude_authenticated"), False)
            os.makedirs(os.path.join(app.folders.home, ".claude"))
            with open(os.path.join(app.folders.home, ".claude", ".credentials.json"), "w") as f:
                f.write("{}")
            self.assertIs(app.invoke("check_claude_authenticated"), True)

            self.assertEqual(app.rejection("set_claude_binary_path", {"path": self.bin}),
                             "Claude binary path is not an executable file")
            self.assertIn("package manager", app.rejection("install_portable_git"))
            self.assertIs(app.invoke("check_git_installed"), True)


if __name__ == "__main__":
    main()
