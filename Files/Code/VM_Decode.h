// The decoded form of a code buffer: one entry per instruction, found by the
// instruction's byte offset / 4 and laid out in the order the code goes on
// through them, made once when code first runs unwatched.
// An entry either runs its one instruction as the word loop does, or stands
// for a common run of instructions (a local or argument register with a
// constant, a compare and branch, a store into a local, an array element at a
// local index) with its operands resolved. A fused entry whose operands are not
// of the kinds its fast path takes runs its first instruction alone, so every
// shape gives what its instructions give one by one.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Locals.h"

// Entry kinds. The arithmetic kinds come in the order of VMDecodedArith, the
// compare-and-branch kinds in the order of VMDecodedCompare.
enum VMDecodedArith : uint8_t { DA_ADD, DA_SUB, DA_MUL, DA_DIV, DA_MOD, DA_COUNT };
// "div" by a whole constant other than 0: only in the arith field of the
// entries that apply it by that field (DK_OP_CONST_STORE, DK_TOP_CONST_OP,
// DK_TOP_CONST_OP_POP), never a kind of its own.
constexpr uint8_t DA_QUOTIENT = DA_COUNT;
enum VMDecodedCompare : uint8_t { DC_SLT, DC_SLE, DC_SEQ, DC_SNE, DC_SGE, DC_SGT, DC_COUNT };
enum VMDecodedKind : uint16_t {
    DK_WORD,        // the instruction alone
    DK_PUSH,        // push.v of a source
    DK_INDEX_PUSH,  // push.v local I; conv.v.i; push.v local.A[]
    DK_INDEX_POP,   // push.v local I; conv.v.i; pop.v.v local.A[]
    // source; push.i C; OP.i.v -> a ".v" on the stack
    DK_OP_CONST,
    // the same and pop.v.v into a whole local
    DK_OP_CONST_POP = DK_OP_CONST + DA_COUNT,
    // OP.v.v; pop.v.v into a whole local
    DK_VV_OP_POP = DK_OP_CONST_POP + DA_COUNT,
    // source; push.i C; CMP.i.v; bt or bf
    DK_COMPARE_BRANCH = DK_VV_OP_POP + DA_COUNT,
    // push.v local A; source; push.i C; OP1.i.v; OP.v.v; pop.v.v local D
    // (D = A OP (source OP1 C), "s += i mod 7"); OP by the kind, OP1 in arith
    DK_ACCUMULATE = DK_COMPARE_BRANCH + DC_COUNT,
    // A loop's step and test: an OP_CONST_POP (OP in arith), then a
    // COMPARE_BRANCH or SOURCES_COMPARE_BRANCH right after it or where a "b"
    // after it goes (link)
    DK_LOOP = DK_ACCUMULATE + DA_COUNT,
    DK_CALL_SCRIPT,  // call.i of a script (id: the script's index, dest: the argument count)
    DK_RETURN,       // ret.v
    DK_PUSH_RETURN,  // DK_PUSH; ret.v
    DK_VV_OP,        // OP.v.v (arith: OP) -> a ".v" on the stack
    DK_VV_OP_RETURN, // DK_VV_OP; ret.v
    // DK_OP_CONST (OP by the kind), then the DK_INDEX_POP at link storing it
    DK_CONST_INTO_ELEMENT,
    // push.v local A (or a register); DK_INDEX_PUSH at link; OP.v.v;
    // pop.v.v local D (D = A OP R[I], "sum += a[i]"), OP by the kind
    DK_ELEMENT_ACCUMULATE = DK_CONST_INTO_ELEMENT + DA_COUNT,
    // Operations of sources and constants in any order, a source being what
    // DK_PUSH pushes: source; source2; OP.v.v (arith: OP) -> a ".v" on the stack
    DK_SOURCES_OP = DK_ELEMENT_ACCUMULATE + DA_COUNT,
    DK_SOURCES_OP_POP,          // the same and pop.v.v into a whole local or instance variable (dest)
    DK_SOURCES_COMPARE_BRANCH,  // source; source2; CMP.v.v (arith: VMDecodedCompare); bt or bf
    DK_TOP_SOURCE_OP,           // (a ".v" on the stack); source; OP.v.v -> a ".v"
    DK_TOP_SOURCE_OP_POP,       // the same and pop.v.v into a whole local or instance variable
    DK_TOP_CONST_OP,            // (a ".v" on the stack); push.i C; OP.i.v -> a ".v"
    DK_TOP_CONST_COMPARE_BRANCH,  // (a ".v" on the stack); push.i C; CMP.i.v; bt or bf
    DK_TOP_CONST_OP_POP,  // DK_TOP_CONST_OP and pop.v.v into a whole local or instance variable
    DK_OP_CONST_STORE,    // source; push.i C; OP.i.v; pop.v.v into an instance's own variable
    // A DK_OP_CONST (OP in arith) whose value the DK_TOP_CONST_COMPARE_BRANCH
    // at link compares at once ("if (x mod 3 == 0)")
    DK_OP_CONST_COMPARE,
    // push.e T (self, other, or a name without a target); source; conv.v.i;
    // push.v or pop.v.v of the instance's array dest (destSource by T) at
    // that index
    DK_TARGET_INDEX_PUSH,
    DK_TARGET_INDEX_POP,
    // push.e T; an index term; [push.i or push.e M; mul.i.i; an index term;
    // add.i.i]; push.v or pop.v.v of the target's array dest (destSource by
    // T: -1, -2, -6, or -7 for a local) at that index. An index term is a source, or a
    // source with push.i or push.e K and add.i.v or sub.i.v, then conv.v.i:
    // the first (source, id, addend), the second (source2, id2, addend2), M
    // the constant; DF_TWO_INDICES when the second is there ("a[i - 1, j]",
    // "a[i + 1]"). A single term may instead be a source, push.i or push.e
    // K and mod.i.v, then conv.v.i ("a[i mod 4]": remainder set, K the
    // constant). A text element is pushed as a held copy, as push.v makes it.
    DK_ELEMENT_AT_PUSH,
    DK_ELEMENT_AT_POP,
    DK_TOP_INT_CONST_OP,  // (a ".v" on the stack); conv.v.i; push.i or push.e C; OP.i.i (add, sub, mul)
    DK_TOP_INT_OP,        // (an ".i", a ".v" on the stack); conv.v.i; OP.i.i (add, sub, mul) of the two
    DK_CONST_STORE,  // push.i or push.e C; pop.v.i into a whole local or instance variable
    DK_TRUTH_BRANCH,  // (a ".v" on the stack); conv.v.b; bt or bf (word: the conversion's)
    DK_PUSH_CONST,     // push.i or push.e C; conv.i.v -> C as a ".v" real
    DK_SOURCE_INT,     // source; conv.v.i -> an ".i" (an index)
    DK_SOURCE_INT_OP,  // source; conv.v.i; OP.i.i (arith: add, sub, mul) with the ".i" under it
    DK_INT_CONST_OP,   // (an ".i" on the stack); push.i or push.e C; OP.i.i (add, sub, mul)
    // The last arguments pushed (source2 of them, none for a call alone:
    // push.v of whole locals, and constants made values), then call.i of a
    // built-in (id2) with dest arguments. The locals' numbers and texts are
    // lent to the call, not copied (the built-in only reads them, and nothing
    // it runs can reach the caller's locals). The built-in reads its
    // arguments where they lie on the stack, and the loop goes on at the next
    // entry unless the call stopped the run or changed what runs.
    DK_CALL_BUILTIN,
    // A case of a switch: dup.v 0; push.i, push.e or push.s C;
    // seq; bt (constant, or id the text's index with source2 set). Runs the
    // cases that follow it (its nextOp while that is a case) on the value
    // in one go, and goes on where the first that holds branches to, or after
    // the last.
    DK_CASE,
    // push.i or push.e C; add.i.i or sub.i.i (arith); dup.i 0; conv.i.b; bt
    // or bf: a count on the stack stepped and tested ("repeat")
    DK_COUNT_BRANCH,
    DK_JUMP,  // b
    // source; source2; push.i or push.e C; OP.i.v (arith); CMP.v.v (compare);
    // bt or bf: a source compared with another and a constant ("i < n - 1")
    DK_SOURCE_COMPARE_OP_CONST,
    // b to a popz.v (the end of a switch its cases leave by): the jump, and
    // the value dropped, going on after the popz.v
    DK_JUMP_DROP,
    // pop.v.v local D; push.v local D: the value stored into a whole local
    // and read back at once ("x = ...; switch (x)")
    DK_POP_PUSH,
    DK_DROP,  // popz.v: the value on top dropped (a switch's end reached after its last case)
    // push.i or push.e C; source; OP.v.i (arith: add, sub, mul, div, mod):
    // the constant on the left ("2 * x", "1 - x") -> a ".v" on the stack
    DK_CONST_SOURCE_OP,
    // Comparisons whose ".b" stays on the stack (the conditions of "&&" and
    // "||", a truth stored), the comparison in arith (VMDecodedCompare):
    DK_SOURCE_CONST_COMPARE,  // source; push.i or push.e C; CMP.i.v
    DK_TOP_CONST_COMPARE,     // (a ".v" on the stack); push.i or push.e C; CMP.i.v
    DK_SOURCES_COMPARE,       // source; source2; CMP.v.v
    // and.b.b, or.b.b or xor.b.b (arith: 0, 1, 2 in that order); bt or bf
    DK_TRUTH_PAIR_BRANCH,
    // push.i or push.e C, then the DK_TARGET_INDEX_POP or DK_ELEMENT_AT_POP
    // at link storing that ".i" ("a[i] = 0")
    DK_WHOLE_INTO_ELEMENT,
    // A DK_LOOP whose step is a DK_SOURCES_OP_POP of add, sub or mul stored
    // into its first source ("j += i"): the step by source2
    DK_SOURCE_LOOP,
    // (a ".v" on the stack); source; CMP.v.v (arith: VMDecodedCompare); bt or
    // bf: a value made compared with a variable ("if (a[j] <= key)")
    DK_TOP_SOURCE_COMPARE_BRANCH,
    // An element read, changed and stored back where it was ("a[i] += 1",
    // "px[i] += vx[i]"): a DK_INDEX_PUSH, DK_TARGET_INDEX_PUSH or
    // DK_ELEMENT_AT_PUSH (whose place fields it keeps); at link a
    // DK_TOP_CONST_OP, a DK_TOP_SOURCE_OP, or an element read of any of those
    // kinds and a DK_VV_OP after it (arith its operation); then the pop of
    // the read's kind (DK_INDEX_POP, ...) of a ".v" into the same element.
    // The element is found once.
    DK_ELEMENT_UPDATE,
    // The end of the code: the entry after the last, and after it the one
    // the branches to the end lead to
    DK_END,
    // An entry the layout puts after one whose next entry lies elsewhere
    // (VMDecoded::entries): it goes on there.
    DK_GO_ON,
    // Labels only, never an entry's kind: the body of a one-statement loop (a
    // DK_CONST_INTO_ELEMENT, DK_ACCUMULATE, DK_ELEMENT_ACCUMULATE, or
    // DK_SOURCES_OP_POP into a local by add, sub or mul, whose next entry is
    // a DK_LOOP that goes on at the body) keeps its kind and runs by one of
    // these (the DK_SOURCES_OP_POP by DK_TIGHT_ACCUMULATE).
    DK_TIGHT_ELEMENT,
    DK_TIGHT_ACCUMULATE,
    DK_TIGHT_ELEMENT_ACCUMULATE,
    // A DK_SOURCES_OP whose next entry is a DK_TOP_SOURCE_OP_POP runs the two
    // at once ("k = i * j + r") by this one.
    DK_SOURCES_THEN_POP,
    // A DK_LOOP or DK_SOURCE_LOOP whose test is a DK_SOURCES_COMPARE_BRANCH
    // (DF_TEST_SOURCES) runs by one of these.
    DK_LOOP_TO_SOURCE,
    DK_SOURCE_LOOP_TO_SOURCE,
    // A DK_CASE at the head of a run that holds its cases' texts (caseTexts)
    // runs by this one.
    DK_CASE_TEXTS,
    // The operations of two operands (DK_SOURCES_OP, DK_SOURCES_OP_POP,
    // DK_TOP_SOURCE_OP, DK_TOP_SOURCE_OP_POP, DK_CONST_SOURCE_OP) of add,
    // sub, mul or div run by one of these, by their arith: the path knows its
    // operation instead of asking. The same of a DK_SOURCES_THEN_POP whose
    // two operations are add, sub or mul, by 3 * the first's arith + the second's.
    DK_SOURCES_OP_BY,
    DK_SOURCES_OP_POP_BY = DK_SOURCES_OP_BY + DA_MOD,
    DK_TOP_SOURCE_OP_BY = DK_SOURCES_OP_POP_BY + DA_MOD,
    DK_TOP_SOURCE_OP_POP_BY = DK_TOP_SOURCE_OP_BY + DA_MOD,
    DK_CONST_SOURCE_OP_BY = DK_TOP_SOURCE_OP_POP_BY + DA_MOD,
    DK_SOURCES_THEN_POP_BY = DK_CONST_SOURCE_OP_BY + DA_MOD,
    // A DK_LOOP that adds to its local in place ("i += 1"), tested against a
    // constant or (DF_TEST_SOURCES) a source, runs by one of these.
    DK_LOOP_ADD = DK_SOURCES_THEN_POP_BY + 9,
    DK_LOOP_TO_SOURCE_ADD,
    // A DK_OP_CONST_COMPARE of mod by a whole constant ("x mod 2 == 0"), and
    // a DK_OP_CONST_STORE of div by one (inverse not 0), run by these.
    DK_OP_CONST_COMPARE_REMAINDER,
    DK_OP_CONST_STORE_QUOTIENT,
    // A DK_WHOLE_INTO_ELEMENT of one index term (a local) whose next entry is
    // a DK_LOOP or DK_SOURCE_LOOP of locals stored where read, tested against
    // a constant or a local, that goes on at the body: runs by rounds
    // (loopOp the step).
    DK_TIGHT_WHOLE_ELEMENT,
    // A comparison kept as a value (DK_SOURCE_CONST_COMPARE,
    // DK_TOP_CONST_COMPARE, DK_SOURCES_COMPARE) whose next entry is the
    // DK_TRUTH_PAIR_BRANCH that joins it to the truth under it and branches
    // ("if (a && x < 4)") runs the two by one of these: its truth goes
    // straight into the join instead of onto the stack.
    DK_SOURCE_CONST_COMPARE_JOINED_BRANCH,
    DK_TOP_CONST_COMPARE_JOINED_BRANCH,
    DK_SOURCES_COMPARE_JOINED_BRANCH,
    // The same whose next entry is an and.b.b, or.b.b or xor.b.b alone (a
    // condition of three or more, "a && b && c", before its last): the
    // join's truth takes the place of the one under.
    DK_SOURCE_CONST_COMPARE_JOINED,
    DK_TOP_CONST_COMPARE_JOINED,
    DK_SOURCES_COMPARE_JOINED,
    // A DK_CALL_BUILTIN of a row that had a quick form for the call's number
    // of arguments when the code was decoded (BuiltinFunctionEntry::quick):
    // answered by that form while the row stands and it answers, else run
    // as a DK_CALL_BUILTIN.
    DK_CALL_QUICK,
    DK_COUNT,
};

