#!/usr/bin/env python3
"""Text that holds bytes from the system (a file name that is not UTF-8, a program's output) keeps
each odd byte as a character standing for it. An HTTP request gives those bytes back: a URL built
from such a name asks for that file (its byte percent-encoded), and a text body or header value
carries the bytes themselves, as write to a file does.
"""
import os
import sys
import tempfile
import urllib.parse

import local_server

KEL = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "build", "kel")

NAME = b"caf\xe9"


class Files(local_server.Handler):
    """Serves the files of one folder by the raw bytes of the request path; any other request is
    answered with what it carried: its method, path, X-A header and body, the bytes in hex."""

    folder = None

    def route(self, body):
        path = self.path.encode("latin-1")
        wanted = urllib.parse.unquote_to_bytes(path[1:])
        full = os.path.join(self.folder, wanted)
        if self.command == "GET" and os.path.isfile(full):
            with open(full, "rb") as f:
                return self.answer(200, f.read())
        if self.command == "GET":
            return self.answer(404, b"no file " + path)
        header = (self.headers.get("X-A") or "").encode("latin-1", "surrogateescape")
        text = "%s %s %s %s" % (self.command, path.decode("latin-1"), header.hex(), body.hex())
        self.answer(200, text.encode())


def main():
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder.encode(), NAME), "wb") as f:
            f.write(b"found")
        Files.folder = folder.encode()
        server, base = local_server.start(Files)
        # The name comes from a folder listing, as a script would have it.
        script = "\n".join([
            "Kel []",
            'name: to string! first read %%"%s/"' % folder,
            "print read/binary rejoin [%s/ name]" % base,
            'print write rejoin [%s/post] reduce [\'post reduce [\'X-A name] rejoin ["x" name]]' % base,
            'print write rejoin [%s/put] reduce [\'put [] name]' % base,
        ]) + "\n"
        run = local_server.run_script(KEL, "bytes.kel", script)
        server.shutdown()
    expected = [
        "#{666F756E64}",
        "POST /post 636166e9 78636166e9",
        "PUT /put  636166e9",
    ]
    failures = local_server.line_failures(run, expected, ["read by name", "post", "put"])
    local_server.finish(run, failures, "ok: bytes of a name sent as they are")


if __name__ == "__main__":
    main()
