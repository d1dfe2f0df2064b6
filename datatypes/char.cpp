/*
 * Implements char! values. The helpers make char cells in a given cell, at a block's tail, on the
 * stack or in the first argument cell. `do_math` takes its two operands from `stack::arguments`,
 * computes in 64 bits, range-checks the result against `kMax`, writes it into the left cell's
 * `data1` and keeps that cell as the result. `init` registers the actions on a row whose parent is
 * integer!, with four actions listed for inheritance.
 */
#include "datatypes/char.h"

#include <cmath>
#include <cstring>

#include "datatypes/block.h"
#include "datatypes/datatype.h"
#include "datatypes/number.h"
#include "datatypes/string.h"
#include "runtime/fire.h"
#include "runtime/runtime.h"
#include "runtime/unicode.h"
#include "runtime/stack.h"

namespace char_ {

Cell* make_at(Cell* c, int32_t cp) { return set_cell(c, TYPE_CHAR, static_cast<uint32_t>(cp)); }
// The returned cell lies in the block's buffer, so it is valid only until the next allocation.
Cell* make_in(Node block, int32_t cp) { return make_at(block::alloc_tail(block), cp); }
Cell* push(int32_t cp) { return make_at(stack::push_cell(), cp); }
Cell* box(int32_t cp) { return make_at(stack::arguments, cp); }

void do_math(int op) {
    Cell* left = stack::arguments;
    const Cell* right = left + 1;
    int64_t b;
    // char! and integer! operands are read as they are. A float! must fit an int32 or math
    // overflow is raised. A vector! hands the whole operation to vector math and keeps that
    // result. Any other type raises invalid type.
    switch (right->type()) {
        case TYPE_CHAR:
        case TYPE_INTEGER: b = right->i1(); break;
        case TYPE_FLOAT: {
            int32_t n;
            if (!number::to_int32(right->f(), &n)) fire(err::math::overflow);
            b = n;
            break;
        }
        case TYPE_VECTOR:
            if (!number::run_type_math(TYPE_VECTOR, op)) number::fire_invalid_type(right);
            stack::keep();
            return;
        default: number::fire_invalid_type(right);
    }
    int64_t a = left->i1();
    int64_t v;
    switch (op) {
        case OP_ADD: v = a + b; break;
        case OP_SUB: v = a - b; break;
        case OP_MUL: v = a * b; break;
        case OP_DIV:
            if (b == 0) fire(err::math::zero_divide);
            v = a / b;
            break;
        case OP_REM:
            if (b == 0) fire(err::math::zero_divide);
            v = a % b;
            break;
        // The bitwise operators work on the low 32 bits and read the result back as signed. For
        // example, `#"a"` OR -1 gives 0xFFFFFFFF, which is -1, and the range check then raises
        // overflow.
        case OP_OR: v = static_cast<int32_t>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b)); break;
        case OP_AND: v = static_cast<int32_t>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b)); break;
        case OP_XOR: v = static_cast<int32_t>(static_cast<uint32_t>(a) ^ static_cast<uint32_t>(b)); break;
        // An operator outside the eight handled here ends the runtime with code 101.
        default: runtime::quit(101, KEL_CALLER_ADDRESS());
    }
    // Only 0 through `kMax` are code points. For example, `#"a"` (97) minus 98 gives -1, which
    // raises math overflow.
    if (v < 0 || v > kMax) fire(err::math::overflow);
    left->data1 = static_cast<uint32_t>(v);
    stack::keep();
}

void add(const int32_t*) { do_math(OP_ADD); }
void subtract(const int32_t*) { do_math(OP_SUB); }
void multiply(const int32_t*) { do_math(OP_MUL); }
void divide(const int32_t*) { do_math(OP_DIV); }
void remainder(const int32_t*) { do_math(OP_REM); }
void and_(const int32_t*) { do_math(OP_AND); }
void or_(const int32_t*) { do_math(OP_OR); }
void xor_(const int32_t*) { do_math(OP_XOR); }

// A char! equals an integer! of the same number, but only under the tolerant operators.
int compare(const Cell* a, const Cell* b, int op) {
    // Under same-type operators any non-char compares as unequal (1). Types other than char! and
    // integer! answer -2. Otherwise the result is -1, 0 or 1, taken from two comparisons so no
    // subtraction can overflow.
    if (same_type_op(op) && b->type() != TYPE_CHAR) return 1;
    if (b->type() != TYPE_CHAR && b->type() != TYPE_INTEGER) return -2;
    int32_t x = a->i1(), y = b->i1();
    return (x > y) - (x < y);
}

