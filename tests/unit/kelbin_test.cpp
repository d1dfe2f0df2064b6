// The binary value format: round trips of every kind of value in both record forms, packed and
// not; the exact bytes of small images; sharing and cycles; and the errors of corrupt images.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "datatypes/binary.h"
#include "loading/kelbin.h"
#include "loading/lz.h"
#include "runtime/collector.h"
#include "tests/support/errors.h"
#include "tests/support/kel_cases.h"
#include "tests/support/value_builders.h"

using kel_test::eval;

namespace {

using Bytes = std::vector<uint8_t>;

Cell global(const char* name) {
    Cell w;
    word::load(&w, name);
    const Cell* v = word::peek(&w);
    Cell c;
    if (v)
        c = *v;
    else
        set_cell(&c, TYPE_UNSET);
    return c;
}

// The image of the value of the global word v.
Bytes image_of(const char* code, bool compact) {
    kel_test::Outcome o = kel_test::run(std::string("v: (") + code + ") true");
    EXPECT_FALSE(o.error) << code << ": " << o.message;
    Cell v = global("v");
    collector::Root keep_v(&v);
    Cell out;
    set_cell(&out, TYPE_NONE);
    collector::Root keep_out(&out);
    Cell err = catch_error([&] {
        if (compact)
            kelbin::encode_cp(&out, &v);
        else
            kelbin::encode(&out, &v);
    });
    EXPECT_EQ(err.type(), TYPE_NONE) << code;
    if (out.type() != TYPE_BINARY) return {};
    return Bytes(binary::rs_head(&out), binary::rs_head(&out) + binary::rs_length_q(&out));
}

// Decodes an image in codec mode and sets the global word r to its only value (or the block);
// answers the error raised, or none.
Cell decode_into_r(const Bytes& bytes) {
    Cell result;
    set_cell(&result, TYPE_NONE);
    collector::Root keep(&result);
    Cell bin;
    binary::load_at(&bin, bytes.data(), bytes.size());
    collector::Root keep_bin(&bin);
    Cell err = catch_error([&] { kelbin::decode_value(&result, &bin); });
    if (err.type() == TYPE_NONE) tv::set("r", result);
    return err;
}

std::string error_id(const Cell& e) {
    if (e.type() != TYPE_ERROR) return "none";
    return std::string(symbol::text(error::get_type(&e))) + "/" + std::string(symbol::text(error::get_id(&e)));
}

// The same image with its records packed by the LZ codec.
Bytes packed(const Bytes& image) {
    Bytes rest(image.begin() + 8, image.end());
    Bytes out(rest.size());
    int64_t n = compress::compress(rest.data(), rest.size(), out.data());
    if (n < 0) return {};
    Bytes p(image.begin(), image.begin() + 8);
    p[7] |= kelbin::kFlagCompressed;
    p.insert(p.end(), out.begin(), out.begin() + n);
    return p;
}

Bytes header(uint8_t flags) { return {'K', 'E', 'L', 'B', 'I', 'N', 2, flags}; }

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A compact image without a symbol table around the given records.
Bytes compact(const Bytes& records) {
    Bytes b = header(1);
    b.push_back(1);
    b.push_back(uint8_t(records.size()));
    return cat(b, records);
}

// A compact image whose symbol table holds the given names.
Bytes compact_with(const std::vector<std::string>& names, const Bytes& records) {
    Bytes b = header(5);
    b.push_back(1);
    b.push_back(uint8_t(records.size()));
    std::string area;
    Bytes offsets;
    for (const std::string& n : names) {
        uint32_t off = uint32_t(area.size());
        for (int i = 0; i < 4; i++) offsets.push_back(uint8_t(off >> (8 * i)));
        area += n;
        area.push_back('\0');
    }
    b.push_back(uint8_t(names.size()));
    b.push_back(uint8_t(area.size()));
    b = cat(b, offsets);
    b.insert(b.end(), area.begin(), area.end());
    return cat(b, records);
}

std::string hex(const Bytes& b) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (uint8_t x : b) {
        s.push_back(digits[x >> 4]);
        s.push_back(digits[x & 15]);
    }
    return s;
}

