// The records of extension packages: a package holds files, a file declares
// functions (and constants), each with an owned copy of its texts.
#pragma once

#include <cstdint>

class CExtensionPackage;

// File kinds and function call conventions as the game data gives them.
constexpr int32_t ExtensionFile_DLL = 1;
constexpr int32_t ExtensionFile_Script = 2;
constexpr int32_t ExtensionFile_Inert = 4;
constexpr int32_t ExtensionFunction_Cdecl = 12;
constexpr int32_t ExtensionType_String = 1;
constexpr int32_t ExtensionType_Real = 2;
constexpr int ExtensionFunction_ArgTypes = 16;

// Texts: an owned copy (null allowed), replaced by Set.
class ExtensionText {
public:
    ExtensionText() = default;
    ~ExtensionText();
    ExtensionText(const ExtensionText&) = delete;
    ExtensionText& operator=(const ExtensionText&) = delete;
    void Set(const char* text);
    const char* Get() const { return m_text; }
    // "" for null.
    const char* OrEmpty() const { return m_text ? m_text : ""; }
    bool Empty() const { return !m_text || !m_text[0]; }

private:
    char* m_text = nullptr;
};

class CExtensionConstant {
public:
    virtual ~CExtensionConstant() = default;
    ExtensionText name;
    ExtensionText value;
};

class CExtensionFunction {
public:
    CExtensionFunction();
    virtual ~CExtensionFunction() = default;
    CExtensionFunction(const CExtensionFunction&) = delete;
    CExtensionFunction& operator=(const CExtensionFunction&) = delete;

    void SetName(const char* text) { name.Set(text); }
    const char* GetName() const { return name.Get(); }
    int GetArgCount() const { return argumentCount; }
    // Types past the sixteenth read as real; writing them does nothing.
    int32_t GetArgType(int index) const;
    void SetArgType(int index, int32_t type);

    ExtensionText name;          // the name game code calls it by
    ExtensionText externalName;  // the library's export
    ExtensionText codeText;      // a script file's code (never from the game data)
    int32_t kind = 0;            // ExtensionFunction_Cdecl, else the other convention
    int32_t id = 0;              // extension function id: the function id is 500000 + id
    int32_t argumentCount = -1;
    int32_t returnType = ExtensionType_Real;
    CExtensionPackage* package = nullptr;  // set by preparation

private:
    int32_t m_argTypes[ExtensionFunction_ArgTypes];
};

class CExtensionFile {
public:
    CExtensionFile() = default;
    virtual ~CExtensionFile();
    CExtensionFile(const CExtensionFile&) = delete;
    CExtensionFile& operator=(const CExtensionFile&) = delete;

    // Deletes the surplus records and creates empty ones up to count.
    void SetFunctionCount(int count);
    int GetFunctionCount() const { return m_functionCount; }
    CExtensionFunction* GetFunction(int index) const {
        return index >= 0 && index < m_functionCount ? m_functions[index] : nullptr;
    }
    void SetConstantCount(int count);
    int GetConstantCount() const { return m_constantCount; }
    CExtensionConstant* GetConstant(int index) const {
        return index >= 0 && index < m_constantCount ? m_constants[index] : nullptr;
    }

    ExtensionText name;  // for a library file: the library's file name
    ExtensionText initName;
    ExtensionText finalName;
    int32_t kind = 0;

private:
    CExtensionFunction** m_functions = nullptr;
    int m_functionCount = 0;
    CExtensionConstant** m_constants = nullptr;
    int m_constantCount = 0;
};

class CExtensionPackage {
public:
    // The folder starts as "temp" and a number from 0 to 998 of the engine's
    // random generator.
    CExtensionPackage();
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

    ExtensionText folder;
    ExtensionText name;
    ExtensionText third;  // kept, not read

private:
    CExtensionFile** m_files = nullptr;
    int m_fileCount = 0;
};
