// handle! and triple!: their constructors, text forms and comparison.
#include <gtest/gtest.h>

#include "datatypes/block.h"
#include "datatypes/handle.h"
#include "datatypes/triple.h"
#include "tests/support/kel_cases.h"
#include "tests/support/value_builders.h"

using kel_test::expect_cases;

TEST(Handle, FormMoldAndCompare) {
    Cell h;
    // Value 255 with the window class; the cell's i3 is -1 for a handle made this way.
    handle::make_at(&h, 255, handle::kWindow);
    EXPECT_EQ(h.type(), TYPE_HANDLE);
    EXPECT_EQ(h.i3(), -1);
    // form prints the value as eight upper-case hex digits followed by h, while plain mold gives
    // only the type name.
    EXPECT_EQ(tv::form(h), "000000FFh");
    EXPECT_EQ(tv::mold(h), "handle!");
    // With its third argument true, mold gives the construction syntax and adds the class name
    // when there is one.
    EXPECT_EQ(tv::mold(h, false, true), "#[handle! 000000FFh window]");
    // -2 prints as its 32-bit pattern FFFFFFFEh; kNone adds no name.
    handle::make_at(&h, -2, handle::kNone);
    EXPECT_EQ(tv::form(h), "FFFFFFFEh");
    EXPECT_EQ(tv::mold(h, false, true), "#[handle! FFFFFFFEh]");
    handle::make_at(&h, 1, 99);  // a class without a name
    EXPECT_EQ(tv::mold(h, false, true), "#[handle! 00000001h]");
    // Every class from kNull to kRichText has a name.
    for (int32_t cls = handle::kNull; cls <= handle::kRichText; cls++) EXPECT_NE(handle::class_name(cls), nullptr);

    // Each pair is source text and its expected result; errors are written as !category/id.
    expect_cases({
        {"make handle! 0", "handle!"},
        {"mold/all make handle! 16", "\"#[handle! 00000010h]\""},
        {"type? make handle! 0", "handle!"},
        {"(make handle! 1) = make handle! 1", "true"},
        {"(make handle! -1) < make handle! 1", "true"},
        // Any other value is unequal, never incomparable.
        {"(make handle! 1) = 1", "false"},
        {"(make handle! 1) <> 1", "true"},
        {"(make handle! 1) == 1", "false"},
        {"(make handle! 1) =? 1", "false"},
        {"find reduce [1 make handle! 1] make handle! 1", "[handle!]"},
        // Ordering against another type is refused from either side, not answered as larger.
        {"(make handle! 1) > 1", "!script/invalid-compare"},
        {"(make handle! 1) < \"a\"", "!script/invalid-compare"},
        {"(make handle! 1) >= none", "!script/invalid-compare"},
        {"1 < make handle! 1", "!script/invalid-compare"},
        {"make handle! \"x\"", "!script/bad-make-arg"},
    });
}

TEST(Handle, Constructors) {
    Cell b = tv::blk({});
    // make_in appends a new handle cell to the block, which then holds one value with the given
    // number and class.
    handle::make_in(b.node(), 7, handle::kFont);
    ASSERT_EQ(tv::length(b), 1);
    Cell in_block = tv::at(b, 0);
    EXPECT_EQ(handle::value_of(&in_block), 7);
    EXPECT_EQ(handle::class_of(&in_block), handle::kFont);
    Cell* top = stack::top;
    // push_empty pushes a handle whose value and class are both 0; resetting stack::top afterwards
    // drops it.
    Cell* pushed = handle::push_empty();
    EXPECT_EQ(pushed->type(), TYPE_HANDLE);
    EXPECT_EQ(handle::value_of(pushed), 0);
    EXPECT_EQ(handle::class_of(pushed), 0);
    stack::top = top;
}

TEST(Triple, FormsAsMake) {
    Cell t;
    triple::make_at(&t, 1, -2, 3);
    EXPECT_EQ(tv::mold(t), "make triple! [1 -2 3]");
    EXPECT_EQ(tv::form(t), "make triple! [1 -2 3]");
    // The extreme 32-bit values print in full, sign included.
    triple::make_at(&t, INT32_MIN, 0, INT32_MAX);
    EXPECT_EQ(tv::mold(t), "make triple! [-2147483648 0 2147483647]");
    // mold_part stops at 15 characters, cutting the text inside the first number.
    EXPECT_EQ(tv::mold_part(t, 15), "make triple! [-");
}
