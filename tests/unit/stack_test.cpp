// Running out of the two stacks and of the cycle stack raises an error that leaves the run-time
// usable.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "datatypes/context.h"
#include "datatypes/error.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "runtime/platform.h"
#include "runtime/cycles.h"
#include "runtime/fire.h"
#include "runtime/stack.h"
#include "tests/support/values.h"

using namespace test_support;

namespace {

// Runs f under a try frame and, unlike fired(), leaves the stacks as the unwinding left them.
template <class F>
std::optional<ErrorId> caught_in_place(F&& f) {
    stack::mark_named(stack::body_symbol, FRAME_TRY);
    try {
        f();
    } catch (const Throw& t) {
        if (t.code != codes::error) throw;
        runtime::sys.thrown = 0;
        return error::id_of(&stack::pending_error);
    }
    stack::pop_frame();
    return std::nullopt;
}

}  // namespace

TEST(Stack, FrameExhaustionRaisesAndRecovers) {
    stack::Saved saved = stack::save();
    cycles::reset();
    cycles::push(1);  // a mold in progress is abandoned with the overflow
    int pushed = 0;
    auto e = caught_in_place([&] {
        for (;;) {
            stack::mark_named(stack::body_symbol, FRAME_NATIVE);
            pushed++;
        }
    });
    ASSERT_TRUE(e.has_value());
    EXPECT_TRUE(*e == err::internal::stack_overflow);
    // Every frame but the try frame's was used, and the error unwound them all.
    EXPECT_EQ(pushed, stack::kFrames - (saved.ctop - stack::cbottom) - 1);
    EXPECT_EQ(stack::ctop, saved.ctop);
    EXPECT_EQ(cycles::depth(), 0);
    stack::restore(saved);
    // The next call works: a frame, a pushed value, a result.
    stack::mark_named(stack::body_symbol, FRAME_NATIVE);
    Cell v = int_(7);
    stack::push(&v);
    stack::unwind_last();
    EXPECT_EQ(stack::ctop, saved.ctop);
    EXPECT_EQ(stack::arguments->i1(), 7);
    stack::restore(saved);
    EXPECT_EQ(act(ACT_ADD, {int_(1), int_(2)}).i1(), 3);
}

TEST(Stack, DataExhaustionMakesRoomForTheError) {
    stack::Saved saved = stack::save();
    // A stack that really filled up has a value in every cell below its top, and the collection
    // the error makes marks them all: what earlier work left up there may name a series freed
    // since, or a series of another kind.
    for (Cell* c = stack::top; c < stack::end; c++) set_cell(c, TYPE_NONE);
    auto e = caught_in_place([] {
        stack::top = stack::end - 1;
        stack::push_cell();
    });
    ASSERT_TRUE(e.has_value());
    EXPECT_TRUE(*e == err::internal::stack_overflow);
    // The top went down by 4 cells, one of which now holds the error.
    EXPECT_EQ(stack::top, stack::end - 4);
    stack::restore(saved);
    stack::top = stack::end - 2;
    EXPECT_NE(stack::push_cell(), nullptr);  // the cell before the last is still usable
    stack::restore(saved);
}

TEST(Stack, PopClampsAtTheBottom) {
    stack::Saved saved = stack::save();
    stack::top = stack::bottom + 3;
    stack::pop(10);
    EXPECT_EQ(stack::top, stack::bottom);
    stack::restore(saved);
}

TEST(Cycles, NineHundredNinetyNineLevels) {
    cycles::reset();
    for (Node n = 1; n <= 999; n++) cycles::push(n);
    EXPECT_EQ(cycles::depth(), 999);
    EXPECT_TRUE(cycles::find_q(999));
    EXPECT_RAISES(err::internal::too_deep, cycles::push(1000));
    EXPECT_EQ(cycles::depth(), 0);
    cycles::pop();
    EXPECT_EQ(cycles::depth(), 0);
    cycles::push(5);
    cycles::pop_n(3);
    EXPECT_EQ(cycles::depth(), 0);
}

