/*
 * Loads shared libraries and calls their functions by address through a shape worked out
 * beforehand. DLLM_Prepare must succeed before DLLM_Invoke, which trusts the shape's count and
 * flags without checking them again. Calls with real arguments only go through a table of typed
 * function pointers; as soon as one argument is a text, the call goes through libffi.
 */
#include "Files/Support/Linux/Support_DLLM.h"

#include <dlfcn.h>

#include <utility>

namespace {

// The shapes of functions of N reals: one caller per count and result kind.
template <typename R, size_t... I>
R CallReals(void* address, const double* a, std::index_sequence<I...>) {
    using Function = R (*)(decltype(static_cast<void>(I), 0.0)...);
    return reinterpret_cast<Function>(address)(a[I]...);
}

template <typename R>
using RealsCaller = R (*)(void*, const double*);

template <typename R, size_t N>
R CallN(void* address, const double* a) {
    return CallReals<R>(address, a, std::make_index_sequence<N>{});
}

template <typename R, size_t... N>
RealsCaller<R> RealsCallerOf(int argc, std::index_sequence<N...>) {
    // Entry n passes n doubles, so argc is the index itself: a sequence of 17 gives entries 0 to
    // 16, and argc 3 picks the caller passing a[0], a[1] and a[2].
    static constexpr RealsCaller<R> callers[] = {&CallN<R, N>...};
    return callers[argc];
}

}  // namespace

void* DLLM_Load(const char* path) {
    if (!path || !path[0]) return nullptr;
    // Bound at once: a library whose symbols cannot all be resolved is refused
    // here, not in the middle of a call.
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void* DLLM_Symbol(void* library, const char* name) {
    if (!library || !name || !name[0]) return nullptr;
    return dlsym(library, name);
}

void DLLM_Unload(void* library) {
    if (library) dlclose(library);
}

bool DLLM_Prepare(DLLMCallShape* shape, int argc, const int* argTypes, bool resultIsString) {
    // 16 is the size of the shape's arrays and of the values array in DLLM_Invoke.
    if (argc < 0 || argc > 16) return false;
    shape->argc = argc;
    for (int i = 0; i < argc; ++i) {
        shape->stringArgs[i] = argTypes[i] != 0;
        shape->argTypes[i] = shape->stringArgs[i] ? &ffi_type_pointer : &ffi_type_double;
    }
    shape->stringResult = resultIsString;
    // Stays true for argc 0, so a function without arguments also takes the typed path.
    shape->realsOnly = true;
    for (int i = 0; i < argc; ++i)
        if (shape->stringArgs[i]) shape->realsOnly = false;
    // The cif keeps a pointer to shape->argTypes, so a prepared shape must stay at its address.
    return ffi_prep_cif(&shape->cif, FFI_DEFAULT_ABI, static_cast<unsigned>(argc),
                        resultIsString ? &ffi_type_pointer : &ffi_type_double, shape->argTypes) == FFI_OK;
}

void DLLM_Invoke(DLLMCallShape* shape, void* address, const double* numbers, const char* const* texts,
                 double* number, const char** text) {
    if (shape->realsOnly) {
        if (shape->stringResult)
            *text = RealsCallerOf<const char*>(shape->argc, std::make_index_sequence<17>{})(address, numbers);
        else
            *number = RealsCallerOf<double>(shape->argc, std::make_index_sequence<17>{})(address, numbers);
        return;
    }
    // libffi wants the address of each argument, so a text is passed as the address of its
    // pointer.
    void* values[16];
    for (int i = 0; i < shape->argc; ++i)
        values[i] = shape->stringArgs[i] ? const_cast<void*>(static_cast<const void*>(&texts[i]))
                                         : const_cast<void*>(static_cast<const void*>(&numbers[i]));
    if (shape->stringResult) {
        // A pointer result fills a whole return slot.
        ffi_arg slot = 0;
        ffi_call(&shape->cif, FFI_FN(address), &slot, values);
        *text = reinterpret_cast<const char*>(static_cast<uintptr_t>(slot));
    } else {
        double value = 0.0;
        ffi_call(&shape->cif, FFI_FN(address), &value, values);
        *number = value;
    }
}
