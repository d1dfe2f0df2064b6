// The interpreter on Kel text: expressions and operators, argument fetching, refinements, paths
// and their errors, non-local exits across calls, stack exhaustion, tracing.
#include <gtest/gtest.h>

#include "datatypes/context.h"
#include "datatypes/pair.h"
#include "datatypes/time.h"
#include "tests/support/kel_cases.h"

using kel_test::eval;
using kel_test::expect_cases;

TEST(Interpreter, ExpressionsAndOperators) {
    expect_cases({
        {"1 + 2 * 3", "9"},  // left to right, no precedence
        {"1 + 2 + 3", "6"},
        {"f: func [x] [x] f 1 + 2", "3"},  // a prefix call's argument is a whole expression
        {"1 + negate 2 * 3", "-5"},         // an operator's right operand is the whole call
        {"f: func [x y] [x - y] f 10 2 * 3", "4"},
        {"a: b: 1 reduce [a b]", "[1 1]"},
        {"a: b: 1", "1"},
        {"(1 2)", "2"},
        {"()", "unset"},
        {"do []", "unset"},
        {"'abc", "abc"},
        {"type? 'abc", "word!"},
        {"a: pick ['b] 1 a", "'b"},  // a lit-word held by a word is not converted
        {"f: func [] [1] type? :f", "function!"},
        {"type? pick [#system] 1", "issue!"},
        {"reduce [#system 1]", "[#system 1]"},
        {"#system [1]", "!internal/kel-system"},
        {"a:", "!script/need-value"},
        {"b: [1] b/1:", "!script/need-value"},
        {"never-set-anywhere", "!script/no-value"},
        {"+ 1 2", "!script/no-op-arg"},
        {"f: func [x] [x] f", "!script/no-arg"},
        {"f: func [x [integer!]] [x] f \"a\"", "!script/expect-arg"},
        {"f: func [x [integer!]] [x] 1 + f 2", "3"},
    });
}

TEST(Interpreter, LitWordAndGetWordArguments) {
    expect_cases({
        {"f: func ['w] [w] f abc", "abc"},
        {"f: func ['w] [w] f (1 + 2)", "3"},  // a paren is evaluated
        {"f: func ['w] [w] x: 5 f :x", "5"},  // a get-word gives its value
        {"f: func ['w [any-type!]] [type? :w] f", "unset!"},  // nothing left: unset
        {"f: func ['w] [w] f", "!script/no-arg"},
        {"f: func [:w] [w] f (1 + 2)", "(1 + 2)"},
        {"f: func [:w] [w] f x", "x"},
    });
}

TEST(Interpreter, Refinements) {
    expect_cases({
        {"f: func [a /b c /d e] [reduce [a b c d e]] f 1", "[1 false none false none]"},
        {"f: func [a /b c /d e] [reduce [a b c d e]] f/b 1 2", "[1 true 2 false none]"},
        // Refinement arguments follow the order of the path.
        {"f: func [a /b c /d e] [reduce [a b c d e]] f/d/b 1 2 3", "[1 true 3 true 2]"},
        // A get-word element enables its refinement only when its value is true; the arguments
        // are evaluated either way.
        {"f: func [a /b c] [reduce [a b c]] b: true f/:b 1 2", "[1 true 2]"},
        {"f: func [a /b c] [reduce [a b c]] n: 0 b: false f/:b 1 n: 5 n", "5"},
        {"f: func [a /b c] [reduce [a b c]] b: false f/:b 1 2", "[1 false none]"},
        {"part: false copy/:part [1 2 3] 2", "[1 2 3]"},
        {"part: true copy/:part [1 2 3] 2", "[1 2]"},
        // Natives and actions with two refinements.
        {"copy/part/deep [[1] [2] [3]] 2", "[[1] [2]]"},
        {"append/only/dup [] [1] 2", "[[1] [1]]"},
        {"f: func [/local x] [x] f", "none"},
        // apply names refinements by refinement! values, each followed by its truth.
        {"g: func [a /b c] [reduce [a b c]] apply :g [1 /b true 5]", "[1 true 5]"},
        {"g: func [a /b c] [reduce [a b c]] apply :g [1 /b false 5]", "[1 false none]"},
        // A refinement written last, with no truth after it, is off.
        {"g: func [a /b c] [reduce [a b c]] apply :g [1 /b]", "[1 false none]"},
        {"g: func [a /b] [reduce [a b]] apply :g [1 /b]", "[1 false]"},
        {"apply :append [[] 1 /only]", "[1]"},
        {"f: func [] [7] apply :f [1]", "7"},  // no refinements: the extra values are left alone
    });
}

