"""A deployment's backend refusing a run in Managed Mode, over real HTTP on loopback: the chat
names the refusal by its status, and by the service's own message where its JSON answer has
one; an answer without one is shown as it came."""

import json
import threading
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from lumivane_e2e import App, UserFolders, artifact_path, main, wait_until
from test_session_view import chat_texts, click, open_session_view, send, signed_in, wait_for


class Backend:
    """Answers every POST /bedrock-token with the status and body it is given last."""

    def __init__(self):
        self.answer = (500, "application/json", "{}")
        self.asked = []
        backend = self

        class Handler(BaseHTTPRequestHandler):
            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length", "0")))
                backend.asked.append(self.path)
                status, content_type, body = backend.answer if self.path == "/bedrock-token" else (
                    404, "application/json", "{}")
                data = body.encode()
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class ServiceRefusalTest(unittest.TestCase):
    def test_the_notice_names_the_status_with_the_services_message(self):
        backend = Backend()
        self.addCleanup(backend.close)
        folders = UserFolders()
        self.addCleanup(folders.remove)
        folders.claude_on_path()
        cases = [
            # status, content type, body, the notice's text under "❌ Service error"
            (500, "application/json", json.dumps({"message": "Internal server error"}),
             "500 Internal Server Error: Internal server error"),
            (502, "text/plain", "upstream timed out",
             "Failed to generate Bedrock token: Bedrock token API returned error 502 Bad Gateway: upstream timed out"),
        ]
        with App(env={"API_BASE_URL": backend.url}, folders=folders) as app:
            signed_in(app, mode="managed")
            open_session_view(app)
            click(app, wait_for(app, "[data-testid=pick-blender]"))
            for status, content_type, body, said in cases:
                with self.subTest(status=status):
                    backend.answer = (status, content_type, body)
                    asked, shown = len(backend.asked), len(chat_texts(app))
                    send(app, "Make a cube maker", "generate")
                    expected = ["system", "❌ Service error\n\n" + said]
                    try:
                        wait_until(lambda: expected in chat_texts(app)[shown:] and len(backend.asked) > asked,
                                   timeout=60, message="the notice")
                    except AssertionError:
                        self.assertEqual(chat_texts(app)[-1], expected)
                    self.assertEqual(backend.asked[-1], "/bedrock-token")
            for width, height in ((800, 600), (1280, 800)):
                app.window_rect({"width": width, "height": height})
                app.snapshot(artifact_path(f"service-refusal-{width}x{height}.png"))


if __name__ == "__main__":
    main()
