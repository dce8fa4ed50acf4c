#include "Files/Code/VM_Decode.h"

#include <algorithm>
#include <vector>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Code/VM_Run.h"
#include "Files/Variable/Variable_Builtin.h"

bool VM_UseDecoded = true;
void* const* VM_DecodedLabels = nullptr;
void* const* VM_DecodedValueLabels = nullptr;
void* const* VM_DecodedWordLabels = nullptr;
const uint8_t* VM_WordClasses = nullptr;
int32_t VM_BreakpointsSet = 0;
// From 1: a record made where no entries run keeps 0, which no stamp equals.
uint64_t VM_FormStamp = 1;

namespace {

struct Instruction {
    int32_t pc;
    uint32_t word;
    uint32_t operand;  // the first operand word, 0 when none
    uint32_t operand2;  // the second, 0 when none
};

int ArithIndex(uint32_t opcode) {
    switch (opcode) {
    case OP_ADD: return DA_ADD;
    case OP_SUB: return DA_SUB;
    case OP_MUL: return DA_MUL;
    case OP_DIV: return DA_DIV;
    case OP_MOD: return DA_MOD;
    default: return -1;
    }
}

int CompareIndex(uint32_t opcode) {
    return opcode >= OP_SLT && opcode <= OP_SGT ? static_cast<int>(opcode - OP_SLT) : -1;
}

// Types of a two-operand word: first (the top slot) and second.
bool Types(uint32_t word, uint32_t first, uint32_t second) {
    return VM_FirstType(word) == first && VM_SecondType(word) == second;
}

bool ConvVarToInt(const Instruction& in) { return VM_Opcode(in.word) == OP_CONV && Types(in.word, VM_VAR, VM_INT); }
// The value an element's pop stores: a ".v", or an ".i" (a whole-number
// constant stored, "a[i] = 0").
bool StoredType(uint32_t word) { return VM_SecondType(word) == VM_VAR || VM_SecondType(word) == VM_INT; }

// push.v of a whole local, of an argument register's built-in by self, other
// or the declared target (built-in names are never declared global), or of an
// instance's own variable by those targets.
bool Source(const Instruction& in, uint8_t* source, int32_t* id) {
    if (VM_Opcode(in.word) != OP_PUSH || VM_FirstType(in.word) != VM_VAR) return false;
    const int32_t variable = static_cast<int32_t>(in.operand & VMREF_ID_MASK);
    if (VM_IsWholeLocal(in.word, in.operand)) {
        *source = DS_LOCAL;
        *id = variable;
        return true;
    }
    constexpr uint32_t Flags = VMREF_NO_INDEX | VMREF_TARGET_IMMEDIATE | VMREF_INSTANCE_ID;
    const int32_t target = VM_Immediate(in.word);
    if ((in.operand & Flags) != (VMREF_NO_INDEX | VMREF_TARGET_IMMEDIATE) || (target != -1 && target != -2 && target != -6))
        return false;
    if (variable >= VARIABLE_BY_LIST) {
        *source = target == -1 ? DS_SELF : target == -2 ? DS_OTHER : DS_DECLARED;
        *id = variable;
        return true;
    }
    const BuiltinVariableEntry* entry = Variable_GetBuiltinEntry(variable);
    const int n = entry ? Argument_RegisterOfGetter(entry->getter) : -1;
    if (n < 0) return false;
    *source = DS_ARGUMENT;
    *id = n;
    return true;
}

// push.i C or push.e C.
bool IntConstant(const Instruction& in, double* c) {
    if (VM_Opcode(in.word) != OP_PUSH) return false;
    if (VM_FirstType(in.word) == VM_ERROR) {
        *c = VM_Immediate(in.word);
        return true;
    }
    if (VM_FirstType(in.word) != VM_INT) return false;
    *c = static_cast<int32_t>(in.operand);
    return true;
}

bool PopWholeLocal(const Instruction& in, int32_t* id) {
    if (VM_Opcode(in.word) != OP_POP || !Types(in.word, VM_VAR, VM_VAR) || !VM_IsWholeLocal(in.word, in.operand))
        return false;
    *id = static_cast<int32_t>(in.operand & VMREF_ID_MASK);
    return true;
}

// pop.v.v of a ".v" into a whole local or a whole instance's own variable
// (by self, other or the declared target).
bool PopWhole(const Instruction& in, int32_t* destSource, int32_t* id) {
    if (PopWholeLocal(in, id)) {
        *destSource = DS_LOCAL;
        return true;
    }
    if (VM_Opcode(in.word) != OP_POP || !Types(in.word, VM_VAR, VM_VAR)) return false;
    constexpr uint32_t Flags = VMREF_NO_INDEX | VMREF_TARGET_IMMEDIATE | VMREF_INSTANCE_ID;
    const int32_t target = VM_Immediate(in.word);
    const int32_t variable = static_cast<int32_t>(in.operand & VMREF_ID_MASK);
    if ((in.operand & Flags) != (VMREF_NO_INDEX | VMREF_TARGET_IMMEDIATE) || variable < VARIABLE_BY_LIST ||
        (target != -1 && target != -2 && target != -6))
        return false;
    *destSource = target == -1 ? DS_SELF : target == -2 ? DS_OTHER : DS_DECLARED;
    *id = variable;
    return true;
}

// The same of an ".i" (pop.v.i).
bool PopWholeInt(const Instruction& in, int32_t* destSource, int32_t* id) {
    if (VM_Opcode(in.word) != OP_POP || !Types(in.word, VM_VAR, VM_INT)) return false;
    Instruction asValue = in;
    asValue.word = (in.word & ~(0xFu << 20)) | (static_cast<uint32_t>(VM_VAR) << 20);
    return PopWhole(asValue, destSource, id);
}

// A reference to an element of a local, the index on the stack and the target
// in the word or (stackTarget) pushed before the index as push.e -7.
bool LocalElement(const Instruction& in, bool stackTarget, int32_t* id) {
    constexpr uint32_t Flags = VMREF_NO_INDEX | VMREF_TARGET_IMMEDIATE | VMREF_INSTANCE_ID;
    if (stackTarget) {
        if ((in.operand & Flags) != 0) return false;
    } else if ((in.operand & Flags) != VMREF_TARGET_IMMEDIATE || VM_Immediate(in.word) != -7) {
        return false;
    }
    *id = static_cast<int32_t>(in.operand & VMREF_ID_MASK);
    return true;
}

bool PushLocalTarget(const Instruction& in) {
    return VM_Opcode(in.word) == OP_PUSH && VM_FirstType(in.word) == VM_ERROR && VM_Immediate(in.word) == -7;
}

// push.v local I; conv.v.i; push.v or pop.v.v of local.A[] from instruction k.
bool IndexShape(const std::vector<Instruction>& code, size_t k, bool stackTarget, uint16_t* kind, int32_t* index,
                int32_t* array) {
    if (k + 3 > code.size()) return false;
    uint8_t source;
    if (!Source(code[k], &source, index) || source != DS_LOCAL || !ConvVarToInt(code[k + 1])) return false;
    const Instruction& access = code[k + 2];
    const uint32_t opcode = VM_Opcode(access.word);
    if (VM_FirstType(access.word) != VM_VAR || !LocalElement(access, stackTarget, array)) return false;
    if (opcode == OP_PUSH) *kind = DK_INDEX_PUSH;
    else if (opcode == OP_POP && VM_SecondType(access.word) == VM_VAR) *kind = DK_INDEX_POP;
    else return false;
    return true;
}

// The fused shape starting at instruction i, if any, written into op.
void Fuse(const std::vector<Instruction>& code, size_t i, const std::vector<uint8_t>& starts, int32_t length,
          VMDecodedOp* op) {
    const size_t left = code.size() - i;
    auto at = [&](size_t k) -> const Instruction& { return code[i + k]; };
    auto end = [&](size_t count) { return i + count < code.size() ? code[i + count].pc : length; };
    auto finish = [&](uint16_t kind, size_t count) {
        op->kind = kind;
        op->lastWord = at(count - 1).word;
        op->next = end(count);
    };

    // A bt or bf at instruction k to a whole instruction or the end.
    auto branchAt = [&](size_t k) {
        if (left <= k) return false;
        const uint32_t branch = VM_Opcode(at(k).word);
        if (branch != OP_BT && branch != OP_BF) return false;
        const int64_t target = at(k).pc + 4 * static_cast<int64_t>(VM_BranchDistance(at(k).word));
        if (target < 0 || target > length || (target != length && !starts[target / 4])) return false;
        op->target = static_cast<int32_t>(target);
        op->branchIfTrue = branch == OP_BT;
        return true;
    };

    // A built-in call's result dropped at once by the popz.v at k (a call as
    // a statement): 1 when it is, and so marked, else 0.
    auto DropsResult = [&](size_t k) -> size_t {
        if (left <= k || VM_Opcode(at(k).word) != OP_POPZ || VM_FirstType(at(k).word) != VM_VAR) return 0;
        op->flags |= DF_DROP_RESULT;
        return 1;
    };

    // Arguments a built-in call takes from locals and constants: how many
    // instructions an argument at k takes (0 for none) and what it is.
    auto callArgument = [&](size_t k, VMCallArgument* argument) -> size_t {
        if (left <= k) return 0;
        const Instruction& in = at(k);
        argument->constant.reserved = 0;
        if (VM_Opcode(in.word) == OP_PUSH && VM_FirstType(in.word) == VM_VAR && VM_IsWholeLocal(in.word, in.operand)) {
            argument->local = static_cast<int32_t>(in.operand & VMREF_ID_MASK);
            ScriptValue_InitReal(&argument->constant, 0.0);
            return 1;
        }
        if (left <= k + 1 || VM_Opcode(at(k + 1).word) != OP_CONV) return 0;
        double c;
        if (IntConstant(in, &c) && Types(at(k + 1).word, VM_INT, VM_VAR)) {
            argument->local = -1;
            ScriptValue_InitReal(&argument->constant, c);
            return 2;
        }
        if (VM_Opcode(in.word) == OP_PUSH && VM_FirstType(in.word) == VM_DOUBLE && VM_HasOperand(in.word) &&
            Types(at(k + 1).word, VM_DOUBLE, VM_VAR)) {
            const uint64_t bits = static_cast<uint64_t>(in.operand2) << 32 | in.operand;
            argument->local = -1;
            ScriptValue_InitReal(&argument->constant, 0.0);
            std::memcpy(&argument->constant.real, &bits, sizeof bits);
            return 2;
        }
        return 0;
    };
    {
        VMCallArgument arguments[ArgumentRegisterCount];
        size_t count = 0, k = 0;
        while (count < ArgumentRegisterCount) {
            const size_t taken = callArgument(k, &arguments[count]);
            if (taken == 0) break;
            k += taken;
            ++count;
        }
        if (count > 0 && left > k) {
            const Instruction& call = at(k);
            const int32_t function = static_cast<int32_t>(call.operand);
            const int32_t argc = static_cast<int32_t>(call.word & 0xFFFF);
            if (VM_Opcode(call.word) == OP_CALL && VM_FirstType(call.word) == VM_INT && VM_HasOperand(call.word) &&
                function >= 0 && function < FunctionId_Script && argc >= static_cast<int32_t>(count) &&
                argc <= ArgumentRegisterCount) {
                op->id2 = function;
                op->dest = argc;
                op->source2 = static_cast<uint8_t>(count);
                op->arguments = new VMCallArgument[count];
                std::copy(arguments, arguments + count, op->arguments);
                const size_t drops = DropsResult(k + 1);
                op->callPc = end(k + 1);
                const bool quick = Code_Function_QuickFor(Code_Function_At(function), argc) != nullptr;
                return finish(quick ? DK_CALL_QUICK : DK_CALL_BUILTIN, k + 1 + drops);
            }
        }
    }

    uint8_t source;
    int32_t id;
    if (Source(at(0), &source, &id)) {
        op->source = source;
        op->id = id;
        double c;
        if (left >= 3 && IntConstant(at(1), &c) && Types(at(2).word, VM_INT, VM_VAR)) {
            op->constant = c;
            const uint32_t opcode = VM_Opcode(at(2).word);
            const int arith = ArithIndex(opcode);
            // A division by 0 is left to the handler, which reports it.
            if (arith >= 0 && !((arith == DA_DIV || arith == DA_MOD) && c == 0)) {
                int32_t dest, destSource;
                if (left >= 4 && PopWholeLocal(at(3), &dest)) {
                    op->dest = dest;
                    return finish(static_cast<uint16_t>(DK_OP_CONST_POP + arith), 4);
                }
                if (left >= 4 && PopWhole(at(3), &destSource, &dest)) {
                    op->dest = dest;
                    op->destSource = destSource;
                    op->arith = static_cast<uint8_t>(arith);
                    return finish(DK_OP_CONST_STORE, 4);
                }
                return finish(static_cast<uint16_t>(DK_OP_CONST + arith), 3);
            }
            {
                int32_t dest, destSource;
                if (opcode == OP_REM && c != 0 && left >= 4 && PopWhole(at(3), &destSource, &dest)) {
                    op->dest = dest;
                    op->destSource = destSource;
                    op->arith = DA_QUOTIENT;
                    return finish(DK_OP_CONST_STORE, 4);
                }
            }
            const int compare = CompareIndex(opcode);
            const uint32_t branch = left >= 4 ? VM_Opcode(at(3).word) : 0;
            if (compare >= 0 && (branch == OP_BT || branch == OP_BF)) {
                const int64_t target = at(3).pc + 4 * static_cast<int64_t>(VM_BranchDistance(at(3).word));
                if (target >= 0 && target <= length && (target == length || starts[target / 4])) {
                    op->target = static_cast<int32_t>(target);
                    op->branchIfTrue = branch == OP_BT;
                    return finish(static_cast<uint16_t>(DK_COMPARE_BRANCH + compare), 4);
                }
            }
            if (compare >= 0) {
                op->arith = static_cast<uint8_t>(compare);
                return finish(DK_SOURCE_CONST_COMPARE, 3);
            }
        }
        uint16_t kind;
        int32_t array;
        if (IndexShape(code, i, false, &kind, &id, &array)) {
            op->dest = array;
            return finish(kind, 3);
        }
        // The source made an index, and that added to or multiplied with the index under it.
        if (left >= 2 && VM_Opcode(at(1).word) == OP_CONV && Types(at(1).word, VM_VAR, VM_INT)) {
            const uint32_t opcode = left >= 3 ? VM_Opcode(at(2).word) : 0;
            if ((opcode == OP_ADD || opcode == OP_SUB || opcode == OP_MUL) && Types(at(2).word, VM_INT, VM_INT)) {
                op->arith = static_cast<uint8_t>(ArithIndex(opcode));
                return finish(DK_SOURCE_INT_OP, 3);
            }
            return finish(DK_SOURCE_INT, 2);
        }
        // A source compared with another source and a constant.
        {
            uint8_t second;
            int32_t secondId;
            if (left >= 6 && Source(at(1), &second, &secondId) && IntConstant(at(2), &c) &&
                Types(at(3).word, VM_INT, VM_VAR) && Types(at(4).word, VM_VAR, VM_VAR)) {
                const int arith = ArithIndex(VM_Opcode(at(3).word)), compare = CompareIndex(VM_Opcode(at(4).word));
                if (arith >= 0 && !((arith == DA_DIV || arith == DA_MOD) && c == 0) && compare >= 0 && branchAt(5)) {
                    op->source2 = second;
                    op->id2 = secondId;
                    op->constant = c;
                    op->arith = static_cast<uint8_t>(arith);
                    op->compare = static_cast<uint8_t>(compare);
                    return finish(DK_SOURCE_COMPARE_OP_CONST, 6);
                }
            }
        }
        // Two sources and an operation or comparison of them.
        uint8_t source2;
        int32_t id2;
        if (left >= 3 && Source(at(1), &source2, &id2) && Types(at(2).word, VM_VAR, VM_VAR)) {
            const uint32_t opcode = VM_Opcode(at(2).word);
            const int arith = ArithIndex(opcode), compare = CompareIndex(opcode);
            op->source2 = source2;
            op->id2 = id2;
            if (arith >= 0) {
                op->arith = static_cast<uint8_t>(arith);
                int32_t dest, destSource;
                if (left >= 4 && PopWhole(at(3), &destSource, &dest)) {
                    op->dest = dest;
                    op->destSource = destSource;
                    return finish(DK_SOURCES_OP_POP, 4);
                }
                return finish(DK_SOURCES_OP, 3);
            }
            if (compare >= 0) {
                op->arith = static_cast<uint8_t>(compare);
                if (branchAt(3)) return finish(DK_SOURCES_COMPARE_BRANCH, 4);
                return finish(DK_SOURCES_COMPARE, 3);
            }
        }
        // The value under the source and the source.
        if (left >= 2 && Types(at(1).word, VM_VAR, VM_VAR) && ArithIndex(VM_Opcode(at(1).word)) >= 0) {
            op->arith = static_cast<uint8_t>(ArithIndex(VM_Opcode(at(1).word)));
            int32_t dest, destSource;
            if (left >= 3 && PopWhole(at(2), &destSource, &dest)) {
                op->dest = dest;
                op->destSource = destSource;
                return finish(DK_TOP_SOURCE_OP_POP, 3);
            }
            return finish(DK_TOP_SOURCE_OP, 2);
        }
        // The value under the source compared with it, and a branch.
        if (left >= 3 && Types(at(1).word, VM_VAR, VM_VAR) && CompareIndex(VM_Opcode(at(1).word)) >= 0 &&
            branchAt(2)) {
            op->arith = static_cast<uint8_t>(CompareIndex(VM_Opcode(at(1).word)));
            return finish(DK_TOP_SOURCE_COMPARE_BRANCH, 3);
        }
        return finish(DK_PUSH, 1);
    }
    // A value's truth and a branch on it.
    if (left >= 2 && VM_Opcode(at(0).word) == OP_CONV && Types(at(0).word, VM_VAR, VM_BOOL) && branchAt(1))
        return finish(DK_TRUTH_BRANCH, 2);
    // Two conditions joined ("a && b") and a branch on the result.
    {
        const uint32_t opcode = VM_Opcode(at(0).word);
        if ((opcode == OP_AND || opcode == OP_OR || opcode == OP_XOR) && Types(at(0).word, VM_BOOL, VM_BOOL) &&
            branchAt(1)) {
            op->arith = static_cast<uint8_t>(opcode - OP_AND);
            return finish(DK_TRUTH_PAIR_BRANCH, 2);
        }
    }
    // A case of a switch on the value on the stack.
    if (left >= 4 && VM_Opcode(at(0).word) == OP_DUP && (at(0).word & 0xFFFF) == 0 &&
        ((at(0).word >> 16) & 0xFF) == VM_VAR && VM_Opcode(at(1).word) == OP_PUSH &&
        VM_Opcode(at(2).word) == OP_SEQ && VM_SecondType(at(2).word) == VM_VAR && VM_Opcode(at(3).word) == OP_BT) {
        // push.e carries its integer in the word and is compared as an ".i",
        // so the pushed type and the compared one need not be the same.
        const uint32_t pushed = VM_FirstType(at(1).word), compared = VM_FirstType(at(2).word);
        double c = 0;
        bool constant = IntConstant(at(1), &c) && compared == VM_INT;
        if (!constant && pushed == VM_DOUBLE && compared == VM_DOUBLE && VM_HasOperand(at(1).word)) {
            const uint64_t bits = static_cast<uint64_t>(at(1).operand2) << 32 | at(1).operand;
            std::memcpy(&c, &bits, sizeof bits);
            constant = true;
        }
        const bool text = pushed == VM_STRING && compared == VM_STRING;
        if ((constant || text) && branchAt(3)) {
            op->constant = c;
            op->source2 = text ? 1 : 0;
            op->id2 = text ? static_cast<int32_t>(at(1).operand) : 0;
            return finish(DK_CASE, 4);
        }
    }
    // A count on the stack stepped, and a branch on whether it is still above 0.
    {
        double c;
        if (left >= 5 && IntConstant(at(0), &c) && Types(at(1).word, VM_INT, VM_INT) &&
            (VM_Opcode(at(1).word) == OP_ADD || VM_Opcode(at(1).word) == OP_SUB) && VM_Opcode(at(2).word) == OP_DUP &&
            (at(2).word & 0xFFFF) == 0 && ((at(2).word >> 16) & 0xFF) == VM_INT && VM_Opcode(at(3).word) == OP_CONV &&
            Types(at(3).word, VM_INT, VM_BOOL) && branchAt(4)) {
            op->constant = c;
            op->arith = static_cast<uint8_t>(ArithIndex(VM_Opcode(at(1).word)));
            return finish(DK_COUNT_BRANCH, 5);
        }
    }
    if (VM_Opcode(at(0).word) == OP_B) {
        const int64_t target = at(0).pc + 4 * static_cast<int64_t>(VM_BranchDistance(at(0).word));
        if (target >= 0 && target <= length && (target == length || starts[target / 4])) {
            op->target = static_cast<int32_t>(target);
            op->branchIfTrue = 1;
            return finish(DK_JUMP, 1);
        }
    }
    // A constant made a value, or an integer operation of one with the ".i" under it.
    {
        double c;
        if (left >= 2 && IntConstant(at(0), &c)) {
            const uint32_t opcode = VM_Opcode(at(1).word);
            if (opcode == OP_CONV && Types(at(1).word, VM_INT, VM_VAR)) {
                op->constant = c;
                return finish(DK_PUSH_CONST, 2);
            }
            if ((opcode == OP_ADD || opcode == OP_SUB || opcode == OP_MUL) && Types(at(1).word, VM_INT, VM_INT)) {
                op->constant = c;
                op->arith = static_cast<uint8_t>(ArithIndex(opcode));
                return finish(DK_INT_CONST_OP, 2);
            }
            int32_t dest, destSource;
            if (PopWholeInt(at(1), &destSource, &dest)) {
                op->constant = c;
                op->dest = dest;
                op->destSource = destSource;
                return finish(DK_CONST_STORE, 2);
            }
            // The constant on the left of an operation with a source.
            uint8_t right;
            int32_t rightId;
            const int arith = left >= 3 ? ArithIndex(VM_Opcode(at(2).word)) : -1;
            if (arith >= 0 && Source(at(1), &right, &rightId) && Types(at(2).word, VM_VAR, VM_INT)) {
                op->source = right;
                op->id = rightId;
                op->constant = c;
                op->arith = static_cast<uint8_t>(arith);
                return finish(DK_CONST_SOURCE_OP, 3);
            }
        }
    }
    // A real constant made a value.
    if (left >= 2 && VM_Opcode(at(0).word) == OP_PUSH && VM_FirstType(at(0).word) == VM_DOUBLE &&
        VM_HasOperand(at(0).word) && VM_Opcode(at(1).word) == OP_CONV && Types(at(1).word, VM_DOUBLE, VM_VAR)) {
        const uint64_t bits = static_cast<uint64_t>(at(0).operand2) << 32 | at(0).operand;
        std::memcpy(&op->constant, &bits, sizeof bits);
        return finish(DK_PUSH_CONST, 2);
    }
    // The value on the stack and a constant.
    {
        double c;
        if (left >= 2 && IntConstant(at(0), &c) && Types(at(1).word, VM_INT, VM_VAR)) {
            const uint32_t opcode = VM_Opcode(at(1).word);
            const int arith = ArithIndex(opcode), compare = CompareIndex(opcode);
            op->constant = c;
            const bool quotient = opcode == OP_REM && c != 0;
            if (quotient || (arith >= 0 && !((arith == DA_DIV || arith == DA_MOD) && c == 0))) {
                op->arith = quotient ? DA_QUOTIENT : static_cast<uint8_t>(arith);
                int32_t dest, destSource;
                if (left >= 3 && PopWhole(at(2), &destSource, &dest)) {
                    op->dest = dest;
                    op->destSource = destSource;
                    return finish(DK_TOP_CONST_OP_POP, 3);
                }
                return finish(DK_TOP_CONST_OP, 2);
            }
            if (compare >= 0) {
                op->arith = static_cast<uint8_t>(compare);
                if (branchAt(2)) return finish(DK_TOP_CONST_COMPARE_BRANCH, 3);
                return finish(DK_TOP_CONST_COMPARE, 2);
            }
            op->constant = 0;
        }
    }
    // push.e -7 before the index: the target travels on the stack.
    {
        uint16_t kind;
        int32_t index, array;
        if (PushLocalTarget(at(0)) && IndexShape(code, i + 1, true, &kind, &index, &array)) {
            op->source = DS_LOCAL;
            op->id = index;
            op->dest = array;
            return finish(kind, 4);
        }
    }
    // push.e of an instance target before the index of one of its arrays.
    if (left >= 4 && VM_Opcode(at(0).word) == OP_PUSH && VM_FirstType(at(0).word) == VM_ERROR) {
        const int32_t target = VM_Immediate(at(0).word);
        uint8_t indexSource;
        int32_t index;
        const Instruction& access = at(3);
        constexpr uint32_t Flags = VMREF_NO_INDEX | VMREF_TARGET_IMMEDIATE | VMREF_INSTANCE_ID;
        const int32_t array = static_cast<int32_t>(access.operand & VMREF_ID_MASK);
        const uint32_t opcode = VM_Opcode(access.word);
        if ((target == -1 || target == -2 || target == -6) && Source(at(1), &indexSource, &index) &&
            ConvVarToInt(at(2)) && (access.operand & Flags) == 0 && array >= VARIABLE_BY_LIST &&
            VM_FirstType(access.word) == VM_VAR &&
            (opcode == OP_PUSH || (opcode == OP_POP && StoredType(access.word)))) {
            op->storesInt = opcode == OP_POP && VM_SecondType(access.word) == VM_INT;
            op->source = indexSource;
            op->id = index;
            op->dest = array;
            op->destSource = target == -1 ? DS_SELF : target == -2 ? DS_OTHER : DS_DECLARED;
            return finish(opcode == OP_PUSH ? DK_TARGET_INDEX_PUSH : DK_TARGET_INDEX_POP, 4);
        }
    }
    // push.e of a target, one or two index terms, and an element of the target's array.
    if (left >= 4 && VM_Opcode(at(0).word) == OP_PUSH && VM_FirstType(at(0).word) == VM_ERROR) {
        const int32_t target = VM_Immediate(at(0).word);
        size_t k = 1;
        // An index term at k: the source, the constant added, and the instructions taken.
        auto term = [&](uint8_t* termSource, int32_t* termId, int32_t* added, int32_t* modulus) -> bool {
            if (left <= k + 1 || !Source(at(k), termSource, termId)) return false;
            double c;
            *added = 0;
            // A remainder by a constant (a division by 0 is left to the handler).
            if (modulus && left > k + 3 && IntConstant(at(k + 1), &c) && c != 0 &&
                Types(at(k + 2).word, VM_INT, VM_VAR) && VM_Opcode(at(k + 2).word) == OP_MOD &&
                ConvVarToInt(at(k + 3))) {
                *modulus = static_cast<int32_t>(c);
                k += 4;
                return true;
            }
            if (left > k + 3 && IntConstant(at(k + 1), &c) && Types(at(k + 2).word, VM_INT, VM_VAR) &&
                (VM_Opcode(at(k + 2).word) == OP_ADD || VM_Opcode(at(k + 2).word) == OP_SUB) && ConvVarToInt(at(k + 3))) {
                if (VM_Opcode(at(k + 2).word) == OP_SUB && c == INT32_MIN) return false;
                *added = VM_Opcode(at(k + 2).word) == OP_ADD ? static_cast<int32_t>(c) : -static_cast<int32_t>(c);
                k += 4;
                return true;
            }
            if (!ConvVarToInt(at(k + 1))) return false;
            k += 2;
            return true;
        };
        uint8_t rowSource = 0, columnSource = 0;
        int32_t row = 0, column = 0, rowAdded = 0, columnAdded = 0, rowModulus = 0;
        double multiplier = 0;
        bool two = false;
        if ((target == -1 || target == -2 || target == -6 || target == -7) &&
            term(&rowSource, &row, &rowAdded, &rowModulus)) {
            bool multiplied = false;
            if (left > k + 1 && IntConstant(at(k), &multiplier) && VM_Opcode(at(k + 1).word) == OP_MUL &&
                Types(at(k + 1).word, VM_INT, VM_INT)) {
                multiplied = true;
                k += 2;
                two = term(&columnSource, &column, &columnAdded, nullptr) && left > k && VM_Opcode(at(k).word) == OP_ADD &&
                      Types(at(k).word, VM_INT, VM_INT);
                ++k;
            }
            constexpr uint32_t Flags = VMREF_NO_INDEX | VMREF_TARGET_IMMEDIATE | VMREF_INSTANCE_ID;
            const Instruction* access = left > k ? &at(k) : nullptr;
            const uint32_t opcode = access ? VM_Opcode(access->word) : 0;
            const int32_t array = access ? static_cast<int32_t>(access->operand & VMREF_ID_MASK) : 0;
            if (access && multiplied == two && !(two && rowModulus != 0) && (access->operand & Flags) == 0 &&
                (target == -7 || array >= VARIABLE_BY_LIST) && VM_FirstType(access->word) == VM_VAR &&
                (opcode == OP_PUSH || (opcode == OP_POP && StoredType(access->word)))) {
                op->storesInt = opcode == OP_POP && VM_SecondType(access->word) == VM_INT;
                op->source = rowSource;
                op->id = row;
                op->addend = rowAdded;
                if (rowModulus != 0) {
                    op->remainder = 1;
                    op->constant = rowModulus;
                }
                if (two) {
                    op->source2 = columnSource;
                    op->id2 = column;
                    op->addend2 = columnAdded;
                    op->constant = multiplier;
                    op->flags |= DF_TWO_INDICES;
                }
                op->dest = array;
                op->destSource = target == -7 ? DS_LOCAL : target == -1 ? DS_SELF : target == -2 ? DS_OTHER : DS_DECLARED;
                return finish(opcode == OP_PUSH ? DK_ELEMENT_AT_PUSH : DK_ELEMENT_AT_POP, k + 1);
            }
        }
    }
    // A value made an index, with a constant or the index under it.
    if (left >= 2 && VM_Opcode(at(0).word) == OP_CONV && Types(at(0).word, VM_VAR, VM_INT)) {
        double c;
        auto intArith = [&](const Instruction& in) {
            const uint32_t opcode = VM_Opcode(in.word);
            return (opcode == OP_ADD || opcode == OP_SUB || opcode == OP_MUL) && Types(in.word, VM_INT, VM_INT);
        };
        if (left >= 3 && IntConstant(at(1), &c) && intArith(at(2))) {
            op->constant = c;
            op->arith = static_cast<uint8_t>(ArithIndex(VM_Opcode(at(2).word)));
            return finish(DK_TOP_INT_CONST_OP, 3);
        }
        if (intArith(at(1))) {
            op->arith = static_cast<uint8_t>(ArithIndex(VM_Opcode(at(1).word)));
            return finish(DK_TOP_INT_OP, 2);
        }
    }
    if (VM_Opcode(at(0).word) == OP_CALL && VM_FirstType(at(0).word) == VM_INT && VM_HasOperand(at(0).word)) {
        const int32_t function = static_cast<int32_t>(at(0).operand), argc = static_cast<int32_t>(at(0).word & 0xFFFF);
        if (function >= FunctionId_Script && function < FunctionId_Extension && argc <= ArgumentRegisterCount) {
            op->id = function - FunctionId_Script;
            op->dest = argc;
            return finish(DK_CALL_SCRIPT, 1);
        }
        // Any other call of a built-in: its arguments were pushed already.
        if (function >= 0 && function < FunctionId_Script && argc <= ArgumentRegisterCount) {
            op->id2 = function;
            op->dest = argc;
            op->source2 = 0;
            const size_t drops = DropsResult(1);
            op->callPc = end(1);
            const bool quick = Code_Function_QuickFor(Code_Function_At(function), argc) != nullptr;
            return finish(quick ? DK_CALL_QUICK : DK_CALL_BUILTIN, 1 + drops);
        }
    }
    if (VM_Opcode(at(0).word) == OP_RET && VM_FirstType(at(0).word) == VM_VAR) return finish(DK_RETURN, 1);
    const int arith = ArithIndex(VM_Opcode(at(0).word));
    int32_t dest;
    if (arith >= 0 && Types(at(0).word, VM_VAR, VM_VAR) && left >= 2 && PopWholeLocal(at(1), &dest)) {
        op->dest = dest;
        return finish(static_cast<uint16_t>(DK_VV_OP_POP + arith), 2);
    }
    if (arith >= 0 && Types(at(0).word, VM_VAR, VM_VAR)) {
        op->arith = static_cast<uint8_t>(arith);
        return finish(DK_VV_OP, 1);
    }
}

// Whether an instruction may reach a local: a variable reference that may
// name one, or a push of the local (-7) or local-or-self (-8) target.
bool MayNameLocal(const Instruction& in) {
    const uint32_t opcode = VM_Opcode(in.word);
    if (opcode == OP_PUSH && VM_FirstType(in.word) == VM_ERROR) return VM_Immediate(in.word) == -7 || VM_Immediate(in.word) == -8;
    return VM_MayNameLocal(in.word, in.operand);
}

// The slot an entry is given for a local's id: its slot in the numbering, or
// -1 when it has none there or one past those entries take.
// Whether a DK_WHOLE_INTO_ELEMENT (its entries linked, slots given) is the
// body of a one-statement loop whose rounds read only locals by their slots:
// the index, the step's local (stored where read) and what it steps by, and
// the test's values; the test goes on at the body.
bool TightWholeElement(const VMDecodedOp* op) {
    const VMDecodedOp* store = op->linkOp;
    const VMDecodedOp* step = op->nextOp;
    const bool oneTerm = store->kind == DK_TARGET_INDEX_POP ||
                         (store->kind == DK_ELEMENT_AT_POP && !(store->flags & DF_TWO_INDICES) && !store->remainder);
    if (!oneTerm || store->source != DS_LOCAL || store->slot < 0) return false;
    if ((step->kind != DK_LOOP && step->kind != DK_SOURCE_LOOP) || !(step->flags & DF_DEST_IS_SOURCE) ||
        step->slot < 0 || (step->kind == DK_SOURCE_LOOP && step->slot2 < 0))
        return false;
    const VMDecodedOp* test = step->linkOp;
    const bool sources = (step->flags & DF_TEST_SOURCES) != 0;
    if (!(step->flags & DF_TEST_READS_DEST) && test->slot < 0) return false;
    if (sources && test->slot2 < 0) return false;
    return test->targetOp == op || test->nextOp == op;
}

int32_t EntrySlot(const VMLocalTable* locals, int32_t id) {
    const int32_t slot = VM_LocalSlot(locals, id);
    return slot < VMEntrySlots ? slot : -1;
}

// Whether the label runs the entry after the one it is the label of too: a
// comparison joined to the truth after it, two operations run as one.
bool RunsNextByLabel(const void* label) {
    for (int k = DK_SOURCE_CONST_COMPARE_JOINED_BRANCH; k <= DK_SOURCES_COMPARE_JOINED; ++k)
        if (label == VM_DecodedLabels[k]) return true;
    for (int k = DK_SOURCES_THEN_POP_BY; k < DK_SOURCES_THEN_POP_BY + 9; ++k)
        if (label == VM_DecodedLabels[k]) return true;
    return label == VM_DecodedLabels[DK_SOURCES_THEN_POP];
}

// Lays the entries (byWord: one at each instruction's offset / 4, then the
// two ends) out in the order the code goes on through them, each entry's
// next one right after it, so that the loop finds the next entry by a step
// instead of a load that the entry after it would wait on. An entry whose
// next one lies elsewhere (placed before, by another chain) is followed by
// a DK_GO_ON that leads there. The owned arrays move with their entries;
// byWord keeps none. Gives the entry at each offset / 4 (null at an
// operand's word).
VMDecodedOp** LayOut(const VMDecodedOp* byWord, const std::vector<Instruction>& code, size_t words,
                     VMDecodedOp** laidOut, int32_t* count) {
    std::vector<int32_t> placed(words + 2, -1);
    // Word indices of the entries in order; -1 - k for a DK_GO_ON to entry k.
    std::vector<int64_t> order;
    auto chain = [&](size_t k) {
        while (placed[k] < 0) {
            placed[k] = static_cast<int32_t>(order.size());
            order.push_back(static_cast<int64_t>(k));
            if (!byWord[k].nextOp) return;
            k = static_cast<size_t>(byWord[k].nextOp - byWord);
            if (placed[k] >= 0) order.push_back(-1 - static_cast<int64_t>(k));
        }
    };
    for (const Instruction& in : code) chain(static_cast<size_t>(in.pc / 4));
    chain(words);
    chain(words + 1);
    auto* entries = new VMDecodedOp[order.size()]();
    auto moved = [&](const VMDecodedOp* e) { return e ? &entries[placed[static_cast<size_t>(e - byWord)]] : nullptr; };
    for (size_t i = 0; i < order.size(); ++i) {
        VMDecodedOp& e = entries[i];
        if (order[i] < 0) {
            const VMDecodedOp& to = byWord[-1 - order[i]];
            e.kind = DK_GO_ON;
            e.label = VM_DecodedLabels[DK_GO_ON];
            // Where a run that stops here (to grow the stack) takes up again.
            e.at = to.at;
            e.lastWord = to.lastWord;
            e.nextOp = moved(&to);
            continue;
        }
        e = byWord[order[i]];
        e.nextOp = moved(e.nextOp);
        e.targetOp = moved(e.targetOp);
        e.linkOp = moved(e.linkOp);
        e.loopOp = moved(e.loopOp);
        e.caseEnd = moved(e.caseEnd);
        for (int32_t j = 0; e.caseEntries && j < e.caseCount; ++j) e.caseEntries[j] = moved(e.caseEntries[j]);
    }
    // An entry whose path runs the one after it too finds that one as the
    // next in line (VM_RunsNextEntry). Where a DK_GO_ON stands there instead
    // (an entry reached only when a shape's first instruction runs alone) it
    // runs by itself, by its kind's own label.
    for (size_t i = 0; i + 1 < order.size(); ++i) {
        VMDecodedOp& e = entries[i];
        if (e.kind == DK_GO_ON || entries[i + 1].kind != DK_GO_ON) continue;
        if (RunsNextByLabel(e.label)) e.label = VM_DecodedLabels[e.kind];
        e.storesLocal = 0;
    }
    auto** at = new VMDecodedOp*[words + 2]();
    for (size_t k = 0; k < words + 2; ++k)
        if (placed[k] >= 0) at[k] = &entries[placed[k]];
    *laidOut = entries;
    *count = static_cast<int32_t>(order.size());
    return at;
}

// The entry at each instruction's offset / 4 (LayOut), the entries in
// their order (laidOut, count of them); null for code that is not decodable.
VMDecodedOp** Decode(const uint8_t* data, int32_t length, const VMLocalTable* locals, const char* const* strings,
                     int32_t stringCount, bool* namesLocals, VMDecodedOp** laidOut, int32_t* count) {
    *namesLocals = true;
    if (length <= 0 || (length & 3) != 0) return nullptr;
    std::vector<Instruction> code;
    std::vector<uint8_t> starts(static_cast<size_t>(length / 4) + 1, 0);
    for (int64_t pc = 0; pc < length;) {
        const uint32_t word = VM_Read<uint32_t>(data + pc);
        const int32_t size = VM_HasOperand(word) ? VM_OperandSize[VM_FirstType(word)] : 0;
        if (pc + 4 + size > length) return nullptr;
        code.push_back(Instruction{static_cast<int32_t>(pc), word, size > 0 ? VM_Read<uint32_t>(data + pc + 4) : 0,
                                   size > 4 ? VM_Read<uint32_t>(data + pc + 8) : 0});
        starts[static_cast<size_t>(pc / 4)] = 1;
        pc += 4 + size;
    }
    *namesLocals = false;
    for (const Instruction& in : code)
        if (MayNameLocal(in)) *namesLocals = true;
    const size_t words = static_cast<size_t>(length / 4);
    auto* ops = new VMDecodedOp[words + 2]();
    for (size_t end = words; end <= words + 1; ++end) {
        ops[end].kind = DK_END;
        ops[end].at = length;
    }
    ops[words].lastWord = code.empty() ? 0 : code.back().word;
    ops[words + 1].lastWord = static_cast<uint32_t>(OP_B) << 24;
    for (size_t i = 0; i < code.size(); ++i) {
        VMDecodedOp* op = &ops[code[i].pc / 4];
        op->kind = DK_WORD;
        op->word = op->lastWord = code[i].word;
        op->next = op->wordNext = i + 1 < code.size() ? code[i + 1].pc : length;
        Fuse(code, i, starts, length, op);
        const double c = op->constant < 0 ? -op->constant : op->constant;
        if (c >= 1 && c < 65536 && c == static_cast<int32_t>(c)) {
            op->inverse = 1 / c;
            op->shift = static_cast<int8_t>(VM_PowerOfTwoShift(c));
        }
    }
    // Shapes made of shapes.
    auto entry = [&](int32_t pc) -> VMDecodedOp* { return pc >= 0 && pc < length && starts[pc / 4] ? &ops[pc / 4] : nullptr; };
    auto isCompare = [](const VMDecodedOp* e) {
        return e && e->kind >= DK_COMPARE_BRANCH && e->kind < DK_COMPARE_BRANCH + DC_COUNT;
    };
    constexpr uint32_t PopzVar = OP_POPZ << 24 | VM_VAR << 16;
    for (const Instruction& in : code) {
        VMDecodedOp* op = &ops[in.pc / 4];
        if (op->kind == DK_JUMP) {
            const VMDecodedOp* dropping = entry(op->target);
            if (dropping && dropping->kind == DK_WORD && dropping->word == PopzVar) op->kind = DK_JUMP_DROP;
            continue;
        }
        const VMDecodedOp* following = op->kind == DK_PUSH ? entry(op->next) : nullptr;
        if (following && following->kind == DK_RETURN) {
            op->kind = DK_PUSH_RETURN;
            op->lastWord = following->word;
            op->next = following->next;
            continue;
        }
        const VMDecodedOp* returned = op->kind == DK_VV_OP ? entry(op->next) : nullptr;
        if (returned && returned->kind == DK_RETURN) {
            // The return's entry stays the one the operation goes on to at depth 0.
            op->kind = DK_VV_OP_RETURN;
            op->link = op->next;
            op->lastWord = returned->word;
            continue;
        }
        if (op->kind == DK_ELEMENT_AT_PUSH) {
            // The element the second operand of an operation with the value under it.
            const VMDecodedOp* operation = entry(op->next);
            if (operation && operation->kind == DK_VV_OP && operation->arith <= DA_MUL) {
                op->flags |= DF_THEN_OPERATE;
                op->arith = operation->arith;
                op->link = op->next;
            }
            continue;
        }
        if (op->kind == DK_PUSH) {
            // A local or register OP an element read at a local index, into a local.
            const VMDecodedOp* read = entry(op->next);
            const VMDecodedOp* outer = read && read->kind == DK_INDEX_PUSH ? entry(read->next) : nullptr;
            if (outer && outer->kind >= DK_VV_OP_POP && outer->kind < DK_VV_OP_POP + DA_COUNT) {
                op->link = op->next;
                op->dest = outer->dest;
                op->lastWord = outer->lastWord;
                op->next = outer->next;
                op->kind = static_cast<uint16_t>(DK_ELEMENT_ACCUMULATE + (outer->kind - DK_VV_OP_POP));
                continue;
            }
        }
        if (op->kind == DK_PUSH && op->source == DS_LOCAL) {
            const VMDecodedOp* inner = entry(op->next);
            if (!inner || inner->kind < DK_OP_CONST || inner->kind >= DK_OP_CONST + DA_COUNT) continue;
            const VMDecodedOp* outer = entry(inner->next);
            if (!outer || outer->kind < DK_VV_OP_POP || outer->kind >= DK_VV_OP_POP + DA_COUNT) continue;
            op->source2 = inner->source;
            op->id2 = inner->id;
            op->constant = inner->constant;
            op->inverse = inner->inverse;
            op->shift = inner->shift;
            op->arith = static_cast<uint8_t>(inner->kind - DK_OP_CONST);
            op->dest = outer->dest;
            op->lastWord = outer->lastWord;
            op->next = outer->next;
            op->kind = static_cast<uint16_t>(DK_ACCUMULATE + (outer->kind - DK_VV_OP_POP));
        } else if (op->kind >= DK_OP_CONST && op->kind < DK_OP_CONST + DA_COUNT) {
            const VMDecodedOp* store = entry(op->next);
            if (store && store->kind == DK_TOP_CONST_COMPARE_BRANCH) {
                op->arith = static_cast<uint8_t>(op->kind - DK_OP_CONST);
                op->link = op->next;
                op->lastWord = store->lastWord;
                op->next = store->next;
                op->kind = DK_OP_CONST_COMPARE;
                continue;
            }
            if (!store || store->kind != DK_INDEX_POP) continue;
            op->link = op->next;
            op->kind = static_cast<uint16_t>(DK_CONST_INTO_ELEMENT + (op->kind - DK_OP_CONST));
        } else if ((op->kind >= DK_OP_CONST_POP && op->kind < DK_OP_CONST_POP + DA_COUNT) ||
                   (op->kind == DK_SOURCES_OP_POP && op->destSource == DS_LOCAL && op->source == DS_LOCAL &&
                    op->id == op->dest && op->arith <= DA_MUL)) {
            const VMDecodedOp* after = entry(op->next);
            int32_t link = op->next, jumpEnd = 0;
            if (after && after->kind == DK_JUMP) {
                link = op->next + 4 * VM_BranchDistance(after->word);
                jumpEnd = after->wordNext;
            }
            const VMDecodedOp* test = entry(link);
            const bool sources = test && test->kind == DK_SOURCES_COMPARE_BRANCH;
            if (!isCompare(test) && !sources) continue;
            if (sources) op->flags |= DF_TEST_SOURCES;
            const bool bySource = op->kind == DK_SOURCES_OP_POP;
            if (!bySource) op->arith = static_cast<uint8_t>(op->kind - DK_OP_CONST_POP);
            op->link = link;
            op->jumps = jumpEnd != 0;
            op->jumpEnd = jumpEnd;
            op->kind = bySource ? DK_SOURCE_LOOP : DK_LOOP;
        }
    }
    // A store into a local read back by the next entry alone; a value dropped;
    // a whole number stored into an element.
    for (const Instruction& in : code) {
        VMDecodedOp* op = &ops[in.pc / 4];
        if (op->kind == DK_WORD && op->word == PopzVar) {
            op->kind = DK_DROP;
            continue;
        }
        double c;
        const VMDecodedOp* store = op->kind == DK_WORD && IntConstant(in, &c) ? entry(op->next) : nullptr;
        if (store && (store->kind == DK_TARGET_INDEX_POP || store->kind == DK_ELEMENT_AT_POP) && store->storesInt) {
            op->kind = DK_WHOLE_INTO_ELEMENT;
            op->constant = c;
            op->link = op->next;
            op->lastWord = store->lastWord;
            op->next = store->next;
            continue;
        }
        int32_t dest;
        if (op->kind != DK_WORD || !PopWholeLocal(in, &dest)) continue;
        const VMDecodedOp* read = entry(op->next);
        if (!read || read->kind != DK_PUSH || read->source != DS_LOCAL || read->id != dest) continue;
        op->kind = DK_POP_PUSH;
        op->dest = dest;
        op->lastWord = read->lastWord;
        op->next = read->next;
    }
    // A value pushed and stored at once into a whole local.
    for (const Instruction& in : code) {
        VMDecodedOp* op = &ops[in.pc / 4];
        if ((op->kind != DK_PUSH && op->kind != DK_INDEX_PUSH && op->kind != DK_TARGET_INDEX_PUSH &&
             op->kind != DK_ELEMENT_AT_PUSH) ||
            (op->flags & DF_THEN_OPERATE))
            continue;
        VMDecodedOp* store = entry(op->next);
        if (!store || store->kind != DK_WORD) continue;
        const auto pop = std::lower_bound(code.begin(), code.end(), op->next,
                                          [](const Instruction& a, int32_t pc) { return a.pc < pc; });
        int32_t dest;
        if (pop == code.end() || pop->pc != op->next || !PopWholeLocal(*pop, &dest)) continue;
        op->storesLocal = 1;
        store->dest = dest;
    }
    // An element read, changed by a constant, a source or another element,
    // and stored back into the same element.
    auto sameElement = [](const VMDecodedOp* read, const VMDecodedOp* store) {
        const bool place = read->destSource == store->destSource && read->dest == store->dest &&
                           read->source == store->source && read->id == store->id &&
                           read->addend == store->addend && read->remainder == store->remainder &&
                           (read->flags & DF_TWO_INDICES) == (store->flags & DF_TWO_INDICES);
        const bool constant = !read->remainder && !(read->flags & DF_TWO_INDICES);
        const bool second = !(read->flags & DF_TWO_INDICES) ||
                            (read->source2 == store->source2 && read->id2 == store->id2 && read->addend2 == store->addend2);
        return place && second && (constant || read->constant == store->constant);
    };
    // Whether two element entries name their index alike (their arrays aside).
    auto samePlace = [](const VMDecodedOp* a, const VMDecodedOp* b) {
        const bool two = (a->flags & DF_TWO_INDICES) != 0;
        return two == ((b->flags & DF_TWO_INDICES) != 0) && a->source == b->source && a->id == b->id &&
               a->addend == b->addend && a->remainder == b->remainder &&
               (!two || (a->source2 == b->source2 && a->id2 == b->id2 && a->addend2 == b->addend2)) &&
               ((!a->remainder && !two) || a->constant == b->constant);
    };
    auto elementRead = [](const VMDecodedOp* e) {
        return e && (e->kind == DK_INDEX_PUSH || e->kind == DK_TARGET_INDEX_PUSH || e->kind == DK_ELEMENT_AT_PUSH);
    };
    // The store of each kind of read.
    auto storeOf = [](uint16_t read) {
        return read == DK_INDEX_PUSH ? DK_INDEX_POP : read == DK_TARGET_INDEX_PUSH ? DK_TARGET_INDEX_POP : DK_ELEMENT_AT_POP;
    };
    for (const Instruction& in : code) {
        VMDecodedOp* op = &ops[in.pc / 4];
        if (!elementRead(op) || (op->flags & DF_THEN_OPERATE) || op->storesLocal) continue;
        const VMDecodedOp* operand = entry(op->next);
        const VMDecodedOp* store = nullptr;
        uint8_t arith = 0;
        if (operand && (operand->kind == DK_TOP_CONST_OP || operand->kind == DK_TOP_SOURCE_OP)) {
            arith = operand->arith;
            store = entry(operand->next);
        } else if (elementRead(operand) && !operand->storesLocal) {
            const VMDecodedOp* operation = entry(operand->next);
            if (!operation || operation->kind != DK_VV_OP) continue;
            arith = operation->arith;
            store = entry(operation->next);
        }
        if (!store || store->kind != storeOf(op->kind) || store->storesInt || !sameElement(op, store)) continue;
        // An operand element at the same index ("px[i] += vx[i]") takes the
        // place found for the update: nothing between the two reads writes a local.
        if (elementRead(operand) && samePlace(op, operand)) op->flags |= DF_OPERAND_SAME_PLACE;
        op->kind = DK_ELEMENT_UPDATE;
        op->arith = arith;
        op->link = op->next;
        op->lastWord = store->lastWord;
        op->next = store->next;
    }
    if (!VM_DecodedLabels) VM_RunLoop(nullptr, nullptr);
    ops[words].label = ops[words + 1].label = VM_DecodedLabels[DK_END];
    for (const Instruction& in : code) {
        VMDecodedOp* op = &ops[in.pc / 4];
        op->label = op->kind == DK_WORD ? VM_DecodedWordLabels[VM_WordClasses[op->word >> 16]]
                                        : VM_DecodedLabels[op->kind];
        op->at = in.pc;
        op->nextOp = &ops[op->next / 4];
        // A store of an ".i" takes no real.
        if (op->kind != DK_WORD && !op->storesInt) op->valueLabel = VM_DecodedValueLabels[op->kind];
        // Slots of the id fields whose source is a local (the default for the
        // fields an entry does not use): the loop takes a slot for a local's
        // place without looking at the source again.
        op->slot = op->source == DS_LOCAL ? EntrySlot(locals, op->id) : -1;
        op->slot2 = op->source2 == DS_LOCAL ? EntrySlot(locals, op->id2) : -1;
        op->destSlot = op->destSource == DS_LOCAL ? EntrySlot(locals, op->dest) : -1;
        if (op->kind == DK_CALL_BUILTIN || op->kind == DK_CALL_QUICK)
            for (int32_t j = 0; j < op->source2; ++j)
                op->arguments[j].slot = op->arguments[j].local < 0 ? -1 : EntrySlot(locals, op->arguments[j].local);
        if ((op->kind >= DK_COMPARE_BRANCH && op->kind < DK_COMPARE_BRANCH + DC_COUNT) ||
            op->kind == DK_SOURCES_COMPARE_BRANCH || op->kind == DK_TOP_CONST_COMPARE_BRANCH || op->kind == DK_CASE ||
            op->kind == DK_TRUTH_BRANCH || op->kind == DK_COUNT_BRANCH || op->kind == DK_JUMP || op->kind == DK_JUMP_DROP ||
            op->kind == DK_SOURCE_COMPARE_OP_CONST || op->kind == DK_TRUTH_PAIR_BRANCH ||
            op->kind == DK_TOP_SOURCE_COMPARE_BRANCH)
            op->targetOp = &ops[op->target / 4 + (op->target == length ? 1 : 0)];
        int compare = -1;
        if (op->kind >= DK_COMPARE_BRANCH && op->kind < DK_COMPARE_BRANCH + DC_COUNT)
            compare = op->kind - DK_COMPARE_BRANCH;
        else if (op->kind == DK_SOURCES_COMPARE_BRANCH || op->kind == DK_TOP_CONST_COMPARE_BRANCH ||
                 op->kind == DK_TOP_SOURCE_COMPARE_BRANCH)
            compare = op->arith;
        else if (op->kind == DK_SOURCE_COMPARE_OP_CONST)
            compare = op->compare;
        if (compare >= 0) op->taken = VM_BranchRegions(OP_SLT + static_cast<uint32_t>(compare), op->branchIfTrue != 0);
        // A comparison kept as a value: the regions in which it holds.
        if (op->kind == DK_SOURCE_CONST_COMPARE || op->kind == DK_TOP_CONST_COMPARE || op->kind == DK_SOURCES_COMPARE)
            op->taken = VM_BranchRegions(OP_SLT + static_cast<uint32_t>(op->arith), true);
        const bool elementAccumulate = op->kind >= DK_ELEMENT_ACCUMULATE && op->kind < DK_ELEMENT_ACCUMULATE + DA_COUNT;
        const bool loop = op->kind == DK_LOOP || op->kind == DK_SOURCE_LOOP;
        if (loop || op->kind == DK_VV_OP_RETURN || elementAccumulate || op->kind == DK_OP_CONST_COMPARE ||
            op->kind == DK_WHOLE_INTO_ELEMENT || op->kind == DK_ELEMENT_UPDATE ||
            (op->flags & DF_THEN_OPERATE) ||
            (op->kind >= DK_CONST_INTO_ELEMENT && op->kind < DK_CONST_INTO_ELEMENT + DA_COUNT))
            op->linkOp = &ops[op->link / 4];
        if (op->source == DS_LOCAL && op->dest == op->id &&
            (loop || elementAccumulate || (op->kind >= DK_ACCUMULATE && op->kind < DK_ACCUMULATE + DA_COUNT) ||
             (op->kind >= DK_OP_CONST_POP && op->kind < DK_OP_CONST_POP + DA_COUNT)))
            op->flags |= DF_DEST_IS_SOURCE;
        if (loop && op->linkOp->source == DS_LOCAL && op->linkOp->id == op->dest)
            op->flags |= DF_TEST_READS_DEST;
        if (op->kind >= DK_CONST_INTO_ELEMENT && op->kind < DK_CONST_INTO_ELEMENT + DA_COUNT &&
            op->source == DS_LOCAL && op->linkOp->id == op->id)
            op->flags |= DF_INDEX_IS_SOURCE;
    }
    // Switches: the head of each run of cases of one kind (numbers, or texts
    // of code with its own table) holds the run's constants and cases in
    // order. The cases after a head are heads of no run: entered there
    // (after a case ran by its instructions) they go from entry to entry.
    std::vector<bool> followsCase(words + 1, false);
    for (const Instruction& in : code) {
        VMDecodedOp* op = &ops[in.pc / 4];
        if (op->kind != DK_CASE) continue;
        const uint8_t text = op->source2;
        if (op->nextOp->kind == DK_CASE && op->nextOp->source2 == text) followsCase[op->next / 4] = true;
        if (followsCase[in.pc / 4] || (text && !strings)) continue;
        int32_t count = 0;
        const VMDecodedOp* at = op;
        for (; at->kind == DK_CASE && at->source2 == text; at = at->nextOp) ++count;
        if (count < 2) continue;
        op->caseCount = count;
        op->caseEnd = at;
        op->caseEntries = new const VMDecodedOp*[count];
        at = op;
        for (int32_t i = 0; i < count; ++i, at = at->nextOp) op->caseEntries[i] = at;
        if (text) {
            op->caseTexts = new const char*[count];
            op->caseFirsts = new uint8_t[count];
            for (int32_t i = 0; i < count; ++i) {
                const uint32_t index = static_cast<uint32_t>(op->caseEntries[i]->id2);
                const char* const t = index < static_cast<uint32_t>(stringCount) ? strings[index] : nullptr;
                op->caseTexts[i] = t ? t : "";
                op->caseFirsts[i] = static_cast<uint8_t>(op->caseTexts[i][0]);
            }
            op->label = VM_DecodedLabels[DK_CASE_TEXTS];
            op->wholeSwitch =
                (at->kind == DK_JUMP || at->kind == DK_JUMP_DROP) && VM_Opcode(at->word) == OP_B;
            continue;
        }
        op->caseConstants = new double[count];
        for (int32_t i = 0; i < count; ++i) op->caseConstants[i] = op->caseEntries[i]->constant;
    }
    // One-statement loops: a body whose next entry is a loop step stored where
    // it was read, whose test goes on at the body.
    for (const Instruction& in : code) {
        VMDecodedOp* op = &ops[in.pc / 4];
        if (op->kind == DK_SOURCES_OP && op->nextOp->kind == DK_TOP_SOURCE_OP_POP) {
            op->label = VM_DecodedLabels[DK_SOURCES_THEN_POP];
            continue;
        }
        if ((op->kind == DK_LOOP || op->kind == DK_SOURCE_LOOP) && (op->flags & DF_TEST_SOURCES)) {
            op->label = VM_DecodedLabels[op->kind == DK_LOOP ? DK_LOOP_TO_SOURCE : DK_SOURCE_LOOP_TO_SOURCE];
            continue;
        }
        if (op->kind == DK_WHOLE_INTO_ELEMENT) {
            if (TightWholeElement(op)) {
                op->flags |= DF_TIGHT_LOOP;
                op->loopOp = op->nextOp;
                op->label = VM_DecodedLabels[DK_TIGHT_WHOLE_ELEMENT];
            }
            continue;
        }
        const bool element = op->kind >= DK_CONST_INTO_ELEMENT && op->kind < DK_CONST_INTO_ELEMENT + DA_COUNT;
        // "s += i", "p = p * x": two sources into a local, the rounds' own
        // operation one that needs no divisor's test.
        const bool accumulate = (op->kind >= DK_ACCUMULATE && op->kind < DK_ACCUMULATE + DA_COUNT) ||
                                (op->kind == DK_SOURCES_OP_POP && op->destSource == DS_LOCAL && op->arith <= DA_MUL);
        const bool elementAccumulate = op->kind >= DK_ELEMENT_ACCUMULATE && op->kind < DK_ELEMENT_ACCUMULATE + DA_COUNT;
        if (!element && !accumulate && !elementAccumulate) continue;
        const VMDecodedOp* step = element ? op->linkOp->nextOp : op->nextOp;
        if (step->kind != DK_LOOP || !(step->flags & DF_DEST_IS_SOURCE)) continue;
        const VMDecodedOp* test = step->linkOp;
        if (test->targetOp != op && test->nextOp != op) continue;
        op->flags |= DF_TIGHT_LOOP;
        op->loopOp = step;
        op->label = VM_DecodedLabels[element      ? DK_TIGHT_ELEMENT
                                     : accumulate ? DK_TIGHT_ACCUMULATE
                                                  : DK_TIGHT_ELEMENT_ACCUMULATE];
    }
    // Operations by their operation's own label: "x + y", "a * b + c",
    // "i += 1" and "x mod 2 == 0" are most of what scripts compute, and
    // asking which operation to run costs each of them about as much as the
    // operation.
    for (const Instruction& in : code) {
        VMDecodedOp* op = &ops[in.pc / 4];
        if (op->label == VM_DecodedLabels[DK_SOURCES_THEN_POP]) {
            const uint8_t then = op->nextOp->arith;
            if (op->arith <= DA_MUL && then <= DA_MUL)
                op->label = VM_DecodedLabels[DK_SOURCES_THEN_POP_BY + 3 * op->arith + then];
            continue;
        }
        if (op->kind == DK_LOOP && op->arith == DA_ADD && (op->flags & DF_DEST_IS_SOURCE) &&
            (op->label == VM_DecodedLabels[DK_LOOP] || op->label == VM_DecodedLabels[DK_LOOP_TO_SOURCE])) {
            op->label = VM_DecodedLabels[(op->flags & DF_TEST_SOURCES) ? DK_LOOP_TO_SOURCE_ADD : DK_LOOP_ADD];
            continue;
        }
        if (op->inverse != 0 && op->label == VM_DecodedLabels[op->kind]) {
            if (op->kind == DK_OP_CONST_COMPARE && op->arith == DA_MOD) {
                op->label = VM_DecodedLabels[DK_OP_CONST_COMPARE_REMAINDER];
                continue;
            }
            if (op->kind == DK_OP_CONST_STORE && op->arith == DA_QUOTIENT) {
                op->label = VM_DecodedLabels[DK_OP_CONST_STORE_QUOTIENT];
                continue;
            }
        }
        // A comparison whose truth the next entry joins to the one under it
        // and branches on (the last condition of an "if" of "&&" or "||"),
        // or joins alone (one before the last of three or more).
        {
            const VMDecodedOp* const join = op->nextOp;
            const uint32_t opcode = VM_Opcode(join->word);
            const bool branches = join->kind == DK_TRUTH_PAIR_BRANCH;
            const bool joins = branches || (join->kind == DK_WORD && Types(join->word, VM_BOOL, VM_BOOL) &&
                                            (opcode == OP_AND || opcode == OP_OR || opcode == OP_XOR));
            // Each set of labels in the order of the comparisons' kinds.
            const int by = op->kind == DK_SOURCE_CONST_COMPARE ? 0
                           : op->kind == DK_TOP_CONST_COMPARE  ? 1
                           : op->kind == DK_SOURCES_COMPARE    ? 2
                                                               : -1;
            if (joins && by >= 0 && op->label == VM_DecodedLabels[op->kind]) {
                op->label = VM_DecodedLabels[(branches ? DK_SOURCE_CONST_COMPARE_JOINED_BRANCH
                                                       : DK_SOURCE_CONST_COMPARE_JOINED) + by];
                continue;
            }
        }
        if (op->arith > DA_DIV) continue;
        int by = -1;
        if (op->kind == DK_SOURCES_OP) by = DK_SOURCES_OP_BY;
        else if (op->kind == DK_SOURCES_OP_POP) by = DK_SOURCES_OP_POP_BY;
        else if (op->kind == DK_TOP_SOURCE_OP) by = DK_TOP_SOURCE_OP_BY;
        else if (op->kind == DK_TOP_SOURCE_OP_POP) by = DK_TOP_SOURCE_OP_POP_BY;
        else if (op->kind == DK_CONST_SOURCE_OP) by = DK_CONST_SOURCE_OP_BY;
        if (by < 0 || op->label != VM_DecodedLabels[op->kind]) continue;
        op->label = VM_DecodedLabels[by + op->arith];
        if (op->valueLabel) op->valueLabel = VM_DecodedValueLabels[by + op->arith];
    }
    VMDecodedOp** const at = LayOut(ops, code, words, laidOut, count);
    delete[] ops;
    return at;
}

// One past the highest register any entry's source names. A field that is
// no source in its kind (a count, a flag) may make it more than need be:
// only fewer would matter.
int32_t RegistersRead(const VMDecodedOp* entries, int32_t count) {
    int32_t read = 0;
    auto note = [&read](uint8_t source, int32_t id) {
        if (source != DS_ARGUMENT) return;
        const int32_t upTo = id < 0 || id >= ArgumentRegisterCount ? ArgumentRegisterCount : id + 1;
        if (upTo > read) read = upTo;
    };
    for (int32_t i = 0; i < count; ++i) {
        note(entries[i].source, entries[i].id);
        note(entries[i].source2, entries[i].id2);
        if (entries[i].destSource == DS_ARGUMENT) note(DS_ARGUMENT, entries[i].dest);
    }
    return read;
}

}  // namespace