TEST(Interpreter, RecursionAndReturnThroughNestedBlocks) {
    expect_cases({
        {"fib: func [n] [either n < 2 [n] [(fib n - 1) + (fib n - 2)]] fib 15", "610"},
        {"f: func [n] [if n = 0 [return 0] loop 3 [if true [either n > 0 [return 1 + f n - 1] [0]]] 99] f 6", "6"},
        {"first-big: func [b] [foreach x b [if x > 2 [return x * 10]] none] first-big [1 2 3 4]", "30"},
        {"f: func [] [while [true] [loop 2 [exit]] 1] type? f", "unset!"},
        {"g: func [n] [either n = 0 [[done]] [do [g n - 1]]] g 50", "[done]"},
    });
}

TEST(Interpreter, BreakCrossesFunctionCalls) {
    expect_cases({
        // A break raised inside a called function stops the loop the call runs in.
        {"g: func [] [break] r: 0 loop 5 [r: r + 1 g] r", "1"},
        {"h: func [] [break/return 42] loop 3 [h]", "42"},
        {"h: func [] [continue] r: 0 loop 4 [h r: r + 1] r", "0"},
        // The innermost loop is the one that stops.
        {"f: func [] [loop 2 [break] 7] x: 0 loop 3 [x: x + f] x", "21"},
        {"break", "!throw/break"},
        {"continue", "!throw/continue"},
        {"return 1", "!throw/return"},
        {"g: func [] [break] g", "!throw/break"},
        // try/all is a boundary: the break becomes its error value.
        {"type? try/all [break]", "error!"},
        {"loop 1 [try/all [break] 5]", "5"},
        {"loop 1 [try [break] 5]", "unset"},
        {"type? try [break]", "error!"},
    });
}

namespace {

struct StackState {
    Cell* arguments;
    Cell* top;
    Frame* ctop;
};

// Loads code and evaluates it with eval_block under a try frame, reporting the stacks just before
// the block ran and just after it returned (or raised).
struct InPlace {
    StackState before{}, after{};
    bool raised = false;
    Cell result{};
};

InPlace eval_in_place(std::string_view code) {
    kel_test::boot();
    stack::Saved saved = stack::save();
    InPlace r;
    Cell* source = stack::push_cell();
    set_cell(source, TYPE_NONE);
    static const int32_t sym = symbol::make("test");
    stack::mark(sym, context::global_node, FRAME_TRY);
    try {
        lexer::load(source, code);
        r.before = {stack::arguments, stack::top, stack::ctop};
        interpreter::eval_block(source, true);
        r.after = {stack::arguments, stack::top, stack::ctop};
        r.result = *stack::arguments;
    } catch (const Throw&) {
        r.raised = true;
        runtime::sys.thrown = 0;
    }
    stack::restore(saved);
    return r;
}

}  // namespace

TEST(Interpreter, ErrorInsideCallsRestoresTheStacksAtTheTry) {
    // Errors raised several calls, loops and blocks deep are taken by the outer try; the stacks
    // are then exactly where a normal evaluation leaves them, and the functions' argument
    // contexts point nowhere again.
    const char* code =
        "f: func [n] [either n = 0 [1 / 0] [loop 1 [g n - 1]]] "
        "g: func [m] [do [f m]] "
        "e: try [f 10] "
        "type? e";
    InPlace r = eval_in_place(code);
    ASSERT_FALSE(r.raised);
    EXPECT_EQ(r.after.ctop, r.before.ctop);
    EXPECT_EQ(r.after.arguments, r.before.arguments);
    EXPECT_EQ(r.after.top, r.before.arguments + 1);
    ASSERT_EQ(r.result.type(), TYPE_DATATYPE);
    EXPECT_EQ(r.result.data1, uint32_t(TYPE_ERROR));
    for (const char* name : {"f", "g"}) {
        Cell w;
        word::load(&w, name);
        const Cell* fn = word::peek(&w);
        ASSERT_EQ(fn->type(), TYPE_FUNCTION);
        EXPECT_EQ(context::cell_of(fn->data1)->data2, 0u) << name;
    }
    // The same functions still run, and the error was the one raised deepest.
    expect_cases({
        {"f: func [n] [either n = 0 [1 / 0] [loop 1 [g n - 1]]] g: func [m] [do [f m]] e: try [f 3] e/id", "zero-divide"},
        {"f: func [n] [either n = 0 [7] [loop 1 [g n - 1]]] g: func [m] [do [f m]] f 3", "7"},
    });
}

