#!/usr/bin/env python3
"""Redirects of HTTP writes: which method and body reach the new address, and which headers.

A 303 asks for a GET; 301 and 302 turn a POST into a GET; 307, 308, and 301/302 after any other
method repeat the request with its body. Authorization and Cookie headers do not follow a
redirect to another origin (127.0.0.1 to localhost here), the others do.
"""
import os
import sys

import local_server

KEL = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "build", "kel")


class Handler(local_server.Handler):
    port = 0

    def route(self, body):
        if self.path.startswith("/to/"):
            # /to/CODE/HOST: answers CODE with a Location on HOST (same port).
            _, _, code, host = self.path.split("/")
            self.answer(int(code), b"redirect!", [("Location", "http://%s:%d/echo" % (host, Handler.port))])
            return
        self.answer(200, ("%s %s auth=%s cookie=%s x=%s" % (
            self.command, body.decode(), self.headers.get("Authorization"), self.headers.get("Cookie"),
            self.headers.get("X-Kept"))).encode())


def main():
    server, base = local_server.start(Handler)
    Handler.port = server.server_address[1]
    same = "X-Kept \"k\""
    cases = [
        # (code, method, what reaches the target)
        (301, "post", "GET  auth=None cookie=None x=k"),
        (302, "post", "GET  auth=None cookie=None x=k"),
        (303, "post", "GET  auth=None cookie=None x=k"),
        (307, "post", "POST data auth=None cookie=None x=k"),
        (308, "post", "POST data auth=None cookie=None x=k"),
        (301, "put", "PUT data auth=None cookie=None x=k"),
        (302, "delete", "DELETE data auth=None cookie=None x=k"),
        (303, "put", "GET  auth=None cookie=None x=k"),
        (303, "delete", "GET  auth=None cookie=None x=k"),
        (307, "patch", "PATCH data auth=None cookie=None x=k"),
    ]
    lines = ["Kel []"]
    for code, method, _ in cases:
        lines.append('print try [write %s/to/%d/127.0.0.1 [%s [%s] "data"]]' % (base, code, method, same))
    # HEAD stays HEAD after a 303 and gets no body.
    lines.append('print mold try [write %s/to/303/127.0.0.1 [head []]]' % base)
    # Credentials follow a redirect on the same origin, not one to another.
    creds = 'Authorization "Basic eDp5" Cookie "s=1" X-Kept "k"'
    lines.append('print try [write %s/to/307/127.0.0.1 [post [%s] "data"]]' % (base, creds))
    lines.append('print try [write %s/to/307/localhost [post [%s] "data"]]' % (base, creds))
    # With the info flag the headers and status are the final answer's.
    lines.append('info: write/info %s/to/302/127.0.0.1 [get []]  print [info/1 select info/2 \'Content-Length]' % base)
    run = local_server.run_script(KEL, "redirects.kel", "\n".join(lines) + "\n")
    server.shutdown()
    expected = [want for _, _, want in cases] + [
        '""',
        "POST data auth=Basic eDp5 cookie=s=1 x=k",
        "POST data auth=None cookie=None x=k",
        "200 33",
    ]
    labels = ["%d %s" % case[:2] for case in cases] + ["line %d" % (i + 1) for i in range(len(cases), len(expected))]
    local_server.finish(run, local_server.line_failures(run, expected, labels), "ok: %d redirects" % len(expected))


if __name__ == "__main__":
    main()
