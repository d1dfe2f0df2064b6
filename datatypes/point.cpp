/*
 * Implements the point2D! and point3D! datatypes, cells holding two or three single-precision
 * coordinates read and written through coord, set_coord and word_of. Construction and conversion
 * (make) accept numbers, blocks, pairs, points and strings. Arithmetic, rounding, negation,
 * reversal, random, pick and path access all rewrite the argument cell at stack::arguments in
 * place. Form and mold print each coordinate as the shortest digits that load back to the same
 * float. Point3D reuses point2D's shared routines and action row, and substitutes only its own
 * random, form, mold and compare.
 */
#include "datatypes/point.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "datatypes/block.h"
#include "datatypes/datatype.h"
#include "datatypes/number.h"
#include "datatypes/pair.h"
#include "datatypes/float.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "runtime/fire.h"
#include "runtime/dtoa.h"
#include "runtime/hashtable.h"
#include "services/random.h"
#include "runtime/stack.h"

namespace point2D {

// Whether the text of a float's magnitude loads back as that float: the loader reads a double
// and rounds it to single precision, a double past the largest float by half a step or more
// being an infinity.
static bool reads_back(const char* first, const char* last, float magnitude) {
    int left = 0;
    double d = dtoa::strtod(first, last, 0, &left);
    // A double above the largest float is decided here rather than by the cast below: only the
    // largest float itself can match, and only while the double stays under the bound at which it
    // would read as an infinity.
    if (d > double(std::numeric_limits<float>::max()))
        return magnitude == std::numeric_limits<float>::max() && d < 3.4028235677973366e38;
    return static_cast<float>(d) == magnitude;
}

// A coordinate: the shortest digits that read back to the same 32-bit float, in fixed notation
// from 1e-4 to below 1e7 and as d.ddde<exp> outside; a whole number ends in ".0", and both zeros
// are "0.0". Infinities and NaN: "1.#INF", "-1.#INF", "1.#NaN".
static std::string coordinate_text(float v) {
    if (std::isnan(v)) return "1.#NaN";
    if (std::isinf(v)) return v < 0 ? "-1.#INF" : "1.#INF";
    // Both +0 and -0 take this branch, so a negative zero is printed without its sign.
    if (v == 0) return "0.0";
    char buf[64];
    const float magnitude = std::fabs(v);
    // With no precision, scientific to_chars yields the shortest digits that round-trip as a
    // float, for example 0.1f as "1e-01".
    std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
    // The loader reads a double and rounds that to single precision. A few shortest texts lie
    // so near the midpoint to a neighbour that their double is the midpoint and rounds to the
    // neighbour (7.038531e-26): they get more digits, and nine always read back.
    int digits = 0;
    // Counts significant digits before the exponent, skipping the point: "1.25e+00" counts 3.
    for (const char* q = buf; q < r.ptr && *q != 'e'; q++) digits += *q != '.';
    // The precision argument counts digits after the point, so passing the current count asks for
    // one more significant digit each round: from 3 digits the call writes 4. The loop stops at
    // the latest once 9 significant digits are written.
    while (digits < 9 && !reads_back(buf, r.ptr, magnitude))
        r = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, digits++);
    *r.ptr = 0;
    std::string mant;
    const char* p = buf;
    // Keeps only the mantissa digits and drops trailing zeros: "1.500e+03" becomes "15" with exp10
    // 3.
    for (; *p && *p != 'e'; p++)
        if (*p != '.') mant.push_back(*p);
    while (mant.size() > 1 && mant.back() == '0') mant.pop_back();
    int exp10 = std::atoi(p + 1);
    int n = static_cast<int>(mant.size());
    std::string out;
    if (std::signbit(v)) out.push_back('-');
    // Outside fixed range, one digit, a point, then the rest: mantissa "15" with exp10 7 gives
    // "1.5e7"; a lone digit gets ".0", as in "1.0e7".
    if (exp10 < -4 || exp10 >= 7) {
        out.push_back(mant[0]);
        out.push_back('.');
        out.append(n > 1 ? mant.substr(1) : std::string("0"));
        out.push_back('e');
        out.append(std::to_string(exp10));
    } else if (exp10 >= 0) {
        // The point falls inside the digits: mantissa "12345" with exp10 2 gives "123.45".
        if (n > exp10 + 1) {
            out.append(mant, 0, size_t(exp10) + 1);
            out.push_back('.');
            out.append(mant, size_t(exp10) + 1, std::string::npos);
        } else {
            // A whole number is padded with zeros: mantissa "15" with exp10 3 gives "1500.0".
            out.append(mant);
            out.append(size_t(exp10 + 1 - n), '0');
            out.append(".0");
        }
    } else {
        // Below one, zeros after the point: mantissa "15" with exp10 -3 gives "0.0015".
        out.append("0.");
        out.append(size_t(-exp10 - 1), '0');
        out.append(mant);
    }
    return out;
}


