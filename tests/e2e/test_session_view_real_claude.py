"""The session view's road walked once with the real Claude Code CLI (the one the set-up
installs into the build folder, like test_claude_session.py) against a loopback stand-in of
the model API (ANTHROPIC_BASE_URL): "Plan" streams a plan through ExitPlanMode, "Execute Plan"
has Claude Code write tool.py in the tool's folder with its Write tool, and the page saves the
tool under the name from the tool_metadata block."""

import json
import os
import re
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from lumivane_e2e import App, artifact_path, main, wait_until
from test_claude_session import CREDENTIALS, QUIET, WithRealClaudeCode
from test_session_view import (chat_texts, click, find_all, open_session_view, send, signed_in, title, wait_for,
                               wait_for_text)

PLAN = "## Cube Maker plan\n\n1. Add a 2 m cube at the 3D cursor\n2. Name it \"Cube Maker\""
TOOL = "import bpy\n\n\ndef main():\n    bpy.ops.mesh.primitive_cube_add(size=2)\n\n\nif __name__ == \"__main__\":\n    main()\n"
METADATA = {"tool_metadata": {"name": "Real Cube Maker", "description": "Adds a cube, written by the real CLI",
                              "conclusion": "The real Claude Code wrote tool.py."}}


def system_text(body):
    system = body.get("system", "")
    if isinstance(system, list):
        return "\n".join(b.get("text", "") for b in system if isinstance(b, dict))
    return str(system)


def last_has_tool_result(body):
    messages = body.get("messages") or []
    if not messages:
        return False
    content = messages[-1].get("content")
    return isinstance(content, list) and any(isinstance(b, dict) and b.get("type") == "tool_result" for b in content)


def reply_blocks(body):
    """What the stand-in model says to one request: (blocks, stop_reason)."""
    system = system_text(body)
    tools = {t.get("name") for t in body.get("tools") or [] if isinstance(t, dict)}
    # The CLI offers ExitPlanMode among its deferred tools (not in the request's tool list),
    # and its plan-mode prompt asks for it at the end of the turn.
    if "PLAN MODE" in system and not last_has_tool_result(body):
        return [{"type": "text", "text": "Here is the plan."},
                {"type": "tool_use", "id": "toolu_plan_1", "name": "ExitPlanMode", "input": {"plan": PLAN}}], "tool_use"
    folder = re.search(r"Working directory: (\S+)", system)
    if folder and "Write" in tools and not last_has_tool_result(body):
        path = os.path.join(folder.group(1), "tool.py")
        return [{"type": "tool_use", "id": "toolu_write_1", "name": "Write",
                 "input": {"file_path": path, "content": TOOL}}], "tool_use"
    if folder and last_has_tool_result(body):
        return [{"type": "text", "text": "Done.\n\n```json\n" + json.dumps(METADATA) + "\n```"}], "end_turn"
    return [{"type": "text", "text": "OK."}], "end_turn"


class ModelStandIn:
    """Answers the Messages API on loopback, streamed or not; records what it was asked."""

    def __init__(self):
        self.requests = []
        stand_in = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))) or b"{}")
                stand_in.requests.append({"path": self.path, "body": body})
                if not self.path.startswith("/v1/messages") or self.path.startswith("/v1/messages/count_tokens"):
                    return self.json({"input_tokens": 10} if "count_tokens" in self.path else {})
                blocks, stop = reply_blocks(body)
                usage = {"input_tokens": 10, "output_tokens": 5}
                message = {"id": f"msg_{len(stand_in.requests)}", "type": "message", "role": "assistant",
                           "model": body.get("model", "claude"), "content": blocks, "stop_reason": stop,
                           "stop_sequence": None, "usage": usage}
                if not body.get("stream"):
                    return self.json(message)
                events = [("message_start", {"type": "message_start",
                                             "message": dict(message, content=[], stop_reason=None)})]
                for i, block in enumerate(blocks):
                    if block["type"] == "text":
                        events += [("content_block_start", {"type": "content_block_start", "index": i,
                                                            "content_block": {"type": "text", "text": ""}}),
                                   ("content_block_delta", {"type": "content_block_delta", "index": i,
                                                            "delta": {"type": "text_delta", "text": block["text"]}})]
                    else:
                        events += [("content_block_start", {"type": "content_block_start", "index": i,
                                                            "content_block": dict(block, input={})}),
                                   ("content_block_delta", {"type": "content_block_delta", "index": i,
                                                            "delta": {"type": "input_json_delta",
                                                                      "partial_json": json.dumps(block["input"])}})]
                    events.append(("content_block_stop", {"type": "content_block_stop", "index": i}))
                events += [("message_delta", {"type": "message_delta", "delta": {"stop_reason": stop,
                                                                                 "stop_sequence": None},
                                              "usage": {"output_tokens": 5}}),
                           ("message_stop", {"type": "message_stop"})]
                data = "".join(f"event: {name}\ndata: {json.dumps(payload)}\n\n" for name, payload in events).encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/event-stream")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def json(self, value):
                data = json.dumps(value).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                self.json({})

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class RealClaudeSessionViewTest(WithRealClaudeCode):
    def test_plan_execute_and_save_with_the_real_cli(self):
        saved = {k: os.environ.pop(k) for k in CREDENTIALS if k in os.environ}
        model = ModelStandIn()
        try:
            env = dict(QUIET, PATH=self.bin + os.pathsep + os.environ.get("PATH", ""),
                       ANTHROPIC_BASE_URL=model.url, ANTHROPIC_API_KEY="sk-ant-e2e-loopback")
            with App(env=env) as app:
                signed_in(app)
                open_session_view(app)
                click(app, wait_for(app, "[data-testid=pick-blender]"))
                wait_until(lambda: title(app) == "New Blender Tool", message="the new tool's title")
                send(app, "Make a cube maker", "plan")
                card = wait_for(app, "[data-testid=plan-card]", timeout=120)
                self.assertTrue(card)
                wait_for_text(app, "Cube Maker plan")
                click(app, wait_for(app, "[data-testid=execute-plan]"))
                wait_for_text(app, '✅ Tool "Real Cube Maker" saved successfully', timeout=120)
                wait_until(lambda: title(app) == "Real Cube Maker", message="the title from the tool's metadata")
                app.snapshot(artifact_path("session-real-claude.png"))
                tools = app.invoke("load_all_tools")
                self.assertEqual([t["name"] for _, t in tools], ["Real Cube Maker"])
                folder = os.path.join(app.folders.app_data, "workspaces", "blender", tools[0][0])
                with open(os.path.join(folder, "tool.py")) as f:
                    self.assertEqual(f.read(), TOOL)
                self.assertIn(("assistant", "The real Claude Code wrote tool.py."),
                              [(r, t) for r, t in chat_texts(app)])
                self.assertFalse(find_all(app, "[data-testid=plan-card]"))
                asked = [r for r in model.requests if r["path"].startswith("/v1/messages")]
                self.assertTrue(any("PLAN MODE" in system_text(r["body"]) for r in asked))
        finally:
            model.close()
            os.environ.update(saved)


if __name__ == "__main__":
    main()
