// The natives table, the spec blocks of the boot data and the checks of callers that pass the
// check flag.
#include <gtest/gtest.h>

#include <vector>

#include "datatypes/block.h"
#include "datatypes/datatype.h"
#include "datatypes/word.h"
#include "evaluator/actions.h"
#include "evaluator/natives.h"
#include "loading/lexer.h"
#include "runtime/stack.h"
#include "tests/support/errors.h"
#include "tests/support/kel_cases.h"

using kel_test::eval;

TEST(NativesTable, InstalledInOrder) {
    kel_test::boot();
    // Boot fills table slots 0 to kCount - 1 with one native each and leaves every slot after
    // that, up to kSlots, empty; the counter ends one past the last native number handed out.
    EXPECT_EQ(natives::counter, natives::kCount + 1);
    for (int i = 0; i < natives::kCount; i++) EXPECT_NE(natives::table[i], nullptr) << i;
    for (int i = natives::kCount; i < natives::kSlots; i++) EXPECT_EQ(natives::table[i], nullptr) << i;
    // A few numbers other data depend on (serialised native! values carry them).
    struct Entry {
        const char* word;
        int n;
    };
    // A native! value's data1 is its 1-based native number, so "if" with 1 sits in table slot 0.
    // These numbers must stay fixed because serialised native! values carry them.
    for (Entry e : {Entry{"if", 1}, {"do", 20}, {"parse", 40}, {"to-hex", 54}, {"try", 70}, {"catch", 82},
                    {"now", 96}, {"call", 99}, {"transcode", 106}, {"apply", 107}}) {
        Cell w;
        word::load(&w, e.word);
        // The bound value is checked against null before its type or number is read, so an unbound
        // word fails that row alone.
        const Cell* v = word::peek(&w);
        ASSERT_NE(v, nullptr) << e.word;
        EXPECT_EQ(v->type(), TYPE_NATIVE) << e.word;
        EXPECT_EQ(static_cast<int>(v->data1), e.n) << e.word;
    }
    // make and write are action! values, so they never appear among the natives counted above.
    EXPECT_EQ(eval("type? :make"), "action!");
    EXPECT_EQ(eval("type? :write"), "action!");
}

// Every action word's spec has the refinements the action entry passes integers for, so that
// the interpreter's refinement positions line up with the datatype implementations.
TEST(NativesTable, ActionSpecsMatchTheEntries) {
    // The loaded boot source lives in a freshly pushed stack cell; setting stack::top back to this
    // cell at the end drops it and anything pushed after it.
    Cell* code = stack::push_cell();
    lexer::load(code, natives::boot_source());
    Cell* actions_block = nullptr;
    // The bound i + 1 < length guarantees a cell after the set-word, which is taken as the actions
    // block. If "actions:" appears more than once, the last one wins.
    for (int32_t i = 0; i + 1 < block::rs_length_q(code); i++) {
        Cell* c = block::rs_head(code) + i;
        if (c->type() == TYPE_SET_WORD && std::string(symbol::text(c->data2)) == "actions") actions_block = c + 1;
    }
    ASSERT_NE(actions_block, nullptr);
    int32_t n = block::rs_length_q(actions_block);
    // The actions block alternates a name word and its spec block, so action a has its name at 2a
    // and its spec at 2a + 1. For example, action 3 uses cells 6 and 7.
    ASSERT_EQ(n, 2 * kActionCount);
    for (int32_t a = 0; a < kActionCount; a++) {
        const Cell* spec = block::rs_head(actions_block) + 2 * a + 1;
        ASSERT_EQ(spec->type(), TYPE_BLOCK);
        // Only refinement! cells are counted, so the spec may list its arguments in any order. The
        // count still has to equal the entry's refinement_count.
        int refinements = 0;
        for (int32_t i = 0; i < block::rs_length_q(spec); i++)
            if (block::rs_head(spec)[i].type() == TYPE_REFINEMENT) refinements++;
        EXPECT_EQ(refinements, actions::refinement_count[a])
            << std::string(symbol::text(block::rs_head(actions_block)[2 * a].data2));
    }
    stack::top = code;
}