Cell* make_at(Cell* c, float x, float y) {
    // Flag bits outside the type mask survive; data3 is cleared so the cell keeps no bits from
    // what it held before.
    c->header = (c->header & ~cell_flag::type_mask) | TYPE_POINT2D;
    set_coord(c, 0, x);
    set_coord(c, 1, y);
    c->data3 = 0;
    return c;
}

Cell* make_in(Node block, float x, float y) { return make_at(block::alloc_tail(block), x, y); }

Cell* push(float x, float y) {
    Cell* c = stack::push_cell();
    // The fresh stack cell's header is cleared first, because make_at keeps its non-type bits.
    c->header = 0;
    return make_at(c, x, y);
}

float number_to_float(const Cell* number) {
    // A percent! is read through f() like a float!; a large integer loses precision when narrowed
    // to float.
    return number->type() == TYPE_INTEGER ? static_cast<float>(number->i1()) : static_cast<float>(number->f());
}

// The numbers a coordinate is made of: a percent! gives its fraction, as a float! would.
static bool number_q(const Cell* v) {
    return v->type() == TYPE_INTEGER || v->type() == TYPE_FLOAT || v->type() == TYPE_PERCENT;
}

static int count_of(const Cell* point) { return point->type() == TYPE_POINT3D ? 3 : 2; }

// The coordinates of a and b compare under an operator; n is 2 or 3. Loose equality is the
// single-precision one, relative to the coordinates' magnitude: tiny coordinates stay distinct.
int compare_coords(const Cell* a, const Cell* b, int n, int op) {
    // Equality operators return 0 for equal and 1 otherwise; ordering operators return -1, 0 or 1.
    switch (op) {
        case COMP_EQUAL:
        case COMP_NOT_EQUAL:
        case COMP_EQUAL_FIND:
        case COMP_FIND:
            for (int i = 0; i < n; i++)
                if (!float32::almost_equal_q(coord(a, i), coord(b, i))) return 1;
            return 0;
        case COMP_STRICT_EQUAL:
        case COMP_STRICT_EQUAL_WORD:
            // Plain float ==: a NaN coordinate never matches, and -0 matches 0.
            for (int i = 0; i < n; i++)
                if (!(coord(a, i) == coord(b, i))) return 1;
            return 0;
        case COMP_SAME:
            // Raw bit words: identical NaN bits match, while -0 and 0 differ.
            for (int i = 0; i < n; i++)
                if (word_of(a, i) != word_of(b, i)) return 1;
            return 0;
        // Orders by the first coordinate pair that almost_equal_q rejects: (1, 5) against (1, 2)
        // returns 1.
        default: {
            float d = 0;
            for (int i = 0; i < n; i++) {
                float x = coord(a, i), y = coord(b, i);
                if (float32::almost_equal_q(x, y)) continue;
                d = x - y;
                break;
            }
            return d < 0 ? -1 : (d > 0 ? 1 : 0);
        }
    }
}

int write_coords(const Cell* value, int n, Node buffer, int limit) {
    // Two coordinates produce "(1.5, -2.0)".
    std::string s = "(";
    for (int i = 0; i < n; i++) {
        if (i) s += ", ";
        s += coordinate_text(coord(value, i));
    }
    s += ")";
    string::concatenate_literal_n(buffer, s.data(), s.size());
    // The limit is not enforced here; the remainder comes back and may be negative.
    return limit - static_cast<int>(s.size());
}

int form(const Cell* value, Node buffer, const Cell*, int limit) { return write_coords(value, 2, buffer, limit); }

int mold(const Cell* value, Node buffer, bool, bool, bool, const Cell*, int limit, int) {
    return write_coords(value, 2, buffer, limit);
}