// Values outside 0 through `kMax` raise out-of-range, naming the original spec.
static Cell* checked(Cell* proto, const Cell* spec, int64_t cp) {
    if (cp < 0 || cp > kMax) fire(err::script::out_of_range, spec);
    return make_at(proto, static_cast<int32_t>(cp));
}

// The first UTF-8 character at a binary's head, through the checked decoder; a sequence cut
// by the end of the binary raises access invalid-utf8 with its bytes as well.
static int32_t first_utf8_char(const Cell* bin) {
    SeriesBuf* s = memory::nodes[bin->node()];
    int64_t from = bin->index() > 0 ? bin->index() : 0;
    int64_t left = int64_t(s->length()) - from;
    // The decoder is offered at most four bytes, or fewer near the tail. With two bytes left,
    // `avail` is 2.
    int32_t avail = left < 4 ? static_cast<int32_t>(left) : 4;
    int32_t cp = unicode::decode_utf8_checked(s->at_head() + from, &avail);
    if (cp < 0) unicode::fire_invalid_utf8(s->at_head() + from, avail);
    return cp;
}

// Serves both make and to. Text gives its first character at the clamped index. Empty text, a
// binary at or past its tail, and any unlisted type all raise bad to-arg.
Cell* make(Cell* proto, Cell* spec, int) {
    switch (spec->type()) {
        case TYPE_STRING:
        case TYPE_FILE:
        case TYPE_URL:
        case TYPE_TAG:
        case TYPE_EMAIL:
        case TYPE_REF: {
            Cell text = *spec;
            uint32_t head = string::rs_head(&text);  // clamps the index into the text
            if (string::rs_length_q(&text) <= 0) number::fire_bad_to_arg(TYPE_CHAR, spec);
            SeriesBuf* s = memory::nodes[text.node()];
            return make_at(proto, static_cast<int32_t>(string::get_char(s->data() + head, s->unit())));
        }
        case TYPE_CHAR:
        case TYPE_INTEGER: return checked(proto, spec, spec->i1());
        case TYPE_FLOAT:
        case TYPE_PERCENT: {
            // Truncation is toward zero: 65.9 becomes 65, and -0.5 becomes -0.0, which passes as
            // 0. A NaN fails both comparisons, so the negated test raises out-of-range.
            double x = std::trunc(spec->f());
            if (!(x >= 0.0 && x <= double(kMax))) fire(err::script::out_of_range, spec);
            return make_at(proto, static_cast<int32_t>(x));
        }
        case TYPE_BINARY: {
            SeriesBuf* s = memory::nodes[spec->node()];
            if (int64_t(s->length()) <= int64_t(spec->index() > 0 ? spec->index() : 0)) number::fire_bad_to_arg(TYPE_CHAR, spec);
            return make_at(proto, first_utf8_char(spec));
        }
        default: number::fire_bad_to_arg(TYPE_CHAR, spec);
    }
}

int form(const Cell* value, Node buffer, const Cell*, int limit) {
    // The budget drops by one cell per character.
    string::append_char(buffer, value->data1);
    return limit - 1;
}

// The budget drops by 4 whatever escape `mold_char` writes.
int mold(const Cell* value, Node buffer, bool, bool all, bool, const Cell*, int limit, int) {
    string::concatenate_literal(buffer, "#\"");
    string::mold_char(buffer, value->data1, 253, all);
    string::concatenate_literal(buffer, "\"");
    return limit - 4;
}

void init() {
    datatype::Row row;
    row.set(ACT_MAKE, make)
        .set(ACT_TO, make)
        .set(ACT_FORM, form)
        .set(ACT_MOLD, mold)
        .set(ACT_COMPARE, compare)
        .set(ACT_ADD, add)
        .set(ACT_DIVIDE, divide)
        .set(ACT_MULTIPLY, multiply)
        .set(ACT_REMAINDER, remainder)
        .set(ACT_SUBTRACT, subtract)
        .set(ACT_AND_T, and_)
        .set(ACT_OR_T, or_)
        .set(ACT_XOR_T, xor_)
        .inherit({ACT_RANDOM, ACT_ABSOLUTE, ACT_EVEN_Q, ACT_ODD_Q});
    // The parent given here, integer!, is the row the listed inherited actions come from.
    datatype::register_row(TYPE_CHAR, TYPE_INTEGER, "char!", row);
}

}  // namespace char_
