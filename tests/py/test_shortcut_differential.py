#!/usr/bin/env python3
"""Differential test of the interpreter's shortcuts against its general path.

Untraced, the interpreter answers common shapes without its general machinery: operators on two
numbers inline, if / unless / either run in the caller's frame, calls by value without the walk
of the argument cache, set-words and loop code that can show no frame done without one. Under
do/trace every evaluation takes the general path. Random programs (set-words and chains,
operators on numbers and on other values, parens, object fields, calls with refinements and
literal arguments, calls of up to eight arguments typed and untyped (unset among them), loops
and conditionals (their condition an expression, a call, a paren, unset or an exit; their blocks
in the code, given by a paren or no blocks at all, an operator after them or not), branches of a
single word, parens inside parens, any and all over object fields named again by the next
condition (the object, the field or the word changed between them now and then), operators and
natives redefined while they run, an object with a change handler, any / all / rejoin operands, stores of
a word's own value changed (x: x + 1), the code block changed from inside itself, literal unset and none
values, set-words whose value starts with a call or a word (chains, calls with operators after them,
calls that set, unset or redefine the stored word or grow the context, exits inside the value, paths,
a set-word ending its block), set-paths whose value reads a field (the one stored to, of the same
or another object, by another word or spelling, nested, a block's cell, in chains, walked by reduce, all, any and
case, the objects and fields changed between them), blocks of pure statements around a conditional on a pure
condition (operators, type predicates, any / all over fields, words rebound between runs; branches of plain values,
code, empty blocks, exits or no block), set-words into fields of objects with and without a change handler (methods,
self, make's spec, blocks bound to the object, the handler replaced or broken), rejoin of literals and of words holding
operators or unset, and return, exit, break, continue and throw from statements, branches, arguments, parens,
loops, functions and catches) run both ways from the same state; the result or the error (id,
near, where, arguments, frame depth relative to a known error), the words the program sets and the
fields its objects mark changed must be the same.

The random seed is printed so that a failure can be replayed with KEL_SEED.
"""
import os
import random
import subprocess
import sys
import tempfile

KEL = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "build", "release", "kel")
# Collection torture makes every allocation a collection: one batch there.
BATCHES = int(os.environ.get("KEL_SHORTCUT_BATCHES", "1" if os.environ.get("KEL_GC_TORTURE", "0") != "0" else "3"))
PER_BATCH = 200

VARS = ["x", "y", "z", "k"]
OPS = ["+", "-", "*", "%", "/", "<", ">", "=", "<>", "==", "<=", ">=", "op2"]
NUMBERS = ["0", "1", "2", "-1", "3", "7", "2147483647", "-2147483648", "1.5", "0.0", "-2.5", "1e308"]
OTHERS = ['"a"', "none", "true", '#"c"', "'w", "[1 2]", "1x2", "10%", "#(unset)", "#(none)"]
CALLS = ["f ", "g ", "g/r 1 ", "o/m ", "h ", "(h) ", "get 'x ", "add 1 ", "lesser? 2 ", "o/m/r 1 ", "o/p/m ",
         "o/p/m/r 2 ", "o/p/q/m "]
# Functions of many arguments and how many they take.
MANY = [("u8", 8), ("t8", 8), ("t7", 7)]
REDEFINITIONS = [
    "set '+ :-", "set '< :>", "set '% :*", "+: make op! func [a b] [add a add b 1]", "+: 5", "unset 'k",
    "k: func [] [4]", 'k: "s"', "o/v: 2.5", "o/v: does [1]", "o: none", "f: func [a] [a + 1]", "f: 3",
    "o: make object! [v: 1 m: func [a] [a + v] on-change*: func [w o n] [k: 1]]",
    "if: :unless", "either: func [c a b] [do b]", "g: :h", "op2: make op! :subtract",
    "op2: make op! func [a b] [a]", "o/m: none",
    # Objects of other shapes under the method paths: fields added, a method replaced or gone.
    "o: make o [w: 1]", "o: make o [m: func [a] [a * 2]]", "o/p: make object! [m: 5 q: o]",
    "o/p/q: make object! [x: 1 m: :f]", "o/p: none", "o/p/m: func [a /r b /s] [either s [a] [b]]",
    "o: make object! [p: none v: 1 m: func [a /r b] [b]]",
    # Functions of many arguments given other specs: which arguments take every type changes.
    "u8: func [a [integer!] b c d e f g h] [h]", "u8: func [a b c d e f g h [any-type!]] [a]",
    "t8: func [a b c d e f g h] [g]", "t7: :u8", "u8: :f", "unset 'u8",
    # The objects any and all read fields of, changed: another object, a field unset or a function.
    "o: q", "q: o", "q/v: does [7]", "unset in q 'v", "q/w: none", "q: [v 1]", "q: make map! [v 2]",
    "o: make q [x: 1]",
]
# Comparison functions for sort/compare: ordinary, failing, changing the series being sorted (a
# bounded growth: a sort of sb that appends at every comparison grows it exponentially in a loop).
COMPARES = ["a < b", "b < a", "a / b", "1 / 0", "clear sb true", "if 20 > length? sb [append sb a] a > b", "remove sb a = b",
            "to integer! a", "none", "k: k + 1 a <= b", "sort sb true"]
