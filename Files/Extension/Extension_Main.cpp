/*
 * Turns the extension chunk into an owned list of packages and makes their functions callable by
 * id. Loading checks offsets, counts and texts as it fills the records; preparation then sizes
 * parallel tables by the highest id and enters each function as a library call, compiled code or
 * an inert trace. Calls go through those tables, while lookups of names and argument counts walk
 * the package list. Code texts are supplied and packages loaded or added first, then comes
 * preparation, then initialisation. Loading and clearing both drop the tables, so preparation has
 * to follow again.
 */
#include "Files/Extension/Extension_Main.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Constant.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Arith.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/Support_DLL.h"
#include "Files/Variable/Variable_Value.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr const char* ReservedFolder = "ZarnGames";

CExtensionPackage** g_packages = nullptr;  // chunk order; null slots are skipped
int g_packageCount = 0;

// The per-id tables of the prepared packages (ExtensionMaxId + 1 entries each).
int32_t g_maxId = 0;
// The vectors run in parallel and are indexed by function id; -1 here means that the id has no
// library definition.
std::vector<int32_t> g_dllIndex;
std::vector<int32_t> g_callKind;
// Owned by this table, null for an id without compiled code.
std::vector<CCode*> g_code;
std::vector<CExtensionFunction*> g_functions;
// Code texts the engine supplies for script files' functions, by name.
std::vector<std::pair<std::string, std::string>> g_suppliedCode;

// The pointer belongs to the list entry and lasts only until the entries change; preparation
// copies the text into the function at once.
const char* SuppliedCode(const char* name) {
    if (!name) return nullptr;
    for (const auto& entry : g_suppliedCode)
        if (entry.first == name) return entry.second.c_str();
    return nullptr;
}

// The compiled code is owned here and deleted; the functions are borrowed from their packages, so
// that table is merely emptied.
void FreeTables() {
    for (CCode* code : g_code) delete code;
    g_code.clear();
    g_dllIndex.clear();
    g_callKind.clear();
    g_functions.clear();
    g_maxId = 0;
}

// At least one slot is requested, so an empty list never asks for 0 bytes. Old pointers are
// overwritten without being deleted, which is why Extension_Load clears the list first.
void SizePackageList(int count) {
    MemoryManager::ResizeStored(&g_packages, sizeof(CExtensionPackage*) * static_cast<size_t>(count ? count : 1),
                                __FILE__, __LINE__);
    for (int i = 0; i < count; ++i) g_packages[i] = nullptr;
    g_packageCount = count;
}

// A list count read at field: its words must lie in the data, and it stays
// within the limit.
bool ListCount(const IFFReader& r, uint64_t field, uint32_t count, uint64_t wordsAt, uint8_t** words) {
    // A count of exactly 65536 still passes. The words are then checked against the data before
    // the caller creates that many records.
    if (count > ExtensionListLimit) return r.Fail(field, "extension list count above the limit");
    return r.Range(wordsAt, static_cast<uint64_t>(count) * 4, words, field);
}

// The record is a head of six words (name, id, kind, return type, external name, argument count)
// followed by one type word per argument. The checks come before the first write, so a failure
// leaves this function as it was created.
bool LoadFunction(const IFFReader& r, uint64_t record, CExtensionFunction* function) {
    uint8_t* head;
    if (!r.Range(record, 24, &head)) return false;
    const char* name;
    const char* external;
    if (!r.Text(IFFReader::Load32(head), &name, record) || !r.Text(IFFReader::Load32(head + 16), &external, record + 16))
        return false;
    const int32_t id = static_cast<int32_t>(IFFReader::Load32(head + 4));
    // The id becomes a table index later, so it is bounded here: a word of 0xFFFFFFFF reads as -1
    // and is refused, as is 65536.
    if (id < 0 || id > ExtensionIdLimit) return r.Fail(record + 4, "extension function id out of range");
    const uint32_t argc = IFFReader::Load32(head + 20);
    uint8_t* types;
    // Widening comes before the multiplication: a count of 0x40000000 times 4 would wrap to 0 in
    // 32 bits and pass the check.
    if (!r.Range(record + 24, static_cast<uint64_t>(argc) * 4, &types, record + 20)) return false;
    function->SetName(name);
    function->id = id;
    function->kind = static_cast<int32_t>(IFFReader::Load32(head + 8));
    function->returnType = static_cast<int32_t>(IFFReader::Load32(head + 12));
    function->externalName.Set(external);
    // The range check bounds the count by the data's size, so it fits an int.
    function->argumentCount = static_cast<int32_t>(argc);
    // The declared count is kept whole, but only the first 16 types are stored: with 20 arguments,
    // types 16 to 19 are dropped and read as real.
    for (uint32_t i = 0; i < argc && i < ExtensionFunction_ArgTypes; ++i)
        function->SetArgType(static_cast<int>(i), static_cast<int32_t>(IFFReader::Load32(types + 4 * i)));
    return true;
}