// Values of every kind the format carries, as Kel expressions.
const char* const kValues[] = {
    "1", "-1", "64", "-2147483648", "2147483647", "3.0", "3.5", "-0.0", "1e300", "5%", "5.5%", "-12.25%",
    "12:30:45", "1:02:03.5", "-0:00:01", "1-Jan-2000", "29-Feb-2024/10:00:00+2:00", "#\"a\"", "#\"^(1234)\"",
    "\"abc\"", "\"h\u20ACllo\"", "\"\U0001D11Ex\"", "next \"abc\"", "%file.txt", "http://x.org/a?b", "<tag a=1>",
    "a@b.c", "@ref", "#{0102FF}", "next #{010203}", "#{}", "[a b [c] ()]", "pick [(1 + 2)] 1", "'a/b/c",
    "pick [:a/b] 1", "pick [a/b:] 1", "make hash! [a 1 b 2]", "make map! [a 1 \"k\" [2] 3 none]",
    "extend/case make map! [a 1 \"s\" 2 b 3] [A 4 \"S\" 5 B 6]",
    "make vector! [1 2 3]", "make vector! [1.5 2.5]", "make vector! [char! 8 [#\"a\" #\"b\"]]",
    "make vector! [percent! 32 [10% 20%]]", "make bitset! \"abc\"", "complement make bitset! \"x\"", "make bitset! 0",
    "1.2.3", "1.2.3.4.5.6.7.8.9.10.11.12", "$1.25", "-$3", "EUR$7.5", "2x3", "-2147483648x5", "(1.5, 2.0)",
    "(1.0, 2.0, 3.0)", "integer!", "none", "true", "false", "#issue", "'lit-word", "pick [set-word:] 1",
    "pick [:get-word] 1", "/refine", "make typeset! [integer! string! event!]", "make typeset! []",
    "make object! [a: 1 b: [x y] c: \"s\" d: none]", "make object! []", "func [a b /local c][c: a + b c * 2]",
    "make error! [script expect-arg foo integer! bar]", ":append", ":print", ":+", "new-line [1 2 3] true",
    "pick [()] 1", "[]", "make image! [2x2 1.2.3]", "next make image! [1x3 4.5.6.7]",
};

}  // namespace

TEST(Kelbin, RoundTripsEveryKindInBothForms) {
    for (const char* code : kValues) {
        for (bool compact : {true, false}) {
            Bytes image = image_of(code, compact);
            ASSERT_FALSE(image.empty()) << code;
            Cell err = decode_into_r(image);
            ASSERT_EQ(error_id(err), "none") << code << (compact ? " compact" : " plain");
            EXPECT_EQ(eval("equal? mold/all :v mold/all :r"), "true") << code << (compact ? " compact " : " plain ")
                                                                     << eval("mold/all :r");
            EXPECT_EQ(eval("equal? type? :v type? :r"), "true") << code;
        }
    }
}

TEST(Kelbin, EveryWordOfANameAndItsCaseVariantsReachOneGlobalSlot) {
    // A name's global slot is looked up once per image: a later word of the name, or of a case
    // variant, must not land in some other slot.
    for (bool compact : {true, false}) {
        Bytes image = image_of("[kb-one Kb-One kb-two kb-one KB-ONE kb-two]", compact);
        ASSERT_EQ(error_id(decode_into_r(image)), "none");
        EXPECT_EQ(eval("r"), "[kb-one Kb-One kb-two kb-one KB-ONE kb-two]");
        eval("kb-one: 1 kb-two: 2");
        EXPECT_EQ(eval("reduce r"), "[1 1 2 1 1 2]") << (compact ? "compact" : "plain");
        EXPECT_EQ(eval("set pick r 5 5"), "5");
        EXPECT_EQ(eval("reduce r"), "[5 5 2 5 5 2]") << (compact ? "compact" : "plain");
    }
}

TEST(Kelbin, RepeatedWordsKeepTheirKindNewLineMarksAndSlot) {
    // A word of a name met before, with or without a new-line mark, takes a shorter way through
    // the reader than the first: it must come back as the same kind of word, with its own mark,
    // and reach the first one's slot.
    for (bool compact : {true, false}) {
        Bytes image = image_of("[kb-w kb-w: 'kb-w\n:kb-w /kb-w\nkb-w #kb-w\nkb-w: 'kb-w :kb-w\n/kb-w kb-w]", compact);
        ASSERT_EQ(error_id(decode_into_r(image)), "none");
        const char* kind = compact ? "compact" : "plain";
        EXPECT_EQ(eval("r"), "[kb-w kb-w: 'kb-w\n:kb-w /kb-w\nkb-w #kb-w\nkb-w: 'kb-w :kb-w\n/kb-w kb-w]")
            << kind;
        eval("kb-w: 7");
        EXPECT_EQ(eval("reduce [get pick r 1 get pick r 6 get pick r 8 get pick r 12]"), "[7 7 7 7]") << kind;
    }
}

TEST(Kelbin, PackedImagesDecodeAlike) {
    // Enough values for the packer to find repeats.
    std::string all = "reduce [";
    for (const char* code : kValues) all += std::string("(") + code + ") ";
    all += "]";
    for (bool compact : {true, false}) {
        Bytes image = image_of(all.c_str(), compact);
        Bytes p = packed(image);
        ASSERT_FALSE(p.empty());
        ASSERT_EQ(error_id(decode_into_r(p)), "none");
        EXPECT_EQ(eval("equal? mold/all :v mold/all :r"), "true");
        // A packed stream cut short is refused as data in a wrong format.
        p.resize(p.size() - 3);
        EXPECT_EQ(error_id(decode_into_r(p)), "script/invalid-data");
    }
}

