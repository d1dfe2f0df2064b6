#include "runtime/dtoa.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace dtoa {

namespace {

constexpr int kMaxDigits = 40;

struct Decimal {
    char digits[kMaxDigits + 8];  // significant digits, no leading or trailing zeros
    int n = 0;
    int pos = 0;  // value = 0.digits * 10^pos
    bool negative = false;
    const char* special = nullptr;  // final text for infinities, NaN and zero
    int special_pos = 0;
};

// 10^0 to 10^19, the powers of ten in 64 bits.
constexpr uint64_t kPow10[20] = {1ull,
                                 10ull,
                                 100ull,
                                 1000ull,
                                 10000ull,
                                 100000ull,
                                 1000000ull,
                                 10000000ull,
                                 100000000ull,
                                 1000000000ull,
                                 10000000000ull,
                                 100000000000ull,
                                 1000000000000ull,
                                 10000000000000ull,
                                 100000000000000ull,
                                 1000000000000000ull,
                                 10000000000000000ull,
                                 100000000000000000ull,
                                 1000000000000000000ull,
                                 10000000000000000000ull};

unsigned __int128 pow10_128(int s) {
    unsigned __int128 p = kPow10[19];
    for (int i = 19; i < s; i++) p *= 10;
    return p;
}

// Exactly `precision` (1 to 17) significant digits of a finite, normal, positive a, correctly
// rounded (half to even on the exact binary value, as printf and to_chars round): *q holds them as
// an integer of that many digits and *exp10 the power of ten of the first. The value times a
// power of ten is worked out exactly in 128 bits (a 53-bit significand beside at most 10^22),
// which covers the usual magnitudes, about 1e-7 up to 10^precision; false outside them, for the
// general algorithm. Every float forming passes here, and to_chars with a precision costs twice
// the whole of this.
bool exact_digits(double a, int precision, uint64_t* q, int* exp10) {
    uint64_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    int biased = int(bits >> 52);
    if (biased == 0 || biased >= 0x7FF || precision < 1 || precision > 17) return false;
    uint64_t m = (bits & ((uint64_t(1) << 52) - 1)) | (uint64_t(1) << 52);
    int e2 = biased - 1075;  // a = m * 2^e2, 2^52 <= m < 2^53
    // floor(log10(2^(e2 + 52))): a lower bound of the decimal exponent, at most one below it.
    int e10 = ((e2 + 52) * 78913) >> 18;
    const uint64_t low = kPow10[precision - 1], high = kPow10[precision];
    for (int attempt = 0; attempt < 2; attempt++, e10++) {
        int s = precision - 1 - e10;  // a * 10^s has `precision` digits before the point
        if (s < 0 || s > 22) return false;
        unsigned __int128 n = static_cast<unsigned __int128>(m) * (s <= 19 ? kPow10[s] : pow10_128(s));
        unsigned __int128 whole, rest = 0, half = 0;
        if (e2 >= 0) {
            if (e2 > 10) return false;
            whole = n << e2;
        } else {
            int shift = -e2;
            if (shift >= 127) return false;
            whole = n >> shift;
            rest = n - (whole << shift);
            half = static_cast<unsigned __int128>(1) << (shift - 1);
        }
        if (whole >= high) continue;  // the decimal exponent is one more
        if (whole < low) return false;
        uint64_t d = static_cast<uint64_t>(whole);
        if (rest > half || (rest == half && half != 0 && (d & 1))) d++;
        if (d == high) {
            d = low;
            e10++;
        }
        *q = d;
        *exp10 = e10;
        return true;
    }
    return false;
}

// Writes the n digits of q (the first not zero) without their trailing zeros; returns how many
// are left. Two digits a step: this runs for every float formed.
int write_digits(uint64_t q, int n, char* out) {
    while (q % 100000000 == 0) {
        q /= 100000000;
        n -= 8;
    }
    if (q % 10000 == 0) {
        q /= 10000;
        n -= 4;
    }
    if (q % 100 == 0) {
        q /= 100;
        n -= 2;
    }
    if (q % 10 == 0) {
        q /= 10;
        n -= 1;
    }
    static const char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char* p = out + n;
    while (q >= 100) {
        p -= 2;
        std::memcpy(p, pairs + 2 * (q % 100), 2);
        q /= 100;
    }
    if (q >= 10) {
        p -= 2;
        std::memcpy(p, pairs + 2 * q, 2);
    } else {
        *--p = char('0' + q);
    }
    return n;
}

// The digits of |v| through std::to_chars in scientific form: shortest round trip without a
// precision, else exactly `digits` significant digits, correctly rounded.
// `single` asks for the shortest digits that read back to the same 32-bit float instead.
void digits_of(double v, int digits, bool keep_zero, Decimal& d, bool single = false) {
    d.negative = std::signbit(v);
    if (std::isnan(v)) {
        d.special = "1.#NaN";
        d.special_pos = kSpecial;
        return;
    }
    if (std::isinf(v)) {
        d.special = d.negative ? "-1.#INF" : "1.#INF";
        d.special_pos = kSpecial;
        return;
    }
    if (v == 0) {
        d.special = keep_zero ? (d.negative ? "-0.0" : "0.0") : (d.negative ? "-0" : "0");
        d.special_pos = kZero;
        return;
    }
    char buf[kMaxDigits + 16];
    std::to_chars_result r;
    double a = std::fabs(v);
    uint64_t q;
    int exp10;
    if (!single && digits > 0 && exact_digits(a, digits, &q, &exp10)) {
        int n = write_digits(q, digits, d.digits);
        d.n = n;
        d.digits[n] = 0;
        d.pos = exp10 + 1;
        return;
    }
    // The shortest digits, when at most 15 do (the decimals people write): 15-digit decimals lie
    // more than an ulp apart, so the correctly rounded 15 digits, without their trailing zeros,
    // are the only text of that length or shorter that can read back to a, and they are checked
    // to: the digits as an integer times an exact power of ten, one correctly rounded operation.
    // Only the values that need 16 or 17 digits take the general search of to_chars.
    if (!single && digits <= 0 && exact_digits(a, 15, &q, &exp10)) {
        static constexpr double kPow10d[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                               1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        uint64_t s = q;
        int kept = 15;
        while (s % 10 == 0) {
            s /= 10;
            kept--;
        }
        int e = exp10 - (kept - 1);  // a is near s * 10^e
        if (e >= -22 && e <= 22) {
            double back = e >= 0 ? static_cast<double>(s) * kPow10d[e] : static_cast<double>(s) / kPow10d[-e];
            if (back == a) {
                int n = write_digits(q, 15, d.digits);
                d.n = n;
                d.digits[n] = 0;
                d.pos = exp10 + 1;
                return;
            }
        }
    }
    if (single)
        r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(a), std::chars_format::scientific);
    else if (digits <= 0)
        r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
    else
        r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific,
                          (digits > kMaxDigits ? kMaxDigits : digits) - 1);
    // d[.ddd]e(+|-)xx
    const char* p = buf;
    const char* e = static_cast<const char*>(std::memchr(buf, 'e', size_t(r.ptr - buf)));
    int n = 0;
    for (; p < e; p++)
        if (*p != '.') d.digits[n++] = *p;
    while (n > 1 && d.digits[n - 1] == '0') n--;
    d.n = n;
    d.digits[n] = 0;
    int exp = 0;
    std::from_chars(e + 1 + (e[1] == '+'), r.ptr, exp);
    d.pos = exp + 1;
}

