/*
 * Owns the memory behind extension records: texts are duplicated on entry, and the lists of files,
 * functions and constants are pointer arrays grown and cut by one shared template. Destruction
 * runs from the top down: a package sets its file count to 0, and each deleted file does the same
 * with its functions and constants. The lookups scan files, then functions, and return the first
 * match.
 */
#include "Files/Extension/Extension_Class.h"

#include <cstdio>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/VM_Arith.h"
#include "Platform/MemoryManager.h"

namespace {

// Deletes the records beyond count and creates empty ones up to it.
template <typename T>
void SetRecordCount(T*** records, int* current, int count) {
    if (count < 0) count = 0;
    for (int i = count; i < *current; ++i) {
        delete (*records)[i];
        (*records)[i] = nullptr;
    }
    // Only growth resizes the array. Going from 5 to 2 deletes records 2 to 4 and nulls their
    // slots; growing to 4 later fills slots 2 and 3 anew.
    if (count > *current) {
        MemoryManager::ResizeStored(records, sizeof(T*) * static_cast<size_t>(count), __FILE__, __LINE__);
        for (int i = *current; i < count; ++i) (*records)[i] = new T;
    }
    *current = count;
}

}  // namespace

ExtensionText::~ExtensionText() { MemMgr_Free(m_text); }

void ExtensionText::Set(const char* text) {
    // The copy is made before the old text is freed, so passing this object's own Get() works.
    char* copy = text ? VM_DuplicateString(text) : nullptr;
    MemMgr_Free(m_text);
    m_text = copy;
}

CExtensionFunction::CExtensionFunction() {
    for (int32_t& type : m_argTypes) type = ExtensionType_Real;
}

int32_t CExtensionFunction::GetArgType(int index) const {
    return index >= 0 && index < ExtensionFunction_ArgTypes ? m_argTypes[index] : ExtensionType_Real;
}

void CExtensionFunction::SetArgType(int index, int32_t type) {
    if (index >= 0 && index < ExtensionFunction_ArgTypes) m_argTypes[index] = type;
}

CExtensionFile::~CExtensionFile() {
    // A count of 0 deletes the records but keeps the pointer arrays, which are freed separately
    // below.
    SetFunctionCount(0);
    SetConstantCount(0);
    MemMgr_Free(m_functions);
    MemMgr_Free(m_constants);
}

void CExtensionFile::SetFunctionCount(int count) { SetRecordCount(&m_functions, &m_functionCount, count); }

void CExtensionFile::SetConstantCount(int count) { SetRecordCount(&m_constants, &m_constantCount, count); }

CExtensionPackage::CExtensionPackage() {
    char text[32];
    std::snprintf(text, sizeof text, "temp%d", Random_Int(999));
    folder.Set(text);
}

CExtensionPackage::~CExtensionPackage() {
    SetFileCount(0);
    MemMgr_Free(m_files);
}

void CExtensionPackage::SetFileCount(int count) { SetRecordCount(&m_files, &m_fileCount, count); }

CExtensionFunction* CExtensionPackage::FindFunction(int id) const {
    for (int f = 0; f < m_fileCount; ++f) {
        // Slots below the count hold a record from SetRecordCount, so neither file nor function is
        // checked for null.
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
