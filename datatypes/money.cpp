/*
 * Handles money! values: a signed amount of 22 decimal digits, five of them after the point,
 * packed two per byte into 11 bytes, plus a one-byte currency index. Currency codes come from
 * system/locale/currencies/list when the system object has one, else from a built-in list that
 * add_currency can grow; every lookup reads the system object afresh. Arithmetic, comparison and
 * rounding turn the digits into one 128-bit integer counting units of 0.00001 (magnitude), compute
 * on it, and write the result back through make_amount and store. Floats enter through their
 * shortest fixed-notation text and make_from_text, and init registers the actions under
 * TYPE_MONEY.
 */
#include "datatypes/money.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <charconv>
#include <cmath>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/datatype.h"
#include "datatypes/float.h"
#include "datatypes/number.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "loading/lexer.h"
#include "runtime/dtoa.h"
#include "runtime/fire.h"
#include "runtime/runtime.h"
#include "runtime/stack.h"
#include "services/random.h"

namespace money {

// ---- The currency list ----

static const char kInitialCodes[] =
    "AED AFN ALL AMD ANG AOA ARS AUD AWG AZN BAM BBD BDT BTC BGN BHD BIF BMD BND BOB BRL BSD BTN BWP BYN BZD CAD "
    "CDF CHF CKD CLP CNY COP CRC CUC CUP CVE CZK DJF DKK DOP DZD EGP ERN ETB ETH EUR FJD FKP FOK GBP GEL GGP GHS "
    "GIP GMD GNF GTQ GYD HKD HNL HRK HTG HUF IDR ILS IMP INR IQD IRR ISK JEP JMD JOD JPY KES KGS KHR KID KMF KPW "
    "KRW KWD KYD KZT LAK LBP LKR LRD LSL LYD MAD MDL MGA MKD MMK MNT MOP MRU MUR MVR MWK MXN MYR MZN NAD NGN NIO "
    "NOK NPR NZD OMR PAB PEN PGK PHP PKR PLN PND PRB PYG QAR KEL RON RSD RUB RWF SAR SBD SCR SDG SEK SGD SHP SLL "
    "SLS SOS SRD SSP STN SYP SZL THB TJS TMT TND TOP TRY TTD TVD TWD TZS UAH UGX USD UYU UZS VES VND VUV WST CFA "
    "XAF XCD XOF CFP XPF YER ZAR ZMW";

// A value stores its currency in one byte.
constexpr int kMaxCurrencies = 255;

// The codes used while there is no system object (start-up, bare run-times).
static std::vector<std::string>& fallback_codes() {
    // Built once, on the first call, by cutting the initial string into its three-letter codes at
    // every fourth character; add_currency appends to this same vector later.
    static std::vector<std::string> list = [] {
        std::vector<std::string> v;
        std::string_view all(kInitialCodes);
        // The bound i + 3 <= size still takes the last code, which has no space after it.
        for (size_t i = 0; i + 3 <= all.size(); i += 4) v.emplace_back(all.substr(i, 3));
        return v;
    }();
    return list;
}

static const symbol::Known sym_system("system"), sym_locale("locale"), sym_currencies("currencies"), sym_list("list"),
    sym_options("options"), sym_money_digits("money-digits"), sym_code("code"), sym_amount("amount");

// A field of an object value, or null.
static Cell* field_of(const Cell* object, int32_t symbol) {
    // Null or non-object input gives null, so the chained calls in currency_block and money_digits
    // stop quietly at the first missing level.
    if (!object || object->type() != TYPE_OBJECT) return nullptr;
    return context::value_of_symbol(symbol, object->data1);
}

static Cell* system_object() {
    // Before the global context exists there is no system object, and the fallback list and
    // defaults apply.
    if (!context::global_node) return nullptr;
    Cell* s = context::value_of_symbol(sym_system, context::global_node);
    return s && s->type() == TYPE_OBJECT ? s : nullptr;
}

// system/locale/currencies/list, or null while there is none.
static const Cell* currency_block() {
    // Walks system/locale/currencies/list; a missing level or a list that is not a block gives
    // null.
    Cell* list = field_of(field_of(field_of(system_object(), sym_locale), sym_currencies), sym_list);
    return list && list->type() == TYPE_BLOCK ? list : nullptr;
}

static bool same_code(std::string_view a, std::string_view b) {
    // Codes match without regard to ASCII case, so "usd" finds USD.
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); k++)
        if (std::toupper(static_cast<unsigned char>(a[k])) != std::toupper(static_cast<unsigned char>(b[k]))) return false;
    return true;
}

int currency_count() {
    const Cell* list = currency_block();
    // Counts all entries of the system list, including any that are not words.
    return list ? block::rs_length_q(list) : static_cast<int>(fallback_codes().size());
}

