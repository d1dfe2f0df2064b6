#include "datatypes/binary_codecs.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "datatypes/string.h"

namespace binary {

static const char kHex[] = "0123456789ABCDEF";
static const char kBase58[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
static const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

uint8_t* encode_2(uint8_t* dest, const uint8_t* source, size_t count) {
    for (size_t i = 0; i < count; i++)
        for (int bit = 7; bit >= 0; bit--) *dest++ = static_cast<uint8_t>('0' + ((source[i] >> bit) & 1));
    return dest;
}

uint8_t* encode_16(uint8_t* dest, const uint8_t* source, size_t count) {
    for (size_t i = 0; i < count; i++) {
        *dest++ = static_cast<uint8_t>(kHex[source[i] >> 4]);
        *dest++ = static_cast<uint8_t>(kHex[source[i] & 15]);
    }
    return dest;
}

uint8_t* encode_64(uint8_t* dest, const uint8_t* source, size_t count) {
    size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        uint32_t v = (uint32_t(source[i]) << 16) | (uint32_t(source[i + 1]) << 8) | source[i + 2];
        *dest++ = static_cast<uint8_t>(kBase64[(v >> 18) & 63]);
        *dest++ = static_cast<uint8_t>(kBase64[(v >> 12) & 63]);
        *dest++ = static_cast<uint8_t>(kBase64[(v >> 6) & 63]);
        *dest++ = static_cast<uint8_t>(kBase64[v & 63]);
    }
    size_t left = count - i;
    if (left > 0) {
        uint32_t v = uint32_t(source[i]) << 16;
        if (left == 2) v |= uint32_t(source[i + 1]) << 8;
        *dest++ = static_cast<uint8_t>(kBase64[(v >> 18) & 63]);
        *dest++ = static_cast<uint8_t>(kBase64[(v >> 12) & 63]);
        *dest++ = left == 2 ? static_cast<uint8_t>(kBase64[(v >> 6) & 63]) : '=';
        *dest++ = '=';
    }
    return dest;
}

// Base 58 is a change of radix between 2^64 (limbs of the bytes) and 58^10 (limbs of ten
// digits). Limb by limb either way costs the square of the length: a megabyte took tens of
// seconds. Both directions instead split the number in halves, convert each half and join them
// as high * S^k + low, where S^k, a power of the source radix, is kept in the target radix. The
// products are Karatsuba's, so the whole conversion costs about n^1.6 limb operations.
namespace {

using Limbs = std::vector<uint64_t>;  // least significant limb first

constexpr uint64_t kChunk58 = 430804206899405824ull;  // 58^10
constexpr int kShift58 = __builtin_clzll(kChunk58);
constexpr uint64_t kNorm58 = kChunk58 << kShift58;
constexpr uint64_t kInverse58 =
    static_cast<uint64_t>(~static_cast<unsigned __int128>(0) / kNorm58);  // less 2^64, which wraps
static_assert(kShift58 > 0, "the dividend shift below needs a non-zero shift");

// Divides high:low (high < kNorm58) by kNorm58 with a precomputed reciprocal, as a 128-by-64-bit
// division is far slower than two multiplications; returns the quotient and leaves the remainder
// in high.
inline uint64_t divide_58(uint64_t& high, uint64_t low) {
    unsigned __int128 q = static_cast<unsigned __int128>(kInverse58) * high;
    q += (static_cast<unsigned __int128>(high + 1) << 64) | low;
    uint64_t q1 = static_cast<uint64_t>(q >> 64);
    uint64_t r = low - q1 * kNorm58;
    // The first correction happens about half the time, so it is done without a branch; the
    // second is rare.
    uint64_t over = uint64_t(0) - uint64_t(r > static_cast<uint64_t>(q));
    q1 += over;
    r += over & kNorm58;
    if (__builtin_expect(r >= kNorm58, 0)) {
        q1++;
        r -= kNorm58;
    }
    high = r;
    return q1;
}

// The limb arithmetic of radix 2^64.
struct Radix64 {
    static constexpr bool kColumns = false;
    static uint64_t add(uint64_t x, uint64_t y, uint64_t& carry) {
        uint64_t s;
        uint64_t c = __builtin_add_overflow(x, y, &s);
        c += __builtin_add_overflow(s, carry, &s);
        carry = c;
        return s;
    }
    static uint64_t sub(uint64_t x, uint64_t y, uint64_t& borrow) {
        uint64_t d;
        uint64_t b = __builtin_sub_overflow(x, y, &d);
        b += __builtin_sub_overflow(d, borrow, &d);
        borrow = b;
        return d;
    }
    // x * y + z + carry: the low limb, the high one left in carry.
    static uint64_t mul_add(uint64_t x, uint64_t y, uint64_t z, uint64_t& carry) {
        unsigned __int128 v = static_cast<unsigned __int128>(x) * y + z + carry;
        carry = static_cast<uint64_t>(v >> 64);
        return static_cast<uint64_t>(v);
    }
};

// The limb arithmetic of radix 58^10. Limbs stay below 2^59, so sums of two limbs and a carry
// cannot wrap.
struct Radix58 {
    static uint64_t add(uint64_t x, uint64_t y, uint64_t& carry) {
        uint64_t s = x + y + carry;
        carry = s >= kChunk58;
        return carry ? s - kChunk58 : s;
    }
    static uint64_t sub(uint64_t x, uint64_t y, uint64_t& borrow) {
        uint64_t take = y + borrow;
        borrow = x < take;
        return borrow ? x + kChunk58 - take : x - take;
    }
    static constexpr bool kColumns = true;
    // acc below 58^10 * 2^64: answers acc mod 58^10 and leaves the quotient in acc.
    static uint64_t reduce(unsigned __int128& acc) {
        unsigned __int128 v = acc << kShift58;
        uint64_t high = static_cast<uint64_t>(v >> 64);
        acc = divide_58(high, static_cast<uint64_t>(v));
        return high >> kShift58;
    }
};

void trim(Limbs& x) {
    while (!x.empty() && x.back() == 0) x.pop_back();
}

// r[0, rn) += a[0, na); the sum must fit in rn limbs.
template <class R>
void add_into(uint64_t* r, size_t rn, const uint64_t* a, size_t na) {
    uint64_t carry = 0;
    size_t i = 0;
    for (; i < na; i++) r[i] = R::add(r[i], a[i], carry);
    for (; carry && i < rn; i++) r[i] = R::add(r[i], 0, carry);
}

// r[0, rn) -= a[0, na); the difference must not be negative.
template <class R>
void sub_from(uint64_t* r, size_t rn, const uint64_t* a, size_t na) {
    uint64_t borrow = 0;
    size_t i = 0;
    for (; i < na; i++) r[i] = R::sub(r[i], a[i], borrow);
    for (; borrow && i < rn; i++) r[i] = R::sub(r[i], 0, borrow);
}

constexpr size_t kKaratsubaFrom = 32;  // limbs; below this the schoolbook product is quicker

// r[0, na + nb) = a * b, r zeroed beforehand; the shorter factor has fewer than kKaratsubaFrom
// limbs.
template <class R>
void mul_school(uint64_t* r, const uint64_t* a, size_t na, const uint64_t* b, size_t nb) {
    if constexpr (R::kColumns) {
        // Column by column: fewer than 32 products of two limbs below 58^10 and the carry stay
        // below 58^10 * 2^64, so a column is reduced once rather than after every product.
        static_assert(kKaratsubaFrom <= 32);
        if (na < nb) std::swap(a, b), std::swap(na, nb);
        unsigned __int128 acc = 0;
        for (size_t k = 0; k + 1 < na + nb; k++) {
            size_t from = k + 1 > nb ? k + 1 - nb : 0, to = std::min(k, na - 1);
            for (size_t i = from; i <= to; i++) acc += static_cast<unsigned __int128>(a[i]) * b[k - i];
            r[k] = R::reduce(acc);
        }
        r[na + nb - 1] = static_cast<uint64_t>(acc);
    } else {
        for (size_t i = 0; i < na; i++) {
            uint64_t carry = 0;
            for (size_t j = 0; j < nb; j++) r[i + j] = R::mul_add(a[i], b[j], r[i + j], carry);
            r[i + nb] = carry;
        }
    }
}

// r[0, 2n) = a * b for n limbs each, r zeroed beforehand.
template <class R>
void mul_equal(uint64_t* r, const uint64_t* a, const uint64_t* b, size_t n) {
    if (n < kKaratsubaFrom) return mul_school<R>(r, a, n, b, n);
    size_t m = n / 2, h = n - m;  // a = a1 * R^m + a0, a0 of m limbs, a1 of h
    mul_equal<R>(r, a, b, m);
    mul_equal<R>(r + 2 * m, a + m, b + m, h);
    Limbs sa(a + m, a + n), sb(b + m, b + n);
    sa.push_back(0);
    sb.push_back(0);
    add_into<R>(sa.data(), h + 1, a, m);
    add_into<R>(sb.data(), h + 1, b, m);
    Limbs mid(2 * (h + 1), 0);
    mul_equal<R>(mid.data(), sa.data(), sb.data(), h + 1);
    sub_from<R>(mid.data(), mid.size(), r, 2 * m);
    sub_from<R>(mid.data(), mid.size(), r + 2 * m, 2 * h);
    trim(mid);
    add_into<R>(r + m, 2 * n - m, mid.data(), mid.size());
}

template <class R>
Limbs mul(const Limbs& a, const Limbs& b) {
    if (a.empty() || b.empty()) return {};
    const Limbs& x = a.size() >= b.size() ? a : b;  // the longer
    const Limbs& y = a.size() >= b.size() ? b : a;
    Limbs r(x.size() + y.size(), 0);
    if (y.size() < kKaratsubaFrom) {
        mul_school<R>(r.data(), x.data(), x.size(), y.data(), y.size());
    } else {
        // Pieces of the longer factor as long as the shorter one, the last one shorter.
        Limbs part(2 * y.size());
        for (size_t at = 0; at < x.size(); at += y.size()) {
            size_t len = std::min(y.size(), x.size() - at);
            if (len == y.size()) {
                std::fill(part.begin(), part.end(), 0);
                mul_equal<R>(part.data(), x.data() + at, y.data(), len);
                add_into<R>(r.data() + at, r.size() - at, part.data(), part.size());
            } else {
                Limbs piece = mul<R>(Limbs(x.begin() + long(at), x.end()), y);
                add_into<R>(r.data() + at, r.size() - at, piece.data(), piece.size());
            }
        }
    }
    trim(r);
    return r;
}

// The number whose limbs in the source radix are src[0, n), in the target radix R. powers[k] is
// the source radix to the power 2^k in the target radix; leaf converts one source limb.
template <class R, class Leaf>
Limbs convert(const uint64_t* src, size_t n, std::vector<Limbs>& powers, Leaf leaf) {
    if (n == 1) return leaf(src[0]);
    size_t k = 0;
    while ((size_t(2) << k) < n) k++;
    size_t half = size_t(1) << k;
    while (powers.size() <= k) powers.push_back(mul<R>(powers.back(), powers.back()));
    Limbs low = convert<R>(src, half, powers, leaf);
    Limbs r = mul<R>(convert<R>(src + half, n - half, powers, leaf), powers[k]);
    r.resize(std::max(r.size(), low.size()) + 1, 0);
    add_into<R>(r.data(), r.size(), low.data(), low.size());
    trim(r);
    return r;
}

}  // namespace

uint8_t* encode_58(uint8_t* dest, const uint8_t* source, size_t count) {
    size_t zeros = 0;
    while (zeros < count && source[zeros] == 0) zeros++;
    for (size_t i = 0; i < zeros; i++) *dest++ = '1';
    size_t n = count - zeros;
    if (n == 0) return dest;
    // 64-bit limbs of the bytes after the leading zeros, least significant first.
    Limbs limbs((n + 7) / 8, 0);
    for (size_t i = 0; i < n; i++)
        limbs[i / 8] |= uint64_t(source[zeros + n - 1 - i]) << (8 * (i % 8));
    // 2^64 = 42 * 58^10 + 411224324744953088.
    constexpr unsigned __int128 kTwo64 = static_cast<unsigned __int128>(1) << 64;
    std::vector<Limbs> powers{{static_cast<uint64_t>(kTwo64 % kChunk58), static_cast<uint64_t>(kTwo64 / kChunk58)}};
    Limbs chunks = convert<Radix58>(limbs.data(), limbs.size(), powers, [](uint64_t limb) {
        Limbs r{limb % kChunk58, limb / kChunk58};
        trim(r);
        return r;
    });
    // Ten digits a chunk, the top chunk without its leading zeros.
    char top[10];
    int k = 0;
    for (uint64_t v = chunks.back(); v; v /= 58) top[k++] = kBase58[v % 58];
    while (k > 0) *dest++ = static_cast<uint8_t>(top[--k]);
    for (size_t i = chunks.size() - 1; i-- > 0;) {
        uint64_t v = chunks[i];
        for (int d = 9; d >= 0; d--, v /= 58) dest[d] = static_cast<uint8_t>(kBase58[v % 58]);
        dest += 10;
    }
    return dest;
}

// ---- Decoders ----

namespace {

// Reads the codepoints of a text one by one, skipping ";" comments up to the next line feed.
struct Reader {
    const uint8_t* text;
    int32_t length;
    uint32_t unit;
    int32_t at = 0;
    // The next codepoint, or -1 at the end.
    int64_t next() {
        while (at < length) {
            uint32_t c = string::get_char(text + size_t(at) * unit, unit);
            at++;
            if (c != ';') return c;
            while (at < length && string::get_char(text + size_t(at) * unit, unit) != '\n') at++;
        }
        return -1;
    }
};

bool ignorable(int64_t c) { return c == 8 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32 || c == '\''; }

Node to_series(const std::vector<uint8_t>& bytes) {
    Node node = memory::alloc_bytes(static_cast<int32_t>(bytes.size() > 0 ? bytes.size() : 1));
    SeriesBuf* s = memory::nodes[node];
    if (!bytes.empty()) std::memcpy(s->at_head(), bytes.data(), bytes.size());
    s->tail = s->head + static_cast<uint32_t>(bytes.size());
    return node;
}

int hex_value(int64_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    return -1;
}

}  // namespace

Node decode_2(const uint8_t* text, int32_t length, uint32_t unit) {
    Reader r{text, length, unit};
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (int64_t c; (c = r.next()) >= 0;) {
        if (c <= 32) continue;
        if (c != '0' && c != '1') return 0;
        acc = (acc << 1) | uint32_t(c - '0');
        if (++bits == 8) {
            out.push_back(static_cast<uint8_t>(acc));
            acc = 0;
            bits = 0;
        }
    }
    if (bits != 0) return 0;
    return to_series(out);
}

Node decode_16(const uint8_t* text, int32_t length, uint32_t unit) {
    Reader r{text, length, unit};
    std::vector<uint8_t> out;
    int high = -1;
    for (int64_t c; (c = r.next()) >= 0;) {
        if (c <= 32) continue;
        int v = hex_value(c);
        if (v < 0) return 0;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>((high << 4) | v));
            high = -1;
        }
    }
    return to_series(out);
}

