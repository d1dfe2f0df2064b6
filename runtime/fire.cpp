#include "runtime/fire.h"

#include "datatypes/cell.h"
#include "datatypes/error.h"
#include "evaluator/interpreter.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "runtime/runtime.h"
#include "runtime/stack.h"

// The error made and its frame work done (see stack::unwind_error): answers how it goes on to
// its try. Inlined into the functions below, whose callers are the raisers: a run-time error it
// ends the process with is reported at the raiser's call.
[[gnu::always_inline]] static inline ErrorRoute raise(ErrorId id, const Cell* arg1, const Cell* arg2, const Cell* arg3) {
    // A size refused outright (past what a series can hold) is memory running out as well: after
    // an error, raising it would unwind the frames a second time (see memory::AfterError).
    if (memory::after_error_active() && id == err::internal::no_memory)
        runtime::quit(94, KEL_CALLER_ADDRESS());
    Cell err;
    set_cell(&err, TYPE_NONE);
    collector::Root keep(&err);
    error::create(&err, id, arg1, arg2, arg3);
    if (interpreter::tracing) {
        // The trace callback runs script code: it must not see a throw in progress.
        uint32_t thrown = runtime::sys.thrown;
        runtime::sys.thrown = 0;
        interpreter::fire_event(interpreter::EV_ERROR, nullptr, -1, nullptr, &err);
        runtime::sys.thrown = thrown;
    }
    return stack::unwind_error(&err);
}

void fire(ErrorId id, const Cell* arg1, const Cell* arg2, const Cell* arg3) {
    // Thrown here, with the guard already gone (the data stack and pending_error hold the error):
    // a cleanup on the way costs the unwinder a resumption.
    runtime::throw_error_code(raise(id, arg1, arg2, arg3));
}

ErrorRoute raise_error(ErrorId id, const Cell* arg1, const Cell* arg2, const Cell* arg3) {
    return raise(id, arg1, arg2, arg3);
}

void fire_pending(ErrorId id, const Cell* arg1, const Cell* arg2, const Cell* arg3) {
    ErrorRoute route = raise(id, arg1, arg2, arg3);
    if (route != ErrorRoute::pending) runtime::throw_error_code(route);
    runtime::sys.thrown = codes::error;
    stack::exit_pending = codes::error;
}
