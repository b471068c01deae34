"""Sign-in through the real window: the page asks for the sign-in address, the browser's
return comes in as a second start with "lumivane://auth/callback?code=...", the page redeems
the code at the account service (a loopback server here) and reads the user from the ID
token. Then the access mode is chosen and kept across starts."""

import base64
import hashlib
import json
import unittest
import urllib.parse

import service_stand_in
from lumivane_e2e import App, UserFolders, main, wait_until

CLIENT_ID = "e2eclient0000000000000000a"


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


ID_TOKEN = ".".join([
    b64url(b'{"alg":"none"}'),
    b64url(json.dumps({"sub": "user-e2e", "email": "ada@example.test",
                       "given_name": "Ada", "family_name": "Lovelace"}).encode()),
    "signature-not-checked",
])


def AccountService():
    """Stands in for the sign-in service (the stand-in ./scripts/start also uses), answering
    one fixed token set; records token requests."""
    return service_stand_in.Service(tokens={"access_token": "AT-e2e-secret", "refresh_token": "RT-e2e-secret",
                                            "id_token": ID_TOKEN}, record=True)


class SignInTest(unittest.TestCase):
    def setUp(self):
        self.service = AccountService()
        self.addCleanup(self.service.close)

    def test_sign_in_through_the_deep_link(self):
        env = {"COGNITO_DOMAIN": self.service.url, "COGNITO_CLIENT_ID": CLIENT_ID, "API_BASE_URL": self.service.url}
        folders = UserFolders()
        self.addCleanup(folders.remove)
        folders.claude_on_path()
        with App(env=env, folders=folders) as app:
            address = app.invoke("start_login")
            prefix = (f"{self.service.url}/oauth2/authorize?client_id={CLIENT_ID}&response_type=code"
                      "&scope=email+openid+profile&redirect_uri=lumivane%3A%2F%2Fauth%2Fcallback&code_challenge=")
            suffix = "&code_challenge_method=S256"
            self.assertTrue(address.startswith(prefix), address)
            self.assertTrue(address.endswith(suffix), address)
            challenge = address[len(prefix):-len(suffix)]
            self.assertRegex(challenge, r"^[A-Za-z0-9_-]{43}$")

            # The browser's return reaches the running program through a second start.
            app.listen("deep-link-received")
            link = "lumivane://auth/callback?code=CODE-e2e-secret"
            second = app.second_instance(link)
            self.assertEqual(second.returncode, 0, second.stderr)
            self.assertEqual(app.wait_for_events("deep-link-received"), [link])

            # The page takes the code out of the link and redeems it; the tokens land in web storage.
            tokens_text = wait_until(lambda: app.execute("return localStorage.getItem('auth_tokens')"),
                                     message="the stored tokens")
            tokens = json.loads(tokens_text, object_pairs_hook=lambda pairs: pairs)
            self.assertEqual(tokens, [("access_token", "AT-e2e-secret"), ("refresh_token", "RT-e2e-secret"),
                                      ("id_token", ID_TOKEN), ("expires_in", 3600)])

            # Once signed in, the page may call the API base (the same loopback server here) at
            # any moment; only the code's redemption is counted.
            self.assertEqual(len(self.service.token_requests()), 1)
            sent = self.service.token_requests()[0]
            self.assertEqual(sent["path"], "/oauth2/token")
            self.assertEqual(sent["content_type"], "application/x-www-form-urlencoded")
            self.assertIsNone(sent["authorization"])
            form = urllib.parse.parse_qsl(sent["body"], keep_blank_values=True)
            self.assertEqual([k for k, _ in form], ["grant_type", "client_id", "code", "redirect_uri", "code_verifier"])
            form = dict(form)
            self.assertEqual(form["grant_type"], "authorization_code")
            self.assertEqual(form["client_id"], CLIENT_ID)
            self.assertEqual(form["code"], "CODE-e2e-secret")
            self.assertEqual(form["redirect_uri"], "lumivane://auth/callback")
            verifier = form["code_verifier"]
            self.assertEqual(b64url(hashlib.sha256(verifier.encode()).digest()), challenge)

            user = app.invoke("decode_user_from_token", {"idToken": ID_TOKEN})
            self.assertEqual(user, {"id": "user-e2e", "email": "ada@example.test", "name": "Ada Lovelace"})

            # The same link handed over again finds no sign-in in progress.
            self.assertEqual(app.rejection("handle_auth_callback", {"code": "CODE-e2e-secret"}),
                             "PKCE verifier not found. Please restart the login flow.")
            self.assertEqual(len(self.service.token_requests()), 1)

            # First-run choice of the access mode, read back by the next start. The page's own
            # first-run step sets "managed" before it asks for the analytics consent.
            app.wait_for_text("Help Improve Lumivane")
            self.assertEqual(app.invoke("get_current_auth_mode"), "managed")
            self.assertIsNone(app.invoke("set_authentication_mode", {"mode": "byok"}))
            self.assertEqual(app.rejection("set_authentication_mode", {"mode": "BYOK"}),
                             "Invalid authentication mode: BYOK")

            self.assertEqual(app.invoke("logout"),
                             f"{self.service.url}/logout?client_id={CLIENT_ID}"
                             "&logout_uri=lumivane%3A%2F%2Fauth%2Flogout")

            app.wait_for_log("Successfully decoded ID token for user: ada@example.test")
            log = app.log_text()
            self.assertIn("Generated authorization URL for login", log)
            self.assertIn("Successfully authenticated user", log)
            for secret in ("secret", verifier, challenge):
                self.assertNotIn(secret, log)

            self.assertEqual(app.stop(), 0)
            with open(app.folders.store_file) as f:
                self.assertEqual(json.load(f)["settings"]["authMode"], "byok")


if __name__ == "__main__":
    main()
