#!/usr/bin/env python3
"""load of a url! picks its codec by the answer's Content-Type, else scans the body as code.

A server on 127.0.0.1 (an ephemeral port) answers a PNG (once as image/png, once under a header
name in lower case with a parameter after the type), JSON, CSV, a body with no Content-Type, a
type that only a codec the script registers knows, and a 404. A status other than 200 loads as
none without an error; a codec decodes the body bytes, not the URL.
"""
import os
import struct
import sys
import zlib

import local_server

KEL = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "build", "kel")


def png_1x1_red():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"\x00\xff\x00\x00")) \
        + chunk(b"IEND", b"")


ANSWERS = {
    "/png": (200, png_1x1_red(), [("Content-Type", "image/png")]),
    "/png-lower": (200, png_1x1_red(), [("content-type", "image/png; q=1")]),
    "/json": (200, b'{"a": [1, 2]}', [("Content-Type", "application/json")]),
    "/csv": (200, b"a,b\n1,2", [("Content-Type", "text/csv")]),
    "/plain": (200, b"1 + 2 [x]", []),
    "/own": (200, b"zz-bytes", [("Content-Type", "text/zz")]),
    "/missing": (404, b"1 2", [("Content-Type", "text/plain")]),
}


class Handler(local_server.Handler):
    def route(self, body):
        self.answer(*ANSWERS.get(self.path, (404, b"", [])))


def main():
    server, base = local_server.start(Handler)
    script = f"""Kel []
put system/codecs 'zz context [
    title: "" name: 'ZZ mime-type: [text/zz] suffixes: [%.zz]
    encode: func [data where][data]
    decode: func [data][reduce ['zz type? data to string! data]]
]
foreach path [png png-lower json csv plain own missing] [
    set/any 'r try [load rejoin [{base} "/" path]]
    print [path either error? :r [reduce ['error r/type r/id]] [mold/flat :r]]
]
"""
    run = local_server.run_script(KEL, "load_url.kel", script)
    server.shutdown()
    expected = [
        "png make image! [1x1 #{FF0000}]",
        "png-lower make image! [1x1 #{FF0000}]",
        "json #[a: [1 2]]",
        'csv [["a" "b"] ["1" "2"]]',
        "plain [1 + 2 [x]]",
        'own [zz binary! "zz-bytes"]',
        "missing none",
    ]
    local_server.finish(run, local_server.line_failures(run, expected, [e.split()[0] for e in expected]),
                        "ok: %d results" % len(expected))


if __name__ == "__main__":
    main()
