"""A loopback stand-in of the sign-in service and the backend, for the end-to-end tests and for
trying the program without a deployment (./scripts/start runs it when the build carries the
placeholder addresses). It is never part of the program and listens on 127.0.0.1 only.

Sign-in service: "/oauth2/authorize" signs the visitor in at once and sends the browser back to
the program's return address with a one-time code; "/oauth2/token" redeems the code (checking
the PKCE verifier of a code it issued) or a refresh token; "/logout" says goodbye. Backend:
"/user/profile" keeps the names it is sent, "/analytics" takes usage events, "/bedrock-token"
refuses with a message the page shows (there is no hosted model here: Claude Code runs with the
user's own sign-in in BYOK Mode).

Any web page in the user's browser can reach a loopback port, so it answers like a service that
expects that: it serves only requests addressed to its own address (a page on a rebound host
name gets nothing), lets only the program's own pages read its answers, redeems only refresh
tokens it issued, refuses bodies over 1 MiB, and keeps no record of what it is sent unless a
test asks for one.

A returning user's page redeems its refresh token at the next start, with the next stand-in:
given --issued FILE, the stand-in keeps there what it needs to redeem the refresh tokens it
issued (their SHA-256, never the tokens; the newest 64; mode 0600) and reads it back when it
starts, so ./scripts/start's user stays signed in. Anything there but a regular file of at most
64 KiB holding such a record (a link, a FIFO, a damaged or a huge file) is ignored with a line
on standard error: the stand-in starts all the same, its users sign in again, and the next
sign-in replaces it.

    python3 tests/e2e/service_stand_in.py     # prints its address, serves until stopped

Only the Python standard library is used."""

import argparse
import base64
import collections
import errno
import hashlib
import html
import json
import os
import re
import secrets
import stat
import sys
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CLIENT_ID = "localstandin00000000000000"
USER_POOL_ID = "us-east-1_LOCAL0000"
RETURN_ADDRESS = "lumivane://auth/callback"
# Who signs in when ./scripts/start runs the stand-in.
LOCAL_USER = {"sub": "local-user", "email": "local.user@example.test", "given_name": "Local", "family_name": "User"}
# The origin the program's pages are served from; no other page may read an answer.
PROGRAM_ORIGIN = "app://main"
MAX_BODY = 1 << 20
# What is read and dropped of a refused body, so that a client that sends it all still gets
# the answer; past this the connection is cut.
MAX_DISCARD = 8 << 20
# Sign-ins begun and not finished; the oldest is forgotten first.
MAX_PENDING_CODES = 64
# Refresh tokens redeemable, one per sign-in; the oldest is forgotten first.
MAX_REFRESH_TOKENS = 64
# The most of the kept record that is read: 64 digests fill under 5 KiB, so anything past this
# bound is not a record the stand-in wrote.
MAX_ISSUED_SIZE = 64 << 10
NO_BEDROCK = ("This try-out has no hosted model, so Managed Mode cannot generate here. Choose BYOK Mode "
              "in Settings and sign Claude Code in yourself (claude login), then send your request again.")


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def id_token(claims):
    """An unsigned ID token (the program only reads it for display)."""
    return ".".join([b64url(b'{"alg":"none"}'), b64url(json.dumps(claims).encode()), "stand-in"])