// Called with the check flag set (as compiled code calls), a native tests its own arguments.
TEST(NativesTable, CheckFlagTestsArguments) {
    kel_test::boot();
    // Each half of the test restores this snapshot, so its frame marks and pushed arguments do not
    // remain on the stack.
    stack::Saved saved = stack::save();
    static const int32_t sym = symbol::make("test");
    stack::mark(sym, context::global_node, FRAME_TRY);
    // The cells pushed after the native frame's mark are that native's arguments. The second half
    // writes them again through stack::arguments.
    stack::mark(sym, context::global_node, FRAME_NATIVE);
    set_cell(stack::push_cell(), TYPE_INTEGER, 1);
    set_cell(stack::push_cell(), TYPE_INTEGER, 2);  // if: then-blk must be a block!
    // Each refs slot holds the argument position of one refinement, or -1 when it is absent. The
    // first argument to the native function is the check flag.
    int32_t none[1] = {-1};
    bool raised = false;
    try {
        // Slot 0 holds native number 1, if. Its second argument is an integer where a block is
        // required, so a checked call must throw.
        natives::table[0](1, none);
    } catch (const Throw& t) {
        raised = t.code == codes::error;
        // On a refusal the error value is left on top of the stack and a Throw carrying
        // codes::error is raised.
        EXPECT_EQ(stack::top_cell()->type(), TYPE_ERROR);
        Cell* e = stack::top_cell();
        EXPECT_EQ(std::string(symbol::text(error::get_id(e))), "expect-arg");
    }
    EXPECT_TRUE(raised);
    // The thrown code is cleared by hand after the catch, so later calls do not see a pending
    // throw.
    runtime::sys.thrown = 0;
    stack::restore(saved);

    // A refinement argument is checked only when its refinement is present.
    stack::mark(sym, context::global_node, FRAME_TRY);
    stack::mark(sym, context::global_node, FRAME_NATIVE);
    set_cell(stack::push_cell(), TYPE_INTEGER, 255);
    set_cell(stack::push_cell(), TYPE_NONE);  // to-hex/size length must be an integer!
    int32_t absent[1] = {-1};
    // Slot 53 holds native 54, to-hex. With /size absent, the none in the second argument is not
    // checked, so this call returns normally.
    natives::table[53](1, absent);
    // Here /size is present and its argument sits at position 1, the none, so the same values now
    // have to be refused.
    int32_t present[1] = {1};
    // The two arguments are written again in place, and top is set two cells past them. This lets
    // the second call see the same values under the same frame, without a new mark.
    set_cell(stack::arguments, TYPE_INTEGER, 255);
    set_cell(stack::arguments + 1, TYPE_NONE);
    stack::top = stack::arguments + 2;
    raised = false;
    try {
        natives::table[53](1, present);
    } catch (const Throw& t) {
        raised = t.code == codes::error;
    }
    EXPECT_TRUE(raised);
    runtime::sys.thrown = 0;
    stack::restore(saved);
}

// Under a caller without an interpreted frame (compiled code), do and try leave a loop exit
// pending in the system record instead of throwing it through the caller.
TEST(NativesTable, ExitsPendingForCompiledCallers) {
    kel_test::boot();
    static const int32_t sym = symbol::make("test");
    // Native numbers 20 and 70 are do and try, which the first test pins. Each number is used as
    // table slot n - 1.
    for (int n : {20, 70}) {  // do, try
        stack::Saved saved = stack::save();
        // A loop frame lies directly under the native frame, with no interpreted frame in between,
        // as it would be for a compiled caller.
        stack::mark(sym, context::global_node, FRAME_LOOP);
        stack::mark(sym, context::global_node, FRAME_NATIVE);
        Cell* code = stack::push_cell();
        lexer::load(code, "break/return 3");
        // All four refinements are absent, and the check flag is 0, so the pushed block is taken
        // as is.
        int32_t refs[4] = {-1, -1, -1, -1};
        runtime::sys.thrown = 0;
        bool thrown = false;
        try {
            natives::table[n - 1](0, refs);
        } catch (const Throw&) {
            thrown = true;
        }
        EXPECT_FALSE(thrown) << n;
        // The break is not thrown; it is left pending as codes::brk in the system record.
        EXPECT_EQ(runtime::sys.thrown, codes::brk) << n;
        EXPECT_EQ((stack::ctop - 1)->kind(), 8u) << n;
        // The value given to break/return, 3, is left in the first argument cell.
        EXPECT_EQ(stack::arguments->i1(), 3) << n;
        runtime::sys.thrown = 0;
        stack::restore(saved);
    }
}