// Indexes are 1-based so that 0 can mean no currency or not found. In the system list only the
// first 255 positions can be found, as the index must fit the value's byte; entries that are not
// words are skipped but still take up a position.
int currency_index(std::string_view code) {
    if (const Cell* list = currency_block()) {
        const Cell* head = block::rs_head(list);
        int32_t n = block::rs_length_q(list);
        for (int32_t i = 0; i < n && i < kMaxCurrencies; i++)
            if (types::any_word(head[i].type()) && same_code(symbol::text(static_cast<int32_t>(head[i].data2)), code))
                return i + 1;
        // While a system list exists the fallback list is never consulted, even for a code it
        // lacks.
        return 0;
    }
    auto& list = fallback_codes();
    for (size_t i = 0; i < list.size(); i++)
        if (same_code(list[i], code)) return static_cast<int>(i + 1);
    return 0;
}

std::string currency_code(int index) {
    // Index 0 (no currency) and positions past the list or holding a non-word give an empty
    // string.
    if (index < 1) return {};
    if (const Cell* list = currency_block()) {
        if (index > block::rs_length_q(list)) return {};
        const Cell* w = block::rs_head(list) + (index - 1);
        if (!types::any_word(w->type())) return {};
        std::string s(symbol::text(static_cast<int32_t>(w->data2)));
        // Codes from the system list are answered in upper case, whatever their spelling there.
        for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return s;
    }
    auto& list = fallback_codes();
    return index <= static_cast<int>(list.size()) ? list[size_t(index - 1)] : std::string();
}