int compare(const Cell* a, const Cell* b, int op) {
    // A pair is compared as a temporary point2D whose coordinates are the pair's values cast to
    // float.
    if (b->type() == TYPE_PAIR) {
        Cell p{};
        make_at(&p, static_cast<float>(pair::x_of(b)), static_cast<float>(pair::y_of(b)));
        return compare_coords(a, &p, 2, op);
    }
    // Any other type returns -2.
    if (b->type() != TYPE_POINT2D) return -2;
    return compare_coords(a, b, 2, op);
}

// Shared by both point types: n is 2 or 3.
void random_coords(int n, const int32_t* refs) {
    Cell* v = stack::arguments;
    // With refs[0] set, the coordinates' raw bits are hashed into the seed and the result becomes
    // unset.
    if (refs[0] >= 0) {
        uint8_t bytes[12];
        for (int i = 0; i < n; i++) std::memcpy(bytes + 4 * i, &word_of(v, i), 4);
        random_::seed(hashtable::murmur3(bytes, uint32_t(n) * 4));
        set_cell(v, TYPE_UNSET);
        return;
    }
    bool secure = refs[1] >= 0;
    for (int i = 0; i < n; i++) {
        float c = coord(v, i);
        // A zero coordinate stays zero; each other coordinate is replaced by float_::random_value
        // of it.
        if (c != 0) set_coord(v, i, static_cast<float>(float_::random_value(c, secure)));
    }
}

void random(const int32_t* refs) { random_coords(2, refs); }


// ---- Actions shared by both point types ----

static void store(Cell* c, int type, const float* xyz) {
    if (type == TYPE_POINT3D)
        point3D::make_at(c, xyz[0], xyz[1], xyz[2]);
    else
        make_at(c, xyz[0], xyz[1]);
}

Cell* make(Cell* proto, Cell* spec, int type) {
    const int n = type == TYPE_POINT3D ? 3 : 2;
    float xyz[3] = {0, 0, 0};
    switch (spec->type()) {
        case TYPE_INTEGER:
        case TYPE_FLOAT:
        // One number fills every coordinate: 3 gives (3.0, 3.0) for point2D!.
        case TYPE_PERCENT: xyz[0] = xyz[1] = xyz[2] = number_to_float(spec); break;
        case TYPE_BLOCK: {
            // The block needs at least n values, each of them a number; later values are ignored,
            // so [1 2 3] gives point2D! (1.0, 2.0).
            bool ok = block::rs_length_q(spec) >= n;
            const Cell* v = block::rs_head(spec);
            for (int i = 0; ok && i < n; i++) {
                if (!number_q(v + i))
                    ok = false;
                else
                    xyz[i] = number_to_float(v + i);
            }
            if (!ok) number::fire_malconstruct(type, spec);
            break;
        }
        case TYPE_PAIR:
            // Only x and y are set, so a point3D! built from a pair has z of 0.
            xyz[0] = static_cast<float>(pair::x_of(spec));
            xyz[1] = static_cast<float>(pair::y_of(spec));
            break;
        case TYPE_POINT2D:
            xyz[0] = coord(spec, 0);
            xyz[1] = coord(spec, 1);
            break;
        case TYPE_POINT3D:
            // A point3D! cannot become a point2D!; a point2D! becomes a point3D! with z of 0
            // through the branch above.
            if (n == 2) number::fire_bad_to_arg(type, spec);
            for (int i = 0; i < 3; i++) xyz[i] = coord(spec, i);
            break;
        case TYPE_STRING: {
            // The text is scanned as a value of the target type, and its coordinates are copied
            // out.
            Cell v = number::scan_as(spec, type);
            for (int i = 0; i < n; i++) xyz[i] = coord(&v, i);
            break;
        }
        default: number::fire_bad_to_arg(type, spec);
    }
    // The header is cleared before store so that make_at carries over no flags from the prototype.
    proto->header = 0;
    store(proto, type, xyz);
    return proto;
}

