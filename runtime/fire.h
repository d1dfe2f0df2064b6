// Raising language errors from run-time code.
#pragma once

#include "catalog_ids.h"

struct Cell;

// Makes the error value of a catalog id with up to three arguments and throws it to the nearest
// try frame. Arguments not given keep the prototype's values.
[[noreturn]] void fire(ErrorId id, const Cell* arg1 = nullptr, const Cell* arg2 = nullptr,
                       const Cell* arg3 = nullptr);

// fire for a raiser that returns at once when it returns, as its callers do, down to the try
// (a routine of the top frame's, marked checked: see frame_flag::checked): when every frame above
// the try is checked, the error is left pending there (stack::exit_pending), as a break is left,
// and this returns; otherwise it is thrown. The same error either way, at the same depths: only
// the C++ throw, which costs many times the rest, is saved.
void fire_pending(ErrorId id, const Cell* arg1 = nullptr, const Cell* arg2 = nullptr, const Cell* arg3 = nullptr);
