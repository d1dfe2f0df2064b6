/*
 * Checks how error! values are built, formed and handled. The fixture makes errors two ways:
 * through the make action, as a script's make error! does, and through error::create with fixed
 * where and near fields, so the console text is predictable. Tests compare the formed text line by
 * line, map numeric codes to type and id words, check how make rejects bad codes and spec blocks,
 * and cover copy, compare, select, path access and find on an error. TearDown puts the error state
 * back to none so that a trace setting chosen in one test does not reach the next.
 */
#include "datatypes/error.h"

#include <gtest/gtest.h>

#include <string>

#include "datatypes/object.h"
#include "evaluator/interpreter.h"
#include "runtime/fire.h"
#include "tests/support/errors.h"
#include "tests/support/value_builders.h"

namespace {

using namespace tv;

// Each helper holds the error or object it makes, so collection during later evaluation cannot
// free it while a test still reads it.
class Errors : public testing::Test {
protected:
    void SetUp() override { install_stand_ins(); }
    // With the state set to none there is no stack-trace setting, and form prints the Stack line
    // whenever the error has one. StackLineFollowsTheTraceSetting depends on starting from this
    // state.
    void TearDown() override {
        Cell none = tv::none();
        error::set_state(&none);
    }
    // The action writes its result into proto, which is then held and returned. A spec it cannot
    // use raises instead, so tests that expect a failure wrap this call in catch_error.
    static Cell make(const Cell& spec) {
        Cell proto = datatype_of(TYPE_ERROR), s = spec;
        actions::make(&proto, &s);
        tv::hold(proto);
        return proto;
    }
    // An error as fire makes it, with a known place: where and near as the console would see them.
    static Cell raised(ErrorId id, const Cell* a1 = nullptr, const Cell* a2 = nullptr, const Cell* a3 = nullptr) {
        // error::create fills the code, type, id and argument fields from id and the up to three
        // arguments; where and near are overwritten next.
        Cell e;
        error::create(&e, id, a1, a2, a3);
        tv::hold(e);
        // These two values make every formed error end in "*** Where: probe\n*** Near : x + 1",
        // which the expected texts below append.
        Cell where = wrd("probe"), near = blk({wrd("x"), wrd("+"), integer(1)});
        error::set_field(&e, error::FIELD_WHERE, &where);
        error::set_field(&e, error::FIELD_NEAR, &near);
        return e;
    }
    // The code field is a plain integer, for example 300 for script/no-value, as MadeFromCodes
    // also checks.
    static int32_t code_of(const Cell& e) { return error::field(&e, error::FIELD_CODE)->i1(); }
    // A state object holding only stack-trace.
    static Cell make_object(int32_t trace) {
        Cell o;
        // Makes an object with room for one word. Used as the error state, its stack-trace value
        // decides whether form prints the Stack line: 0 hides it and 2 shows it.
        object::make_at(&o, 1);
        tv::hold(o);
        Cell w = wrd("stack-trace"), v = integer(trace);
        context::set_or_add(o.data1, &w, &v);
        return o;
    }
};

// Each expected line is the class heading followed by the message with its arguments molded in, so
// strings keep their quotes and words appear bare.
TEST_F(Errors, FormedAsTheConsolePrintsThem) {
    Cell x = wrd("x"), file = str("data.txt"), boom = str("boom"), token = str("foo:"), kind = str("word"),
         where = str("line 3"), feature = wrd("clipboard");
    struct Case {
        Cell error;
        const char* text;
    } cases[] = {
        {raised(err::throw_::break_), "*** Throw Error: no loop to break"},
        {raised(err::note::no_load, &file), "*** note: cannot load:  \"data.txt\""},
        {raised(err::syntax::invalid, &kind, &token, &where), "*** Syntax Error: word invalid foo: at line 3"},
        {raised(err::script::no_value, &x), "*** Script Error: x has no value"},
        {raised(err::script::invalid_spec_field, &file), "*** Script Error: invalid \"data.txt\" field in spec block"},
        {raised(err::math::zero_divide), "*** Math Error: attempt to divide by zero"},
        {raised(err::access::cannot_open, &file), "*** Access Error: cannot open: \"data.txt\""},
        {raised(err::user::message, &boom), "*** User Error: boom"},
        {raised(err::internal::no_cycle), "*** Internal Error: circular reference not allowed"},
        {raised(err::internal::not_here, &feature), "*** Internal Error: clipboard not supported on your system"},
    };
    for (const Case& c : cases) EXPECT_EQ(form(c.error), std::string(c.text) + "\n*** Where: probe\n*** Near : x + 1");
}

TEST_F(Errors, RaisedErrorsKnowWhereAndNear) {
    // No block is being evaluated (an earlier test's error may have left its block as the
    // interpreter's current one, which is where errors outside evaluation find their position).
    set_cell(&interpreter::current_block, TYPE_UNSET);
    Cell arg = wrd("undefined-thing");
    Cell e = catch_error([&] {
        Cell name = wrd("probe");
        // fire takes the where field from the innermost native frame, so marking one named probe
        // makes Where read "probe". No block is current here, so Near is none.
        stack::mark_native(&name);
        fire(err::script::no_value, &arg);
    });
    ASSERT_TRUE(is_error(e, err::script::no_value));
    EXPECT_EQ(code_of(e), 300);
    EXPECT_EQ(mold(*error::field(&e, error::FIELD_WHERE)), "probe");
    // An error raised outside evaluation carries an integer in its stack field, and with no state
    // object the Stack line is still printed.
    EXPECT_EQ(error::field(&e, error::FIELD_STACK)->type(), TYPE_INTEGER);
    std::string text = form(e);
    // rfind at position 0 checks the formed text only as a prefix, because the text after "***
    // Stack: " varies.
    EXPECT_EQ(text.rfind("*** Script Error: undefined-thing has no value\n*** Where: probe\n*** Near : none\n*** Stack: ", 0), 0u)
        << text;

    // Evaluation supplies the code position.
    set("needs-value", integer(0));
    // Evaluating this block passes over the 1 and reaches the unset word at index 1, which raises
    // no-value there.
    Cell code = blk({integer(1), wrd("never-set-word-value")});
    Cell unset;
    set_cell(&unset, TYPE_UNSET);
    set("never-set-word-value", unset);
    Cell from_eval = catch_error([&] { eval(code); });
    ASSERT_TRUE(is_error(from_eval, err::script::no_value));
    Cell near = *error::field(&from_eval, error::FIELD_NEAR);
    // Near refers to the evaluated block's own series at the failing word's index, 1, not to a
    // copy of the code.
    EXPECT_EQ(near.node(), code.node());
    EXPECT_EQ(near.index(), 1);
}

// The same error formed under three states: none (the Stack line prints), stack-trace 0 (it is
// dropped), and stack-trace 2 (it returns, followed by a Files line once the files field is set).
TEST_F(Errors, StackLineFollowsTheTraceSetting) {
    Cell e = raised(err::math::overflow);
    Cell calls = blk({wrd("outer"), wrd("inner")});
    error::set_field(&e, error::FIELD_STACK, &calls);
    EXPECT_EQ(form(e), "*** Math Error: math or number overflow\n*** Where: probe\n*** Near : x + 1\n*** Stack: outer inner");
    Cell off = make_object(0), on = make_object(2);
    error::set_state(&off);
    EXPECT_EQ(form(e), "*** Math Error: math or number overflow\n*** Where: probe\n*** Near : x + 1");
    error::set_state(&on);
    Cell files = blk({str("a.kel")});
    error::set_field(&e, error::FIELD_FILES, &files);
    EXPECT_EQ(form(e),
              "*** Math Error: math or number overflow\n*** Where: probe\n*** Near : x + 1\n*** Stack: outer inner\n"
              "*** Files: \"a.kel\"");
}

// Each line is cut without a closing brace. The molded argument keeps 80 characters ("{" plus 79
// a's) and the near keeps 40 ("{" plus 39 a's).
TEST_F(Errors, LongNearAndArgumentsAreCut) {
    std::string long_text(100, 'a');
    Cell arg = str(long_text);
    Cell e = raised(err::script::invalid_arg, &arg);
    Cell near = blk({str(long_text)});
    error::set_field(&e, error::FIELD_NEAR, &near);
    // A string of 50 characters or more molds in braces.
    std::string expected = "*** Script Error: invalid argument: {" + std::string(79, 'a') + "\n*** Where: probe\n*** Near : {" +
                           std::string(39, 'a');
    EXPECT_EQ(form(e), expected);
}

// An integer spec is taken as the code. 300 gives script/no-value and 903 gives
// internal/wrong-mem. Codes below 300, negative codes, 1000 and both 32-bit extremes raise
// out-of-range, with the rejected code as arg1.
TEST_F(Errors, MadeFromCodes) {
    Cell e = make(integer(300));
    EXPECT_TRUE(is_error(e, err::script::no_value));
    EXPECT_EQ(mold(*error::field(&e, error::FIELD_TYPE)), "script");
    EXPECT_EQ(mold(*error::field(&e, error::FIELD_ID)), "no-value");
    EXPECT_EQ(e.i2(), 1);  // every error has class 1
    EXPECT_TRUE(is_error(make(integer(903)), err::internal::wrong_mem));
    for (int32_t bad : {299, -1, -300, 1000, 2147483647, -2147483647 - 1}) {
        Cell r = catch_error([&] { make(integer(bad)); });
        ASSERT_TRUE(is_error(r, err::script::out_of_range)) << bad;
        EXPECT_EQ(error::field(&r, error::FIELD_ARG1)->i1(), bad);
    }
}

// A block of two words names the type and id. An unknown or missing id reports "id" and an unknown
// type reports "type". A non-word id raises invalid-arg carrying that value, and a block that does
// not start with a word raises invalid-error with none.
TEST_F(Errors, MadeFromBlocks) {
    EXPECT_EQ(code_of(make(blk({wrd("script"), wrd("no-value")}))), 300);
    EXPECT_EQ(code_of(make(blk({wrd("math"), wrd("overflow")}))), 401);
    struct Case {
        Cell spec;
        ErrorId error;
        const char* arg;
    } cases[] = {
        {blk({wrd("script"), wrd("bogus")}), err::script::invalid_spec_field, "id"},
        {blk({wrd("script"), wrd("code")}), err::script::invalid_spec_field, "id"},
        {blk({wrd("script")}), err::script::invalid_spec_field, "id"},
        {blk({wrd("bogus"), wrd("x")}), err::script::invalid_spec_field, "type"},
        {blk({wrd("script"), integer(5)}), err::script::invalid_arg, "5"},
        {blk({integer(1)}), err::internal::invalid_error, "none"},
        {blk({}), err::internal::invalid_error, "none"},
        {blk({set_word("type"), lit_word("math"), set_word("id"), lit_word("nope")}), err::script::invalid_spec_field, "id"},
    };
    for (const Case& c : cases) {
        Cell r = catch_error([&] { make(c.spec); });
        ASSERT_TRUE(is_error(r, c.error)) << mold(c.spec);
        EXPECT_EQ(mold(*error::field(&r, error::FIELD_ARG1)), c.arg) << mold(c.spec);
    }
    // The set-word form names each field, so arg1 can be given too. math/positive gives code 402
    // and keeps 7 as its first argument.
    Cell by_fields = make(blk({set_word("type"), lit_word("math"), set_word("id"), lit_word("positive"), set_word("arg1"), integer(7)}));
    EXPECT_EQ(code_of(by_fields), 402);
    EXPECT_EQ(error::field(&by_fields, error::FIELD_ARG1)->i1(), 7);
    // A decimal spec is neither code, block nor string, so make raises bad-make-arg.
    EXPECT_TRUE(is_error(catch_error([&] { make(number(1.5)); }), err::script::bad_make_arg));
}

TEST_F(Errors, MadeFromAString) {
    // A string spec becomes a user/message error whose first argument is that text.
    Cell e = make(str("it broke"));
    ASSERT_TRUE(is_error(e, err::user::message));
    EXPECT_EQ(text_of(*error::field(&e, error::FIELD_ARG1)), "it broke");
    Cell where = wrd("probe");
    error::set_field(&e, error::FIELD_WHERE, &where);
    Cell near = blk({wrd("do-it")});
    error::set_field(&e, error::FIELD_NEAR, &near);
    EXPECT_EQ(form(e), "*** User Error: it broke\n*** Where: probe\n*** Near : do-it");
}

// Form looks up the type and id fields as words. An unknown type word, an unknown id word or a
// non-word type each form as the internal invalid-field message naming the bad value.
TEST_F(Errors, UnknownFieldsFallBackToInvalidError) {
    Cell e = raised(err::script::no_value);
    Cell bogus = wrd("bogus-type");
    error::set_field(&e, error::FIELD_TYPE, &bogus);
    EXPECT_EQ(form(e), "*** Internal Error: invalid error object field value: bogus-type\n*** Where: probe\n*** Near : x + 1");
    Cell e2 = raised(err::script::no_value);
    Cell bad_id = wrd("bogus-id");
    error::set_field(&e2, error::FIELD_ID, &bad_id);
    EXPECT_EQ(form(e2), "*** Internal Error: invalid error object field value: bogus-id\n*** Where: probe\n*** Near : x + 1");
    Cell e3 = raised(err::script::no_value);
    Cell num = integer(3);
    error::set_field(&e3, error::FIELD_TYPE, &num);
    EXPECT_EQ(form(e3), "*** Internal Error: invalid error object field value: 3\n*** Where: probe\n*** Near : x + 1");
}

TEST_F(Errors, ActionsOnErrors) {
    Cell e = raised(err::math::positive);
    std::string m = mold(e);
    // Mold puts each field on its own line between "make error! [" and "\n]". The call with the
    // last flag true below gives a one-line mold.
    EXPECT_EQ(m.rfind("make error! [\n    code: 402\n    type: 'math\n    id: 'positive\n    arg1: none\n", 0), 0u) << m;
    EXPECT_EQ(m.substr(m.size() - 2), "\n]");
    EXPECT_EQ(mold(e, false, false, true).rfind("make error! [code: 402 type: 'math id: 'positive arg1: none", 0), 0u);
    Cell none = tv::none();
    error::set_field(&e, error::FIELD_NEAR, &none);
    Cell copy = act(ACT_COPY, {e});
    EXPECT_EQ(copy.type(), TYPE_ERROR);
    // The copy is equal by value (0 under COMP_EQUAL) but is not the same value under COMP_SAME.
    // Comparing with an object answers -2.
    EXPECT_EQ(error::compare(&e, &copy, COMP_EQUAL), 0);
    EXPECT_NE(error::compare(&e, &copy, COMP_SAME), 0);
    Cell obj = make_object(1);
    EXPECT_EQ(error::compare(&e, &obj, COMP_EQUAL), -2);
    EXPECT_EQ(act(ACT_SELECT, {e, wrd("code")}).i1(), 402);
    set("an-error", e);
    // Read the field before evaluating: evaluation may move the error's buffer.
    uint32_t id = error::field(&e, error::FIELD_ID)->data2;
    // The path an-error/id evaluates to the id word, compared by its data2 against the value read
    // before evaluating.
    EXPECT_EQ(eval(blk({blk({wrd("an-error"), wrd("id")}, TYPE_PATH)})).data2, id);
    // find has no meaning for an error and raises expect-arg.
    EXPECT_TRUE(is_error(catch_error([&] { act(ACT_FIND, {e, wrd("code")}); }), err::script::expect_arg));
}

}  // namespace
