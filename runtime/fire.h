// Raising language errors from run-time code.
#pragma once

#include "catalog_ids.h"
#include "runtime/runtime.h"

struct Cell;

// Makes the error value of a catalog id with up to three arguments and throws it to the nearest
// try frame. Arguments not given keep the prototype's values.
[[noreturn]] void fire(ErrorId id, const Cell* arg1 = nullptr, const Cell* arg2 = nullptr,
                       const Cell* arg3 = nullptr);

// fire's work up to the throw: the error made and its frame work done (see stack::unwind_error).
ErrorRoute raise_error(ErrorId id, const Cell* arg1, const Cell* arg2, const Cell* arg3);

// fire for the raisers of the errors that scripts catch most (a conversion that fails, a division
// by zero): thrown from the raiser's own frame, one frame less for the unwinder, which spends about
// 1,900 instructions on each frame it crosses. Not for the interpreter's routines: the throw's code
// inlined there costs the calls that never raise.
[[noreturn, gnu::always_inline]] inline void fire_here(ErrorId id, const Cell* arg1 = nullptr, const Cell* arg2 = nullptr,
                                                       const Cell* arg3 = nullptr) {
    runtime::throw_error_code(raise_error(id, arg1, arg2, arg3));
}

// fire for a raiser that returns at once when it returns, as its callers do, down to the try
// (a routine of the top frame's, marked checked: see frame_flag::checked): when every frame above
// the try is checked, the error is left pending there (stack::exit_pending), as a break is left,
// and this returns; otherwise it is thrown. The same error either way, at the same depths: only
// the C++ throw, which costs many times the rest, is saved.
void fire_pending(ErrorId id, const Cell* arg1 = nullptr, const Cell* arg2 = nullptr, const Cell* arg3 = nullptr);