// With the check flag, every native that takes typed arguments refuses a value outside its spec
// as the interpreter would: expect-arg with the value's datatype and the argument's own word,
// refinement arguments only when their refinement is present (refs: position of each one's
// argument, -1 when absent).
TEST(NativesTable, CheckFlagRefusesEachTypedArgument) {
    kel_test::boot();
    // Each row holds the native's word, its arguments as Kel text, the argument positions of its
    // refinements, the expected datatype name and the word of the refused argument.
    struct Row {
        const char* native;
        const char* args;
        std::vector<int32_t> refs;
        const char* type;
        const char* argument;
    };
    const Row rows[] = {
        {"if", "#(true) 5", {}, "integer!", "then-blk"},
        {"unless", "#(true) 5", {}, "integer!", "then-blk"},
        {"either", "#(true) [1] 5", {}, "integer!", "false-blk"},
        {"any", "5", {}, "integer!", "conds"},
        {"all", "5", {}, "integer!", "conds"},
        {"while", "[#(true)] 5", {}, "integer!", "body"},
        {"until", "5", {}, "integer!", "body"},
        {"loop", "#(none) [1]", {}, "none!", "count"},
        {"repeat", "5 1 [1]", {}, "integer!", "word"},
        {"forever", "5", {}, "integer!", "body"},
        {"foreach", "x 5 [x]", {}, "integer!", "series"},
        {"forall", "5 [1]", {}, "integer!", "word"},
        {"remove-each", "x 5 []", {}, "integer!", "data"},
        {"switch", "1 [] 5", {2}, "integer!", "case"},
        {"case", "5", {-1}, "integer!", "cases"},
        {"do", "[1] 5", {-1, -1, 1, -1}, "integer!", "position"},
        {"get", "5", {-1, -1}, "integer!", "word"},
        {"set", "5 1", {-1, -1, -1, -1}, "integer!", "word"},
        {"reduce", "[1] 5", {1}, "integer!", "out"},
        {"compose", "5", {-1, -1, -1}, "integer!", "value"},
        {"bind", "[a] 5", {-1}, "integer!", "context"},
        {"in", "5 a", {}, "integer!", "object"},
        {"union", "[a] 5", {-1, -1}, "integer!", "set2"},
        {"intersect", "5 [a]", {-1, -1}, "integer!", "set1"},
        {"unique", "[a] #(none)", {-1, 1}, "none!", "size"},
        {"difference", "[a] 5", {-1, -1}, "integer!", "set2"},
        {"exclude", "[a] 5", {-1, -1}, "integer!", "set2"},
        {"negative?", "#(none)", {}, "none!", "number"},
        {"positive?", "#(none)", {}, "none!", "number"},
        {"sign?", "#(none)", {}, "none!", "number"},
        {"zero?", "#(none)", {}, "none!", "value"},
        {"max", "#(none) 1", {}, "none!", "value1"},
        {"min", "1 #(none)", {}, "none!", "value2"},
        {"shift", "1 #(none)", {-1, -1}, "none!", "bits"},
        {"sine", "#(none)", {-1}, "none!", "angle"},
        {"cosine", "#(none)", {-1}, "none!", "angle"},
        {"tangent", "#(none)", {-1}, "none!", "angle"},
        {"arcsine", "#(none)", {-1}, "none!", "sine"},
        {"arccosine", "#(none)", {-1}, "none!", "cosine"},
        {"arctangent", "#(none)", {-1}, "none!", "tangent"},
        {"arctangent2", "1 #(none)", {-1}, "none!", "x"},
        {"NaN?", "#(none)", {}, "none!", "value"},
        {"log-2", "#(none)", {}, "none!", "value"},
        {"log-10", "#(none)", {}, "none!", "value"},
        {"log-e", "#(none)", {}, "none!", "value"},
        {"exp", "#(none)", {}, "none!", "value"},
        {"square-root", "#(none)", {}, "none!", "value"},
        {"construct", "[] 5", {1, -1}, "integer!", "object"},
        {"value?", "5", {}, "integer!", "value"},
        {"try", "5", {-1, -1}, "integer!", "block"},
        {"uppercase", "5", {-1}, "integer!", "string"},
        {"lowercase", "\"a\" #(none)", {1}, "none!", "limit"},
        {"as-pair", "1 #(none)", {}, "none!", "y"},
        {"as-point2D", "#(none) 1", {}, "none!", "x"},
        {"as-point3D", "1 2 #(none)", {}, "none!", "z"},
        {"as-money", "5 1", {}, "integer!", "currency"},
        {"throw", "1 5", {1}, "integer!", "word"},
        {"catch", "[] 5", {1}, "integer!", "word"},
        {"extend", "5 []", {-1}, "integer!", "obj"},
        {"unset", "5", {}, "integer!", "word"},
        {"new-line", "[] #(true) #(none)", {-1, 2}, "none!", "size"},
        {"new-line?", "5", {}, "integer!", "position"},
        {"context?", "5", {}, "integer!", "word"},
        {"as", "5 []", {}, "integer!", "type"},
    };
    static const int32_t sym = symbol::make("test");
    for (const Row& row : rows) {
        Cell w;
        word::load(&w, row.native);
        const Cell* v = word::peek(&w);
        ASSERT_TRUE(v && v->type() == TYPE_NATIVE) << row.native;
        natives::NativeFn fn = natives::table[v->data1 - 1];
        // Eight slots, all absent, are overwritten with the row's positions; any refinement past
        // the row's list stays at -1. For example, the do row makes its third refinement present
        // with its argument at position 1.
        int32_t refs[8];
        for (int32_t& r : refs) r = -1;
        for (size_t i = 0; i < row.refs.size(); i++) refs[i] = row.refs[i];
        Cell e = catch_error([&] {
            // The arguments are loaded below the native mark, and then each loaded value is pushed
            // as one argument. A checked call should raise before the native does any work.
            Cell* args = stack::push_cell();
            lexer::load(args, row.args);
            stack::mark(sym, context::global_node, FRAME_NATIVE);
            for (int32_t i = 0; i < block::rs_length_q(args); i++) stack::push(block::rs_head(args) + i);
            fn(1, refs);
        });
        // A native that accepts the value, or raises some other error, is recorded as a failure,
        // and the remaining rows still run.
        if (!is_error(e, err::script::expect_arg)) {
            ADD_FAILURE() << row.native << " took a value outside its spec";
            continue;
        }
        // In an expect-arg error, ARG2 is the refused value's datatype and ARG3 is the argument's
        // word. The datatype's data1 indexes type_names.
        const Cell* type = error::field(&e, error::FIELD_ARG2);
        const Cell* argument = error::field(&e, error::FIELD_ARG3);
        ASSERT_EQ(type->type(), TYPE_DATATYPE) << row.native;
        EXPECT_STREQ(datatype::type_names[type->data1], row.type) << row.native;
        ASSERT_EQ(argument->type(), TYPE_WORD) << row.native;
        EXPECT_EQ(std::string(symbol::text(argument->data2)), row.argument) << row.native;
    }
}