TEST(Cycles, NativeStackRunningOutIsStackOverflow) {
    // On a small native stack the walk runs out of it long before 999 levels: the push that
    // finds the stack short raises stack-overflow and empties the cycle stack, as too-deep does.
    cycles::reset();
    for (Node n = 1; n <= 10; n++) cycles::push(n);
    const char* saved = platform::stack_limit;
    platform::stack_limit = static_cast<const char*>(__builtin_frame_address(0)) + 4096;
    auto e = raised([] { cycles::push(11); });
    platform::stack_limit = saved;
    ASSERT_TRUE(e.has_value());
    EXPECT_TRUE(e->id == err::internal::stack_overflow);
    EXPECT_EQ(cycles::depth(), 0);
    cycles::push(1);
    EXPECT_EQ(cycles::depth(), 1);
    cycles::reset();
}

TEST(Stack, ErrorWithoutTryFrameEndsTheRun) {
    // Frames are running but none of them is a try frame: the error is printed and the run ends
    // with status -2, as at the outermost level.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        stack::mark_named(stack::body_symbol, FRAME_NATIVE);
        stack::mark_named(stack::body_symbol, FRAME_LOOP);
        try {
            fire(err::math::zero_divide);
        } catch (...) {
            _exit(99);
        }
        _exit(98);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 254);
    EXPECT_NE(out.find("attempt to divide by zero"), std::string::npos) << out;
}

// An error's trace is formed after the unwinding, from the frame records above the top that the
// error's stack field reaches. Records whose context was collected (its node freed, or reused for
// another series) or that hold no symbol are skipped, not read.
TEST(Stack, TraceSkipsFramesLeftWithoutTheirContext) {
    Cell err;
    set_cell(&err, TYPE_NONE);
    collector::Root keep(&err);
    error::create(&err, err::math::zero_divide);
    Node freed = memory::alloc_node();
    memory::free_node(freed);
    Node reused = string::make_node(16);
    collector::NodeRoot keep_reused(&reused);
    uint32_t named = static_cast<uint32_t>(symbol::make("stale-call"));
    auto formed_trace = [&](int level, int extra) {
        set_cell(error::field(&err, error::FIELD_STACK), TYPE_INTEGER, static_cast<uint32_t>(stack::ctop - stack::cbottom + extra));
        Cell out;
        string::make_at(&out, string::make_node(64));
        collector::Root keep_out(&out);
        stack::form_trace(level, &err, out.node(), 1000);
        return string::to_utf8(&out);
    };
    std::string live1 = formed_trace(1, 0), live2 = formed_trace(2, 0);
    Frame* above = stack::ctop;
    above[0] = Frame{FRAME_INTERP_FUNC, named, 0, freed, 0, 0};
    above[1] = Frame{FRAME_INTERP_FUNC, named, 0, reused, 0, 0};
    above[2] = Frame{FRAME_INTERP_FUNC, 0x7FFFFFF0u, 0, context::global_node, 0, 0};
    above[3] = Frame{FRAME_INTERP_FUNC, 0, 0, 0, 0, 0};
    EXPECT_EQ(formed_trace(1, 4), live1);
    EXPECT_EQ(formed_trace(2, 4), live2);
    // A record whose context is alive still counts.
    above[0] = Frame{FRAME_INTERP_FUNC, named, 0, context::global_node, 0, 0};
    EXPECT_EQ(formed_trace(2, 4), live2 + "stale-call ");
    std::fill(above, above + 4, Frame{});
}

