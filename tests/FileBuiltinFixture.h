// The file group's built-ins in a sandbox of their own: save area, program
// folder, run-time errors recorded and the message console captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Function/Function_File.h"
#include "Files/Option/Option_Main.h"
#include "Platform/MemoryManager.h"
#include "tests/BuiltinCall.h"
#include "tests/CaptureConsole.h"
#include "tests/DSFixture.h"
#include "tests/FileSandbox.h"

using Arg = BuiltinArg;

// Runs file built-ins by name inside the sandbox's folders. SetUp builds the sandbox first, then
// swaps in the capturing console, turns error dialogs off and registers only the file group;
// TearDown undoes this in reverse, with the sandbox's folders removed last. Tests go through Call,
// Number or Text, which differ in how strictly they check the kind of the result.
class FileBuiltinTest : public FileSandbox {
protected:
    void SetUp() override {
        FileSandbox::SetUp();
        Code_Error_Reset();
        dialogs_ = Option_ErrorDialogs;
        Option_ErrorDialogs = false;
        console_ = g_MessageConsole;
        g_MessageConsole = &messages_;
        Code_Function_Free();
        InitFileFunctions();
    }
    void TearDown() override {
        // Ini_Close hands back a block that the caller must free. The ini file and both file
        // tables are dealt with while the sandbox's folders still exist.
        MemMgr_Free(Ini_Close());
        FileBin_ClearTable();
        FileText_ClearTable();
        Code_Function_Free();
        g_MessageConsole = console_;
        Option_ErrorDialogs = dialogs_;
        Code_Error_Reset();
        FileSandbox::TearDown();
    }
    std::string Call(const char* name, const std::vector<Arg>& args) { return CallBuiltinShown(name, args); }
    // A call whose result must be a number, or text.
    double Number(const char* name, const std::vector<Arg>& args) {
        // The result starts as the real 0, so a built-in that sets nothing passes here as 0, while
        // in Text it fails.
        BuiltinResult r;
        CallBuiltinArgs(&r, name, args);
        EXPECT_EQ(r.v.kind, VALUE_REAL) << name;
        return r.v.real;
    }
    std::string Text(const char* name, const std::vector<Arg>& args) {
        BuiltinResult r;
        CallBuiltinArgs(&r, name, args);
        EXPECT_EQ(r.v.kind, VALUE_STRING) << name;
        // The kind is tested again because EXPECT_EQ does not stop the function, and str may only
        // be read from a string.
        return r.v.kind == VALUE_STRING && r.v.str ? r.v.str : "";
    }
    // SetUp leaves these two folders unmade. The parent comes first, as mkdir makes one level at a
    // time.
    void MakeFolders() {
        mkdir(data_.c_str(), 0700);
        mkdir(saveArea_.c_str(), 0700);
    }
    std::string LastError() const { return g_ErrorLast ? g_ErrorLast : ""; }
    // The arguments reach the shell as written, so the caller quotes them. Standard output is
    // stored even when the script fails.
    static bool RunScript(const std::string& arguments, std::string* output = nullptr) {
        const std::string command = std::string("python3 '") + VIMBLE_SOURCE_DIR + "/tests/inifiles.py' " + arguments;
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return false;
        std::string text;
        char chunk[512];
        while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) text.append(chunk, n);
        if (output) *output = text;
        return pclose(pipe) == 0;
    }

    CaptureConsole messages_;
    tagIConsole* console_ = nullptr;
    bool dialogs_ = true;
};

