// The resource built-ins on image files that Pillow writes (tests/imagefiles.py)
// into a fresh folder for each suite, with the recording device, unattended
// error dialogs and the messages captured. A suite names the resource kind it
// empties before and after each test.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Option/Option_Main.h"
#include "System/Dialog/Dialog.h"
#include "tests/BuiltinCall.h"
#include "tests/CaptureConsole.h"
#include "tests/GraphicsFixture.h"

class ImageFilesFixture : public GraphicsRecordFixture {
protected:
    // Writes the image files into a new folder named after tmpl
    // ("/tmp/...-XXXXXX").
    static void WriteImageFiles(std::string tmpl) {
        ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
        dir_ = tmpl;
        const std::string command =
            std::string("/usr/bin/python3 '") + VIMBLE_SOURCE_DIR + "/tests/imagefiles.py' " + dir_;
        ASSERT_EQ(std::system(command.c_str()), 0) << "Pillow (python3-pil) writes the fixtures";
    }
    static void TearDownTestSuite() { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    // Empties the suite's kind of resource.
    virtual void ResetResources() = 0;

    void SetUp() override {
        GraphicsRecordFixture::SetUp();
        Start();
        Dialog_SetUnattended(true);
        Code_Error_Reset();
        dialogs_ = Option_ErrorDialogs;
        Option_ErrorDialogs = false;
        console_ = g_MessageConsole;
        g_MessageConsole = &messages_;
        LoadSave_SetProgramFolder(dir_.c_str());
        ResetResources();
        Code_Function_Free();
        InitResourceFunctions();
    }
    void TearDown() override {
        Code_Function_Free();
        ResetResources();
        GR_Texture_FreeAll();
        LoadSave_SetProgramFolder(nullptr);
        g_MessageConsole = console_;
        Option_ErrorDialogs = dialogs_;
        Code_Error_Reset();
        GraphicsRecordFixture::TearDown();
    }
    std::string Call(const char* name, const std::vector<BuiltinArg>& args) { return CallBuiltinShown(name, args); }
    std::string Errors() { return messages_.Take(); }

    static inline std::string dir_;
    CaptureConsole messages_;
    tagIConsole* console_ = nullptr;
    bool dialogs_ = true;
};
