// Extension packages: the package list the "EXTN" loader fills, and the lookups
// of extension functions by name and by id.
#pragma once

#include <cstdint>

class CExtensionPackage;

class CExtensionFunction {
public:
    CExtensionFunction() = default;
    virtual ~CExtensionFunction();
    CExtensionFunction(const CExtensionFunction&) = delete;
    CExtensionFunction& operator=(const CExtensionFunction&) = delete;

    void SetName(const char* text);  // an owned copy
    const char* GetName() const { return m_name; }
    int GetArgCount() const { return argumentCount; }

    int32_t id = 0;                // extension function id: the function id is 500000 + id
    int32_t argumentCount = -1;  // declared count

private:
    char* m_name = nullptr;
};

class CExtensionFile {
public:
    CExtensionFile() = default;
    virtual ~CExtensionFile();
    CExtensionFile(const CExtensionFile&) = delete;
    CExtensionFile& operator=(const CExtensionFile&) = delete;

    // Deletes the surplus functions and creates empty ones up to count.
    void SetFunctionCount(int count);
    int GetFunctionCount() const { return m_functionCount; }
    CExtensionFunction* GetFunction(int index) const {
        return index >= 0 && index < m_functionCount ? m_functions[index] : nullptr;
    }

private:
    CExtensionFunction** m_functions = nullptr;
    int m_functionCount = 0;
};

class CExtensionPackage {
public:
    CExtensionPackage() = default;
    virtual ~CExtensionPackage();
    CExtensionPackage(const CExtensionPackage&) = delete;
    CExtensionPackage& operator=(const CExtensionPackage&) = delete;

    // Deletes the surplus files and creates empty ones up to count.
    void SetFileCount(int count);
    int GetFileCount() const { return m_fileCount; }
    CExtensionFile* GetFile(int index) const { return index >= 0 && index < m_fileCount ? m_files[index] : nullptr; }

    // The first function of any file, in file and function order, with that id / exact name; null when none.
    CExtensionFunction* FindFunction(int id) const;
    CExtensionFunction* FindFunction(const char* name) const;

private:
    CExtensionFile** m_files = nullptr;
    int m_fileCount = 0;
};

// Appends a package to the list (null keeps an empty slot), which owns it from then on.
void Extension_AddPackage(CExtensionPackage* package);
int Extension_PackageCount();
// Deletes every package; the list is empty.
void Extension_Clear();

// The id of the first function of exactly that name in list order, or -1.
int Extension_FindFunction(const char* name);
// The declared argument count of the function with that id, asking the packages
// in order until one answers with 0 or more; -100 when none does.
int Extension_GetArgCount(int id);

// The "EXTN" chunk loader. The packages are read by the extension module once
// it has them; until then the list stays empty (an empty list is no error).
bool Extension_Load(uint8_t* chunk, uint32_t length, uint8_t* data);
