#include "Files/Support/Support_DLL.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/IO/Linux/LoadSave.h"
#include "Files/Run/Run_Command.h"
#include "Files/Support/Linux/Support_DLLM.h"
#include "Files/Variable/Variable_Value.h"

namespace {

constexpr int PathSize = 1024;

struct DLLFunction {
    std::string path;        // the resolved path the library was loaded from
    void* library = nullptr; // null once freed
    std::string name;
    void* address = nullptr;
    int convention = DLL_ConventionCdecl;
    int argc = 0;
    int argTypes[DLL_MaxArguments] = {};
    bool resultIsString = false;
    DLLMCallShape shape;
};

// Records are never removed: an index stays valid for the whole process.
// Libraries still loaded at exit stay loaded.
std::vector<std::unique_ptr<DLLFunction>> g_functions;

// The program folder's copy, else the save area's, else the name itself for
// the system's own search. The program folder comes first: whatever can write
// into the save area (an unpacked download, a fetched file) must not replace a
// library the game ships with code of its own.
std::string ResolvePath(const char* name) {
    char path[PathSize] = {0};
    if (LoadSave_ProgramFileExists(name)) {
        LoadSave_GetProgramPath(path, sizeof path, name);
        if (path[0]) return path;
    }
    if (LoadSave_SaveFileExists(name)) {
        LoadSave_GetSavePath(path, sizeof path, name);
        if (path[0]) return path;
    }
    return name;
}

}  // namespace

int DLL_Define(const char* dllName, const char* functionName, int convention, int argc, const int* argTypes,
               bool resultIsString) {
    if (!dllName || !functionName || argc < 0 || argc > DLL_MaxArguments) return -1;
    if (argc > DLL_MaxStringArguments)
        for (int i = 0; i < argc; ++i)
            if (argTypes[i] != 0) return -1;
    const std::string path = ResolvePath(dllName);
    if (path.size() >= PathSize) return -1;

    // The last record of the same path gives the handle, even a freed one.
    void* library = nullptr;
    for (const auto& record : g_functions)
        if (record->path == path) library = record->library;
    if (!library) library = DLLM_Load(path.c_str());
    if (!library) return -1;

    auto record = std::make_unique<DLLFunction>();
    record->path = path;
    record->library = library;
    record->name = functionName;
    // Plain names only: decorated names belong to another platform's convention.
    record->address = DLLM_Symbol(library, functionName);
    if (!record->address) {
        // A library loaded for a name it lacks stays loaded under no record; a
        // record of the same path that holds it keeps its use.
        bool held = false;
        for (const auto& other : g_functions)
            if (other->library == library) held = true;
        if (!held) DLLM_Unload(library);
        return -1;
    }
    record->convention = convention;
    record->argc = argc;
    for (int i = 0; i < argc; ++i) record->argTypes[i] = argTypes[i] != 0 ? DLL_TypeString : DLL_TypeReal;
    record->resultIsString = resultIsString;
    if (!DLLM_Prepare(&record->shape, argc, record->argTypes, resultIsString)) return -1;
    g_functions.push_back(std::move(record));
    return static_cast<int>(g_functions.size()) - 1;
}

void DLL_Call(int index, int argc, const ScriptValue* args, ScriptValue* result) {
    ScriptValue_Free(result);
    ScriptValue_InitReal(result, 0.0);
    if (index < 0 || index >= static_cast<int>(g_functions.size())) return;
    DLLFunction& f = *g_functions[static_cast<size_t>(index)];
    if (argc != f.argc || !f.library) return;

    double numbers[DLL_MaxArguments] = {};
    const char* texts[DLL_MaxArguments] = {};
    for (int i = 0; i < argc; ++i) {
        const ScriptValue& v = args[i];
        const bool isString = ScriptValue_Kind(v) == VALUE_STRING;
        if (f.argTypes[i] != DLL_TypeReal) {
            // Only a text is a text: any other value would hand the function a
            // payload that is no pointer to read.
            texts[i] = isString && v.str ? v.str : "";
        } else {
            numbers[i] = isString ? 0.0 : ScriptValue_AsReal(v);
        }
    }
    if (g_DllCallsOff) return;

    double number = 0.0;
    const char* text = nullptr;
    DLLM_Invoke(&f.shape, f.address, numbers, texts, &number, &text);
    if (f.resultIsString) {
        // The library's own buffer is neither kept nor freed.
        ScriptValue_InitString(result, text);
    } else {
        result->real = number;
    }
}

void DLL_Free(const char* dllPath) {
    if (!dllPath) return;
    void* freed = nullptr;
    for (const auto& record : g_functions) {
        if (!record->library || record->path != dllPath) continue;
        if (!freed) {
            freed = record->library;
            DLLM_Unload(freed);
        }
        record->library = nullptr;
    }
}

int DLL_FunctionCount() { return static_cast<int>(g_functions.size()); }

bool DLL_IsLoaded(int index) {
    return index >= 0 && index < static_cast<int>(g_functions.size()) &&
           g_functions[static_cast<size_t>(index)]->library != nullptr;
}
