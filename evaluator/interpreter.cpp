#include "evaluator/interpreter.h"

#include <algorithm>
#include <new>
#include <optional>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/date.h"
#include "datatypes/datatype.h"
#include "datatypes/error.h"
#include "datatypes/function.h"
#include "datatypes/native.h"
#include "datatypes/object.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "evaluator/actions.h"
#include "evaluator/natives.h"
#include "evaluator/natives_control.h"
#include "runtime/collector.h"
#include "runtime/cycles.h"
#include "runtime/root.h"
#include "runtime/fire.h"
#include "runtime/platform.h"
#include "runtime/runtime.h"
#include "runtime/stack.h"

namespace interpreter {

bool tracing = false;
bool trace_active = false;
// The switch is off only because the environment's own code runs (it reports nothing, as
// compiled code): a block of the script's, which that code evaluates, reports again.
static bool env_muted = false;
uint32_t trace_mask = 0x1FFFF;
Cell current_block;

// Puts back the caller's current block however the evaluation ends: a return, break or throw
// that unwinds through a block must not leave later errors of the caller's expression telling
// the inner block as their position. The hot block evaluation restores it on its normal way out
// only (a guard there costs every call); the places that stop an unwinding and go on with the
// caller's expression (a native's return, a function's return) put it back themselves.
struct KeepCurrentBlock {
    Cell saved = current_block;
    ~KeepCurrentBlock() { current_block = saved; }
};

// The block call_with makes to hand its argument values to a call: no code of anyone's, so its
// events are not reported (the call itself is, by call_function's call and return).
static const Cell* given_args = nullptr;
static Node callback_holder = 0;  // a block holding the trace callback (cell 0)
static int32_t callback_locals = 0;
static int32_t sym_set_path = 0, sym_system = 0, sym_system_global = 0, sym_interp_callback = 0, sym_return = 0;
static int32_t event_symbols[16];

// ---- Helpers ----

static inline SeriesBuf* code_buf(const Cell* code) { return memory::nodes[code->node()]; }
static inline int32_t tail_of(const Cell* code) { return static_cast<int32_t>((code_buf(code)->tail - code_buf(code)->head) >> 4); }
static inline Cell* cell_at(const Cell* code, int32_t pos) { return cells_head(code_buf(code)) + pos; }

static void anon_name(Cell* out) { set_cell(out, TYPE_WORD, context::global_node, stack::anon_symbol, static_cast<uint32_t>(-1)); }

[[noreturn]] static void fire_copy(ErrorId id, const Cell* a, const Cell* b = nullptr, const Cell* c = nullptr) {
    Cell x, y, z;
    if (a) x = *a;
    if (b) y = *b;
    if (c) z = *c;
    fire(id, a ? &x : nullptr, b ? &y : nullptr, c ? &z : nullptr);
}

static inline void place(const Cell* value, bool push) {
    if (push)
        stack::push(value);
    else
        stack::set_last_drop(value);
}

// The push event for the value just placed from the code at pos (traced evaluation only): the
// tracer learns of each argument and result this way.
[[gnu::noinline]] static void fire_placed(const Cell* code, int32_t pos, bool push) {
    Cell v = push ? *(stack::top - 1) : *stack::arguments;
    fire_event(EV_PUSH, code, pos, nullptr, &v);
}

// Cells of a cell series, without a division by the unit.
static inline uint32_t cell_count(const SeriesBuf* b) { return (b->tail - b->head) >> 4; }

// Word lookup on the hot path: the slot of a bound, resolved word whose index lies inside its
// context; everything else (unresolved, unbound, out of range) takes the checked lookup, which
// raises the error. A word of a function's context is answered when its slot lies below the data
// stack's top, which every word of a running call's frame does (the frame has a cell per word):
// no word of such a context has an index past its word list (binding finds it there, a loaded
// binary is checked against it, and the list never loses a word), so this costs one compare
// instead of reading the list's length.
[[gnu::always_inline]] static inline Cell* bound_slot(const Cell* w) {
    Node ctx = w->data1;
    uint32_t index = w->data3;
    if (ctx && index < 0x80000000u) {
        Cell* c = context::cell_of(ctx);
        if (!c->data2) return nullptr;
        if (!(c->header & context::on_stack)) {
            // Compared in bytes: the offset is the one the slot's address needs.
            SeriesBuf* values = memory::nodes[c->data2];
            uint64_t offset = uint64_t(index) << 4;
            if (offset < values->used_bytes()) return reinterpret_cast<Cell*>(values->at_head() + offset);
        } else {
            Cell* slot = stack::bottom + (c->data2 - 1) + index;
            if (slot < stack::top) return slot;
        }
    }
    return nullptr;
}

bool set_plain(const Cell* word, const Cell* value) {
    Cell* slot = bound_slot(word);
    if (!slot || context::kind_of(word->data1) == context::KIND_OBJECT) return false;
    *slot = *value;
    return true;
}

// The op! that a word in code stands for when it can act as an infix operator: a word of a
// context that keeps its values in a series of its own (a function's locals never supply one).
[[gnu::always_inline]] static inline Cell* infix_op(const Cell* w) {
    if (w->type() != TYPE_WORD) return nullptr;
    Node ctx = w->data1;
    uint32_t index = w->data3;
    if (!ctx || index >= 0x80000000u) return nullptr;
    Cell* c = context::cell_of(ctx);
    if ((c->header & context::on_stack) || !c->data2) return nullptr;
    // In bytes, as bound_slot compares.
    SeriesBuf* values = memory::nodes[c->data2];
    uint64_t offset = uint64_t(index) << 4;
    if (offset >= values->used_bytes()) return nullptr;
    Cell* v = reinterpret_cast<Cell*>(values->at_head() + offset);
    return v->type() == TYPE_OP ? v : nullptr;
}

// The value of code that evaluates to itself or to a word's plain value, with nothing to call
// and nothing to raise: a literal (not a word, path, paren, function or issue) or a bound word
// holding such data. Null for everything else.
// Whether a word's or a field's value is plain data: none of the values that a word calls or
// that raise when read (unset).
[[gnu::always_inline]] static inline bool plain_data(const Cell* v) {
    switch (v->type()) {
        case TYPE_UNSET:
        case TYPE_OP:
        case TYPE_FUNCTION:
        case TYPE_ROUTINE:
        case TYPE_NATIVE:
        case TYPE_ACTION: return false;
        default: return true;
    }
}

// Always inlined: gcc otherwise calls it out of line from the frameless loop code whenever the
// evaluator grows a little (25 instructions a counting step when calls by a path became checked).
[[gnu::always_inline]] static inline const Cell* plain_value(const Cell* c) {
    switch (c->type()) {
        case TYPE_WORD: {
            const Cell* v = bound_slot(c);
            return v && plain_data(v) ? v : nullptr;
        }
        case TYPE_SET_WORD:
        case TYPE_GET_WORD:
        case TYPE_LIT_WORD:
        case TYPE_PATH:
        case TYPE_SET_PATH:
        case TYPE_GET_PATH:
        case TYPE_LIT_PATH:
        case TYPE_PAREN:
        case TYPE_OP:
        case TYPE_FUNCTION:
        case TYPE_ROUTINE:
        case TYPE_NATIVE:
        case TYPE_ACTION:
        case TYPE_ISSUE: return nullptr;
        default: return c;
    }
}

// The field a two-step path `word/word` names in the object its first word holds, found as the
// object's path step finds it: its context, index and handler information, and the addresses of
// its value and of its word in the word list (valid until the next allocation). False whenever
// the step would do anything else (an unbound word, no such field) or the path is any other.
struct FieldRef {
    Cell* value;
    Cell* word;
    Node ctx;
    int32_t index;
    uint32_t handlers;
};

// The field word e names in the object hv, as the object's path step finds it. Each buffer is
// looked up once. The slot the element's symbol was last found at is tried first: a path run over
// many objects of one shape (its word is bound elsewhere, usually the global context) then costs
// one comparison of that slot's word, a mismatch or a case variant taking the object's own
// lookup, which folds case. Any slot whose word holds the symbol is that lookup's answer, since
// an object's word list holds one word per case family.
[[gnu::always_inline]] static inline bool object_field_in(const Cell* hv, const Cell* e, FieldRef* f) {
    if (datatype::slot(TYPE_OBJECT, ACT_EVAL_PATH) != reinterpret_cast<void*>(&object::eval_path)) return false;
    Node ctx = hv->data1;
    f->handlers = hv->data3;
    const Cell* cc = cells_of(memory::nodes[ctx]);  // context::cell_of, which gcc may leave out of line
    if ((cc->header & context::on_stack) || !cc->data2) return false;
    SeriesBuf* list = memory::nodes[cc->data3];
    Cell* words = cells_head(list);
    int32_t sym = e->i2();
    uint32_t index = static_cast<uint32_t>(context::slot_hints[static_cast<uint32_t>(sym) & (context::slot_hint_count - 1)]);
    if (index >= cell_count(list) || words[index].i2() != sym) [[unlikely]] {
        int32_t found = object::field_slot(ctx, e);
        if (found < 0) return false;
        index = static_cast<uint32_t>(found);
    }
    SeriesBuf* values = memory::nodes[cc->data2];
    uint64_t offset = uint64_t(index) << 4;
    if (offset >= values->used_bytes()) return false;
    f->value = reinterpret_cast<Cell*>(values->at_head() + offset);
    f->word = words + index;
    f->ctx = ctx;
    f->index = static_cast<int32_t>(index);
    return true;
}

[[gnu::always_inline]] static inline bool object_field_at(const Cell* path, FieldRef* f) {
    SeriesBuf* b = code_buf(path);
    uint32_t pos = path->index() > 0 ? static_cast<uint32_t>(path->index()) : 0;
    if (pos + 2 != cell_count(b)) return false;
    const Cell* head = cells_head(b) + pos;
    const Cell* e = head + 1;
    if (head->type() != TYPE_WORD || e->type() != TYPE_WORD) return false;
    const Cell* hv = bound_slot(head);
    return hv && hv->type() == TYPE_OBJECT && object_field_in(hv, e, f);
}

// Whether a path's first word holds an object: the test before object_path, inline, which a path
// calling a function (the commoner kind in code) passes through cheaply.
static inline bool object_head_q(const Cell* path) {
    SeriesBuf* b = code_buf(path);
    uint32_t pos = path->index() > 0 ? static_cast<uint32_t>(path->index()) : 0;
    if (pos >= cell_count(b)) return false;
    const Cell* head = cells_head(b) + pos;
    if (head->type() != TYPE_WORD) return false;
    const Cell* hv = bound_slot(head);
    return hv && hv->type() == TYPE_OBJECT;
}

// The commonest paths, an object's field by a word read or set (the value to store in the result
// slot), done untraced without the working cells of eval_path's walk (a set goes no further up:
// the object is changed in place): answers false, having done nothing, for anything else the
// object's step would do (raise, answer unset, call a function, tell the object's handler).
[[gnu::noinline]] static bool object_path(const Cell* path, bool set, bool get, bool push) {
    FieldRef f;
    if (!object_field_at(path, &f)) return false;
    if (!set) {
        Cell v = *f.value;
        if (v.type() == TYPE_UNSET || (!get && types::any_function(v.type()) && v.type() != TYPE_OP)) return false;
        place(&v, push);
        return true;
    }
    if (f.handlers) return false;
    // The object's store without handlers, as context::set_in makes it: the field is marked
    // changed and takes the value; nothing allocates or runs.
    Cell value = *stack::arguments;
    f.word->header |= context::word_changed;
    *f.value = value;
    place(&value, push);
    return true;
}

// The cell of a block value hv (any block type) at position e (an integer!) as block!'s path step
// reads it; false when that step would do more.
[[gnu::always_inline]] static inline bool block_cell_at(const Cell* hv, const Cell* e, Cell* out) {
    if (datatype::slot(hv->type(), ACT_EVAL_PATH) != reinterpret_cast<void*>(&block::eval_path)) return false;
    int32_t index = e->i1();
    int64_t p = index > 0 ? int64_t(hv->index()) + index - 1 : int64_t(hv->index()) + index;
    SeriesBuf* values = memory::nodes[hv->node()];
    if (index == 0 || p < 0 || p >= int64_t(cell_count(values))) {
        set_cell(out, TYPE_NONE);
        return true;
    }
    const Cell* v = cells_head(values) + p;
    if (!plain_data(v)) return false;
    *out = *v;
    return true;
}

// A two-step path read as plain data, with nothing called, raised or allocated: an object's field
// by a word holding plain data, or a block's cell by an integer. False, having done nothing, for
// anything else: an argument or operand that takes the full way then.
[[gnu::always_inline]] static inline bool plain_path_in(const Cell* path, Cell* out) {
    SeriesBuf* b = code_buf(path);
    uint32_t pos = path->index() > 0 ? static_cast<uint32_t>(path->index()) : 0;
    if (pos + 2 != cell_count(b)) return false;
    const Cell* head = cells_head(b) + pos;
    const Cell* e = head + 1;
    if (head->type() != TYPE_WORD) return false;
    const Cell* hv = bound_slot(head);
    if (!hv) return false;
    if (hv->type() == TYPE_OBJECT) {
        FieldRef f;
        if (e->type() != TYPE_WORD || !object_field_in(hv, e, &f) || !plain_data(f.value)) return false;
        *out = *f.value;
        return true;
    }
    return e->type() == TYPE_INTEGER && types::any_block(hv->type()) && block_cell_at(hv, e, out);
}

[[gnu::noinline]] static bool plain_path(const Cell* path, Cell* out) { return plain_path_in(path, out); }

constexpr uint32_t kModeShift = 20;
enum FetchMode { FETCH_WORD = 0, FETCH_GET = 1, FETCH_LIT = 2, FETCH_RETURN = 3 };

// Whether an operator's two operands are of the types its first two arguments take: at once for
// one over built-in code; else by its stored cache (none yet: no), since a native! or action!
// made by script may take fewer types, which the shortcuts below must not skip checking.
[[gnu::always_inline]] static inline bool operands_fit(const Cell* fn, const Cell* a, const Cell* b) {
    if (!(fn->header & native::op_checks_operands)) [[likely]]
        return true;
    const Cell* slot = block::node_cell(fn->data3, function::MORE_CACHE);
    if (slot->type() != TYPE_BLOCK) return false;
    SeriesBuf* cache = memory::nodes[slot->node()];
    if (cell_count(cache) < 2) return false;
    const Cell* ts = cells_head(cache);
    for (int i = 0; i < 2; i++)
        if (ts[i].type() != TYPE_TYPESET || ((ts[i].header >> kModeShift) & 3) != FETCH_WORD) return false;
    return typeset_has(ts, a->type()) && typeset_has(ts + 1, b->type());
}

// actions::call_fast for an operator's cell taken as the function it wraps (type), out of line:
// the copy it needs is made only on the way there.
[[gnu::noinline]] static bool call_fast_as(uint8_t type, const Cell* fn, const Cell* a, const Cell* b, Cell* out) {
    // The two-argument calls that reach here most (to, pick) have no shortcut: turned away by
    // number, as call_fast would, before the copy and its call.
    uint32_t number = fn->data1;
    if (type == TYPE_ACTION ? number < ACT_ADD || number > ACT_SUBTRACT : number - 25 >= 7) return false;
    Cell f = *fn;
    f.set_type(type);
    return actions::call_fast(&f, a, b, out);
}

// Integer / for fast_op_as, out of line: its float answer would crowd the inline code that every
// operator on two numbers runs. A zero divisor and -2147483648 / -1 raise: the action's frame
// takes them (false).
[[gnu::noinline]] static bool divide_ints(uint32_t header, int32_t x, int32_t y, Cell* out) {
    if (y == 0 || (y == -1 && x == INT32_MIN)) return false;
    if (x % y != 0) {
        out->header = (header & ~0xFFu) | TYPE_FLOAT;
        out->data1 = 0;
        out->set_f(double(x) / double(y));
        return true;
    }
    out->header = (header & ~0xFFu) | TYPE_INTEGER;
    out->data1 = static_cast<uint32_t>(x / y);
    out->data2 = out->data3 = 0;
    return true;
}

// actions::call_fast with the common case, two integers, answered here without the call: the
// same results (the left operand's cell with its flags, an overflow taking the general path to
// its float!, an inexact quotient a float!, a remainder or quotient that could fail refused). fn is taken as a value of the given type: an
// op! is read in its word's slot as the native or action it wraps, without a retyped copy.
[[gnu::always_inline]] static inline bool fast_op_as(uint8_t type, const Cell* fn, const Cell* a, const Cell* b, Cell* out) {
    if (a->type() != TYPE_INTEGER || b->type() != TYPE_INTEGER) return call_fast_as(type, fn, a, b, out);
    int32_t x = a->i1(), y = b->i1(), v;
    uint32_t number = fn->data1;
    if (type == TYPE_ACTION) {
        switch (number) {
            case ACT_ADD:
                if (__builtin_add_overflow(x, y, &v)) return call_fast_as(type, fn, a, b, out);
                break;
            case ACT_SUBTRACT:
                if (__builtin_sub_overflow(x, y, &v)) return call_fast_as(type, fn, a, b, out);
                break;
            case ACT_MULTIPLY:
                if (__builtin_mul_overflow(x, y, &v)) return call_fast_as(type, fn, a, b, out);
                break;
            case ACT_REMAINDER:
                if (y == 0 || y == -1) return false;
                v = x % y;
                break;
            default:
                // Apart from the four: a fifth case would turn the switch into a jump table, which
                // costs add, subtract and the rest a few instructions each.
                return number == ACT_DIVIDE && divide_ints(a->header, x, y, out);
        }
        out->header = (a->header & ~0xFFu) | TYPE_INTEGER;
        out->data1 = static_cast<uint32_t>(v);
        out->data2 = out->data3 = 0;
        return true;
    }
    if (type != TYPE_NATIVE) return false;
    // Natives 25 to 31 are the comparisons (natives::init asserts it).
    uint32_t k = number - 25;
    if (k >= 7) return false;
    bool r;
    switch (k) {
        case 0:
        case 2: r = x == y; break;
        case 1: r = x != y; break;
        case 3: r = x < y; break;
        case 4: r = x > y; break;
        case 5: r = x <= y; break;
        default: r = x >= y; break;
    }
    set_cell(out, TYPE_LOGIC, r ? 1 : 0);
    return true;
}

[[gnu::always_inline]] static inline bool fast_op(const Cell* fn, const Cell* a, const Cell* b, Cell* out) {
    return fast_op_as(fn->type(), fn, a, b, out);
}

// actions::has_shortcut, inline for the operator loop.
static inline bool shortcut_q(const Cell* fn) {
    uint32_t number = fn->data1;
    if (fn->type() == TYPE_ACTION)
        return number == ACT_ADD || number == ACT_SUBTRACT || number == ACT_MULTIPLY || number == ACT_REMAINDER ||
               number == ACT_DIVIDE;
    return fn->type() == TYPE_NATIVE && number - 25 < 7;
}

// ---- Pure evaluation ----
//
// Code that calls nothing, raises nothing and allocates nothing leaves no trace of how it ran: no
// frame of it is ever seen by an error, a trace or the collector. Such code (literals, words
// holding plain values, fields of objects and cells of blocks holding plain values read by a path
// `word/field` or `word/integer`, parens of such code, operators answered by fast_op on numbers
// and comparisons of two texts of one type, and at the top level of a block
// or of an expression walked by any, all, case or reduce, set-words storing into a plain slot and
// set-paths storing into a field of an object without change handlers) is evaluated here without
// frames. Each routine answers the position after what it evaluated, or -1 having changed
// nothing, and the caller then evaluates the same code the full way.

constexpr int kPureDepth = 8;  // parens nested deeper take the full way (bounds the recursion)

static bool pure_paren(const Cell* paren, Cell* out, int depth);

// A quick look at the cell code starts with, which turns away at once the common expressions that
// cannot be pure (a call by a word, also as the first thing in a paren).
[[gnu::always_inline]] static inline bool may_start_pure(const Cell* c) {
    uint8_t t = c->type();
    if (t == TYPE_SET_WORD || plain_value(c) || t == TYPE_SET_PATH || t == TYPE_PATH) return true;
    if (c->type() != TYPE_PAREN) return false;
    SeriesBuf* b = code_buf(c);
    uint32_t pos = c->index() > 0 ? static_cast<uint32_t>(c->index()) : 0;
    if (pos >= cell_count(b)) return false;
    const Cell* first = cells_head(b) + pos;
    return first->type() == TYPE_PAREN || plain_value(first);
}

// The first of a path's two cells (nothing checked of them), or null when it has other than two.
[[gnu::always_inline]] static inline const Cell* two_step_head(const Cell* path) {
    SeriesBuf* b = code_buf(path);
    uint32_t pos = path->index() > 0 ? static_cast<uint32_t>(path->index()) : 0;
    return pos + 2 == cell_count(b) ? cells_head(b) + pos : nullptr;
}

// Whether the two cells at h name the field the two at known do, known being a `word/word` path's
// that was read: the same binding of the first word and the same field symbol. In code that stores
// nothing between them, both read the same field.
[[gnu::always_inline]] static inline bool same_field_q(const Cell* h, const Cell* known) {
    return h->data1 == known->data1 && h->data3 == known->data3 && h[1].data2 == known[1].data2 &&
           h->type() == TYPE_WORD && h[1].type() == TYPE_WORD;
}

template <bool inline_path = false>
[[gnu::always_inline]] static inline bool pure_operand(const Cell* c, Cell* out, int depth) {
    if (const Cell* v = plain_value(c)) {
        *out = *v;
        return true;
    }
    // An object's field or a block's cell holding plain data: reading it runs and raises nothing.
    if (c->type() == TYPE_PATH) return inline_path ? plain_path_in(c, out) : plain_path(c, out);
    return c->type() == TYPE_PAREN && depth < kPureDepth && pure_paren(c, out, depth + 1);
}

// The test of a type predicate that a routine value holds (routines::type_tests), or null: one
// look at its code number, so that other routines' calls pay no more.
[[gnu::always_inline]] static inline routines::TypeTestFn type_test_of(const Cell* fn) {
    uint32_t n = cells_head(memory::nodes[fn->data3])[function::MORE_CODE].data1 - 1;
    return n < static_cast<uint32_t>(routines::counter - 1) ? routines::type_tests[n] : nullptr;
}

// A type predicate's call answered without it (defined with the argument cache it reads).
static int32_t pure_predicate(const Cell* fn, routines::TypeTestFn test, SeriesBuf* b, int32_t pos, int32_t end, Cell* out,
                              int depth);
static int32_t pure_predicate_at(SeriesBuf* b, int32_t pos, int32_t end, Cell* out, int depth);

// One expression without set-words: an operand and the operators after it. first: the operand's
// value when the caller has looked it up already (a word's plain value).
// inline_path: a path operand after the first is read inline (a statement's value, `p/x + p/vx`).
template <bool inline_path = false>
[[gnu::always_inline]] static inline int32_t pure_value_in(SeriesBuf* b, int32_t pos, int32_t end, Cell* out, int depth,
                                                           const Cell* first = nullptr) {
    const Cell* cells = cells_head(b);
    if (first)
        *out = *first;
    else if (!pure_operand(cells + pos, out, depth))
        return -1;
    // By cell, the position worked out only where the walk stops.
    const Cell* stop = cells + end;
    for (const Cell* c = cells + pos + 1; c < stop; c += 2) {
        const Cell* v = infix_op(c);
        if (!v) return static_cast<int32_t>(c - cells);
        uint8_t wrapped = static_cast<uint8_t>((v->header >> 16) & 0xFF);
        if (c + 1 >= stop || wrapped == TYPE_FUNCTION || wrapped == TYPE_ROUTINE) return -1;
        Cell right;
        if (!pure_operand<inline_path>(c + 1, &right, depth)) return -1;
        // Numbers, or two texts of one type, which only a comparison answers (call_fast).
        if (right.type() != TYPE_INTEGER && right.type() != TYPE_FLOAT &&
            !(right.type() == out->type() && types::any_string(right.type())))
            return -1;
        if (!operands_fit(v, out, &right) || !fast_op_as(wrapped, v, out, &right, out)) return -1;
    }
    return end;
}

// A paren's expressions, the walk of each inline: a paren operand mostly holds one.
[[gnu::noinline]] static bool pure_paren(const Cell* paren, Cell* out, int depth) {
    SeriesBuf* b = code_buf(paren);
    int32_t end = static_cast<int32_t>(cell_count(b));
    int32_t pos = paren->index() > 0 ? paren->index() : 0;
    if (pos >= end) return false;
    do {
        pos = pure_value_in(b, pos, end, out, depth);
        if (pos < 0) return false;
    } while (pos < end);
    return true;
}

// A set-path walks its object after the value, and so after the targets that follow it are
// stored (o/v: o: q stores into q): a chain in which a later target stores to a set-path's first
// word takes the full way. Kept out of line: a single target, the common statement, never asks.
[[gnu::noinline]] static bool chain_keeps_path_heads(const Cell* targets, int n, Cell* const* slots) {
    for (int i = 0; i < n - 1; i++) {
        if (targets[i].type() != TYPE_SET_PATH) continue;
        const Cell* head = bound_slot(two_step_head(targets + i));
        for (int j = i + 1; j < n; j++)
            if (slots[j] == head) return false;
    }
    return true;
}

// One expression of a block, set-words and set-paths first: their slots are checked before the
// value is computed and written only after it, so a refusal leaves every slot as it was. A
// set-path stores here only into a field of an object without change handlers, named by a
// word (`word/field:`), which is what the object's path step would do without running anything;
// like that step it marks the field changed.
[[gnu::always_inline]] static inline int32_t pure_statement(SeriesBuf* b, int32_t pos, int32_t end, Cell* out) {
    constexpr int kMaxChain = 4;
    Cell* slots[kMaxChain];
    Cell* fields[kMaxChain];
    int n = 0;
    const Cell* cells = cells_head(b);
    while (true) {
        uint8_t t = cells[pos].type();
        if (t == TYPE_SET_WORD) {
            if (n == kMaxChain) return -1;
            Cell* slot = bound_slot(cells + pos);
            // An object's word tells its owner of the change: that runs code.
            if (!slot || context::kind_of(cells[pos].data1) == context::KIND_OBJECT) return -1;
            fields[n] = nullptr;
            slots[n++] = slot;
        } else if (t == TYPE_SET_PATH) {
            if (n == kMaxChain) return -1;
            FieldRef f;
            if (!object_field_at(cells + pos, &f) || f.handlers) return -1;
            fields[n] = f.word;
            slots[n++] = f.value;
        } else {
            break;
        }
        if (++pos >= end) return -1;
    }
    if (n > 1 && !chain_keeps_path_heads(cells + pos - n, n, slots)) [[unlikely]]
        return -1;
    // x: x + 1: a value that starts with the word just stored to reads the slot found for it, and
    // p/x: p/x + 1 the field found for the set-path (the same head binding and field symbol).
    const Cell* first = nullptr;
    const Cell* w = cells + pos;
    if (n > 0 && w->type() == TYPE_WORD && w[-1].type() == TYPE_SET_WORD && w->data1 == w[-1].data1 &&
        w->data3 == w[-1].data3) {
        if (!plain_data(slots[n - 1])) return -1;
        first = slots[n - 1];
    } else if (n > 0 && w->type() == TYPE_PATH && fields[n - 1]) [[unlikely]] {
        // fields[n - 1]: the last target was a set-path.
        const Cell* h = two_step_head(w);
        if (h && same_field_q(h, two_step_head(w - 1))) {
            if (!plain_data(slots[n - 1])) return -1;
            first = slots[n - 1];
        }
    }
    pos = pure_value_in<true>(b, pos, end, out, 0, first);
    if (pos < 0) return -1;
    for (int i = 0; i < n; i++) {
        // A literal unset (reduce and compose put one in code) is a value, but no word takes it.
        if (out->type() == TYPE_UNSET) [[unlikely]]
            return -1;
        *slots[i] = *out;
        if (fields[i]) fields[i]->header |= context::word_changed;
    }
    return pos;
}

// `any [...]` or `all [...]` by a word holding the native, whose block's expressions are pure
// code that stores nothing: answered as the native would answer, without its call, whose frame
// nothing inside could see. Expressions are evaluated until the answer is known; one that is not
// pure refuses the whole (false), and since none before it changed anything, the call then
// evaluates them again the full way.
// fn: the word's value, looked up by the caller.
[[gnu::noinline]] static bool pure_walk(const Cell* fn, const Cell* block, Cell* out) {
    if (fn->type() != TYPE_NATIVE || block->type() != TYPE_BLOCK) return false;
    uint32_t number = fn->data1;
    if (number - 1 >= uint32_t(natives::counter - 1)) return false;
    natives::NativeFn native = natives::table[number - 1];
    bool any = native == natives::any;
    if (!any && native != natives::all) return false;
    SeriesBuf* b = code_buf(block);
    int32_t end = static_cast<int32_t>(cell_count(b));
    int32_t pos = block->index() > 0 ? block->index() : 0;
    set_cell(out, TYPE_NONE);
    // any [p/x < 0 p/x > 999]: an expression that starts with the field the one before started
    // with reads it once (nothing here stores).
    const Cell* last = nullptr;  // the cells of the path read last
    Cell last_field;
    while (pos < end) {
        const Cell* c = cells_head(b) + pos;
        const Cell* first = nullptr;
        if (c->type() == TYPE_PATH) {
            const Cell* h = two_step_head(c);
            if (!last || !h || !same_field_q(h, last)) {
                // An object's field by a word holding plain data, read in place from the path's
                // two cells at h (inline: the walk's own call costs less than a call per read).
                if (!h || h->type() != TYPE_WORD || h[1].type() != TYPE_WORD) return false;
                const Cell* hv = bound_slot(h);
                FieldRef f;
                if (!hv || hv->type() != TYPE_OBJECT || !object_field_in(hv, h + 1, &f) || !plain_data(f.value)) return false;
                last_field = *f.value;
                last = h;
            }
            first = &last_field;
        } else if (c->type() == TYPE_SET_WORD || c->type() == TYPE_SET_PATH) {
            return false;
        } else if (!may_start_pure(c)) {
            // A word that holds no plain data may call a type predicate.
            if (c->type() != TYPE_WORD) return false;
            pos = pure_predicate_at(b, pos, end, out, 0);
            if (pos < 0) return false;
            c = nullptr;
        }
        if (c) pos = pure_value_in(b, pos, end, out, 0, first);
        if (pos < 0) return false;
        bool truth = !(out->type() == TYPE_NONE || (out->type() == TYPE_LOGIC && out->data1 == 0));
        if (truth == any) {
            if (!any) set_cell(out, TYPE_NONE);
            return true;
        }
    }
    if (any) set_cell(out, TYPE_NONE);
    return true;
}

static inline Cell* word_value(const Cell* w) {
    Cell* v = bound_slot(w);
    return v ? v : context::get(w);
}

static inline bool env_code_q(const Cell* block) {
    return (code_buf(block)->flags & series_flag::env_code) != 0;
}

// The environment's functions stand for compiled code: an error raised while their own code runs
// is placed at the script's expression that called them, never at lines of theirs the user did
// not write. Each call of one by the script's code leaves here that expression with its frame,
// marked script_call; an entry whose frame has gone (the mark is cleared when a frame is pushed
// in its place) is dropped when next looked at, so no way out of the call has to pay for it.
struct ScriptCall {
    Frame* frame;
    Cell caller;
};
static std::vector<ScriptCall> script_calls;

static void drop_ended_script_calls(const Frame* live_below) {
    while (!script_calls.empty() && (script_calls.back().frame >= live_below ||
                                     !(script_calls.back().frame->header & frame_flag::script_call)))
        script_calls.pop_back();
}

[[gnu::noinline]] static void enter_builtin(Frame* frame) {
    // The environment's functions report nothing of their own, as compiled code.
    if (tracing) env_muted = true;
    tracing = false;
    if (current_block.type() == TYPE_UNSET || env_code_q(&current_block)) return;
    drop_ended_script_calls(frame);
    script_calls.push_back({frame, current_block});
    frame->header |= frame_flag::script_call;
}

static void near_position(Cell* out) {
    if (current_block.type() == TYPE_UNSET) {
        set_cell(out, TYPE_NONE);
        return;
    }
    *out = current_block;
    if (env_code_q(&current_block)) {
        drop_ended_script_calls(stack::ctop);
        if (!script_calls.empty()) *out = script_calls.back().caller;
    }
}

// ---- Tracing ----

uint32_t mask_of(const Cell* callback) {
    if (callback->type() != TYPE_FUNCTION) return 0x1FFFF;
    Cell* body = function::body_of(callback);
    if (!body || body->type() != TYPE_BLOCK || block::rs_length_q(body) == 0) return 0x1FFFF;
    Cell* first = block::rs_head(body);
    if (first->type() != TYPE_BLOCK) return 0x1FFFF;
    uint32_t mask = 0;
    int32_t n = block::rs_length_q(first);
    Cell* w = block::rs_head(first);
    for (int32_t i = 0; i < n; i++) {
        if (!types::any_word(w[i].type())) continue;
        int32_t s = symbol::resolve(static_cast<int32_t>(w[i].data2));
        for (int k = 0; k < 16; k++)
            if (symbol::resolve(event_symbols[k]) == s) mask |= 1u << k;
    }
    return mask;
}

bool trace_begin(const Cell* callback) {
    if (trace_active) return false;
    *block::node_cell(callback_holder, 0) = *callback;
    callback_locals = callback->type() == TYPE_FUNCTION ? function::count_locals(callback->data2, 0, false) : 0;
    trace_mask = mask_of(callback);
    trace_active = tracing = true;
    env_muted = false;
    try {
        fire_event(EV_INIT, nullptr, -1, nullptr, nullptr);
    } catch (const Throw&) {
        // The callback refused to start: no trace was begun, so none is left on.
        trace_active = tracing = false;
        throw;
    }
    return true;
}

void trace_end() {
    if (!trace_active) return;
    // The trace ends also when the callback raises an error at its end event; the error goes on.
    struct Off {
        ~Off() { trace_active = tracing = env_muted = false; }
    } off;
    fire_event(EV_END, nullptr, -1, nullptr, nullptr);
}

// Room on both stacks left for a trace handler's call: the environment's tools take a few dozen
// frames and a few hundred cells.
constexpr int kHandlerFrames = 200;
constexpr int kHandlerCells = 1000;

void fire_event(uint32_t event, const Cell* code, int32_t pos, const Cell* ref, const Cell* value) {
    if (!(trace_mask & event)) return;
    if (code && given_args && code->node() == given_args->node()) return;
    Cell callback = *block::node_cell(callback_holder, 0);
    if (!types::any_function(callback.type())) return;
    // A handler updates its state in several steps: an overflow met halfway through them would
    // leave it out of step for the rest of the run (a tracer's saved levels, a profiler's
    // records). Its call is given room of its own: short of that room, the overflow is raised
    // here, at the event site, before the handler runs; an error being raised then goes on
    // without its event.
    if (stack::cend - stack::ctop < kHandlerFrames || stack::end - stack::top < kHandlerCells) {
        if (event == EV_ERROR) return;
        stack::data_overflow();
    }
    // Events raised inside the callback, or while its call is set up (a stack overflow there), are
    // not reported. An exit or error the callback raises goes on from the event site (the
    // unwinding drops the event frame), with the switch on again as it was there.
    struct SwitchBack {
        ~SwitchBack() { tracing = true; }
    } switch_back;
    tracing = false;
    Frame* saved_ctop = stack::ctop;
    Cell* saved_top = stack::top;
    uint32_t frame_base = stack::index_of(stack::arguments);
    uint32_t frame_top = stack::index_of(stack::top);
    // The cell at the top is kept from the callback's frame: a value may be being produced there.
    // While the callback runs it holds none, since it is as likely a stale cell that names a
    // series since given back, which the collector must not take for a value; it gets its
    // content back afterwards.
    Cell above = *stack::top;
    set_cell(stack::top, TYPE_NONE);
    stack::top++;
    Cell name;
    set_cell(&name, TYPE_WORD, context::global_node, static_cast<uint32_t>(sym_interp_callback), static_cast<uint32_t>(-1));
    Node fctx = callback.type() == TYPE_FUNCTION ? callback.data1 : 0;
    stack::mark_func(&name, fctx);
    int bit = __builtin_ctz(event);
    Cell w;
    word::make_global(&w, event_symbols[bit]);
    stack::push(&w);
    Cell c, off;
    if (code && types::any_block(code->type())) {
        c = *code;
        int32_t offset = pos >= 0 && pos < tail_of(code) ? pos - (code->index() > 0 ? code->index() : 0) : -1;
        set_cell(&off, TYPE_INTEGER, static_cast<uint32_t>(offset));
    } else {
        set_cell(&c, TYPE_NONE);
        set_cell(&off, TYPE_INTEGER, static_cast<uint32_t>(-1));
    }
    stack::push(&c);
    stack::push(&off);
    Cell none;
    set_cell(&none, TYPE_NONE);
    stack::push(value ? value : &none);
    bool with_ref = event == EV_SET || event == EV_EPILOG || event == EV_PROLOG || event == EV_RETURN || event == EV_CALL;
    stack::push(with_ref && ref ? ref : &none);
    Cell pair;
    set_cell(&pair, TYPE_PAIR, 0, frame_base, frame_top);
    stack::push(&pair);
    if (callback_locals > 0) function::init_locals(callback_locals);
    if (callback.type() == TYPE_FUNCTION) call_function(&callback, fctx, &name);
    stack::restore_values(stack::ctop - 1);
    stack::ctop = saved_ctop;
    stack::top = saved_top;
    *saved_top = above;
    stack::arguments = stack::bottom + frame_base;
}

// ---- Blocks ----

template <bool checked>
[[gnu::always_inline]] static inline int32_t eval_top(const Cell* code, SeriesBuf* b, int32_t pos, int32_t end);

// The position a checked call answers when it returned with an exit pending (stack::exit_pending):
// past the tail of any block, so that the operators after the call are not looked for.
constexpr int32_t kExitPos = INT32_MAX;

// While a trace runs, the switch follows whose code a block is: off for the environment's own
// code, on again for the script's blocks that it evaluates (attempt, collect and the like).
struct TraceScope {
    bool saved_tracing = tracing, saved_muted = env_muted, changed = false;
    explicit TraceScope(const Cell* block) {
        if (env_muted && !env_code_q(block)) {
            tracing = true;
            env_muted = false;
            changed = true;
        } else if (tracing && env_code_q(block)) {
            tracing = false;
            env_muted = true;
            changed = true;
        }
    }
    ~TraceScope() {
        if (changed) tracing = saved_tracing, env_muted = saved_muted;
    }
};

static void eval_block_traced(const Cell* block, int32_t pos, bool copy_result);

// A block's evaluation in its frame from pos on. A paren of the code is traced as a paren, while
// an error inside it tells its position as that of a block, as it does untraced (near_as_block).
// A checked one is run for a caller that returns at once when it returns with an exit pending;
// its frame is marked so (frame_flag::checked), and so are those of the calls it makes by a word
// or a path at its top level, untraced.
template <bool near_as_block = false, bool checked = false>
[[gnu::always_inline]] static inline void eval_block_body(const Cell* block, int32_t pos, bool copy_result) {
    // The code is kept on the data stack just below the frame, where the collector sees it (and
    // rewrites it when nodes move); the frame's result goes to the caller's slot, or is moved
    // down over the code cell so that exactly one cell is left pushed.
    Cell* code = stack::push(block);
    Cell saved_block = current_block;
    stack::mark_named(stack::body_symbol, checked ? FRAME_EVAL | frame_flag::checked : FRAME_EVAL);
    if (tracing) fire_event(EV_ENTER, code, pos, nullptr, nullptr);
    SeriesBuf* b = code_buf(code);
    int32_t end = static_cast<int32_t>(cell_count(b));
    if (pos >= end) {
        set_cell(stack::arguments, TYPE_UNSET);
        stack::keep();
    } else {
        for (;;) {
            // The whole cell each time, at the position of the expression about to run.
            current_block = *code;
            current_block.set_index(pos);
            if constexpr (near_as_block) current_block.set_type(TYPE_BLOCK);
            // b is the buffer the tail was read from: nothing has allocated since.
            pos = tracing ? eval_expression(code, pos, end, false, false, false) : eval_top<checked>(code, b, pos, end);
            // Left as an unwinding leaves it: the code cell may hold a thrown value by now.
            if (checked && pos == kExitPos) [[unlikely]]
                return;
            // The tail is read again: the expression may have changed the block.
            b = code_buf(code);
            end = static_cast<int32_t>(cell_count(b));
            if (pos >= end) break;
            stack::reset();
        }
    }
    if (tracing) fire_event(EV_EXIT, code, tail_of(code), nullptr, stack::arguments);
    current_block = saved_block;
    if (copy_result) {
        stack::unwind_last();
    } else {
        stack::unwind();
        *(stack::top - 2) = *(stack::top - 1);
        stack::top--;
    }
}

[[gnu::noinline]] static void eval_block_traced(const Cell* block, int32_t pos, bool copy_result) {
    // The switches can be left on by a body that began inside a trace that has ended since.
    if (!trace_active) return eval_block_body(block, pos, copy_result);
    TraceScope scope(block);
    eval_block_body(block, pos, copy_result);
}

[[gnu::noinline]] static void eval_paren_traced(const Cell* paren, bool copy_result) {
    TraceScope scope(paren);
    eval_block_body<true>(paren, paren->index() > 0 ? paren->index() : 0, copy_result);
}

template <bool checked, bool copy_result>
static void eval_block_direct(const Cell* block);
// For the blocks whose value goes to the result slot (a function's body, read in place from the
// function, which nothing moves before it is pushed as the code cell; a chosen branch; a paren).
template <bool checked = true>
static inline void eval_block_to_slot(const Cell* block) { eval_block_direct<checked, true>(block); }
// For a block whose value is left pushed: a paren that is an argument or an operand.
template <bool checked = false>
static inline void eval_block_pushed(const Cell* block) { eval_block_direct<checked, false>(block); }

// A paren's body as a block evaluation, in the frame the caller has marked; the events of a
// traced one carry the paren itself. The cell is the caller's own copy.
[[gnu::always_inline]] static inline void eval_paren(Cell* paren, bool copy_result) {
    if (tracing) {
        eval_paren_traced(paren, copy_result);
    } else {
        paren->set_type(TYPE_BLOCK);
        if (copy_result)
            eval_block_to_slot<false>(paren);
        else
            eval_block_pushed(paren);
    }
}

// Traced, a block is never checked: its frames are left by unwinding only, which its events need.
template <bool checked = false>
[[gnu::always_inline]] static inline void eval_block_from(const Cell* block, int32_t pos, bool copy_result) {
    // One test on the common path; the trace's own state is looked at out of line.
    if (tracing | env_muted) [[unlikely]] {
        eval_block_traced(block, pos, copy_result);
        return;
    }
    eval_block_body<false, checked>(block, pos, copy_result);
}

template <bool checked>
[[gnu::noinline]] static void eval_block_rest(const Cell* block, int32_t pos, bool copy_result) {
    eval_block_from<checked>(block, pos, copy_result);
}

// eval_block_checked(block, copy_result), or eval_block unchecked, in a routine of its own for
// each place the value goes, which callers that know it pick directly.
template <bool checked, bool copy_result>
[[gnu::noinline]] static void eval_block_direct(const Cell* block) {
    int32_t pos = block->index() > 0 ? block->index() : 0;
    if (tracing | env_muted) [[unlikely]] {
        Cell copy = *block;
        eval_block_traced(&copy, pos, copy_result);
        return;
    }
    eval_block_body<false, checked>(block, pos, copy_result);
}

// From a conditional by the word at pos that makes no frame on, such conditionals and pure
// statements (defined with call_conditional): the position of the first that is neither, which is
// pos when the one there is not.
static int32_t pure_conditionals_from(const Cell* code, SeriesBuf* b, int32_t pos, int32_t end, Cell* out);

// The rest of a block from pos, where a pure statement could not start: conditionals that make no
// frame and the pure statements after them first, then, from the first statement that is neither,
// the block's evaluation in its frame. A loop's body mostly goes on with one after its pure
// statements (`if any [p/x < 0 p/x > 999] [...]`, whose branch is seldom taken). Out of line, so
// that a body without one pays nothing. block: the caller's own copy.
template <bool checked>
[[gnu::noinline]] static void eval_block_after_pure(const Cell* block, int32_t pos, bool copy_result) {
    SeriesBuf* b = code_buf(block);
    int32_t end = static_cast<int32_t>(cell_count(b));
    Cell v;
    int32_t p = pure_conditionals_from(block, b, pos, end, &v);
    if (p < end) {
        eval_block_rest<checked>(block, p, copy_result);
    } else if (copy_result) {
        stack::set_last_drop(&v);
    } else {
        stack::push(&v);
    }
}

// The expressions that need no frame, done before it is made (none is made when all of them are
// such): answers false when the first one is not, having done nothing.
// with_first: the first statement is a word's plain value (first) and what follows it, which a
// routine of its own takes (a loop's condition, mostly): the one for the rest keeps its registers.
template <bool checked, bool with_first>
[[gnu::noinline]] static bool eval_block_pure(const Cell* block, int32_t pos, bool copy_result, const Cell* first) {
    // A copy: a set-word below may store into the cell the block was read from.
    Cell copy = *block;
    SeriesBuf* b = code_buf(&copy);
    int32_t end = static_cast<int32_t>(cell_count(b));
    Cell v;
    // The caller has looked at the first expression's start (and looked up its word: first).
    int32_t p = with_first ? pure_value_in(b, pos, end, &v, 0, first) : pure_statement(b, pos, end, &v);
    if (p < 0) return false;
    // A set-word, the commonest next statement in a loop's body, without the call of the look.
    while (p < end && (cells_head(b)[p].type() == TYPE_SET_WORD || may_start_pure(cells_head(b) + p))) {
        int32_t next = pure_statement(b, p, end, &v);
        if (next < 0) break;
        p = next;
    }
    if (p < end) {
        eval_block_after_pure<checked>(&copy, p, copy_result);
    } else if (copy_result) {
        stack::set_last_drop(&v);
    } else {
        stack::push(&v);
    }
    return true;
}

void eval_block(const Cell* block, bool copy_result) {
    if (copy_result)
        eval_block_to_slot<false>(block);
    else
        eval_block_pushed<false>(block);
}

void eval_block_checked(const Cell* block, bool copy_result) {
    if (copy_result)
        eval_block_to_slot<true>(block);
    else
        eval_block_pushed<true>(block);
}

void eval_block_quick_checked(const Cell* block, bool copy_result) {
    // Raised here, before anything of the block runs: a loop whose every expression is a plain
    // value checks the guard nowhere else, and must stay stoppable by it.
    if (platform::stack_exhausted()) {
        cycles::reset();
        fire(err::internal::stack_overflow);
    }
    int32_t pos = block->index() > 0 ? block->index() : 0;
    if (!tracing && !env_muted) {
        SeriesBuf* b = code_buf(block);
        if (static_cast<uint32_t>(pos) < cell_count(b)) {
            // A word's value is looked up once, here, and handed on.
            const Cell* c = cells_head(b) + pos;
            const Cell* first = nullptr;
            bool pure;
            if (c->type() == TYPE_WORD) {
                first = bound_slot(c);
                pure = first && plain_data(first);
            } else {
                pure = may_start_pure(c);
            }
            if (pure && (first ? eval_block_pure<true, true>(block, pos, copy_result, first)
                               : eval_block_pure<true, false>(block, pos, copy_result, nullptr)))
                return;
        }
    }
    if (copy_result)
        eval_block_to_slot(block);
    else
        eval_block_pushed<true>(block);
}

static inline int32_t eval_next_in_frame(const Cell* code, int32_t pos, int32_t end, bool push) {
    stack::mark_named(stack::body_symbol, FRAME_INTERP_NATIVE);
    // The frame is empty, so a pushed value lands in its result slot as a placed one would; the
    // mode still counts for the trace: a value taken for a native (reduce) ends no expression.
    pos = eval_expression(code, pos, end, false, push, false);
    if (push)
        stack::unwind();
    else
        stack::unwind_last();
    return pos;
}

int32_t eval_next(const Cell* code, int32_t pos, int32_t end, bool push) {
    if (trace_active && (tracing || env_muted)) [[unlikely]] {
        // reduce, all, any, case: the expressions are those of the block they walk.
        TraceScope scope(code);
        return eval_next_in_frame(code, pos, end, push);
    }
    // An expression that can show no frame needs none: placed as the frame's unwinding would.
    if (!tracing && !env_muted) {
        SeriesBuf* b = code_buf(code);
        if (pos >= 0 && pos < end && static_cast<uint32_t>(end) <= cell_count(b)) {
            const Cell* c = cells_head(b) + pos;
            Cell v;
            // A word that holds no plain data may call a type predicate.
            int32_t next = may_start_pure(c) ? pure_statement(b, pos, end, &v)
                           : c->type() == TYPE_WORD ? pure_predicate_at(b, pos, end, &v, 0)
                                                    : -1;
            if (next >= 0) {
                place(&v, push);
                return next;
            }
        }
    }
    return eval_next_in_frame(code, pos, end, push);
}

void trace_walk_event(uint32_t event, const Cell* code, int32_t pos, const Cell* value) {
    // A tracer keeps a level per evaluated block; without one the walk's expressions would be
    // taken for parts of the expression that called the native.
    if (tracing || env_muted) {
        TraceScope scope(code);
        if (tracing) fire_event(event, code, pos, nullptr, value);
    }
}

int32_t do_next(const Cell* code) {
    Cell c = *code;
    collector::Root keep(&c);
    int32_t pos = c.index() > 0 ? c.index() : 0;
    if (pos >= tail_of(&c)) {
        set_cell(stack::arguments, TYPE_UNSET);
        stack::keep();
        return pos;
    }
    KeepCurrentBlock keep_block;
    current_block = c;
    current_block.set_index(pos);
    trace_walk(EV_ENTER, &c, pos, nullptr);
    if (pos < tail_of(&c)) {
        pos = eval_next(&c, pos, tail_of(&c), false);
    } else {  // the event's callback emptied the block
        set_cell(stack::arguments, TYPE_UNSET);
        stack::keep();
    }
    trace_walk(EV_EXIT, &c, pos, stack::arguments);
    return pos;
}

// ---- Expressions ----

template <bool checked = false>
static int32_t infix_shortcut(const Cell* op, const Cell* name, const Cell* code, int32_t pos, int32_t end, bool push,
                              const Cell* right);
template <bool checked = false>
static int32_t call_other(const Cell* fn_in, const Cell* name, const Cell* code, int32_t pos, int32_t end, bool push);
template <bool checked>
static int32_t call_conditional(const Cell* fn_in, const Cell* name, const Cell* code, int32_t pos, int32_t end, bool push);
// A call by a word of a function, native or action: if, unless and either (natives 1 to 3) by
// call_conditional, the others by call_other. Checked: the caller returns at once when it answers
// kExitPos (the call's frame is marked so).
template <bool checked = false>
[[gnu::always_inline]] static inline int32_t call_plain(const Cell* fn, const Cell* name, const Cell* code, int32_t pos,
                                                        int32_t end, bool push) {
    if (fn->type() == TYPE_NATIVE && fn->data1 - 1 < 3u) return call_conditional<checked>(fn, name, code, pos, end, push);
    return call_other<checked>(fn, name, code, pos, end, push);
}
static int32_t call_routine(const Cell* fn_in, const Cell* name, const Cell* code, int32_t pos, int32_t end, bool push);

// A two-step path in code (c, the cell before pos), untraced, neither a set nor a get: a block's
// cell by an integer (block_cell_at) or an object's field by a word, placed as push says, or,
// when the field holds a function, a native or an action, a method call, made as a call by a
// word is (call_plain) and named by the field's word. The path names no refinement, so the walk
// would have made the same call. It runs above as many cells as the walk's working cells (the
// stack's depth can be seen), the first holding the object, which keeps it while the method
// runs. Answers the position after the call's arguments (kExitPos as call_plain), or -1, having
// done nothing, for anything else (an unset field, a routine, a longer path), which the walk
// does and raises.
template <bool checked>
[[gnu::noinline]] static int32_t short_path(const Cell* c, const Cell* code, int32_t pos, int32_t end, bool push) {
    SeriesBuf* b = code_buf(c);
    uint32_t at = c->index() > 0 ? static_cast<uint32_t>(c->index()) : 0;
    if (at + 2 != cell_count(b)) return -1;
    const Cell* head = cells_head(b) + at;
    const Cell* e = head + 1;
    if (head->type() != TYPE_WORD) return -1;
    const Cell* hv = bound_slot(head);
    if (!hv) return -1;
    Cell v;
    if (hv->type() != TYPE_OBJECT) {
        if (e->type() != TYPE_INTEGER || !types::any_block(hv->type()) || !block_cell_at(hv, e, &v)) return -1;
        place(&v, push);
        return pos;
    }
    FieldRef f;
    if (e->type() != TYPE_WORD || !object_field_in(hv, e, &f)) return -1;
    uint8_t t = f.value->type();
    if (t != TYPE_FUNCTION && t != TYPE_NATIVE && t != TYPE_ACTION) {
        if (t == TYPE_UNSET || t == TYPE_ROUTINE) return -1;
        v = *f.value;
        place(&v, push);
        return pos;
    }
    // Read before anything is pushed; nothing allocates until call_plain has pushed the function.
    Cell name = *e;
    constexpr int32_t kWalkCells = 7;  // eval_path's for two steps: 2 * 2 + 3
    if (stack::top + kWalkCells >= stack::end) stack::data_overflow();
    Cell* base = stack::top;
    *base = *hv;
    for (int32_t i = 1; i < kWalkCells; i++) base[i].header = TYPE_NONE;
    stack::top = base + kWalkCells;
    pos = call_plain<checked>(f.value, &name, code, pos, end, push);
    if (checked && pos == kExitPos) [[unlikely]]
        return pos;
    if (push) {
        Cell result = *(stack::top - 1);
        stack::top = base;
        stack::push(&result);
    }
    return pos;
}

// The operators after a value: b is the code's buffer as it is now and end lies within it.
// The buffer is fetched again only after something ran (a call, a trace event). Checked (a
// checked block's top level, untraced): the operators' calls are marked so, and an exit left
// pending by one answers kExitPos at once.
template <bool checked = false>
static int32_t eval_infix_in(const Cell* code, SeriesBuf* b, int32_t pos, int32_t end, Cell* entry_top, bool push) {
    while (true) {
        if (pos >= end) return pos;
        Cell* c = cells_head(b) + pos;
        Cell* v = infix_op(c);
        if (!v) return pos;
        // Arithmetic and comparison of two numbers whose right operand is a number or a word
        // holding one: answered at once, as the call would (it raises nothing there). Traced
        // evaluation takes the call, which reports its events.
        // Likewise a comparison of two texts of one type. The right one may also be read by a
        // two-step path holding plain data: a block's `word/integer` (a comparison function's
        // keys) or an object's `word/field`.
        // A paren, the commonest right operand that is no number, is no such operand.
        if (!tracing && pos + 1 < end && c[1].type() != TYPE_PAREN) {
            uint8_t wrapped = static_cast<uint8_t>((v->header >> 16) & 0xFF);
            const Cell* right = c + 1;  // nothing has run since c was read
            Cell read;
            if (right->type() == TYPE_WORD)
                right = bound_slot(right);
            else if (right->type() == TYPE_PATH)
                right = plain_path(right, &read) ? &read : nullptr;
            if (wrapped != TYPE_FUNCTION && wrapped != TYPE_ROUTINE && right &&
                (right->type() == TYPE_INTEGER || right->type() == TYPE_FLOAT ||
                 (right->type() == entry_top->type() && types::any_string(right->type())))) {
                stack::top = entry_top;
                if (operands_fit(v, entry_top, right) && fast_op_as(wrapped, v, entry_top, right, entry_top)) {
                    stack::top = entry_top + 1;
                    pos += 2;
                    continue;  // nothing ran: b and end still hold
                }
            }
        }
        Cell name = *c;
        Cell op = *v;
        // The right operand's cell as it stands, for the shortcut's call: nothing runs before it
        // looks at it, untraced.
        const Cell* right = !tracing && pos + 1 < end ? c + 1 : nullptr;
        if (tracing) {
            // The callback may run the collector, which moves the code and the word's context.
            fire_event(EV_FETCH, code, pos, nullptr, &name);
            c = &name;
        }
        uint8_t wrapped = static_cast<uint8_t>((op.header >> 16) & 0xFF);
        if (wrapped == TYPE_FUNCTION || wrapped == TYPE_ROUTINE)
            op = *block::node_cell(op.data3, 3);
        else
            op.set_type(wrapped);
        stack::top = entry_top;
        {
            // The operator is no cell of the data stack: kept alive here while its operand runs
            // (which may set its word to something else).
            collector::Root keep_op(&op);
            if (!tracing && shortcut_q(&op))
                pos = infix_shortcut<checked>(&op, &name, code, pos + 1, end, push, right);
            else
                pos = eval_code(&op, code, pos + 1, end, push, nullptr, 0, nullptr, 0, true, &name, checked && !tracing);
        }
        // At the end (or kExitPos, past it): no operator follows, however the code changed.
        if (pos >= end) return pos;
        b = code_buf(code);
        int32_t limit = static_cast<int32_t>(cell_count(b));
        if (end > limit) end = limit;
    }
}

// The first operator after an argument's plain value, when it is one the loop answers at once on
// two numbers: done here, in the caller's registers, without entering the loop (whose entry and
// exit cost more than the operation). Answers pos unchanged when it does not apply.
[[gnu::always_inline]] static inline int32_t infix_first_fast(SeriesBuf* b, int32_t pos, int32_t end, Cell* entry_top) {
    if (tracing || pos + 1 >= end) return pos;
    Cell* c = cells_head(b) + pos;
    Cell* v = infix_op(c);
    if (!v) return pos;
    uint8_t wrapped = static_cast<uint8_t>((v->header >> 16) & 0xFF);
    const Cell* right = c + 1;
    if (right->type() == TYPE_WORD) right = bound_slot(right);
    if (!right || right->type() != TYPE_INTEGER || entry_top->type() != TYPE_INTEGER || wrapped == TYPE_FUNCTION ||
        wrapped == TYPE_ROUTINE)
        return pos;
    // The op! cell itself: operands_fit reads only its flags and extra block, which a retyped
    // copy shares.
    if (!operands_fit(v, entry_top, right) || !fast_op_as(wrapped, v, entry_top, right, entry_top)) return pos;
    stack::top = entry_top + 1;
    return pos + 2;
}

// The operators after a value, entered only when the code goes on with a word (the only cell
// that can be an operator); b and end as for eval_infix_in.
template <bool checked = false>
static inline int32_t infix_in(const Cell* code, SeriesBuf* b, int32_t pos, int32_t end, Cell* entry_top, bool push) {
    if (pos >= end || cells_head(b)[pos].type() != TYPE_WORD) return pos;
    return eval_infix_in<checked>(code, b, pos, end, entry_top, push);
}

// The same after code that may have run anything.
template <bool checked = false>
static inline int32_t infix_after(const Cell* code, int32_t pos, int32_t end, Cell* entry_top, bool push) {
    SeriesBuf* b = code_buf(code);
    int32_t limit = static_cast<int32_t>(cell_count(b));
    if (end > limit) end = limit;
    return infix_in<checked>(code, b, pos, end, entry_top, push);
}

// infix_after for a block's expression whose call or paren may have ended the block, the
// commonest case, answered without the call: the code can only have shrunk below end meanwhile.
template <bool checked>
[[gnu::always_inline]] static inline int32_t infix_after_top(const Cell* code, int32_t pos, int32_t end) {
    return pos >= end ? pos : infix_after<checked>(code, pos, end, stack::arguments, false);
}

// A call by the word at pos (pos + 1 < end), which holds fn, that pure code answers: `any [...]`
// or `all [...]` (pure_walk) or a type predicate's (pure_predicate). Answers the position after
// it, its value in out, or -1, having done nothing.
[[gnu::noinline]] static int32_t pure_call(const Cell* fn, SeriesBuf* b, int32_t pos, int32_t end, Cell* out) {
    const Cell* c = cells_head(b) + pos;
    if (fn->type() == TYPE_ROUTINE) {
        routines::TypeTestFn test = type_test_of(fn);
        return test ? pure_predicate(fn, test, b, pos + 1, end, out, 0) : -1;
    }
    // An operator after the block would take the block as its left operand first.
    if (fn->type() == TYPE_NATIVE && c[1].type() == TYPE_BLOCK && (pos + 2 >= end || !infix_op(c + 2)) &&
        pure_walk(fn, c + 1, out))
        return pos + 2;
    return -1;
}

// An argument that starts with a literal, a word's plain value, a two-step path's plain value
// (plain_path), a call that pure code answers (pure_call) or a paren, evaluated untraced as
// eval_expression(code, pos, end, !chain, true, false) would: the value pushed, then (chain) the
// operators after it. Answers -1, with nothing pushed, when the argument needs the full
// evaluation. no_path: a path always does, as for a set-word's value that was no pure statement,
// which a plain path would have made one: it is a method's, mostly, and the full way reads or
// calls it with one look at the field.
template <bool checked = false, bool no_path = false>
[[gnu::always_inline]] static inline int32_t plain_argument(const Cell* code, int32_t pos, int32_t end, bool chain) {
    SeriesBuf* b = code_buf(code);
    int32_t limit = static_cast<int32_t>(cell_count(b));
    if (end < limit) limit = end;
    if (pos >= limit || pos < 0) return -1;
    Cell* c = cells_head(b) + pos;
    const Cell* v;
    // A word's value that is no plain data: a native or a routine may be one pure_call answers.
    const Cell* called = nullptr;
    if (c->type() == TYPE_WORD) {
        v = bound_slot(c);
        if (v && !plain_data(v)) called = v, v = nullptr;
    } else {
        v = plain_value(c);
    }
    Cell read;
    if (!no_path && !v && c->type() == TYPE_PATH && !tracing && plain_path(c, &read)) v = &read;
    Cell walked;
    if (called && pos + 1 < limit &&
        (called->type() == TYPE_ROUTINE ? type_test_of(called) != nullptr
                                        : called->type() == TYPE_NATIVE && c[1].type() == TYPE_BLOCK) &&
        !tracing && !env_muted) {
        int32_t next = pure_call(called, b, pos, limit, &walked);
        if (next >= 0) {
            v = &walked;
            pos = next - 1;
        }
    }
    if (!v) {
        if (c->type() != TYPE_PAREN) return -1;
        // A paren leaves its value as one pushed cell, through its block evaluation alone.
        Cell paren = *c;
        paren.set_type(TYPE_BLOCK);
        eval_block_pushed<checked>(&paren);
        if (checked && stack::exit_pending) [[unlikely]]
            return kExitPos;
        return chain ? infix_after<checked>(code, pos + 1, end, stack::top - 1, true) : pos + 1;
    }
    stack::push(v);
    if (!chain) return pos + 1;
    Cell* entry_top = stack::top - 1;
    pos++;
    if (pos >= limit || cells_head(b)[pos].type() != TYPE_WORD) return pos;
    pos = infix_first_fast(b, pos, limit, entry_top);
    return infix_in<checked>(code, b, pos, limit, entry_top, true);
}

// A path at pos (c) as an expression. Out of line: eval_uncommon's other kinds keep their
// registers.
[[gnu::noinline]] static int32_t path_expression(const Cell* code, const Cell* c, int32_t pos, int32_t end, bool push) {
    if (!tracing) {
        int32_t next = short_path<false>(c, code, pos + 1, end, push);
        if (next >= 0) return next;
    }
    Cell p = *c;
    return eval_path(&p, code, pos + 1, end, false, false, push, false);
}

// The value kinds an expression rarely starts with, kept out of the hot function below.
[[gnu::noinline]] static int32_t eval_uncommon(const Cell* code, int32_t pos, int32_t end, bool push, bool literal_functions) {
    Cell* c = cell_at(code, pos);
    switch (c->type()) {
        case TYPE_SET_PATH: {
            if (!tracing && pos + 1 < end && may_start_pure(c + 1)) {
                Cell v;
                int32_t next = pure_statement(code_buf(code), pos, end, &v);
                if (next >= 0) {
                    place(&v, push);
                    return next;
                }
            }
            Cell sp = *c;
            collector::Root keep(&sp);
            if (tracing) fire_event(EV_PUSH, code, pos, nullptr, &sp);
            if (pos + 1 >= end) fire_copy(err::script::need_value, &sp);
            stack::mark_named(static_cast<uint32_t>(sym_set_path), FRAME_INTERP_NATIVE);
            pos = eval_expression(code, pos + 1, end, false, true, false);
            if (tracing) fire_event(EV_SET, code, pos, &sp, stack::arguments);
            if (tracing || !object_path(&sp, true, false, false)) eval_path(&sp, code, pos, end, true, false, false, false);
            if (push)
                stack::unwind();
            else
                stack::unwind_last();
            return pos;
        }
        case TYPE_GET_WORD: {
            Cell v = *word_value(c);
            place(&v, push);
            if (tracing) fire_placed(code, pos, push);
            return pos + 1;
        }
        case TYPE_LIT_WORD: {
            Cell w = *c;
            w.header = TYPE_WORD;
            place(&w, push);
            if (tracing) fire_placed(code, pos, push);
            return pos + 1;
        }
        case TYPE_PATH: return path_expression(code, c, pos, end, push);
        case TYPE_GET_PATH: {
            if (!tracing && object_head_q(c) && object_path(c, false, true, push)) return pos + 1;
            Cell p = *c;
            return eval_path(&p, code, pos + 1, end, false, true, push, false);
        }
        case TYPE_LIT_PATH: {
            Cell p = *c;
            p.set_type(TYPE_PATH);
            p.data3 = 0;
            place(&p, push);
            if (tracing) fire_placed(code, pos, push);
            return pos + 1;
        }
        case TYPE_OP: fire(err::internal::not_done);
        case TYPE_FUNCTION:
        case TYPE_ROUTINE:
        case TYPE_NATIVE:
        case TYPE_ACTION: {
            if (literal_functions) {
                place(c, push);
                if (tracing) fire_placed(code, pos, push);
                return pos + 1;
            }
            Cell name;
            anon_name(&name);
            return eval_code(c, code, pos + 1, end, push, nullptr, 0, nullptr, 0, false, &name);
        }
        case TYPE_ISSUE: {
            Cell issue = *c;
            if (pos + 1 < end && cell_at(code, pos + 1)->type() == TYPE_BLOCK) {
                int32_t s = symbol::resolve(static_cast<int32_t>(issue.data2));
                if (s == symbol::resolve(sym_system) || s == symbol::resolve(sym_system_global))
                    fire(err::internal::kel_system);
            }
            place(&issue, push);
            if (tracing) fire_placed(code, pos, push);
            return pos + 1;
        }
        default: place(c, push); return pos + 1;
    }
}

// fire_copy for a routine of a checked frame's that answers kExitPos (see expect_arg_checked).
[[gnu::cold, gnu::noinline]] static int32_t fire_copy_checked(ErrorId id, const Cell* a, const Cell* b = nullptr) {
    Cell x = *a, y;
    if (b) y = *b;
    fire_pending(id, &x, b ? &y : nullptr);
    return kExitPos;
}

// The value of a set-word at a checked block's top level, or of an argument of a checked call,
// untraced, pushed (no_infix: an operator's right operand, which takes no operator after it): a
// call by a word or by a path is made checked, as the block's own are, and so are the operators
// after it; anything else takes the expression routine, whose calls are not. kExitPos with an
// exit left pending. pos lies before end and the code's tail.
static int32_t checked_value(const Cell* code, int32_t pos, int32_t end, bool no_infix) {
    const Cell* c = cell_at(code, pos);
    if (platform::stack_exhausted()) return eval_expression(code, pos, end, no_infix, true, false);
    Cell* entry_top = stack::top;
    if (c->type() == TYPE_WORD) {
        const Cell* v = bound_slot(c);
        if (v && v->type() == TYPE_UNSET) return fire_copy_checked(err::script::no_value, c);
        if (!v || (v->type() != TYPE_FUNCTION && v->type() != TYPE_NATIVE && v->type() != TYPE_ACTION))
            return eval_expression(code, pos, end, no_infix, true, false);
        Cell name = *c;
        pos = call_plain<true>(v, &name, code, pos + 1, end, true);
    } else if (c->type() == TYPE_PATH) {
        int32_t next = short_path<true>(c, code, pos + 1, end, true);
        if (next >= 0) {
            pos = next;
        } else {
            Cell p = *c;
            try {
                pos = eval_path(&p, code, pos + 1, end, false, false, true, false, true);
            } catch (const PendingErrorThrow&) {
                // A step that failed: pending from here, as in top_path.
                stack::exit_pending = codes::error;
                return kExitPos;
            }
        }
    } else {
        return eval_expression(code, pos, end, no_infix, true, false);
    }
    if (pos == kExitPos) [[unlikely]]
        return pos;
    return no_infix ? pos : infix_after<true>(code, pos, end, entry_top, true);
}

// The end of a set-word's evaluation, its value evaluated up to next and pushed as the second
// cell of the set-word's frame (the set-word being the first): the value stored and placed as
// push says.
// Whether a store into an object's context runs its owner's on-change* handler (context::set_in).
[[gnu::always_inline]] static inline bool object_store_tells(Node ctx) {
    const Cell* owner = context::owner_of(ctx);
    return types::any_object(owner->type()) && owner->data3;
}

[[gnu::always_inline]] static inline int32_t store_set_word(const Cell* code, int32_t next, const Cell* sw, bool push) {
    Cell* value = stack::arguments + 1;
    if (tracing) fire_event(EV_SET, code, next, sw, value);
    if (value->type() == TYPE_UNSET) fire_copy(err::script::need_value, sw);
    // A word of the global context or of a function: a plain store. Objects (change
    // handlers) and words not resolved yet take the full assignment.
    Cell* slot = bound_slot(stack::arguments);
    if (slot && context::kind_of(stack::arguments->data1) != context::KIND_OBJECT) {
        *slot = *value;
    } else if (slot && !object_store_tells(stack::arguments->data1)) {
        // An object's field whose owner has no change handler: marked changed and stored, as
        // the full assignment does (make's spec sets the new object's fields this way).
        context::word_at_node(stack::arguments->data1, static_cast<int32_t>(stack::arguments->data3))->header |=
            context::word_changed;
        *slot = *value;
    } else {
        Cell v = *value;
        context::set_value(stack::arguments, &v);
    }
    *stack::arguments = *value;
    if (push)
        stack::unwind();
    else
        stack::unwind_last();
    return next;
}

// A set-word at pos (c: its cell, or the copy a trace event was given) and the expression after
// it; the value placed as push says. Checked: at a checked block's top level, untraced, the
// set-word's frame is marked so and its value's calls too; kExitPos with an exit left pending.
template <bool checked = false>
static int32_t eval_set_word(const Cell* code, const Cell* c, int32_t pos, int32_t end, bool push) {
    // The value's first cell, looked at once: a word holding a function, native, action or
    // routine (the commonest value, `x: f ...`) is called below without the tries that cannot
    // take it (the pure statement, plain_argument, checked_value's look at the word again).
    const Cell* fn = nullptr;
    // A word's plain value that the value starts with (`x: x + f ...`), when the pure statement
    // has refused the rest.
    const Cell* plain = nullptr;
    if (!tracing && pos + 1 < end) {
        const Cell* vc = cells_head(code_buf(code)) + pos + 1;
        bool pure;
        if (vc->type() == TYPE_WORD) {
            const Cell* v = bound_slot(vc);
            pure = v && plain_data(v);
            if (pure) plain = v;
            // Not `any [...]` or `all [...]`: plain_argument answers those without the call.
            else if (v && v->type() != TYPE_UNSET && v->type() != TYPE_OP &&
                     !(v->type() == TYPE_NATIVE && pos + 2 < end && vc[1].type() == TYPE_BLOCK))
                fn = v;
        } else {
            pure = may_start_pure(vc);
        }
        if (pure) {
            Cell v;
            int32_t next = pure_statement(code_buf(code), pos, end, &v);
            if (next >= 0) {
                place(&v, push);
                return next;
            }
        } else if (routines::TypeTestFn test = fn && fn->type() == TYPE_ROUTINE ? type_test_of(fn) : nullptr) {
            // `x: block? v`: a type predicate's answer stored as a pure statement stores.
            Cell* slot = bound_slot(c);
            if (slot && context::kind_of(c->data1) != context::KIND_OBJECT) {
                SeriesBuf* b = code_buf(code);
                int32_t limit = static_cast<int32_t>(cell_count(b));
                Cell v;
                int32_t next = pure_predicate(fn, test, b, pos + 2, end < limit ? end : limit, &v, 0);
                if (next >= 0) {
                    *slot = v;
                    place(&v, push);
                    return next;
                }
            }
        }
    }
    Cell sw = *c;
    stack::mark_word(&sw, FRAME_INTERP_NATIVE | (checked ? frame_flag::checked : 0));
    stack::push(&sw);
    if (plain) {
        // Nothing has run since it was read: pushed as plain_argument would push it, the
        // operators after it applied by their loop (whose shortcuts include infix_first_fast's).
        stack::push(plain);
        SeriesBuf* b = code_buf(code);
        int32_t next = infix_in<checked>(code, b, pos + 2, end, stack::top - 1, true);
        if (checked && next == kExitPos) [[unlikely]]
            return next;
        return store_set_word(code, next, &sw, push);
    }
    if (fn) {
        // Nothing has run since fn was read. As the value's expression would make the call: by
        // the word, then the operators after it (checked with it, as checked_value does; after
        // a routine, whose frame is never checked, as the expression routine does).
        Cell name = cells_head(code_buf(code))[pos + 1];
        int32_t next;
        if (fn->type() == TYPE_ROUTINE) {
            next = infix_after(code, call_routine(fn, &name, code, pos + 2, end, true), end, stack::arguments + 1, true);
        } else {
            next = call_plain<checked>(fn, &name, code, pos + 2, end, true);
            if (checked && next == kExitPos) [[unlikely]]
                return next;
            next = infix_after<checked>(code, next, end, stack::arguments + 1, true);
        }
        if (checked && next == kExitPos) [[unlikely]]
            return next;
        return store_set_word(code, next, &sw, push);
    }
    if (tracing) fire_event(EV_PUSH, code, pos, nullptr, &sw);
    if (pos + 1 >= end) fire_copy(err::script::need_value, &sw);
    int32_t next = tracing ? -1 : plain_argument<checked, true>(code, pos + 1, end, true);
    if constexpr (checked) {
        if (next < 0) next = checked_value(code, pos + 1, end, false);
        if (next == kExitPos) [[unlikely]]
            return next;
        pos = next;
    } else {
        pos = next >= 0 ? next : eval_expression(code, pos + 1, end, false, true, false);
    }
    return store_set_word(code, pos, &sw, push);
}

int32_t eval_expression(const Cell* code, int32_t pos, int32_t end, bool no_infix, bool push, bool literal_functions) {
    if (platform::stack_exhausted()) {
        cycles::reset();
        fire(err::internal::stack_overflow);
    }
    SeriesBuf* b = code_buf(code);
    int32_t limit = static_cast<int32_t>(cell_count(b));
    if (end > limit) end = limit;
    Cell* entry_top = push ? stack::top : stack::arguments;
    if (pos >= end || pos < 0) {
        // Nothing left to evaluate (the block shrank under a caller, or a caller's position is
        // off): the value of no expression, and nothing read past the code.
        Cell none;
        set_cell(&none, TYPE_UNSET);
        place(&none, push);
        return pos < 0 ? 0 : pos;
    }
    Cell* c = cells_head(b) + pos;
    Cell fetched;
    // Whether b still holds after the value is placed: nothing ran (no trace event).
    bool untraced = !tracing;
    if (!untraced) {
        // The callback may change or move the code (it may run the collector): the value is
        // taken as it was fetched.
        fetched = *c;
        fire_event(EV_FETCH, code, pos, nullptr, &fetched);
        c = &fetched;
    }
    switch (c->type()) {
        case TYPE_WORD: {
            Cell* v = bound_slot(c);
            bool direct = v != nullptr;
            if (!v) v = context::get(c);
            switch (v->type()) {
                case TYPE_UNSET: fire_copy(err::script::no_value, c);
                case TYPE_OP: fire_copy(err::script::no_op_arg, c);
                case TYPE_FUNCTION:
                case TYPE_ROUTINE:
                case TYPE_NATIVE:
                case TYPE_ACTION: {
                    // The call copies the function onto the data stack before anything runs;
                    // the name is kept here for the whole call.
                    Cell name = *c;
                    if (tracing)
                        pos = eval_code(v, code, pos + 1, end, push, nullptr, 0, nullptr, 0, false, &name);
                    else if (v->type() == TYPE_ROUTINE)
                        pos = call_routine(v, &name, code, pos + 1, end, push);
                    else
                        pos = call_plain(v, &name, code, pos + 1, end, push);
                    break;
                }
                default:
                    place(v, push);
                    pos++;
                    // Nothing ran: the buffer fetched above still holds.
                    if (direct && untraced) return no_infix ? pos : infix_in(code, b, pos, end, entry_top, push);
                    if (!untraced) fire_placed(code, pos - 1, push);
                    break;
            }
            break;
        }
        case TYPE_PAREN: {
            // The block evaluation's own frame places the value as the expression must: into
            // the result slot, or as one pushed cell.
            Cell paren = *c;
            eval_paren(&paren, !push);
            pos++;
            break;
        }
        case TYPE_SET_WORD: pos = eval_set_word(code, c, pos, end, push); break;
        case TYPE_SET_PATH:
        case TYPE_GET_WORD:
        case TYPE_LIT_WORD:
        case TYPE_PATH:
        case TYPE_GET_PATH:
        case TYPE_LIT_PATH:
        case TYPE_OP:
        case TYPE_FUNCTION:
        case TYPE_ROUTINE:
        case TYPE_NATIVE:
        case TYPE_ACTION:
        case TYPE_ISSUE: pos = eval_uncommon(code, pos, end, push, literal_functions); break;
        default:
            place(c, push);
            pos++;
            if (untraced) return no_infix ? pos : infix_in(code, b, pos, end, entry_top, push);
            fire_placed(code, pos - 1, push);
            break;
    }
    if (!no_infix) pos = infix_after(code, pos, end, entry_top, push);
    if (tracing && !push) fire_event(EV_EXPR, code, pos, nullptr, stack::arguments);
    return pos;
}

// None and false are false, everything else (unset too) is true.
static inline bool truthy(const Cell* v) {
    uint8_t t = v->type();
    return !(t == TYPE_NONE || (t == TYPE_LOGIC && v->data1 == 0));
}

// ---- Argument cache ----

// Cache cells: a typeset per argument (fetch mode in header bits 20-21, the argument's spec
// position as spec_position reads it), a copy of each refinement but /local (natives: ordinal in data3), and a
// final integer (locals count for functions, refinement count for natives). The mode constants
// are defined with the operator shortcuts, which read the cache too.
// Apply-mode bit of run-time callers (call_with): every argument is the next value of the code
// taken as it is, and every refinement is off. Kept apart from the bits apply passes (1, 2, 4).
constexpr int kLiteralArgs = 8;
// Room for the refinement integers of a native or action call.
constexpr int32_t kMaxRefinements = 32;

// While the environment is being built, the typeset words of the natives' specs are not set yet
// when the first calls run; such a typeset admits every type and its cache is not kept, so the
// next call builds it again once the words are set.
bool provisional_types = false;
static bool cache_incomplete = false;

static void typeset_from_spec(Cell* ts, const Cell* types_block) {
    set_cell(ts, TYPE_TYPESET);
    int32_t n = block::rs_length_q(types_block);
    for (int32_t i = 0; i < n; i++) {
        Cell v = block::rs_head(types_block)[i];
        // A type word may have been unset or set to something else since the function was made:
        // the errors name the word, as the check at making does.
        Cell element = v;
        if (v.type() == TYPE_WORD) {
            Cell* got = word::peek(&v);
            if (!got) fire_copy(err::script::invalid_type_spec, &v);
            if (got->type() == TYPE_UNSET) {
                if (!provisional_types) fire_copy(err::script::no_value, &element);
                set_cell(ts, TYPE_TYPESET, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
                cache_incomplete = true;
                return;
            }
            v = *got;
        }
        if (v.type() == TYPE_DATATYPE)
            typeset_set(ts, static_cast<int>(v.data1));
        else if (v.type() == TYPE_TYPESET) {
            ts->data1 |= v.data1;
            ts->data2 |= v.data2;
            ts->data3 |= v.data3;
        } else if (v.type() == TYPE_WORD)
            typeset_set(ts, TYPE_OBJECT);
        else if (v.type() != TYPE_BLOCK)
            fire_copy(err::script::invalid_type_spec, &element);
    }
}

static void any_but_unset(Cell* ts) {
    set_cell(ts, TYPE_TYPESET, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
    auto* bytes = reinterpret_cast<uint8_t*>(&ts->data1);
    bytes[TYPE_UNSET >> 3] &= static_cast<uint8_t>(~(0x80 >> (TYPE_UNSET & 7)));
}

// The shape of a call, kept in the cache slot's spare word once the cache is stored: whether
// the call is plain (its first arguments fetched by value, and then nothing more that a call
// without refinements pushes), how many such arguments and its final count (locals or
// refinements). A plain call collects its arguments without walking the cache.
constexpr uint32_t kPlainCall = 0x80000000u;
inline uint32_t plain_args(uint32_t summary) { return summary & 0xFF; }
inline int32_t plain_last(uint32_t summary) { return static_cast<int32_t>((summary >> 8) & 0xFF); }
// A call plain but for literal arguments among its first eight (foreach, repeat and the other
// loops that take a word): their bits in the mask. Such a call is no plain call to the routines
// that look for kPlainCall alone.
constexpr uint32_t kLiteralCall = 0x40000000u;
inline uint32_t literal_mask(uint32_t summary) { return (summary >> 16) & 0xFF; }
// Bits 24-29: argument i (among the first six) takes every type, unset perhaps aside: its value
// needs the typeset only when it is unset (a function's arguments are mostly untyped).
constexpr int kOpenArgShift = 24;
constexpr int32_t kOpenArgs = 6;
inline bool open_arg(uint32_t summary, int32_t i) { return i < kOpenArgs && ((summary >> (kOpenArgShift + i)) & 1); }
// In a plain call's summary (which has no literal mask): the native is if, unless or either
// (natives 1 to 3) and its cache has their built-in shape: two or three arguments as the number
// says, no refinement, and branches that take a block!. Checked once as the cache is stored (it
// never changes), instead of by every pure conditional, which then checks only the condition's
// type and the code's own cells.
constexpr uint32_t kBranchCall = 1u << 16;
// In a function's plain-call summary: the cells such a call pushes (its arguments and locals) are
// at least as many as its context has words, so its body never needs the frame filled up to them,
// and the function carries none of the trace and built-in flags, which would change the switches
// for its body. A function's context never gains words, its flags are set as it is made and its
// cache is never rebuilt, so this holds for every call once the cache is stored.
constexpr uint32_t kPlainBody = 1u << 17;

// ---- Type predicates without their call ----
//
// A type predicate (a routine that answers from its argument's type alone: block?, series? ...)
// called on pure code's value runs, raises and allocates nothing, so no frame of its call could
// be seen: it is answered here as fast_op answers an operator, untraced, while the word still
// holds the environment's routine (a word set to anything else is called as it is). Scripts
// cannot make routines, so any routine value with a type test is the environment's predicate.

// The call of the type predicate fn (a routine value whose test type_test_of found) whose argument
// starts at pos: its answer in out and the position after the argument, or -1, having done
// nothing, when the call must be made (a cache not built yet or of another shape, an argument
// that is no pure code).
[[gnu::noinline]] static int32_t pure_predicate(const Cell* fn, routines::TypeTestFn test, SeriesBuf* b, int32_t pos, int32_t end,
                                                Cell* out, int depth) {
    if (pos >= end || depth >= kPureDepth) return -1;
    const Cell* slot = cells_head(memory::nodes[fn->data3]) + function::MORE_CACHE;
    // The call's argument as the built cache takes it: one, by value, of the types it names.
    if (slot->type() != TYPE_BLOCK || !(slot->data3 & kPlainCall) || plain_args(slot->data3) != 1) return -1;
    const Cell* ts = cells_head(memory::nodes[slot->node()]);
    Cell arg;
    int32_t next = pure_value_in(b, pos, end, &arg, depth + 1);
    bool answer;
    if (next < 0 || !typeset_has(ts, arg.type()) || !test(arg.type(), &answer)) return -1;
    set_cell(out, TYPE_LOGIC, answer ? 1 : 0);
    return next;
}

// pure_predicate for the call by the word at pos.
[[gnu::noinline]] static int32_t pure_predicate_at(SeriesBuf* b, int32_t pos, int32_t end, Cell* out, int depth) {
    const Cell* fn = bound_slot(cells_head(b) + pos);
    if (!fn || fn->type() != TYPE_ROUTINE) return -1;
    routines::TypeTestFn test = type_test_of(fn);
    return test ? pure_predicate(fn, test, b, pos + 1, end, out, depth) : -1;
}

static Node build_cache(const Cell* fn, uint32_t* summary) {
    bool native = fn->type() == TYPE_NATIVE || fn->type() == TYPE_ACTION;
    Node spec = fn->data2;
    collector::NodeRoot keep_spec(&spec);
    Node cache = block::make_node(8);
    collector::NodeRoot keep_cache(&cache);
    int32_t n = block::node_length(spec);
    int32_t ordinal = 0;
    int32_t locals = -1;
    for (int32_t i = 0; i < n; i++) {
        Cell c = *block::node_cell(spec, i);
        uint8_t t = c.type();
        if (locals >= 0) {
            if (t == TYPE_SET_WORD) break;
            locals++;
            continue;
        }
        if (t == TYPE_WORD || t == TYPE_GET_WORD || t == TYPE_LIT_WORD || (t == TYPE_SET_WORD)) {
            // Compared ignoring case, as the spec's check compares it.
            if (t == TYPE_SET_WORD && symbol::resolve(static_cast<int32_t>(c.data2)) != symbol::resolve(sym_return))
                fire_copy(err::script::bad_func_def, &c);
            Cell ts;
            if (i + 1 < n && block::node_cell(spec, i + 1)->type() == TYPE_BLOCK && block::rs_length_q(block::node_cell(spec, i + 1)) > 0) {
                Cell types_block = *block::node_cell(spec, i + 1);
                typeset_from_spec(&ts, &types_block);
            } else {
                any_but_unset(&ts);
            }
            uint32_t mode = t == TYPE_WORD ? FETCH_WORD : t == TYPE_GET_WORD ? FETCH_GET : t == TYPE_LIT_WORD ? FETCH_LIT : FETCH_RETURN;
            ts.header = TYPE_TYPESET | (mode << kModeShift) | spec_position_bits(i);
            block::append_cell(cache, &ts);
        } else if (t == TYPE_REFINEMENT) {
            if (symbol::resolve(static_cast<int32_t>(c.data2)) == symbol::resolve(function::local_symbol())) {
                locals = 1;
                continue;
            }
            Cell r = c;
            ordinal++;
            if (native) r.data3 = static_cast<uint32_t>(ordinal);
            block::append_cell(cache, &r);
        }
    }
    Cell count;
    if (native) {
        if (ordinal > 0) block::append_cell(cache, set_cell(&count, TYPE_INTEGER, static_cast<uint32_t>(ordinal)));
    } else if (locals > 0) {
        block::append_cell(cache, set_cell(&count, TYPE_INTEGER, static_cast<uint32_t>(locals)));
    }
    // A native's arguments after its first refinement are pushed only when the refinement is
    // named; a function pushes a flag and a none for each, which the plain path does not do.
    // A return: spec takes no argument: after the arguments it leaves a call plain (the type
    // predicates and many functions declare one), before one it would shift their places.
    *summary = 0;
    int32_t ncache = block::node_length(cache);
    uint32_t args = 0, literals = 0;
    bool plain = true, returns = false;
    for (int32_t i = 0; i < ncache && plain; i++) {
        const Cell* c = block::node_cell(cache, i);
        if (c->type() == TYPE_TYPESET) {
            uint32_t mode = (c->header >> kModeShift) & 3;
            if (mode == FETCH_RETURN) {
                returns = true;
            } else if (returns || (mode != FETCH_WORD && !(mode == FETCH_LIT && args < 8))) {
                plain = false;
            } else {
                if (mode == FETCH_LIT) literals |= 1u << args;
                args++;
            }
        } else if (c->type() == TYPE_REFINEMENT) {
            if (!native) plain = false;
            break;
        } else if (c->type() != TYPE_INTEGER) {
            plain = false;
        }
    }
    int32_t last = native ? ordinal : (locals > 0 ? locals : 0);
    if (plain && args <= 0xFF && last >= 0 && last <= 0xFF && (!native || last <= kMaxRefinements))
        *summary = (literals ? kLiteralCall | literals << 16 : kPlainCall) | args | (static_cast<uint32_t>(last) << 8);
    return cache;
}

// A cache made from a script's spec for built-in code, against the cache of that code's own
// spec: answers whether both describe the same arguments taken the same way and the same
// refinements in the same places (return: specs aside), and then narrows each argument's types
// to those the code takes, so that the usual check refuses the others.
static bool fit_cache(Node made, Node own) {
    auto next = [](Node cache, int32_t i) {
        int32_t n = block::node_length(cache);
        while (i < n) {
            const Cell* c = block::node_cell(cache, i);
            if (!(c->type() == TYPE_TYPESET && ((c->header >> kModeShift) & 3) == FETCH_RETURN)) break;
            i++;
        }
        return i;
    };
    int32_t nm = block::node_length(made), no = block::node_length(own);
    int32_t i = next(made, 0), j = next(own, 0);
    for (; i < nm && j < no; i = next(made, i + 1), j = next(own, j + 1)) {
        const Cell* a = block::node_cell(made, i);
        const Cell* b = block::node_cell(own, j);
        if (a->type() != b->type()) return false;
        if (a->type() == TYPE_TYPESET && ((a->header >> kModeShift) & 3) != ((b->header >> kModeShift) & 3)) return false;
        if (a->type() == TYPE_INTEGER && a->data1 != b->data1) return false;
    }
    if (i < nm || j < no) return false;
    for (i = next(made, 0), j = next(own, 0); i < nm; i = next(made, i + 1), j = next(own, j + 1)) {
        Cell* a = block::node_cell(made, i);
        const Cell* b = block::node_cell(own, j);
        if (a->type() != TYPE_TYPESET) continue;
        a->data1 &= b->data1;
        a->data2 &= b->data2;
        a->data3 &= b->data3;
    }
    return true;
}

// A native! or action! made by script runs the built-in code of its number, which reads the
// arguments its own spec describes: a spec of another shape is refused before any call, as is
// any spec for code that has no value of its own (the actions the run-time alone calls).
static void check_made_spec(const Cell* fn, Node cache) {
    const Cell* own = fn->type() == TYPE_NATIVE ? natives::value_of(static_cast<int>(fn->data1))
                                                : natives::action_value_of(static_cast<int>(fn->data1));
    // Only the built-in value itself goes unchecked: a value made from its spec block may see
    // that block after a script has edited it.
    if (own->type() == fn->type() && own->data3 == fn->data3) return;
    bool fits = false;
    if (own->type() == fn->type()) {
        Cell original = *own;
        collector::Root keep_original(&original);
        collector::NodeRoot keep_cache(&cache);
        Node own_cache = arg_cache(&original);
        fits = fit_cache(cache, own_cache);
    }
    if (!fits) {
        Cell spec;
        block::make_at(&spec, fn->data2);
        fire(err::script::bad_func_def, &spec);
    }
}

Node arg_cache(const Cell* fn) {
    Cell* slot = block::node_cell(fn->data3, 1);
    if (slot->type() == TYPE_BLOCK) return slot->node();
    cache_incomplete = false;
    uint32_t summary;
    Node cache = build_cache(fn, &summary);
    if ((fn->type() == TYPE_NATIVE || fn->type() == TYPE_ACTION) && !cache_incomplete && !provisional_types &&
        natives::words_defined())
        check_made_spec(fn, cache);
    if (!cache_incomplete) {
        // A script function's open arguments (natives and actions, whose caches start-up builds,
        // mostly name their types).
        if (fn->type() == TYPE_FUNCTION && (summary & kPlainCall)) {
            static const Cell every = [] {
                Cell ts;
                set_cell(&ts, TYPE_TYPESET);
                for (int t = 0; t < kTypeCount; t++)
                    if (t != TYPE_UNSET) typeset_set(&ts, t);
                return ts;
            }();
            int32_t n = std::min<int32_t>({static_cast<int32_t>(plain_args(summary)), kOpenArgs, block::node_length(cache)});
            for (int32_t i = 0; i < n; i++) {
                const Cell* ts = block::node_cell(cache, i);
                if (ts->type() == TYPE_TYPESET && (ts->data1 & every.data1) == every.data1 &&
                    (ts->data2 & every.data2) == every.data2 && (ts->data3 & every.data3) == every.data3)
                    summary |= 1u << (kOpenArgShift + i);
            }
        }
        if (fn->type() == TYPE_FUNCTION && (summary & kPlainCall) &&
            !(fn->header & (function::flag_no_trace | function::flag_builtin | function::flag_trace)) &&
            static_cast<int32_t>(plain_args(summary)) + plain_last(summary) >= context::count(fn->data1))
            summary |= kPlainBody;
        if (fn->type() == TYPE_NATIVE && fn->data1 - 1 < 3u && (summary & kPlainCall) && plain_last(summary) == 0) {
            int32_t nargs = static_cast<int32_t>(plain_args(summary));
            bool shaped = nargs == (fn->data1 == 3 ? 3 : 2) && block::node_length(cache) >= nargs;
            for (int32_t i = 1; shaped && i < nargs; i++) {
                const Cell* ts = block::node_cell(cache, i);
                shaped = ts->type() == TYPE_TYPESET && typeset_has(ts, TYPE_BLOCK);
            }
            if (shaped) summary |= kBranchCall;
        }
        Cell* stored = block::make_at(block::node_cell(fn->data3, 1), cache);
        stored->data3 = summary;
    }
    return cache;
}

void settle_builtin_caches() {
    for (int n = 1; n < natives::counter; n++) {
        Cell fn = *natives::value_of(n);
        if (fn.type() == TYPE_NATIVE) arg_cache(&fn);
    }
    for (int n = 1; n <= kActionCount; n++) {
        Cell fn = *natives::action_value_of(n);
        if (fn.type() == TYPE_ACTION) arg_cache(&fn);
    }
}

// The argument cache of a function value the caller keeps alive (on the data stack or under a
// guard). A stored cache lives as long as that value, which holds it; only a provisional one,
// which nothing holds, is guarded here for the call.
class CallCache {
public:
    Node node;
    explicit CallCache(const Cell* fn) {
        const Cell* slot = block::node_cell(fn->data3, function::MORE_CACHE);
        if (slot->type() == TYPE_BLOCK) {
            node = slot->node();
            return;
        }
        node = arg_cache(fn);
        if (block::node_cell(fn->data3, function::MORE_CACHE)->type() != TYPE_BLOCK) guard.emplace(&node);
    }

private:
    std::optional<collector::NodeRoot> guard;
};

// The spec word of the argument a cache typeset describes.
static void argument_word(Cell* out, const Cell* fn, const Cell* ts) {
    int32_t i = spec_position(ts);
    // The spec may have been cut since the cache was built: its old position is no word now.
    if (i >= block::node_length(fn->data2) || !types::any_word(block::node_cell(fn->data2, i)->type())) {
        anon_name(out);
        return;
    }
    *out = *block::node_cell(fn->data2, i);
    out->header = TYPE_WORD;
}

// The spec word of a refinement the cache holds. A native's cached copy carries its ordinal in
// the slot field, which a word handed out would take for its slot: the spec's own cell is used.
static void refinement_word(Cell* out, const Cell* fn, const Cell* cached, bool native) {
    *out = *cached;
    out->header = TYPE_WORD;
    if (!native) return;
    for (int32_t i = 0; i < block::node_length(fn->data2); i++) {
        const Cell* c = block::node_cell(fn->data2, i);
        if (c->type() == TYPE_REFINEMENT && c->data2 == cached->data2) {
            *out = *c;
            out->header = TYPE_WORD;
            return;
        }
    }
    // The spec changed since the cache was built: the word is left unresolved.
    out->data3 = static_cast<uint32_t>(-1);
}

[[noreturn]] static void expect_arg(const Cell* name, const Cell* value, const Cell* fn, const Cell* ts) {
    Cell n = *name, type, arg;
    datatype::make_at(&type, value->type());
    argument_word(&arg, fn, ts);
    fire(err::script::expect_arg, &n, &type, &arg);
}

// expect_arg raised by a routine of a checked call (the call's own frame on top), which answers
// kExitPos: the error goes to its try pending when it can, without a C++ throw (fire_pending).
[[gnu::cold, gnu::noinline]] static int32_t expect_arg_checked(const Cell* name, const Cell* value, const Cell* fn,
                                                              const Cell* ts) {
    Cell n = *name, type, arg;
    datatype::make_at(&type, value->type());
    argument_word(&arg, fn, ts);
    fire_pending(err::script::expect_arg, &n, &type, &arg);
    return kExitPos;
}

// Fetches one argument by its mode and pushes it; returns the new position. Checked: for a call
// whose frame is marked checked, whose collector returns at once on kExitPos (an exit left
// pending): the argument's own calls are made checked, untraced. plain_tried: the caller has just
// tried plain_argument at pos with the same chaining, which refused it (a call, mostly).
template <bool checked = false, bool plain_tried = false>
static int32_t fetch_argument(uint32_t mode, const Cell* code, int32_t pos, int32_t end, bool infix, const Cell* name,
                              const Cell* fn, const Cell* ts) {
    SeriesBuf* b = code_buf(code);
    int32_t limit = static_cast<int32_t>(cell_count(b));
    if (end > limit) end = limit;
    if (pos >= end) {
        Cell n = *name, arg;
        argument_word(&arg, fn, ts);
        if constexpr (checked) return fire_copy_checked(err::script::no_arg, &n, &arg);
        fire(err::script::no_arg, &n, &arg);
    }
    if (mode == FETCH_WORD) {
        // A literal or a word's plain value is taken as it stands, the operators after it
        // applied in place (traced evaluation takes the long way, which reports the fetch). A
        // path goes the way that reads or calls it: the caller has mostly tried it as plain data.
        if (!tracing) {
            if constexpr (!plain_tried) {
                int32_t next = plain_argument<checked, true>(code, pos, end, !infix);
                if (next >= 0) return next;
            }
            if constexpr (checked) return checked_value(code, pos, end, infix);
        }
        return eval_expression(code, pos, end, infix, true, false);
    }
    Cell c = *cell_at(code, pos);
    if (tracing) fire_event(EV_FETCH, code, pos, nullptr, &c);
    if (mode == FETCH_LIT) {
        switch (c.type()) {
            case TYPE_PAREN: {
                Cell anon;
                anon_name(&anon);
                stack::mark_interp_native(&anon);
                eval_paren(&c, true);
                stack::unwind();
                return pos + 1;
            }
            case TYPE_GET_WORD:
                stack::push(word_value(&c));
                if (tracing) fire_placed(code, pos, true);
                return pos + 1;
            case TYPE_GET_PATH: eval_path(&c, code, pos + 1, end, false, true, true, false); return pos + 1;
            default: break;
        }
    }
    stack::push(&c);
    if (tracing) fire_event(EV_PUSH, code, pos, nullptr, &c);
    return pos + 1;
}

// The C++ heap running out inside a native, an action or a routine (a work copy of a huge value
// handed to the operating system, say) is the language's no-memory error, raised from the call's
// own frame: an exception the run-time does not know would abort the process. Frames the call
// pushed for itself are dropped first, so that none of them takes the error.
[[noreturn, gnu::cold, gnu::noinline]] static void heap_exhausted(Frame* own) {
    while (stack::ctop > own) stack::pop_frame_restore();
    fire(err::internal::no_memory);
}

// Pending: the kind of error thrown that this call takes pending (PendingErrorThrow, or
// DispatchErrorThrow for the dispatch of a call whose frame is checked).
template <class Pending = PendingErrorThrow, class F>
static inline void run_native_code(F&& f) {
    Frame* own = stack::ctop;
    // A native that stopped an unwinding inside (try, catch, a loop's break) returns with the
    // current block of wherever that began.
    Cell saved_block = current_block;
    try {
        f();
    } catch (const std::bad_alloc&) {
        heap_exhausted(own);
    } catch (const Pending&) {
        // Every frame down to the error's try is checked, this call's too: the error goes on
        // pending from here, its frame work done, as a break left by the native would. A call
        // whose frame was not among them (dropped by the native itself) passes it on.
        if (own - 1 > stack::dispatch_top) throw;
        stack::exit_pending = codes::error;
        return;
    }
    // An exit left pending goes on as an unwinding would, which restores nothing here.
    if (stack::exit_pending) [[unlikely]]
        return;
    current_block = saved_block;
}

// The entry of a native (called with its check flag) or an action (with its number).
using EntryFn = void (*)(int, const int32_t*);

// run_native_code for a native's or an action's entry, out of line: an error raised inside is
// caught here, in a small frame. The unwinder reads each frame's unwind table up to the call
// before it goes on, which costs in proportion to the function; the large routines that collect
// the arguments are thus never read when the error goes on pending.
[[gnu::noinline]] static void run_unchecked_entry(EntryFn fn, int arg, const int32_t* refs) {
    run_native_code([&] { fn(arg, refs); });
}

// The same for a call whose frame is checked, which also takes an error raised above unchecked
// frames only (a native's body that runs a block: make object!, reduce, parse's actions): the
// C++ throw then ends here instead of at the try.
[[gnu::noinline]] static void run_checked_entry(EntryFn fn, int arg, const int32_t* refs) {
    run_native_code<DispatchErrorThrow>([&] { fn(arg, refs); });
}

// The call's own frame is on top; checked is the flag its caller marked that frame with (known
// there, often at compile time, where reading it back from the frame cost every native call).
static inline void run_entry(bool checked, EntryFn fn, int arg, const int32_t* refs) {
    if (checked)
        run_checked_entry(fn, arg, refs);
    else
        run_unchecked_entry(fn, arg, refs);
}

// An operator with a shortcut (actions::has_shortcut) whose right operand needs evaluating: the
// call as eval_code makes it for an infix native (its frame, the left operand checked before the
// right one is fetched), with the shortcut tried before the native runs.
template <bool checked>
static int32_t infix_shortcut(const Cell* op, const Cell* name, const Cell* code, int32_t pos, int32_t end, bool push,
                              const Cell* right) {
    // The cache that start-up stores for these natives and actions, held by the operator: its
    // summary says that its first two cells are the typesets of two plain arguments, checked
    // once when it was made. Any other (one not made yet) takes the general call.
    const Cell* slot = cells_head(memory::nodes[op->data3]) + function::MORE_CACHE;
    if (slot->type() != TYPE_BLOCK || !(slot->data3 & kPlainCall) || plain_args(slot->data3) < 2) [[unlikely]]
        return eval_code(op, code, pos, end, push, nullptr, 0, nullptr, 0, true, name, checked);
    Node cache = slot->node();
    stack::mark_word(name, FRAME_INTERP_NATIVE | (checked ? frame_flag::checked : 0));
    Cell* args = stack::arguments;
    stack::top = args + 1;  // the left operand is the first argument
    const Cell* ts = cells_head(memory::nodes[cache]);
    if (!typeset_has(ts, args->type())) {
        if constexpr (checked) return expect_arg_checked(name, args, op, ts);
        expect_arg(name, args, op, ts);
    }
    // A paren, the commonest right operand that is no number, as plain_argument takes it: its
    // block evaluation leaves its value as the one pushed cell. right: the cell at pos, when the
    // caller has read it (nothing has run since).
    int32_t next;
    if (!right) {
        SeriesBuf* b = code_buf(code);
        if (pos >= 0 && pos < end && static_cast<uint32_t>(pos) < cell_count(b)) right = cells_head(b) + pos;
    }
    if (right && right->type() == TYPE_PAREN) {
        Cell paren = *right;
        paren.set_type(TYPE_BLOCK);
        eval_block_pushed(&paren);
        next = pos + 1;
    } else {
        next = plain_argument<checked>(code, pos, end, false);
    }
    pos = next >= 0 ? next : fetch_argument<checked, true>(FETCH_WORD, code, pos, end, true, name, op, ts + 1);
    if (checked && pos == kExitPos) [[unlikely]]
        return pos;
    if (!(op->header & native::op_checks_operands) && fast_op(op, args, args + 1, args)) {
        stack::keep();
    } else {
        ts = cells_head(memory::nodes[cache]);
        if (!typeset_has(ts + 1, args[1].type())) {
            if constexpr (checked) return expect_arg_checked(name, args + 1, op, ts + 1);
            expect_arg(name, args + 1, op, ts + 1);
        }
        static const int32_t no_refs[1] = {-1};
        if (op->type() == TYPE_NATIVE)
            run_entry(checked, natives::table[op->data1 - 1], 0, no_refs);
        else
            run_entry(checked, actions::entry, static_cast<int>(op->data1), no_refs);
        if (checked && stack::exit_pending) [[unlikely]]
            return kExitPos;
    }
    if (push)
        stack::unwind();
    else
        stack::unwind_last();
    return pos;
}

static void eval_body(const Cell* fn, const Cell* name);
// The same, inline in the routines of a plain call (finish_plain): a routine of its own cost
// every call of a small function its call and its registers' saving. Answers whether it returns
// with an exit pending (stack::exit_pending), which the caller would otherwise read again.
// plain_body: the frame holds a cell for every word of the function's context, and the function
// carries no trace or built-in flag (kPlainBody).
[[gnu::always_inline]] static inline bool eval_body_inline(const Cell* fn, const Cell* name, bool plain_body = false);

// A branch into the result slot. One of a single word holding plain data (`[n]`, `[none]`) is answered
// without the block's frame: it calls, raises and allocates nothing, so nothing could see the frame.
// Checked: its callers, up to finish_plain, return at once on an exit left pending.
[[gnu::noinline]] static void eval_branch(const Cell* block) {
    if (!(tracing | env_muted)) {
        SeriesBuf* b = code_buf(block);
        uint32_t pos = block->index() > 0 ? static_cast<uint32_t>(block->index()) : 0;
        if (pos + 1 == cell_count(b)) {
            const Cell* c = cells_head(b) + pos;
            const Cell* v = c->type() == TYPE_WORD ? bound_slot(c) : nullptr;
            if (v && plain_data(v)) {
                stack::set_last_drop(v);
                return;
            }
        }
        // The block loop here, untraced: eval_block_to_slot would test the switches again.
        eval_block_body<false, true>(block, block->index() > 0 ? block->index() : 0, true);
        return;
    }
    eval_block_to_slot(block);
}

// if, unless and either by their number (1, 2 and 3, the natives table's first entries), whose
// arguments are in place and checked: the chosen block runs in the frame the call pushed, as the
// native would run it, without the native's round trip.
static inline void run_conditional(uint32_t number) {
    const Cell* args = stack::arguments;
    if (number == 3) {
        if (args->type() == TYPE_UNSET) fire(err::script::no_return);
        eval_branch(truthy(args) ? args + 1 : args + 2);
    } else if (truthy(args) == (number == 1)) {
        eval_branch(args + 1);
    } else {
        natives::set_none();
    }
}

// run_conditional for a native found in the table; false for any other native.
static inline bool run_branch(natives::NativeFn native) {
    uint32_t number = native == natives::either ? 3 : native == natives::if_ ? 1 : native == natives::unless ? 2 : 0;
    if (!number) return false;
    run_conditional(number);
    return true;
}

// The end of a plain call: its frame goes, and with push its result stays on the data stack
// where the function cell was.
[[gnu::always_inline]] static inline int32_t leave_plain_call(int32_t pos, bool push) {
    if (push) {
        stack::unwind();
        *(stack::top - 2) = *(stack::top - 1);
        stack::top--;
    } else {
        stack::unwind_last();
    }
    return pos;
}

// The call of call_plain once its arguments are in place: count arguments, last the final
// count of the cache (a native's refinements, all absent, or a function's locals). With an exit
// left pending by the call it answers kExitPos, the stacks left as the exit's frame work left them.
template <bool checked>
[[gnu::always_inline]] static inline int32_t finish_plain(const Cell* fn, const Cell* name, int32_t pos, bool push, int32_t count, int32_t last,
                                                          bool plain_body = false) {
    if (fn->type() != TYPE_FUNCTION) {
        // The last integer of a native's cache counts its refinements: all absent.
        if (last < 0 || last > kMaxRefinements) fire(err::internal::not_done);
        int32_t refs[kMaxRefinements];
        for (int32_t i = 0; i < last; i++) refs[i] = -1;
        if (count == 2 && last == 0 && fast_op(fn, stack::arguments, stack::arguments + 1, stack::arguments)) {
            stack::keep();
        } else {
            uint32_t number = fn->data1;
            if (fn->type() == TYPE_NATIVE) {
                if (number - 1 >= uint32_t(natives::counter - 1) || !natives::table[number - 1]) fire(err::internal::not_done);
                natives::NativeFn native = natives::table[number - 1];
                if (!run_branch(native)) run_entry(checked, native, 0, refs);
                if (stack::exit_pending) [[unlikely]]
                    return kExitPos;
            } else {
                if (number - 1 >= uint32_t(kActionCount)) fire(err::internal::not_done);
                run_entry(checked, actions::entry, static_cast<int>(number), refs);
                if (stack::exit_pending) [[unlikely]]
                    return kExitPos;
            }
        }
    } else {
        if (last > 0) function::init_locals(last);
        if (eval_body_inline(fn, name, plain_body)) [[unlikely]]
            return kExitPos;
    }
    return leave_plain_call(pos, push);
}

// A call by a word in code, untraced: eval_code and eval_arguments for the common case (no path,
// no apply, not infix) in one place. Refinements are all off: a native gets -1 for each, a
// function a false flag and none for its arguments; locals follow.
template <bool checked>
static int32_t call_walking_cache(const Cell* fn, bool native, const Cell* name, const Cell* code, int32_t pos, int32_t end,
                                  bool push);
template <bool checked>
static int32_t call_literal(const Cell* fn, const Cell* name, const Cell* code, int32_t pos, int32_t end, bool push);

template <bool checked>
static int32_t call_conditional(const Cell* fn_in, const Cell* name, const Cell* code, int32_t pos, int32_t end, bool push);

// Argument i of a plain call (a word's mode, cache: the call's cache, held by the function on the
// data stack), pushed and checked against its typeset. Checked: kExitPos with an exit left pending.
template <bool checked>
[[gnu::always_inline]] static inline int32_t plain_call_argument(const Cell* fn, const Cell* name, const Cell* code, int32_t pos,
                                                                 int32_t end, Node cache, uint32_t summary, int32_t i) {
    int32_t next = plain_argument<checked>(code, pos, end, true);
    pos = next >= 0 ? next : fetch_argument<checked, true>(FETCH_WORD, code, pos, end, false, name, fn, cells_head(memory::nodes[cache]) + i);
    if (checked && pos == kExitPos) [[unlikely]]
        return pos;
    if (open_arg(summary, i) && (stack::top - 1)->type() != TYPE_UNSET) [[likely]]
        return pos;
    // The cache's cells are found again: the argument's evaluation may have moved them.
    const Cell* ts = cells_head(memory::nodes[cache]) + i;
    if (!typeset_has(ts, (stack::top - 1)->type())) [[unlikely]] {
        if constexpr (checked) return expect_arg_checked(name, stack::top - 1, fn, ts);
        expect_arg(name, stack::top - 1, fn, ts);
    }
    return pos;
}

// call_plain for any function value but a conditional (which the callers have ruled out).
template <bool checked>
static int32_t call_other(const Cell* fn_in, const Cell* name, const Cell* code, int32_t pos, int32_t end, bool push) {
    const Cell* fn = stack::push(fn_in);
    bool native = fn->type() != TYPE_FUNCTION;
    constexpr uint32_t mark = checked ? frame_flag::checked : 0;
    if (native) {
        stack::mark_word(name, FRAME_INTERP_NATIVE | mark);
    } else {
        stack::mark_word(name, FRAME_INTERP_FUNC | mark);
        Frame* f = stack::top_frame();
        f->function_context = fn->data1;
        f->saved_values = context::cell_of(fn->data1)->data2;
    }
    const Cell* slot = cells_head(memory::nodes[fn->data3]) + function::MORE_CACHE;
    if (slot->type() == TYPE_BLOCK && (slot->data3 & kPlainCall)) {
        // A stored cache, held by the function on the data stack.
        Node cache = slot->node();
        uint32_t summary = slot->data3;
        int32_t nargs = static_cast<int32_t>(plain_args(summary));
        for (int32_t i = 0; i < nargs; i++) {
            pos = plain_call_argument<checked>(fn, name, code, pos, end, cache, summary, i);
            if (checked && pos == kExitPos) [[unlikely]]
                return pos;
        }
        return finish_plain<checked>(fn, name, pos, push, nargs, plain_last(summary), (summary & kPlainBody) != 0);
    }
    // A loop taking a word (foreach, repeat): as many arguments as a tail call passes.
    if (slot->type() == TYPE_BLOCK && (slot->data3 & kLiteralCall)) return call_literal<checked>(fn, name, code, pos, end, push);
    return call_walking_cache<checked>(fn, native, name, code, pos, end, push);
}

// The condition of if, unless or either (fn, by its number, its arguments at pos) as pure code,
// with the blocks after it as call_conditional pushes them as they stand: answers the position
// of the first block, the condition's value in out and the first block's cell in blocks (valid
// until something allocates), or -1, having done nothing, for a call that
// takes its own way (a condition that calls or raises, one of a type the cache refuses, an unset
// one, an operator after the blocks, a cache not built yet).
[[gnu::always_inline]] static inline int32_t pure_conditional(const Cell* fn, const Cell* code, int32_t pos, int32_t end,
                                                              Cell* out, const Cell** blocks) {
    SeriesBuf* b = code_buf(code);
    int32_t limit = static_cast<int32_t>(cell_count(b));
    if (end < limit) limit = end;
    if (pos < 0 || pos + 1 >= limit) return -1;
    const Cell* c = cells_head(b) + pos;
    int32_t next;
    // A word's value is looked up once: plain data starts the expression, a native may be `any`
    // or `all` and a routine a type predicate.
    if (c->type() == TYPE_WORD) {
        const Cell* v = bound_slot(c);
        if (!v) return -1;
        if (plain_data(v)) {
            next = pure_value_in(b, pos, limit, out, 0, v);
        } else if (v->type() == TYPE_NATIVE) {
            // An operator after the block would take the block as its left operand first.
            if (c[1].type() != TYPE_BLOCK || pos + 2 >= limit || infix_op(c + 2) || !pure_walk(v, c + 1, out)) return -1;
            next = pos + 2;
        } else if (routines::TypeTestFn test = v->type() == TYPE_ROUTINE ? type_test_of(v) : nullptr) {
            next = pure_predicate(v, test, b, pos + 1, limit, out, 0);
        } else {
            return -1;
        }
    } else {
        next = pure_value_in(b, pos, limit, out, 0);
    }
    if (next < 0 || out->type() == TYPE_UNSET) return -1;
    // The cache's shape says that the branches take the blocks; the condition's type is checked.
    const Cell* slot = cells_head(memory::nodes[fn->data3]) + function::MORE_CACHE;
    if (slot->type() != TYPE_BLOCK || !(slot->data3 & kBranchCall)) return -1;
    int32_t nargs = fn->data1 == 3 ? 3 : 2;
    int32_t after = next + nargs - 1;
    if (after > limit || !typeset_has(cells_head(memory::nodes[slot->node()]), out->type())) return -1;
    c = cells_head(b) + next;
    for (int32_t i = 1; i < nargs; i++)
        if (c[i - 1].type() != TYPE_BLOCK) return -1;
    if (after < limit && infix_op(c + nargs - 1)) return -1;
    *blocks = c;
    return next;
}

// A branch that gives its value without running anything: one literal or word holding plain data.
[[gnu::always_inline]] static inline const Cell* plain_branch(const Cell* block) {
    SeriesBuf* b = code_buf(block);
    uint32_t pos = block->index() > 0 ? static_cast<uint32_t>(block->index()) : 0;
    return pos + 1 == cell_count(b) ? plain_value(cells_head(b) + pos) : nullptr;
}

// An `if`, `unless` or `either` (fn: its word's value, a native numbered 1 to 3) whose condition
// is pure code and that takes no branch, or one giving a plain value, as call_conditional answers
// it without a frame: the position after its blocks, its value in out; else -1, having done nothing.
[[gnu::always_inline]] static inline int32_t pure_conditional_statement(const Cell* fn, const Cell* code, int32_t pos,
                                                                         int32_t end, Cell* out) {
    Cell cond;
    const Cell* blocks;
    int32_t at = pure_conditional(fn, code, pos, end, &cond, &blocks);
    if (at < 0) return -1;
    uint32_t number = fn->data1;
    bool truth = truthy(&cond);
    const Cell* branch = number == 3 ? (truth ? blocks : blocks + 1) : truth == (number == 1) ? blocks : nullptr;
    if (!branch) {
        set_cell(out, TYPE_NONE);
    } else if (const Cell* value = plain_branch(branch)) {
        *out = *value;
    } else {
        return -1;
    }
    return at + (number == 3 ? 2 : 1);
}

static int32_t pure_conditionals_from(const Cell* code, SeriesBuf* b, int32_t pos, int32_t end, Cell* out) {
    // A word is looked up once: a conditional's, or a plain value starting a statement.
    while (pos < end) {
        const Cell* c = cells_head(b) + pos;
        int32_t next;
        if (c->type() == TYPE_WORD) {
            const Cell* v = bound_slot(c);
            if (!v) return pos;
            if (v->type() == TYPE_NATIVE && v->data1 - 1 < 3u)
                next = pure_conditional_statement(v, code, pos + 1, end, out);
            else if (plain_data(v))
                next = pure_statement(b, pos, end, out);
            else
                return pos;
        } else if (c->type() == TYPE_SET_WORD || may_start_pure(c)) {
            next = pure_statement(b, pos, end, out);
        } else {
            return pos;
        }
        if (next < 0) return pos;
        pos = next;
    }
    return pos;
}

// call_plain for if, unless and either, in a routine of its own so that the other calls' path
// stays as lean: the frame as call_plain makes it, the condition as it takes an argument, then,
// when the code goes on with the branch blocks themselves and no operator after them, the blocks
// pushed as they stand (what plain_argument would push, unchecked since they are block! as the
// spec asks) and the chosen one run as run_branch runs it, without the general argument and
// native dispatch. Anything else about the call takes those steps, in the same frame.
template <bool checked>
[[gnu::noinline]] static int32_t call_conditional(const Cell* fn_in, const Cell* name, const Cell* code, int32_t pos, int32_t end,
                                                  bool push) {
    // A condition of pure code is known before the call's frame is made: when no branch is chosen,
    // or one that gives a plain value, no frame is made (nothing could see it); else the frame is
    // laid out as below, the condition pushed as its value.
    if (!env_muted) {
        Cell cond;
        const Cell* blocks;
        int32_t at = pure_conditional(fn_in, code, pos, end, &cond, &blocks);
        if (at >= 0) {
            uint32_t number = fn_in->data1;
            int32_t nargs = number == 3 ? 3 : 2;
            bool truth = truthy(&cond);
            const Cell* branch = number == 3 ? (truth ? blocks : blocks + 1) : truth == (number == 1) ? blocks : nullptr;
            const Cell* value = branch ? plain_branch(branch) : nullptr;
            if (!branch || value) {
                if (value) {
                    place(value, push);
                } else {
                    Cell v;
                    set_cell(&v, TYPE_NONE);
                    place(&v, push);
                }
                return at + nargs - 1;
            }
            int32_t chosen = static_cast<int32_t>(branch - blocks);
            stack::push(fn_in);
            stack::mark_word(name, FRAME_INTERP_NATIVE | (checked ? frame_flag::checked : 0));
            // The condition and the blocks with one room check, the last push's: nothing runs
            // between their copies, nor has anything since the blocks were found (the code's
            // buffer is where it was).
            if (stack::top + nargs >= stack::end) stack::data_overflow();
            Cell* args = stack::top;
            args[0] = cond;
            for (int32_t i = 0; i < nargs - 1; i++) args[1 + i] = blocks[i];
            stack::top = args + nargs;
            // The branch is chosen, and is no plain one (eval_branch's shortcut): its copy in the
            // frame runs as run_conditional would run it, without testing the condition again, by
            // the block loop inline (env_muted is off, as tested above).
            const Cell* run = stack::arguments + 1 + chosen;
            if (tracing) [[unlikely]]
                eval_block_to_slot(run);
            else
                eval_block_body<false, true>(run, run->index() > 0 ? run->index() : 0, true);
            if (stack::exit_pending) [[unlikely]]
                return kExitPos;
            return leave_plain_call(at + nargs - 1, push);
        }
    }
    const Cell* fn = stack::push(fn_in);
    stack::mark_word(name, FRAME_INTERP_NATIVE | (checked ? frame_flag::checked : 0));
    const Cell* slot = cells_head(memory::nodes[fn->data3]) + function::MORE_CACHE;
    // Their specs fix two or three arguments; anything else (a native made by script whose
    // branches take no block) takes the general walk.
    if (slot->type() != TYPE_BLOCK || !(slot->data3 & kBranchCall)) [[unlikely]]
        return call_walking_cache<checked>(fn, true, name, code, pos, end, push);
    Node cache = slot->node();
    uint32_t summary = slot->data3;
    int32_t nargs = static_cast<int32_t>(plain_args(summary));
    // The condition, then the blocks: taken as they stand when they are there, else each as the
    // condition is.
    pos = plain_call_argument<checked>(fn, name, code, pos, end, cache, summary, 0);
    if (checked && pos == kExitPos) [[unlikely]]
        return pos;
    SeriesBuf* b = code_buf(code);
    int32_t limit = static_cast<int32_t>(cell_count(b));
    if (end < limit) limit = end;
    int32_t after = pos + nargs - 1;
    const Cell* c = cells_head(b) + pos;
    if (pos >= 0 && after <= limit && c->type() == TYPE_BLOCK && (nargs == 2 || c[1].type() == TYPE_BLOCK) &&
        (after == limit || !infix_op(cells_head(b) + after))) [[likely]] {
        // One room check, the last push's, for both blocks.
        if (stack::top + nargs - 1 >= stack::end) stack::data_overflow();
        stack::top[0] = c[0];
        if (nargs == 3) stack::top[1] = c[1];
        stack::top += nargs - 1;
        pos = after;
    } else {
        for (int32_t i = 1; i < nargs; i++) {
            pos = plain_call_argument<checked>(fn, name, code, pos, end, cache, summary, i);
            if (checked && pos == kExitPos) [[unlikely]]
                return pos;
        }
    }
    // No refinements to set aside and no native to look up: the branch as finish_plain runs it.
    run_conditional(fn->data1);
    if (stack::exit_pending) [[unlikely]]
        return kExitPos;
    return leave_plain_call(pos, push);
}

// call_plain for a cache with a literal-call summary: each argument as the walk below takes it,
// a literal one with no paren, get-word or get-path to evaluate pushed as it stands. Checked as
// call_plain is.
template <bool checked>
[[gnu::noinline]] static int32_t call_literal(const Cell* fn, const Cell* name, const Cell* code, int32_t pos, int32_t end,
                                              bool push) {
    // A stored cache, held by the function on the data stack.
    const Cell* slot = cells_head(memory::nodes[fn->data3]) + function::MORE_CACHE;
    Node cache = slot->node();
    uint32_t summary = slot->data3;
    int32_t nargs = static_cast<int32_t>(plain_args(summary));
    uint32_t literals = literal_mask(summary);
    for (int32_t i = 0; i < nargs; i++) {
        // The cache's cells are found again after each argument, whose evaluation may move them.
        if (!(literals & (1u << i))) {
            int32_t next = plain_argument<checked>(code, pos, end, true);
            pos = next >= 0 ? next
                            : fetch_argument<checked, true>(FETCH_WORD, code, pos, end, false, name, fn, cells_head(memory::nodes[cache]) + i);
        } else {
            SeriesBuf* b = code_buf(code);
            int32_t limit = static_cast<int32_t>(cell_count(b));
            if (end < limit) limit = end;
            const Cell* c = pos >= 0 && pos < limit && !tracing ? cells_head(b) + pos : nullptr;
            if (c && c->type() != TYPE_PAREN && c->type() != TYPE_GET_WORD && c->type() != TYPE_GET_PATH) {
                stack::push(c);
                pos++;
            } else {
                const Cell* ts = cells_head(memory::nodes[cache]) + i;
                if (typeset_has(ts, TYPE_UNSET) && (pos >= end || pos >= tail_of(code)))
                    set_cell(stack::push_cell(), TYPE_UNSET);
                else
                    pos = fetch_argument<checked>(FETCH_LIT, code, pos, end, false, name, fn, ts);
            }
        }
        if (checked && pos == kExitPos) [[unlikely]]
            return pos;
        const Cell* ts = cells_head(memory::nodes[cache]) + i;
        if (!typeset_has(ts, (stack::top - 1)->type())) [[unlikely]] {
            if constexpr (checked) return expect_arg_checked(name, stack::top - 1, fn, ts);
            expect_arg(name, stack::top - 1, fn, ts);
        }
    }
    return finish_plain<checked>(fn, name, pos, push, nargs, plain_last(summary));
}

// call_plain for a function whose cache has no plain-call summary (yet): the arguments by the
// walk of the cache. Out of line, which keeps the common path's registers free.
template <bool checked>
[[gnu::noinline]] static int32_t call_walking_cache(const Cell* fn, bool native, const Cell* name, const Cell* code, int32_t pos,
                                                    int32_t end, bool push) {
    CallCache call_cache(fn);
    Node cache = call_cache.node;
    int32_t ncache = static_cast<int32_t>(cell_count(memory::nodes[cache]));
    int32_t count = 0, last = 0;
    bool active = true;
    for (int32_t i = 0; i < ncache; i++) {
        Cell* cc = cells_head(memory::nodes[cache]) + i;
        switch (cc->type()) {
            case TYPE_TYPESET: {
                uint32_t mode = (cc->header >> kModeShift) & 3;
                if (mode == FETCH_RETURN) break;
                if (!active) {
                    if (!native) set_cell(stack::push_cell(), TYPE_NONE);
                    break;
                }
                if (mode == FETCH_LIT && typeset_has(cc, TYPE_UNSET) && (pos >= end || pos >= tail_of(code))) {
                    set_cell(stack::push_cell(), TYPE_UNSET);
                } else {
                    int32_t next = mode == FETCH_WORD ? plain_argument<checked>(code, pos, end, true) : -1;
                    pos = next >= 0 ? next : fetch_argument<checked, true>(mode, code, pos, end, false, name, fn, cc);
                    if (checked && pos == kExitPos) [[unlikely]]
                        return pos;
                    cc = cells_head(memory::nodes[cache]) + i;
                    if (!typeset_has(cc, (stack::top - 1)->type())) {
                        if constexpr (checked) return expect_arg_checked(name, stack::top - 1, fn, cc);
                        expect_arg(name, stack::top - 1, fn, cc);
                    }
                }
                count++;
                break;
            }
            case TYPE_REFINEMENT:
                if (!native) set_cell(stack::push_cell(), TYPE_LOGIC, 0);
                active = false;
                break;
            case TYPE_INTEGER: last = cc->i1(); break;
            default: break;
        }
    }
    return finish_plain<checked>(fn, name, pos, push, count, last);
}


static void exec_routine(const Cell* fn);

// A call of a routine by a word, untraced (the type predicates are routines): as eval_code makes
// it, its frame not checked (a routine's C++ looks for no exit left pending), with the arguments
// of a plain call taken as call_plain takes them instead of by the walk of the cache, which cost
// a type test twice as much as the test itself. Any other call goes to eval_code.
[[gnu::noinline]] static int32_t call_routine(const Cell* fn_in, const Cell* name, const Cell* code, int32_t pos, int32_t end,
                                              bool push) {
    if (routines::TypeTestFn test = type_test_of(fn_in); test && !env_muted && pos >= 0) {
        SeriesBuf* b = code_buf(code);
        int32_t limit = static_cast<int32_t>(cell_count(b));
        if (end < limit) limit = end;
        Cell answer;
        int32_t next = pure_predicate(fn_in, test, b, pos, limit, &answer, 0);
        if (next >= 0) {
            place(&answer, push);
            return next;
        }
    }
    const Cell* slot = cells_head(memory::nodes[fn_in->data3]) + function::MORE_CACHE;
    if (slot->type() != TYPE_BLOCK || !(slot->data3 & kPlainCall))
        return eval_code(fn_in, code, pos, end, push, nullptr, 0, nullptr, 0, false, name);
    const Cell* fn = stack::push(fn_in);
    stack::mark_interp_native(name);
    // The cache is held by the routine on the data stack.
    Node cache = slot->node();
    uint32_t summary = slot->data3;
    int32_t nargs = static_cast<int32_t>(plain_args(summary));
    for (int32_t i = 0; i < nargs; i++) {
        int32_t next = plain_argument(code, pos, end, true);
        pos = next >= 0 ? next : fetch_argument<false, true>(FETCH_WORD, code, pos, end, false, name, fn, cells_head(memory::nodes[cache]) + i);
        const Cell* ts = cells_head(memory::nodes[cache]) + i;
        if (!typeset_has(ts, (stack::top - 1)->type())) expect_arg(name, stack::top - 1, fn, ts);
    }
    if (int32_t locals = plain_last(summary); locals > 0) function::init_locals(locals);
    exec_routine(fn);
    return leave_plain_call(pos, push);
}

// A path at a checked block's top level, untraced, as the expression routine evaluates it, a call
// by it (break/return, an object's function) checked. Out of line: the hot block loop keeps its
// registers.
[[gnu::noinline]] static int32_t top_path(const Cell* code, int32_t pos, int32_t end) {
    const Cell* c = cell_at(code, pos);
    int32_t next = short_path<true>(c, code, pos + 1, end, false);
    if (next >= 0) {
        pos = next;
        if (pos == kExitPos) [[unlikely]]
            return pos;
    } else {
        Cell p = *c;
        try {
            pos = eval_path(&p, code, pos + 1, end, false, false, false, false, true);
        } catch (const PendingErrorThrow&) {
            // A step that failed (no such field, a bad index): pending from here, as from a call.
            stack::exit_pending = codes::error;
            return kExitPos;
        }
        if (pos == kExitPos) [[unlikely]]
            return pos;
    }
    pos = infix_after<true>(code, pos, end, stack::arguments, false);
    if (pos == kExitPos) [[unlikely]]
        return pos;
    if (tracing) fire_event(EV_EXPR, code, pos, nullptr, stack::arguments);
    return pos;
}

// One expression of a block, untraced, into the result slot: a literal, a word's plain value or
// a call by a word without the expression routine (the operators after them taken here);
// anything else through it.
template <bool checked>
[[gnu::always_inline]] static inline int32_t eval_top(const Cell* code, SeriesBuf* b, int32_t pos, int32_t end) {
    // b: the code's buffer, from which the caller has just read the tail (end lies within it)
    Cell* c = cells_head(b) + pos;
    const Cell* v;
    // A word first, the commonest start (a call, a value), ahead of the other kinds' tests.
    if (c->type() == TYPE_WORD) [[likely]] {
        v = bound_slot(c);
        if (!v) return eval_expression(code, pos, end, false, false, false);
        switch (v->type()) {
            case TYPE_UNSET:
                if constexpr (checked) {
                    if (platform::stack_exhausted()) break;  // the expression routine raises it
                    return fire_copy_checked(err::script::no_value, c);
                }
                break;
            case TYPE_OP:
            case TYPE_ROUTINE: break;
            case TYPE_FUNCTION:
            case TYPE_NATIVE:
            case TYPE_ACTION: {
                if (platform::stack_exhausted()) break;  // the expression routine raises it
                Cell name = *c;
                // A conditional, the commonest native at a block's top level, straight to its routine.
                pos = v->type() == TYPE_NATIVE && v->data1 - 1 < 3u ? call_conditional<checked>(v, &name, code, pos + 1, end, false)
                                                                    : call_other<checked>(v, &name, code, pos + 1, end, false);
                // kExitPos lies past the end: no operator is looked for after it.
                return infix_after_top<checked>(code, pos, end);
            }
            default:
                stack::set_last_drop(v);
                return infix_in<checked>(code, b, pos + 1, end, stack::arguments, false);
        }
        return eval_expression(code, pos, end, false, false, false);
    }
    switch (c->type()) {
        case TYPE_PAREN: {
            if (platform::stack_exhausted()) break;
            Cell paren = *c;
            paren.set_type(TYPE_BLOCK);
            eval_block_to_slot<false>(&paren);
            return infix_after_top<checked>(code, pos + 1, end);
        }
        case TYPE_SET_WORD:
            if (platform::stack_exhausted()) break;
            pos = eval_set_word<checked>(code, c, pos, end, false);
            return infix_after_top<checked>(code, pos, end);
        case TYPE_PATH:
            if constexpr (checked) {
                if (platform::stack_exhausted()) break;
                return top_path(code, pos, end);
            }
            break;
        default:
            v = plain_value(c);
            if (!v) break;
            stack::set_last_drop(v);
            return infix_in<checked>(code, b, pos + 1, end, stack::arguments, false);
    }
    return eval_expression(code, pos, end, false, false, false);
}


// Finds a refinement of the cache by symbol; answers its cache index or -1. A path mostly spells
// the refinement as its spec does: the same symbol matches without its case family being read.
static int32_t find_refinement(Node cache, int32_t sym) {
    SeriesBuf* b = memory::nodes[cache];
    int32_t n = static_cast<int32_t>(cell_count(b));
    const Cell* cells = cells_head(b);
    int32_t s = symbol::resolve(sym);
    for (int32_t i = 0; i < n; i++) {
        if (cells[i].type() != TYPE_REFINEMENT) continue;
        int32_t c = static_cast<int32_t>(cells[i].data2);
        if (c == sym || symbol::resolve(c) == s) return i;
    }
    return -1;
}

// The frame slot of a function's refinement. The slot found last time is kept in the cache
// cell's header above its type and trusted only while the context's word there is still the
// refinement (a context holds one word per case family), so a call by path does not hash the
// refinement's name again; otherwise the context is searched and the slot kept for next time.
static int32_t refinement_slot(Node ctx, Cell* cached, int32_t sym) {
    uint32_t hint = cached->header >> 8;
    if (hint != 0 && hint - 1 < static_cast<uint32_t>(context::count(ctx)) &&
        context::same_symbol_q(context::word_at_node(ctx, static_cast<int32_t>(hint - 1)), sym))
        return static_cast<int32_t>(hint - 1);
    int32_t found = context::find_word(ctx, sym, true);
    if (found >= 0 && found < 0xFFFFFF) cached->header = TYPE_REFINEMENT | (static_cast<uint32_t>(found + 1) << 8);
    return found;
}

// Refinements named by the path after the function element, or by refinement! values in the
// apply form: switched on in the frame (functions) or in the refinement integers (natives), their
// arguments fetched. Kept apart from the common call, which names none. Checked as eval_arguments.
[[gnu::noinline]] static int32_t named_refinements(const Cell* fn, const Cell* code, int32_t pos, int32_t end, const Cell* path,
                                                  int32_t path_index, int apply_mode, const Cell* name, Node cache,
                                                  int32_t* refs, int32_t nrefs, int32_t& count, bool checked) {
    bool native = fn->type() == TYPE_NATIVE || fn->type() == TYPE_ACTION;
    collector::NodeRoot keep_cache(&cache);
    int32_t ncache = static_cast<int32_t>(cell_count(memory::nodes[cache]));
    bool by_path = path != nullptr;
    int32_t elements = by_path ? block::rs_length_q(path) : 0;
    int32_t k = by_path ? path_index + 1 : 0;
    uint64_t named = 0;  // the refinements of a function named so far, by cache position
    std::vector<bool> named_far;  // the same from position 64 on, for functions with that many
    // Both ends are read afresh: an argument's expression may shorten the block or the path, and
    // what it removed is no longer there to name a refinement.
    for (;;) {
        if (by_path && !(k < elements && k < block::rs_length_q(path))) {
            // An apply names refinements in its block too, after those of its path: they are
            // walked, not dropped, and one named in both is a second use. Other values left in
            // the block after the path's arguments are ignored, as they were.
            if (!(apply_mode & 2)) break;
            by_path = false;
        }
        if (!by_path && !(pos < end && pos < tail_of(code))) break;
        Cell elem = by_path ? block::rs_head(path)[k] : *cell_at(code, pos);
        uint8_t et = elem.type();
        bool ok = by_path ? (et == TYPE_WORD || et == TYPE_GET_WORD) : (et == TYPE_REFINEMENT || et == TYPE_GET_WORD);
        if (!ok) {
            if (!by_path && path) break;
            // An apply of a function without refinements stops here.
            if (!by_path) {
                bool any_ref = false;
                for (int32_t j = 0; j < ncache; j++)
                    if (block::node_cell(cache, j)->type() == TYPE_REFINEMENT) any_ref = true;
                if (!any_ref) break;
            }
            fire_copy(err::script::bad_refine, &elem);
        }
        bool on;
        if (by_path) {
            on = et == TYPE_WORD || truthy(word_value(&elem));
            k++;
        } else {
            // The refinement's truth is the expression after it. One written last, with nothing
            // after it (as send passes /no-wait), is off, as a refinement reached at the end of
            // the block is; nothing is read past the code.
            pos++;
            if (pos >= end || pos >= tail_of(code)) {
                on = false;
            } else {
                pos = eval_expression(code, pos, end, false, true, false);
                on = truthy(stack::top - 1);
                stack::top--;
            }
        }
        int32_t r = find_refinement(cache, static_cast<int32_t>(elem.data2));
        if (r < 0) {
            Cell n = *name;
            elem.header = TYPE_WORD;
            fire(err::script::no_refine, &n, &elem);
        }
        int32_t slot = -1;
        if (native) {
            int32_t ordinal = static_cast<int32_t>(block::node_cell(cache, r)->data3);
            if (refs[ordinal - 1] != -1) fire_copy(err::script::dup_refine, &elem);
            refs[ordinal - 1] = on ? count : -2;
        } else {
            // The spec may have been changed since the function was made: a refinement it names
            // now need not be a word of the function, nor lie among the cells of this frame.
            slot = refinement_slot(fn->data1, block::node_cell(cache, r), static_cast<int32_t>(elem.data2));
            if (slot < 0 || stack::arguments + slot >= stack::top) {
                Cell n = *name;
                elem.header = TYPE_WORD;
                fire(err::script::no_refine, &n, &elem);
            }
            Cell* flag = stack::arguments + slot;
            // A refinement named once already is a second use even when the first was off.
            if (r >= 64 && named_far.empty()) named_far.resize(static_cast<size_t>(ncache));
            bool again = r < 64 ? (named >> r) & 1 : bool(named_far[static_cast<size_t>(r)]);
            if (again) fire_copy(err::script::dup_refine, &elem);
            if (r < 64)
                named |= uint64_t(1) << r;
            else
                named_far[static_cast<size_t>(r)] = true;
            set_cell(flag, TYPE_LOGIC, on ? 1 : 0);
        }
        int32_t a = 0;
        for (int32_t j = r + 1; j < ncache; j++) {
            Cell ts = *block::node_cell(cache, j);
            if (ts.type() != TYPE_TYPESET) break;
            uint32_t mode = (ts.header >> kModeShift) & 3;
            if (mode == FETCH_RETURN) continue;
            a++;
            // An off refinement's arguments past the block's end are not there to skip.
            if (!on && !by_path && (pos >= end || pos >= tail_of(code))) continue;
            if ((apply_mode & 4) && !on) {
                pos++;
                continue;
            }
            // A literal argument that takes unset is given unset at the end of the code, as the
            // function's own arguments are: f/opt with /opt 'word [any-type!] needs nothing after it.
            if (mode == FETCH_LIT && typeset_has(&ts, TYPE_UNSET) && (pos >= end || pos >= tail_of(code))) {
                set_cell(stack::push_cell(), TYPE_UNSET);
            } else if (checked) {
                pos = fetch_argument<true>(mode, code, pos, end, false, name, fn, &ts);
                if (pos == kExitPos) [[unlikely]]
                    return pos;
            } else {
                pos = fetch_argument(mode, code, pos, (apply_mode & 4) && end > pos + 1 ? pos + 1 : end, false, name, fn, &ts);
            }
            if (!on) {
                stack::top--;
                continue;
            }
            if (!typeset_has(&ts, (stack::top - 1)->type())) expect_arg(name, stack::top - 1, fn, &ts);
            if (native) {
                count++;
            } else {
                Cell v = *(stack::top - 1);
                stack::top--;
                // Past the frame's cells only after such a change: the value has no word to go to.
                if (stack::arguments + slot + a < stack::top) stack::arguments[slot + a] = v;
            }
        }
    }
    if (native)
        for (int32_t i = 0; i < nrefs; i++)
            if (refs[i] == -2) refs[i] = -1;
    return pos;
}

// One argument of an apply call from its block: none past the block's end; with single values,
// an expression no longer than the one value at its position.
[[gnu::noinline]] static int32_t apply_argument(uint32_t mode, const Cell* code, int32_t pos, int32_t end, int apply_mode,
                                                const Cell* name, const Cell* fn, Node cache, int32_t i) {
    if (pos >= end || pos >= tail_of(code)) {
        set_cell(stack::push_cell(), TYPE_NONE);
        // Built-in code reads its arguments as its spec types them: a none it does not take
        // would reach it unchecked.
        bool builtin = fn->type() == TYPE_NATIVE || fn->type() == TYPE_ACTION;
        if (builtin && !typeset_has(block::node_cell(cache, i), TYPE_NONE))
            expect_arg(name, stack::top - 1, fn, block::node_cell(cache, i));
        return pos;
    }
    if ((apply_mode & 4) && end > pos + 1) end = pos + 1;
    collector::NodeRoot keep_cache(&cache);
    pos = fetch_argument(mode, code, pos, end, false, name, fn, block::node_cell(cache, i));
    const Cell* cc = block::node_cell(cache, i);
    if (!typeset_has(cc, (stack::top - 1)->type())) expect_arg(name, stack::top - 1, fn, cc);
    return pos;
}

// Checked: the call's frame is marked checked and the caller returns at once on kExitPos, which
// an argument that left an exit pending answers (before the call is made).
static int32_t eval_arguments(const Cell* fn, const Cell* code, int32_t pos, int32_t end, const Cell* path, int32_t path_index,
                              int apply_mode, bool infix, const Cell* name, bool checked) {
    bool native = fn->type() == TYPE_NATIVE || fn->type() == TYPE_ACTION;
    bool literal = apply_mode & kLiteralArgs;
    apply_mode &= ~kLiteralArgs;
    if (infix) stack::top++;
    CallCache call_cache(fn);
    Node cache = call_cache.node;
    int32_t ncache = static_cast<int32_t>(cell_count(memory::nodes[cache]));
    int32_t refs[kMaxRefinements];
    int32_t nrefs = 0;
    if (native && ncache > 0 && block::node_cell(cache, ncache - 1)->type() == TYPE_INTEGER) {
        nrefs = block::node_cell(cache, ncache - 1)->i1();
        // Natives and actions are made by the run-time itself; none has this many.
        if (nrefs < 0 || nrefs > kMaxRefinements) fire(err::internal::not_done);
        for (int32_t i = 0; i < nrefs; i++) refs[i] = -1;
    }
    int32_t count = 0;
    int32_t locals = 0;
    bool active = true;
    bool first = true;
    // Argument evaluation may move the cache: its cells are read in place (never copied to a
    // local, which would also make the CPU wait on the typeset bytes) and fetched again after
    // every evaluation.
    for (int32_t i = 0; i < ncache; i++) {
        Cell* cc = cells_head(memory::nodes[cache]) + i;
        switch (cc->type()) {
            case TYPE_TYPESET: {
                uint32_t mode = (cc->header >> kModeShift) & 3;
                if (mode == FETCH_RETURN) break;
                if (active) {
                    if (infix && first) {
                        if (!typeset_has(cc, stack::arguments->type())) {
                            if (checked) return expect_arg_checked(name, stack::arguments, fn, cc);
                            expect_arg(name, stack::arguments, fn, cc);
                        }
                    } else if (apply_mode) {
                        pos = apply_argument(mode, code, pos, end, apply_mode, name, fn, cache, i);
                    } else {
                        if (literal) mode = FETCH_GET;
                        if (mode == FETCH_LIT && typeset_has(cc, TYPE_UNSET) && (pos >= end || pos >= tail_of(code))) {
                            set_cell(stack::push_cell(), TYPE_UNSET);
                        } else {
                            // The common argument, a literal or a word's plain value (and the
                            // operators after it), is taken here; everything else by fetch_argument.
                            if (checked) {
                                int32_t next = mode == FETCH_WORD && !tracing ? plain_argument<true>(code, pos, end, !infix) : -1;
                                pos = next >= 0 ? next : fetch_argument<true, true>(mode, code, pos, end, infix, name, fn, cc);
                                if (pos == kExitPos) [[unlikely]]
                                    return pos;
                            } else {
                                int32_t next = mode == FETCH_WORD && !tracing ? plain_argument(code, pos, end, !infix) : -1;
                                pos = next >= 0 ? next : fetch_argument<false, true>(mode, code, pos, end, infix, name, fn, cc);
                            }
                            cc = cells_head(memory::nodes[cache]) + i;
                            if (!typeset_has(cc, (stack::top - 1)->type())) {
                                if (checked) return expect_arg_checked(name, stack::top - 1, fn, cc);
                                expect_arg(name, stack::top - 1, fn, cc);
                            }
                        }
                    }
                    count++;
                    first = false;
                } else {
                    if (!native) set_cell(stack::push_cell(), TYPE_NONE);
                    if (apply_mode == 1 && pos < end && pos < tail_of(code)) {
                        pos = fetch_argument(mode, code, pos, end, false, name, fn, cc);
                        stack::top--;
                    } else if ((apply_mode & 6) == 4 && pos < end && pos < tail_of(code)) {
                        pos++;  // the single value of an argument that is off, never evaluated
                    }
                }
                break;
            }
            case TYPE_REFINEMENT: {
                if (apply_mode && !(apply_mode & 2)) {
                    bool on = false;
                    if (pos < end && pos < tail_of(code)) {
                        pos = eval_expression(code, pos, end, false, true, false);
                        cc = cells_head(memory::nodes[cache]) + i;
                        Cell flag = *(stack::top - 1);
                        stack::top--;
                        if (flag.type() != TYPE_LOGIC) {
                            Cell n = *name, type, arg;
                            datatype::make_at(&type, flag.type());
                            refinement_word(&arg, fn, cc, native);
                            fire(err::script::expect_arg, &n, &type, &arg);
                        }
                        on = flag.data1 != 0;
                    }
                    active = on;
                    if (native) {
                        if (on) refs[cc->data3 - 1] = count;
                    } else {
                        set_cell(stack::push_cell(), TYPE_LOGIC, on ? 1 : 0);
                    }
                } else {
                    if (!native) set_cell(stack::push_cell(), TYPE_LOGIC, 0);
                    active = false;
                    // A native pushes nothing for the cells after its first refinement (its
                    // refinements start absent): there is nothing left to walk.
                    if (native) i = ncache;
                }
                break;
            }
            case TYPE_INTEGER: locals = cc->i1(); break;
            default: break;
        }
    }

    if (path || (apply_mode & 2)) {
        pos = named_refinements(fn, code, pos, end, path, path_index, apply_mode, name, cache, refs, nrefs, count,
                                checked && !apply_mode);
        if (pos == kExitPos) [[unlikely]]
            return pos;
    }

    if (tracing) fire_event(EV_CALL, code, pos, name, fn);
    if (native) {
        // Two numbers for arithmetic or a comparison: the answer without the call.
        if (!tracing && count == 2 && nrefs == 0 && fast_op(fn, stack::arguments, stack::arguments + 1, stack::arguments)) {
            stack::keep();
            return pos;
        }
        uint32_t number = fn->data1;
        if (fn->type() == TYPE_NATIVE) {
            // A native! made from a damaged value must not index past the table.
            if (number - 1 >= uint32_t(natives::counter - 1) || !natives::table[number - 1]) fire(err::internal::not_done);
            run_entry(checked, natives::table[number - 1], 0, refs);
        } else {
            if (number - 1 >= uint32_t(kActionCount)) fire(err::internal::not_done);
            run_entry(checked, actions::entry, static_cast<int>(number), refs);
        }
    } else if (locals > 0) {
        function::init_locals(locals);
    }
    return pos;
}

// ---- Calls ----

// Puts the trace switch and the function context's values back on every way out of a body.
struct BodyExit {
    Node ctx;
    uint32_t values;
    bool tracing_before;
    bool muted_before;
    // The caller's expression goes on after a return: its errors tell its own block.
    Cell caller_block;
    ~BodyExit() {
        tracing = tracing_before;
        env_muted = muted_before;
        context::cell_of(ctx)->data2 = values;
    }
};

void run_aside(void (*fn)(void*), void* arg) {
    uint32_t thrown = runtime::sys.thrown;
    Cell pending = stack::pending_error;
    collector::Root keep_pending(&pending);
    stack::Saved saved = stack::save();
    runtime::sys.thrown = 0;
    try {
        stack::mark_named(stack::body_symbol, FRAME_BOUNDARY);
        fn(arg);
    } catch (const Throw&) {
    }
    stack::restore(saved);
    stack::pending_error = pending;
    runtime::sys.thrown = thrown;
}

// The epilog of a body that an error, a throw, a break or a continue cut short, so that a tracer
// sees every prolog closed. fn and name are the caller's guarded copies.
[[gnu::noinline]] static void epilog_unwinding(const Cell* fn, const Cell* name) {
    bool was_tracing = tracing;
    struct Event {
        const Cell *fn, *name;
    } event{fn, name};
    run_aside(
        [](void* p) {
            auto* e = static_cast<Event*>(p);
            fire_event(EV_EPILOG, nullptr, -1, e->name, e->fn);
        },
        &event);
    tracing = was_tracing;
}

// A body run between its prolog and its epilog. The function's and the name's cells may go with
// the frames when an exit unwinds them: the epilog of a body cut short reads copies.
[[gnu::noinline]] static void run_traced_body(const Cell* fn, const Cell* name, const Cell* body) {
    Cell traced_fn = *fn, traced_name = *name;
    collector::Root keep_fn(&traced_fn), keep_name(&traced_name);
    try {
        fire_event(EV_PROLOG, nullptr, -1, name, fn);
        eval_block(body, true);
    } catch (const Throw& t) {
        if (t.code != codes::ret && t.code != codes::exit) {
            if (trace_active) epilog_unwinding(&traced_fn, &traced_name);
            throw;
        }
        runtime::sys.thrown = 0;
    }
    if (tracing) fire_event(EV_EPILOG, nullptr, -1, name, fn);
}

[[gnu::always_inline]] static inline bool eval_body_inline(const Cell* fn, const Cell* name, bool plain_body) {
    Node ctx = fn->data1;
    Cell* cc = context::cell_of(ctx);
    BodyExit restore{ctx, cc->data2, tracing, env_muted, current_block};
    // The arguments were collected by the spec as it is now; a spec changed after the function
    // was made can leave fewer cells than the context has words. The rest start as none, never
    // as whatever lies above the frame (or past the stack's end).
    if (!plain_body) {
        Cell* needed = stack::arguments + cell_count(memory::nodes[cc->data3]);
        if (stack::top < needed) [[unlikely]]
            while (stack::top < needed) set_cell(stack::push_cell(), TYPE_NONE);
    }
    cc->data2 = stack::index_of(stack::arguments) + 1;
    stack::set_frame_flag(true);
    // One test for the script's own functions, which carry none of the three flags (none at all
    // when the cache's summary says so).
    if (!plain_body && (fn->header & (function::flag_no_trace | function::flag_builtin | function::flag_trace))) [[unlikely]] {
        if (fn->header & function::flag_no_trace) {
            tracing = env_muted = false;
        } else if (fn->header & function::flag_builtin) {
            enter_builtin(stack::ctop - 1);
        } else {
            tracing = trace_active;
            env_muted = false;
        }
    }
    Frame* frame = stack::ctop - 1;
    Cell body = *block::node_cell(fn->data3, function::MORE_BODY);
    if (tracing) [[unlikely]] {
        run_traced_body(fn, name, &body);
        current_block = restore.caller_block;
        stack::clear_frame_flag(frame);
        return stack::exit_pending != 0;
    }
    try {
        // Checked: a return, exit, break or throw that drops only checked frames comes back
        // pending, and is taken or passed on here as the handler below would.
        eval_block_to_slot(block::node_cell(fn->data3, function::MORE_BODY));
    } catch (const CallThrow&) {
        // return and exit stop here: their value is already in this call's result slot.
        runtime::sys.thrown = 0;
        current_block = restore.caller_block;
    } catch (const DispatchErrorThrow&) {
        // Raised by the body's own code: it goes on pending from here (see run_native_code),
        // when this call's frame is checked (an error raised above unchecked frames only, a
        // call in a paren of the body, comes here with the call's frame at most dispatch_top).
        if (frame > stack::dispatch_top) throw;
        stack::exit_pending = codes::error;
    }
    if (uint32_t code = stack::exit_pending) [[unlikely]] {
        if (code != codes::ret && code != codes::exit) return true;
        stack::exit_pending = 0;
        runtime::sys.thrown = 0;
        current_block = restore.caller_block;
    }
    stack::clear_frame_flag(frame);
    return false;
}

static void eval_body(const Cell* fn, const Cell* name) { eval_body_inline(fn, name); }

void call_function(const Cell* fn, Node ctx, const Cell* name) {
    (void)ctx;  // interpreted bodies run in their own context; a compiled entry would take ctx
    if (tracing) fire_event(EV_CALL, nullptr, -1, name, fn);
    eval_body(fn, name);
    if (tracing) fire_event(EV_RETURN, nullptr, -1, name, stack::arguments);
}

static void exec_routine(const Cell* fn) {
    Cell* code = block::node_cell(fn->data3, 2);
    int32_t n = code->i1();
    if (n < 1 || n > routines::counter - 1 || !routines::table[n - 1]) fire(err::internal::routines);
    run_native_code([&] { routines::table[n - 1](); });
}

int32_t eval_code(const Cell* fn_in, const Cell* code, int32_t pos, int32_t end, bool push, const Cell* path, int32_t path_index,
                  const Cell* source, int apply_mode, bool infix, const Cell* name_in, bool checked) {
    // The callers' name cells are their own copies; an unnamed call is named "<anon>".
    Cell anon;
    const Cell* name = name_in;
    if (!name || name->type() != TYPE_WORD) {
        anon_name(&anon);
        name = &anon;
    }
    Cell traced;
    if (tracing) {
        // The callback may change the place the function was read from.
        traced = *fn_in;
        fn_in = &traced;
        if (infix) stack::top++;
        fire_event(EV_OPEN, code, pos, nullptr, name);
        if (infix) stack::top--;
    }
    // The function is read from its copy on the data stack, where the collector keeps it; an
    // infix call's operator is its caller's copy.
    const Cell* fn = infix ? fn_in : stack::push(fn_in);
    uint32_t mark = checked ? frame_flag::checked : 0;
    switch (fn->type()) {
        case TYPE_NATIVE:
        case TYPE_ACTION:
            stack::mark_word(name, FRAME_INTERP_NATIVE | mark);
            pos = eval_arguments(fn, code, pos, end, path, path_index, apply_mode, infix, name, checked);
            break;
        case TYPE_ROUTINE:
            stack::mark_interp_native(name);
            pos = eval_arguments(fn, code, pos, end, path, path_index, apply_mode, infix, name, false);
            exec_routine(fn);
            break;
        case TYPE_FUNCTION: {
            // The context a function runs in: the object it was reached through, else the one
            // kept in its extra block, else its name's. Only compiled bodies take it.
            Node ctx = name->data1;
            if (source && types::any_object(source->type()) && source->data1 != context::global_node)
                ctx = source->data1;
            stack::mark_word(name, FRAME_INTERP_FUNC | mark);
            Frame* f = stack::ctop - 1;
            f->function_context = fn->data1;
            f->saved_values = context::cell_of(fn->data1)->data2;
            pos = eval_arguments(fn, code, pos, end, path, path_index, apply_mode, infix, name, checked);
            if (checked && pos == kExitPos) [[unlikely]]
                return pos;
            call_function(fn, ctx, name);
            break;
        }
        default: runtime::quit(101, KEL_CALLER_ADDRESS());
    }
    // Left as an unwinding leaves it (a marked call is untraced: no event is due here).
    if (checked && stack::exit_pending) [[unlikely]]
        return kExitPos;
    // The code and the name may be cells of the caller's frame above its result (apply's), which
    // the event's own frame reuses once the call's frame is gone: the event reads copies, taken
    // here and pushed by it before anything can allocate.
    Cell code_copy, name_copy;
    if (tracing) {
        code_copy = *code;
        name_copy = *name;
        code = &code_copy;
        name = &name_copy;
    }
    if (push)
        stack::unwind();
    else
        stack::unwind_last();
    if (tracing) fire_event(EV_RETURN, code, pos, name, push ? stack::top - 1 : stack::arguments);
    if (!infix && push) {
        *(stack::top - 2) = *(stack::top - 1);
        stack::top--;
    }
    return pos;
}

// The call of call_with_plain and call_back, untraced: a frame for the call and the function's
// own, the count values pushed straight from args and checked against the typesets from ts on
// (which nothing moves before the body runs), its locals, its body, and its result in out.
// mark: frame_flag::checked for frames whose caller returns at once when an exit comes back
// pending (out is then left as it was, the stacks as the unwinding left them), else 0.
[[gnu::always_inline]] static inline void run_plain_call(Cell* out, const Cell* fn_in, const Cell* const* args, int32_t count,
                                                         int32_t last, const Cell* ts, uint32_t mark) {
    Cell* saved_top = stack::top;
    stack::mark_named(stack::body_symbol, FRAME_INTERP_NATIVE | mark);
    Cell name;
    anon_name(&name);
    const Cell* fn = stack::push(fn_in);
    stack::mark_word(&name, FRAME_INTERP_FUNC | mark);
    Frame* f = stack::top_frame();
    f->function_context = fn->data1;
    f->saved_values = context::cell_of(fn->data1)->data2;
    // Nothing allocates until the body runs: the values are read where the caller keeps them.
    for (int32_t i = 0; i < count; i++) {
        const Cell* v = stack::push(args[i]);
        if (!typeset_has(ts + i, v->type())) [[unlikely]] {
            Cell t = ts[i];  // the error's making may move the cache
            expect_arg(&name, v, fn, &t);
        }
    }
    if (last > 0) function::init_locals(last);
    eval_body(fn, &name);
    if (mark && stack::exit_pending) [[unlikely]]
        return;
    // Both frames go at once: the result is read from the function's own slot.
    *out = *stack::arguments;
    stack::ctop -= 2;
    stack::arguments = stack::ctop->saved_args;
    stack::top = saved_top;
}

// call_with for a function whose stored cache describes a plain call of at most nargs arguments,
// untraced: the frames, checks and result of the general way below, with the values pushed
// straight from args. Natives call a comparison or a handler once per element, and the block
// the general way makes for the values was most of such a call's cost, collections included.
// False, having done nothing, for any other function.
static bool call_with_plain(Cell* out, const Cell* fn_in, const Cell* const* args, int nargs) {
    const Cell* slot = cells_head(memory::nodes[fn_in->data3]) + function::MORE_CACHE;
    if (slot->type() != TYPE_BLOCK || !(slot->data3 & kPlainCall)) return false;
    uint32_t summary = slot->data3;
    int32_t count = static_cast<int32_t>(plain_args(summary));
    // Too few values: the general way raises the error of the missing argument.
    if (count > nargs) return false;
    // The cache is held by the function, which the call keeps on the data stack.
    run_plain_call(out, fn_in, args, count, plain_last(summary), cells_head(memory::nodes[slot->node()]), 0);
    return true;
}

// Whether building fn's argument cache can raise nothing: a spec without type blocks (whose
// words may have lost their values) and without set-words.
static bool cache_builds_quietly(const Cell* fn) {
    SeriesBuf* spec = memory::nodes[fn->data2];
    const Cell* c = cells_head(spec);
    for (uint32_t i = 0, n = cell_count(spec); i < n; i++)
        if (c[i].type() == TYPE_BLOCK || c[i].type() == TYPE_SET_WORD) return false;
    return true;
}

void prepare_callback(Callback* cb, const Cell* fn, int nargs, bool will_call) {
    cb->fn_index = stack::index_of(fn);
    cb->count = -1;
    cb->pure = false;
    // Checked when the caller's frame is: an error or exit of the body that drops only checked
    // frames comes back pending instead of as a C++ throw through the caller's loop.
    cb->mark = stack::top_frame()->header & frame_flag::checked;
    if (fn->type() != TYPE_FUNCTION) return;
    // A function made for the call (`sort/compare x func [a b] [...]`) has no cache yet: made
    // now, where it cannot fail, the first call need not take the general way, and a sort can
    // see the function's shape before it starts (key_compare). Only when a call is sure to come:
    // the arguments follow the spec as it is at the first call, which may be after an edit.
    if (will_call && block::node_cell(fn->data3, function::MORE_CACHE)->type() != TYPE_BLOCK &&
        cache_builds_quietly(fn)) {
        arg_cache(fn);
        fn = stack::at_index(cb->fn_index);
    }
    const Cell* slot = cells_head(memory::nodes[fn->data3]) + function::MORE_CACHE;
    // No stored cache yet: the first call makes it, the general way, and prepares again.
    if (slot->type() != TYPE_BLOCK || !(slot->data3 & kPlainCall)) return;
    int32_t count = static_cast<int32_t>(plain_args(slot->data3));
    if (count > nargs || count > Callback::kMaxArgs) return;
    // A stored cache never changes: its types can be kept.
    const Cell* ts = cells_head(memory::nodes[slot->node()]);
    for (int32_t i = 0; i < count; i++) cb->types[i] = ts[i];
    cb->last = plain_last(slot->data3);
    cb->count = count;
    cb->pure = !(fn->header & (function::flag_no_trace | function::flag_builtin | function::flag_trace));
}

// A call by call_back of a function whose body is pure code that stores nothing (see Pure
// evaluation): its value is worked out with the arguments and locals in place on the data stack
// and the function's context pointed at them, as eval_body points it, but without the call's
// frames, which nothing in such code could see. False, having changed nothing, when a value is
// not of its argument's type, the data stack is short of room or an expression is not pure: the
// call is then made the full way, which raises what there is to raise.
static bool pure_call(Cell* out, const Cell* fn, const Cell* const* args, const Callback* cb) {
    Cell* base = stack::top;
    Cell* cc = context::cell_of(fn->data1);
    int32_t cells = std::max(static_cast<int32_t>(cell_count(memory::nodes[cc->data3])), cb->count + cb->last);
    if (stack::end - base <= cells + 1) return false;
    // The values and locals as run_plain_call and eval_body lay them out; nothing allocates.
    for (int32_t i = 0; i < cb->count; i++) {
        if (!typeset_has(cb->types + i, args[i]->type())) return false;
        base[i] = *args[i];
    }
    int32_t i = cb->count;
    if (cb->last > 0) set_cell(base + i++, TYPE_LOGIC, 0);
    for (; i < cells; i++) set_cell(base + i, TYPE_NONE);
    uint32_t saved_values = cc->data2;
    cc->data2 = stack::index_of(base) + 1;
    stack::top = base + cells;
    const Cell* body = block::node_cell(fn->data3, function::MORE_BODY);
    SeriesBuf* b = code_buf(body);
    int32_t end = static_cast<int32_t>(cell_count(b));
    int32_t pos = body->index() > 0 ? body->index() : 0;
    Cell value;
    // An expression starts with an operand: a set-word, a set-path or a call is refused there.
    bool pure = pos < end;
    while (pure && pos < end) pure = (pos = pure_value_in(b, pos, end, &value, 0)) >= 0;
    cc->data2 = saved_values;
    stack::top = base;
    if (pure) *out = value;
    return pure;
}

// The argument a side of a key comparison reads, as a bound word of fn's own (its index is the
// argument's) or the head of a two-step path with an integer or a word after it (element); -1
// for anything else.
static int32_t key_side(const Cell* fn, const Cell* c, const Cell** element) {
    *element = nullptr;
    if (c->type() == TYPE_PATH) {
        const Cell* head = two_step_head(c);
        if (!head) return -1;
        if (head[1].type() != TYPE_INTEGER && head[1].type() != TYPE_WORD) return -1;
        *element = head + 1;
        c = head;
    }
    if (c->type() != TYPE_WORD || c->data1 != fn->data1 || c->data3 >= 2) return -1;
    return static_cast<int32_t>(c->data3);
}

bool key_compare(const Callback* cb, KeyCompare* out) {
    // What call_back asks of a pure call, taken once: nothing it checks per call changes while
    // no script code runs.
    if (!cb->pure || cb->count != 2 || tracing || env_muted) return false;
    const Cell* fn = stack::at_index(cb->fn_index);
    const Cell* cc = context::cell_of(fn->data1);
    if (!(cc->header & context::on_stack)) return false;
    // The room pure_call wants: without it every call would take the full way.
    int32_t cells = std::max(static_cast<int32_t>(cell_count(memory::nodes[cc->data3])), cb->count + cb->last);
    if (stack::end - stack::top <= cells + 1) return false;
    const Cell* body = block::node_cell(fn->data3, function::MORE_BODY);
    SeriesBuf* b = code_buf(body);
    uint32_t pos = body->index() > 0 ? static_cast<uint32_t>(body->index()) : 0;
    if (pos + 3 != cell_count(b)) return false;
    const Cell* c = cells_head(b) + pos;
    const Cell *le, *re;
    int32_t l = key_side(fn, c, &le), r = key_side(fn, c + 2, &re);
    if (l < 0 || r < 0 || l == r || !le != !re) return false;
    // The same key on both sides; a word by its symbol (a case variant is not taken for it).
    if (le && (le->type() != re->type() || (le->type() == TYPE_INTEGER ? le->i1() != re->i1() : le->i2() != re->i2())))
        return false;
    // An ordering operator that fast_op answers: lesser? greater? lesser-or-equal? greater-or-equal?
    // (natives 28 to 31), not one made by script that checks its operands' types.
    const Cell* v = infix_op(c + 1);
    if (!v || (v->header & native::op_checks_operands) || ((v->header >> 16) & 0xFF) != TYPE_NATIVE) return false;
    static const int32_t orders[4] = {COMP_LESSER, COMP_GREATER, COMP_LESSER_EQUAL, COMP_GREATER_EQUAL};
    uint32_t k = v->data1 - 28;
    if (k >= 4) return false;
    out->left = l;
    out->order = orders[k];
    if (le)
        out->element = *le;
    else
        set_cell(&out->element, TYPE_NONE);
    return true;
}

bool read_key(const KeyCompare* kc, const Cell* value, Cell* out) {
    // As pure_operand reads the side: the word's plain value, or plain_path's step from it.
    const Cell* e = &kc->element;
    if (e->type() == TYPE_NONE) {
        if (!plain_data(value)) return false;
        *out = *value;
        return true;
    }
    if (value->type() == TYPE_OBJECT) {
        FieldRef f;
        if (e->type() != TYPE_WORD || !object_field_in(value, e, &f) || !plain_data(f.value)) return false;
        *out = *f.value;
        return true;
    }
    return e->type() == TYPE_INTEGER && types::any_block(value->type()) && block_cell_at(value, e, out);
}

void call_back(Cell* out, Callback* cb, const Cell* const* args, int nargs) {
    if (nargs > Callback::kMaxArgs) fire(err::internal::not_done);
    const Cell* fn_in = stack::at_index(cb->fn_index);
    if (cb->count < 0 || tracing) [[unlikely]] {
        // The general way allocates before it reads the values, which the caller may keep in a
        // buffer that moves: they go to the data stack first.
        Cell* saved_top = stack::top;
        const Cell* kept[Callback::kMaxArgs];
        for (int i = 0; i < nargs; i++) kept[i] = stack::push(args[i]);
        call_with(out, fn_in, kept, nargs);
        stack::top = saved_top;
        if (cb->count < 0) prepare_callback(cb, stack::at_index(cb->fn_index), nargs);
        return;
    }
    // Not while the environment's code runs muted under a trace: the body of a script's function
    // turns the events on again, and they must see it run.
    if (cb->pure && !env_muted) {
        if (pure_call(out, fn_in, args, cb)) return;
        // Not pure now, not likely at the next call either: the full way from here on.
        cb->pure = false;
    }
    run_plain_call(out, fn_in, args, cb->count, cb->last, cb->types, cb->mark);
}

void call_with(Cell* out, const Cell* fn_in, const Cell* const* args, int nargs) {
    if (!tracing && fn_in->type() == TYPE_FUNCTION && call_with_plain(out, fn_in, args, nargs)) return;
    Cell fn = *fn_in;
    collector::Root keep(&fn);
    // An operator given as the function is called as the function it wraps, as apply calls it.
    if (fn.type() == TYPE_OP) {
        uint8_t wrapped = native::op_wrapped(&fn);
        if (wrapped == TYPE_FUNCTION || wrapped == TYPE_ROUTINE)
            fn = *block::node_cell(fn.data3, function::MORE_OP);
        else
            fn.set_type(wrapped);
    }
    // The arguments go into a block that serves as the call's code, each taken as it is (a word
    // or a function among them is not evaluated), so that the function's own argument collection
    // (types, refinements off) applies unchanged.
    Node code_node = block::make_node(nargs > 0 ? nargs : 1);
    Cell code;
    block::make_at(&code, code_node);
    collector::Root keep_code(&code);
    for (int i = 0; i < nargs; i++) {
        Cell a = *args[i];
        block::append_cell(code_node, &a);
    }
    Cell* saved_top = stack::top;
    struct Given {
        const Cell* saved = given_args;
        ~Given() { given_args = saved; }
    } given;
    given_args = &code;
    stack::mark_named(stack::body_symbol, FRAME_INTERP_NATIVE);
    Cell name;
    anon_name(&name);
    eval_code(&fn, &code, 0, nargs, false, nullptr, 0, nullptr, kLiteralArgs, false, &name);
    *out = *stack::arguments;
    stack::pop_frame();
    stack::top = saved_top;  // the caller's cells above its arguments stay
}

// ---- Paths ----

// Whether a path assignment into a value of this type changes what the cell refers to (a series,
// a context, a table) rather than the cell itself. Any other value (a time, a pair, a date) is
// changed in the cell, which must then be stored back where it came from.
static bool assigned_elsewhere(uint8_t t) {
    return types::series(t) || types::any_object(t) || types::any_function(t) || t == TYPE_MAP || t == TYPE_BITSET ||
           t == TYPE_CONTEXT;
}

// The notify flag of a store by element i (1 for the first element after the head).
static bool notify_q(int32_t i, const Cell* parent, const Cell* previous) {
    if (i < 2) return false;
    if (parent->type() == TYPE_OBJECT) return parent->data3 != 0 && previous->type() == TYPE_WORD;
    return types::any_block(parent->type());
}

// A step of a walk whose caller returns at once on kExitPos: an error the step raises that goes
// to its try pending is taken here, in a small frame (see run_entry), and answered as null. The
// walk's own frame keeps a guard, whose cleanup would cost the unwinder another stop.
[[gnu::noinline]] static Cell* checked_step(PathStep& step, Cell* out) {
    try {
        return actions::eval_path(step, out);
    } catch (const PendingErrorThrow&) {
        stack::exit_pending = codes::error;
        return nullptr;
    }
}

int32_t eval_path(const Cell* path_in, const Cell* code, int32_t pos, int32_t end, bool set, bool get, bool push, bool case_,
                  bool checked) {
    Cell path = *path_in;
    collector::Root keep(&path);
    int32_t len = block::rs_length_q(&path);
    if (len == 0) fire(err::script::empty_path);
    if (tracing) fire_event(EV_ENTER, &path, path.index(), nullptr, nullptr);
    Cell head = *block::rs_head(&path);
    if (tracing) fire_event(EV_FETCH, &path, path.index(), nullptr, &head);
    if (head.type() != TYPE_WORD) fire_copy(err::script::word_first, &path);
    Cell hv = *word_value(&head);
    if (types::any_function(hv.type()) && hv.type() != TYPE_OP) {
        if (set) fire_copy(err::script::invalid_path_set, &path);
        if (get) fire_copy(err::script::invalid_path_get, &path);
        pos = eval_code(&hv, code, pos, end, push, &path, 0, nullptr, 0, false, &head, checked);
        if (pos == kExitPos) [[unlikely]]
            return pos;
        if (tracing) fire_event(EV_EXIT, &path, path.index() + len, nullptr, push ? stack::top - 1 : stack::arguments);
        return pos;
    }
    if (hv.type() == TYPE_UNSET) fire_copy(err::script::unset_path, &path, &head);
    if (tracing) fire_event(EV_PUSH, &path, path.index(), nullptr, &hv);
    if (!tracing && hv.type() == TYPE_OBJECT) {
        if (set || get) {
            if (object_path(&path, set, get, push)) return pos;
        } else {
            // A field read, or a method called by `word/field`: the walk's only step without it.
            int32_t next = checked ? short_path<true>(&path, code, pos, end, push) : short_path<false>(&path, code, pos, end, push);
            if (next >= 0) return next;
        }
    }
    // Working cells on the data stack: the value reached at every step (values[0] is the head
    // word's), every evaluated element, the parent of the first step, a none and the step's
    // result. All steps are kept, not only the last two: a set that changes a value held in the
    // cell itself is stored back up the chain into the place each value was read from.
    // All start as none, the step's result too: below the top the collector marks it, and
    // whatever an earlier call left there must not be taken for a value (a stale string naming a
    // node reused by a block would keep the block without its contents being walked). The room
    // for all is checked once.
    Cell* base = stack::top;
    int32_t working = 2 * len + 3;
    if (stack::top + working >= stack::end) stack::data_overflow();
    for (int32_t i = 0; i < working; i++) set_cell(base + i, TYPE_NONE);
    stack::top = base + working;
    Cell* values = base;
    Cell* elements = base + len;
    Cell* first_parent = elements + len;
    Node hctx = head.data1;
    if (hctx && hctx != context::global_node) {
        Cell* owner = context::owner_of(hctx);
        if (owner->type() != TYPE_OBJECT && owner->type() != TYPE_UNSET) *first_parent = *owner;
    }
    Cell* none = first_parent + 1;
    Cell* out = none + 1;
    Cell* scratch_top = stack::top;
    values[0] = hv;
    // The walk ends at the path's tail as it is at each step: a paren may shorten the path, and
    // the cells past its new tail are stale. It never goes past the length the working cells
    // were made for.
    int32_t n = len;
    // The steps into objects by fields' words, untraced, taken here as the object's path step
    // takes them, while the value reached is an object: a method found on the way is called with
    // the refinements after it (`word/field/ref`), any other value is the next step's. Nothing is
    // raised here: an unset or missing field, and the store of a set-path, are left to the loop.
    int32_t first_step = 1;
    if (!tracing && hv.type() == TYPE_OBJECT && n > 2) {
        const Cell* words = block::rs_head(&path);
        FieldRef f;
        for (; first_step < n - (set ? 1 : 0); first_step++) {
            const Cell* e = words + first_step;
            const Cell* current = values + (first_step - 1);
            if (e->type() != TYPE_WORD || current->type() != TYPE_OBJECT || !object_field_in(current, e, &f) ||
                f.value->type() == TYPE_UNSET)
                break;
            Cell v = *f.value;
            if (!set && !get && types::any_function(v.type()) && v.type() != TYPE_OP) {
                Cell name = *e;
                pos = eval_code(&v, code, pos, end, push, &path, first_step, current, 0, false, &name, checked);
                if (pos == kExitPos) [[unlikely]]
                    return pos;
                if (push) {
                    Cell result = *(stack::top - 1);
                    stack::top = base;
                    stack::push(&result);
                }
                return pos;
            }
            elements[first_step] = *e;
            values[first_step] = v;
        }
    }
    for (int32_t i = first_step; i < n; i++) {
        if (block::rs_length_q(&path) <= i) {
            n = i;
            break;
        }
        const Cell written = block::rs_head(&path)[i];
        Cell elem = written;
        if (tracing) fire_event(EV_FETCH, &path, path.index() + i, nullptr, &elem);
        if (elem.type() == TYPE_GET_WORD) {
            elem = *word_value(&elem);
        } else if (elem.type() == TYPE_PAREN) {
            // Its block evaluation's frame alone: the value is left pushed, as that frame leaves
            // it, with no call frame around it (an error inside counts one frame, not two).
            Cell p = elem;
            eval_paren(&p, false);
            elem = *(stack::top - 1);
            stack::top = scratch_top;
        }
        if (tracing) fire_event(EV_PUSH, &path, path.index() + i, nullptr, &elem);
        elements[i] = elem;
        // Named as written (:w, a paren): its unset value would tell the user nothing.
        if (elem.type() == TYPE_UNSET) fire_copy(err::script::unset_path, &path, &written);
        int32_t now = block::rs_length_q(&path);
        if (now < n) n = now > i ? now : i + 1;
        bool last = i == n - 1;
        Cell* current = values + (i - 1);
        Cell* parent = i >= 2 ? values + (i - 2) : first_parent;
        Cell* previous = i >= 2 ? elements + (i - 1) : none;
        bool notify = set && last && notify_q(i, parent, previous);
        PathStep step{current, elements + i, set && last ? stack::arguments : nullptr, &path, parent, previous, i - 1, case_, get, last, notify};
        Cell* r = checked ? checked_step(step, out) : actions::eval_path(step, out);
        if (!r) [[unlikely]]
            return kExitPos;
        if (!set && !get && types::any_function(r->type()) && r->type() != TYPE_OP) {
            Cell fn = *r;
            Cell source = *current;
            // Named by the element as written: a call through anything but a word is unnamed.
            Cell name = written;
            pos = eval_code(&fn, code, pos, end, push, &path, i, &source, 0, false, &name, checked);
            if (pos == kExitPos) [[unlikely]]
                return pos;
            if (push) {
                Cell result = *(stack::top - 1);
                stack::top = base;
                stack::push(&result);
            }
            if (tracing) fire_event(EV_EXIT, &path, path.index() + len, nullptr, push ? stack::top - 1 : stack::arguments);
            return pos;
        }
        values[i] = *r;
        stack::top = scratch_top;
    }
    if (set) {
        // The last step changed values[len - 2]. When that value lives in the cell itself, the
        // change is in this copy only: store it into its container through the container's own
        // path assignment (which tells an owner, as any assignment does), and go on up while the
        // container is itself such a value; the head word's value goes back into its slot.
        for (int32_t k = n - 2; k >= 0; k--) {
            if (assigned_elsewhere(values[k].type())) break;
            if (k > 0 && values[k].type() == TYPE_DATE && values[k - 1].type() == TYPE_DATE) {
                // A date's `date` field is its day alone: going back it replaces the day and
                // keeps the time and zone (stored as a field it would clear them).
                constexpr uint32_t keep = date::time_flag | date::zone_mask;
                values[k - 1].data1 = (values[k].data1 & ~keep) | (values[k - 1].data1 & keep);
                continue;
            }
            if (k == 0) {
                Cell w = head;
                context::set_value(&w, values);
                break;
            }
            Cell* parent = k >= 2 ? values + (k - 2) : first_parent;
            Cell* previous = k >= 2 ? elements + (k - 1) : none;
            Cell* container = values + (k - 1);
            const Cell* element = elements + k;
            Cell index;
            if (types::any_block(container->type()) && element->type() != TYPE_INTEGER) {
                // Back into the very cell the read took, by its position: the key is not
                // searched a second time.
                int32_t at = block::path_read_at(container, element, case_);
                if (at >= 0) element = set_cell(&index, TYPE_INTEGER, static_cast<uint32_t>(at - container->index() + 1));
            }
            PathStep up{container, element, values + k, &path, parent, previous, k - 1, case_, false, true,
                        notify_q(k, parent, previous)};
            actions::eval_path(up, out);
            stack::top = scratch_top;
        }
    }
    if (tracing) fire_event(EV_EXIT, &path, path.index() + n, nullptr, values + (n - 1));
    Cell final_value = set ? *stack::arguments : values[n - 1];
    stack::top = base;
    place(&final_value, push);
    return pos;
}

// ---- Set-up ----

void init() {
    set_cell(&current_block, TYPE_UNSET);
    callback_holder = block::make_node(1);
    set_cell(block::alloc_tail(callback_holder), TYPE_NONE);
    root::keep_node(callback_holder);
    sym_set_path = symbol::make("set-path");
    sym_system = symbol::make("system");
    sym_system_global = symbol::make("system-global");
    sym_interp_callback = symbol::make("<interp-callback>");
    sym_return = symbol::make("return");
    static const char* const names[16] = {"init", "end", "prolog", "epilog", "enter", "exit", "open", "return",
                                          "fetch", "push", "set", "call", "error", "throw", "catch", "expr"};
    for (int i = 0; i < 16; i++) event_symbols[i] = symbol::make(names[i]);
    error::near_hook = near_position;
}

}  // namespace interpreter
