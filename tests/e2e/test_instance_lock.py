"""One instance per user without a session bus: the data folder's lock decides, a later start
hands over through it, and only the instance that runs applies the log's size rule."""

import os
import subprocess
import unittest

from lumivane_e2e import EXE, App, main, wait_until

NO_BUS = "unix:path=/nonexistent/lumivane-e2e-bus"
LINK = "lumivane://auth/callback?code=SECRET-CODE#frag"
REDACTED = "Single instance received deep link: lumivane://auth/callback?code=<redacted>#<redacted>"


def program_instances(app):
    """Processes running this executable with this test's data folder."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{pid}/exe") != os.path.realpath(EXE):
                continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if f"XDG_DATA_HOME={app.folders.data}".encode() in f.read().split(b"\0"):
                    found.append(int(pid))
        except OSError:
            pass
    return found


class InstanceLockTest(unittest.TestCase):
    def test_starts_without_a_session_bus_hand_over_through_the_lock(self):
        with App(env={"DBUS_SESSION_BUS_ADDRESS": NO_BUS}) as app:
            app.wait_for_log("No D-Bus session bus")
            app.listen("deep-link-received")
            # A start without the bus, then one with it: both find the running instance.
            without_bus = app.second_instance(LINK)
            self.assertEqual(without_bus.returncode, 0, without_bus.stderr)
            with_bus = subprocess.run(
                [EXE, "LUMIVANE://other"], env=app.folders.environment(), capture_output=True, text=True, timeout=60
            )
            self.assertEqual(with_bus.returncode, 0, with_bus.stderr)
            self.assertEqual(app.wait_for_events("deep-link-received", 2), [LINK, "LUMIVANE://other"])
            app.wait_for_log("LUMIVANE://other")
            self.assertIn(REDACTED, app.log_text())
            self.assertNotIn("SECRET-CODE", app.log_text())
            self.assertNotIn("frag", app.log_text())
            self.assertEqual(program_instances(app), [app.process.pid])
            self.assertEqual(len(app.window_handles()), 1)
            self.assertEqual(app.stop(), 0)
        
    def test_a_second_start_never_deletes_the_running_instances_log(self):
        for name, env in (("with the bus", {}), ("without it", {"DBUS_SESSION_BUS_ADDRESS": NO_BUS})):
            with self.subTest(name), App(env=env) as app:
                app.wait_for_log("Update endpoint: ")
                # The running instance's log has grown past the limit.
                with open(app.folders.log_file, "a") as f:
                    f.write(("grown while running\n") * 3000)
                before = app.log_text()
                self.assertGreater(len(before.encode()), 40000)
                self.assertEqual(app.second_instance("lumivane://x").returncode, 0)
                app.wait_for_log("Single instance received deep link: lumivane://x")
                self.assertTrue(app.log_text().startswith(before))
                self.assertEqual(app.stop(), 0)

                # The next start that runs starts the file anew.
                again = App(env=env, folders=app.folders)
                with again:
                    again.wait_for_log("Update endpoint: ")
                    text = again.log_text()
                    self.assertNotIn("grown while running", text)
                    self.assertEqual(text.count("Starting Lumivane"), 1)


if __name__ == "__main__":
    main()
