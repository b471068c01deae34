"""The second window and the program's restart, as the desktop layer provides them."""

import unittest

from lumivane_e2e import App, WebDriverError, artifact_path, main, wait_until, web_processes

# A page from another origin inside the window tries the bridge with a guessed token.
FOREIGN_FRAME = """
const done = arguments[0];
const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lumivane;
if (!h) done({ bridge: false });
else h.postMessage(JSON.stringify({ cmd: 'plugin:app|version', token: 'guess', args: {} }))
  .then((v) => done({ answer: v }), (e) => done({ refused: String(e) }));
"""


class SettingsWindowTest(unittest.TestCase):
    def settings_handle(self, app, main_handle):
        handles = wait_until(lambda: (lambda h: h if len(h) == 2 else None)(app.window_handles()),
                             message="the settings window")
        return next(h for h in handles if h != main_handle)

    def test_settings_window_is_one_window_sharing_web_storage(self):
        with App() as app:
            main_handle = app.window_handles()[0]
            app.execute("localStorage.setItem('auth_tokens', 'shared')")
            # Two calls at once still make one window.
            app.execute_async(
                """
                const done = arguments[0];
                Promise.all([window.__lumivane.invoke('open_settings_window'),
                             window.__lumivane.invoke('open_settings_window')]).then(done, done);
                """
            )
            settings = self.settings_handle(app, main_handle)
            self.assertIsNone(app.invoke("open_settings_window"))
            self.assertEqual(len(app.window_handles()), 2)

            app.switch_to_window(settings)
            app.wait_for_page()
            self.assertEqual(app.execute("return location.href"), "app://main/settings.html")
            rect = app.window_rect()
            self.assertEqual((rect["width"], rect["height"]), (600, 700))
            # Centred on the 1280 x 800 screen.
            self.assertEqual((rect["x"], rect["y"]), ((1280 - 600) // 2, (800 - 700) // 2))
            self.assertEqual(app.execute("return localStorage.getItem('auth_tokens')"), "shared")
            self.assertEqual(app.invoke("plugin:app|version"), "0.2.2")
            self.assertEqual(app.rejection("plugin:updater|check"), "Command plugin:updater|check not allowed by ACL")
            app.snapshot(artifact_path("settings-window.png"))

            app.window_rect({"width": 300, "height": 300})
            rect = app.window_rect()
            self.assertGreaterEqual((rect["width"], rect["height"]), (500, 600))

            # Closing it leaves "main"; the next call builds a fresh one at the initial size.
            app._request("DELETE", f"/session/{app.session}/window")
            app.switch_to_window(main_handle)
            self.assertEqual(app.window_handles(), [main_handle])
            self.assertEqual(app.rejection("plugin:updater|check"), "Command plugin:updater|check not found")
            self.assertIsNone(app.invoke("open_settings_window"))
            app.switch_to_window(self.settings_handle(app, main_handle))
            rect = app.window_rect()
            self.assertEqual((rect["width"], rect["height"]), (600, 700))


class SharedWebProcessTest(unittest.TestCase):
    def test_settings_window_shares_the_main_windows_web_process_and_keeps_its_own_rules(self):
        with App() as app:
            main_handle = app.window_handles()[0]
            before = web_processes(app.process.pid)
            self.assertEqual(len(before), 1)
            self.assertIsNone(app.invoke("open_settings_window"))
            settings = SettingsWindowTest.settings_handle(self, app, main_handle)
            app.switch_to_window(settings)
            app.wait_for_page()
            self.assertEqual(web_processes(app.process.pid), before)

            # Each window still has its own bridge, permissions and origin check.
            for handle, updater in [(settings, "Command plugin:updater|check not allowed by ACL"),
                                    (main_handle, "Command plugin:updater|check not found")]:
                with self.subTest(window=handle):
                    app.switch_to_window(handle)
                    self.assertEqual(app.invoke("plugin:app|version"), "0.2.2")
                    self.assertEqual(app.rejection("plugin:updater|check"), updater)
                    self.assertEqual(app.execute_in_foreign_frame(FOREIGN_FRAME),
                                     {"answer": '{"ok":false,"error":"Origin not allowed"}'})
            # An event reaches both pages.
            for handle in (main_handle, settings):
                app.switch_to_window(handle)
                app.listen("deep-link-received")
            self.assertEqual(app.second_instance("lumivane://both").returncode, 0)
            for handle in (main_handle, settings):
                app.switch_to_window(handle)
                self.assertEqual(app.wait_for_events("deep-link-received"), ["lumivane://both"])

            # Closing the main window leaves the settings window's page running.
            app.switch_to_window(main_handle)
            app._request("DELETE", f"/session/{app.session}/window")
            app.switch_to_window(settings)
            self.assertEqual(app.invoke("plugin:app|version"), "0.2.2")
            self.assertEqual(web_processes(app.process.pid), before)


class HandOverWithoutMainWindowTest(unittest.TestCase):
    def test_hand_over_only_warns_when_main_is_closed(self):
        with App() as app:
            main_handle = app.window_handles()[0]
            self.assertIsNone(app.invoke("open_settings_window"))
            settings = SettingsWindowTest.settings_handle(self, app, main_handle)
            app._request("DELETE", f"/session/{app.session}/window")
            app.switch_to_window(settings)
            app.wait_for_page()
            app.listen("deep-link-received")
            second = app.second_instance("lumivane://auth/callback?code=x")
            self.assertEqual(second.returncode, 0)
            app.wait_for_log('A second start handed over, but there is no window "main"')
            self.assertEqual(app.events("deep-link-received"), [])
            self.assertNotIn("code=x", app.log_text())
            # The program goes on with its settings window.
            self.assertEqual(app.invoke("plugin:app|version"), "0.2.2")


class RestartTest(unittest.TestCase):
    def test_restart_runs_one_instance_again_without_the_start_links(self):
        link = "lumivane://auth/callback?code=first"
        with App(args=[link]) as app:
            pid = app.process.pid
            self.assertEqual(app.invoke("plugin:deep-link|get_current"), [link])
            app.invoke("plugin:store|set", {"path": ".lumivane-store.json", "key": "theme", "value": "dark"})
            try:
                app.execute("window.__lumivane.invoke('restart_app')")
            except WebDriverError:
                pass  # the restart may end the page before the driver has its answer
            wait_until(lambda: app.log_text().count("Starting Lumivane") == 2, message="the second start")
            app.attach()
            # The same process, started again: the link of the first start is not replayed, the
            # store was saved on the way out, and a second start hands over to the new one.
            self.assertEqual(app.process.pid, pid)
            self.assertIsNone(app.invoke("plugin:deep-link|get_current"))
            self.assertEqual(app.invoke("plugin:store|get", {"path": ".lumivane-store.json", "key": "theme"}), "dark")
            app.listen("deep-link-received")
            self.assertEqual(app.second_instance("lumivane://after").returncode, 0)
            self.assertEqual(app.wait_for_events("deep-link-received"), ["lumivane://after"])
            self.assertEqual(app.stop(), 0)


if __name__ == "__main__":
    main()