TEST(Kelbin, ExactBytesOfSmallImages) {
    struct Case {
        const char* code;
        bool compact;
        const char* image;  // hexadecimal
    };
    const Case cases[] = {
        {"63", true, "4B454C42494E02010101BF"},
        {"64", true, "4B454C42494E020101030B8001"},
        {"-1", true, "4B454C42494E020101020B01"},
        {"3.0", true, "4B454C42494E020101024C06"},
        {"3.5", true, "4B454C42494E020101090C0000000000000C40"},
        {"-0.0", true, "4B454C42494E020101090C0000000000000080"},
        {"5%", true, "4B454C42494E02010102660A"},
        {"5.5%", true, "4B454C42494E0201010926..."},
        {"\"abc\"", true, "4B454C42494E02010105070C616263"},
        {"next \"abc\"", true, "4B454C42494E0201010647010C616263"},
        {"1.2.3", true, "4B454C42494E0201010427010203"},
        {"make typeset! [integer!]", true, "4B454C42494E0201010421020010"},
        {"make typeset! []", true, "4B454C42494E02010102 2100"},
        {"true", true, "4B454C42494E02010101C2"},
        {"[a bc]", true, "4B454C42494E0205010602050000000002000000610062630005020F000F01"},
        {"5", false, "4B454C42494E020001000000080000000B00000005000000"},
        {"1.0", false, "4B454C42494E020001000000 0C0000000C0000000000F03F00000000"},
        {"\"ab\"", false, "4B454C42494E02000100000010000000070100000000000002000000 61620000"},
        {"[a bc]", false,
         "4B454C42494E02040100000024000000 02000000 10000000 00000000 08000000"
         "61000000000000006263000000000000"
         "05000000 00000000 02000000 0F000002 00000000 XXXXXXXX 0F000002 01000000 XXXXXXXX"},
    };
    for (const Case& c : cases) {
        std::string expected;
        for (const char* p = c.image; *p; p++)
            if (*p != ' ') expected.push_back(*p);
        std::string got = hex(image_of(c.code, c.compact));
        // "..." ends a prefix; X matches any digit (a plain word's index in the global context
        // depends on this process).
        if (expected.size() > 3 && expected.compare(expected.size() - 3, 3, "...") == 0) {
            expected.resize(expected.size() - 3);
            got.resize(std::min(got.size(), expected.size()));
        }
        ASSERT_EQ(got.size(), expected.size()) << c.code;
        for (size_t i = 0; i < got.size(); i++)
            if (expected[i] == 'X') got[i] = 'X';
        EXPECT_EQ(got, expected) << c.code << (c.compact ? " compact" : " plain");
    }
}

TEST(Kelbin, SharedSeriesAndCyclesComeBackShared) {
    // The source's value is written, read back into r, and the check run on it.
    struct Case {
        const char* source;
        const char* check;
        const char* expected;
    };
    const Case cases[] = {
        // A block that holds itself.
        {"b: copy [1 2] append/only b b b", "same? r r/3", "true"},
        // Two strings over one buffer at different heads stay one buffer.
        {"s: \"abc\" reduce [s next s]", "append r/1 \"d\" reduce [r/2 index? r/2]", "[\"bcd\" 2]"},
        // An object's function and the words of its body keep their binding.
        {"o: make object! [a: 1 f: func [x][x + a] g: does [a * 10]] reduce [o o]",
         "reduce [r/1/f 2 same? r/1 r/2 (r/1/a: 5 r/2/f 2) r/1/g]", "[3 true 7 50]"},
        // Words in a block bound to an object written once, referenced afterwards.
        {"o: make object! [x: 1 y: 2] bind copy [x y x y] o", "reduce [reduce r (set pick r 1 9 reduce r)]",
         "[[1 2 1 2] [9 2 9 2]]"},
        // A function, its spec and body; and a block that also holds its body.
        {"f: func [n][n * 2] reduce [:f reflect :f 'body]", "r/1 21", "42"},
        // Maps and hashes find their keys again.
        {"reduce [make map! [a 1 \"b\" 2] make hash! [x 10 y 20]]",
         "reduce [select r/1 'a select r/1 \"b\" select r/2 'y]", "[1 2 20]"},
        // A hash! shared at two heads keeps both.
        {"h: make hash! [x 10 y 20] reduce [h skip h 2]", "reduce [index? r/1 index? r/2 select r/2 'y]",
         "[1 3 20]"},
        // An error whose near block holds words of the function that raised it.
        {"f: func [a][try [a + none]] f 1", "reduce [r/id r/arg2]", "[expect-arg none!]"},
        // A frame depth in an error's stack field means nothing in another process.
        {"e: make error! \"x\" e/stack: 100000 e", "r/stack", "none"},
    };
    for (bool compact : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.source) + (compact ? " (compact)" : ""));
            Bytes image = image_of(c.source, compact);
            ASSERT_EQ(error_id(decode_into_r(image)), "none");
            EXPECT_EQ(eval(c.check), c.expected);
        }
    }
}

TEST(Kelbin, UnsupportedValuesRaiseNoCodecAndTheWriterRecovers) {
    for (bool compact : {true, false}) {
        kel_test::run("v: reduce [1 make handle! 0]");
        EXPECT_EQ(eval("type? pick v 2"), "handle!");
        Cell v = global("v");
        collector::Root keep(&v);
        Cell out;
        set_cell(&out, TYPE_NONE);
        collector::Root keep_out(&out);
        Cell err = catch_error([&] { compact ? kelbin::encode_cp(&out, &v) : kelbin::encode(&out, &v); });
        EXPECT_EQ(error_id(err), "access/no-codec");
        Bytes again = image_of("[1 2]", compact);
        ASSERT_EQ(error_id(decode_into_r(again)), "none");
        EXPECT_EQ(eval("r"), "[1 2]");
    }
    // An error that holds itself cannot be written.
    kel_test::run("v: make error! \"x\" v/arg1: v");
    Cell v = global("v");
    collector::Root keep(&v);
    Cell out;
    set_cell(&out, TYPE_NONE);
    collector::Root keep_out(&out);
    EXPECT_EQ(error_id(catch_error([&] { kelbin::encode_cp(&out, &v); })), "internal/no-cycle");
}