void do_math(int op) {
    Cell* left = stack::arguments;
    const Cell* right = left + 1;
    // The left point is overwritten with the result, and its type sets the coordinate count.
    const int n = count_of(left);
    float other[3];
    switch (right->type()) {
        // An integer operand applies to every coordinate.
        case TYPE_INTEGER: other[0] = other[1] = other[2] = number_to_float(right); break;
        case TYPE_FLOAT:
        case TYPE_PERCENT: {
            double f = right->f();
            if (op == OP_MUL || op == OP_DIV) {
                // A scalar factor or divisor applies to each coordinate unrounded.
                for (int i = 0; i < n; i++) {
                    double c = coord(left, i);
                    // The product or quotient is formed in double and rounded to float once: (1,
                    // 2) times 0.1 uses the double 0.1, not its float.
                    set_coord(left, i, static_cast<float>(op == OP_MUL ? c * f : c / f));
                }
                stack::keep();
                return;
            }
            // For add, subtract and remainder the scalar is rounded to float first and then
            // applied to each coordinate.
            other[0] = other[1] = other[2] = static_cast<float>(f);
            break;
        }
        case TYPE_PAIR:
            // A pair pairs only with a point2D!.
            if (n != 2) number::fire_invalid_type(right);
            other[0] = static_cast<float>(pair::x_of(right));
            other[1] = static_cast<float>(pair::y_of(right));
            break;
        case TYPE_POINT2D:
        case TYPE_POINT3D:
            // Points combine only with points of the same type.
            if (right->type() != left->type()) number::fire_invalid_type(right);
            for (int i = 0; i < n; i++) other[i] = coord(right, i);
            break;
        default: number::fire_invalid_type(right);
    }
    for (int i = 0; i < n; i++)
        set_coord(left, i, static_cast<float>(float_::do_math_op(coord(left, i), other[i], op)));
    stack::keep();
}

static void add(const int32_t*) { do_math(OP_ADD); }
static void subtract(const int32_t*) { do_math(OP_SUB); }
static void multiply(const int32_t*) { do_math(OP_MUL); }
static void divide(const int32_t*) { do_math(OP_DIV); }
static void remainder(const int32_t*) { do_math(OP_REM); }

void negate(const int32_t*) {
    Cell* v = stack::arguments;
    for (int i = 0, n = count_of(v); i < n; i++) set_coord(v, i, -coord(v, i));
}

void absolute(const int32_t*) {
    Cell* v = stack::arguments;
    for (int i = 0, n = count_of(v); i < n; i++) set_coord(v, i, std::fabs(coord(v, i)));
}

// point2D! swaps x and y, point3D! x and z.
void reverse(const int32_t*) {
    Cell* v = stack::arguments;
    // last is 1 or 2, so a point3D! keeps its y in place.
    int last = count_of(v) - 1;
    float first = coord(v, 0);
    set_coord(v, 0, coord(v, last));
    set_coord(v, last, first);
}

void round(const int32_t* refs) {
    Cell* v = stack::arguments;
    const int n = count_of(v);
    // refs[0], when set, is the scale argument's offset from stack::arguments; without it every
    // scale is 1.
    const Cell* scale = refs[0] >= 0 ? stack::arguments + refs[0] : nullptr;
    double s[3] = {1.0, 1.0, 1.0};
    if (scale) {
        switch (scale->type()) {
            case TYPE_MONEY: number::fire_not_related_call(TYPE_MONEY);
            // Scales are taken as magnitudes, so a negative scale rounds like its positive
            // counterpart.
            case TYPE_INTEGER: s[0] = s[1] = s[2] = std::fabs(double(scale->i1())); break;
            case TYPE_FLOAT:
            case TYPE_PERCENT:
            case TYPE_TIME: s[0] = s[1] = s[2] = std::fabs(scale->f()); break;
            case TYPE_PAIR:
                if (n != 2) number::fire_expect_arg_named(scale, "scale");
                s[0] = std::fabs(double(pair::x_of(scale)));
                s[1] = std::fabs(double(pair::y_of(scale)));
                break;
            case TYPE_POINT2D:
            case TYPE_POINT3D:
                // Each coordinate by the scale's matching one, so the scale has the same count.
                if (scale->type() != v->type()) number::fire_expect_arg_named(scale, "scale");
                for (int i = 0; i < n; i++) s[i] = std::fabs(double(coord(scale, i)));
                break;
            default: number::fire_expect_arg_named(scale, "scale");
        }
    }
    float_::RoundMode mode = float_::round_mode(refs);
    float r[3];
    // Each coordinate is rounded to its own scale under the mode that float_::round_mode reads
    // from the refinements.
    for (int i = 0; i < n; i++) r[i] = static_cast<float>(float_::round_to(coord(v, i), s[i], mode));
    for (int i = 0; i < n; i++) set_coord(v, i, r[i]);
}

static const symbol::Known sym_x("x"), sym_y("y"), sym_z("z");