// An exit drops the frames above its target the same way whether it is thrown or left pending;
// it is left pending exactly when every frame it drops is marked checked, the target's own mark
// not counting.
TEST(Stack, ExitLeftPendingOnlyWhenEveryDroppedFrameIsChecked) {
    constexpr uint32_t kChecked = frame_flag::checked;
    struct Case {
        const char* what;
        uint32_t target;  // the frame that takes the exit, pushed first
        uint32_t code;
        void (*leave)();
    };
    const Case cases[] = {
        {"return", FRAME_INTERP_FUNC | frame_flag::return_target, codes::ret, [] { stack::leave_exit(true); }},
        {"exit", FRAME_INTERP_FUNC | frame_flag::return_target, codes::exit, [] { stack::leave_exit(false); }},
        {"break", FRAME_LOOP, codes::brk, [] { stack::leave_break(true, false); }},
        {"continue", FRAME_LOOP, codes::cont, [] { stack::leave_break(false, true); }},
        {"throw", FRAME_CATCH, codes::throw_, [] { stack::leave_throw(codes::throw_); }},
    };
    // The frames between the target and the exit's own frame, which is pushed last; -1: none is
    // left unmarked, else the index of the one that is (the exit's own frame is index 3).
    for (const Case& c : cases) {
        for (int unmarked = -1; unmarked < 4; unmarked++) {
            for (uint32_t target_mark : {0u, kChecked}) {
                SCOPED_TRACE(std::string(c.what) + " unmarked " + std::to_string(unmarked) + " target mark " +
                             std::to_string(target_mark != 0));
                stack::Saved saved = stack::save();
                stack::mark_named(stack::body_symbol, c.target | target_mark);
                Frame* target = stack::top_frame();
                Cell* target_args = stack::arguments;
                const uint32_t above[4] = {FRAME_EVAL, FRAME_INTERP_NATIVE, FRAME_EVAL, FRAME_INTERP_NATIVE};
                for (int i = 0; i < 4; i++) {
                    Cell filler = int_(100 + i);
                    stack::push(&filler);
                    stack::mark_named(stack::body_symbol, above[i] | (i == unmarked ? 0 : kChecked));
                }
                // The exit's arguments: the value, and for throw the name.
                Cell value = int_(42), name = unset_value();
                stack::push(&value);
                stack::push(&name);
                bool thrown = false;
                try {
                    c.leave();
                } catch (const Throw& t) {
                    thrown = true;
                    EXPECT_EQ(t.code, c.code);
                }
                EXPECT_EQ(thrown, unmarked >= 0);
                EXPECT_EQ(stack::exit_pending, thrown ? 0u : c.code);
                EXPECT_EQ(runtime::sys.thrown, c.code);
                // The target is on top again, holding the exit's value where its catch reads it.
                EXPECT_EQ(stack::ctop, target + 1);
                EXPECT_EQ(stack::arguments, target_args);
                uint8_t expected = c.code == codes::exit || c.code == codes::cont ? TYPE_UNSET : TYPE_INTEGER;
                EXPECT_EQ(stack::arguments->type(), expected);
                if (expected == TYPE_INTEGER) {
                    EXPECT_EQ(stack::arguments->i1(), 42);
                }
                EXPECT_EQ(stack::top, target_args + (c.code == codes::throw_ ? 2 : 1));
                stack::exit_pending = 0;
                runtime::sys.thrown = 0;
                stack::remembered = false;
                stack::restore(saved);
            }
        }
    }
}