// Where a fused shape's first value comes from.
enum VMDecodedSource : uint8_t {
    DS_LOCAL,     // a whole local: push.v local.x
    DS_ARGUMENT,  // push.v self.argumentN (or other.) of the register built-ins
    // An instance's own variable (not a built-in), whole, that exists already:
    DS_SELF,      // push.v self.x
    DS_OTHER,     // push.v other.x
    DS_DECLARED,  // push.v x where x is no local: self's unless "globalvar" declares it
};

enum VMDecodedFlags : uint8_t {
    DF_DEST_IS_SOURCE = 1,  // the local written is the (local) source: stored where it was read
    DF_TEST_READS_DEST = 2,  // DK_LOOP: the test's source is the local the step wrote
    DF_INDEX_IS_SOURCE = 4,  // DK_CONST_INTO_ELEMENT: the index is the local the value came from
    DF_OPERAND_SAME_PLACE = 4,  // DK_ELEMENT_UPDATE: the element read as the operand is at the same index
    DF_TIGHT_LOOP = 8,       // the body of a one-statement loop: loopOp is its DK_LOOP
    DF_DROP_RESULT = 16,     // DK_CALL_BUILTIN: a popz.v after the call drops its result
    DF_TWO_INDICES = 32,     // DK_ELEMENT_AT_*: a row and a column
    // DK_ELEMENT_AT_PUSH: the DK_VV_OP at link (add, sub or mul: arith) takes
    // the element and the value under it at once
    DF_THEN_OPERATE = 64,
    // DK_LOOP, DK_SOURCE_LOOP: the test is a DK_SOURCES_COMPARE_BRANCH (a source against
    // another, "i < n"), not a COMPARE_BRANCH against a constant
    DF_TEST_SOURCES = 128,
};

