// A clean set of data-structure tables for each test, with run-time errors
// recorded instead of shown and the message console captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Files/Code/Code_Error.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Option/Option_Main.h"
#include "Files/Support/Support_DSTable.h"
#include "tests/CaptureConsole.h"
#include "tests/ValueHelpers.h"

// A value that frees itself.
struct HeldValue {
    ScriptValue v;
    explicit HeldValue(ScriptValue value) : v(value) {}
    ~HeldValue() { ScriptValue_Free(&v); }
    HeldValue(const HeldValue&) = delete;
    HeldValue& operator=(const HeldValue&) = delete;
};

class DSFixture : public ::testing::Test {
protected:
    void SetUp() override {
        DS_ResetTables();
        DS_SetPrecision(1e-08);
        Code_Error_Reset();
        m_dialogs = Option_ErrorDialogs;
        Option_ErrorDialogs = false;
        m_console = g_MessageConsole;
        g_MessageConsole = &messages;
    }
    void TearDown() override {
        DS_ResetTables();
        DS_SetPrecision(1e-08);
        g_MessageConsole = m_console;
        Option_ErrorDialogs = m_dialogs;
        Code_Error_Reset();
    }
    // The message of the last run-time error, or "" when none was raised.
    std::string LastError() const { return g_ErrorLast ? std::string(g_ErrorLast) : std::string(); }
    bool Raised(const char* message) const { return LastError().find(message) != std::string::npos; }

    CaptureConsole messages;

private:
    tagIConsole* m_console = nullptr;
    bool m_dialogs = true;
};