bool LoadFile(const IFFReader& r, uint64_t record, CExtensionFile* file) {
    uint8_t* head;
    if (!r.Range(record, 20, &head)) return false;
    const char *name, *finalName, *initName;
    // In the data the finalisation name comes before the initialisation name, the reverse of the
    // order of the class's fields.
    if (!r.Text(IFFReader::Load32(head), &name, record) ||
        !r.Text(IFFReader::Load32(head + 4), &finalName, record + 4) ||
        !r.Text(IFFReader::Load32(head + 8), &initName, record + 8))
        return false;
    const uint32_t count = IFFReader::Load32(head + 16);
    uint8_t* offsets;
    if (!ListCount(r, record + 16, count, record + 20, &offsets)) return false;
    file->name.Set(name);
    file->finalName.Set(finalName);
    file->initName.Set(initName);
    file->kind = static_cast<int32_t>(IFFReader::Load32(head + 12));
    file->SetFunctionCount(static_cast<int>(count));
    for (uint32_t k = 0; k < count; ++k) {
        // A failure here leaves the file partly filled; Extension_Load then discards the whole
        // list, so no caller gets to use it.
        if (!LoadFunction(r, IFFReader::Load32(offsets + 4 * k), file->GetFunction(static_cast<int>(k))))
            return false;
    }
    return true;
}

bool LoadPackage(const IFFReader& r, uint64_t record, CExtensionPackage* package) {
    uint8_t* head;
    if (!r.Range(record, 16, &head)) return false;
    const char *folder, *name, *third;
    if (!r.Text(IFFReader::Load32(head), &folder, record) || !r.Text(IFFReader::Load32(head + 4), &name, record + 4) ||
        !r.Text(IFFReader::Load32(head + 8), &third, record + 8))
        return false;
    const uint32_t count = IFFReader::Load32(head + 12);
    uint8_t* offsets;
    if (!ListCount(r, record + 12, count, record + 16, &offsets)) return false;
    package->folder.Set(folder);
    package->name.Set(name);
    package->third.Set(third);
    package->SetFileCount(static_cast<int>(count));
    for (uint32_t j = 0; j < count; ++j) {
        const uint32_t offset = IFFReader::Load32(offsets + 4 * j);
        // An offset of 0 leaves an empty file at this position, with no functions and kind 0, so
        // the files after it keep their indexes.
        if (offset != 0 && !LoadFile(r, offset, package->GetFile(static_cast<int>(j)))) return false;
    }
    return true;
}

// Every constant of every file; the definition takes a name alone.
void DefineConstants(const CExtensionPackage* package) {
    // The loader does not set a constant count, so this finds work only in packages whose
    // constants were added by code. Constants with a null name are skipped.
    for (int f = 0; f < package->GetFileCount(); ++f) {
        const CExtensionFile* file = package->GetFile(f);
        for (int c = 0; c < file->GetConstantCount(); ++c) {
            const CExtensionConstant* constant = file->GetConstant(c);
            if (constant->name.Get()) Code_Constant_Define(constant->name.Get());
        }
    }
}

// Compiles a script file's function; false after the fatal report.
bool CompileFunction(const CExtensionPackage* package, CExtensionFunction* function) {
    CCode* code = CCode::CreateFromText(function->codeText.Get(), false);
    char name[256];
    std::snprintf(name, sizeof name, "Extension.%s.%s", package->name.OrEmpty(), function->name.OrEmpty());
    // On failure the tables are not touched, so the id keeps the library kind and index -1 that
    // PrepareFunction gave it.
    if (!code->Compile(name)) {
        delete code;
        char message[1024];
        std::snprintf(message, sizeof message, "COMPILATION ERROR in extension package %s\n%s",
                      package->name.OrEmpty(), g_LastCompileError ? g_LastCompileError : "");
        Code_Error_Show(message, true);
        return false;
    }
    // PrepareFunction has just emptied this slot, so the assignment does not lose earlier code.
    g_code[static_cast<size_t>(function->id)] = code;
    g_callKind[static_cast<size_t>(function->id)] = ExtensionCall_Compiled;
    return true;
}

