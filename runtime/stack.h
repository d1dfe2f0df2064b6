// The data stack of value cells and the call-frame stack. Both are fixed at start-up and never
// move, so pointers into them stay valid across allocations.
#pragma once

#include <cstdint>

#include "datatypes/cell.h"

enum class ErrorRoute : uint8_t;  // runtime/runtime.h

enum FrameKind : uint32_t {
    FRAME_FUNCTION = 0x01000000,
    FRAME_NATIVE = 0x02000000,
    FRAME_FUNC_CTX = 0x12000000,  // compiled function: kind 2 with the return-target flag
    FRAME_TRY = 0x04000000,
    FRAME_BOUNDARY = 0x05000000,
    FRAME_CATCH = 0x06000000,
    FRAME_LOOP = 0x08000000,
    FRAME_KIND9 = 0x09000000,
    FRAME_INTERP_FUNC = 0x81000000,
    FRAME_INTERP_NATIVE = 0x82000000,
    FRAME_EVAL = 0x87000000,
};

namespace frame_flag {
constexpr uint32_t return_target = 0x10000000;
constexpr uint32_t script_call = 0x20000000;  // an environment function called by the script (interpreter)
// Every C++ routine from the one that owns this frame (takes an exit aimed at it, or else pops it)
// down to the one that owns the frame below returns at once when it gets control back with
// stack::exit_pending set, leaving the stacks as an unwinding would; that last one takes an exit
// aimed at its own frame as its catch would. An exit that drops only marked frames is left
// pending instead of thrown (leave_exit): it passes only such routines, besides the native that
// left it and the interpreter's routines that ran it for a marked frame (finish_plain,
// eval_arguments), which return at once too.
constexpr uint32_t checked = 0x40000000;
constexpr uint32_t interpreted = 0x80000000;
constexpr uint32_t kind_mask = 0x0F000000;
}  // namespace frame_flag

// One call-frame record. Arguments are data-stack cell indices; the symbol is a full 32-bit id.
struct Frame {
    uint32_t header;        // kind in bits 24-27, return target bit 28, interpreted bit 31
    uint32_t symbol;        // symbol id of the word naming the call
    Cell* saved_args;       // stack::arguments when pushed (the data stack never moves)
    Node context;           // context node of the naming word (a block node in `self` frames)
    Node function_context;  // context whose values live in this frame's argument cells, or 0
    uint32_t saved_values;  // that context's values field before the call, or 0

    uint32_t kind() const { return (header & frame_flag::kind_mask) >> 24; }
};

namespace context {
extern Node global_node;
}

