// The action rows of the scalar datatypes, inheritance by copy at registration, and the refusal
// of a registration with the wrong number of slots.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "datatypes/datatype.h"

namespace {

// One datatype's expected row. Actions in own must have a routine of the type's own. Actions in
// inherited must hold the very same pointer as the parent's slot. Every other action id must be
// empty.
struct RowCase {
    int type;
    std::set<int> own;
    std::set<int> inherited;  // taken from the parent
};

}  // namespace

// Every action id is sorted into one of three cases: own (non-null), inherited (identical to the
// parent's slot) or absent (null). A type left out of rows is not checked at all.
TEST(Registry, RowsHoldExactlyTheirSlots) {
    const RowCase rows[] = {
        {TYPE_UNSET, {ACT_MAKE, ACT_TO, ACT_FORM, ACT_MOLD, ACT_COMPARE}, {}},
        {TYPE_NONE,
         {ACT_MAKE, ACT_TO, ACT_FORM, ACT_MOLD, ACT_COMPARE, ACT_CLEAR, ACT_FIND, ACT_LENGTH_Q, ACT_REMOVE, ACT_SELECT,
          ACT_TAKE},
         {}},
        {TYPE_LOGIC,
         {ACT_MAKE, ACT_RANDOM, ACT_TO, ACT_FORM, ACT_MOLD, ACT_COMPARE, ACT_AND_T, ACT_COMPLEMENT, ACT_OR_T, ACT_XOR_T},
         {}},
        {TYPE_INTEGER,
         {ACT_MAKE, ACT_RANDOM, ACT_TO, ACT_FORM, ACT_MOLD, ACT_COMPARE, ACT_ABSOLUTE, ACT_ADD, ACT_DIVIDE, ACT_MULTIPLY,
          ACT_NEGATE, ACT_POWER, ACT_REMAINDER, ACT_ROUND, ACT_SUBTRACT, ACT_EVEN_Q, ACT_ODD_Q, ACT_AND_T, ACT_COMPLEMENT, ACT_OR_T,
          ACT_XOR_T},
         {}},
        {TYPE_FLOAT,
         {ACT_MAKE, ACT_RANDOM, ACT_TO, ACT_FORM, ACT_MOLD, ACT_COMPARE, ACT_ABSOLUTE, ACT_ADD, ACT_DIVIDE, ACT_MULTIPLY,
          ACT_NEGATE, ACT_POWER, ACT_REMAINDER, ACT_ROUND, ACT_SUBTRACT, ACT_EVEN_Q, ACT_ODD_Q},
         {}},
        {TYPE_CHAR,
         {ACT_MAKE, ACT_TO, ACT_FORM, ACT_MOLD, ACT_COMPARE, ACT_ADD, ACT_DIVIDE, ACT_MULTIPLY, ACT_REMAINDER, ACT_SUBTRACT,
          ACT_AND_T, ACT_OR_T, ACT_XOR_T},
         {ACT_RANDOM, ACT_ABSOLUTE, ACT_EVEN_Q, ACT_ODD_Q}},
        {TYPE_TIME,
         {ACT_MAKE, ACT_TO, ACT_FORM, ACT_MOLD, ACT_EVAL_PATH, ACT_ADD, ACT_DIVIDE, ACT_MULTIPLY, ACT_ROUND, ACT_SUBTRACT,
          ACT_EVEN_Q, ACT_ODD_Q, ACT_PICK},
         {ACT_RANDOM, ACT_COMPARE, ACT_ABSOLUTE, ACT_NEGATE, ACT_REMAINDER}},
        {TYPE_TYPESET,
         {ACT_MAKE, ACT_TO, ACT_FORM, ACT_MOLD, ACT_COMPARE, ACT_AND_T, ACT_COMPLEMENT, ACT_OR_T, ACT_XOR_T, ACT_FIND},
         {}},
        {TYPE_DATATYPE, {ACT_FORM, ACT_MOLD, ACT_COMPARE}, {}},
        {TYPE_SYMBOL, {ACT_COMPARE}, {}},
        {TYPE_CONTEXT, {}, {}},
        {TYPE_WORD, {ACT_MAKE, ACT_TO, ACT_FORM, ACT_MOLD, ACT_COMPARE, ACT_INDEX_Q}, {}},
        {TYPE_SET_WORD, {ACT_MOLD}, {ACT_MAKE, ACT_TO, ACT_FORM, ACT_COMPARE, ACT_INDEX_Q}},
        {TYPE_LIT_WORD, {ACT_MOLD}, {ACT_MAKE, ACT_TO, ACT_FORM, ACT_COMPARE, ACT_INDEX_Q}},
        {TYPE_GET_WORD, {ACT_MOLD}, {ACT_MAKE, ACT_TO, ACT_FORM, ACT_COMPARE, ACT_INDEX_Q}},
        {TYPE_REFINEMENT, {ACT_MOLD}, {ACT_MAKE, ACT_TO, ACT_FORM, ACT_COMPARE}},
        {TYPE_ISSUE, {ACT_MAKE, ACT_TO, ACT_MOLD, ACT_COMPARE}, {ACT_FORM}},
        {TYPE_NATIVE, {ACT_MAKE, ACT_REFLECT, ACT_FORM, ACT_MOLD, ACT_COMPARE}, {}},
        {TYPE_ACTION, {ACT_MAKE, ACT_FORM, ACT_MOLD, ACT_COMPARE}, {ACT_REFLECT}},
        {TYPE_OP, {ACT_MAKE, ACT_FORM, ACT_MOLD, ACT_COMPARE}, {ACT_REFLECT}},
        {TYPE_FUNCTION, {ACT_MAKE, ACT_REFLECT, ACT_FORM, ACT_MOLD, ACT_COMPARE}, {}},
        {TYPE_ROUTINE, {ACT_FORM, ACT_MOLD, ACT_COMPARE}, {ACT_REFLECT}},
        {TYPE_OBJECT,
         {ACT_MAKE, ACT_REFLECT, ACT_FORM, ACT_MOLD, ACT_EVAL_PATH, ACT_COMPARE, ACT_COPY, ACT_PUT, ACT_SELECT, ACT_MODIFY},
         {}},
        {TYPE_ERROR, {ACT_MAKE, ACT_FORM, ACT_MOLD, ACT_EVAL_PATH, ACT_COMPARE}, {ACT_REFLECT, ACT_COPY, ACT_SELECT}},
    };
    // Parent per type, zero where none is set. It is read only for the own slots of char! and
    // time! and for inherited slots. Every type with a non-empty inherited set has an entry here,
    // so the zero default is never consulted.
    int parents[kTypeCount] = {};
    parents[TYPE_CHAR] = TYPE_INTEGER;
    parents[TYPE_TIME] = TYPE_FLOAT;
    parents[TYPE_WORD] = TYPE_SYMBOL;
    for (int t : {TYPE_SET_WORD, TYPE_LIT_WORD, TYPE_GET_WORD, TYPE_REFINEMENT, TYPE_ISSUE}) parents[t] = TYPE_WORD;
    parents[TYPE_ACTION] = parents[TYPE_OP] = TYPE_NATIVE;
    parents[TYPE_FUNCTION] = TYPE_CONTEXT;
    parents[TYPE_ROUTINE] = TYPE_FUNCTION;
    parents[TYPE_ERROR] = TYPE_OBJECT;
    for (const RowCase& r : rows) {
        const char* name = datatype::name_of(r.type);
        // Action ids run from 1 up to and including kActionCount.
        for (int a = 1; a <= kActionCount; a++) {
            void* slot = datatype::slot(r.type, a);
            if (r.own.count(a)) {
                EXPECT_NE(slot, nullptr) << name << " lacks action " << a;
                // char! and time! replace their parent's routines; native!, action! and op!
                // (like function! and routine!, or error! and object! for paths) share theirs.
                if (r.type == TYPE_CHAR || r.type == TYPE_TIME) {
                    // Only char! and time! must differ from their parent here. An own slot of any
                    // other type may equal its parent's, which is how shared routines pass.
                    EXPECT_NE(slot, datatype::slot(parents[r.type], a)) << name << " action " << a;
                }
            } else if (r.inherited.count(a)) {
                EXPECT_NE(slot, nullptr) << name << " lacks inherited action " << a;
                // Pointer identity, not just presence: the slot must be the parent's own routine.
                EXPECT_EQ(slot, datatype::slot(parents[r.type], a)) << name << " action " << a;
            } else {
                // For example, unset! lists only five routines, so a non-null add slot on unset!
                // fails here.
                EXPECT_EQ(slot, nullptr) << name << " has action " << a;
            }
        }
    }
    // make and to are one routine where the types say so.
    for (int t : {TYPE_UNSET, TYPE_NONE, TYPE_FLOAT, TYPE_CHAR, TYPE_TIME, TYPE_TYPESET})
        EXPECT_EQ(datatype::slot(t, ACT_MAKE), datatype::slot(t, ACT_TO)) << datatype::name_of(t);
}

