#include "Files/Code/VM_Exec.h"

#include <cstdlib>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exec.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Lines.h"

VMFrame* VM_CurrentFrame = nullptr;
ScriptValue ArgumentBaseRegisters[ArgumentRegisterCount] = {};
ScriptValue* ArgumentRegisters = ArgumentBaseRegisters;
int32_t ArgumentCount = 0;
int32_t ArgumentRegistersInUse = ArgumentRegisterCount;
const ScriptValue VM_ArgumentZero = {{0.0}, 0, VALUE_REAL};

void VM_WidenArgumentRegisters() {
    // Only a view of arguments in place is short, and its record's spill ends
    // where the arguments begin.
    const int32_t count = ArgumentRegistersInUse;
    if (count >= ArgumentRegisterCount) return;
    ScriptValue* spill = ArgumentRegisters - ArgumentRegisterCount;
    // The arguments move bitwise: an array one of them owns is owned by its new place.
    for (int32_t i = 0; i < count; ++i) {
        spill[i] = ArgumentRegisters[i];
        if ((spill[i].kind & KIND_MASK) == VALUE_ARRAY && spill[i].arr && spill[i].arr->owner == &ArgumentRegisters[i])
            spill[i].arr->owner = &spill[i];
    }
    for (int32_t i = count; i < ArgumentRegisterCount; ++i) spill[i] = VM_ArgumentZero;
    ArgumentRegisters = spill;
    ArgumentRegistersInUse = ArgumentRegisterCount;
}
const BuiltinFunctionEntry* VM_CurrentBuiltin = nullptr;

namespace {

// One frame of the report: the line at pc of the given code, named by the line
// table's marker when there is one, else by the code's name.
ErrorStackFrame DescribeFrame(ErrorStackTrace* trace, const char* name, const VMBuffer* lineInfo,
                              const char* sourceText, int32_t pc) {
    ErrorStackFrame frame{};
    frame.name = name;
    frame.sourceName = name;
    frame.hasLineTable = lineInfo != nullptr;
    frame.hasCode = true;
    frame.line = -1;
    if (!frame.hasLineTable) return frame;

    // While an instruction runs, and in a caller while its call runs, pc has
    // moved past the instruction: its last byte names its line (an entry that
    // starts with the next instruction must not).
    const VMLineEntry* entry = VM_FindLineEntry(lineInfo, pc > 0 ? pc - 1 : 0);
    char* marker = nullptr;
    frame.line = VM_GetLineNumber(entry, sourceText, &marker);
    if (marker) {
        trace->texts.emplace_back(marker);
        std::free(marker);
        frame.sourceName = trace->texts.back().c_str();
    }
    // The source line lives in a shared buffer that the next frame overwrites.
    trace->texts.emplace_back(VM_GetSourceLine(entry, sourceText));
    frame.lineText = trace->texts.back().c_str();
    return frame;
}

}  // namespace

VMCodeSource VM_SourceOf(const VMFrame* frame, const CCode* script) {
    if (script) return VMCodeSource{script->name, script->lineTable, script->interpreterText};
    return VMCodeSource{frame->name, frame->lineInfo, frame->sourceText};
}

void VM_GetErrorTrace(ErrorStackTrace* trace) {
    if (!trace) return;
    trace->hasFrame = false;
    trace->callDepth = 0;
    trace->current = ErrorStackFrame{};
    trace->callers.clear();
    trace->texts.clear();

    const VMFrame* frame = VM_CurrentFrame;
    if (!frame) {
        Code_Exec_GetErrorTrace(trace);
        return;
    }
    trace->hasFrame = true;
    trace->callDepth = frame->callDepth;
    const VMCodeSource current = VM_CurrentSource(frame);
    trace->current = DescribeFrame(trace, current.name, current.lineInfo, current.sourceText, frame->pc);
    trace->current.hasCode = frame->codeBuffer != nullptr;

    const VMCallFrame* call = frame->callFrame;
    for (int i = 0; i < frame->callDepth && call; ++i) {
        if (!call->codeBuffer) {
            ErrorStackFrame end{};
            end.hasCode = false;
            trace->callers.push_back(end);
            break;
        }
        const VMCodeSource caller = VM_SourceOf(frame, call->script);
        trace->callers.push_back(DescribeFrame(trace, caller.name, caller.lineInfo, caller.sourceText, call->returnPC));
        call = VM_CallerFrame(frame, call);
    }
}