class CCode;
class CVariableList;
struct VMDecoded;
struct VMLocalTable;

// Where an entry last found an instance's own variable in the instance's
// variable list, and the list's stamp then: good while that list has that
// stamp and, for a name without a target, no name was declared global since.
// A stamp names one list in one state (a list is made with a stamp of its
// own and takes a new one whenever it loses a variable), so the one compare
// tells both that the instance is the one kept and that the place still
// holds its variable. Another instance at the same entry finds its own and
// is kept instead, until the entry has missed often enough to show that it
// meets instance after instance (code run for each one, a with): from then
// on it keeps none (stamp 0, which no list has) and looks each one up.
struct VMInstanceCache {
    ScriptValue* value;
    uint64_t stamp;
    uint32_t declared;  // Variable_DeclaredGeneration then
    uint32_t misses;
};
constexpr uint32_t VMInstanceCacheMisses = 32;
enum VMCacheSlot : uint8_t { VC_SOURCE, VC_SOURCE2, VC_DEST, VC_COUNT };

// An argument a DK_CALL_BUILTIN or DK_CALL_QUICK entry lends the call itself:
// a whole local, or a constant.
struct VMCallArgument {
    int32_t local;        // the local's id; -1 for the constant
    int32_t slot;         // the local's slot in the code's numbering, -1 when it has none
    ScriptValue constant;  // a real, as a quick form reads it
};

