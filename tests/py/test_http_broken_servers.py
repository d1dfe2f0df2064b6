#!/usr/bin/env python3
"""A server that breaks HTTP gives access no-connect (the URL) at once: never a hang, a crash or
an answer made of a broken one. A raw socket server plays each fault; the last request, to a
sound address, shows that nothing was left stuck.
"""
import os
import socket
import sys
import threading

import local_server

KEL = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "build", "kel")

OK = b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"

# path: what the server sends (bytes, or a function given the socket)
FAULTS = {
    "/bad-chunk": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nZZ\r\nhello\r\n0\r\n\r\n",
    "/cut-body": b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this",
    "/huge-header-line": b"HTTP/1.1 200 OK\r\nX-Big: " + b"a" * (1 << 20) + b"\r\nContent-Length: 1\r\n\r\nx",
    "/endless-headers": lambda conn: [conn.sendall(b"HTTP/1.1 200 OK\r\n")] + [
        conn.sendall(b"X-H%d: %s\r\n" % (i, b"v" * 100)) for i in range(100000)],
    "/not-http": b"this is not http\r\n\r\n",
    "/no-answer": b"",
    "/redirect-loop": b"HTTP/1.1 302 Found\r\nLocation: /redirect-loop\r\nContent-Length: 0\r\n\r\n",
    "/redirect-to-file": b"HTTP/1.1 302 Found\r\nLocation: file:///etc/hostname\r\nContent-Length: 0\r\n\r\n",
    "/ok": OK,
}


def serve(conn):
    try:
        request = b""
        while b"\r\n\r\n" not in request:
            part = conn.recv(4096)
            if not part:
                return
            request += part
        answer = FAULTS.get(request.split(b" ")[1].decode(), OK)
        if callable(answer):
            answer(conn)
        else:
            conn.sendall(answer)
    except OSError:
        pass  # the client gave up on a broken answer
    finally:
        conn.close()


def main():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    base = "http://127.0.0.1:%d" % listener.getsockname()[1]

    def accept():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    faults = [p for p in FAULTS if p != "/ok"]
    lines = ["Kel []"]
    for path in faults:
        lines.append('e: try [read/info %s%s] print either error? e [mold reduce [e/type e/id e/arg1]][mold e]'
                     % (base, path))
    lines.append("print read %s/ok" % base)
    run = local_server.run_script(KEL, "broken.kel", "\n".join(lines) + "\n", timeout=120)
    listener.close()
    expected = ["[access no-connect %s%s]" % (base, p) for p in faults] + ["ok"]
    got = run.stdout.splitlines()
    failures = ["%s: expected %r, got %r" % (want.split()[-1] if i < len(faults) else "/ok", want,
                                             got[i] if i < len(got) else None)
                for i, want in enumerate(expected) if (got[i] if i < len(got) else None) != want]
    if failures or run.returncode != 0:
        print("stdout:\n" + run.stdout + "\nstderr:\n" + run.stderr)
        for f in failures:
            print("FAIL", f)
        sys.exit(1)
    print("ok: %d broken answers" % len(faults))


if __name__ == "__main__":
    main()