int append(char* out, int at, const char* s, int n) {
    std::memcpy(out + at, s, size_t(n));
    return at + n;
}

int append_int(char* out, int at, int v) {
    auto r = std::to_chars(out + at, out + kTextSize, v);
    return int(r.ptr - out);
}

}  // namespace

const char* dtoa(double v, int digits, int* pos, bool* sign, int* len, bool keep_zero) {
    static char text[kTextSize + 2];
    Decimal d;
    digits_of(v, digits, keep_zero, d);
    *sign = d.negative;
    if (d.special) {
        *pos = d.special_pos;
        *len = int(std::strlen(d.special));
        return d.special;
    }
    *pos = d.pos;
    // '-' sits in front of the digits, so the sign costs no move.
    text[0] = '-';
    std::memcpy(text + 1, d.digits, size_t(d.n) + 1);
    *len = d.n + (d.negative ? 1 : 0);
    return d.negative ? text : text + 1;
}

namespace {

int layout(const Decimal& d, bool keep_point_zero, char* out) {
    if (d.special) {
        int n = int(std::strlen(d.special));
        std::memcpy(out, d.special, size_t(n) + 1);
        return n;
    }
    int at = 0;
    if (d.negative) out[at++] = '-';
    const int n = d.n;
    const int p = d.pos;
    bool exponent = p > 17 || p < -6;
    if (exponent) {
        out[at++] = d.digits[0];
        out[at++] = '.';
        at = append(out, at, d.digits + 1, n - 1);
    } else if (p > 0) {
        if (p < n) {
            at = append(out, at, d.digits, p);
            out[at++] = '.';
            at = append(out, at, d.digits + p, n - p);
        } else {
            at = append(out, at, d.digits, n);
            for (int i = n; i < p; i++) out[at++] = '0';
            out[at++] = '.';
        }
    } else {
        out[at++] = '0';
        out[at++] = '.';
        for (int i = 0; i < -p; i++) out[at++] = '0';
        at = append(out, at, d.digits, n);
    }
    if (out[at - 1] == '.') {
        if (keep_point_zero)
            out[at++] = '0';
        else
            at--;
    }
    if (exponent) {
        out[at++] = 'e';
        at = append_int(out, at, p - 1);
    }
    out[at] = 0;
    return at;
}

}  // namespace