// An error raised with fire_pending leaves the stacks as fire's unwinding leaves them, and is left
// pending instead of thrown exactly when every frame above its try is marked checked. fire throws
// it as PendingErrorThrow then, as DispatchErrorThrow when the unmarked frames all lie above the
// marked ones (a checked call's dispatch may take it), else as a plain ErrorThrow.
TEST(Stack, ErrorLeftPendingOnlyWhenEveryFrameAboveTheTryIsChecked) {
    constexpr uint32_t kChecked = frame_flag::checked;
    enum Kind { kPlain, kDispatch, kPending };
    struct Outcome {
        bool thrown;
        Kind kind;
        Frame* ctop;
        Cell* arguments;
        Cell* top;
        Cell error;
        long dispatch_top;  // stack::dispatch_top, counted from the try frame
    };
    // A try frame, then four frames above it (bit i of `unmarked` leaves frame i unmarked); the
    // raise happens with the fourth on top.
    auto raise = [&](bool pending_form, unsigned unmarked) {
        Outcome o{};
        stack::Saved saved = stack::save();
        Cell below = int_(7);
        stack::push(&below);
        stack::mark_named(stack::body_symbol, FRAME_TRY);
        Frame* try_frame = stack::top_frame();
        const uint32_t above[4] = {FRAME_EVAL, FRAME_INTERP_FUNC, FRAME_INTERP_NATIVE, FRAME_INTERP_NATIVE};
        for (int i = 0; i < 4; i++) {
            Cell filler = int_(100 + i);
            stack::push(&filler);
            stack::mark_named(stack::body_symbol, above[i] | ((unmarked >> i) & 1 ? 0 : kChecked));
        }
        try {
            if (pending_form)
                fire_pending(err::math::zero_divide);
            else
                fire(err::math::zero_divide);
        } catch (const PendingErrorThrow&) {
            o.thrown = true;
            o.kind = kPending;
        } catch (const DispatchErrorThrow&) {
            o.thrown = true;
            o.kind = kDispatch;
        } catch (const ErrorThrow&) {
            o.thrown = true;
            o.kind = kPlain;
        }
        EXPECT_EQ(runtime::sys.thrown, codes::error);
        EXPECT_EQ(stack::exit_pending, pending_form && !o.thrown ? codes::error : 0u);
        o.ctop = stack::ctop;
        o.arguments = stack::arguments;
        o.top = stack::top;
        o.error = *stack::top_cell();
        o.dispatch_top = stack::dispatch_top - try_frame;
        EXPECT_TRUE(error::is(&stack::pending_error, err::math::zero_divide));
        stack::exit_pending = 0;
        runtime::sys.thrown = 0;
        stack::restore(saved);
        return o;
    };
    for (unsigned unmarked = 0; unmarked < 16; unmarked++) {
        SCOPED_TRACE("unmarked frames " + std::to_string(unmarked));
        Outcome thrown = raise(false, unmarked), pending = raise(true, unmarked);
        // The unmarked frames are the top ones (bits 3, 2 and 1 then 0 in turn), some are marked.
        bool unmarked_on_top = unmarked == 0b1000 || unmarked == 0b1100 || unmarked == 0b1110;
        EXPECT_TRUE(thrown.thrown);
        EXPECT_EQ(thrown.kind, unmarked == 0 ? kPending : unmarked_on_top ? kDispatch : kPlain);
        EXPECT_EQ(pending.thrown, unmarked != 0);
        // A catcher takes the error pending only if its frame is at most the highest marked frame
        // below the unmarked ones (the top one when all are marked).
        if (thrown.kind != kPlain) {
            EXPECT_EQ(thrown.dispatch_top, unmarked == 0 ? 4 : unmarked == 0b1000 ? 3 : unmarked == 0b1100 ? 2 : 1);
        }
        // fire_pending's raiser is a checked routine of the top frame: a frame above it unmarked
        // is not its case, and what it throws is for the try.
        if (pending.thrown) {
            EXPECT_NE(pending.kind, kPending);
        }
        // The same frame work either way: the try frame and those above it dropped, the error on
        // top of the data stack.
        EXPECT_EQ(pending.ctop, thrown.ctop);
        EXPECT_EQ(pending.arguments, thrown.arguments);
        EXPECT_EQ(pending.top, thrown.top);
        EXPECT_TRUE(error::is(&pending.error, err::math::zero_divide));
        EXPECT_TRUE(error::is(&thrown.error, err::math::zero_divide));
        EXPECT_EQ(error::field(&pending.error, error::FIELD_STACK)->i1(), error::field(&thrown.error, error::FIELD_STACK)->i1());
    }
}