// Resets the id's entries to a library call with index -1, then refines them by file kind. The
// caller must have sized the tables and checked that the id lies within them. When two packages
// declare the same id, the later one in list order ends up in the tables.
void PrepareFunction(const CExtensionPackage* package, const CExtensionFile* file, CExtensionFunction* function) {
    const size_t id = static_cast<size_t>(function->id);
    g_functions[id] = function;
    function->package = const_cast<CExtensionPackage*>(package);
    // A later declaration of an id takes its entries over.
    delete g_code[id];
    g_code[id] = nullptr;
    g_dllIndex[id] = -1;
    g_callKind[id] = ExtensionCall_Library;
    switch (file->kind) {
        case ExtensionFile_DLL: {
            int types[ExtensionFunction_ArgTypes];
            // All sixteen entries are filled whatever the argument count, so none stays undefined.
            // Only the string type maps to string; other values count as real.
            for (int i = 0; i < ExtensionFunction_ArgTypes; ++i)
                types[i] = function->GetArgType(i) == ExtensionType_String ? DLL_TypeString : DLL_TypeReal;
            const int convention =
                function->kind == ExtensionFunction_Cdecl ? DLL_ConventionCdecl : DLL_ConventionStdcall;
            g_dllIndex[id] = DLL_Define(file->name.Get(), function->externalName.Get(), convention,
                                        function->argumentCount, types,
                                        function->returnType == ExtensionType_String);
            g_callKind[id] = ExtensionCall_Library;
            break;
        }
        case ExtensionFile_Inert:
            g_callKind[id] = ExtensionCall_Inert;
            break;
        // Script files keep the default entries until CompileFunction replaces them, as do files
        // of an unknown kind.
        default:
            break;
    }
}

// Initialisation or finalisation: each file's function of that name.
bool RunFileFunctions(bool init) {
    for (int p = 0; p < g_packageCount; ++p) {
        CExtensionPackage* package = g_packages[p];
        if (!package) continue;
        for (int f = 0; f < package->GetFileCount(); ++f) {
            const CExtensionFile* file = package->GetFile(f);
            const ExtensionText& which = init ? file->initName : file->finalName;
            // A file without such a name has nothing to run and is not an error; only a name that
            // cannot be found is.
            if (which.Empty()) continue;
            // A stand-in self and other for the call's length.
            CObjectInstance instance(0.0f, 0.0f, 0, 0, false);
            ScriptValue result;
            result.reserved = 0;
            ScriptValue_InitReal(&result, 0.0);
            bool ok = true;
            // A script of that name takes precedence over a function of the package.
            const int script = Script_Find(which.Get());
            if (script >= 0) {
                ScriptValue args[ArgumentRegisterCount];
                // Each slot is given real 0, so no uninitialised value is handed to the script.
                for (ScriptValue& a : args) ScriptValue_InitReal(&a, 0.0);
                if (!Script_Execute(script, &instance, &instance, 0, &result, args)) {
                    Code_Error_Show(g_LastCompileError ? g_LastCompileError : "", true);
                    ok = false;
                }
            } else if (const CExtensionFunction* function = package->FindFunction(which.Get())) {
                Extension_CallNative(function->id, 0, nullptr, &result);
            } else {
                char message[1024];
                std::snprintf(message, sizeof message,
                              init ? "Could not locate initialization function %s"
                                   : "Could not locate finalization function %s",
                              which.Get());
                Code_Error_Show(message, true);
                ok = false;
            }
            // The result is released before the early return, so the failing paths free it too.
            ScriptValue_Free(&result);
            if (!ok) return false;
        }
    }
    return true;
}

// The size test matters while the tables are empty: the highest id is then 0, so id 0 would pass
// the first two tests and index an empty vector.
bool InTables(int id) { return id >= 0 && id <= g_maxId && static_cast<size_t>(id) < g_callKind.size(); }

}  // namespace

// Only the list changes here. The package's functions can be called by id after the next
// Extension_Prepare, which builds the tables.
void Extension_AddPackage(CExtensionPackage* package) {
    MemoryManager::ResizeStored(&g_packages, sizeof(CExtensionPackage*) * static_cast<size_t>(g_packageCount + 1),
                                __FILE__, __LINE__);
    g_packages[g_packageCount++] = package;
}

int Extension_PackageCount() { return g_packageCount; }

CExtensionPackage* Extension_GetPackage(int index) {
    return index >= 0 && index < g_packageCount ? g_packages[index] : nullptr;
}

