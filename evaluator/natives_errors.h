// Natives that catch errors and start or end the non-local exits: try, break, continue, exit,
// return, throw and catch.
#pragma once

#include <cstdint>

#include "datatypes/cell.h"

namespace natives {

// The block at args run under the try frame the caller has just marked (a boundary with all).
// False when the caller is done: an exit is pending for an enclosing frame or travels on. Else
// code holds what ended the block: 0 when it ran to its end, the error, or with all any exit.
bool run_tried(Cell* args, bool all, uint32_t* code);

void try_(int check, const int32_t* refs);
void break_(int check, const int32_t* refs);
void continue_(int check, const int32_t* refs);
void exit(int check, const int32_t* refs);
void return_(int check, const int32_t* refs);
void throw_(int check, const int32_t* refs);
void catch_(int check, const int32_t* refs);

// The end of a try run by C++ code (the console, attempt): the caught value is the top cell of
// the data stack; with keep its call trace is filled in. The throw error of an uncaught throw
// is raised again; anything else becomes the result.
void try_end(bool keep);

}  // namespace natives