class Service:
    """The sign-in service and the backend on one loopback port.

    claims: the signed-in user's ID-token claims (names given to /user/profile are added).
    tokens: fixed members of every token answer ("access_token", "refresh_token", "id_token");
            fresh random tokens and an ID token of the claims where not given.
    strict: refuse codes this service did not issue; otherwise a code nobody asked the
            authorize page for is taken as if it had been (for tests whose browser is a
            recorder that never loads the page).
    record: keep every request it serves in .requests (method, path, body, content type,
            authorization), for tests that read them; without it .requests is None.
    issued: a file that keeps the refresh tokens it issued redeemable by the next stand-in
            (see the module's notes); without it they last as long as this one."""

    def __init__(self, claims=None, tokens=None, strict=False, port=0, record=False, issued=None):
        self.claims = dict(claims or LOCAL_USER)
        self.tokens = tokens
        self.strict = strict
        self.requests = [] if record else None
        self.codes = collections.OrderedDict()  # code -> (challenge, redirect_uri)
        self.issued = issued
        # SHA-256 (hex) of each refresh token it issued, oldest first.
        self.refresh_tokens = collections.OrderedDict.fromkeys(read_issued(issued) if issued else [])
        self.lock = threading.Lock()
        service = self

        class Handler(BaseHTTPRequestHandler):
            # A client that stops sending does not hold a thread for ever.
            timeout = 60

            def reply(self, status, body, content_type="application/json", headers=()):
                data = body.encode() if isinstance(body, str) else json.dumps(body).encode()
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                if self.headers.get("Origin") == PROGRAM_ORIGIN:
                    self.send_header("Access-Control-Allow-Origin", PROGRAM_ORIGIN)
                self.send_header("Vary", "Origin")
                self.send_header("Cache-Control", "no-store")
                for name, value in headers:
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def refuse(self, status, message, discard=0):
                """Answers and ends the connection, dropping up to `discard` bytes of a body
                first so that the client is not cut off before it reads the answer."""
                self.close_connection = True
                self.reply(status, {"message": message}, headers=[("Connection", "close")])
                left = min(discard, MAX_DISCARD)
                while left > 0:
                    chunk = self.rfile.read(min(left, 64 << 10))
                    if not chunk:
                        break
                    left -= len(chunk)

            def handle_any(self):
                if (self.headers.get("Host") or "").lower() != service.host:
                    return self.refuse(421, f"This service answers at {service.host} only.")
                if self.headers.get("Transfer-Encoding"):
                    return self.refuse(411, "A request body needs a Content-Length.")
                length = self.headers.get("Content-Length", "0").strip()
                if not re.fullmatch(r"[0-9]{1,15}", length):
                    return self.refuse(400, "The Content-Length is not a number.")
                if int(length) > MAX_BODY:
                    return self.refuse(413, "A request body may have 1 MiB at most.", discard=int(length))
                body = self.rfile.read(int(length)).decode("utf-8", "replace")
                authorization = self.headers.get("Authorization")
                if service.requests is not None:
                    with service.lock:
                        service.requests.append({"method": self.command, "path": self.path, "body": body,
                                                 "content_type": self.headers.get("Content-Type"),
                                                 "authorization": authorization})
                status, answer, *rest = service.answer(self.command, self.path, body, authorization)
                self.reply(status, answer, *rest)

            do_POST = do_PUT = do_GET = handle_any

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.host = f"127.0.0.1:{self.server.server_address[1]}"
        self.url = f"http://{self.host}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    # ---- what it answers ----
    def answer(self, method, target, body, authorization):
        """(status, body[, content type[, headers]]) for one request."""
        address = urllib.parse.urlsplit(target)
        path = address.path
        if method == "GET" and path == "/oauth2/authorize":
            return self.authorize(dict(urllib.parse.parse_qsl(address.query)))
        if method == "POST" and path == "/oauth2/token":
            return self.token(dict(urllib.parse.parse_qsl(body, keep_blank_values=True)))
        if method == "GET" and path == "/logout":
            return 200, page("Signed out", "You are signed out of the local sign-in stand-in. You can close this tab."), \
                "text/html; charset=utf-8"
        if method == "PUT" and path == "/user/profile":
            if not (authorization or "").startswith("Bearer "):
                return 401, {"message": "UNAUTHORIZED"}
            try:
                sent = json.loads(body)
                given, family = str(sent["givenName"]), str(sent["familyName"])
            except (ValueError, KeyError, TypeError):
                return 400, {"message": "givenName and familyName are needed"}
            with self.lock:
                self.claims.update(given_name=given, family_name=family)
            return 200, {"success": True, "message": "Profile updated",
                         "user": {"id": self.claims.get("sub", ""), "givenName": given, "familyName": family}}
        if method == "POST" and path == "/analytics":
            return 200, {"success": True}
        if method == "POST" and path == "/bedrock-token":
            return 503, {"message": NO_BEDROCK}
        return 404, {"message": "not here"}

    def authorize(self, query):
        redirect = query.get("redirect_uri", "")
        if query.get("client_id") != CLIENT_ID and self.strict:
            return 400, page("Unknown client", "This sign-in page serves the local stand-in's client only."), \
                "text/html; charset=utf-8"
        if redirect != RETURN_ADDRESS or query.get("response_type") != "code" \
                or query.get("code_challenge_method") != "S256" or not query.get("code_challenge"):
            return 400, page("Sign-in refused", "The sign-in request is not one the program makes."), \
                "text/html; charset=utf-8"
        code = secrets.token_urlsafe(24)
        with self.lock:
            self.codes[code] = (query["code_challenge"], redirect)
            while len(self.codes) > MAX_PENDING_CODES:
                self.codes.popitem(last=False)
        back = redirect + "?code=" + urllib.parse.quote(code, safe="")
        link = html.escape(back, quote=True)
        # The browser follows the redirect to the program's scheme handler; the page is for a
        # browser that asks first or does not follow it.
        return 302, page("Signed in", f'Signed in to the local stand-in. <a href="{link}">Return to Lumivane</a>.'), \
            "text/html; charset=utf-8", [("Location", back)]

    def token(self, form):
        grant = form.get("grant_type")
        if grant == "authorization_code":
            with self.lock:
                issued = self.codes.pop(form.get("code", ""), None)
            if issued:
                challenge, redirect = issued
                verifier = form.get("code_verifier", "")
                if b64url(hashlib.sha256(verifier.encode()).digest()) != challenge or form.get("redirect_uri") != redirect:
                    return 400, {"error": "invalid_grant"}
            elif self.strict or not form.get("code"):
                return 400, {"error": "invalid_grant"}
            return 200, self.token_set(with_refresh=True)
        if grant == "refresh_token":
            with self.lock:
                issued = digest(form.get("refresh_token", "")) in self.refresh_tokens
            return (200, self.token_set(with_refresh=False)) if issued else (400, {"error": "invalid_grant"})
        return 400, {"error": "unsupported_grant_type"}

    def token_set(self, with_refresh):
        fixed = self.tokens or {}
        with self.lock:
            claims = dict(self.claims)
        tokens = {"access_token": fixed.get("access_token") or "stand-in-access-" + secrets.token_urlsafe(16),
                  "token_type": "Bearer", "expires_in": 3600}
        if with_refresh:
            tokens["refresh_token"] = fixed.get("refresh_token") or "stand-in-refresh-" + secrets.token_urlsafe(16)
            kept = digest(tokens["refresh_token"])
            with self.lock:
                self.refresh_tokens[kept] = None
                self.refresh_tokens.move_to_end(kept)
                while len(self.refresh_tokens) > MAX_REFRESH_TOKENS:
                    self.refresh_tokens.popitem(last=False)
                if self.issued:
                    write_issued(self.issued, list(self.refresh_tokens))
        tokens["id_token"] = fixed.get("id_token") or id_token(claims)
        return tokens

    # ---- for tests (made with record=True) ----
    def paths(self, method=None):
        return [r["path"] for r in self.requests if method is None or r["method"] == method]

    def token_requests(self):
        return [r for r in self.requests if r["path"] == "/oauth2/token"]

    def environment(self):
        """The program's run-time variables that point it at this service."""
        return {"API_BASE_URL": self.url, "COGNITO_DOMAIN": self.url, "COGNITO_CLIENT_ID": CLIENT_ID,
                "COGNITO_USER_POOL_ID": USER_POOL_ID}

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def digest(token):
    return hashlib.sha256(token.encode()).hexdigest()