struct VMDecodedOp {
    uint16_t kind;
    uint8_t source;        // VMDecodedSource
    uint8_t branchIfTrue;  // bt (1) or bf (0)
    uint8_t source2;       // the second source (DK_ACCUMULATE, DK_SOURCES_*)
    uint8_t arith;         // the inner or step operation (DK_ACCUMULATE, DK_LOOP)
    uint8_t jumps;         // DK_LOOP: a "b" stands between step and test
    uint8_t flags;         // VMDecodedFlags
    uint8_t compare;       // DK_SOURCE_COMPARE_OP_CONST: the comparison (VMDecodedCompare)
    uint8_t remainder;     // DK_ELEMENT_AT_* of one index: the index is the source mod the constant
    // DK_ELEMENT_AT_POP, DK_TARGET_INDEX_POP: the value stored is an ".i"
    // (pop.v.i, a whole-number constant stored), not a ".v"
    uint8_t storesInt;
    // DK_PUSH, DK_INDEX_PUSH, DK_TARGET_INDEX_PUSH, DK_ELEMENT_AT_PUSH: the
    // entry at next is a pop.v.v into a whole local (its dest), which a
    // number read takes at once ("x = y", "x = a[i]")
    uint8_t storesLocal;
    uint32_t word;         // the first instruction's word
    // The last instruction's word. The run keeps it (whether the code leaves a
    // value) only where it leaves the entries: the end entry reached by going
    // on from the last instruction holds that one's word, the end entry the
    // branches to the end lead to a "b".
    uint32_t lastWord;
    int32_t next;          // the byte offset after the shape
    int32_t wordNext;      // the byte offset after the first instruction
    int32_t target;        // the branch's target offset
    int32_t id;            // the source local's id or the register's number
    int32_t id2;           // the second source's
    int32_t dest;          // the local written, or the array local
    // The slots of id, id2 and dest in the code's numbering of its locals (-1
    // for none: not a local, an id the numbering lacks, or a slot from
    // VMEntrySlots on).
    int32_t slot;
    int32_t slot2;
    int32_t destSlot;
    int32_t link;          // DK_LOOP: the offset of the test's entry
    int32_t jumpEnd;       // DK_LOOP: the offset after the "b"
    int32_t addend;        // DK_ELEMENT_AT_*: added to the first index term's source (K or -K)
    int32_t addend2;       // the same of the second
    // An entry ending in a comparison and its "bt" or "bf": the regions of the
    // difference (VM_ToleranceRegion) in which the branch goes to its target;
    // one whose comparison's truth is pushed: those in which it holds.
    uint16_t taken;
    // |C| is 2^shift, or shift is -1; read only where inverse is not 0.
    int8_t shift;
    double constant;       // C
    double inverse;        // 1 / |C| for a whole C of 1 to 65535 (either sign), else 0
    // The entries at next, target and link. The loop goes on to the next
    // entry by its place (VMDecoded::entries); nextOp is read where an
    // entry's next one is looked at, or where it stands elsewhere.
    const VMDecodedOp* nextOp;
    const VMDecodedOp* targetOp;
    const VMDecodedOp* linkOp;
    int32_t at;            // this instruction's byte offset
    int32_t destSource;    // where a *_POP or *_STORE entry stores: a VMDecodedSource
    void* label;           // where the loop runs the kind
    // Where the loop runs the kind when the entry before it leaves the real
    // it made under the stack's top instead of pushing it (the kinds that
    // read their value off the top at once); null for the others.
    void* valueLabel;
    // DK_CALL_SCRIPT: the callee's code, bytecode and decoded form at the last
    // call, taken again only when the script's code or its form has changed;
    // and the stamp (VM_FormStamp) they were last found good under, 0 when
    // the callee cannot run by them (no form, a constant, a trace).
    const CCode* callee;
    VMBuffer* calleeBuffer;
    const VMDecoded* calleeForm;
    uint64_t calleeStamp;
    const VMDecodedOp* loopOp;  // DF_TIGHT_LOOP: the loop's step and test
    VMCallArgument* arguments;  // DK_CALL_BUILTIN, DK_CALL_QUICK: source2 of them in the order pushed (owned)
    // DK_CALL_BUILTIN, DK_CALL_QUICK: the row last called from here, and the stamp
    // (VM_FormStamp) under which it was last found a data-only row whose
    // call went by unprofiled, untraced and without moving the stamp, or
    // (with the top bit set) a row that is not data-only whose call moved
    // the stamp by a quiet move alone; 0 when it never was. While the stamp
    // has not moved since but by quiet moves, the row, its function and all
    // of that still hold (the table moves, a row takes another function, the
    // profiler or a trace is switched only by what moves the stamp
    // otherwise), and the call takes the row as it is.
    const struct BuiltinFunctionEntry* builtin;
    uint64_t builtinStamp;
    // DK_CALL_QUICK: the row's quick form when it has one for the call's
    // number of arguments, found with the row (null for none).
    BuiltinQuickProc builtinQuick;
    // DK_CALL_BUILTIN, DK_CALL_QUICK: the frame's pc while the built-in runs (after the
    // call; before a popz.v that drops the result).
    int32_t callPc;
    // Of source, source2 and dest when they are an instance's own variable.
    mutable VMInstanceCache caches[VC_COUNT];
    // DK_CASE at the head of a run of number cases: the run's constants and
    // cases side by side, caseCount of each, and the entry after the run, so
    // the cases are compared in order without going from entry to entry.
    // Null for any other entry (owned; caseConstants null for a text run).
    double* caseConstants;
    const VMDecodedOp** caseEntries;
    int32_t caseCount;
    const VMDecodedOp* caseEnd;
    // DK_CASE at the head of a run of text cases of code with its own texts:
    // the run's cases (caseEntries, caseCount, caseEnd), their texts ("" for
    // one the table lacks) and the first byte of each, which turns most
    // cases away before a text is read. Null otherwise (owned).
    const char** caseTexts;
    uint8_t* caseFirsts;
    // Such a head whose run is the whole of its switch's cases: the entry
    // after the run is a "b" (to the default or the end). The switched value
    // is read by nothing past the run, so the entry that pushes it may
    // compare it where it lies and leave a real in its slot instead.
    bool wholeSwitch;
};

