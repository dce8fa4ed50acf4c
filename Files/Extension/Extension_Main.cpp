#include "Files/Extension/Extension_Main.h"

#include <cstring>

#include "Files/Code/VM_Arith.h"
#include "Platform/MemoryManager.h"

namespace {

CExtensionPackage** g_packages = nullptr;  // chunk order; null slots are skipped
int g_packageCount = 0;

// Deletes the records beyond count and creates empty ones up to it.
template <typename T>
void SetRecordCount(T*** records, int* current, int count) {
    if (count < 0) count = 0;
    for (int i = count; i < *current; ++i) {
        delete (*records)[i];
        (*records)[i] = nullptr;
    }
    if (count > *current) {
        MemoryManager::ResizeStored(records, sizeof(T*) * static_cast<size_t>(count), __FILE__, __LINE__);
        for (int i = *current; i < count; ++i) (*records)[i] = new T;
    }
    *current = count;
}

}  // namespace

CExtensionFunction::~CExtensionFunction() { MemMgr_Free(m_name); }

void CExtensionFunction::SetName(const char* text) {
    MemMgr_Free(m_name);
    m_name = VM_DuplicateString(text);
}

CExtensionFile::~CExtensionFile() {
    SetFunctionCount(0);
    MemMgr_Free(m_functions);
}

void CExtensionFile::SetFunctionCount(int count) { SetRecordCount(&m_functions, &m_functionCount, count); }

CExtensionPackage::~CExtensionPackage() {
    SetFileCount(0);
    MemMgr_Free(m_files);
}

void CExtensionPackage::SetFileCount(int count) { SetRecordCount(&m_files, &m_fileCount, count); }

CExtensionFunction* CExtensionPackage::FindFunction(int id) const {
    for (int f = 0; f < m_fileCount; ++f) {
        const CExtensionFile* file = m_files[f];
        for (int i = 0; i < file->GetFunctionCount(); ++i) {
            CExtensionFunction* function = file->GetFunction(i);
            if (function->id == id) return function;
        }
    }
    return nullptr;
}

CExtensionFunction* CExtensionPackage::FindFunction(const char* name) const {
    if (!name) return nullptr;
    for (int f = 0; f < m_fileCount; ++f) {
        const CExtensionFile* file = m_files[f];
        for (int i = 0; i < file->GetFunctionCount(); ++i) {
            CExtensionFunction* function = file->GetFunction(i);
            if (function->GetName() && std::strcmp(function->GetName(), name) == 0) return function;
        }
    }
    return nullptr;
}

void Extension_AddPackage(CExtensionPackage* package) {
    MemoryManager::ResizeStored(&g_packages, sizeof(CExtensionPackage*) * static_cast<size_t>(g_packageCount + 1),
                                __FILE__, __LINE__);
    g_packages[g_packageCount++] = package;
}

int Extension_PackageCount() { return g_packageCount; }

void Extension_Clear() {
    for (int i = 0; i < g_packageCount; ++i) delete g_packages[i];
    MemMgr_Free(g_packages);
    g_packages = nullptr;
    g_packageCount = 0;
}

int Extension_FindFunction(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < g_packageCount; ++i) {
        if (!g_packages[i]) continue;
        if (const CExtensionFunction* function = g_packages[i]->FindFunction(name)) return function->id;
    }
    return -1;
}

int Extension_GetArgCount(int id) {
    for (int i = 0; i < g_packageCount; ++i) {
        if (!g_packages[i]) continue;
        const CExtensionFunction* function = g_packages[i]->FindFunction(id);
        if (function && function->GetArgCount() >= 0) return function->GetArgCount();
    }
    return -100;
}

bool Extension_Load(uint8_t* chunk, uint32_t length, uint8_t* data) {
    (void)chunk;
    (void)length;
    (void)data;
    Extension_Clear();
    return true;
}