TEST(Interpreter, FrameStackExhaustionRaisesAndTheNextEvaluationWorks) {
    stack::Saved saved = stack::save();
    kel_test::Outcome o = kel_test::run("deep: func [n] [deep n + 1] deep 1");
    EXPECT_TRUE(o.error);
    EXPECT_EQ(o.text, "internal/stack-overflow");
    EXPECT_EQ(stack::ctop, saved.ctop);
    EXPECT_EQ(stack::top, saved.top);
    expect_cases({
        {"1 + 1", "2"},
        {"deep: func [n] [deep n + 1] e: try [deep 1] e/id", "stack-overflow"},
        {"fact: func [n] [either n = 1 [1] [n * fact n - 1]] fact 10", "3628800"},
    });
}

// Tracing: the events a do/trace callback sees, in the order the interpreter fires them.
TEST(Interpreter, TraceEventOrder) {
    expect_cases({
        {"r: copy [] cb: func [event code offset value ref frame] [append r event] "
         "do/trace [a: 1 + 2] :cb r",
         "[init enter fetch push fetch push fetch open fetch push call return set expr exit end]"},
        // A function call: open, the argument (pushed), call from the argument collection and from
        // the call itself, the body between prolog and epilog, then the two returns.
        {"r: copy [] cb: func [event code offset value ref frame] [append r event] f: func [x] [x] "
         "do/trace [f 1] :cb r",
         "[init enter fetch open fetch push call call prolog enter fetch push expr exit epilog return return expr exit end]"},
        {"b: [5] r: copy [] cb: func [event code offset value ref frame] [append r event] do/trace [b/1] :cb r",
         "[init enter fetch enter fetch push fetch push exit expr exit end]"},
        // The set event carries the set-word and the value; expr the result.
        {"r: copy [] cb: func [event code offset value ref frame] [[set expr] append r reduce [event :ref :value]] "
         "do/trace [a: 1 + 2] :cb r",
         "[set a: 3 expr none 3]"},
        // An error raised in the callback goes on from the event site, and tracing goes on after it.
        {"n: 0 cb: func [event code offset value ref frame] [[fetch] n: n + 1 if n = 3 [1 / 0]] "
         "do/trace [try [1 2] 3 4] :cb n",
         "5"},
           // The frame is the pair base x top of the data stack at the event: the top grows inside a
        // call, never below the base.
        {"r: copy [] cb: func [event code offset value ref frame] [[fetch] append r frame] "
         "f: func [x] [x] do/trace [1 f 2] :cb r "
         "reduce [r/1/x <= r/1/y  r/1/y > 0  r/3/y > r/1/y]",
         "[true true true]"},
    });
    EXPECT_FALSE(interpreter::tracing);
    EXPECT_FALSE(interpreter::trace_active);
}

// An error the callback raises at the trace's first or last event ends the trace: nothing after
// the do/trace is traced, and a later do/trace starts afresh.
TEST(Interpreter, TraceCallbackErrorAtInitOrEnd) {
    expect_cases({
        {"cb: func [event code offset value ref frame] [1 / 0] e: try [do/trace [1 + 2] :cb] "
         "n: 0 do/trace [1] func [event code offset value ref frame] [[init] n: n + 1] reduce [e/id n]",
         "[zero-divide 1]"},
        {"cb: func [event code offset value ref frame] [[end] 1 / 0] e: try [do/trace [1 + 2] :cb] e/id",
         "zero-divide"},
        {"cb: func [event code offset value ref frame] [[init] 1 / 0] e: try [do/trace [1 + 2] :cb] e/id",
         "zero-divide"},
    });
    EXPECT_FALSE(interpreter::tracing);
    EXPECT_FALSE(interpreter::trace_active);
}