TEST(Kelbin, CorruptImagesRaiseTheirErrors) {
    struct Case {
        Bytes image;
        const char* error;
        int position;  // of kb-invalid-record, 0 when not checked
    };
    const Case cases[] = {
        {{'K', 'E', 'L', 'B', 'I', 'X', 2, 1, 1, 1, 0x80}, "script/invalid-data", 0},
        {compact({0x80}), "none", 0},
        {compact({0xC0, 0x80}), "none", 0},
        {compact({0xC1, 0x80}), "script/kb-invalid-record", 12},
        {compact({0xC4, 0x80}), "script/kb-invalid-record", 11},
        {compact({0xC5}), "script/kb-invalid-record", 11},
        {compact({0x04, 0x01}), "script/kb-invalid-record", 11},
        {compact({0x3F, 0x0B, 0x02}), "none", 0},
        {compact({0x3F, 0x1D}), "access/no-codec", 0},
        {compact({0x1D}), "access/no-codec", 0},
        {compact({0x0B, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), "none", 0},
        {compact({0x0B, 0xFF, 0xFF, 0xFF, 0xFF, 0x10}), "script/kb-invalid-record", 17},
        {compact({0x0B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), "script/kb-invalid-record", 17},
        {compact({0x07, 0x0F, 'a', 'b', 'c'}), "script/kb-invalid-record", 12},
        {compact({0x07, 0x0D, 'a', 'b', 'c', 'd', 'e', 'f'}), "none", 0},
        {compact({0x07, 0x10, 'a', 'b', 'c'}), "script/kb-invalid-record", 13},
        {compact({0x67, 0x00}), "script/kb-invalid-record", 13},
        {compact({0x67, 0x0D, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}), "script/kb-invalid-record", 13},
        {compact({0x27, 1, 2}), "script/kb-invalid-record", 12},
        {compact({0x2F, 0x80, 0x10, 0xA0, 0x0F}), "none", 0},
        {compact({0x6F, 0x80, 0x10, 0xA0, 0x0F}), "script/kb-invalid-record", 0},
        {compact({0x2F, 0x80, 0xD0, 0xA0, 0x0F}), "script/kb-invalid-record", 0},
        {compact({0x2F, 0x80, 0x10, 0xA1, 0x0F}), "script/kb-invalid-record", 0},
        // A date's time is a clock reading within its day: 10:00, 1:00+02:00 (stored -1:00).
        {compact({0x6F, 0x80, 0x10, 0xA1, 0x0F, 0, 0, 0, 0, 0, 0x94, 0xE1, 0x40}), "none", 0},
        {compact({0x6F, 0x88, 0x10, 0xA1, 0x0F, 0, 0, 0, 0, 0, 0x20, 0xAC, 0xC0}), "none", 0},
        {compact({0x6F, 0x80, 0x10, 0xA1, 0x0F, 0, 0, 0, 0, 0, 0xFF, 0x04, 0x41}), "script/kb-invalid-record", 0},
        {compact({0x6F, 0x80, 0x10, 0xA1, 0x0F, 0, 0, 0, 0, 0, 0x94, 0xE1, 0xC0}), "script/kb-invalid-record", 0},
        {compact({0x6F, 0x80, 0x10, 0xA1, 0x0F, 0, 0, 0, 0, 0, 0x18, 0xF5, 0x40}), "script/kb-invalid-record", 0},
        {compact({0x6F, 0xC0, 0x10, 0xA1, 0x0F, 0, 0, 0, 0, 0, 0x94, 0xE1, 0x40}), "script/kb-invalid-record", 0},
        {compact({0x6F, 0x80, 0x10, 0xA1, 0x0F, 0, 0, 0, 0, 0, 0, 0xF8, 0x7F}), "script/kb-invalid-record", 0},
        {compact({0x05, 0x05, 0x80}), "script/kb-invalid-record", 0},
        {compact({0x05, 0x7F}), "script/kb-invalid-record", 13},
        {compact({0x29, 0xFF, 0xFF, 0xFF, 0xFF, 0x07}), "script/kb-invalid-record", 0},
        {compact({0xFF, 0x01, 0x00}), "script/kb-invalid-record", 0},
        {compact({0x05, 0x02, 0x80, 0xFF, 0x02, 0x00, 0x05}), "script/kb-invalid-record", 0},
        {compact({0x05, 0x02, 0x80, 0xFF, 0x02, 0x00, 0x01}), "script/kb-invalid-record", 0},
        {compact({0x05, 0x01, 0xFF, 0x84, 0x80, 0x04, 0x00}), "script/kb-invalid-record", 0},
        {compact({0x16, 0x3E, 0x05, 0x00}), "none", 0},
        {compact({0x16, 0x3F, 0x05, 0x00}), "script/kb-invalid-record", 12},
        {compact({0x16, 0x00, 0x05, 0x00}), "script/kb-invalid-record", 12},
        {compact({0x0F, 0x00}), "script/kb-invalid-record", 0},
        {compact_with({"a"}, {0x0F, 0x00}), "none", 0},
        {compact_with({"a"}, {0x0F, 0x01}), "script/kb-invalid-record", 0},
        {compact_with({"a"}, {0x4F, 0x00, 0x02, 0x0B, 0x00}), "script/kb-invalid-record", 0},
        {compact_with({"\xFF"}, {0x0F, 0x00}), "script/kb-invalid-record", 0},
        {compact_with({"ab\xC3"}, {0x0F, 0x00}), "script/kb-invalid-record", 0},
        {compact_with({"ab\xC3\xA9"}, {0x0F, 0x00}), "none", 0},
        {compact({0x22, 0xE7, 0x07}), "script/kb-invalid-record", 0},
        {compact({0x31, 0x00, 0xAA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), "script/kb-invalid-record", 0},
        {compact({0x23, 0x84}), "script/kb-invalid-record", 0},
        {compact({0x18, 0x00, 0x00, 0x0E, 0x05, 0x00, 0x05, 0x00, 0x05, 0x00}), "none", 0},
        {compact({0x18, 0x00, 0x00, 0x0E, 0x01, 0x00, 0x05, 0x00, 0x05, 0x00}), "script/kb-invalid-record", 0},
        {compact({0x18, 0x00, 0x00, 0x0E, 0x06, 0x00, 0x05, 0x00, 0x05, 0x00}), "script/kb-invalid-record", 0},
        {compact({0x20, 0x00, 0x0E, 0x12, 0x00}), "none", 0},
        {compact({0x35, 0x01, 0x01, 1, 2, 3, 4}), "none", 0},
        {compact({0x35, 0x02, 0x02, 1, 2, 3, 4}), "script/kb-invalid-record", 12},
        {compact({0x35, 0x80, 0x80, 0x04, 0x00}), "script/kb-invalid-record", 12},
        // Four-byte char! vector elements must be codepoints.
        {compact({0x23, 0x2A, 0x01, 0xFF, 0xFF, 0x10, 0x00}), "none", 0},
        {compact({0x23, 0x2A, 0x01, 0x00, 0x00, 0x11, 0x00}), "script/kb-invalid-record", 12},
        {compact({0x23, 0x2A, 0x02, 0x61, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), "script/kb-invalid-record", 12},
        {compact({0x20, 0x00, 0x0E, 0x16, 0x00}), "script/kb-invalid-record", 0},
        {compact({0x28, 0x01, 0x80}), "script/kb-invalid-record", 0},
        {cat(header(0), {1, 0, 0, 0, 4, 0, 0, 0, 0x0B, 0, 0, 0}), "script/kb-invalid-record", 0},
        {cat(header(0), {1, 0, 0, 0, 8, 0, 0, 0, 0x0B, 0, 0, 0, 5, 0, 0, 0}), "none", 0},
        {cat(header(0), {1, 0, 0, 0, 9, 0, 0, 0, 0x0B, 0, 0, 0, 5, 0, 0, 0}), "script/kb-invalid-record", 0},
        {cat(header(0), {1, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0x0B, 0, 0, 0, 5, 0, 0, 0}), "none", 0},
        {cat(header(0), {1, 0, 0, 0, 8, 0, 0, 0, 0x0F, 0, 0, 0, 0, 0, 0, 0}), "script/kb-invalid-record", 0},
        {cat(header(0), {1, 0, 0, 0, 12, 0, 0, 0, 0xFF, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}), "script/kb-invalid-record", 0},
        {cat(header(0), {1, 0, 0, 0, 12, 0, 0, 0, 0x29, 1, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}),
         "script/kb-invalid-record", 0},
        {cat(header(0), {1, 0, 0}), "script/invalid-data", 0},
    };
    for (const Case& c : cases) {
        Cell err = decode_into_r(c.image);
        EXPECT_EQ(error_id(err), c.error) << hex(c.image);
        if (c.position && err.type() == TYPE_ERROR) {
            const Cell* arg = error::field(&err, error::FIELD_ARG1);
            EXPECT_EQ(arg->i1(), c.position) << hex(c.image);
        }
    }
    // The results of the good ones.
    EXPECT_EQ(error_id(decode_into_r(compact({0xC0, 0xBF}))), "none");
    EXPECT_EQ(eval("r"), "63");
    EXPECT_EQ(error_id(decode_into_r(compact({0x3F, 0x0B, 0x02}))), "none");
    EXPECT_EQ(eval("r"), "1");
    EXPECT_EQ(error_id(decode_into_r(compact({0x4C, 0x0A}))), "none");
    EXPECT_EQ(eval("r"), "5.0");
    EXPECT_EQ(error_id(decode_into_r(compact({0x66, 0x0A}))), "none");
    EXPECT_EQ(eval("r"), "5%");
    EXPECT_EQ(error_id(decode_into_r(compact({0x07, 0x0D, 'a', 0, 'b', 0, 'c', 0}))), "none");
    EXPECT_EQ(eval("r"), "\"abc\"");
    EXPECT_EQ(error_id(decode_into_r(compact({0x05, 0x02, 0x80, 0xFF, 0x02, 0x00, 0x00}))), "none");
    EXPECT_EQ(eval("r"), "[0 0]");
    // A path of 65537 steps is refused even with the bytes for it.
    Bytes long_path = {0x05, 0x01, 0xFF, 0x81, 0x80, 0x04};
    long_path.resize(long_path.size() + 65537, 0);
    Bytes img = header(1);
    img.push_back(1);
    uint32_t n = uint32_t(long_path.size());
    while (n >= 0x80) img.push_back(uint8_t(n | 0x80)), n >>= 7;
    img.push_back(uint8_t(n));
    EXPECT_EQ(error_id(decode_into_r(cat(img, long_path))), "script/kb-invalid-record");
    // Ten bytes are too few for the codec, whatever they hold.
    EXPECT_EQ(error_id(decode_into_r(Bytes{'K', 'E', 'L', 'B', 'I', 'N', 2, 1, 1, 0})), "script/invalid-data");
}

// Field lookups take an object's word list to hold one word per case family: an image whose
// object has two case variants of one word is corrupt, not an object with a shadowed field.
TEST(Kelbin, ObjectWithTwoCaseVariantsOfAFieldIsCorrupt) {
    for (bool compact : {false, true}) {
        Bytes image = image_of("make object! [qkcase: 1 qkcasf: 2]", compact);
        ASSERT_FALSE(image.empty());
        EXPECT_EQ(error_id(decode_into_r(image)), "none");
        const std::string from = "qkcasf", to = "QKCASE";
        auto at = std::search(image.begin(), image.end(), from.begin(), from.end());
        ASSERT_NE(at, image.end()) << compact;
        std::copy(to.begin(), to.end(), at);
        EXPECT_EQ(error_id(decode_into_r(image)), "script/kb-invalid-record") << compact;
    }
}

TEST(Kelbin, EveryTruncationAndByteFlipIsAnErrorNotACrash) {
    const char* code =
        "o: make object! [a: 1 s: \"x\" f: func [n][n + a]] b: reduce [o 1.5 \"t\" #{01} make map! [k 1] 1.2.3 'w/x "
        "make hash! [1 2] make vector! [1 2] make bitset! \"a\" :append $1 1-1-2001/1:00 next \"ab\" (1.0, 2.0) @r] "
        "append/only b b b";
    for (bool compact : {true, false}) {
        Bytes image = image_of(code, compact);
        ASSERT_GT(image.size(), 40u);
        // Collection torture makes every decode slow: it samples the positions instead.
        size_t step = collector::torture ? 37 : 1;
        for (size_t cut = 11; cut < image.size(); cut += step) {
            Bytes part(image.begin(), image.begin() + long(cut));
            Cell err = decode_into_r(part);
            EXPECT_NE(error_id(err), "none") << cut;
        }
        for (size_t i = 8; i < image.size(); i += step) {
            for (uint8_t x : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
                Bytes flipped = image;
                flipped[i] ^= x;
                decode_into_r(flipped);  // any value or a language error
            }
        }
    }
}

TEST(Kelbin, BootModeSetPairsAndLiteralBase) {
    // Two cells already in the block; a set pair gives `kb-word` the value 7 and leaves no cell;
    // then the integer 9.
    Bytes image = compact_with({"kb-word"}, {0xC4, 0x0F, 0x00, 0x87, 0x89});
    kelbin::codec_mode = false;
    Cell blk = *block::push_new(4);
    tv::hold(blk);
    stack::pop(1);
    Cell one;
    set_cell(&one, TYPE_NONE);
    block::append_cell(blk.node(), &one);
    block::append_cell(blk.node(), &one);
    int32_t base = -1;
    Cell err = catch_error([&] { base = kelbin::decode(image.data(), int64_t(image.size()), blk.node(), kelbin::MODE_BOOT); });
    kelbin::codec_mode = true;
    ASSERT_EQ(error_id(err), "none");
    EXPECT_EQ(base, 2);
    EXPECT_EQ(kelbin::literal_base, 2);
    EXPECT_EQ(tv::length(blk), 3);
    EXPECT_EQ(int_of(block::node_cell(blk.node(), 2)), 9);
    EXPECT_EQ(eval("kb-word"), "7");
    // The same pair in codec mode is corrupt at the prefix.
    Cell err2 = decode_into_r(image);
    EXPECT_EQ(error_id(err2), "script/kb-invalid-record");
}

TEST(KelbinDeathTest, UnreadableBootImageEndsStartUpWithAFailureStatus) {
    // A wrong magic, and a packed body that does not unpack: start-up cannot go on, and the
    // process must not report success.
    Bytes not_kelbin = {'K', 'E', 'L', 'B', 'I', 'X', 2, 1, 1, 0};
    Bytes corrupt_body = cat(header(1 | kelbin::kFlagCompressed), Bytes(24, 0xFF));
    kelbin::codec_mode = false;
    for (const Bytes* image : {&not_kelbin, &corrupt_body}) {
        Cell blk = *block::push_new(4);
        tv::hold(blk);
        stack::pop(1);
        EXPECT_EXIT(kelbin::decode(image->data(), int64_t(image->size()), blk.node(), kelbin::MODE_BOOT),
                    ::testing::ExitedWithCode(1), "");
    }
    kelbin::codec_mode = true;
}

TEST(Kelbin, DeepNestingEndsInAnErrorNotACrash) {
    // Each level costs a collection under torture, whose work grows with the levels made.
    if (collector::torture) GTEST_SKIP() << "one collection per level";
    // Blocks nested far deeper than the native stack allows (this thread's is small).
    Bytes records;
    for (int i = 0; i < 2000000; i++) records.push_back(0x05), records.push_back(0x01);
    records.push_back(0x80);
    Bytes image = header(1);
    image.push_back(1);
    uint32_t n = uint32_t(records.size());
    while (n >= 0x80) image.push_back(uint8_t(n | 0x80)), n >>= 7;
    image.push_back(uint8_t(n));
    EXPECT_EQ(error_id(decode_into_r(cat(image, records))), "internal/stack-overflow");
    // The writer stops the same way.
    kel_test::run("v: copy [] loop 1000000 [v: reduce [v]]");
    Cell v = global("v");
    collector::Root keep(&v);
    Cell out;
    set_cell(&out, TYPE_NONE);
    collector::Root keep_out(&out);
    EXPECT_EQ(error_id(catch_error([&] { kelbin::encode_cp(&out, &v); })), "internal/stack-overflow");
}

namespace {

void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}

Bytes dwords(std::initializer_list<uint32_t> words) {
    Bytes b;
    for (uint32_t w : words) put32(b, w);
    return b;
}

// A plain image around the given records, with a symbol table when names are given.
Bytes plain_with(const std::vector<std::string>& names, const Bytes& records) {
    Bytes b = header(names.empty() ? 0 : 4);
    put32(b, 1);
    put32(b, uint32_t(records.size()));
    if (!names.empty()) {
        std::string area;
        Bytes offsets;
        for (const std::string& n : names) {
            put32(offsets, uint32_t(area.size()));
            area += n;
            area.push_back('\0');
        }
        put32(b, uint32_t(names.size()));
        put32(b, uint32_t(area.size()));
        b = cat(b, offsets);
        b.insert(b.end(), area.begin(), area.end());
    }
    return cat(b, records);
}

// Decodes with words bound as in a boot image (by context number) into a new block held by the
// test; answers the error raised, or none.
Cell decode_boot_bound(const Bytes& image, Cell* block) {
    *block = *block::push_new(4);
    tv::hold(*block);
    stack::pop(1);
    kelbin::codec_mode = false;
    Cell err = catch_error([&] { kelbin::decode(image.data(), int64_t(image.size()), block->node(), kelbin::MODE_SCRIPT); });
    kelbin::codec_mode = true;
    return err;
}

}  // namespace

TEST(Kelbin, CorruptPlainRecordsNameTheirRecord) {
    // Records start at byte 17 of an image without symbols, and plain errors name the record.
    constexpr uint32_t kShared = 0x80000, kNoSymbols = 1;
    struct Case {
        Bytes records;
        const char* error;
        int position;
    };
    const Case cases[] = {
        {dwords({TYPE_STRING | 3u << 8, 0, 1, 'a'}), "script/kb-invalid-record", 17},
        {dwords({TYPE_VECTOR | 4u << 8, 0, 1, 99, 0}), "script/kb-invalid-record", 17},
        {dwords({TYPE_VECTOR | 4u << 8, 0, 1, TYPE_CHAR, 0xFFFFFFFF}), "script/kb-invalid-record", 17},
        {dwords({TYPE_BLOCK, 0, 100}), "script/kb-invalid-record", 17},
        {dwords({TYPE_BLOCK, 0xFFFFFFFF, 0}), "script/kb-invalid-record", 17},
        {dwords({11, 5, TYPE_BLOCK, 0, 2, 11}), "script/kb-invalid-record", 25},
        {cat(dwords({TYPE_BITSET, 5}), {1, 2, 3, 4, 5}), "script/kb-invalid-record", 17},
        {dwords({TYPE_NATIVE, 0xFFFF, TYPE_BLOCK, 0, 0}), "script/kb-invalid-record", 17},
        {dwords({TYPE_ERROR, 99999}), "script/kb-invalid-record", 17},
        {dwords({TYPE_CONTEXT | uint32_t(context::KIND_FUNCTION) << 26, 0}), "script/kb-invalid-record", 17},
        {dwords({11, 5, TYPE_OBJECT | kShared, 255, 1, 0}), "script/kb-invalid-record", 25},
        {dwords({TYPE_WORD, 0, 0}), "script/kb-invalid-record", 17},
        {dwords({TYPE_CONTEXT | uint32_t(context::KIND_OBJECT) << 26, 1, 0}), "script/kb-invalid-record", 25},
        {dwords({0x1D | kNoSymbols << 8}), "access/no-codec", 0},
        // A date without a time holds none.
        {dwords({TYPE_DATE, 0x0FA01080, 0x40E19400, 0}), "script/kb-invalid-record", 17},
    };
    for (const Case& c : cases) {
        Bytes image = plain_with({}, c.records);
        Cell err = decode_into_r(image);
        EXPECT_EQ(error_id(err), c.error) << hex(image);
        if (c.position && err.type() == TYPE_ERROR) {
            EXPECT_EQ(error::field(&err, error::FIELD_ARG1)->i1(), c.position) << hex(image);
        }
    }
}

TEST(Kelbin, BootImagesBindWordsByContextNumber) {
    const std::vector<std::string> names = {"kb-a", "kb-b"};
    constexpr uint32_t kObject = uint32_t(context::KIND_OBJECT);
    // An object of kb-a: 1 and kb-b: 2 (record 0), then kb-b bound to it by name (index -1) and
    // kb-a by index; c and i are the context number and index of the last word.
    auto compact_image = [&](uint8_t c, uint8_t i) {
        return compact_with(names, {0x0E, uint8_t(kObject | 16), 2, 0, 1, 0x81, 0x82,  //
                                    0x4F, 1, 0, 0x01, 0x4F, 0, c, i});
    };
    auto plain_image = [&](uint32_t c, uint32_t i) {
        return plain_with(names, dwords({TYPE_CONTEXT | kObject << 26 | 1u << 30, 2, 0, 1, 11, 1, 11, 2,  //
                                         TYPE_WORD, 1, 0, 0xFFFFFFFF, TYPE_WORD, 0, c, i}));
    };
    for (bool compact : {true, false}) {
        Cell blk;
        Cell err = decode_boot_bound(compact ? compact_image(0, 0) : plain_image(0, 0), &blk);
        ASSERT_EQ(error_id(err), "none") << (compact ? "compact" : "plain");
        ASSERT_EQ(tv::length(blk), 3);
        EXPECT_EQ(int_of(word::peek(block::node_cell(blk.node(), 1))), 2);
        EXPECT_EQ(int_of(word::peek(block::node_cell(blk.node(), 2))), 1);
        // A context number past the values read so far, and an index past the context's words:
        // the error names the word (compact: its symbol).
        int word_at = compact ? 43 : 91;
        for (auto [c, i] : {std::pair{2, 0}, std::pair{0, 7}}) {
            Bytes image = compact ? compact_image(uint8_t(c), uint8_t(2 * i)) : plain_image(uint32_t(c), uint32_t(i));
            err = decode_boot_bound(image, &blk);
            ASSERT_EQ(error_id(err), "script/kb-invalid-record") << c << " " << i;
            EXPECT_EQ(error::field(&err, error::FIELD_ARG1)->i1(), word_at) << c << " " << i;
        }
    }
    // A plain word marked global is a set pair in a boot image: it takes the next value and
    // leaves no cell.
    Cell blk;
    Bytes pair = plain_with({"kb-pair"}, dwords({TYPE_WORD | 0x2000000u, 0, 0xFFFFFFFF, 0, 11, 7, 11, 9}));
    ASSERT_EQ(error_id(decode_boot_bound(pair, &blk)), "none");
    EXPECT_EQ(eval("kb-pair"), "7");
    ASSERT_EQ(tv::length(blk), 1);
    EXPECT_EQ(int_of(block::node_cell(blk.node(), 0)), 9);
}

TEST(Kelbin, WordsNamedWithWhatNoWordCanHoldAreCorrupt) {
    // Images of a word, a refinement, an object's word and an issue, all named "abc", whose
    // name is then changed in the symbol table: a word whose name holds a blank, a control
    // character or a delimiter could never be loaded from text, and would not mold as a word.
    struct Spelling {
        std::string name;
        bool word_ok;
    };
    const Spelling spellings[] = {
        {"a.c", true},   {"a<c", true},       {"a\x7F" "c", true}, {"a\xC3\xA9" "c", true}, {"a\xC2\x80" "c", true},
        {"a c", false},  {"a\tc", false},     {"a\x01" "c", false}, {"a[c", false},          {"a)c", false},
        {"a\"c", false}, {"a;c", false},      {"a\xC2\xA0" "c", false},
    };
    struct Kind {
        const char* code;
        bool checked;  // issues are made from any text by conversion
    };
    const Kind kinds[] = {
        {"'abc", true}, {"/abc", true}, {"pick [abc:] 1", true}, {"make object! [abc: 1]", true}, {"#abc", false},
    };
    for (bool compact : {true, false}) {
        for (const Kind& k : kinds) {
            Bytes image = image_of(k.code, compact);
            auto at = std::search(image.begin(), image.end(), std::begin("abc"), std::end("abc") - 1);
            ASSERT_NE(at, image.end()) << k.code;
            for (const Spelling& s : spellings) {
                // The names area keeps its size: every spelling here is 3 or 4 bytes, and a
                // 4-byte one takes the name's NUL (the next byte, padding or the end, is 0 too).
                Bytes bad(image.begin(), at);
                bad.insert(bad.end(), s.name.begin(), s.name.end());
                if (s.name.size() == 3) bad.push_back(0);
                auto rest = at + 4;
                if (s.name.size() == 4) {
                    if (compact) continue;  // compact names are packed: no spare byte
                    ASSERT_EQ(*rest, 0) << k.code;
                }
                bad.insert(bad.end(), rest, image.end());
                bool ok = s.word_ok || !k.checked;
                EXPECT_EQ(error_id(decode_into_r(bad)), ok ? "none" : "script/kb-invalid-record")
                    << k.code << " named " << s.name << (compact ? " compact" : " plain");
            }
        }
    }
}