Node decode_58(const uint8_t* text, int32_t length, uint32_t unit) {
    Reader r{text, length, unit};
    std::vector<uint8_t> digits;
    for (int64_t c; (c = r.next()) >= 0;) {
        if (ignorable(c)) continue;
        // A character outside ASCII is no digit: stopping there would give the bytes of a prefix.
        const char* p = c > 0 && c < 128 ? std::strchr(kBase58, static_cast<int>(c)) : nullptr;
        if (!p) return 0;
        digits.push_back(static_cast<uint8_t>(p - kBase58));
    }
    size_t zeros = 0;
    while (zeros < digits.size() && digits[zeros] == 0) zeros++;
    // Chunks of ten digits from the last one back, least significant first.
    size_t m = digits.size() - zeros;
    Limbs chunks((m + 9) / 10, 0);
    for (size_t c = 0; c < chunks.size(); c++) {
        size_t end = digits.size() - 10 * c, begin = end - std::min<size_t>(10, end - zeros);
        uint64_t v = 0;
        for (size_t i = begin; i < end; i++) v = v * 58 + digits[i];
        chunks[c] = v;
    }
    Limbs limbs;
    if (!chunks.empty()) {
        std::vector<Limbs> powers{{kChunk58}};
        limbs = convert<Radix64>(chunks.data(), chunks.size(), powers, [](uint64_t chunk) {
            return chunk ? Limbs{chunk} : Limbs{};
        });
    }
    std::vector<uint8_t> out(zeros, 0);
    size_t nbytes = limbs.size() * 8;
    size_t skip = 0;
    while (skip < nbytes) {
        size_t k = nbytes - 1 - skip;
        if ((limbs[k / 8] >> (8 * (k % 8))) & 0xFF) break;
        skip++;
    }
    for (size_t i = skip; i < nbytes; i++) {
        size_t k = nbytes - 1 - i;
        out.push_back(static_cast<uint8_t>(limbs[k / 8] >> (8 * (k % 8))));
    }
    return to_series(out);
}