int form_float(double v, int digits, bool keep_point_zero, char* out) {
    Decimal d;
    digits_of(v, digits, keep_point_zero, d);
    return layout(d, keep_point_zero, out);
}

int form_float32(float v, bool keep_point_zero, char* out) {
    Decimal d;
    digits_of(v, 0, keep_point_zero, d, true);
    return layout(d, keep_point_zero, out);
}

const char* form_float(double v, int digits, bool keep_point_zero) {
    static char text[kTextSize];
    form_float(v, digits, keep_point_zero, text);
    return text;
}

int print_g(double v, int precision, char* out) {
    if (precision < 1) precision = 1;
    uint64_t q;
    int x;
    if (!std::isfinite(v) || v == 0 || !exact_digits(std::fabs(v), precision, &q, &x)) {
        auto r = std::to_chars(out, out + kTextSize - 1, v, std::chars_format::general, precision);
        *r.ptr = 0;
        return int(r.ptr - out);
    }
    char digits[20];
    int n = write_digits(q, precision, digits);  // %g drops trailing zeros
    int at = 0;
    if (v < 0) out[at++] = '-';
    if (x >= -4 && x < precision) {
        if (x < 0) {
            out[at++] = '0';
            out[at++] = '.';
            for (int i = -1; i > x; i--) out[at++] = '0';
            at = append(out, at, digits, n);
        } else if (n > x + 1) {
            at = append(out, at, digits, x + 1);
            out[at++] = '.';
            at = append(out, at, digits + x + 1, n - x - 1);
        } else {
            at = append(out, at, digits, n);
            for (int i = n; i <= x; i++) out[at++] = '0';
        }
    } else {
        out[at++] = digits[0];
        if (n > 1) {
            out[at++] = '.';
            at = append(out, at, digits + 1, n - 1);
        }
        out[at++] = 'e';
        out[at++] = x < 0 ? '-' : '+';
        int e = x < 0 ? -x : x;
        if (e < 10) out[at++] = '0';
        at = append_int(out, at, e);
    }
    out[at] = 0;
    return at;
}

