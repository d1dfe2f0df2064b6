/*
 * Checks the symbol table through its public calls. Interning gives one id per exact text, and a
 * case variant gets an id of its own whose alias points at the first spelling added. The tests
 * also cover the string form kept in a symbol's cell, comparison under each mode, the table
 * growing through a collection, and mapping path elements to part numbers. Each test uses names
 * with its own prefix, so earlier entries in the shared table leave its results alone.
 */
#include "datatypes/symbol.h"

#include <gtest/gtest.h>

#include <string>

#include "datatypes/block.h"
#include "datatypes/datatype.h"
#include "datatypes/string.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "tests/support/child.h"
#include "tests/support/value_builders.h"

namespace {

TEST(Symbols, CaseVariantsAliasTheFirstAdded) {
    int32_t foo = symbol::make("sym-foo");
    int32_t Foo = symbol::make("Sym-Foo");
    int32_t again = symbol::make("sym-foo");
    // A third spelling gets its own id as well, not Foo's.
    int32_t FOO = symbol::make("SYM-FOO");
    EXPECT_EQ(again, foo);
    EXPECT_NE(Foo, foo);
    EXPECT_NE(FOO, Foo);
    EXPECT_EQ(symbol::resolve(Foo), foo);
    EXPECT_EQ(symbol::resolve(FOO), foo);
    // Only variants carry an alias; the first spelling answers -1.
    EXPECT_EQ(symbol::alias_of(foo), -1);
    EXPECT_EQ(symbol::text(Foo), "Sym-Foo");

    int32_t count = symbol::count();
    EXPECT_EQ(symbol::make("Sym-Foo"), Foo);
    EXPECT_EQ(symbol::count(), count);
    // make_flagged given an unseen case spelling answers the canonical id and adds no entry, as
    // the unchanged count shows.
    EXPECT_EQ(symbol::make_flagged("SYM-foo"), foo);
    EXPECT_EQ(symbol::count(), count);
}

TEST(Symbols, NonAsciiCaseAndEmptyTextAreSymbolsOfTheirOwn) {
    int32_t lower = symbol::make("caf\xC3\xA9-sym");
    int32_t upper = symbol::make("caf\xC3\x89-sym");
    EXPECT_NE(lower, upper);
    EXPECT_EQ(symbol::alias_of(upper), -1);
    // Empty text is interned like any other text and gets a positive id.
    int32_t empty = symbol::make("");
    EXPECT_GT(empty, 0);
    EXPECT_EQ(symbol::make(""), empty);
    EXPECT_EQ(symbol::text(empty), "");
}

TEST(Symbols, AliasesStayCanonicalAcrossTableGrowth) {
    int32_t base = symbol::make("growth-probe");
    int32_t early = symbol::make("GROWTH-probe");
    // The 12000 fillers make the table grow between the two variants.
    for (int i = 0; i < 12000; i++) symbol::make("filler-" + std::to_string(i));
    int32_t late = symbol::make("Growth-Probe");
    EXPECT_EQ(symbol::alias_of(early), base);
    EXPECT_EQ(symbol::alias_of(late), base);  // never an alias of another variant
    EXPECT_EQ(symbol::make("growth-probe"), base);
    EXPECT_EQ(symbol::make("GROWTH-probe"), early);
}

TEST(Symbols, StringFormIsBuiltOnce) {
    int32_t id = symbol::make("string-once");
    // The symbol cell's data2 holds the node of its string form, and reading it again gives the
    // same node.
    Node first = symbol::get(id)->data2;
    EXPECT_NE(first, 0u);
    EXPECT_EQ(symbol::get(id)->data2, first);
    EXPECT_EQ(symbol::get_string(id), first);
}

TEST(Symbols, CompareIgnoresCaseUnlessStrict) {
    Cell a = *symbol::get(symbol::make("cmp-sym"));
    Cell b = *symbol::get(symbol::make("CMP-sym"));
    EXPECT_EQ(symbol::compare(&a, &b, COMP_EQUAL), 0);
    EXPECT_NE(symbol::compare(&a, &b, COMP_STRICT_EQUAL), 0);
    Cell c = *symbol::get(symbol::make("cmp-tym"));
    // Under COMP_SORT, cmp-sym comes before cmp-tym because s is before t.
    EXPECT_LT(symbol::compare(&a, &c, COMP_SORT), 0);
    Cell i = tv::integer(1);
    // -2 is the answer when the other value is not a symbol.
    EXPECT_EQ(symbol::compare(&a, &i, COMP_EQUAL), -2);
}

// The symbol that makes the symbol block grow keeps its text when that growth collects.
TEST(Symbols, TextSurvivesACollectionWhileTheBlockGrows) {
    test_support::ChildResult r = test_support::in_child([] {
        auto full = [] {
            // The block counts as full when it has no room for one more Cell, so the next make
            // must grow it.
            SeriesBuf* b = memory::nodes[symbol::block_node];
            return b->room() < sizeof(Cell);
        };
        for (int i = 0; !full(); i++) symbol::make("grow-fill-" + std::to_string(i));
        collector::torture = true;  // the growth below collects
        int32_t id = symbol::make("grow-last");
        collector::torture = false;
        // A full cycle after the growth shows whether the new symbol's text node in data3 is still
        // in use.
        collector::do_cycle();
        bool ok = memory::node_in_use(symbol::cell_of(id)->data3) && symbol::text(id) == "grow-last" &&
                  symbol::make("grow-last") == id;
        // The child's exit status carries the result: 0 passes.
        _exit(ok ? 0 : 1);
    });
    EXPECT_TRUE(r.exited) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
}

// A path or pick element names a part by its index or by its word in any case; an index or word
// past n, and any other kind of element, names none.
TEST(Symbols, PartNamedByIndexOrWord) {
    static const symbol::Known first("part-first"), second("part-second"), third("part-third");
    const symbol::Known* const names[] = {&first, &second, &third};
    struct Case {
        Cell element;
        int n, part;
    };
    // Each case gives an element, n and the expected part, with 0 meaning none. For example,
    // integer 3 with n 2 is past n and gives 0, while a lit-word or decimal never names a part.
    const Case cases[] = {
        {tv::integer(1), 2, 1},          {tv::integer(2), 2, 2},          {tv::integer(3), 2, 0},
        {tv::integer(3), 3, 3},          {tv::integer(0), 3, 0},          {tv::integer(-1), 3, 0},
        {tv::wrd("part-first"), 2, 1},   {tv::wrd("PART-Second"), 2, 2},  {tv::wrd("part-third"), 2, 0},
        {tv::wrd("part-third"), 3, 3},   {tv::wrd("part-other"), 3, 0},   {tv::lit_word("part-first"), 3, 0},
        {tv::number(1.0), 3, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(symbol::part_named(&c.element, names, c.n), c.part) << tv::mold(c.element) << " n " << c.n;
}

}  // namespace