// Entries are given the slots below this. The loop reads the slots of a frame
// that has no list of locals in a stand-in of as many unset ones, so no entry
// asks whether there is a list; a local numbered past them is found by its id,
// as one the numbering lacks.
constexpr int32_t VMEntrySlots = 256;

struct VMDecoded {
    const uint8_t* data;  // the bytes and length decoded (a buffer that changes is decoded anew)
    int32_t length;
    uint32_t generation;  // of the built-in variable table
    // The entry of the instruction at each byte offset / 4, the end entries at
    // length / 4 (reached by going on from the last instruction) and one past
    // it (reached by a branch to the end); null at an operand's word. Null
    // when the code cannot be decoded.
    VMDecodedOp* const* ops;
    // Whether the code may read or write a local (a local reference, or a
    // target taken from the stack): a call of code that cannot starts without
    // a local list, and one is taken if it ever writes one after all.
    bool namesLocals;
    // The numbering the entries' slots come from: they run only on locals bound to it.
    const VMLocalTable* locals;
    // One past the highest argument register an entry reads (0 to 16): the
    // entries read registers without asking whether the view has them, so
    // while they run it has at least these (VM_FitRegisters).
    int32_t registersRead;
    // The entries, each followed by the one it goes on to (nextOp) or by a
    // DK_GO_ON that leads there: an entry's next is the one after it
    // (entries + 1), found without a load. The first is the code's first
    // instruction's (owned; entryCount of them).
    VMDecodedOp* entries;
    int32_t entryCount;
};

