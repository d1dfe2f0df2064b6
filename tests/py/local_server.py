"""Throw-away HTTP servers on 127.0.0.1 for the tests that read URLs, and running their scripts.

Handler answers well-formed HTTP through a test's own route(); RawServer sends canned bytes,
for answers that break HTTP on purpose.
"""
import http.server
import os
import socket
import subprocess
import sys
import tempfile
import threading


def start(handler):
    """Serves handler on an ephemeral port in a daemon thread; answers the server and its base
    URL. The caller shuts it down."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d" % server.server_address[1]


class Handler(http.server.BaseHTTPRequestHandler):
    """Quiet HTTP/1.1: every method reads the request's body and hands it to route(body), which
    a subclass defines and which answers with answer()."""
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=()):
        """Sends the status, the headers and the body with its Content-Length (no body to a
        HEAD)."""
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length", 0))
        self.route(self.rfile.read(length) if length else b"")

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = handle_any


class RawServer:
    """Answers each request for a path in answers with its bytes as they are, or calls its
    function with the connection; other paths get a 200 with the body "ok". Each connection is
    closed after one answer."""

    OK = b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"

    def __init__(self, answers):
        self.answers = answers
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.base = "http://127.0.0.1:%d" % self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def shutdown(self):
        self.listener.close()

    def _accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        try:
            request = b""
            while b"\r\n\r\n" not in request:
                part = conn.recv(4096)
                if not part:
                    return
                request += part
            answer = self.answers.get(request.split(b" ")[1].decode(), self.OK)
            if callable(answer):
                answer(conn)
            else:
                conn.sendall(answer)
        except OSError:
            pass  # the client gave up on a broken answer
        finally:
            conn.close()


def refused_port():
    """A port on 127.0.0.1 that nobody listens on (bound once, then let go)."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def run_script(kel, name, script, timeout=60):
    """Runs script (Kel source) from a temporary file named name; no proxy of the environment
    may stand between it and the local server. Answers the completed process (text output)."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, name)
        with open(path, "w") as f:
            f.write(script)
        env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        return subprocess.run([kel, path], capture_output=True, text=True, timeout=timeout, env=env)


def line_failures(run, expected, labels):
    """What differs between the run's output lines and expected, line i named labels[i], and
    any output past them."""
    got = run.stdout.splitlines()
    failures = []
    for i, want in enumerate(expected):
        have = got[i] if i < len(got) else None
        if have != want:
            failures.append("%s: expected %r, got %r" % (labels[i], want, have))
    if len(got) > len(expected):
        failures.append("output past the expected lines: %r" % got[len(expected):])
    return failures


def finish(run, failures, summary):
    """Exits with status 1, having shown the run and the failures, when there are failures or the
    script failed; else prints summary."""
    if failures or run.returncode != 0:
        print("stdout:\n" + run.stdout + "\nstderr:\n" + run.stderr)
        for f in failures:
            print("FAIL", f)
        sys.exit(1)
    print(summary)
