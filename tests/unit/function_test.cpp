/*
 * Tests the function datatype from spec to call. They cover spec validation and its error ids,
 * building functions through make and through the fixture's func helper, and how a body is copied
 * and bound to the function's own context. They also cover the one case during environment
 * building where a marked body block is taken in place, identity comparison, reflection and text
 * forms, locals collection for the function native, local slot setup on the stack, and routine
 * arity. Each test builds its values with the support builders (blk, wrd, set_word and others) and
 * passes each made function to tv::hold before using it.
 */
#include "datatypes/function.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datatypes/symbol.h"
#include "tests/support/errors.h"
#include "tests/support/value_builders.h"

namespace {

using namespace tv;

// Fixture shared by every test here; its func helper makes functions the same way as the func
// native, so the tests see the flags that validation computes.
class Functions : public testing::Test {
protected:
    // integer! and string! are bound before each test so type blocks in specs resolve; an unbound
    // type word makes validation raise no_value, as the "unset type word" case shows.
    void SetUp() override {
        install_stand_ins();
        set("integer!", datatype_of(TYPE_INTEGER));
        set("string!", datatype_of(TYPE_STRING));
    }
    // A function made from spec and body; validation first, as func does.
    static Cell func(const Cell& spec, const Cell& body) {
        Cell fn;
        // validate_spec raises on a bad spec before any value is built, and otherwise returns
        // attribute flags (see the trace case below) that make_at then stores in the function.
        uint32_t flags = function::validate_spec(&spec);
        function::make_at(&fn, &spec, &body, flags);
        tv::hold(fn);
        return fn;
    }
};

TEST_F(Functions, SpecValidation) {
    Cell ints = blk({wrd("integer!")});
    auto doc = [] { return str("doc"); };
    struct Case {
        const char* what;
        Cell spec;
        ErrorId error;  // category 0, index 0: valid
    } cases[] = {
        {"typed then doc", blk({wrd("a"), ints, doc()}), {0, 0}},
        {"doc before types", blk({wrd("a"), doc(), ints}), err::script::bad_func_def},
        {"argument after return", blk({set_word("return"), ints, wrd("a")}), err::script::bad_func_def},
        {"return then locals", blk({wrd("a"), set_word("return"), ints, refinement("local"), wrd("b")}), {0, 0}},
        {"return after local", blk({refinement("local"), wrd("b"), set_word("return"), ints}), err::script::bad_func_def},
        {"other set-word", blk({set_word("res"), ints}), err::script::bad_func_def},
        {"two returns", blk({set_word("return"), ints, set_word("return"), ints}), err::script::bad_func_def},
        {"return without types", blk({set_word("return"), wrd("a")}), err::script::bad_func_def},
        {"duplicate ignoring case", blk({wrd("a"), wrd("A")}), err::script::dup_vars},
        {"duplicate refinement", blk({wrd("a"), refinement("a")}), err::script::dup_vars},
        {"lit-word local", blk({refinement("local"), lit_word("x")}), err::script::bad_func_def},
        {"refinement after local", blk({refinement("local"), wrd("x"), refinement("r")}), err::script::bad_func_def},
        {"refinement then integer", blk({refinement("r"), integer(1)}), err::script::bad_func_def},
        {"integer in spec", blk({wrd("a"), integer(1)}), err::script::bad_func_def},
        {"bad type element", blk({wrd("a"), blk({integer(1)})}), err::script::invalid_type_spec},
        {"unset type word", blk({wrd("a"), blk({wrd("no-such-type!")})}), err::script::no_value},
        {"attributes", blk({blk({wrd("trace")}), wrd("a")}), {0, 0}},
        {"attribute not a word", blk({blk({wrd("trace"), integer(1)}), wrd("a")}), err::script::bad_func_def},
    };
    // Each spec is validated inside catch_error; a result of type none means nothing was raised.
    for (Case& c : cases) {
        Cell e = catch_error([&] { function::validate_spec(&c.spec); });
        // The pair {0, 0} marks a spec that must pass; every other case must raise exactly its
        // listed error.
        if (c.error.category == 0 && c.error.index == 0)
            EXPECT_EQ(e.type(), TYPE_NONE) << c.what;
        else
            EXPECT_TRUE(is_error(e, c.error)) << c.what;
    }
    Cell traced = blk({blk({wrd("trace"), wrd("no-trace")}), wrd("a")});
    // An attribute block [trace no-trace] sets both bits, so the returned flags are the OR of
    // every attribute named.
    EXPECT_EQ(function::validate_spec(&traced), function::flag_trace | function::flag_no_trace);
    // The error names the whole spec.
    Cell bad = blk({wrd("a"), integer(1)});
    Cell e = catch_error([&] { function::validate_spec(&bad); });
    // The error's first argument is the spec series itself (same node), not the element that broke
    // the rule.
    EXPECT_EQ(error::field(&e, error::FIELD_ARG1)->node(), bad.node());
}

TEST_F(Functions, MakeActionNeedsTwoBlocks) {
    Cell proto = datatype_of(TYPE_FUNCTION);
    Cell one = blk({blk({wrd("a")})});
    // make needs a spec block and a body block; a single block is refused with bad_func_def.
    EXPECT_TRUE(is_error(catch_error([&] { function::make(&proto, &one, TYPE_FUNCTION); }), err::script::bad_func_def));
    Cell made = blk({blk({wrd("a")}), blk({wrd("a")}), integer(5)});
    // The trailing integer after the two blocks is accepted, and make writes the new function into
    // proto.
    function::make(&proto, &made, TYPE_FUNCTION);
    tv::hold(proto);
    EXPECT_EQ(proto.type(), TYPE_FUNCTION);
    set("made-fn", proto);
    // made-fn has spec [a] and body [a], so calling it with 41 returns its argument.
    EXPECT_EQ(eval(blk({wrd("made-fn"), integer(41)})).i1(), 41);
}

TEST_F(Functions, BodyIsACopyBoundToTheArguments) {
    Cell body = blk({wrd("arg-x"), blk({wrd("arg-x")})});
    Cell fn = func(blk({wrd("arg-x")}), body);
    // body_of gives the function's own body, which must be a different series from the block
    // passed in.
    Cell copy = *function::body_of(&fn);
    EXPECT_NE(copy.node(), body.node());
    // Both the top-level word and the word in the nested block are bound to the function's context
    // (fn.data1), while the caller's block keeps its old binding.
    EXPECT_EQ(at(copy, 0).data1, fn.data1);
    EXPECT_EQ(at(at(copy, 1), 0).data1, fn.data1);
    EXPECT_NE(at(body, 0).data1, fn.data1);
    // The context records its owning function: the owner's data3 matches the function's data3.
    EXPECT_EQ(context::owner_of(fn.data1)->data3, fn.data3);

    set("id-fn", fn);
    // Calling id-fn 7 evaluates arg-x and then the nested block, so the result is that block from
    // the function's copy and is not copied again.
    Cell r = eval(blk({wrd("id-fn"), integer(7)}));
    ASSERT_EQ(r.type(), TYPE_BLOCK);
    EXPECT_EQ(r.node(), at(copy, 1).node());
}

// While the environment is made, a body block of its sources is taken as it stands the first
// time; the same block made into a function again (its source run twice) gives a copy, so the
// first function's words stay bound to it. Nothing else takes a block in place.
TEST_F(Functions, ABootSourceBodyIsTakenOnceThenCopied) {
    // Sets making_builtins for the scope of a local object and clears it on exit, so later tests
    // see it off.
    struct Building {
        Building() { function::making_builtins = true; }
        ~Building() { function::making_builtins = false; }
    };
    // As the boot loader marks a body of its sources.
    auto literal = [](const Cell& b) {
        // Marks the block as the boot loader does, through the series flag only.
        series::set_flags(b.node(), series_flag::boot_literal);
        return b;
    };
    Cell spec = blk({wrd("arg-x")});
    Cell body = literal(blk({wrd("arg-x"), blk({wrd("arg-x")})}));
    Cell first, second;
    {
        Building building;
        // Both functions are made while making_builtins is set, from the same marked body; only
        // the first may keep it.
        first = func(spec, body);
        second = func(spec, body);
    }
    Cell taken = *function::body_of(&first), copied = *function::body_of(&second);
    // The first function's body is the caller's node, the second's is a fresh series whose nested
    // block is copied too.
    EXPECT_EQ(taken.node(), body.node());
    EXPECT_NE(copied.node(), body.node());
    EXPECT_NE(at(copied, 1).node(), at(body, 1).node());
    // Each function's words, nested ones included, are bound to its own context, so taking the
    // block in place did not leave the second function bound to the first.
    EXPECT_EQ(at(taken, 0).data1, first.data1);
    EXPECT_EQ(at(at(taken, 1), 0).data1, first.data1);
    EXPECT_EQ(at(copied, 0).data1, second.data1);
    EXPECT_EQ(at(at(copied, 1), 0).data1, second.data1);

    // Marked but past its head, or marked once the environment is made: copies.
    Cell later = literal(blk({wrd("arg-x"), blk({wrd("arg-x")})}));
    Cell inner = literal(blk({wrd("arg-x"), blk({wrd("arg-x")})}));
    // Index 1 makes this a marked block that is no longer at its head, which is copied even while
    // building.
    inner.set_index(1);
    Cell part;
    {
        Building building;
        part = func(spec, inner);
    }
    // Made after the Building scope ended, so its marked body is copied as well.
    Cell after = func(spec, later);
    EXPECT_NE(function::body_of(&part)->node(), inner.node());
    EXPECT_NE(function::body_of(&after)->node(), later.node());
}

TEST_F(Functions, EqualityIsIdentity) {
    Cell spec = blk({wrd("a")}), body = blk({wrd("a")});
    // Two functions from the same spec and body are still distinct values; a copy of a cell refers
    // to the same function.
    Cell f = func(spec, body), g = func(spec, body);
    Cell copy = f;
    // compare answers 0 for a match, so nonzero here means f and g differ.
    EXPECT_NE(function::compare(&f, &g, COMP_EQUAL), 0);
    EXPECT_EQ(function::compare(&f, &copy, COMP_EQUAL), 0);
    EXPECT_EQ(function::compare(&f, &copy, COMP_SAME), 0);
    // An ordering mode gets -2, as does a comparison against a value of another type.
    EXPECT_EQ(function::compare(&f, &copy, COMP_LESSER), -2);
    Cell i = integer(1);
    EXPECT_EQ(function::compare(&f, &i, COMP_EQUAL), -2);
}

TEST_F(Functions, ReflectAndTextForms) {
    Cell fn = func(blk({wrd("ra"), refinement("local"), wrd("rb")}), blk({wrd("ra")}));
    // The words reflection lists every spec word in order and turns /local into the plain word
    // local, giving three entries.
    Cell words = act(ACT_REFLECT, {fn, wrd("words")});
    ASSERT_EQ(length(words), 3);
    EXPECT_EQ(mold(words), "[ra local rb]");
    // The third entry, rb, is bound to the function's context, and its i3 is 2, its position in
    // the list.
    EXPECT_EQ(at(words, 2).data1, fn.data1);
    EXPECT_EQ(at(words, 2).i3(), 2);
    // The spec reflection returns the spec series stored in fn.data2, and the body reflection
    // returns the bound copy, not the caller's block.
    EXPECT_EQ(act(ACT_REFLECT, {fn, wrd("spec")}).node(), fn.data2);
    EXPECT_EQ(act(ACT_REFLECT, {fn, wrd("body")}).node(), function::body_of(&fn)->node());
    // Any other reflection word raises internal not_done.
    EXPECT_TRUE(is_error(catch_error([&] { act(ACT_REFLECT, {fn, wrd("class")}); }), err::internal::not_done));
    EXPECT_EQ(form(fn), "?function?");
    // mold rebuilds source text, writing /local back with its slash and the bound body after it.
    EXPECT_EQ(mold(fn), "func [ra /local rb][ra]");
    Cell bodyless;
    Cell spec = blk({});
    // A null body is allowed and molds as none.
    function::make_at(&bodyless, &spec, nullptr, 0);
    tv::hold(bodyless);
    EXPECT_EQ(mold(bodyless), "func [] none");
}

TEST_F(Functions, CollectWordsForTheFunctionNative) {
    // function [a /extern ext] [x: 1 a: 2 ext: 3 foreach [k v] blk [y: 2] repeat i 3 [] local: 0]
    Cell spec = blk({wrd("a"), refinement("extern"), wrd("ext")});
    // Body of the commented call: set-words, loop word blocks and a repeat counter at top level
    // and in nested blocks.
    Cell body = blk({set_word("x"), integer(1), set_word("a"), integer(2), set_word("ext"), integer(3), wrd("foreach"),
                     blk({wrd("k"), wrd("v")}), wrd("blk"), blk({set_word("y"), integer(2)}), wrd("repeat"), wrd("i"),
                     integer(3), blk({}), set_word("local"), integer(0)});
    Cell locals;
    // collect_words writes the new locals into its first argument and rewrites the spec in place.
    function::collect_words(&locals, &spec, &body);
    // x comes from a set-word, k and v from foreach's word block, y from a set-word in a nested
    // block, and i from repeat. a: is left out because a is an argument, ext: because /extern
    // names it, and local: is not collected either.
    EXPECT_EQ(mold(locals), "[x k v y i]");
    // The /extern part is removed from the spec and a /local refinement with the found words is
    // appended.
    EXPECT_EQ(mold(spec), "[a /local x k v y i]");

    Cell plain = blk({wrd("p")});
    Cell none_found;
    Cell empty_body = blk({wrd("p")});
    // With no set-words or loop words nothing is collected and the spec stays as it was.
    function::collect_words(&none_found, &plain, &empty_body);
    EXPECT_EQ(length(none_found), 0);
    EXPECT_EQ(mold(plain), "[p]");

    // Locals already named after /extern's /local are kept.
    Cell with_local = blk({refinement("extern"), wrd("e1"), refinement("local"), wrd("l1")});
    Cell b2 = blk({set_word("z"), integer(1)});
    function::collect_words(&locals, &with_local, &b2);
    // The /extern part is dropped, the existing /local l1 is kept, and z is added after it.
    EXPECT_EQ(mold(with_local), "[/local l1 z]");

    // A loop word block is walked as well: its words and its set-words are locals.
    Cell loop_spec = blk({wrd("a")});
    Cell loop_body = blk({wrd("remove-each"), blk({set_word("g"), wrd("h"), lit_word("a")}), wrd("b"), blk({})});
    function::collect_words(&locals, &loop_spec, &loop_body);
    // remove-each's block adds h and the set-word g in that order; the lit-word 'a adds nothing.
    EXPECT_EQ(mold(loop_spec), "[a /local h g]");

    Cell bad = blk({refinement("extern"), integer(1)});
    // Anything other than a word after /extern raises bad_func_extern.
    EXPECT_TRUE(is_error(catch_error([&] { function::collect_words(&locals, &bad, &b2); }), err::script::bad_func_extern));
}

TEST_F(Functions, LocalSlots) {
    Cell spec = blk({wrd("a"), refinement("r"), wrd("b"), refinement("local"), wrd("c"), wrd("d")});
    // Counts for the spec [a /r b /local c d]; the two flag arguments change the answer, as the
    // plain [a] spec below shows with -1 and 0.
    EXPECT_EQ(function::count_locals(spec.node(), 0, false), 3);
    Cell plain = blk({wrd("a")});
    EXPECT_EQ(function::count_locals(plain.node(), 0, true), -1);
    EXPECT_EQ(function::count_locals(plain.node(), 0, false), 0);
    stack::Saved saved = stack::save();
    // init_locals pushes the given number of cells: first a logic with data1 0, then none for each
    // of the rest.
    function::init_locals(3);
    EXPECT_EQ(stack::top - saved.top, 3);
    EXPECT_EQ(saved.top[0].type(), TYPE_LOGIC);
    EXPECT_EQ(saved.top[0].data1, 0u);
    EXPECT_EQ(saved.top[1].type(), TYPE_NONE);
    EXPECT_EQ(saved.top[2].type(), TYPE_NONE);
    // Restoring the saved stack drops the pushed cells so later tests start from the same top.
    stack::restore(saved);
}

TEST_F(Functions, RoutineArity) {
    stack::Saved saved = stack::save();
    Cell spec = blk({wrd("a"), wrd("b"), wrd("c"), refinement("local"), wrd("d")});
    Cell none_body = tv::none();
    // push leaves the routine on the stack, so it is passed to tv::hold and copied out before the
    // stack is restored below.
    Cell r = tv::hold(*routine::push(&spec, &none_body, 1, 0, true));
    EXPECT_EQ(r.type(), TYPE_ROUTINE);
    // The arity counts the three arguments and the /local word, giving 4.
    EXPECT_EQ(routine::get_arity(&r), 4);
    // Passing true as push's last argument sets flag_maker.
    EXPECT_TRUE(r.header & routine::flag_maker);
    EXPECT_EQ(form(r), "?routine?");
    EXPECT_EQ(mold(r), "routine [a b c /local d] none");
    stack::restore(saved);

    // A block with room for 40 cells filled with 32 distinct words; a spec that long is refused
    // with bad_func_def.
    Cell big;
    block::make_new(&big, 40);
    tv::hold(big);
    for (int i = 0; i < 32; i++) {
        std::string name = std::string("w") + std::to_string(i);
        Cell w = wrd(name.c_str());
        block::append_cell(big.node(), &w);
    }
    EXPECT_TRUE(is_error(catch_error([&] { routine::push(&big, &none_body, 1, 0, false); }), err::script::bad_func_def));
}

}  // namespace
