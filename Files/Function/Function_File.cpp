#include "Files/Function/Function_File.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Files/Base/IniFile.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Function/Function_String.h"
#include "Files/Support/Linux/Support_FileM.h"
#include "Files/Variable/Variable_Value.h"
#include "Platform/MemoryManager.h"

FileFindList g_FileFindList = {nullptr, 0, 0, 0, false};

void FileFind_AddName(FileFindList* list, const char* name) {
    if (!list || !name || FileName_IsDotEntry(name)) return;
    for (int32_t i = 0; i < list->count; ++i)
        if (std::strcmp(list->names[i], name) == 0) return;
    if (list->count >= list->capacity) {
        int32_t grown = list->capacity > 0 ? list->capacity * 2 : 16;
        list->names = static_cast<char**>(MemMgr_Resize(list->names, sizeof(char*) * static_cast<size_t>(grown)));
        list->capacity = grown;
    }
    size_t length = std::strlen(name) + 1;
    char* copy = static_cast<char*>(MemMgr_AllocRaw(length));
    std::memcpy(copy, name, length);
    list->names[list->count++] = copy;
}

void FileFind_Clear(FileFindList* list) {
    if (!list) return;
    for (int32_t i = 0; i < list->count; ++i) MemMgr_Free(list->names[i]);
    MemMgr_Free(list->names);
    *list = FileFindList{nullptr, 0, 0, 0, false};
}

void FileName_CreateFolders(const char* path) {
    char* folder = FileName_GetPath(path);
    if (folder && folder[0]) Directory_Create(folder);
    MemMgr_Free(folder);
}

// ---------------------------------------------------------------------------
// The current INI

namespace {

IniFile* g_Ini = nullptr;

const char* const IniUndefinedRead = "Trying to read from undefined INI file";
const char* const IniUndefinedChange = "Trying to change undefined INI file";

bool IsString(const ScriptValue& v) { return ScriptValue_Kind(v) == VALUE_STRING; }
bool IsReal(const ScriptValue& v) { return ScriptValue_Kind(v) == VALUE_REAL; }
const char* TextOf(const ScriptValue& v) { return IsString(v) ? v.str : nullptr; }

void SetReal(ScriptValue* r, double d) {
    ScriptValue_Free(r);
    ScriptValue_InitReal(r, d);
}
void SetString(ScriptValue* r, const char* text) {
    ScriptValue_Free(r);
    ScriptValue_InitString(r, text ? text : "");
}

// The INI open now; with none, the non-fatal message and null.
IniFile* OpenIni(const char* message) {
    if (!g_Ini) Code_Error_Runtime(message, false);
    return g_Ini;
}

double ReadDecimal(const char* text) {
    if (!text) return 0.0;
    while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') ++text;
    return String_LeadingNumber(text);
}

#define FILE_BUILTIN(name) void name(ScriptValue* r, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* a)

FILE_BUILTIN(F_IniOpenFromString) {
    (void)argc;
    (void)r;
    const char* text = Argument_GetString(a, 0);
    Ini_OpenFromString(text);
}
FILE_BUILTIN(F_IniOpen) {
    (void)argc;
    (void)r;
    if (!IsString(a[0])) {
        Code_Error_Runtime("invalid parameter", true);
        return;
    }
    Ini_Open(a[0].str);
}
FILE_BUILTIN(F_IniClose) {
    (void)argc;
    (void)a;
    char* text = Ini_Close();
    SetString(r, text);
    MemMgr_Free(text);
}
FILE_BUILTIN(F_IniReadString) {
    (void)argc;
    IniFile* ini = OpenIni(IniUndefinedRead);
    if (!ini) return;
    if (!IsString(a[0]) || !IsString(a[1]) || !(IsString(a[2]) || IsReal(a[2]))) {
        Code_Error_Runtime("ini_read_string wrong type of arguments", false);
        SetString(r, "");
        return;
    }
    if (IniKey* key = ini->FindKey(a[0].str, a[1].str)) {
        SetString(r, key->value);
    } else if (IsString(a[2])) {
        SetString(r, a[2].str);
    } else {
        char text[32];
        const double d = std::trunc(a[2].real);
        if (d >= -2147483648.0 && d <= 2147483647.0)
            std::snprintf(text, sizeof text, "%d", static_cast<int>(d));
        else
            std::snprintf(text, sizeof text, "%.0f", std::isnan(d) ? 0.0 : d);
        SetString(r, text);
    }
}
FILE_BUILTIN(F_IniReadReal) {
    (void)argc;
    SetReal(r, 0.0);
    if (!IsString(a[0]) || !IsString(a[1]) || !IsReal(a[2])) {
        Code_Error_Runtime("ini_read_real wrong type of arguments", false);
        return;
    }
    SetReal(r, Ini_ReadReal(a[0].str, a[1].str, a[2].real));
}
FILE_BUILTIN(F_IniWriteString) {
    (void)argc;
    (void)r;
    IniFile* ini = OpenIni(IniUndefinedRead);
    if (!ini) return;
    if (!IsString(a[0]) || !IsString(a[1]) || !IsString(a[2])) {
        Code_Error_Runtime("Wrong argument types for ini_write_string", false);
        return;
    }
    ini->WriteKey(a[0].str, a[1].str, a[2].str);
}
FILE_BUILTIN(F_IniWriteReal) {
    (void)argc;
    (void)r;
    if (!OpenIni(IniUndefinedRead)) return;
    if (!IsString(a[0]) || !IsString(a[1]) || !IsReal(a[2])) {
        Code_Error_Runtime("Wrong argument types for ini_write_real", false);
        return;
    }
    Ini_WriteReal(a[0].str, a[1].str, a[2].real);
}
FILE_BUILTIN(F_IniKeyExists) {
    (void)argc;
    if (IniFile* ini = OpenIni(IniUndefinedRead)) SetReal(r, ini->FindKey(TextOf(a[0]), TextOf(a[1])) ? 1.0 : 0.0);
}
FILE_BUILTIN(F_IniSectionExists) {
    (void)argc;
    if (IniFile* ini = OpenIni(IniUndefinedRead)) SetReal(r, ini->FindSection(TextOf(a[0])) ? 1.0 : 0.0);
}
FILE_BUILTIN(F_IniKeyDelete) {
    (void)argc;
    (void)r;
    if (IniFile* ini = OpenIni(IniUndefinedChange)) ini->DeleteKey(TextOf(a[0]), TextOf(a[1]));
}
FILE_BUILTIN(F_IniSectionDelete) {
    (void)argc;
    (void)r;
    if (IniFile* ini = OpenIni(IniUndefinedChange)) ini->DeleteSection(TextOf(a[0]));
}

#undef FILE_BUILTIN

struct Entry {
    const char* name;
    BuiltinFunctionProc function;
    int argumentCount;
};

// The group's rows in their order; the file, registry, HTTP and JSON rows join
// at their places as they are built.
const Entry FileEntries[] = {
    {"ini_open_from_string", F_IniOpenFromString, 1},
    {"ini_open", F_IniOpen, 1},
    {"ini_close", F_IniClose, 0},
    {"ini_read_string", F_IniReadString, 3},
    {"ini_read_real", F_IniReadReal, 3},
    {"ini_write_string", F_IniWriteString, 3},
    {"ini_write_real", F_IniWriteReal, 3},
    {"ini_key_exists", F_IniKeyExists, 2},
    {"ini_section_exists", F_IniSectionExists, 1},
    {"ini_key_delete", F_IniKeyDelete, 2},
    {"ini_section_delete", F_IniSectionDelete, 1},
};

}  // namespace