namespace stack {

constexpr int kDataCells = 20000;
// Cells past `end`, usable only while an overflow's error is being made: the cells that the
// error would otherwise take from below the top may hold the values of calls that survive it.
constexpr int kSpareCells = 256;
constexpr int kFrames = 12000;

extern Cell* bottom;
extern Cell* arguments;
extern Cell* top;
extern Cell* end;
extern Frame* cbottom;
extern Frame* ctop;
extern Frame* cend;
extern Node data_node;   // the fixed series holding the data stack
extern Node frame_node;  // the fixed series holding the frames
extern uint32_t body_symbol;   // "<body>"
extern uint32_t anon_symbol;   // "<anon>"
extern bool remembered;        // set by throw: get_call_name answers the throwing call's name

void init();
// Allocates the two stacks (before the symbols exist); init() finishes once names can be made.
void alloc();

inline uint32_t index_of(const Cell* c) { return static_cast<uint32_t>(c - bottom); }
inline Cell* at_index(uint32_t i) { return bottom + i; }

// Room checks raise internal stack-overflow after making room for the error to be handled.
[[noreturn]] void data_overflow();
[[noreturn]] void frame_overflow();

// Frames. Pushing and popping are a few stores on the hot paths of every call: inline.
inline void mark(uint32_t symbol, Node context, uint32_t kind) {
    if (ctop >= cend) frame_overflow();
    Frame* f = ctop++;
    f->header = kind;
    f->symbol = symbol;
    f->saved_args = arguments;
    f->context = context;
    f->function_context = 0;
    f->saved_values = 0;
    arguments = top;
}
inline void mark_word(const Cell* word, uint32_t kind) { mark(word->data2, word->data1, kind); }
void mark_func(const Cell* word, Node function_context);
void mark_func_ctx(const Cell* word, Node function_context);
inline void mark_native(const Cell* word) { mark_word(word, FRAME_NATIVE); }
inline void mark_try(const Cell* word) { mark_word(word, FRAME_TRY); }
inline void mark_boundary(const Cell* word) { mark_word(word, FRAME_BOUNDARY); }
inline void mark_catch(const Cell* word) { mark_word(word, FRAME_CATCH); }
inline void mark_loop(const Cell* word) { mark_word(word, FRAME_LOOP); }
inline void mark_eval(const Cell* word) { mark_word(word, FRAME_EVAL); }
inline void mark_interp_native(const Cell* word) { mark_word(word, FRAME_INTERP_NATIVE); }
inline void mark_interp_func(const Cell* word) { mark_word(word, FRAME_INTERP_FUNC); }
// Frames named by a symbol directly ("<body>", "<anon>").
inline void mark_named(uint32_t symbol, uint32_t kind) { mark(symbol, context::global_node, kind); }

inline Frame* top_frame() { return ctop - 1; }
inline bool has_frames() { return ctop > cbottom; }
void set_ctop(Frame* f);
inline void set_frame_flag(bool on) {
    if (on)
        top_frame()->header |= frame_flag::return_target;
    else
        top_frame()->header &= ~frame_flag::return_target;
}
inline void set_interp_flag() { top_frame()->header |= frame_flag::interpreted; }
Frame* claim_caller_flag();
inline void clear_frame_flag(Frame* f) { f->header &= ~frame_flag::return_target; }

// Popping: each removes the top frame.
inline void unwind() {
    Frame* f = --ctop;
    top = arguments + 1;
    arguments = f->saved_args;
}
void unwind_restore();
inline void unwind_last() {
    Cell* result = arguments;
    Frame* f = --ctop;
    arguments = f->saved_args;
    *arguments = *result;
    top = arguments + 1;
}
void unwind_last_restore();
void pop_frame();
void pop_frame_restore();
void revert();
// Restores a function context's values pointer from a frame being dropped.
void restore_values(const Frame* f);

// Cells.
// The new cell holds none until its owner writes it: the collector marks every cell below the
// top, and what lay above it may name a series freed since.
inline Cell* push_cell() {
    if (top + 1 >= end) data_overflow();
    top->header = TYPE_NONE;
    return top++;
}
inline Cell* push(const Cell* value) {
    if (top + 1 >= end) data_overflow();
    *top = *value;
    return top++;
}
inline void pop(int n) { top = (top - bottom) > n ? top - n : bottom; }
inline void reset() { top = arguments; }
inline void keep() { top = arguments + 1; }
inline Cell* set_last(const Cell* value) {
    *arguments = *value;
    return arguments;
}
inline Cell* set_last_drop(const Cell* value) {
    top = arguments + 1;
    *arguments = *value;
    return arguments;
}
inline Cell* top_cell() { return top > bottom ? top - 1 : bottom; }
inline int top_type() { return top_cell()->type(); }
inline Cell* arg(int i) { return arguments + i; }
void keep_error();

// Inspection.
bool eval_q(Frame* from, bool only_this_one);
// The word naming the innermost call, into out.
Cell* get_call_name(Cell* out);
void collect_calls(Node block);
// The trace of an error whose stack field holds `field` (an integer), up to `limit`.
void frames_to_block(int level, Node block, Frame* limit, const Cell* field = nullptr);
// A trace line lists every call of an ordinary depth; past this many names it keeps the outermost
// and the innermost ones around a `...`, so that a runaway recursion still reports in a line.
constexpr int kTraceOuter = 10;
constexpr int kTraceInner = 30;
int form_trace(int level, const Cell* error, Node string, int budget);
// Stores the frame top in the error's stack field (unless it holds a block) and copies the calls
// below it, which the frames pushed after the unwinding write over.
void attach_trace(Cell* error);

// Non-local exits (each throws its code; see the unwinding rules).
[[noreturn]] void throw_error(Cell* error);
// The frame work of throw_error without the throw, for a raiser that throws from its own frame:
// where and the trace position taken, the frames dropped down to the nearest try frame (that one
// too), the error left on the data stack and in pending_error. An error that no frame takes ends
// the process here. Answers how the error may go on (runtime::throw_error_code takes that): from
// the frames it dropped above the try frame, pending when all were marked checked, to a checked
// call's dispatch when the marked ones lie below all the others (ErrorRoute).
ErrorRoute unwind_error(Cell* error);
[[noreturn]] void throw_break(bool has_value, bool continue_);
[[noreturn]] void throw_exit(bool has_value, bool include_top);
[[noreturn]] void throw_throw(uint32_t code);

// The same frame work for the natives break, continue, return, exit and throw, whose callers
// return at once when they return with an exit pending: when every frame the exit drops is
// marked checked, the code is left in exit_pending (and runtime::sys.thrown, as a throw sets it)
// and they return; else they throw as the throw_ forms do. A C++ throw costs about a
// microsecond, many times a call of a small function.
void leave_break(bool has_value, bool continue_);
void leave_exit(bool has_value);
void leave_throw(uint32_t code);
// The code of an exit left pending, or 0. Only the routines of checked frames see it set: they
// return until the exit's target takes it (and clears it).
extern uint32_t exit_pending;
void unroll(uint32_t kind, int mode);
void unroll_last(uint32_t kind);
void unroll_loop(int mode);

// The highest frame that a catcher of the error last raised may own when it takes the error pending
// (see DispatchErrorThrow): the top frame for PendingErrorThrow, the highest checked frame for
// DispatchErrorThrow. A catcher whose frame lies above (one whose frame was not pushed yet, or was
// dropped and its place taken) passes the error on.
extern Frame* dispatch_top;

// The error value handed to the nearest try frame (the top cell when code error is caught).
// Set by throw_error; read by catchers.
extern Cell pending_error;

// Saved stack state, for catch sites that restore it.
struct Saved {
    Cell* arguments;
    Cell* top;
    Frame* ctop;
};
inline Saved save() { return {arguments, top, ctop}; }
inline void restore(const Saved& s) {
    arguments = s.arguments;
    top = s.top;
    ctop = s.ctop;
}

}  // namespace stack