// A stack overflow while a trace runs is an error like any other: the error event it raises
// cannot itself overflow again while its callback's call is set up.
TEST(Interpreter, StackOverflowWhileTracing) {
    expect_cases({
        {"cb: func [event code offset value ref frame] [none] f: func [x] [do/trace [f x] :cb] "
         "e: try [f 1] e/id",
         "stack-overflow"},
        {"cb: func [event code offset value ref frame] [none] f: func [x] [f x] "
         "e: try [do/trace [f 1] :cb] e/id",
         "stack-overflow"},
        // The end event of a trace that an error ends runs with the error still in flight: what the
        // callback raises there is dropped, and the try takes the first error.
        {"cb: func [event code offset value ref frame] [[end] 1 + none] f: func [x] [either x > 0 [do/trace [f x - 1] :cb] [1 / 0]] "
         "e: try [f 3] n: 0 g: func [x] [n: n + 1 either x > 0 [g x - 1] [x]] reduce [e/id g 5 n]",
         "[zero-divide 0 6]"},
        {"cb: func [event code offset value ref frame] [[end] throw 7] catch [do/trace [throw 3] :cb]", "3"},
        {"cb: func [event code offset value ref frame] [[end] break] e: try [loop 2 [do/trace [1 / 0] :cb]] e/id",
         "zero-divide"},
        {"cb: func [event code offset value ref frame] [[end] return 4] f: func [] [do/trace [return 5] :cb] f", "5"},
    });
    EXPECT_FALSE(interpreter::tracing);
    EXPECT_FALSE(interpreter::trace_active);
}

// A path assignment that changes a value held in the cell itself (a time's field) lands in the
// place the value came from: the word, the block cell, the object field.
TEST(Interpreter, PathAssignmentStoresScalarsBack) {
    expect_cases({
        {"t: 10:00 t/minute: 5 t", "10:05:00"},
        {"t: 10:00 t/minute: 5", "5"},
        {"b: reduce [1 10:00] b/2/hour: 3 b", "[1 3:00:00]"},
        {"k: [a 1:00] k/a/hour: 2 k", "[a 2:00:00]"},
        {"o: make object! [t: 10:00] o/t/second: 7 o/t", "10:00:07"},
        {"o: make object! [b: reduce [1:00]] o/b/1/minute: 2 o/b", "[1:02:00]"},
        {"f: func [x] [x/hour: 5 x] f 1:02:03", "5:02:03"},
        {"t: 10:00 set 't/hour 8 t", "8:00:00"},
        {"t: 10:00 set in make object! [z: 0] 'z 1 t/minute: 1 t", "10:01:00"},
    });
    // An object's change handler hears of the change once, with the old and the new time.
    expect_cases({
        {"log: copy [] c: make object! [t: 1:00 on-change*: func [w o v] [append log reduce [w o v]]] "
         "c/t/minute: 30 reduce [c/t log]",
         "[1:30:00 [t 1:00:00 1:30:00]]"},
    });
}

namespace {

// A stand-in path access for pair!: element x gives a time! of x seconds, and storing a time
// there sets x to its seconds; so a path can reach a value held in a cell (the time) inside
// another value held in a cell (the pair).
Cell* pair_seconds_path(PathStep& step, Cell* out) {
    if (!step.store) {
        time_::make_at(out, pair::x_of(step.value));
        return out;
    }
    int32_t seconds = static_cast<int32_t>(step.store->f());
    pair::make_at(step.value, seconds, pair::y_of(step.value));
    *out = *step.store;
    return out;
}

class PairPathFixture : public ::testing::Test {
protected:
    void SetUp() override {
        slot_ = &datatype::action_table[(TYPE_PAIR << 8) + ACT_EVAL_PATH - 1];
        saved_ = *slot_;
        *slot_ = reinterpret_cast<void*>(pair_seconds_path);
    }
    void TearDown() override { *slot_ = saved_; }
    void** slot_ = nullptr;
    void* saved_ = nullptr;
};

}  // namespace

TEST_F(PairPathFixture, ChangesPropagateUpThroughValuesHeldInCells) {
    expect_cases({
        {"p: 60x9 p/x/minute: 2 p", "120x9"},
        {"b: reduce [60x9] b/1/x/minute: 3 b", "[180x9]"},
        {"o: make object! [p: 60x9] o/p/x/second: 5 o/p", "65x9"},
    });
}