Node decode_64(const uint8_t* text, int32_t length, uint32_t unit) {
    Reader r{text, length, unit};
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int pending = 0;
    for (int64_t c; (c = r.next()) >= 0;) {
        if (ignorable(c)) continue;
        if (c == '=') {
            if (pending == 3) {
                out.push_back(static_cast<uint8_t>(acc >> 10));
                out.push_back(static_cast<uint8_t>(acc >> 2));
            } else if (pending == 2) {
                out.push_back(static_cast<uint8_t>(acc >> 4));
            } else {
                return 0;
            }
            return to_series(out);
        }
        const char* p = c > 0 && c < 128 ? std::strchr(kBase64, static_cast<int>(c)) : nullptr;
        if (!p) return 0;
        acc = (acc << 6) | uint32_t(p - kBase64);
        if (++pending == 4) {
            out.push_back(static_cast<uint8_t>(acc >> 16));
            out.push_back(static_cast<uint8_t>(acc >> 8));
            out.push_back(static_cast<uint8_t>(acc));
            acc = 0;
            pending = 0;
        }
    }
    // Unpadded text: a final group of two or three characters still gives its bytes.
    if (pending == 1) return 0;
    if (pending == 3) {
        out.push_back(static_cast<uint8_t>(acc >> 10));
        out.push_back(static_cast<uint8_t>(acc >> 2));
    } else if (pending == 2) {
        out.push_back(static_cast<uint8_t>(acc >> 4));
    }
    return to_series(out);
}

}  // namespace binary
