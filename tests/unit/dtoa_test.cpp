// Float text: the digit generator's outputs, the layouts' fixed points, and the scanner's bounds.
// Random comparisons with Python's repr, %g and float() live in tests/py/test_text_conversions.py.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "datatypes/float.h"
#include "runtime/dtoa.h"

TEST(Dtoa, DigitsPositionsAndSpecials) {
    struct Case {
        double v;
        int digits;
        bool keep_zero;
        const char* text;
        int pos;
        bool sign;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {1.0, 0, true, "1", 1, false},
        {0.001, 0, true, "1", -2, false},
        {-12.5, 0, true, "-125", 2, true},
        {0.1 + 0.2, 0, true, "30000000000000004", 0, false},
        {1.123456789, 6, true, "112346", 1, false},
        {2.5, 1, true, "2", 1, false},  // exact ties go to even
        {1e22, 3, true, "1", 23, false},
        {0.0, 0, true, "0.0", dtoa::kZero, false},
        {-0.0, 0, true, "-0.0", dtoa::kZero, true},
        {-0.0, 0, false, "-0", dtoa::kZero, true},
        {inf, 0, true, "1.#INF", dtoa::kSpecial, false},
        {-inf, 0, true, "-1.#INF", dtoa::kSpecial, true},
        {-std::numeric_limits<double>::quiet_NaN(), 0, true, "1.#NaN", dtoa::kSpecial, true},
    };
    for (const Case& c : cases) {
        int pos = 0, len = 0;
        bool sign = false;
        const char* t = dtoa::dtoa(c.v, c.digits, &pos, &sign, &len, c.keep_zero);
        EXPECT_EQ(std::string(t, size_t(len)), c.text) << c.v;
        EXPECT_EQ(pos, c.pos) << c.v;
        EXPECT_EQ(sign, c.sign) << c.v;
    }
}