// Every path error, with what the error names.
TEST(Interpreter, PathErrors) {
    expect_cases({
        {"do make path! []", "!script/empty-path"},
        {"do make path! [1 a]", "!script/word-first"},
        {"never-set-either/a", "!script/unset-path"},
        {"b: [1] b/:never-set-either", "!script/unset-path"},
        {":append/only", "!script/invalid-path-get"},
        {"append/only: 1", "!script/invalid-path-set"},
        {"i: 5 i/x", "!script/bad-path-type"},
        {"f: func [a /b] [a] f/b/b 1", "!script/dup-refine"},
        {"copy/deep/deep [1]", "!script/dup-refine"},
        {"f: func [a /b] [a] f/x 1", "!script/no-refine"},
        {"copy/x [1]", "!script/no-refine"},
        {"f: func [a /b] [a] f/1 1", "!script/bad-refine"},
    });
    kel_test::Outcome o = kel_test::run("f: func [a /b] [a] f/x 1");
    EXPECT_NE(o.message.find("f has no refinement called x"), std::string::npos) << o.message;
    o = kel_test::run("i: 5 i/x");
    EXPECT_NE(o.message.find("x returned a integer! value, so i/x could not be accessed"), std::string::npos)
        << o.message;
    o = kel_test::run("never-set-either/a");
    EXPECT_NE(o.message.find("never-set-either is unset in path never-set-either/a"), std::string::npos) << o.message;
}

// Operators on two numbers are answered without a call unless tracing; traced evaluation makes
// every call. Both must give the same values and the same errors.
TEST(Interpreter, OperatorShortcutsAgreeWithTheCalls) {
    const char* const expressions[] = {
        "1 + 2 * 3",         "2147483647 + 1",  "-2147483648 - 1",  "65536 * 65536",   "7 % 3",
        "-7 % 2",            "7 % -1",          "7 % 0",            "-2147483648 % -1", "1.5 + 2.25",
        "0.1 + 0.2 = 0.3",   "0.1 + 0.2 == 0.3", "3 < 4",           "4 <= 4",          "5 > 6",
        "1.0 >= 2.0",        "1 <> 1",          "2 = 2.0",          "1.5 * 2",         "n: 3 n * n - n",
        "x: 1e308 x * 10.0", "b: [1] (pick b 1) + 1", "1 < 2.5", "1.5 % 0.5",
        // Operands that need evaluating; errors name the operator; the left operand is checked
        // before the right one runs.
        "(1 + 1) * (2 + 2)", "1 + (2 * 3)", "e: try [1 + never-set-x] e/where", "e: try [1 + (1 / 0)] e/where",
        "n: 0 try [\"a\" + (n: 1 2)] n", "\"a\" + 1", "1 + \"a\"", "10 % (5 - 5)", "(1.5) = (1.5)",
    };
    for (const char* e : expressions) {
        std::string plain = eval(e);
        std::string traced = eval(std::string("cb: func [event code offset value ref frame] [] do/trace [") + e + "] :cb");
        EXPECT_EQ(plain, traced) << e;
    }
    expect_cases({
        {"2147483647 + 1", "2147483648.0"},
        {"7 % 0", "!math/zero-divide"},
        {"-2147483648 % -1", "!math/overflow"},
        {"e: try [1 + never-set-x] e/where", "+"},
        {"n: 0 try [\"a\" + (n: 1 2)] n", "0"},
        {"0.1 + 0.2 = 0.3", "true"},
        {"0.1 + 0.2 == 0.3", "false"},
    });
    // An operator that wraps something else is called, not short-cut.
    expect_cases({{"plus: make op! :subtract 5 plus 3", "2"}});
}