// Registers a throwaway type with integer! as parent, then changes the parent to show that the
// child got a copy of the pointer, not a link to the parent's slot.
TEST(Registry, InheritedSlotsAreCopiesTakenAtRegistration) {
    constexpr int kProbe = 56;  // an id no datatype uses
    // Saved so that the registry is left as it was for later tests.
    int saved_top = datatype::top_id;
    datatype::Row row;
    // Only add and form are taken from the parent, so subtract stays null.
    row.inherit({ACT_ADD, ACT_FORM});
    datatype::register_row(kProbe, TYPE_INTEGER, "probe!", row);
    void* add = datatype::slot(TYPE_INTEGER, ACT_ADD);
    EXPECT_EQ(datatype::slot(kProbe, ACT_ADD), add);
    EXPECT_EQ(datatype::slot(kProbe, ACT_SUBTRACT), nullptr);
    // A later change of the parent does not reach the child.
    void** parent_slot = datatype::action_table + (TYPE_INTEGER << 8) + ACT_ADD - 1;
    *parent_slot = datatype::slot(TYPE_INTEGER, ACT_SUBTRACT);
    // The table gives each type 256 entries, at (type << 8) + action - 1. Pointing integer!'s add
    // entry at its subtract routine leaves the probe's add unchanged.
    EXPECT_EQ(datatype::slot(kProbe, ACT_ADD), add);
    *parent_slot = add;
    // Clears the probe's slots and name so that id 56 is free again. Integer!'s add entry was put
    // back on the line above.
    for (int a = 1; a <= kActionCount; a++) datatype::action_table[(kProbe << 8) + a - 1] = nullptr;
    datatype::names[kProbe] = datatype::NameEntry{};
    datatype::top_id = saved_top;
}