TEST(Dtoa, Layouts) {
    struct Case {
        double v;
        const char* mold;
        const char* form;
        const char* form_plain;  // pretty printing off
    };
    const Case cases[] = {
        {0.1 + 0.2, "0.30000000000000004", "0.3", "0.3"},
        {1e16, "10000000000000000.0", "1.0e16", "1.0e16"},
        {1e17, "1.0e17", "1.0e17", "1.0e17"},
        {1e15, "1000000000000000.0", "1000000000000000.0", "1000000000000000.0"},
        {1e-7, "0.0000001", "1.0e-7", "1.0e-7"},
        {1e-8, "1.0e-8", "1.0e-8", "1.0e-8"},
        {0.0001, "0.0001", "0.0001", "0.0001"},
        {0.00001, "0.00001", "1.0e-5", "1.0e-5"},
        {-0.0, "-0.0", "0.0", "-0.0"},
        // Below the double epsilon the pretty form shows zero; plain %.16g shows the double.
        {1e-20, "1.0e-20", "0.0", "9.999999999999999e-21"},
        {100.0, "100.0", "100.0", "100.0"},
        {1e300, "1.0e300", "1.0e300", "1.0e300"},
        {1.5e-300, "1.5e-300", "0.0", "1.5e-300"},
        {-2.5e-5, "-0.000025", "-2.5e-5", "-2.5e-5"},
        {1.0000000000000009, "1.0000000000000009", "1.0", "1.000000000000001"},
        // Noise in a mantissa of 17 characters before an exponent.
        {1.000000000000001e20, "1.000000000000001e20", "1.0e20", "1.000000000000001e20"},
        {2.0 / 3.0, "0.6666666666666666", "0.6666666666666666", "0.6666666666666666"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(dtoa::form_float(c.v, 0, true), c.mold) << c.v;
        EXPECT_STREQ(float_::form_float(c.v, float_::kFloat), c.form) << c.v;
        float_::pretty_print = false;
        EXPECT_STREQ(float_::form_float(c.v, float_::kFloat), c.form_plain) << c.v;
        float_::pretty_print = true;
    }
    EXPECT_STREQ(dtoa::form_float(1200.0, 0, false), "1200");
    EXPECT_STREQ(dtoa::form_float(1e17, 0, false), "1e17");
    EXPECT_STREQ(float_::form_float(1.123456789, float_::kTimeSeconds), "1.12346");
    EXPECT_STREQ(float_::form_float(100.0, float_::kPercent), "100.0%");
    EXPECT_STREQ(float_::form_float(12.5, float_::kPercent), "12.5%");
    EXPECT_STREQ(float_::form_float(1e-30, float_::kPercent), "0%");
    EXPECT_STREQ(float_::form_float(3.0, float_::kPoint), "3");
    EXPECT_STREQ(float_::form_float(1e-30, float_::kPoint), "0");
    const double inf = std::numeric_limits<double>::infinity();
    for (int kind = 0; kind <= 5; kind++) {
        EXPECT_STREQ(float_::form_float(inf, kind), "1.#INF");
        EXPECT_STREQ(float_::form_float(-inf, kind), "-1.#INF");
        EXPECT_STREQ(float_::form_float(std::nan(""), kind), "1.#NaN");
    }
}

// print_g works the digits out in 128-bit integers where it can; its text must be the C
// library's in every case, ties and carries into a new power of ten included.
TEST(Dtoa, PrintGMatchesTheLibrary) {
    auto library = [](double v, int precision) {
        char buf[dtoa::kTextSize];
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, precision);
        return std::string(buf, r.ptr);
    };
    auto check = [&](double v) {
        for (int precision : {1, 2, 5, 6, 7, 13, 14, 15, 16, 17}) {
            char out[dtoa::kTextSize];
            int n = dtoa::print_g(v, precision, out);
            ASSERT_EQ(std::string(out, size_t(n)), library(v, precision)) << "precision " << precision;
            ASSERT_EQ(out[n], 0);
        }
    };
    const double edges[] = {
        0.5, 2.5, 1.25, 0.125, 9.5, 99.5, 999999.5, 0.3, 9.3, 0.1 + 0.2, 2.0 / 3.0,
        9.9999999999999995, 9.999999999999999, 99999999999999.99, 999999999999999.9, 9999999999999998.0,
        1e15, 1e16, 1e17, 1e-4, 1e-5, 0.000099999999999999999, 1e-7, 1e-8, 123456789012345680.0,
        9007199254740993.0, 4503599627370497.5, 2500.125, 0.001, 1.0000000000000009, 5e-324, 2.2250738585072014e-308,
        1.7976931348623157e308, 0.0, -0.0, std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(),
    };
    for (double v : edges) {
        check(v);
        check(-v);
    }
    // The numbers scripts format most: quotients of small integers. Then any bit pattern of a
    // magnitude between 1e-9 and 1e18, where the integer way is taken or refused.
    for (int i = 1; i <= 20000; i++) {
        check(i / 8.0);
        check(i / 100.0);
        check(i / 3.0);
        check(-i * 0.7);
    }
    std::mt19937_64 random(20240611);
    std::uniform_real_distribution<double> exponent(-9.0, 18.0);
    for (int i = 0; i < 20000; i++) {
        double v = std::pow(10.0, exponent(random));
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        bits ^= random() & 0xFFFF;  // also values off the round ones in their last bits
        std::memcpy(&v, &bits, sizeof v);
        check(v);
    }
}

// The shortest digits that read back (mold's) come from 15 correctly rounded digits when those
// read back, else from the library's search: either way they must be the library's shortest.
TEST(Dtoa, ShortestDigitsMatchTheLibrary) {
    auto library = [](double v) {
        char buf[dtoa::kTextSize];
        auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
        const char* e = static_cast<const char*>(std::memchr(buf, 'e', size_t(r.ptr - buf)));
        std::string digits;
        for (const char* p = buf; p < e; p++)
            if (*p != '.') digits += *p;
        while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
        int exp = 0;
        std::from_chars(e + 1 + (e[1] == '+'), r.ptr, exp);
        return (v < 0 ? "-" : "") + digits + " " + std::to_string(exp + 1);
    };
    auto check = [&](double v) {
        if (v == 0) return;  // zero's text is final (DigitsPositionsAndSpecials)
        int pos = 0, len = 0;
        bool sign = false;
        const char* t = dtoa::dtoa(v, 0, &pos, &sign, &len, true);
        ASSERT_EQ(std::string(t, size_t(len)) + " " + std::to_string(pos), library(v)) << v;
    };
    const double edges[] = {
        354.42, 0.1, 0.3, 0.1 + 0.2, 2.0 / 3.0, 1e-7, 1e-8, 9.999999999999999e-8, 1e15, 999999999999999.0,
        999999999999999.9, 1e16, 1e22, 1e23, 123456789012345.6, 12345678901234.56, 0.000123456789012345,
        9007199254740993.0, 5e-324, 1.7976931348623157e308, 2.2250738585072014e-308, 1.0000000000000002,
        0.9999999999999999, 100.0, 4.35, 0.07, 1.005, 2.675, 1234567.0000001,
    };
    for (double v : edges) {
        check(v);
        check(-v);
    }
    // Decimals of up to 15 digits as a scanner makes them (the fast way), their neighbours one
    // ulp off (mostly 16 or 17 digits: the library's way), and any bit pattern over wide magnitudes.
    std::mt19937_64 random(20261212);
    for (int i = 0; i < 30000; i++) {
        int64_t m = int64_t(random() % 1000000000000000ull);
        int scale = int(random() % 40) - 20;
        double v = scale >= 0 ? double(m) * std::pow(10.0, scale) : double(m) / std::pow(10.0, -scale);
        check(v);
        check(std::nextafter(v, 0.0));
        check(std::nextafter(v, 1e300));
        check(i / 100.0);
        check(i * 0.7);
    }
    std::uniform_real_distribution<double> exponent(-12.0, 25.0);
    for (int i = 0; i < 30000; i++) {
        double v = std::pow(10.0, exponent(random));
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        bits ^= random() & 0xFFFFF;
        std::memcpy(&v, &bits, sizeof v);
        check(v);
    }
}