// Arguments, set-word values and right operands that start with a plain value or a paren are
// taken without the general expression routine when untraced, the operators after them applied in
// place, and the code buffer is reused while nothing has run. Traced evaluation takes the long
// way: both must agree, also when the code changes under its own evaluation.
TEST(Interpreter, PlainValueShortcutsAgreeWithTheLongWay) {
    const char* const expressions[] = {
        "f: func [a b] [reduce [a b]] f 1 + 2 3 * 4",
        "f: func [a] [a] f (1 + 2) * 3",
        "f: func [a] [a] f 2 * (1 + 2) + 1",
        "f: func [a] [a] f ()",
        "x: (1 + 2) * 3 x",
        "x: 10 - (2 * 3) x",
        "x: () x",
        "n: 5 either n < 2 [n] [n - 1]",
        "reduce [1 = 1 1 <> 2 1 == 1 1 < 2 2 > 1 2 <= 2 2 >= 3 3 = 4]",
        "f: func [a] [a] f 65536 * 65536",
        "f: func [a] [a] f -2147483648 - 1",
        "f: func [a] [a] f 7 % -1",
        "f: func [a] [a] f 7 % (0 + 0)",
        "s: \"a\" f: func [a] [a] f 1 + s",
        "f: func [a] [a] f 1 + (\"a\")",
        "x: 1 + 1.5 x",
        "fib: func [n] [either n < 2 [n] [(fib n - 1) + (fib n - 2)]] fib 15",
        "b: [2 * (append b [+ 1] 3)] do b",
        "b: [x: (clear b 5) + 1] reduce [do b x]",
        "b: [f: func [a] [a] f (append b [1 2 3] 4) * 2] do b",
        "b: [x: (loop 200 [append b 0] 1) + 1] reduce [do b x]",
        "p: make op! :add 1 p 2",
    };
    for (const char* e : expressions) {
        std::string plain = eval(e);
        std::string traced = eval(std::string("cb: func [event code offset value ref frame] [] do/trace [") + e + "] :cb");
        EXPECT_EQ(plain, traced) << e;
    }
    expect_cases({
        {"f: func [a b] [reduce [a b]] f 1 + 2 3 * 4", "[3 12]"},
        {"f: func [a] [a] f 2 * (1 + 2) + 1", "7"},
        {"x: (1 + 2) * 3 x", "9"},
        {"reduce [1 = 1 1 <> 2 1 == 1 1 < 2 2 > 1 2 <= 2 2 >= 3 3 = 4]", "[true true true true true true false false]"},
        {"f: func [a] [a] f 65536 * 65536", "4294967296.0"},
        {"f: func [a] [a] f 7 % (0 + 0)", "!math/zero-divide"},
        {"s: \"a\" f: func [a] [a] f 1 + s", "!script/expect-arg"},
        {"fib: func [n] [either n < 2 [n] [(fib n - 1) + (fib n - 2)]] fib 15", "610"},
        // The operators stop where the code ends now; what was added is evaluated after them.
        {"b: [x: (clear b 5) + 1] reduce [do b x]", "[5 5]"},
        {"b: [x: (loop 200 [append b 0] 1) + 1] reduce [do b x]", "[0 2]"},
    });
}

// if, unless and either whose blocks stand in the code push them without evaluating them and run
// the chosen one without the native's dispatch; blocks given any other way, an operator after the
// last block, a missing or wrong argument and a redefined word take the general way. Untraced and
// traced evaluation must agree on values, errors and the frame depth an error shows.
TEST(Interpreter, ConditionalsWithBlocksInPlaceAgreeWithTheLongWay) {
    const char* const expressions[] = {
        "either true [1] [2]",
        "either none [1] [2]",
        "x: either 1 < 2 [3] [4] x + 1",
        "if false [1]",
        "if 0 [1]",
        "unless false [1]",
        "unless true [1]",
        "either false [1] []",
        "either #(unset) [1] [2]",
        "either true [1] [2] + 1",
        "if true [1] + 1",
        "either true [1] [2] > [3]",
        "b: [5] either false [1] b",
        "b: [5] if true b",
        "either true ([6]) [2]",
        "if true 5",
        "either true [1] 2",
        "either true [1]",
        "if true",
        // Every test's evaluation shares the global words: each redefinition is undone.
        "s: :if if: :unless r: if true [1] if: :s r",
        "s: :either either: :if r: either true [1] [2] either: :s r",
        "s: :either either: func [c a b] [do b] r: either true [1] [2] either: :s r",
        "f: func [] [either true [return 3] [4] 5] f",
        "f: func [n] [if n > 0 [return f n - 1] n] f 30",
        "loop 2 [either true [break/return 7] [0]]",
        "catch [either false [0] [throw 8]]",
        "base: (e: try [1 / 0] e/stack) e: try [either true [either false [0] [1 / 0]] [0]] e/stack - base",
        "base: (e: try [1 / 0] e/stack) e: try [if true [1] + 1] e/stack - base",
        "base: (e: try [1 / 0] e/stack) e: try [f: func [] [unless false [none + 1]] f] e/stack - base",
        "b: [either true [clear b 1] [2]] do b",
        "b: [either true [append b [3] 1] [2]] do b",
    };
    for (const char* e : expressions) {
        std::string plain = eval(e);
        std::string traced = eval(std::string("cb: func [event code offset value ref frame] [] do/trace [") + e + "] :cb");
        EXPECT_EQ(plain, traced) << e;
    }
    expect_cases({
        {"x: either 1 < 2 [3] [4] x + 1", "4"},
        {"either none [1] [2]", "2"},
        {"if false [1]", "none"},
        {"unless false [1]", "1"},
        {"either true [1] [2] + 1", "!script/expect-arg"},
        {"b: [5] either false [1] b", "5"},
        {"either true ([6]) [2]", "6"},
        {"if true 5", "!script/expect-arg"},
        {"s: :if if: :unless r: if true [1] if: :s r", "none"},
        {"s: :either either: :if r: either true [1] [2] either: :s r", "1"},
        {"s: :either either: func [c a b] [do b] r: either true [1] [2] either: :s r", "2"},
        {"f: func [n] [if n > 0 [return f n - 1] n] f 30", "0"},
        {"loop 2 [either true [break/return 7] [0]]", "7"},
        {"catch [either false [0] [throw 8]]", "8"},
        {"base: (e: try [1 / 0] e/stack) e: try [either true [either false [0] [1 / 0]] [0]] e/stack - base", "2"},
    });
}

