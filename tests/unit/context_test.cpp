#include "datatypes/context.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "datatypes/function.h"
#include "datatypes/object.h"
#include "datatypes/symbol.h"
#include "tests/support/errors.h"
#include "tests/support/value_builders.h"

namespace {

using namespace tv;

class Contexts : public testing::Test {
protected:
    void SetUp() override { install_stand_ins(); }
};

TEST_F(Contexts, MadeFromASpecBlock) {
    Cell empty = blk({});
    Node e = tv::hold_node(context::make(&empty, false, true, context::KIND_OBJECT));
    EXPECT_EQ(context::count(e), 0);
    EXPECT_GE(memory::nodes[context::cell_of(e)->data2]->capacity, 16u);

    // Every word kind but set-words, from the block's first cell; a repeated word has one entry
    // and two value cells.
    Cell spec = blk({wrd("ca"), set_word("cb"), lit_word("cc"), wrd("CA"), refinement("cd")});
    spec.set_index(3);
    Node c = tv::hold_node(context::make(&spec, false, false, context::KIND_OBJECT));
    EXPECT_EQ(context::count(c), 3);
    EXPECT_EQ(block::node_length(context::cell_of(c)->data2), 4);
    EXPECT_EQ(context::kind_of(c), context::KIND_OBJECT);
    Cell ca = wrd("ca");
    EXPECT_EQ(context::find_word(c, static_cast<int32_t>(ca.data2), true), 0);
    EXPECT_EQ(context::find_word(c, symbol::make("cd"), true), 2);
    EXPECT_EQ(context::find_word(c, symbol::make("cb"), true), -1);
    EXPECT_EQ(context::find_word(c, symbol::make("CA"), false), -1);
}

// A word added goes into the bucket where the probe that found it absent ended, or by the
// general way when the table must grow first: every word is found again at its slot, through
// many growths, and a case variant is its own word unless looked up case-insensitively.
TEST_F(Contexts, WordsAddedOneByOneAreFoundAgainThroughGrowth) {
    Node c = tv::hold_node(context::create(1, false, false, 0, context::KIND_OBJECT));
    std::vector<int32_t> syms;
    for (int i = 0; i < 300; i++) {
        std::string name = "grow-" + std::to_string(i);
        syms.push_back(symbol::make(name));
        if (i % 3 == 0) {
            for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            syms.push_back(symbol::make(name));
        }
    }
    for (size_t k = 0; k < syms.size(); k++) {
        int32_t out = -1;
        EXPECT_EQ(context::add_word(c, syms[k], false, &out), -1) << k;
        EXPECT_EQ(out, static_cast<int32_t>(k));
    }
    ASSERT_EQ(context::count(c), static_cast<int32_t>(syms.size()));
    for (size_t k = 0; k < syms.size(); k++) {
        EXPECT_EQ(context::find_word(c, syms[k], false), static_cast<int32_t>(k)) << k;
        int32_t out = -1;
        EXPECT_EQ(context::add_word(c, syms[k], false, &out), static_cast<int32_t>(k));
    }
    // Case-insensitively a variant finds the one word of its family.
    EXPECT_EQ(context::find_word(c, symbol::make("Grow-1"), true), 2);
    int32_t out = -1;
    EXPECT_EQ(context::add_word(c, symbol::make("GROW-1"), true, &out), 2);
    EXPECT_EQ(context::count(c), static_cast<int32_t>(syms.size()));
}

TEST_F(Contexts, GlobalCaseVariantsShareOneSlot) {
    Cell lower = wrd("shared-slot");
    set("shared-slot", integer(1));
    // A variant made without case-insensitive lookup still lands on the first variant's slot.
    Cell upper;
    context::add_global_tracked(&upper, symbol::make("Shared-Slot"));
    EXPECT_EQ(upper.data3, lower.data3);
    Cell two = integer(2);
    context::set_value(&upper, &two);
    EXPECT_EQ(context::get(&lower)->i1(), 2);
    Cell loaded = wrd("SHARED-SLOT");
    EXPECT_EQ(loaded.data3, lower.data3);
    EXPECT_EQ(symbol::text(static_cast<int32_t>(loaded.data2)), "SHARED-SLOT");
}

// find_bound tries the slot a word is bound to, then the slot its symbol was last found at; a
// slot is taken only when it holds the word, so stale and wrong hints cost a lookup, never a
// wrong field.
TEST_F(Contexts, BoundLookupTakesAHintedSlotOnlyWhenItHoldsTheWord) {
    auto object_of = [](std::initializer_list<const char*> names) {
        Cell obj;
        object::make_at(&obj, 4);
        tv::hold(obj);
        Cell n = tv::none();
        for (const char* name : names) {
            Cell w = wrd(name);
            context::set_or_add(obj.data1, &w, &n);
        }
        return obj.data1;
    };
    Node a = object_of({"hfa", "hfb", "hfc"});
    Node b = object_of({"hfc", "hfb", "hfa"});
    Node shorter = object_of({"hfb"});
    Cell fa = wrd("hfa");
    EXPECT_EQ(context::bind_word(a, &fa), 0);
    int32_t sym = fa.i2();
    int32_t& hint = context::slot_hints[static_cast<uint32_t>(sym) & (context::slot_hint_count - 1)];
    // Bound to a at 0, where b holds another word; a wrong, a past-the-end and a negative hint.
    for (int32_t h : {1, 0, 7, -1}) {
        hint = h;
        EXPECT_EQ(context::find_bound(b, &fa), 2) << h;
        EXPECT_EQ(context::find_bound(shorter, &fa), -1) << h;
    }
    // The slot found becomes the hint; a case variant finds the same field.
    EXPECT_EQ(hint, 2);
    Cell upper = wrd("HFA");
    EXPECT_EQ(context::find_bound(b, &upper), 2);
    // Binding and adding go through it: the word moves to b's slot, and adding finds, not adds.
    EXPECT_EQ(context::bind_word(b, &fa), 2);
    EXPECT_EQ(fa.data1, b);
    EXPECT_EQ(fa.data3, 2u);
    EXPECT_EQ(context::add_or_find(a, &fa), 0);
    EXPECT_EQ(context::count(a), 3);
    // The global context shares one slot among case variants: no hint is taken there.
    Cell lower = wrd("hint-global");
    Cell variant;
    context::add_global_tracked(&variant, symbol::make("Hint-Global"));
    EXPECT_EQ(context::find_bound(context::global_node, &variant), static_cast<int32_t>(lower.data3));
}

TEST_F(Contexts, BindingWalksNestedBlocksOnly) {
    Cell obj;
    object::make_at(&obj, 4);
    tv::hold(obj);
    Cell x = wrd("bx"), n = tv::none();
    context::set_or_add(obj.data1, &x, &n);
    Cell inner = blk({wrd("bx")});
    Cell par = blk({wrd("bx")}, TYPE_PAREN);
    Cell path = blk({wrd("bx"), wrd("bx")}, TYPE_PATH);
    Cell text = str("bx");
    Cell body = blk({wrd("bx"), set_word("bx"), wrd("by"), inner, par, path, text});
    Cell by_before = at(body, 2);
    context::bind(&body, obj.data1, false);
    EXPECT_EQ(at(body, 0).data1, obj.data1);
    EXPECT_EQ(at(body, 1).data1, obj.data1);
    EXPECT_EQ(at(inner, 0).data1, obj.data1);
    EXPECT_EQ(at(par, 0).data1, obj.data1);
    EXPECT_EQ(at(path, 1).data1, obj.data1);
    EXPECT_EQ(at(body, 2).data1, by_before.data1);  // not in the context: unchanged
    EXPECT_EQ(at(body, 2).data3, by_before.data3);
}

// A small object's fields are compared once per bind, a large one's looked up per word: both
// find every field by its case family wherever the word was bound before, and leave the rest.
TEST_F(Contexts, BindingFindsFieldsInSmallAndLargeObjectsAlike) {
    auto object_of = [](std::vector<std::string> names) {
        Cell obj;
        object::make_at(&obj, 4);
        tv::hold(obj);
        Cell n = tv::none();
        for (const std::string& name : names) {
            Cell w = wrd(name.c_str());
            context::set_or_add(obj.data1, &w, &n);
        }
        return obj.data1;
    };
    std::vector<std::string> large = {"bfa", "bfb", "bfc", "bf3", "bf4", "bf5", "bf6", "bf7", "bf8", "bf9"};
    for (Node ctx : {object_of({"bfa", "bfb", "bfc"}), object_of(large)}) {
        // Bound first to an object holding the same words elsewhere, so no slot is taken as it was.
        Node other = object_of({"bfc", "bfb", "bfa"});
        Cell inner = blk({wrd("BFA")});
        Cell body = blk({wrd("bfc"), set_word("Bfb"), wrd("bf-none"), inner, lit_word("bfa")});
        Cell outside = at(body, 2);
        context::bind(&body, other, false);
        context::bind(&body, ctx, false);
        int32_t expected[] = {2, 1, -1, -1, 0};
        for (int i : {0, 1, 4}) {
            EXPECT_EQ(at(body, i).data1, ctx) << i;
            EXPECT_EQ(at(body, i).i3(), expected[i]) << i;
        }
        EXPECT_EQ(at(inner, 0).data1, ctx);
        EXPECT_EQ(at(inner, 0).i3(), 0);
        EXPECT_EQ(at(body, 2).data1, outside.data1);
        EXPECT_EQ(at(body, 2).data3, outside.data3);
    }
}

TEST_F(Contexts, SelfRuleAndSelfContainingBlocks) {
    Cell obj;
    object::make_at(&obj, 2);
    tv::hold(obj);
    Cell body = blk({wrd("self"), set_word("self"), lit_word("self")});
    block::append_cell(body.node(), &body);  // contains itself
    context::bind(&body, obj.data1, true);
    Cell self = at(body, 0);
    EXPECT_EQ(self.data1, obj.data1);
    EXPECT_EQ(self.i3(), -1);
    EXPECT_EQ(context::get(&self)->data1, obj.data1);
    EXPECT_NE(at(body, 1).data1, obj.data1);
    EXPECT_NE(at(body, 2).data1, obj.data1);
}

TEST_F(Contexts, ReadingAndWritingFailures) {
    Cell unbound = wrd("never-bound");
    unbound.data3 = static_cast<uint32_t>(-1);
    EXPECT_TRUE(is_error(catch_error([&] { context::get(&unbound); }), err::script::no_value));

    Cell spec = blk({wrd("fa")}), body = blk({wrd("fa")}), fn;
    function::make_at(&fn, &spec, &body, 0);
    tv::hold(fn);
    Cell fa = at(*function::body_of(&fn), 0);
    EXPECT_EQ(fa.data1, fn.data1);
    EXPECT_TRUE(is_error(catch_error([&] { context::get(&fa); }), err::script::not_in_context));
    Cell one = integer(1);
    EXPECT_TRUE(is_error(catch_error([&] { context::set_value(&fa, &one); }), err::script::not_defined));
    EXPECT_TRUE(is_error(catch_error([&] { context::push_value(fn.data1, 0); }), err::script::not_defined));
}

TEST_F(Contexts, SettingAddsMissingWordsAndMarksObjectFields) {
    Cell obj;
    object::make_at(&obj, 2);
    tv::hold(obj);
    Cell w = wrd("added-late"), v = integer(7);
    w.data3 = static_cast<uint32_t>(-1);
    context::set_in(&w, &v, obj.data1, true);
    EXPECT_EQ(w.i3(), 0);
    EXPECT_EQ(context::count(obj.data1), 1);
    EXPECT_EQ(context::values(obj.data1)[0].i1(), 7);
    EXPECT_TRUE(context::word_at_node(obj.data1, 0)->header & context::word_changed);
}

TEST_F(Contexts, CompiledCodeCopiesLocals) {
    Cell obj;
    object::make_at(&obj, 2);
    tv::hold(obj);
    Cell w = wrd("loc"), v = integer(5);
    context::set_or_add(obj.data1, &w, &v);
    stack::Saved saved = stack::save();
    stack::push(&w);
    Cell* before = stack::top - 1;
    context::push_local(obj.data1, 0);
    EXPECT_EQ(stack::top - 1, before + 1);
    EXPECT_EQ(before->i1(), 5);
    EXPECT_EQ((stack::top - 1)->i1(), 5);
    stack::push(&w);
    context::copy_local(obj.data1, 0);
    EXPECT_EQ((stack::top - 1)->i1(), 5);
    EXPECT_TRUE(context::word_at_node(obj.data1, 0)->header & context::word_changed);
    stack::restore(saved);
}

TEST_F(Contexts, RenewGivesAFreshContextWithTheSameWords) {
    Cell obj;
    object::make_at(&obj, 2);
    tv::hold(obj);
    Cell a = wrd("ra"), b = wrd("rb"), one = integer(1);
    context::set_or_add(obj.data1, &a, &one);
    context::set_or_add(obj.data1, &b, &one);
    Node old = obj.data1;
    Node fresh = tv::hold_node(context::renew(&obj, context::KIND_OBJECT));
    EXPECT_NE(fresh, old);
    EXPECT_EQ(obj.data1, fresh);
    EXPECT_EQ(context::count(fresh), 2);
    EXPECT_EQ(context::word_at_node(fresh, 1)->data1, fresh);
    EXPECT_EQ(context::values(fresh)[1].type(), TYPE_UNSET);
    EXPECT_TRUE(context::cell_of(fresh)->header & context::object_flag);
}

}  // namespace