void Extension_Clear() {
    // The tables go first because they hold pointers into the packages deleted next.
    FreeTables();
    for (int i = 0; i < g_packageCount; ++i) delete g_packages[i];
    MemMgr_Free(g_packages);
    g_packages = nullptr;
    g_packageCount = 0;
}

bool Extension_Load(uint8_t* chunk, uint32_t length, uint8_t* data) {
    (void)data;
    // The old list goes before anything is read, so a chunk that fails at its count also leaves an
    // empty list.
    Extension_Clear();
    IFFReader r = IFFWad_ChunkReader(chunk, length);
    uint32_t count;
    if (!r.Table(&count)) return false;
    if (count > ExtensionListLimit) return r.Fail(r.ChunkStart(), "extension list count above the limit");
    SizePackageList(static_cast<int>(count));
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = r.TableEntry(i);
        // An offset of 0 keeps a null slot, so later packages stay at their chunk index; code that
        // walks the list must skip such slots.
        if (offset == 0) continue;
        g_packages[i] = new CExtensionPackage;
        if (!LoadPackage(r, offset, g_packages[i])) {
            // Nothing of damaged data is kept.
            Extension_Clear();
            return false;
        }
    }
    return true;
}

void Extension_SetFunctionCode(const char* name, const char* text) {
    if (!name) return;
    // Removing the old entry before appending keeps at most one per name. The loop has to stop
    // after the erase, which invalidates the iterator.
    for (auto it = g_suppliedCode.begin(); it != g_suppliedCode.end(); ++it) {
        if (it->first == name) {
            g_suppliedCode.erase(it);
            break;
        }
    }
    if (text) g_suppliedCode.emplace_back(name, text);
}

void Extension_ClearFunctionCode() { g_suppliedCode.clear(); }

bool Extension_Prepare() {
    // Old compiled code and borrowed function pointers go before packages are deleted below.
    // Further passes then define constants, find the highest id and fill the tables; the sizes
    // must be known before the first entry is written.
    FreeTables();
    for (int p = 0; p < g_packageCount; ++p) {
        CExtensionPackage* package = g_packages[p];
        if (!package) continue;
        if (package->folder.Get() && std::strcmp(package->folder.Get(), ReservedFolder) == 0) {
            delete package;
            // The slot stays as null rather than being closed up, so the other packages keep their
            // indexes.
            g_packages[p] = nullptr;
            continue;
        }
        DefineConstants(package);
    }
    // Starting from 0 gives the tables at least one entry, even without any function.
    g_maxId = 0;
    for (int p = 0; p < g_packageCount; ++p) {
        const CExtensionPackage* package = g_packages[p];
        if (!package) continue;
        for (int f = 0; f < package->GetFileCount(); ++f) {
            const CExtensionFile* file = package->GetFile(f);
            for (int i = 0; i < file->GetFunctionCount(); ++i)
                if (file->GetFunction(i)->id > g_maxId) g_maxId = file->GetFunction(i)->id;
        }
    }
    // Ids were bounded by the loader; packages made in code are held to the same bound.
    if (g_maxId > ExtensionIdLimit) g_maxId = ExtensionIdLimit;
    // Ids run from 0 to the maximum inclusive: a highest id of 40 needs 41 entries.
    const size_t entries = static_cast<size_t>(g_maxId) + 1;
    g_dllIndex.assign(entries, -1);
    g_callKind.assign(entries, ExtensionCall_Library);
    g_code.assign(entries, nullptr);
    g_functions.assign(entries, nullptr);

    for (int p = 0; p < g_packageCount; ++p) {
        const CExtensionPackage* package = g_packages[p];
        if (!package) continue;
        for (int f = 0; f < package->GetFileCount(); ++f) {
            const CExtensionFile* file = package->GetFile(f);
            for (int i = 0; i < file->GetFunctionCount(); ++i) {
                CExtensionFunction* function = file->GetFunction(i);
                // Packages made in code may hold ids outside the tables; such functions get no
                // entry and cannot be called by id.
                if (function->id < 0 || function->id > g_maxId) continue;
                // This has to come before compilation, because it deletes the code stored under
                // the id and resets the call kind.
                PrepareFunction(package, file, function);
                // A function's own text wins; the supplied one only fills a gap.
                if (file->kind == ExtensionFile_Script && function->codeText.Empty())
                    function->codeText.Set(SuppliedCode(function->GetName()));
                // A script function still without text is not compiled and keeps the library kind
                // with index -1. The first compilation failure ends preparation, leaving later
                // functions with the default entries.
                if (file->kind == ExtensionFile_Script && !function->codeText.Empty() &&
                    !CompileFunction(package, function))
                    return false;
            }
        }
    }
    return true;
}