TEST(Strtod, BoundsAndLeftovers) {
    auto read = [](const std::string& s, size_t n, int extra, int* left) {
        return dtoa::strtod(s.data(), s.data() + n, extra, left);
    };
    int left = -1;
    // The end bounds the text: digits after it are not read.
    EXPECT_EQ(read("12345", 2, 0, &left), 12.0);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(read("1.5e3", 4, 0, &left), 1.5);  // "1.5e": the 'e' needs more text after it
    EXPECT_EQ(left, 1);
    EXPECT_EQ(read("1.5abc", 6, 0, &left), 1.5);
    EXPECT_EQ(left, 3);
    EXPECT_EQ(read("2e+", 3, 0, &left), 2.0);
    EXPECT_EQ(left, 2);
    EXPECT_EQ(read("50", 2, -2, &left), 0.5);
    EXPECT_EQ(read("-0", 2, 0, &left), 0.0);
    EXPECT_TRUE(std::signbit(read("-0", 2, 0, &left)));
    EXPECT_EQ(read("1e400", 5, 0, &left), std::numeric_limits<double>::infinity());
    EXPECT_EQ(read("-1e400", 6, 0, &left), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(read("1e-400", 6, 0, &left), 0.0);
    std::string huge = "1e" + std::string(40, '9');
    EXPECT_EQ(read(huge, huge.size(), 0, &left), std::numeric_limits<double>::infinity());
    EXPECT_EQ(left, 0);
    EXPECT_TRUE(std::isinf(read("1.#INF", 6, 0, &left)));
    EXPECT_EQ(left, 0);
    double nan = read("1.#NaN", 6, 0, &left);
    uint64_t bits;
    std::memcpy(&bits, &nan, 8);
    EXPECT_EQ(bits, 0x7FF8000000000000ull);
    EXPECT_EQ(read("", 0, 0, &left), 0.0);
}

// Short decimals take a shortcut (an exact mantissa times or over an exact power of ten): it must
// round as the general conversion does, at its edges too (15 and 16 digits, powers 22 and 23).
TEST(Strtod, ShortDecimalsRoundAsTheGeneralConversion) {
    auto expect_same = [](const std::string& s) {
        int left = -1;
        double got = dtoa::strtod(s.data(), s.data() + s.size(), 0, &left);
        double want = 0;
        std::from_chars(s.data(), s.data() + s.size(), want);
        uint64_t a, b;
        std::memcpy(&a, &got, 8);
        std::memcpy(&b, &want, 8);
        EXPECT_EQ(a, b) << s;
        EXPECT_EQ(left, 0) << s;
    };
    for (const char* s : {"0.1", "354.42", "-354.42", "0.3", "2.675", "1e22", "1e23", "-1e-22", "1e-23",
                          "999999999999999", "999999999999999e22", "9999999999999999", "9007199254740993",
                          "123456789012345e-22", "0.000000000000000000000123", "4.35", "1.7976931348623157e308",
                          "5e-324", "0.0000", "-0.0"})
        expect_same(s);
    std::mt19937_64 gen(7);
    for (int i = 0; i < 20000; i++) {
        int digits = 1 + int(gen() % 17);
        int point = int(gen() % uint64_t(digits + 1));  // digits after the point
        std::string s = (gen() & 1) ? "-" : "";
        for (int k = 0; k < digits; k++) {
            if (k == digits - point) s += '.';
            s += char('0' + gen() % 10);
        }
        if (gen() % 3 == 0) {
            s += 'e';
            s += std::to_string(int(gen() % 50) - 25);
        }
        expect_same(s);
    }
}