# Keys for the map: texts of either case (a select then a put of another case), a word, a number.
KEYS = ['"a"', '"A"', '"b"', '"Bb"', '"bB"', "mk", "'a", "1", "uppercase copy mk"]
# Changes of the running block that never put code back before the position being evaluated
# (which would run the same change again, for ever, on either path).
CODE_CHANGES = ["remove b", "clear next b", "change b [y:]", "append b [z: z - 1]", "remove back tail b",
                "change next b quote +", "append b 5", "b: [x: 0]"]

PRELUDE = r"""Kel []
_add: :add _lt: :lesser?
saved-words: [+ - * % < > = <> == <= >= / if either unless loop while add subtract lesser? integer? none? any all rejoin]
saved: copy [] foreach w saved-words [append/only saved get w]
quiet: func [event code offset value ref frame] [[] none]
restore: does [foreach w saved-words [set w pick saved index? find saved-words w]]
reset: does [
    restore
    guard: 0 x: 1 y: 2 z: 3 k: 0 b: none fx: none
    o: make object! [v: 1 m: func [a /r b] [either r [a + b + v] [a + v]]
        p: make object! [m: func [a /r b] [either r [b] [a]] q: make object! [x: 5 m: func [a] [a - 1]]]]
    mp: make map! ["a" 1 "Bb" 2 c 3] mk: copy "a" sb: copy [3 1 2 4]
    f: func [a] [a]
    g: func [a /r b] [either r [a + b] [a]]
    h: func ['w] [w]
    op2: make op! func [a b] [a * b]
    u8: func [a b c d e f g h] [reduce [a b c d e f g h]]
    t8: func [a b [integer! none!] c [any-type!] d e [number!] f g [any-type!] h] [
        reduce [a b type? get/any 'c d e f type? get/any 'g h]]
    t7: func [a [any-type!] b c d e f g [block! integer!] /local z] [z: type? get/any 'a reduce [z b c d e f g]]
    q: make object! [v: -1 w: 5]
    ; Objects whose fields the program's set-words store into: ob without a change handler, ow
    ; with one (its handler replaced or broken now and then), their methods storing self's fields.
    ob: make object! [n: 0 s: none t: 1.5 bump: func [a] [n: n + a s: n self/t: a n]
        set-both: func [a] [n: s: a]]
    ow: make object! [n: 0 s: none seen: 0 on-change*: func [w o n] [if w <> 'seen [seen: seen + 1]]
        bump: func [a] [n: n + a s: n n]]
    ; Set-path statements store into fields of p1, p3 and p2 (at first the same object as p1) and
    ; cells of bk; their fields hold numbers and other values, one of them unset.
    p1: make object! [x: 1 y: 2.5 s: "a" fn: :f n: none u: none c: o/p/q]
    unset in p1 'u
    p2: p1
    p3: make object! [x: 10 y: -1 s: none c: p1]
    bk: copy [1 2.5 "s" none]
    ; Calls that set, unset or redefine the word a set-word stores to, or grow the global context.
    sx: func [a] [x: a + 1 a]
    ux: func [a] [unset 'x a]
    rx: func [a] [set 'x :f a]
    gw: func [a] [k: k + 1 set to word! rejoin ["grown" k] a a]
    ; Called once, so that the program's calls find their caches built.
    u8 1 2 3 4 5 6 7 8 t8 1 2 3 4 5 6 7 8 t7 1 2 3 4 5 6 7
]
; An error the program keeps (in a variable, a field, a block it makes, a block an error names as
; an argument) molds its depth: counted from the run's base, the two ways compare. Values are
; molded to twice the length compared, no further: a program may leave a text of a gigabyte, whose
; whole mold the memory would not hold, and a depth the limit cuts lies past what is compared.
digit: charset "0123456789"
rebase: func [text base /local out t d] [
    out: copy ""
    parse text [any [copy t to "stack: " (append out t) "stack: " copy d some digit
        (append out rejoin ["stack: " (to integer! d) - base])] copy t to end (append out t)]
    out
]
plain-arg: func [v [any-type!]] [either error? get/any 'v [v/id] [get/any 'v]]
; A stack overflow is raised where the absolute limit is met: the trace's frames below the program
; move that place by their number, so only the kind of error compares.
describe: func [r [any-type!] base /local e] [
    either error? get/any 'r [
        e: :r
        if e/id = 'stack-overflow [return "stack-overflow"]
        rejoin [mold e/id " near " mold/flat e/near " where " mold e/where " args "
            copy/part rebase mold/flat/part reduce [plain-arg get/any in e 'arg1 plain-arg get/any in e 'arg2 plain-arg get/any in e 'arg3] 400 base 200
            " stack " e/stack - base]
    ][either unset? get/any 'r ["unset"] [copy/part rebase mold/flat/part get/any 'r 400 base 200]]
]
norm: func [w base] [either error? get/any w [describe get w base] [get/any w]]
state: func [base] [copy/part rebase mold/flat/part reduce [norm 'x base norm 'y base norm 'z base norm 'k base
    :o :b :g :h :op2 :fx :mp :mk :sb norm 'q base :p1 :p2 :p3 :bk
    :ob :ow changes :ob changes :ow] 2400 base 1200]
changes: func [v] [either any-object? :v [reflect :v 'changed] [none]]
base-plain: (e: try [do [1 / 0]] e/stack)
base-traced: none do/trace [base-traced: (e: try [do [1 / 0]] e/stack)] :quiet
check: func [n src /local plain traced plain-state traced-state] [
    reset
    set/any 'plain try [do load src]
    restore
    plain-state: state base-plain
    plain: describe get/any 'plain base-plain
    reset
    do/trace [set/any 'traced try [do load src]] :quiet
    restore
    traced-state: state base-traced
    traced: describe get/any 'traced base-traced
    reset
    unless all [plain = traced plain-state = traced-state] [
        print ["DIFF" n mold src]
        print ["  untraced:" plain plain-state]
        print ["  traced:  " traced traced-state]
    ]
]
"""


