#!/usr/bin/env python3
"""checksum of a file hashes it as it reads it: a file larger than the memory the process may use
gives the same sums and digests as the tools of Python, where loading it whole first ended in
no-memory. The file is sparse, with data at its start, across a piece boundary and in an odd last
byte, so that the pieces must join in the right order for every method."""
import hashlib
import hmac
import os
import sys
import tempfile
import zlib

import limits

SIZE = (300 << 20) + 1    # larger than the limit below, and odd
LIMIT_MB = 200
PIECES = [(0, b"start of the file\x00\xff" * 7),
          ((1 << 18) - 6, bytes(range(1, 13))),      # across the first 256 KiB boundary
          (SIZE - 5, b"\x01\x02\x03\x04\x05")]       # ends the file on an odd byte


def expected(path):
    crc, adler = 0, 1
    md5, sha256 = hashlib.md5(), hashlib.sha256()
    mac = hmac.new(b"k", digestmod=hashlib.sha1)
    with open(path, "rb") as f:
        while chunk := f.read(1 << 24):
            crc = zlib.crc32(chunk, crc)
            adler = zlib.adler32(chunk, adler)
            md5.update(chunk)
            sha256.update(chunk)
            mac.update(chunk)
    # The Internet checksum: only the data pieces add to the sum of big-endian words, and each
    # starts at an even offset; the odd last byte is the high byte of a word.
    total = 0
    for offset, data in PIECES:
        assert offset % 2 == 0
        padded = data + b"\x00" * (len(data) % 2)
        total += sum(int.from_bytes(padded[i:i + 2], "big") for i in range(0, len(padded), 2))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    tcp = ~total & 0xFFFF
    return [f"crc32 {crc:08X}", f"adler32 {adler:08X}", f"tcp {tcp:08X}",
            f"md5 {md5.hexdigest().upper()}", f"sha256 {sha256.hexdigest().upper()}",
            f"hmac {mac.hexdigest().upper()}"]


SCRIPT = """Kel []
f: to file! "{path}"
foreach m [crc32 adler32 tcp][print [m to-hex checksum f m]]
foreach m [md5 sha256][print [m enbase/base checksum f m 16]]
print ["hmac" enbase/base checksum/with f 'sha1 "k" 16]
"""


def main():
    kel = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "big file.bin")
        with open(path, "wb") as f:
            f.truncate(SIZE)
            for offset, data in PIECES:
                f.seek(offset)
                f.write(data)
        return limits.expect_lines(kel, SCRIPT.format(path=path), LIMIT_MB, expected(path), timeout=240)


if __name__ == "__main__":
    sys.exit(main())
