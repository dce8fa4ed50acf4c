// A folder of the test's own in which HOME, XDG_DATA_HOME, XDG_CONFIG_HOME,
// TMPDIR and the current folder live, so nothing a test writes reaches the
// real ones. The current folder is the program folder P = root/program; the
// save area is S = root/data/<game>/.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "Files/IO/Linux/LoadSave.h"
#include "TestFiles.h"

// Gives each test a fresh folder tree and points the process at it through environment variables,
// the current folder and the LoadSave settings. These belong to the whole process, so SetUp
// records the old environment and current folder before changing them and TearDown puts them back.
// Derived fixtures call this SetUp before their own work and this TearDown after it.
class FileSandbox : public ::testing::Test {
protected:
    static constexpr const char* GameName = "Vimble Test";

    void SetUp() override {
        std::string base = TestFilePath("root");
        // A run that was cut short may have left the folder behind, and mkdir fails on one that
        // exists.
        RemoveTree(base);
        ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
        char* real = realpath(base.c_str(), nullptr);  // the current folder is reported resolved
        root_ = real;
        std::free(real);
        program_ = root_ + "/program";
        home_ = root_ + "/home";
        data_ = root_ + "/data";
        tmp_ = root_ + "/tmp";
        // data_ is named but not made, so a test starts without a save area on disk.
        for (const std::string& folder : {program_, home_, tmp_}) ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);

        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "HOME", "TMPDIR", "TMP"}) {
            const char* value = std::getenv(name);
            // Whether the variable was set is kept apart from its text, since an unset variable
            // and an empty one both store "".
            saved_.push_back({name, value != nullptr, value ? value : ""});
        }
        setenv("XDG_DATA_HOME", data_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
        setenv("HOME", home_.c_str(), 1);
        setenv("TMPDIR", tmp_.c_str(), 1);
        // TMP is removed so that it cannot name a temporary folder outside the sandbox.
        unsetenv("TMP");

        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        oldCwd_ = cwd;
        ASSERT_EQ(chdir(program_.c_str()), 0);

        LoadSave_SetProgramFolder(program_.c_str());
        LoadSave_SetWorkingDirectory(nullptr);
        LoadSave_SetSaveAreaRoaming(false);
        LoadSave_SetGameName(GameName);
        saveArea_ = data_ + "/" + GameName + "/";
    }

    void TearDown() override {
        // Leaves the program folder before RemoveTree deletes it; otherwise the process would be
        // left in a folder that no longer exists.
        EXPECT_EQ(chdir(oldCwd_.c_str()), 0);
        for (const Saved& s : saved_) {
            if (s.set) setenv(s.name, s.value.c_str(), 1);
            else unsetenv(s.name);
        }
        LoadSave_SetGameName(nullptr);
        LoadSave_SetSaveAreaRoaming(false);
        LoadSave_SetProgramFolder(nullptr);
        LoadSave_SetWorkingDirectory(nullptr);
        LoadSave_ClearChosenNames();
        RemoveTree(root_);
    }

    static bool Exists(const std::string& path) {
        struct stat info;
        // lstat does not follow links, so a symbolic link whose target is gone still counts as
        // existing.
        return lstat(path.c_str(), &info) == 0;
    }

    struct Saved {
        const char* name;
        bool set;
        std::string value;
    };
    std::vector<Saved> saved_;
    std::string root_, program_, home_, data_, tmp_, saveArea_, oldCwd_;
};