class Gen:
    def __init__(self, rng):
        self.r = rng

    def operand(self, d):
        r = self.r.random()
        if r < 0.35:
            return self.r.choice(NUMBERS)
        if r < 0.62:
            return self.r.choice(VARS)
        if r < 0.70:
            return self.r.choice(OTHERS)
        if r < 0.76:
            return "o/v"
        if r < 0.86 and d < 3:
            if self.r.random() < 0.15:
                # Parens inside parens, and parens that answer unset first or only.
                return self.r.choice(["((" + self.expr(d + 1) + "))", "(() " + self.expr(d + 1) + ")",
                                      "(#(unset) " + self.expr(d + 1) + ")", "((#(unset)))", "(())"])
            return "(" + self.expr(d + 1) + ")"
        if d < 3 and self.r.random() < 0.15:
            return self.r.choice(["any [", "all [", "rejoin ["]) + self.expr(d + 1) + " " + self.expr(d + 1) + "]"
        if d < 3 and self.r.random() < 0.1:
            return self.fields(d + 1)
        if d < 3 and self.r.random() < 0.2:
            return self.many_call(d + 1)
        if d < 3:
            return self.r.choice(CALLS) + self.operand(d + 1)
        return self.r.choice(NUMBERS)

    # A call of a function of many arguments, now and then one of them unset (a literal, an empty
    # paren or k unset before), or f of such a value.
    def many_call(self, d):
        if self.r.random() < 0.2:
            return "f " + self.r.choice(["#(unset)", "()", "k", "(#(unset))"])
        name, n = self.r.choice(MANY)
        args = [self.r.choice(NUMBERS[:6] + ["none", "x"]) for _ in range(n - 1)]
        if self.r.random() < 0.5:
            args[self.r.randrange(n - 1)] = self.r.choice(["#(unset)", "()", "k", "(#(unset))"])
        return name + " " + " ".join(args) + " " + self.operand(d)

    # any and all over object fields, a field often named again by the next condition; between
    # them, now and then, a condition that changes the object, the field or the word.
    def fields(self, d):
        conds = []
        for _ in range(self.r.choice([2, 2, 3, 4])):
            if conds and self.r.random() < 0.2:
                conds.append(self.r.choice(["(o: q none)", "(q/v: x none)", "(o/v: does [3] none)", "(o/v: 1.5 none)",
                                            "(o: make o [v: 2] false)", "(set 'q o false)", "(unset 'q none)",
                                            "f none", "o/m 0"]))
                continue
            path = self.r.choice(["o/v", "o/v", "q/v", "q/v", "q/w", "o/p/q/x", "o/w"])
            r = self.r.random()
            if r < 0.25:
                conds.append(path)
            elif r < 0.75:
                conds.append(path + " " + self.r.choice(["<", ">", "=", "<>", "<=", ">="]) + " "
                             + self.r.choice(["-1", "0", "1", "2", "5", "x", "1.5"]))
            else:
                conds.append(path + " " + self.r.choice(OPS) + " " + self.operand(d))
        return self.r.choice(["any [", "all ["]) + " ".join(conds) + "]"

    # The condition of if, unless and either: mostly an expression, else a call, a paren, unset
    # or an exit where one may go.
    def condition(self, d, ex):
        if self.r.random() < 0.7:
            return self.expr(d)
        kinds = ["#(unset)", "()", "(#(unset))", self.many_call(d), "(" + self.expr(d) + ")",
                 "k", "f " + self.operand(d), self.fields(d)]
        if "break" in ex:
            kinds += ["(break)", "break"]
        if "continue" in ex:
            kinds.append("(continue)")
        return self.r.choice(kinds)

    def expr(self, d=0):
        s = self.operand(d)
        for _ in range(self.r.choice([0, 1, 1, 2, 3])):
            s += " " + self.r.choice(OPS) + " " + self.operand(d)
        return s

    def body(self, d, ex=frozenset()):
        return " ".join(self.statement(d, ex) for _ in range(self.r.choice([1, 2, 3, 4])))

    def branch(self, d, ex=frozenset()):
        # A branch of one word is answered without its block's frame when the word holds plain
        # data; k may be unset or a function by then, and f needs an argument.
        if self.r.random() < 0.3:
            return self.r.choice(VARS + ["none", "f"])
        return self.body(d, ex)

    # A conditional's block as it mostly stands, in the code; else given by a paren, which takes
    # the call's general way.
    def branch_arg(self, d, ex):
        block = "[" + self.branch(d, ex) + "]"
        r = self.r.random()
        if r < 0.05:
            # Not a block at all.
            return self.r.choice(NUMBERS + VARS + ["'w", "(x + 1)", "none"])
        return block if r < 0.9 else "(" + block + ")"

    # Mostly nothing; else an operator, which then takes the conditional's last block as its left
    # operand (the call's general way).
    def after_branches(self, d):
        return "" if self.r.random() < 0.9 else " " + self.r.choice(OPS) + " " + self.operand(d)

    # Exits go only where they have a target at run time (ex: the kinds allowed there): return
    # and exit in a function the program makes, throw in a catch, break in a loop, continue in a
    # loop that ends however often it goes on (a while's condition may stay true).
    def exit_(self, d, ex):
        kinds = []
        if "return" in ex:
            kinds += ["return " + self.expr(d), "exit"]
        if "break" in ex:
            kinds += ["break", "break/return " + self.expr(d)]
        if "continue" in ex:
            kinds.append("continue")
        if "throw" in ex:
            kinds.append("throw " + self.expr(d))
        x = self.r.choice(kinds)
        return self.r.choice([x, x, "if " + self.expr(d) + " [" + x + "]", "k: " + x, "(" + x + ")", "add 1 " + x])

    def statement(self, d=0, ex=frozenset()):
        r = self.r.random()
        if ex and self.r.random() < 0.15:
            return self.exit_(d, ex)
        if self.r.random() < 0.12:
            return self.newer(d, ex)
        if self.r.random() < 0.12:
            return self.latest_block(d, ex)
        if d < 2 and self.r.random() < 0.06:
            inner = ex | {"return"}
            spec = self.r.choice(["[a]", "[a]", "[a /local x]", "[a /local x y]"])
            return "fx: func " + spec + " [" + self.body(d + 1, inner) + "] fx " + self.expr(d)
        if d < 2 and self.r.random() < 0.04:
            return "catch [" + self.body(d + 1, ex | {"throw"}) + "]"
        if self.r.random() < 0.08:
            return self.r.choice(VARS) + ": " + self.fields(d)
        if self.r.random() < 0.15:
            return self.set_word(d, ex)
        if self.r.random() < 0.1:
            if self.r.random() < 0.15:
                # Walked by a native: each expression is taken on its own.
                return ("k: " + self.r.choice(["reduce [", "all [", "any [", "case/all ["]) + self.set_path(d) + " "
                        + self.set_path(d) + "]")
            return self.set_path(d)
        if r < 0.12:
            # x: x + 1 reads the slot found for its set-word.
            v = self.r.choice(VARS + ["o/v"])
            return v + ": " + v + " " + self.r.choice(OPS) + " " + self.operand(d)
        if r < 0.40:
            return " ".join(v + ":" for v in self.r.sample(VARS, self.r.choice([1, 1, 1, 2]))) + " " + self.expr(d)
        if r < 0.44:
            return self.r.choice(VARS) + ": " + self.r.choice(["#(unset)", "(#(unset))", "#(none)"])
        if r < 0.52:
            return self.expr(d)
        if r < 0.58 and d < 2:
            return (self.r.choice(["if ", "if ", "unless "]) + self.condition(d, ex) + " " + self.branch_arg(d + 1, ex)
                    + self.after_branches(d))
        if r < 0.63 and d < 2:
            return ("either " + self.condition(d, ex) + " " + self.branch_arg(d + 1, ex) + " " + self.branch_arg(d + 1, ex)
                    + self.after_branches(d))
        if r < 0.68 and d < 2:
            return "loop " + self.r.choice(["0", "1", "2", "3"]) + " [" + self.body(d + 1, ex | {"break", "continue"}) + "]"
        if r < 0.73:
            return self.r.choice(REDEFINITIONS)
        if r < 0.81:
            return self.r.choice(CODE_CHANGES)
        if r < 0.85 and d < 2:
            inner = (ex - {"continue"}) | {"break"}
            return "while [" + self.expr(d) + self.r.choice(["", " k < 3"]) + "] [" + self.body(d + 1, inner) + " break]"
        if r < 0.92:
            return "o/v: " + self.expr(d)
        return "k: " + self.expr(d)

    # A set-word whose value starts with a call or a word's plain value: chains of set-words, the
    # stored word read in its own value, a call of a function, native, action or conditional with
    # operators after it, calls that change the stored word or the context, exits from inside the
    # value and set-words through paths.
    def set_word(self, d, ex):
        target = self.r.choice(VARS + ["o/v", "o/v", "o/p/q/x", "q/w"])
        if self.r.random() < 0.3:
            target = " ".join(v + ":" for v in self.r.sample(VARS, self.r.choice([1, 2, 3])))[:-1]
        firsts = ["f " + self.operand(d), "g/r " + self.operand(d) + " " + self.operand(d),
                  "add " + self.operand(d) + " " + self.operand(d), "negate " + self.operand(d),
                  "to integer! " + self.operand(d), "sx " + self.operand(d), "ux " + self.operand(d),
                  "rx " + self.operand(d), "gw " + self.operand(d), "o/m " + self.operand(d),
                  "h " + self.r.choice(VARS), "get 'x", "x", "y", "k", "o/v", "first sb", "length? sb",
                  self.r.choice(MANY)[0] + " 1 2 3 4 5 6 7 8"]
        if d < 2:
            firsts += ["if " + self.condition(d, ex) + " [" + self.expr(d + 1) + "]",
                       "either " + self.condition(d, ex) + " [" + self.expr(d + 1) + "] [" + self.expr(d + 1) + "]",
                       "unless " + self.condition(d, ex) + " [" + self.expr(d + 1) + "]"]
        if ex:
            x = self.exit_(d, ex)
            firsts += [x, "f " + x, "add 1 (" + x + ")"]
        value = self.r.choice(firsts)
        for _ in range(self.r.choice([0, 0, 1, 1, 2])):
            value += " " + self.r.choice(OPS) + " " + self.operand(d)
        if self.r.random() < 0.2:
            # The stored word read in its own value: x: x + f y.
            word = target.split(":")[0].split()[0] if ":" in target else target
            value = word + " " + self.r.choice(OPS) + " " + value
        if self.r.random() < 0.05:
            # A set-word at the end of its block.
            return target + ":"
        return target + ": " + value

    # A set-path statement reading a field in its value: the field it stores to (p/x: p/x + 1),
    # the same field of another object or of the same one by another word, another spelling of
    # the field, a nested field, a block's cell, in chains with set-words and other set-paths;
    # or a change between them: a word rebound, a field given another kind of value or unset, an
    # object given a change handler.
    def set_path(self, d):
        heads = ["p1", "p2", "p3", "P1", "p1", "p2"]
        fields = ["x", "x", "x", "X", "y", "s", "fn", "n", "u", "c", "w"]
        r = self.r.random()
        if r < 0.2:
            return self.r.choice([
                "p2: p1", "p2: p3", "p2: make p1 []", "p1: make object! [x: 5 y: 6]", "p1: p3", "p3: p1",
                "p1/c: p3", "p3/c: make object! [x: 0]", 'p1/x: "s"', "p1/x: does [1]", "p1/x: func [a] [a]",
                "unset in p1 'x", "unset in p2 'y", "p1/x: none", "p2/y: 1.5", "p1/x: 'w", "p3/x: p1",
                "p2: make object! [x: 1 on-change*: func [w o n] [k: k + 1]]",
                "p1: make p1 [on-change*: func [w o n] [set 'z n]]", "p1: [x 1 y 2]", "p1: make map! [x 1]",
                "bk: [1 2]", "bk: none", "bk: p1", "p2: bk", "p1/c/x: none", "p1/c: none",
            ])
        if r < 0.35:
            # A block's cell by an integer step.
            i = self.r.choice(["1", "2", "2", "3", "4", "9"])
            j = self.r.choice([i, i, "1", "2"])
            return "bk/" + i + ": bk/" + j + " " + self.r.choice(OPS) + " " + self.operand(d)
        if r < 0.45:
            # A nested field: three steps.
            h = self.r.choice(heads)
            return (h + "/c/x: " + self.r.choice([h, h, "p1", "p3"]) + "/c/x " + self.r.choice(OPS) + " "
                    + self.operand(d))
        h = self.r.choice(heads)
        f = self.r.choice(fields)
        read_h = h if self.r.random() < 0.6 else self.r.choice(heads)
        read_f = f if self.r.random() < 0.7 else self.r.choice(fields)
        value = read_h + "/" + read_f
        for _ in range(self.r.choice([0, 1, 1, 1, 2])):
            value += " " + self.r.choice(OPS) + " " + self.operand(d)
        target = h + "/" + f + ":"
        r = self.r.random()
        if r < 0.15:
            target = self.r.choice(VARS) + ": " + target
        elif r < 0.3:
            target += " " + self.r.choice(VARS) + ":"
        elif r < 0.4:
            target += " " + self.r.choice(heads) + "/" + self.r.choice(fields) + ":"
        return target + " " + value

    # The shapes this round's shortcuts take: sort with a prepared comparison, a map's remembered
    # lookup for the put after a select, case run checked, errors caught by try and attempt inside
    # reduce, compose, parse actions and object bodies.
    def newer(self, d, ex):
        r = self.r.random()
        key = self.r.choice(KEYS)
        if r < 0.2:
            cmp = self.r.choice(COMPARES)
            if ex and self.r.random() < 0.3:
                cmp = self.exit_(d, ex) + " " + cmp
            target = self.r.choice(["copy sb", "sb", "copy [5 4 3 2 1]", "[1]"])
            return self.r.choice(["", "k: ", "try ", "attempt "]) + "sort/compare " + target + " func [a b] [" + cmp + "]"
        if r < 0.45:
            return self.r.choice([
                "select mp " + key, "put mp " + key + " " + self.operand(d),
                "k: select mp " + key + " put mp " + key + " " + self.operand(d),
                "remove/key mp " + key, "append mk " + self.r.choice(['"b"', '"x"']),
                "uppercase mk", "lowercase mk", "mk: " + self.r.choice(['"a"', '"A"', '"bb"']),
                "put mp " + key + " none", "k: length? mp", "k: select/case mp " + key,
                "loop 20 [put mp k: k + 1 k]",
            ])
        body = self.expr(d) if d >= 2 else self.body(d + 1, ex)
        wrap = self.r.choice(["try [", "attempt [", "k: try [", "k: attempt ["])
        inner = self.r.choice([
            "case [" + self.expr(d) + " [" + body + "] true [" + self.expr(d) + "]]",
            "case/all [" + self.expr(d) + " [" + body + "] " + self.expr(d) + " [" + self.expr(d) + "]]",
            "reduce [" + self.expr(d) + " (" + self.expr(d) + ")]",
            "compose [a (" + self.expr(d) + ") [(" + self.expr(d) + ")]]",
            "compose/deep [[(" + self.expr(d) + ")]]",
            'parse [1 2] [integer! (' + body + ') integer!]',
            "make object! [v: " + self.expr(d) + " w: " + self.expr(d) + "]",
            "repend copy [] [" + self.expr(d) + "]",
            "context [v: " + self.expr(d) + "]",
        ])
        return wrap + inner + "]"

    # A condition a block's conditional may answer in place: an operator on words and numbers, a
    # type predicate, any or all over object fields, a word's value (rebound now and then).
    def pure_condition(self, d):
        return self.r.choice([
            self.r.choice(VARS) + " " + self.r.choice(["<", ">", "=", "<>", "<=", ">="]) + " "
            + self.r.choice(NUMBERS[:6] + VARS),
            self.r.choice(["integer? ", "none? ", "block? ", "not integer? "]) + self.r.choice(VARS + ["o/v", "ob/s"]),
            self.r.choice(VARS + ["none", "true", "ob/s", "o/v"]),
            self.r.choice(["any [", "all ["]) + " ".join(self.r.choice(["o/v", "q/v", "q/w", "ob/n", "ob/s", "ow/n",
                                                                      "o/v > 1", "ob/n < 2", "x = 1", "none", "k"])
                                                     for _ in range(self.r.choice([1, 2, 3]))) + "]",
            self.expr(d),
        ])

    # A statement a block's shortcut takes as pure: a store of a word's or a field's operator.
    def pure_statement(self):
        v = self.r.choice(VARS + ["ob/n", "o/v", "ow/n"])
        return self.r.choice([
            v + ": " + self.r.choice(VARS + NUMBERS[:6]) + " " + self.r.choice(["+", "-", "*"]) + " "
            + self.r.choice(VARS + NUMBERS[:6]),
            self.r.choice(VARS) + ": " + self.r.choice(NUMBERS[:6] + ['"a"', "none", "o/v", "ob/n", "ob/s"]),
            self.r.choice(VARS) + " + 1",
        ])

    # A conditional's branch: a plain value, code, an empty block, an exit, or no block at all.
    def pure_branch(self, d, ex):
        kinds = ["[" + self.r.choice(NUMBERS[:6] + VARS + ['"s"', "none", "'w", "[1 2]", "o/v", "ob/n"]) + "]",
                 "[]", "[" + self.pure_statement() + "]", "[" + self.pure_statement() + " " + self.pure_statement() + "]",
                 "[" + self.statement(d + 1, ex) + "]"]
        if ex:
            kinds.append("[" + self.exit_(d, ex) + "]")
        if self.r.random() < 0.05:
            return self.r.choice(["x", "1", "'w", "none", '"s"'])
        return self.r.choice(kinds)

    # Between runs of a block, a word the conditionals read rebound: to a function, another
    # native or data. (`<` is rebound by set: `<:` would start a tag running to the next `>`,
    # which may swallow a loop's break.)
    def rebind(self):
        return self.r.choice([
            "integer?: :none?", "integer?: func [v] [true]", "none?: :integer?", "x: :add", "k: :integer?",
            "any: :all", "all: func [b] [none]", "set '< :>", "set '< func [a b] [false]", "k: does [1]",
            "x: func [] [2]", "y: :f", "if: :unless", "either: func [c a b] [do a]", "integer?: 1",
        ])

    # A set-word into an object's field: a method's, make's spec, a block bound to the object;
    # the handler replaced, broken or there from the start.
    def field_store(self, d):
        obj = self.r.choice(["ob", "ob", "ow"])
        e = self.r.choice(["1", "x", "x + 1", "n + 1", "s", "self/n", "k", "#(unset)", "none", "n * 2.5"])
        return self.r.choice([
            obj + "/bump " + self.r.choice(NUMBERS[:6] + VARS),
            "ob/set-both " + self.r.choice(NUMBERS[:6] + VARS),
            "do bind [n: " + e + " s: n] " + obj,
            "loop 2 bind [n: " + e + " if n > 2 [s: n] self/t: n] " + obj,
            "k: make " + obj + " [n: " + e + " s: n + 1]",
            obj + ": make " + obj + " [n: " + e + "]",
            "k: make object! [a: 1 on-change*: func [w o n] [x: x + 1] a: " + e + "]",
            "k: make object! [a: " + e + " b: a self/a: 2]",
            "ow/on-change*: func [w o n] [k: k + 1]", "ow/on-change*: none", "ow/on-change*: :f",
            "ob: make ob [on-change*: func [w o n] [y: y + 1]]", "ow: ob", "ob: make object! [n: 1 s: 2]",
            "ob/n: " + self.r.choice(VARS + ["none", '"t"']),
        ])

    # rejoin of literals, words holding operators or unset, parens that rebind an operator word.
    def rejoin_(self, d):
        items = []
        for _ in range(self.r.choice([1, 2, 3, 4, 5])):
            items.append(self.r.choice(['"a"', "1", "2.5", "#x", "<t>", "[1 2]", "x", "k", "op2", "+", "op2 2",
                                        "+ 1", "(op2: make op! :add 1)", "(op2: 7)", "(unset 'k 2)", "(k: 3)",
                                        "('+)", "o/v", "none", "#(unset)", "%f", "'w"]))
        if self.r.random() < 0.2:
            items.append(self.r.choice(["op2", "+", "k"]))
        target = self.r.choice(["k: ", "y: ", ""])
        if target == "k: " and items.count("k") > 1:
            # k: rejoin [k k] in a loop doubles k a pass: 30 passes of it fill the memory.
            first = items.index("k")
            items = items[:first + 1] + ['"a"' if i == "k" else i for i in items[first + 1:]]
        return target + "rejoin [" + " ".join(items) + "]"

    # The shapes of the latest shortcuts: blocks of leading pure statements, a conditional on a
    # pure condition and pure statements after it; set-words into object fields; rejoin.
    def latest(self, d, ex):
        r = self.r.random()
        if r < 0.2:
            return self.field_store(d)
        if r < 0.35:
            return self.rejoin_(d)
        if r < 0.45:
            return self.rebind()
        stmts = [self.pure_statement() for _ in range(self.r.choice([0, 1, 1, 2, 3]))]
        for _ in range(self.r.choice([1, 1, 2])):
            kind = self.r.choice(["if ", "if ", "unless ", "either "])
            c = kind + self.pure_condition(d) + " " + self.pure_branch(d, ex)
            if kind == "either ":
                c += " " + self.pure_branch(d, ex)
            stmts.append(c)
        stmts += [self.pure_statement() for _ in range(self.r.choice([0, 1, 2]))]
        if self.r.random() < 0.15:
            stmts.insert(self.r.randrange(len(stmts) + 1), self.rebind())
        if self.r.random() < 0.15:
            stmts.insert(self.r.randrange(len(stmts) + 1), self.field_store(d))
        return " ".join(stmts)

    def latest_block(self, d, ex):
        if d >= 2:
            return self.latest(d, ex)
        r = self.r.random()
        if r < 0.15:
            return self.latest(d, ex)
        if r < 0.3:
            return "fx: func [a] [" + self.latest(d + 1, ex | {"return"}) + "] fx 1"
        if r < 0.4:
            return "do [" + self.latest(d + 1, ex) + "]"
        # Bounded by a counter that nothing redefined can reach.
        inner = ex | {"break", "continue"}
        return self.r.choice([
            "loop " + self.r.choice(["1", "2", "3"]) + " [",
            "foreach i [1 2] [",
            "while [_lt (guard: _add guard 1) 4] [",
        ]) + self.latest(d + 1, inner) + self.r.choice(["", "", " " + self.rebind()]) + "]"

    def program(self):
        top = self.r.random()
        if top < 0.6:
            return "b: [" + self.body(1, frozenset({"break", "continue"})) + "] loop " + self.r.choice(["1", "2", "3"]) + " b"
        if top < 0.8:
            # Bounded by a counter that nothing redefined can reach.
            body = self.body(1, frozenset({"break", "continue"}))
            return "b: [" + body + "] while [all [x < 10 _lt (guard: _add guard 1) 50]] b"
        return self.body(0)


def main():
    seed = int(os.environ.get("KEL_SEED", random.randrange(1 << 30)))
    print(f"seed {seed}")
    rng = random.Random(seed)
    gen = Gen(rng)
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for batch in range(BATCHES):
            programs = [gen.program() for _ in range(PER_BATCH)]
            lines = [PRELUDE, "programs: ["]
            lines += ["{" + p + "}" for p in programs]
            lines.append("]")
            lines.append('n: 0 foreach p programs [n: n + 1 check n p] print "done"')
            path = os.path.join(tmp, f"batch{batch}.kel")
            with open(path, "w") as f:
                f.write("\n".join(lines) + "\n")
            run = subprocess.run([KEL, path], capture_output=True, text=True, timeout=600)
            out = run.stdout + run.stderr
            if run.returncode != 0 or not out.rstrip().endswith("done") or "DIFF" in out:
                failures += 1
                print(f"batch {batch} (exit {run.returncode}):")
                print(out[-4000:])
    if failures:
        print(f"FAILED with seed {seed}")
        sys.exit(1)
    print(f"{BATCHES * PER_BATCH} programs agree")


if __name__ == "__main__":
    main()
