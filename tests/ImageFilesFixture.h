// The resource built-ins on image files that Pillow writes (tests/imagefiles.py)
// into a fresh folder for each suite, with the recording device, unattended
// error dialogs and the messages captured. A suite names the resource kind it
// empties before and after each test.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/IO/Linux/Http.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Option/Option_Main.h"
#include "Files/Support/Support_DSMap.h"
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

// What Pillow reads from a saved file: "mode w h" and the listed pixels.
inline std::string PillowReads(const std::string& path, const std::string& pixels) {
    const std::string command = "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                                "print(im.mode, *im.size, *[im.getpixel(p) for p in [" + pixels + "]])\" '" + path + "'";
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[256];
        while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) text.append(chunk, n);
        pclose(pipe);
    }
    return text;
}

// What the image-loaded completions gave: the event number and the map.
inline std::vector<std::string> g_imageResults;

// The map's entries in key order.
inline std::string MapText(int32_t map) {
    CDS_Map* m = DSMap_Get(map);
    if (!m) return "no map";
    std::map<std::string, std::string> entries;
    for (DSMapEntry* e = m->FindFirst(); e; e = m->FindNext(&e->key))
        entries[e->key.str] = ScriptValue_Kind(e->value) == VALUE_STRING ? std::string(e->value.str) : ShowValue(&e->value);
    std::string text;
    for (const auto& [key, value] : entries) text += key + "=" + value + ";";
    return text;
}

// The completion loaded, with what it gave recorded in g_imageResults.
template <int (*Loaded)(HTTP_REQ_CONTEXT*, void*, int32_t*)>
int RecordImageLoaded(HTTP_REQ_CONTEXT* context, void* userData, int32_t* mapIndex) {
    const int number = Loaded(context, userData, mapIndex);
    g_imageResults.push_back(std::to_string(number) + " " + MapText(*mapIndex));
    return number;
}