// After an error caught inside an expression, a later error of the same block reports its own
// position, not the block the first error came from.
TEST(Interpreter, NearAfterACaughtError) {
    kel_test::Outcome o = kel_test::run("try [do [1 / 0]] x: 1 + none");
    ASSERT_TRUE(o.error);
    EXPECT_NE(o.message.find("*** Near : x: 1 + none"), std::string::npos) << o.message;
}

// The same within one expression: a return, throw or break that ended an inner block, or an
// error caught in it, leaves the position with the expression that goes on and fails.
TEST(Interpreter, NearAfterAnExitInsideTheExpression) {
    const struct {
        const char* code;
        const char* near;
    } cases[] = {
        {"f: func [] [return 1] add f none", "add f none"},
        {"f: func [] [if true [return 1]] add f none", "add f none"},
        {"f: func [] [do [return 1]] add f none", "add f none"},
        {"add catch [throw 1] none", "add catch [throw 1] none"},
        {"add loop 1 [break/return 1] none", "add loop 1 [break/return 1] none"},
        {"add pick reduce [try [1 / 0]] 1 none", "add pick reduce [try [1 / 0]] 1 none"},
        {"add pick sort/compare [2 1] func [a b] [return a < b] 1 none", "add pick sort/compare [1 2] func [a b"},
    };
    for (const auto& c : cases) {
        kel_test::Outcome o = kel_test::run(c.code);
        ASSERT_TRUE(o.error) << c.code;
        EXPECT_NE(o.message.find(std::string("*** Near : ") + c.near), std::string::npos) << c.code << "\n" << o.message;
    }
}

// Natives and path calls reserve working cells on the data stack. The collector marks every cell
// below the top, so none may keep what an earlier call left there while something is allocated.
// Here the leftovers are string cells naming a live block's node: taken for a value, one would
// keep the block without its contents being walked, and under collection torture its strings
// would go.
TEST(Interpreter, WorkingCellsHoldNoLeftovers) {
    ASSERT_EQ(eval("held-strings: reduce [copy \"alpha\" copy \"beta\"] "
                   "held-obj: make object! [f: func [x] [append copy \"x\" x]] "
                   "held-less: func [a b] [a < b] true"),
              "true");
    const kel_test::Case cases[] = {
        {"held-obj/f \"y\" held-obj/f \"z\"", "\"xz\""},
        {"sort/skip/compare/all \"dcba\" 2 :held-less", "\"badc\""},
    };
    Cell w;
    word::load(&w, "held-strings");
    for (const auto& c : cases) {
        const Cell* held = word::peek(&w);
        ASSERT_EQ(held->type(), TYPE_BLOCK);
        Cell stale;
        set_cell(&stale, TYPE_STRING, 0, held->node());
        for (Cell* s = stack::top; s < stack::end && s < stack::top + 64; s++) *s = stale;
        EXPECT_EQ(eval(c.code), c.expected) << c.code;
        EXPECT_EQ(eval("held-strings"), R"(["alpha" "beta"])") << c.code;
        // The stale cells go with the test: a later one that raises the top over them would have
        // the collector meet them.
        for (Cell* s = stack::top; s < stack::end && s < stack::top + 64; s++) set_cell(s, TYPE_UNSET);
    }
}