// An existing code answers its index. New codes go only into the fallback list, so once a system
// list exists, or the fallback holds 255 codes, the answer is 0.
int add_currency(std::string_view code) {
    if (int i = currency_index(code)) return i;
    if (currency_block() || fallback_codes().size() >= kMaxCurrencies) return 0;
    std::string up(code);
    for (char& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    fallback_codes().push_back(up);
    return static_cast<int>(fallback_codes().size());
}

// The currency's word: the list's own when there is a list.
static Cell* currency_word(Cell* out, int index) {
    // With a system list, the list's own cell is copied and retyped as word!; otherwise a new word
    // is made from the code text.
    if (const Cell* list = currency_block(); list && index <= block::rs_length_q(list)) {
        *out = block::rs_head(list)[index - 1];
        out->set_type(TYPE_WORD);
        return out;
    }
    std::string code = currency_code(index);
    Cell w;
    word::make_at(symbol::make(code), &w);
    *out = w;
    return out;
}

// ---- Digits ----

using u128 = unsigned __int128;

static constexpr u128 pow10(int n) {
    u128 p = 1;
    while (n-- > 0) p *= 10;
    return p;
}
// One past the largest magnitude, in units of 0.00001.
static constexpr u128 kLimit = pow10(kDigits);
// kUnit is the number of stored units in one whole money unit (10^5 with five decimals), used to
// scale between wholes and units.
static constexpr u128 kUnit = pow10(kDigits - kIntegerDigits);

int get_digit(const Cell* c, int i) {
    // Digits are numbered from 1; odd-numbered ones sit in the high nibble of byte (i - 1) / 2.
    // Digit 3, for example, is the high nibble of byte 1 and digit 4 its low nibble.
    uint8_t b = bytes_of(c)[(i - 1) / 2];
    return (i & 1) ? b >> 4 : b & 15;
}

void set_digit(Cell* c, int i, int d) {
    uint8_t& b = bytes_of(c)[(i - 1) / 2];
    if (i & 1)
        b = static_cast<uint8_t>((b & 0x0F) | (d << 4));
    else
        b = static_cast<uint8_t>((b & 0xF0) | (d & 15));
}

bool zero_q(const Cell* c) {
    const uint8_t* b = bytes_of(c);
    // Only the 11 digit bytes are tested, never the sign, so a negative zero counts as zero.
    for (int i = 0; i < 11; i++)
        if (b[i]) return false;
    return true;
}

bool negative_q(const Cell* c) { return get_sign(c) && !zero_q(c); }
bool positive_q(const Cell* c) { return !get_sign(c) && !zero_q(c); }
int sign(const Cell* c) { return zero_q(c) ? 0 : (get_sign(c) ? -1 : 1); }

// The 22 digits read as one integer: the amount in units of 0.00001. The arithmetic works on it:
// every intermediate value stays below 10^28, so the results are the exact decimal ones.
static u128 magnitude(const Cell* c) {
    // The first 10 digits (5 bytes) and the last 12 (6 bytes) each fit in 64 bits; the two halves
    // are joined as high * 10^12 + low.
    const uint8_t* b = bytes_of(c);
    uint64_t high = 0, low = 0;  // digits 1-10 and 11-22
    for (int i = 0; i < 5; i++) high = high * 100 + (b[i] >> 4) * 10 + (b[i] & 15);
    for (int i = 5; i < 11; i++) low = low * 100 + (b[i] >> 4) * 10 + (b[i] & 15);
    return u128(high) * pow10(12) + low;
}

// Inverse of magnitude. Callers keep m below kLimit first, since digits above the 22nd have no
// place in the 11 bytes.
static void store(Cell* c, u128 m) {
    uint8_t* b = bytes_of(c);
    uint64_t low = static_cast<uint64_t>(m % pow10(12)), high = static_cast<uint64_t>(m / pow10(12));
    for (int i = 10; i >= 5; i--, low /= 100) b[i] = static_cast<uint8_t>(((low / 10 % 10) << 4) | (low % 10));
    for (int i = 4; i >= 0; i--, high /= 100) b[i] = static_cast<uint8_t>(((high / 10 % 10) << 4) | (high % 10));
}

// Number of decimal digits in m; zero has none.
static int digit_count(u128 m) {
    int n = 0;
    while (m) {
        m /= 10;
        n++;
    }
    return n;
}

// Writes an amount into c, keeping c's other header flags; a zero amount is never negative.
static Cell* make_amount(Cell* c, bool negative, int currency, u128 m) {
    // The type and sign bits are replaced and other header bits kept; the currency is masked to
    // its one byte.
    c->header = (c->header & ~(cell_flag::type_mask | sign_flag)) | TYPE_MONEY | (negative && m ? sign_flag : 0);
    c->data1 = static_cast<uint32_t>(currency) & 0xFF;
    c->data2 = c->data3 = 0;
    store(c, m);
    return c;
}

static void clear(Cell* c, bool negative) {
    // Unlike make_amount, the sign is set as given even though the amount is zero, since
    // make_from_text sets it before any digit is known.
    c->header = (c->header & ~(cell_flag::type_mask | sign_flag)) | TYPE_MONEY | (negative ? sign_flag : 0);
    c->data1 = c->data2 = c->data3 = 0;
}

// ---- Constructors and conversions ----

bool make_from_text(Cell* c, bool negative, const char* code, size_t code_length, const char* before,
                    const char* point, const char* end) {
    // An unknown currency code leaves c cleared and answers false. `before` points just ahead of
    // the first character, so the loops never read it.
    clear(c, negative);
    if (code) {
        int index = currency_index(std::string_view(code, code_length));
        if (!index) return false;
        set_currency(c, index);
    }
    const char* int_end = point ? point : end;
    int digit = kIntegerDigits;
    // Integer digits are written right to left from the units digit, skipping apostrophe
    // separators; once all integer digits are filled, further leading digits are ignored.
    for (const char* p = int_end - 1; p > before && digit >= 1; p--) {
        if (*p == '\'') continue;
        set_digit(c, digit--, *p - '0');
    }
    if (point) {
        digit = kIntegerDigits + 1;
        // Decimals go left to right from the first place after the units digit, and those past the
        // fifth are cut off, not rounded: "12.345678" stores 12.34567.
        for (const char* p = point + 1; p < end && digit <= kDigits; p++) {
            if (*p == '\'') continue;
            set_digit(c, digit++, *p - '0');
        }
    }
    return true;
}

Cell* make_from_bcd(Cell* c, bool negative, int currency, const uint8_t* digits) {
    // The 11 bytes are taken as packed digits, unchecked.
    clear(c, negative);
    set_currency(c, currency);
    for (int i = 0; i < 11; i++) bytes_of(c)[i] = digits[i];
    return c;
}

Cell* push_bcd(bool negative, int currency, const uint8_t* digits) {
    Cell* c = stack::push_cell();
    // Header cleared so that clear's mask keeps no stale flags from the stack slot.
    c->header = 0;
    return make_from_bcd(c, negative, currency, digits);
}

Cell* from_integer(Cell* c, int32_t n) {
    clear(c, n < 0);
    // Negating in unsigned arithmetic keeps INT32_MIN valid: 0u - 2147483648u is 2147483648.
    uint32_t m = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    // Digits are filled leftward from the units digit until none remain, so zero writes none.
    for (int digit = kIntegerDigits; m && digit >= 1; digit--, m /= 10) set_digit(c, digit, static_cast<int>(m % 10));
    return c;
}

int32_t to_integer(const Cell* c) {
    // Decimals are truncated toward zero. The bound is one larger for negatives so -2147483648
    // fits, and negating in 64 bits avoids overflow on the way.
    u128 whole = magnitude(c) / kUnit;
    bool negative = negative_q(c);
    if (whole > (negative ? u128(2147483648u) : u128(2147483647u))) number::fire_type_limit(TYPE_INTEGER);
    int64_t v = static_cast<int64_t>(whole);
    return static_cast<int32_t>(negative ? -v : v);
}

[[noreturn]] static void fire_bad_float(double x) {
    Cell type, v;
    datatype::make_at(&type, TYPE_MONEY);
    float_::make_at(&v, x);
    fire(err::script::bad_make_arg, &type, &v);
}

// The shortest decimal text that reads back as |x|, in fixed notation, after one leading byte
// that make_from_text may look at; answers its end and the decimal point (or null).
struct FloatText {
    char text[400];  // the smallest denormal needs 326 characters
    const char* end;
    const char* point;
};

static void float_text(double x, FloatText& t) {
    t.text[0] = ' ';
    // The space at text[0] is the `before` position make_from_text stops at, so it is never read
    // as a digit.
    auto r = std::to_chars(t.text + 1, t.text + sizeof t.text, std::fabs(x), std::chars_format::fixed);
    // If to_chars fails the text is empty, which reads back as zero.
    t.end = r.ec == std::errc() ? r.ptr : t.text + 1;
    t.point = nullptr;
    for (const char* p = t.text + 1; p < t.end; p++)
        if (*p == '.') t.point = p;
}

Cell* from_float(Cell* c, double x, bool strict) {
    // Floats that float_too_big_q or float_too_small_q reject raise bad-make-arg.
    if (float_too_big_q(x) || float_too_small_q(x)) fire_bad_float(x);
    FloatText t;
    float_text(x, t);
    // Strict callers (to, make) refuse more than five decimals: 1.234567 raises an error, while
    // the lenient path stores 1.23456.
    if (strict && t.point && t.end - t.point - 1 > 5) fire_bad_float(x);
    make_from_text(c, x < 0, nullptr, 0, t.text, t.point, t.end);
    return c;
}

// The digits as text: the integer part without leading zeros, then all five decimals.
static int amount_text(const Cell* c, char* out) {
    // The units digit is always written, so zero gives "0.00000"; the longest text is 17 digits, a
    // point and five decimals, within the 32-byte buffer.
    int n = 0;
    for (int i = 1; i <= kIntegerDigits; i++) {
        int d = get_digit(c, i);
        if (n == 0 && d == 0 && i < kIntegerDigits) continue;
        out[n++] = static_cast<char>('0' + d);
    }
    out[n++] = '.';
    for (int i = kIntegerDigits + 1; i <= kDigits; i++) out[n++] = static_cast<char>('0' + get_digit(c, i));
    return n;
}

double to_float(const Cell* c) {
    char text[32];
    int n = amount_text(c, text);
    int error = 0;
    // The error output is ignored: amount_text always produces a plain decimal.
    double d = dtoa::strtod(text, text + n, 0, &error);
    return negative_q(c) ? -d : d;
}

// ---- form and mold ----

// system/options/money-digits when it is an integer!, else 2.
static int money_digits() {
    Cell* d = field_of(field_of(system_object(), sym_options), sym_money_digits);
    // Any other type, or no system object, gives the default of two decimals.
    return d && d->type() == TYPE_INTEGER ? d->i1() : 2;
}

// Formats sign, currency code, '$', the integer part without leading zeros, then the decimal
// digits, truncated, not rounded.
std::string form_amount(const Cell* value, bool all_decimals, bool separators) {
    Cell c = *value;
    std::string s;
    if (negative_q(&c)) s.push_back('-');
    if (int index = currency_of(&c)) s += currency_code(index);
    s.push_back('$');
    bool started = false;
    for (int i = 1; i <= kIntegerDigits; i++) {
        int d = get_digit(&c, i);
        if (!started && d == 0 && i < kIntegerDigits) continue;
        started = true;
        s.push_back(static_cast<char>('0' + d));
        // An apostrophe after digits 2, 5, 8, 11 and 14 groups the integer part in threes from the
        // units digit: 1234567.5 with two decimals forms as "$1'234'567.50".
        if (separators && (i == 2 || i == 5 || i == 8 || i == 11 || i == 14)) s.push_back('\'');
    }
    int decimals = money_digits();
    // /all or a setting above five shows all five decimals; a setting of zero or less prints no
    // point at all.
    if (all_decimals || decimals > 5) decimals = 5;
    if (decimals >= 1) {
        s.push_back('.');
        for (int i = 0; i < decimals; i++) s.push_back(static_cast<char>('0' + get_digit(&c, kIntegerDigits + 1 + i)));
    }
    return s;
}

// Appends the text, under a /part limit no more than the budget left; answers the budget after it.
static int append_text(Node buffer, const std::string& s, const Cell* part, int limit) {
    size_t n = s.size();
    // Under /part at most max(limit, 0) characters are written.
    if (part) n = std::min(n, static_cast<size_t>(std::max(limit, 0)));
    string::concatenate_literal_n(buffer, s.data(), n);
    // The budget is cut by the full text length even when less was written, and clamped at
    // INT_MIN, so a negative answer means the limit was passed.
    int64_t left = int64_t(limit) - int64_t(s.size());
    return left < INT_MIN ? INT_MIN : static_cast<int>(left);
}

int form(const Cell* value, Node buffer, const Cell* part, int limit) {
    return append_text(buffer, form_amount(value, false, true), part, limit);
}

// mold ignores the only, flat and indent arguments; /all shows all five decimals, and no
// separators are used.
int mold(const Cell* value, Node buffer, bool, bool all, bool, const Cell* part, int limit, int) {
    return append_text(buffer, form_amount(value, all, false), part, limit);
}

// ---- Comparison ----

// Signed decimal order of two amounts.
static int compare_amounts(const Cell* a, const Cell* b) {
    // Signs decide first, so a negative zero equals zero; with equal signs the magnitudes decide,
    // order reversed for negatives.
    int sa = sign(a), sb = sign(b);
    if (sa != sb) return sa < sb ? -1 : 1;
    u128 x = magnitude(a), y = magnitude(b);
    if (x == y) return 0;
    return (x < y) == (sa > 0) ? -1 : 1;
}

int compare_float(const Cell* a, double b, int op) {
    // NaN is left to the float comparison for the operator given; no other case looks at op.
    if (std::isnan(b)) return float_::compare_numbers(to_float(a), b, op);
    // Every amount lies strictly between -1e17 and 1e17.
    if (float_too_big_q(b)) return b > 0 ? -1 : 1;
    FloatText t;
    float_text(b, t);
    // The float is cut to five decimals and compared as an amount; its currency is 0, and
    // compare_amounts ignores currencies anyway.
    Cell m;
    m.header = 0;
    make_from_text(&m, b < 0, nullptr, 0, t.text, t.point, t.end);
    int r = compare_amounts(a, &m);
    // Decimals past the fifth make the float's magnitude larger than the amount cut from it.
    if (r == 0 && t.point && t.end - t.point - 1 > 5) return b > 0 ? -1 : 1;
    return r;
}

int compare(const Cell* a, const Cell* b, int op) {
    // Strict equality modes treat any non-money operand as unequal (1).
    bool strict = op == COMP_STRICT_EQUAL || op == COMP_SAME || op == COMP_EQUAL_FIND;
    if (strict && b->type() != TYPE_MONEY) return 1;
    switch (b->type()) {
        case TYPE_MONEY: {
            int ca = currency_of(a), cb = currency_of(b);
            if (ca != cb) {
                if (op == COMP_SORT || op == COMP_CASE_SORT) {
                    // In sorting, an amount with no currency comes before one with a currency;
                    // otherwise codes order by their text, and equal codes fall through to the
                    // amounts.
                    if (!ca || !cb) return ca ? 1 : -1;
                    int r = currency_code(ca).compare(currency_code(cb));
                    if (r) return r < 0 ? -1 : 1;
                } else if (op >= COMP_LESSER && op <= COMP_GREATER_EQUAL) {
                    Cell x = *a, y = *b;
                    fire(err::script::wrong_denom, &x, &y);
                } else {
                    // Other modes, such as plain equality, treat different currencies as unequal.
                    return 1;
                }
            }
            return compare_amounts(a, b);
        }
        case TYPE_INTEGER: {
            Cell other;
            other.header = 0;
            // Integers are compared exactly, by conversion to an amount.
            from_integer(&other, b->i1());
            return compare_amounts(a, &other);
        }
        // percent! and time! compare by their number, as they do from their own side.
        case TYPE_FLOAT:
        case TYPE_PERCENT:
        case TYPE_TIME: return compare_float(a, b->f(), op);
        // -2 answers any other type of operand.
        default: return -2;
    }
}

int compare_number(const Cell* number, const Cell* money, int op) {
    // The operands are swapped, so ordering operators are mirrored before the call and the result
    // negated.
    int mirrored = op;
    switch (op) {
        case COMP_LESSER: mirrored = COMP_GREATER; break;
        case COMP_LESSER_EQUAL: mirrored = COMP_GREATER_EQUAL; break;
        case COMP_GREATER: mirrored = COMP_LESSER; break;
        case COMP_GREATER_EQUAL: mirrored = COMP_LESSER_EQUAL; break;
        default: break;
    }
    return -compare(money, number, mirrored);
}

// ---- Arithmetic ----

// An operand as money!: integer! exactly, float! and percent! from their decimal text with extra
// decimals dropped.
static void operand(Cell* out, const Cell* v) {
    // Floats and percents convert leniently, decimals past the fifth dropped; any other type
    // raises invalid-type.
    out->header = 0;
    switch (v->type()) {
        case TYPE_MONEY: *out = *v; break;
        case TYPE_INTEGER: from_integer(out, v->i1()); break;
        case TYPE_FLOAT:
        case TYPE_PERCENT: from_float(out, v->f(), false); break;
        default: number::fire_invalid_type(v);
    }
}

[[noreturn]] static void overflow() { number::fire_type_limit(TYPE_MONEY); }

void do_math(int op) {
    Cell* left = stack::arguments;
    Cell* right = left + 1;
    // Taken before conversion, since only money divided by money answers a float.
    bool both_money = left->type() == TYPE_MONEY && right->type() == TYPE_MONEY;
    Cell a, b;
    operand(&a, left);
    operand(&b, right);
    int ca = currency_of(&a), cb = currency_of(&b);
    // Only two differing non-zero currencies clash; an operand without currency takes the other's:
    // $5 + USD$1 gives USD$6.
    if (ca && cb && ca != cb) {
        Cell l = *left, r = *right;
        fire(err::script::wrong_denom, &l, &r);
    }
    int currency = ca ? ca : cb;
    u128 x = magnitude(&a), y = magnitude(&b);
    bool nx = negative_q(&a), ny = negative_q(&b);
    u128 m;
    bool negative;
    switch (op) {
        case OP_ADD:
        case OP_SUB:
            // Subtraction adds the right operand with its sign flipped. Equal signs add
            // magnitudes; otherwise the smaller is taken from the larger and the larger's sign
            // kept: -3 + 5 gives x < y, m = 2, positive.
            if (op == OP_SUB) ny = !ny;
            if (nx == ny) {
                m = x + y;
                negative = nx;
                if (m >= kLimit) overflow();
            } else if (x >= y) {
                m = x - y;
                negative = nx;
            } else {
                m = y - x;
                negative = ny;
            }
            break;
        case OP_MUL:
            // Two factors of la and lb digits give a product of at least la + lb - 1 digits, so
            // past 28 the result cannot fit 22 digits after dropping five.
            if (digit_count(x) + digit_count(y) > 28) overflow();
            // The product counts units of 10^-10 and is scaled back, truncating: $1.5 * 2 gives
            // 150000 * 200000 / 100000 = 300000, which is $3.
            m = x * y / kUnit;
            if (m >= kLimit) overflow();
            negative = nx != ny;
            break;
        case OP_DIV:
            if (!y) fire(err::math::zero_divide);
            // x * kUnit stays below 10^27; the quotient truncates: $1 / 3 gives 10^10 / 300000 =
            // 33333, which is $0.33333.
            m = x * kUnit / y;
            if (m >= kLimit) overflow();
            negative = nx != ny;
            break;
        case OP_REM:
            if (!y) fire(err::math::zero_divide);
            // The remainder takes the dividend's sign.
            m = x % y;
            negative = nx;
            break;
        // Any other operation code quits the run-time with code 101.
        default: runtime::quit(101, KEL_CALLER_ADDRESS());
    }
    if (op == OP_DIV && both_money) {
        Cell q;
        q.header = 0;
        make_amount(&q, negative, 0, m);
        // Money divided by money answers a plain float without currency: $6 / $4 gives 1.5.
        float_::make_at(left, to_float(&q));
    } else {
        make_amount(left, negative, currency, m);
    }
    stack::keep();
}

static void add(const int32_t*) { do_math(OP_ADD); }
static void subtract(const int32_t*) { do_math(OP_SUB); }
static void multiply(const int32_t*) { do_math(OP_MUL); }
static void divide(const int32_t*) { do_math(OP_DIV); }
static void remainder(const int32_t*) { do_math(OP_REM); }

// Only the sign changes; the currency and digits stay.
static void absolute(const int32_t*) { set_sign(stack::arguments, false); }

static void negate(const int32_t*) {
    Cell* v = stack::arguments;
    // Zero stays unsigned.
    if (!zero_q(v)) set_sign(v, !get_sign(v));
}

static void even_q(const int32_t*) {
    // Parity is that of the units digit, so decimals are ignored: $3.5 is odd.
    bool even = (get_digit(stack::arguments, kIntegerDigits) & 1) == 0;
    set_cell(stack::arguments, TYPE_LOGIC, even ? 1 : 0);
}

static void odd_q(const int32_t*) {
    bool odd = (get_digit(stack::arguments, kIntegerDigits) & 1) != 0;
    set_cell(stack::arguments, TYPE_LOGIC, odd ? 1 : 0);
}

// round value /to scale /even /down /half-down /floor /ceiling /half-ceiling: to a multiple of
// the scale (one unit by default), on magnitudes, the sign put back.
static void round(const int32_t* refs) {
    // Each refs entry is the argument offset of a refinement, negative when it is absent. Zero,
    // and any amount already a multiple of the scale, returns unchanged.
    Cell* value = stack::arguments;
    if (zero_q(value)) return;
    u128 s = kUnit;
    if (refs[0] >= 0) {
        const Cell* scale = stack::arguments + refs[0];
        Cell sc;
        sc.header = 0;
        switch (scale->type()) {
            case TYPE_MONEY: sc = *scale; break;
            case TYPE_INTEGER: from_integer(&sc, scale->i1()); break;
            case TYPE_FLOAT:
            case TYPE_PERCENT: from_float(&sc, scale->f(), false); break;
            default: number::fire_not_related("round", scale->type());
        }
        s = magnitude(&sc);
        // The scale's sign and currency are ignored; a scale that is zero in units raises
        // zero-divide.
        if (!s) fire(err::math::zero_divide);
    }
    u128 a = magnitude(value);
    u128 r = a % s;
    if (!r) return;
    bool negative = negative_q(value);
    u128 down = a - r;
    u128 up = a + (s - r);  // below 2 * 10^22: no wrap
    bool go_up;
    // /down, /floor and /ceiling decide before any tie rule; only an exact half reaches /even,
    // /half-down, /half-ceiling or the default of away from zero. Example: $1.23456 with /to 0.01:
    // s = 1000, r = 456 < 544, so the result is $1.23.
    if (refs[2] >= 0)  // /down
        go_up = false;
    else if (refs[4] >= 0)  // /floor
        go_up = negative;
    else if (refs[5] >= 0)  // /ceiling
        go_up = !negative;
    else if (r < s - r)
        go_up = false;
    else if (r > s - r)
        go_up = true;
    else if (refs[1] >= 0)  // /even: the multiple whose quotient is even
        go_up = (a / s) % 2 != 0;
    else if (refs[3] >= 0)  // /half-down
        go_up = false;
    else if (refs[6] >= 0)  // /half-ceiling
        go_up = !negative;
    else
        go_up = true;
    u128 m = go_up ? up : down;
    // Rounding up may reach 10^22, which does not fit the digits.
    if (m >= kLimit) overflow();
    make_amount(value, negative, currency_of(value), m);
}

// ---- make and to ----

[[noreturn]] static void fire_bad_make(const Cell* spec) {
    Cell type, s = *spec;
    datatype::make_at(&type, TYPE_MONEY);
    fire(err::script::bad_make_arg, &type, &s);
}

// Unlike make, to refuses words and blocks; floats and percents convert strictly, and text types
// go through the lexer's money scanner, whose failure raises bad-to-arg.
static Cell* to(Cell* proto, Cell* spec, int) {
    Cell out;
    out.header = 0;
    switch (spec->type()) {
        case TYPE_MONEY: out = *spec; break;
        case TYPE_INTEGER: from_integer(&out, spec->i1()); break;
        case TYPE_FLOAT:
        case TYPE_PERCENT: from_float(&out, spec->f(), true); break;
        case TYPE_STRING:
        case TYPE_FILE:
        case TYPE_URL:
        case TYPE_TAG:
        case TYPE_EMAIL:
        case TYPE_REF: {
            int32_t count;
            int unit;
            const uint8_t* units = number::text_units(spec, &count, &unit);
            if (!lexer::scan_money(&out, units, count, unit)) number::fire_bad_to_arg(TYPE_MONEY, spec);
            break;
        }
        default: number::fire_bad_to_arg(TYPE_MONEY, spec);
    }
    *proto = out;
    return proto;
}

// A currency word's index; an unknown code is refused.
static int currency_of_word(const Cell* w, const Cell* spec) {
    int index = currency_index(symbol::text(static_cast<int32_t>(w->data2)));
    // A code not in the list in force raises bad-make-arg with the whole spec.
    if (!index) fire_bad_make(spec);
    return index;
}

static Cell* make(Cell* proto, Cell* spec, int type) {
    // A word alone makes a zero amount in that currency.
    if (spec->type() == TYPE_WORD) {
        Cell out;
        out.header = 0;
        make_amount(&out, false, currency_of_word(spec, spec), 0);
        *proto = out;
        return proto;
    }
    if (spec->type() != TYPE_BLOCK) return to(proto, spec, type);
    // [code] amount [fraction]: the fraction counts in units of 0.00001, with the amount's sign.
    int32_t n = block::rs_length_q(spec);
    // The block holds an optional currency word, an amount, then an optional fraction: one to
    // three items.
    if (n < 1 || n > 3) fire_bad_make(spec);
    Cell items[3];
    for (int32_t i = 0; i < n; i++) items[i] = block::rs_head(spec)[i];
    int k = 0, currency = 0;
    if (items[0].type() == TYPE_WORD) currency = currency_of_word(&items[k++], spec);
    if (k >= n) fire_bad_make(spec);
    Cell amount;
    amount.header = 0;
    const Cell& a = items[k++];
    if (a.type() == TYPE_INTEGER) {
        from_integer(&amount, a.i1());
    } else if ((a.type() == TYPE_FLOAT || a.type() == TYPE_PERCENT) && k == n) {
        from_float(&amount, a.f(), true);
    } else {
        fire_bad_make(spec);
    }
    u128 m = magnitude(&amount);
    if (k < n) {
        const Cell& f = items[k++];
        // make money! [USD 12 34] adds 34 units to 1200000, giving USD$12.00034; fractions outside
        // 0 .. 99999 are refused.
        if (f.type() != TYPE_INTEGER || f.i1() < 0 || f.i1() > 99999) fire_bad_make(spec);
        m += static_cast<u128>(f.i1());
    }
    if (k != n) fire_bad_make(spec);
    // The sign of the amount as given: make money! [-0 5] has none to give.
    bool negative = get_sign(&amount);
    Cell out;
    out.header = 0;
    make_amount(&out, negative, currency, m);
    *proto = out;
    return proto;
}

// ---- Path access and pick ----

// 1 for the currency code, 2 for the amount, 0 for another element.
static int part_of(const Cell* element) {
    // Elements named code or amount; part_named gets the two names in that order.
    static const symbol::Known* const names[] = {&sym_code, &sym_amount};
    return symbol::part_named(element, names, 2);
}

static Cell* part_value(const Cell* value, int part, Cell* out) {
    Cell v = *value;
    // The amount part is the same value with its currency removed.
    if (part == 2) {
        set_currency(&v, 0);
        *out = v;
        return out;
    }
    int index = currency_of(&v);
    // A value without a currency, or whose code is empty, answers none.
    if (!index || currency_code(index).empty()) return set_cell(out, TYPE_NONE);
    Cell w;
    currency_word(&w, index);
    *out = w;
    return out;
}

// Setting through a path always raises bad-path-set; the error names the whole path when there is
// one, else the value.
static Cell* eval_path(PathStep& step, Cell* out) {
    int part = part_of(step.element);
    Cell path, element = *step.element;
    if (step.path)
        path = *step.path;
    else
        path = *step.value;
    if (step.store) fire(err::script::bad_path_set, &path, &element);
    if (!part) fire(err::script::invalid_path, &path, &element);
    return part_value(step.value, part, out);
}

static void pick(const int32_t*) {
    Cell* v = stack::arguments;
    int part = part_of(v + 1);
    // An element other than code or amount raises out-of-range.
    if (!part) {
        Cell i = v[1];
        fire(err::script::out_of_range, &i);
    }
    Cell out;
    part_value(v, part, &out);
    *stack::arguments = out;
    stack::keep();
}

// ---- random ----

// The digits from the first significant one on: while the result still equals the value so far,
// a digit d becomes 0 .. d, where d itself stands only one time in 1000 (so the result rarely
// equals the value); after the first smaller digit the rest are free. Sign and currency stay.
void random(const int32_t* refs) {
    // /seed seeds from the value's data and sign bit and answers unset.
    Cell* v = stack::arguments;
    if (refs[0] >= 0) {
        random_::seed(v->data1 ^ v->data2 ^ v->data3 ^ (v->header & sign_flag));
        set_cell(v, TYPE_UNSET);
        return;
    }
    bool secure = refs[1] >= 0;
    int i = 1;
    while (i <= kDigits && get_digit(v, i) == 0) i++;
    bool bounded = true;
    for (; i <= kDigits; i++) {
        int d = get_digit(v, i);
        int r;
        if (!bounded) {
            r = random_::int_(secure, 10) - 1;
        } else if (d == 0) {
            r = 0;  // nothing below it to draw
        } else {
            // int_(secure, n) - 1 is taken as a draw of 0 .. n - 1. For $5, the units digit
            // becomes 0 .. 4 (5 only when the extra draw hits, one time in 1000); below 5, the
            // decimals are drawn freely, giving for example $3.71824.
            do r = random_::int_(secure, d + 1) - 1;
            while (r == d && random_::int_(secure, 1000) != 1);
            bounded = r == d;
        }
        set_digit(v, i, r);
    }
    // A result of zero loses its sign, as make_amount would do.
    if (zero_q(v)) set_sign(v, false);
}

// Registers the actions of money! under TYPE_MONEY with the name "money!".
void init() {
    datatype::Row row;
    row.set(ACT_MAKE, make)
        .set(ACT_RANDOM, random)
        .set(ACT_TO, to)
        .set(ACT_FORM, form)
        .set(ACT_MOLD, mold)
        .set(ACT_EVAL_PATH, eval_path)
        .set(ACT_COMPARE, compare)
        .set(ACT_ABSOLUTE, absolute)
        .set(ACT_ADD, add)
        .set(ACT_DIVIDE, divide)
        .set(ACT_MULTIPLY, multiply)
        .set(ACT_NEGATE, negate)
        .set(ACT_REMAINDER, remainder)
        .set(ACT_ROUND, round)
        .set(ACT_SUBTRACT, subtract)
        .set(ACT_EVEN_Q, even_q)
        .set(ACT_ODD_Q, odd_q)
        .set(ACT_PICK, pick);
    datatype::register_row(TYPE_MONEY, 0, "money!", row);
}

}  // namespace money