// Gives the view of registers at least those a form's entries read: a
// short view (arguments in place) is widened, as writing one above them would.
inline void VM_FitRegisters(const VMDecoded* form) {
    if (__builtin_expect(ArgumentRegistersInUse < form->registersRead, 0)) VM_WidenArgumentRegisters();
}

// The loop's label of each kind (VM_RunLoop makes the table on its first call).
extern void* const* VM_DecodedLabels;
// The loop's label of each kind taking a real left under the stack's top
// (null for the kinds that take none so).
extern void* const* VM_DecodedValueLabels;
// The loop's label for an entry of one instruction, by the instruction's class
// (VM_WordClasses, indexed by the word's upper 16 bits).
extern void* const* VM_DecodedWordLabels;
extern const uint8_t* VM_WordClasses;

// Whether the entry's path runs the entry after it too, taking it as the
// next in line (op + 1): a number read stored by the pop.v.v after it
// (storesLocal), a comparison joined to the truth after it, two operations
// run as one. The layout keeps that one there, or has the entry run by itself.
bool VM_RunsNextEntry(const VMDecodedOp* op);

// Whether unwatched runs use the decoded form (tests run the same code both ways).
extern bool VM_UseDecoded;
// Breakpoints in the table: while any is set only the word loop runs.
extern int32_t VM_BreakpointsSet;

