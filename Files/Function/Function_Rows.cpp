#include "Files/Function/Function_Rows.h"

#include <cstdlib>

// A plain block, never freed: game code may look a form up while statics are
// torn down at exit.
RealBuiltinForm* Function_RealForms = nullptr;
int Function_RealFormCount = 0;

namespace {
int capacity = 0;
}

void Function_SetRealForm(int id, BuiltinFunctionProc function, RealBuiltinProc real, int argumentCount) {
    if (id < 0) return;
    if (id >= capacity) {
        int grown = capacity ? capacity : 256;
        while (grown <= id) grown *= 2;
        auto* block = static_cast<RealBuiltinForm*>(std::realloc(Function_RealForms, sizeof(RealBuiltinForm) * grown));
        if (!block) return;
        for (int i = capacity; i < grown; ++i) block[i] = RealBuiltinForm{nullptr, nullptr, 0};
        Function_RealForms = block;
        capacity = grown;
    }
    Function_RealForms[id] = RealBuiltinForm{function, real, argumentCount};
    if (id >= Function_RealFormCount) Function_RealFormCount = id + 1;
}
