#include "datatypes/number.h"

#include <algorithm>

#include "datatypes/datatype.h"
#include "datatypes/error.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "evaluator/actions.h"
#include "loading/lexer.h"
#include "runtime/collector.h"
#include "runtime/fire.h"
#include "runtime/runtime.h"
#include "runtime/stack.h"

namespace number {

int action_of(int op) {
    switch (op) {
        case OP_ADD: return ACT_ADD;
        case OP_SUB: return ACT_SUBTRACT;
        case OP_MUL: return ACT_MULTIPLY;
        case OP_DIV: return ACT_DIVIDE;
        case OP_REM: return ACT_REMAINDER;
        case OP_OR: return ACT_OR_T;
        case OP_AND: return ACT_AND_T;
        case OP_XOR: return ACT_XOR_T;
        default: runtime::quit(101, KEL_CALLER_ADDRESS());
    }
}

const char* word_of(int op) {
    static const char* const words[] = {"add", "subtract", "multiply", "divide", "remainder", "or~", "and~", "xor~"};
    return op >= 0 && op <= OP_XOR ? words[op] : "";
}

bool run_type_math(int type, int op) {
    auto fn = reinterpret_cast<ActionFn>(datatype::slot(type, action_of(op)));
    if (!fn) return false;
    static const int32_t no_refs[1] = {-1};
    fn(no_refs);
    return true;
}

Cell scan_one(const Cell* text) {
    Cell value;
    set_cell(&value, TYPE_NONE);
    stack::Saved saved = stack::save();
    stack::mark_named(stack::body_symbol, FRAME_TRY);
    Cell* target = stack::push_cell();  // holds the scanned block while it is read
    set_cell(target, TYPE_NONE);
    try {
        value = *conversion::scan_single(text, target);
    } catch (const Throw& t) {
        if (t.code != codes::error) throw;
        Cell err = stack::pending_error;
        stack::restore(saved);
        // Text that does not even scan is no value of the kind asked for; other errors go on.
        if (error::id_of(&err).category != err::syntax::invalid.category) stack::throw_error(&err);
        runtime::sys.thrown = 0;
        return value;
    }
    stack::restore(saved);
    return value;
}

Cell scan_as(const Cell* text, int type) {
    Cell value = scan_one(text);
    if (value.type() != type) fire_bad_to_arg(type, text);
    return value;
}

const uint8_t* text_units(const Cell* text, int32_t* count, int* unit) {
    // Measured in place: a field converted by to integer! or to float! is short, and the calls
    // that clamp the index and count the units cost as much as its reading.
    SeriesBuf* s = memory::nodes[text->node()];
    int64_t length = s->length();
    int64_t from = std::clamp<int64_t>(text->index(), 0, length);
    *count = static_cast<int32_t>(length - from);
    *unit = static_cast<int>(s->unit());
    return s->at_head() + from * s->unit();
}

void fire_invalid_type(const Cell* value) {
    Cell type;
    datatype::make_at(&type, value->type());
    fire_here(err::script::invalid_type, &type);
}

void fire_not_related(const char* name, int type) {
    Cell w, t;
    word::load(&w, name);
    datatype::make_at(&t, type);
    fire_here(err::script::not_related, &w, &t);
}

void fire_not_related_call(int type) {
    Cell w, t;
    stack::get_call_name(&w);
    datatype::make_at(&t, type);
    fire_here(err::script::not_related, &w, &t);
}

void fire_bad_to_arg(int type, const Cell* spec) {
    Cell t, s = *spec;
    datatype::make_at(&t, type);
    fire_here(err::script::bad_to_arg, &t, &s);
}

void fire_expect_arg(const Cell* value, int index) {
    Cell name, type, arg;
    stack::get_call_name(&name);
    datatype::make_at(&type, value->type());
    error::get_call_argument(index, &arg);
    fire_here(err::script::expect_arg, &name, &type, &arg);
}

void fire_expect_arg_named(const Cell* value, const char* argument) {
    Cell name, type, arg;
    stack::get_call_name(&name);
    datatype::make_at(&type, value->type());
    word::load(&arg, argument);
    fire_here(err::script::expect_arg, &name, &type, &arg);
}

void fire_type_limit(int type) {
    Cell t;
    datatype::make_at(&t, type);
    fire_here(err::script::type_limit, &t);
}

void fire_malconstruct(int type, const Cell* spec) {
    // The catalog's text has a place before and after its words, as the lexer's line and token
    // fill them, and a syntax error forms its arguments: the spec goes in molded, so that a block
    // keeps its brackets (the spec alone read "1 invalid construction spec at none").
    Cell t, molded;
    {
        // The guards end before the throw, which would otherwise stop here to drop them: nothing
        // allocates until the error holds the text.
        Cell s = *spec;
        collector::Root keep(&s);
        word::load(&t, datatype::type_names[type]);
        // The mold stops near the limit (a deep or cyclic spec is not walked whole) but may close
        // what it opened past it: the text is cut to the limit afterwards.
        constexpr int kLimit = 80;
        Node whole = string::make_node(64);
        collector::NodeRoot keep_whole(&whole);
        Cell part;
        set_cell(&part, TYPE_INTEGER, kLimit);
        actions::mold(&s, whole, false, false, true, &part, kLimit, 0);
        Cell w;
        string::make_at(&w, whole);
        Node text = string::make_node(kLimit);
        collector::NodeRoot keep_text(&text);
        string::append_string(text, &w, kLimit);
        string::make_at(&molded, text);
    }
    fire_here(err::syntax::malconstruct, &t, &molded);
}

}  // namespace number
