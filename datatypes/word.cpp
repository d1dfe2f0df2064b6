/*
 * Creates and handles the word types (word, lit-word, set-word, get-word, refinement): it binds
 * word cells to a context, reads and writes their values through the stack, and supplies the make,
 * to, form, mold, compare and index? actions that init registers for them. A word cell keeps its
 * context node in data1, its symbol in data2 and its slot in data3, where -1 means no slot; every
 * function here reads those fields. Global binding goes through make_at, which caches each
 * symbol's slot. Conversions from text go through scan_one, which init points at the lexer when
 * one is built in; until then they fire not_done.
 */
#include "datatypes/word.h"

#include <vector>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/datatype.h"
#include "datatypes/number.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "runtime/collector.h"
#include "runtime/fire.h"
#include "runtime/stack.h"

#if __has_include("loading/lexer.h")
#include "loading/lexer.h"
#define KEL_HAVE_LEXER 1
#endif

namespace word {

// The slot of each symbol's global word, once found: the global context only grows and its words
// keep their slots, so a word of a name met before (most words a loader makes) needs no probe.
static std::vector<int32_t> global_slots;  // by symbol, -1 until found
static Node global_slots_of = 0;            // the global context they are slots of

Cell* make_at(int32_t sym, Cell* c) {
    // A change of global context drops the whole cache, since slots found in one context mean
    // nothing in another.
    if (global_slots_of != context::global_node) {
        global_slots.clear();
        global_slots_of = context::global_node;
    }
    // Symbol 0 is never cached; a symbol past the end of the table, or still at -1, falls through
    // to the probe.
    if (sym > 0 && size_t(sym) < global_slots.size() && global_slots[size_t(sym)] >= 0)
        return set_cell(c, TYPE_WORD, context::global_node, static_cast<uint32_t>(sym),
                        static_cast<uint32_t>(global_slots[size_t(sym)]));
    Cell w;
    // The -1 slot is a placeholder: add_or_find gives the index, and the real slot is read back
    // from the word stored there.
    set_cell(&w, TYPE_WORD, context::global_node, static_cast<uint32_t>(sym), static_cast<uint32_t>(-1));
    int32_t i = context::add_or_find(context::global_node, &w);
    // Case variants share the first variant's slot.
    w.data3 = context::word_at_node(context::global_node, i)->data3;
    if (sym > 0) {
        // Growth leaves room past sym: for sym 100 the table becomes 214 entries, and the new
        // entries are -1.
        if (size_t(sym) >= global_slots.size()) global_slots.resize(size_t(sym) + size_t(sym) / 2 + 64, -1);
        global_slots[size_t(sym)] = static_cast<int32_t>(w.data3);
    }
    *c = w;
    return c;
}

Cell* make_global(Cell* c, int32_t sym, uint8_t type) {
    make_at(sym, c);
    // make_at always writes TYPE_WORD, so the header is replaced afterwards and every word type
    // shares the cached lookup.
    c->header = type;
    return c;
}

Cell* make_in_context(Cell* c, int32_t sym, Node ctx, uint8_t type) {
    // A null context gives an unbound word with slot -1.
    int32_t i = ctx ? context::find_word(ctx, sym, true) : -1;
    return set_cell(c, type, ctx, static_cast<uint32_t>(sym), static_cast<uint32_t>(i));
}

Cell* load(Cell* c, std::string_view text) {
    int32_t sym = symbol::make(text);
    context::add_global(c, sym, true, true);
    return c;
}

Cell* load_typed(Cell* c, std::string_view text, uint8_t type) {
    load(c, text);
    c->header = type;
    return c;
}

Cell* make_in(int32_t sym, Node blk, uint8_t type) {
    Cell w;
    make_global(&w, sym, type);
    // The word is built on the C stack and handed to append_cell; the cell returned is the
    // block's, not w.
    return block::append_cell(blk, &w);
}

Cell* load_in(std::string_view text, Node blk, uint8_t type) {
    Cell w;
    load_typed(&w, text, type);
    return block::append_cell(blk, &w);
}

Cell* push_global(int32_t sym, uint8_t type) {
    Cell w;
    make_global(&w, sym, type);
    return stack::push(&w);
}

Cell* push(const Cell* w, uint8_t type) {
    Cell* c = stack::push(w);
    c->header = type;
    return c;
}

Cell* push_local(Node ctx, int32_t i, uint8_t type) { return push(context::word_at_node(ctx, i), type); }

Cell* push_as_string(const Cell* w) {
    Node s = symbol::get_string(static_cast<int32_t>(w->data2));
    return string::make_at(stack::push_cell(), s);
}

Cell* symbol_cell(const Cell* w) { return symbol::get(static_cast<int32_t>(w->data2)); }

// Returns a pointer into the live value storage, or null when the word is unbound, the context has
// no values, or the slot lies past the current count; unlike get it never fires.
Cell* peek(const Cell* w) {
    Node ctx = w->data1;
    int32_t index = static_cast<int32_t>(w->data3);
    if (!ctx || index < 0) return nullptr;
    // The context's cell read once for both the values and their count: parse looks up every
    // rule word it meets, and the call of context::values and the second reading cost as much
    // as the rest of the lookup.
    const Cell* c = context::cell_of(ctx);
    if (!c->data2) return nullptr;
    if (c->header & context::on_stack)
        return index < context::count(ctx) ? stack::bottom + (c->data2 - 1) + index : nullptr;
    SeriesBuf* b = memory::nodes[c->data2];  // cells: the length is the bytes over 16
    // With 64 used bytes the count is 4: slots 0 to 3 are readable and slot 4 gives null.
    return index < static_cast<int32_t>(b->used_bytes() >> 4) ? cells_head(b) + index : nullptr;
}

Cell* get_any(const Cell* w) { return context::get(w); }

Cell* get(const Cell* w) {
    Cell* v = context::get(w);
    // An unset value fires no_value with a copy of the word, since w is const; otherwise the value
    // is pushed and the pushed cell returned.
    if (v->type() == TYPE_UNSET) {
        Cell copy = *w;
        fire(err::script::no_value, &copy);
    }
    return stack::push(v);
}

void set_value(Cell* w, const Cell* value) { context::set_value(w, value); }

void set_from_stack() {
    Cell* args = stack::arguments;
    // args[0] is the word and args[1] the value; an unset value is refused before anything is
    // written.
    if (args[1].type() == TYPE_UNSET) {
        Cell w = args[0];
        fire(err::script::need_value, &w);
    }
    Cell w = args[0], v = args[1];
    // The copies are rooted so the collector keeps both while set_value runs; the value then
    // becomes the result.
    collector::Root k1(&w), k2(&v);
    context::set_value(&w, &v);
    stack::set_last_drop(&v);
}

void get_from_stack() {
    Cell w = *stack::arguments;
    // Unlike get there is no unset check: an unset value is returned as it is.
    Cell v = *context::get(&w);
    stack::set_last_drop(&v);
}

// Null until init installs the lexer hook; scan_text fires not_done while it stays null.
bool (*scan_one)(const Cell* string, Cell* out) = nullptr;

#ifdef KEL_HAVE_LEXER
// Always reports success, so callers judge only by the type of the scanned value.
static bool lexer_scan_one(const Cell* text, Cell* out) {
    // Text that does not even scan (an unclosed bracket, a bad binary) is no word either: the
    // caller reports it as such instead of the lexer's syntax error. Text left over after the
    // value gives none and empty text unset, neither of them a word.
    *out = number::scan_one(text);
    return true;
}
#endif

// Fires bad_to_arg with the target datatype and a copy of the spec; it never returns.
[[noreturn]] static void bad_to_arg(int type, const Cell* spec) {
    Cell t, s = *spec;
    datatype::make_at(&t, type);
    fire(err::script::bad_to_arg, &t, &s);
}

// Scans a text as one value; without a lexer, text conversions are not available yet.
static bool scan_text(const Cell* text, Cell* out) {
    if (!scan_one) fire(err::internal::not_done);
    return scan_one(text, out);
}

// Serves both make and to for every word type: each accepted spec yields a word cell whose header
// is then replaced by type, so the symbol and binding come from the spec and the kind from the
// target.
Cell* make(Cell* proto, Cell* spec, int type) {
    Cell result;
    switch (spec->type()) {
        case TYPE_WORD:
        case TYPE_SET_WORD:
        case TYPE_LIT_WORD:
        case TYPE_GET_WORD: result = *spec; break;
        case TYPE_REFINEMENT:
        case TYPE_ISSUE: {
            Cell s = *spec;
            collector::Root keep(&s);
            Cell text;
            string::make_at(&text, symbol::get_string(static_cast<int32_t>(s.data2)));
            Cell scanned;
            set_cell(&scanned, TYPE_NONE);
            collector::Root keep_scanned(&scanned);
            // The text must scan as a word other than a refinement; an issue whose text scans as a
            // number, for example, is refused.
            if (!scan_text(&text, &scanned) || !types::word_like(scanned.type()) || scanned.type() == TYPE_REFINEMENT)
                bad_to_arg(type, &s);
            result = s;
            // Bound to the global context only when the word exists there.
            int32_t i = context::find_word(context::global_node, static_cast<int32_t>(s.data2), true);
            if (i >= 0) {
                result.data1 = context::global_node;
                result.data3 = context::word_at_node(context::global_node, i)->data3;
            }
            break;
        }
        case TYPE_STRING:
        case TYPE_CHAR: {
            Cell text = *spec;
            collector::Root keep(&text);
            // A char becomes a fresh string holding its one code point, so both inputs go through
            // the same scan.
            if (text.type() == TYPE_CHAR) {
                uint32_t cp = text.data1;
                string::make_at(&text, string::make_node(4));
                string::append_char(text.node(), cp);
            }
            Cell scanned;
            set_cell(&scanned, TYPE_NONE);
            collector::Root keep_scanned(&scanned);
            if (!scan_text(&text, &scanned) || !types::any_word(scanned.type())) fire(err::script::invalid_chars);
            // The result is the word the scanner made, binding included; only its header is
            // replaced below.
            result = scanned;
            break;
        }
        case TYPE_DATATYPE: {
            uint32_t t = spec->data1;
            // Type 0, types past the table and unnamed rows are refused.
            if (t == 0 || t >= static_cast<uint32_t>(kTypeCount) || !datatype::names[t].name) bad_to_arg(type, spec);
            // The datatype words are built on first need: finding a non-word here calls init_words
            // before the word is read.
            if (!types::any_word(datatype::names[t].word.type())) datatype::init_words();
            result = datatype::names[t].word;
            break;
        }
        // A logic gives the global word true or false by its value.
        case TYPE_LOGIC: load(&result, spec->data1 ? "true" : "false"); break;
        default: bad_to_arg(type, spec);
    }
    result.header = static_cast<uint32_t>(type);
    *proto = result;
    return proto;
}

// Appends the word's own text under the part budget.
static int append_text(const Cell* value, Node buffer, const Cell* part, int limit, const char* prefix, const char* suffix) {
    // Without a part the limit is only counted down, never enforced; with a part, a spent budget
    // appends nothing.
    if (part && limit <= 0) return limit;
    if (prefix) {
        string::concatenate_literal(buffer, prefix);
        if (--limit <= 0 && part) return limit;
    }
    Cell s;
    string::make_at(&s, symbol::get_string(static_cast<int32_t>(value->data2)));
    int32_t n = string::rs_length_q(&s);
    // Limit 3 with prefix ' and the word hello gives 'he: the prefix leaves 2, the text is cut to
    // 2, and 0 is returned.
    if (part && n > limit) n = limit;
    string::append_string(buffer, &s, n);
    limit -= n;
    // A suffix costs one and is dropped once the part budget is spent.
    if (suffix && !(part && limit <= 0)) {
        string::concatenate_literal(buffer, suffix);
        limit -= 1;
    }
    return limit;
}

int form(const Cell* value, Node buffer, const Cell* part, int limit) {
    return append_text(value, buffer, part, limit, nullptr, nullptr);
}

int mold(const Cell* value, Node buffer, bool, bool, bool, const Cell* part, int limit, int) {
    // The flags and the last argument are ignored; a plain word molds as its bare text.
    return append_text(value, buffer, part, limit, nullptr, nullptr);
}

static int mold_set(const Cell* v, Node b, bool, bool, bool, const Cell* part, int limit, int) {
    return append_text(v, b, part, limit, nullptr, ":");
}
static int mold_lit(const Cell* v, Node b, bool, bool, bool, const Cell* part, int limit, int) {
    return append_text(v, b, part, limit, "'", nullptr);
}
static int mold_get(const Cell* v, Node b, bool, bool, bool, const Cell* part, int limit, int) {
    return append_text(v, b, part, limit, ":", nullptr);
}
static int mold_refinement(const Cell* v, Node b, bool, bool, bool, const Cell* part, int limit, int) {
    return append_text(v, b, part, limit, "/", nullptr);
}

int compare(const Cell* a, const Cell* b, int op) {
    uint8_t ta = a->type(), tb = b->type();
    // -2 marks values that cannot be compared: a non-word, or an issue against a non-issue.
    if (!types::any_word(tb) || (tb == TYPE_ISSUE && ta != TYPE_ISSUE)) return -2;
    auto sa = static_cast<int32_t>(a->data2), sb = static_cast<int32_t>(b->data2);
    bool word_lit = (ta == TYPE_WORD && tb == TYPE_LIT_WORD) || (ta == TYPE_LIT_WORD && tb == TYPE_WORD);
    switch (op) {
        // Sameness also needs the same binding context.
        case COMP_SAME: return ta == tb && sa == sb && a->data1 == b->data1 ? 0 : 1;
        case COMP_STRICT_EQUAL_WORD:
            // Strict word equality treats word and lit-word as one type and compares exact
            // symbols.
            if (word_lit) return sa == sb ? 0 : 1;
            return ta == tb && sa == sb ? 0 : 1;
        case COMP_STRICT_EQUAL: return ta == tb && sa == sb ? 0 : 1;
        case COMP_FIND:
            // Find and equality compare resolved symbols, so symbols that resolve to the same one
            // match.
            if (word_lit) return symbol::resolve(sa) == symbol::resolve(sb) ? 0 : 1;
            return ta == tb && symbol::resolve(sa) == symbol::resolve(sb) ? 0 : 1;
        case COMP_EQUAL:
        case COMP_NOT_EQUAL:
        // These ignore the word types altogether.
        case COMP_EQUAL_FIND: return symbol::resolve(sa) == symbol::resolve(sb) ? 0 : 1;
        default: {
            // The symbols' cached strings: ordering two words allocates nothing after the first
            // time each text is asked for.
            Node na = symbol::get_string(sa);
            // na stays rooted while the second get_string runs.
            collector::NodeRoot keep(&na);
            Node nb = symbol::get_string(sb);
            Cell x, y;
            string::make_at(&x, na);
            string::make_at(&y, nb);
            int r = string::compare(&x, &y, op);
            // The string comparison is brought to -1, 0 or 1.
            return r < 0 ? -1 : (r > 0 ? 1 : 0);
        }
    }
}

static void index_q(const int32_t*) {
    Cell* w = stack::arguments;
    int32_t i = static_cast<int32_t>(w->data3);
    // An unbound slot gives none; otherwise slot plus one, so slot 0 reads as index 1.
    if (i < 0)
        set_cell(w, TYPE_NONE);
    else
        set_cell(w, TYPE_INTEGER, static_cast<uint32_t>(i + 1));
    // The rewritten argument cell is kept as the action's result.
    stack::keep();
}

void init() {
#ifdef KEL_HAVE_LEXER
    // A scanner installed before init is left in place.
    if (!scan_one) scan_one = lexer_scan_one;
#endif
    datatype::Row row;
    row.set(ACT_MAKE, make).set(ACT_TO, make).set(ACT_FORM, form).set(ACT_MOLD, mold).set(ACT_COMPARE, compare).set(ACT_INDEX_Q, index_q);
    datatype::register_row(TYPE_WORD, TYPE_SYMBOL, "word!", row);
    datatype::Row lit;
    // Each derived word type inherits the word row's actions and supplies only its own mold.
    lit.inherit({ACT_MAKE, ACT_TO, ACT_FORM, ACT_COMPARE, ACT_INDEX_Q}).set(ACT_MOLD, mold_lit);
    datatype::register_row(TYPE_LIT_WORD, TYPE_WORD, "lit-word!", lit);
    datatype::Row set;
    set.inherit({ACT_MAKE, ACT_TO, ACT_FORM, ACT_COMPARE, ACT_INDEX_Q}).set(ACT_MOLD, mold_set);
    datatype::register_row(TYPE_SET_WORD, TYPE_WORD, "set-word!", set);
    datatype::Row get;
    get.inherit({ACT_MAKE, ACT_TO, ACT_FORM, ACT_COMPARE, ACT_INDEX_Q}).set(ACT_MOLD, mold_get);
    datatype::register_row(TYPE_GET_WORD, TYPE_WORD, "get-word!", get);
    datatype::Row ref;
    // refinement! does not inherit index?.
    ref.inherit({ACT_MAKE, ACT_TO, ACT_FORM, ACT_COMPARE}).set(ACT_MOLD, mold_refinement);
    datatype::register_row(TYPE_REFINEMENT, TYPE_WORD, "refinement!", ref);
}

}  // namespace word