double strtod(const char* first, const char* end, int extra_exp, int* left) {
    const char* p = first;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    const double sign = negative ? -1.0 : 1.0;

    // One digit, a point, '#', then INF or NaN.
    if (end - p >= 4 && *p >= '0' && *p <= '9' && p[1] == '.' && p[2] == '#') {
        char c = p[3];
        if (c == 'I' || c == 'i' || c == 'N' || c == 'n') {
            p += 4;
            for (int k = 0; k < 2 && p < end && ((*p | 0x20) >= 'a' && (*p | 0x20) <= 'z'); k++) p++;
            *left = int(end - p);
            if (c == 'N' || c == 'n') return std::numeric_limits<double>::quiet_NaN();
            return sign * std::numeric_limits<double>::infinity();
        }
    }

    // Significant digits (leading zeros dropped) and the power of ten of the last one.
    char small[128];
    std::string large;
    char* digits = small;
    size_t n = 0;
    size_t capacity = sizeof small - 24;  // room left for the exponent
    int64_t exp10 = 0;
    bool any = false;
    auto add = [&](char c) {
        if (n == capacity) {
            large.assign(digits, n);
            large.reserve(size_t(end - first) + 32);
            large.resize(size_t(end - first) + 32);
            digits = large.data();
            capacity = large.size() - 24;
        }
        digits[n++] = c;
    };
    for (; p < end && *p >= '0' && *p <= '9'; p++) {
        any = true;
        if (n || *p != '0') add(*p);
    }
    if (p < end && *p == '.') {
        p++;
        for (; p < end && *p >= '0' && *p <= '9'; p++) {
            any = true;
            if (n || *p != '0') add(*p);
            exp10--;
        }
    }
    if (!any) {
        *left = int(end - first);
        return 0.0;
    }
    if (p + 1 < end && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        bool eneg = false;
        if (*q == '+' || *q == '-') eneg = *q++ == '-';
        if (q < end && *q >= '0' && *q <= '9') {
            int64_t e = 0;
            for (; q < end && *q >= '0' && *q <= '9'; q++)
                if (e < 100000000) e = e * 10 + (*q - '0');
            exp10 += eneg ? -e : e;
            p = q;
        }
    }
    *left = int(end - p);
    exp10 += extra_exp;
    while (n > 0 && digits[n - 1] == '0') {
        n--;
        exp10++;
    }
    if (n == 0) return sign * 0.0;
    // Decimal exponent of the leading digit decides the hopeless cases outright.
    int64_t lead = exp10 + int64_t(n) - 1;
    if (lead > 310) return sign * std::numeric_limits<double>::infinity();
    if (lead < -330) return sign * 0.0;
    // Few digits and a small power of ten: both are exact doubles, and one multiplication or
    // division of exact operands is correctly rounded, as the general conversion below is.
    if (n <= 15 && exp10 >= -22 && exp10 <= 22) {
        static const double powers[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        uint64_t m = 0;
        for (size_t i = 0; i < n; i++) m = m * 10 + uint64_t(digits[i] - '0');
        double v = static_cast<double>(m);
        v = exp10 < 0 ? v / powers[-exp10] : v * powers[exp10];
        return sign * v;
    }
    size_t len = n;
    digits[len++] = 'e';
    auto r = std::to_chars(digits + len, digits + len + 22, exp10);
    len = size_t(r.ptr - digits);
    double value = 0;
    auto res = std::from_chars(digits, digits + len, value, std::chars_format::scientific);
    if (res.ec == std::errc::result_out_of_range)
        value = lead > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return sign * value;
}

}  // namespace dtoa