def read_issued(path):
    """The refresh-token digests kept in `path`; none when it is missing or not one of ours.
    Whatever is there, the stand-in starts: a damaged record costs a sign-in, never a start.
    Only a regular file is read (a FIFO would block the start, a link may lead anywhere) and
    only as much of it as a record of ours can fill."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOFOLLOW | os.O_NOCTTY | os.O_CLOEXEC)
    except FileNotFoundError:
        return []
    except OSError as e:
        return ignore_issued(path, "a symbolic link" if e.errno == errno.ELOOP else e)
    try:
        with os.fdopen(fd, "rb") as f:
            if not stat.S_ISREG(os.fstat(f.fileno()).st_mode):
                return ignore_issued(path, "not a regular file")
            data = f.read(MAX_ISSUED_SIZE + 1)
        if len(data) > MAX_ISSUED_SIZE:
            return ignore_issued(path, f"larger than {MAX_ISSUED_SIZE >> 10} KiB")
        kept = json.loads(data)["refresh_token_sha256"]
        if not isinstance(kept, list):
            raise TypeError("not a list")
    # Deep nesting fails as RecursionError, which is not a ValueError.
    except (OSError, ValueError, KeyError, TypeError, RecursionError) as e:
        return ignore_issued(path, e)
    return [d for d in kept if isinstance(d, str) and re.fullmatch(r"[0-9a-f]{64}", d)][-MAX_REFRESH_TOKENS:]


def ignore_issued(path, reason):
    print(f"Ignoring {path} ({reason}): signed-in users sign in again.", file=sys.stderr)
    return []


def write_issued(path, digests):
    """Replaces `path` whole (a temporary file beside it, renamed over it), readable by its
    owner only, so that a stand-in ending mid-write leaves the last complete record."""
    try:
        fd, temporary = tempfile.mkstemp(prefix=".stand-in-", dir=os.path.dirname(os.path.abspath(path)))  # 0600
    except OSError as e:
        print(f"Could not keep the sign-in in {path} ({e}): the next start signs in again.", file=sys.stderr)
        return
    try:
        with os.fdopen(fd, "w") as f:
            json.dump({"refresh_token_sha256": digests}, f)
            f.flush()
            os.fsync(f.fileno())
        os.replace(temporary, path)
    except OSError as e:
        os.unlink(temporary)
        print(f"Could not keep the sign-in in {path} ({e}): the next start signs in again.", file=sys.stderr)


def page(title, text):
    return (f"<!doctype html><html><head><meta charset=utf-8><title>{html.escape(title)}</title></head>"
            f"<body style=\"font-family:sans-serif;margin:3em\"><h1>{html.escape(title)}</h1><p>{text}</p></body></html>")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--port", type=int, default=0, help="loopback port (default: any free one)")
    parser.add_argument("--watch-pid", type=int, help="stop when this process has ended")
    parser.add_argument("--env", action="store_true", help="print the program's variables, one NAME=value a line")
    parser.add_argument("--issued", metavar="FILE",
                        help="keep the refresh tokens it issues redeemable across starts in FILE")
    args = parser.parse_args()
    service = Service(strict=True, port=args.port, issued=args.issued)
    if args.env:
        print("\n".join(f"{k}={v}" for k, v in service.environment().items()), flush=True)
    else:
        print(service.url, flush=True)
    try:
        while args.watch_pid is None or os.path.exists(f"/proc/{args.watch_pid}"):
            time.sleep(1)
    except KeyboardInterrupt:
        pass
    service.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
