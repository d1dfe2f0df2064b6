#!/usr/bin/env python3
"""A server that breaks HTTP gives a clean error at once: never a hang, a crash or an answer made
of a broken one. Broken HTTP is access no-connect (the URL); a body declared longer than the
largest series is internal no-memory before any of it is kept. The last request, to a sound
address, shows that nothing was left stuck.
"""
import os
import sys

import local_server

KEL = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "build", "kel")


def endless_headers(conn):
    conn.sendall(b"HTTP/1.1 200 OK\r\n")
    for i in range(100000):
        conn.sendall(b"X-H%d: %s\r\n" % (i, b"v" * 100))


def declared_past_series(conn):
    # Three gigabytes announced; 64 MB of it are sent, so that a client that kept reading would
    # end on a cut body instead of failing at once.
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 3000000000\r\n\r\n")
    for _ in range(64):
        conn.sendall(b"x" * (1 << 20))


# What the error prints for broken HTTP: the URL is its argument.
BROKEN = "access no-connect {url}"

# path: what the server sends (bytes, or a function given the socket), the error expected
FAULTS = {
    "/bad-chunk": (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nZZ\r\nhello\r\n0\r\n\r\n", BROKEN),
    "/cut-body": (b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this", BROKEN),
    "/huge-header-line": (b"HTTP/1.1 200 OK\r\nX-Big: " + b"a" * (1 << 20) + b"\r\nContent-Length: 1\r\n\r\nx",
                          BROKEN),
    "/endless-headers": (endless_headers, BROKEN),
    "/not-http": (b"this is not http\r\n\r\n", BROKEN),
    "/no-answer": (b"", BROKEN),
    "/redirect-loop": (b"HTTP/1.1 302 Found\r\nLocation: /redirect-loop\r\nContent-Length: 0\r\n\r\n",
                       BROKEN),
    "/redirect-to-file": (b"HTTP/1.1 302 Found\r\nLocation: file:///etc/hostname\r\nContent-Length: 0\r\n\r\n",
                          BROKEN),
    "/declared-past-series": (declared_past_series, "internal no-memory none"),
}


def main():
    server = local_server.RawServer({path: answer for path, (answer, _) in FAULTS.items()})
    base = server.base
    lines = ["Kel []"]
    for path in FAULTS:
        lines.append('e: try [read/info %s%s] print either error? e [mold reduce [e/type e/id e/arg1]][mold e]'
                     % (base, path))
    lines.append("print read %s/ok" % base)
    run = local_server.run_script(KEL, "broken.kel", "\n".join(lines) + "\n", timeout=120)
    server.shutdown()
    expected = ["[%s]" % error.format(url=base + path) for path, (_, error) in FAULTS.items()] + ["ok"]
    failures = local_server.line_failures(run, expected, list(FAULTS) + ["/ok"])
    local_server.finish(run, failures, "ok: %d broken answers" % len(FAULTS))


if __name__ == "__main__":
    main()