// Moves on whenever something may have run that can change what a decoded
// form stands for: each run's start, every handler, built-in (but one that
// works on data alone: BuiltinFunctionEntry::dataOnly) and message pump the
// loop runs, every error report, a run stopped (VM_Unwind), a form made or
// freed, a breakpoint set, cleared, armed or disarmed, a built-in row added,
// given a function or marked, the table freed. Nothing else changes a script's code, a
// buffer's bytes or decoded form, the built-in table, or whether forms are
// used: the decoded entries and the loop's own fast paths only read and write
// values. A script call keeps the stamp its callee's form was checked under,
// and its record the one its caller's entries were good under: while the
// stamp has not moved they still are, and none of their fields need be
// looked at again.
extern uint64_t VM_FormStamp;

// Whether the frame's locals are bound to the numbering the form's slots come
// from (or it has none yet, and takes the code's when it writes one).
inline bool VM_LocalsFit(const VMFrame* frame, const VMDecoded* form) {
    return !frame->locals || frame->locals->table == form->locals;
}

// The entry at each offset / 4 of a buffer's decoded form (VMDecoded::ops),
// made when missing or out of date;
// null for code that is not decodable (operands past the end, a branch off
// the instructions) or not a buffer's own bytes.
const VMDecodedOp* const* VM_DecodeBuffer(VMBuffer* buffer);
// The entry at each offset / 4 for the frame's current code, or null for the word loop.
const VMDecodedOp* const* VM_DecodedOps(const VMFrame* frame);
// The same, when the buffer's form is at hand and up to date without a call.
inline const VMDecodedOp* const* VM_DecodedOpsQuick(const VMFrame* frame, uint32_t generation) {
    const VMBuffer* buffer = frame->codeBuffer;
    const VMDecoded* d = buffer ? buffer->decoded : nullptr;
    if (d && VM_UseDecoded && VM_BreakpointsSet == 0 && d->ops && d->data == frame->code &&
        d->length == frame->codeLength && buffer->data == d->data && buffer->length == d->length &&
        d->generation == generation && VM_LocalsFit(frame, d)) {
        VM_FitRegisters(d);
        return d->ops;
    }
    return VM_DecodedOps(frame);
}
// A buffer's decoded form when unwatched runs use it, made when missing or out
// of date (its ops null when the code is not decodable); null otherwise.
inline const VMDecoded* VM_DecodedForm(VMBuffer* buffer, uint32_t generation) {
    if (!VM_UseDecoded || VM_BreakpointsSet != 0 || !buffer || !buffer->data) return nullptr;
    const VMDecoded* d = buffer->decoded;
    if (d && d->data == buffer->data && d->length == buffer->length && d->generation == generation) return d;
    VM_DecodeBuffer(buffer);
    return buffer->decoded;
}
void VM_FreeDecoded(VMDecoded* decoded);