bool VM_RunsNextEntry(const VMDecodedOp* op) { return op->storesLocal != 0 || RunsNextByLabel(op->label); }

const VMDecodedOp* const* VM_DecodeBuffer(VMBuffer* buffer) {
    if (!buffer || !buffer->data) return nullptr;
    VMDecoded* d = buffer->decoded;
    const uint32_t generation = Variable_BuiltinGeneration();
    if (d && d->data == buffer->data && d->length == buffer->length && d->generation == generation) return d->ops;
    VM_FreeDecoded(d);
    ++VM_FormStamp;
    bool namesLocals;
    const VMLocalTable* locals = VM_LocalTableOf(buffer);
    VMDecodedOp* entries = nullptr;
    int32_t count = 0;
    VMDecodedOp** const ops = Decode(buffer->data, buffer->length, locals, buffer->strings, buffer->stringCount,
                                     &namesLocals, &entries, &count);
    const int32_t registersRead = RegistersRead(entries, count);
    d = new VMDecoded{buffer->data, buffer->length, generation, ops, namesLocals, locals, registersRead, entries, count};
    buffer->decoded = d;
    return d->ops;
}

const VMDecodedOp* const* VM_DecodedOps(const VMFrame* frame) {
    if (!VM_UseDecoded || VM_BreakpointsSet > 0) return nullptr;
    VMBuffer* buffer = frame->codeBuffer;
    if (!buffer || buffer->data != frame->code || buffer->length != frame->codeLength) return nullptr;
    const VMDecoded* d = buffer->decoded;
    if (!d || d->data != buffer->data || d->length != buffer->length || d->generation != Variable_BuiltinGeneration()) {
        VM_DecodeBuffer(buffer);
        d = buffer->decoded;
    }
    if (!d || !VM_LocalsFit(frame, d)) return nullptr;
    if (d->ops) VM_FitRegisters(d);
    return d->ops;
}

void VM_FreeDecoded(VMDecoded* decoded) {
    if (!decoded) return;
    ++VM_FormStamp;
    for (int32_t i = 0; i < decoded->entryCount; ++i) {
        const VMDecodedOp& e = decoded->entries[i];
        delete[] e.arguments;
        delete[] e.caseConstants;
        delete[] e.caseEntries;
        delete[] e.caseTexts;
        delete[] e.caseFirsts;
    }
    delete[] decoded->entries;
    delete[] decoded->ops;
    delete decoded;
}
