"""Restarting into an installed update: the program runs from a copy in its own folder, an
update is put in place the way the installer does it (a new file renamed over the running
one), and "restart_app" must start the new file, as one instance."""

import os
import shutil
import tempfile
import unittest

import lumivane_e2e
from lumivane_e2e import App, WebDriverError, main, wait_until


def instances(path):
    """Pids of the processes whose program is `path` (or the file that was at `path`)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            exe = os.readlink(f"/proc/{entry}/exe")
        except OSError:
            continue
        if exe in (path, path + " (deleted)"):
            found.append(int(entry))
    return sorted(found)


class RestartIntoUpdateTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="lumivane-e2e-install-")
        self.installed = os.path.join(self.folder, "lumivane")
        shutil.copy2(lumivane_e2e.EXE, self.installed)
        self.build_exe = lumivane_e2e.EXE
        lumivane_e2e.EXE = self.installed

    def tearDown(self):
        lumivane_e2e.EXE = self.build_exe
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_restart_after_an_install_runs_the_installed_program_once(self):
        with App() as app:
            pid = app.process.pid
            self.assertEqual(instances(self.installed), [pid])

            staged = os.path.join(self.folder, ".lumivane.update-e2e")
            shutil.copy2(self.build_exe, staged)
            os.rename(staged, self.installed)
            self.assertEqual(os.readlink(f"/proc/{pid}/exe"), self.installed + " (deleted)")

            try:
                app.execute("window.__lumivane.invoke('restart_app')")
            except WebDriverError:
                pass  # the restart can end the page before the driver's answer leaves it
            wait_until(lambda: app.log_text().count("Starting Lumivane") == 2, message="the second start")
            app.attach()

            # The process runs the new file now, and it is the only one.
            self.assertEqual(os.readlink(f"/proc/{pid}/exe"), self.installed)
            self.assertEqual(app.invoke("plugin:app|version"), "0.2.2")
            self.assertEqual(app.second_instance().returncode, 0)
            self.assertEqual(instances(self.installed), [pid])
            self.assertEqual(app.stop(), 0)
        self.assertEqual(instances(self.installed), [])


if __name__ == "__main__":
    main()