// The coordinate (1 .. n) that an index or a coordinate word names; 0 for none.
static int coordinate_of(const Cell* element, int n) {
    // The names are ordered so that x is 1, y is 2 and z is 3; n of 2 leaves z unnamed for a
    // point2D!.
    static const symbol::Known* const names[] = {&sym_x, &sym_y, &sym_z};
    return symbol::part_named(element, names, n);
}

void pick(const int32_t*) {
    Cell* v = stack::arguments;
    const Cell* index = v + 1;
    int k = coordinate_of(index, count_of(v));
    // A word naming no coordinate raises cannot-use together with the point; any other unmatched
    // index raises out-of-range.
    if (!k) {
        Cell i = *index;
        if (i.type() == TYPE_WORD) {
            Cell p = *v;
            fire(err::script::cannot_use, &i, &p);
        }
        fire(err::script::out_of_range, &i);
    }
    // The point's cell is overwritten with the chosen coordinate as a float!.
    float_::make_at(v, coord(v, k - 1));
    stack::keep();
}

Cell* eval_path(PathStep& step, Cell* out) {
    Cell* v = step.value;
    int k = coordinate_of(step.element, count_of(v));
    if (!k) {
        Cell p = step.path ? *step.path : *v, e = *step.element;
        fire(err::script::invalid_path, &p, &e);
    }
    // A read hands back the coordinate as a float!; a write happens only when step.store is set.
    if (!step.store) return float_::make_at(out, coord(v, k - 1));
    const Cell* value = step.store;
    // Only integer!, float! and percent! can be stored into a coordinate.
    if (!number_q(value)) number::fire_invalid_type(value);
    // The change is made in the cell given; the path walk stores the point back where it was
    // read from, and that place's owner hears of it there.
    set_coord(v, k - 1, number_to_float(value));
    *out = *value;
    return out;
}

// Holds the actions both point types share; each type's init adds random, form, mold and compare
// before registering.
static datatype::Row action_row() {
    datatype::Row row;
    row.set(ACT_MAKE, make)
        .set(ACT_TO, make)
        .set(ACT_EVAL_PATH, eval_path)
        .set(ACT_ABSOLUTE, absolute)
        .set(ACT_ADD, add)
        .set(ACT_DIVIDE, divide)
        .set(ACT_MULTIPLY, multiply)
        .set(ACT_NEGATE, negate)
        .set(ACT_REMAINDER, remainder)
        .set(ACT_ROUND, round)
        .set(ACT_SUBTRACT, subtract)
        .set(ACT_PICK, pick)
        .set(ACT_REVERSE, reverse);
    return row;
}

void init() {
    datatype::Row row = action_row();
    row.set(ACT_RANDOM, random).set(ACT_FORM, form).set(ACT_MOLD, mold).set(ACT_COMPARE, compare);
    // Registered with 0 as its parent, so every action it has comes from this row.
    datatype::register_row(TYPE_POINT2D, 0, "point2D!", row);
}

}  // namespace point2D

namespace point3D {

Cell* make_at(Cell* c, float x, float y, float z) {
    c->header = (c->header & ~cell_flag::type_mask) | TYPE_POINT3D;
    point2D::set_coord(c, 0, x);
    point2D::set_coord(c, 1, y);
    point2D::set_coord(c, 2, z);
    return c;
}

Cell* make_in(Node block, float x, float y, float z) { return make_at(block::alloc_tail(block), x, y, z); }

Cell* push(float x, float y, float z) {
    Cell* c = stack::push_cell();
    c->header = 0;
    return make_at(c, x, y, z);
}

int form(const Cell* value, Node buffer, const Cell*, int limit) { return point2D::write_coords(value, 3, buffer, limit); }

int mold(const Cell* value, Node buffer, bool, bool, bool, const Cell*, int limit, int) {
    return point2D::write_coords(value, 3, buffer, limit);
}

int compare(const Cell* a, const Cell* b, int op) {
    // A point3D! compares only with another point3D!; pairs and point2D! values give -2.
    if (b->type() != TYPE_POINT3D) return -2;
    return point2D::compare_coords(a, b, 3, op);
}

void random(const int32_t* refs) { point2D::random_coords(3, refs); }

void init() {
    // Starts from the shared row and overrides the four actions that depend on three coordinates.
    datatype::Row row = point2D::action_row();
    row.set(ACT_RANDOM, random).set(ACT_FORM, form).set(ACT_MOLD, mold).set(ACT_COMPARE, compare);
    datatype::register_row(TYPE_POINT3D, 0, "point3D!", row);
}

}  // namespace point3D