bool Extension_RunInit() { return RunFileFunctions(true); }

bool Extension_RunFinal() { return RunFileFunctions(false); }

// Walks the list rather than the tables, so it also finds functions before preparation.
int Extension_FindFunction(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < g_packageCount; ++i) {
        if (!g_packages[i]) continue;
        if (const CExtensionFunction* function = g_packages[i]->FindFunction(name)) return function->id;
    }
    return -1;
}

// The caller owns the copy and frees it with MemMgr_Free, as Extension_Call does. A function with
// an empty name does not end the search; the next package is asked.
char* Extension_GetFunctionName(int id) {
    for (int i = 0; i < g_packageCount; ++i) {
        if (!g_packages[i]) continue;
        const CExtensionFunction* function = g_packages[i]->FindFunction(id);
        if (function && !function->name.Empty()) return VM_DuplicateString(function->name.Get());
    }
    return nullptr;
}

int Extension_GetArgCount(int id) {
    for (int i = 0; i < g_packageCount; ++i) {
        if (!g_packages[i]) continue;
        const CExtensionFunction* function = g_packages[i]->FindFunction(id);
        // A count of -1 is the default of a function created in code and means undeclared. If the
        // first package answers -1 and the second 2, the result is 2.
        if (function && function->GetArgCount() >= 0) return function->GetArgCount();
    }
    return -100;
}

int32_t Extension_MaxId() { return g_maxId; }

int32_t Extension_GetCallKind(int id) { return InTables(id) ? g_callKind[static_cast<size_t>(id)] : -1; }

bool Extension_CallNative(int id, int argc, ScriptValue* args, ScriptValue* result) {
    // False means that nothing was called, so the result is left as the caller set it.
    if (!InTables(id)) return false;
    switch (g_callKind[static_cast<size_t>(id)]) {
        case ExtensionCall_Library:
            DLL_Call(g_dllIndex[static_cast<size_t>(id)], argc, args, result);
            return true;
        case ExtensionCall_Inert:
            Extension_CallById(id, argc, args, result);
            return true;
        default:
            return false;
    }
}

bool Extension_Call(int id, CObjectInstance* self, CObjectInstance* other, int argc, ScriptValue* args,
                    ScriptValue* result) {
    if (!InTables(id)) return false;
    // Other kinds need neither self and other nor the argument registers, so they take the shorter
    // path.
    if (g_callKind[static_cast<size_t>(id)] != ExtensionCall_Compiled)
        return Extension_CallNative(id, argc, args, result);
    CCode* code = g_code[static_cast<size_t>(id)];
    if (!code) return false;
    // The count is clamped to the registers there are: -1 becomes 0, and anything above
    // ArgumentRegisterCount is cut to it.
    if (argc < 0) argc = 0;
    if (argc > ArgumentRegisterCount) argc = ArgumentRegisterCount;
    ArgumentRegisterLoan loan;
    // ArgumentCount is changed only after the registers are loaded, so this early return has
    // nothing to put back.
    if (!ArgumentRegisters_Load(&loan, argc, args)) return false;
    const int32_t savedCount = ArgumentCount;
    ArgumentCount = argc;
    const bool ok = Code_ExecuteOrErrorText(self, other, code, result);
    // The error text is first copied into the message, then freed and replaced; freeing it earlier
    // would leave the format reading released memory. Messages longer than the buffer are cut.
    if (!ok) {
        char* name = Extension_GetFunctionName(id);
        char message[1024];
        std::snprintf(message, sizeof message, "In extension function %s: \n%s", name ? name : "",
                      g_LastCompileError ? g_LastCompileError : "");
        MemMgr_Free(name);
        MemMgr_Free(g_LastCompileError);
        g_LastCompileError = VM_DuplicateString(message);
    }
    // Count and registers are put back on success and failure alike, so an extension function
    // called from within another leaves its caller's arguments intact.
    ArgumentCount = savedCount;
    ArgumentRegisters_Restore(&loan);
    return ok;
}

void Extension_CallById(int id, int argc, ScriptValue* args, ScriptValue* result) {
    (void)args;
    (void)result;
    g_TraceConsole->Output("Calling ext func   %d with %d arguments\n", id, argc);
}
