// to-hex, enbase and debase in every base, and URL escapes.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/support/kel_cases.h"

using kel_test::eval;
using kel_test::expect_cases;

// to-hex writes eight hex digits by default, so -1 shows as the 32-bit two's complement. /size
// keeps the low digits: 4660 is 0x1234, and at size 3 it gives 234. A size above 8 still gives
// eight digits, and a size of zero or less is refused.
TEST(NativesEncoding, ToHex) {
    expect_cases({
        {"to-hex 255", "#000000FF"},
        {"to-hex -1", "#FFFFFFFF"},
        {"to-hex/size 255 2", "#FF"},
        {"to-hex/size 255 10", "#000000FF"},
        {"to-hex/size 4660 3", "#234"},
        {"to-hex/size 255 0", "!script/invalid-arg"},
        {"to-hex/size 255 -1", "!script/invalid-arg"},
    });
}

// The default base is 64, with padding. In base 58 each leading zero byte becomes a "1". When
// decoding, spaces and ;comments are skipped and base-64 padding is optional. A base-16 string of
// odd length drops its last nibble ("ABC" gives #{AB}). Input whose bits don't fill whole bytes,
// or that holds a character not in the alphabet, gives none. A base that isn't supported is an
// argument error.
TEST(NativesEncoding, BaseEncodings) {
    expect_cases({
        {"enbase \"\"", "\"\""},
        {"enbase \"Man\"", "\"TWFu\""},
        {"enbase #{FF}", "\"/w==\""},
        {"enbase \"ab\"", "\"YWI=\""},
        {"enbase/base #{0000} 58", "\"11\""},
        {"enbase/base \"hello world\" 58", "\"StV1DL6CwTryKyV\""},
        {"enbase/base #{00A5} 16", "\"00A5\""},
        {"enbase/base #{A5} 2", "\"10100101\""},
        {"enbase/base \"é\" 16", "\"C3A9\""},
        {"enbase/base \"a\" 3", "!script/invalid-arg"},
        {"debase \"TWFu\"", "#{4D616E}"},
        {"debase \"YWI=\"", "#{6162}"},
        {"debase \"YQ==\"", "#{61}"},
        {"debase \"YW I=\"", "#{6162}"},
        {"debase \"YWI\"", "#{6162}"},
        {"debase \"Y\"", "none"},
        {"debase \"YW-=\"", "none"},
        {"debase \"TWFu=\"", "none"},
        {"debase/base \"ABC\" 16", "#{AB}"},
        {"debase/base \"A;comment^/B\" 16", "#{AB}"},
        {"debase/base \"ab cd\" 16", "#{ABCD}"},
        {"debase/base \"AG\" 16", "none"},
        {"debase/base \"\" 16", "#{}"},
        {"debase/base \"10100101\" 2", "#{A5}"},
        {"debase/base \"1010\" 2", "none"},
        {"debase/base \"102\" 2", "none"},
        {"debase/base \"11\" 58", "#{0000}"},
        {"debase/base \"StV1DL6CwTryKyV\" 58", "#{68656C6C6F20776F726C64}"},
        {"debase/base \"0\" 58", "none"},
        // A character outside ASCII is invalid in every base, wherever it stands.
        {"debase/base \"StV1D\u20ACL6CwTryKyV\" 58", "none"},
        {"debase/base \"StV1DL6CwTryKyV\u00E9\" 58", "none"},
        {"debase \"TW\u20ACFu\"", "none"},
        {"debase/base \"4\u20AC1\" 16", "none"},
        {"debase/base \"x\" 10", "!script/invalid-arg"},
        {"debase next \"xTWFu\"", "#{4D616E}"},
    });
}

// Random bytes come back unchanged through every base.
TEST(NativesEncoding, RoundTrips) {
    // A fixed seed makes every run test the same bytes.
    std::mt19937 rng(20261209);
    for (int base : {2, 16, 58, 64}) {
        // The lengths cover empty input, lengths around the three-byte groups of base 64, and
        // lengths around 32.
        for (int n : {0, 1, 2, 3, 4, 5, 31, 32, 33, 100}) {
            std::string hex;
            for (int i = 0; i < n; i++) {
                char b[3];
                // Two hex digits plus the terminating NUL fill the three-byte buffer.
                snprintf(b, sizeof b, "%02X", static_cast<unsigned>(rng() & 0xFF));
                // Leading zero bytes matter to base 58.
                if (i == 0 && n > 3) snprintf(b, sizeof b, "00");
                hex += b;
            }
            std::string b = std::to_string(base);
            // b is both the name of the binary in the evaluated code and, as a C++ string, the
            // base spliced into it twice, once for enbase and once for debase.
            std::string code = "b: #{" + hex + "} equal? b debase/base enbase/base b " + b + " " + b;
            EXPECT_EQ(eval(code), "true") << code;
        }
    }
}

// dehex leaves broken escapes such as %zz and a lone %4 as they are. enhex escapes by UTF-8 bytes,
// keeps the characters -._~ as they are, and leaves the slash of a file! value unescaped.
TEST(NativesEncoding, UrlEscapes) {
    expect_cases({
        {"dehex \"a%20b\"", "\"a b\""},
        {"dehex \"%E2%82%AC\"", "\"€\""},
        {"dehex \"%zz%4\"", "\"%zz%4\""},
        {"dehex %a%2Fb", "\"a/b\""},
        {"enhex \"a b/c\"", "\"a%20b%2Fc\""},
        {"enhex \"é\"", "\"%C3%A9\""},
        {"enhex %a/b", "\"a/b\""},
        {"enhex \"-._~\"", "\"-._~\""},
    });
}

// compress and decompress with the zlib, deflate and gzip formats. The method name is read without
// regard to case, and the exact output bytes are checked. /size only gives an expected length:
// both 1 and 2000000000 still return the three bytes. A truncated stream is invalid data, while an
// unknown method or a negative size is an argument error.
TEST(NativesEncoding, CompressAndDecompress) {
    expect_cases({
        {"compress \"\" 'zlib", "#{7801030000000001}"},
        {"compress \"\" 'deflate", "#{0300}"},
        {"compress #{} 'GZIP", "#{1F8B08000000000004040300" "0000000000000000}"},
        {"decompress compress \"abcabcabcabc\" 'zlib 'zlib", "#{616263616263616263616263}"},
        {"decompress skip compress \"h\u00e9\" 'deflate 0 'deflate", "#{68C3A9}"},
        {"decompress/size compress \"abc\" 'gzip 'gzip 1", "#{616263}"},
        {"decompress/size compress \"abc\" 'deflate 'deflate 100", "#{616263}"},
        {"decompress/size compress \"abc\" 'zlib 'zlib 2000000000", "#{616263}"},
        {"decompress #{7801030000000001} 'zlib", "#{}"},
        {"decompress #{78DA} 'zlib", "!script/invalid-data"},
        {"decompress #{0700} 'deflate", "!script/invalid-data"},
        {"decompress #{1F8B} 'gzip", "!script/invalid-data"},
        {"compress \"x\" 'lzma", "!script/invalid-arg"},
        {"decompress #{00} 'lzma", "!script/invalid-arg"},
        {"decompress/size #{0300} 'deflate -1", "!script/invalid-arg"},
    });
}