IniFile* Ini_Current() { return g_Ini; }

char* Ini_Close(bool* written) {
    if (written) *written = true;
    if (!g_Ini) return nullptr;
    char* text = g_Ini->Flush(written);
    delete g_Ini;
    g_Ini = nullptr;
    return text;
}

void Ini_Open(const char* fileName) {
    if (!fileName) return;
    MemMgr_Free(Ini_Close());
    g_Ini = new IniFile(fileName, false);
}

void Ini_OpenFromString(const char* text) {
    MemMgr_Free(Ini_Close());
    g_Ini = IniFile::FromString(text);
}

double Ini_ReadReal(const char* section, const char* key, double defaultValue) {
    if (!OpenIni(IniUndefinedRead)) return defaultValue;
    IniKey* k = g_Ini->FindKey(section, key);
    return k ? ReadDecimal(k->value) : defaultValue;
}

void Ini_WriteReal(const char* section, const char* key, double value) {
    if (!OpenIni(IniUndefinedRead)) return;
    char text[256];
    std::snprintf(text, sizeof text, "%f", value);
    g_Ini->WriteKey(section, key, text);
}

void Ini_CloseAtGameEnd() {
    if (!g_Ini) return;
    const char* name = g_Ini->FileName();
    char* kept = name ? static_cast<char*>(MemMgr_AllocRaw(std::strlen(name) + 1)) : nullptr;
    if (kept) std::memcpy(kept, name, std::strlen(name) + 1);
    bool written = true;
    MemMgr_Free(Ini_Close(&written));
    if (!written) g_MessageConsole->Output("The changes of '%s' could not be saved\n", kept ? kept : "");
    MemMgr_Free(kept);
}

void InitFileFunctions() {
    for (const Entry& e : FileEntries) Code_Function_Add(e.name, e.function, e.argumentCount);
}