namespace {

// Registers with slots - 3 action slots in a child process; answers its exit status and output.
std::pair<int, std::string> register_in_child(int count) {
    // The pipe carries the child's standard output, where the registration prints its message.
    int fds[2];
    if (pipe(fds) != 0) return {-1, ""};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Standard output of the child now goes into the pipe.
        dup2(fds[1], 1);
        // All zero. Only the count is judged, so the contents never matter.
        static intptr_t slots[kActionCount + 1] = {};
        datatype::register_(count, 56, 0, "probe!", slots);
        _exit(77);  // not reached: the registration ends the process
    }
    // The parent must close its write end, or read would never see end of file and the loop would
    // block.
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    // Reaps the child after its output is drained.
    waitpid(pid, &status, 0);
    // A child ended by a signal reports -1 rather than an exit code.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

}  // namespace

TEST(Registry, WrongSlotCountEndsTheProcess) {
    for (int found : {61, 63}) {
        // Counts 64 and 66 are passed. The message reports them less three, as 61 and 63, against
        // 62, so both a short and a long count are refused.
        auto [status, out] = register_in_child(found + 3);
        // Status 0, not 77: the refused registration itself ends the child.
        EXPECT_EQ(status, 0);
        EXPECT_EQ(out, "*** Datatype Error: invalid actions count for type: 56\n*** Found: " + std::to_string(found) +
                           "\n*** Expected: 62\n");
    }
}
