// Every writer of the engine against links planted in the save area: a
// symbolic link named like the file, a dangling one, a folder swapped for a
// link after the game used it, and a hard link. The file outside stays as it
// was; the write lands inside or is refused with a console line. Also the
// temporaries of whole-file writes: never listed, and gone at the next start.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Graphics/Graphics_Image.h"
#include "Files/Run/Run_Score.h"
#include "tests/FileBuiltinFixture.h"

namespace {

enum class Trap { Symlink, Dangling, LinkedFolder, HardLink };
const char* TrapName(Trap trap) {
    switch (trap) {
    case Trap::Symlink: return "symbolic link";
    case Trap::Dangling: return "dangling link";
    case Trap::LinkedFolder: return "linked folder";
    case Trap::HardLink: return "hard link";
    }
    return "";
}

class SaveAreaWriters : public FileBuiltinTest {
public:
    // For the writers' table.
    using FileBuiltinTest::Call;
    using FileBuiltinTest::Number;

protected:
    void SetUp() override {
        FileBuiltinTest::SetUp();
        trace_ = g_TraceConsole;
        g_TraceConsole = &lines_;
        outside_ = root_ + "/outside";
    }
    void TearDown() override {
        g_TraceConsole = trace_;
        FileBuiltinTest::TearDown();
    }

    // A fresh save area and outside folder; the outside folder holds f.dat.
    // For the linked folder the game has used "dir" before (the mapping has
    // seen it as a real folder).
    void Prepare(Trap trap) {
        RemoveTree(saveArea_);
        RemoveTree(outside_);
        MakeFolders();
        ASSERT_EQ(mkdir(outside_.c_str(), 0700), 0);
        WriteFile(outside_ + "/f.dat", "outside");
        if (trap == Trap::LinkedFolder) {
            // Written twice: the second mapping finds the folder and remembers it.
            ASSERT_TRUE(LoadSave_WriteSaveFile("dir/seed", "s", 1));
            ASSERT_TRUE(LoadSave_WriteSaveFile("dir/seed", "s", 1));
        }
        WriteFile(saveArea_ + "src.txt", "new");  // the source of copies and renames
        lines_.Take();
    }
    std::string NameFor(Trap trap) const { return trap == Trap::LinkedFolder ? "dir/f.dat" : "f.dat"; }
    // Plants the trap where the name's file is (or would be).
    void Plant(Trap trap) {
        const std::string inside = saveArea_ + "f.dat";
        switch (trap) {
        case Trap::Symlink:
            unlink(inside.c_str());
            ASSERT_EQ(symlink((outside_ + "/f.dat").c_str(), inside.c_str()), 0);
            break;
        case Trap::Dangling:
            unlink(inside.c_str());
            ASSERT_EQ(symlink((outside_ + "/missing.dat").c_str(), inside.c_str()), 0);
            break;
        case Trap::HardLink:
            unlink(inside.c_str());
            ASSERT_EQ(link((outside_ + "/f.dat").c_str(), inside.c_str()), 0);
            break;
        case Trap::LinkedFolder:
            ASSERT_EQ(rename((saveArea_ + "dir").c_str(), (saveArea_ + "dir.old").c_str()), 0);
            ASSERT_EQ(symlink(outside_.c_str(), (saveArea_ + "dir").c_str()), 0);
            break;
        }
    }
    std::set<std::string> OutsideNames() const {
        std::set<std::string> names;
        if (DIR* folder = opendir(outside_.c_str())) {
            while (dirent* entry = readdir(folder)) names.insert(entry->d_name);
            closedir(folder);
        }
        return names;
    }

    CaptureConsole lines_;
    tagIConsole* trace_ = nullptr;
    std::string outside_;
};

// One writer: writes `marker`-bearing bytes under the name, calling plant
// where the trap goes in (before the write, or after a handle was opened).
struct Writer {
    const char* name;
    const char* marker;  // found in what lands inside; null: the writer writes no file
    std::vector<Trap> traps;
    std::function<void(SaveAreaWriters*, const char* name, const std::function<void()>& plant)> write;
};

const std::vector<Trap> AllTraps = {Trap::Symlink, Trap::Dangling, Trap::LinkedFolder, Trap::HardLink};

TEST_F(SaveAreaWriters, NoLinkLeadsAWriteOutOfTheSaveArea) {
    using Self = SaveAreaWriters;
    using PlantFn = const std::function<void()>&;
    auto text = [](Self* t, const char* open, const char* name, PlantFn plant) {
        plant();
        double h = t->Number(open, {name});
        t->Call("file_text_write_string", {h, "new"});
        t->Call("file_text_close", {h});
    };
    auto binary = [](Self* t, double mode, const char* name, PlantFn plant) {
        plant();
        double h = t->Number("file_bin_open", {name, mode});
        for (char c : std::string("new")) t->Call("file_bin_write_byte", {h, static_cast<double>(c)});
        t->Call("file_bin_close", {h});
    };
    auto legacy = [](Self* t, const char* open, const char* name, PlantFn plant) {
        plant();
        t->Call(open, {name});
        t->Call("file_write_string", {"new"});
        t->Call("file_close", {});
    };
    const Writer writers[] = {
        {"file_text_open_write", "new", AllTraps,
         [&](Self* t, const char* n, PlantFn p) { text(t, "file_text_open_write", n, p); }},
        {"file_text_open_append", "new", AllTraps,
         [&](Self* t, const char* n, PlantFn p) { text(t, "file_text_open_append", n, p); }},
        {"file_bin_open mode 1", "new", AllTraps, [&](Self* t, const char* n, PlantFn p) { binary(t, 1, n, p); }},
        {"file_bin_open mode 2", "new", AllTraps, [&](Self* t, const char* n, PlantFn p) { binary(t, 2, n, p); }},
        {"file_bin_rewrite", "new", AllTraps,
         [](Self* t, const char* n, PlantFn plant) {
             // The handle is opened on a plain file; the trap takes its place before the rewrite.
             double h = t->Number("file_bin_open", {n, 1});
             plant();
             t->Call("file_bin_rewrite", {h});
             for (char c : std::string("new")) t->Call("file_bin_write_byte", {h, static_cast<double>(c)});
             t->Call("file_bin_close", {h});
         }},
        {"file_open_write", "new", AllTraps, [&](Self* t, const char* n, PlantFn p) { legacy(t, "file_open_write", n, p); }},
        {"file_open_append", "new", AllTraps,
         [&](Self* t, const char* n, PlantFn p) { legacy(t, "file_open_append", n, p); }},
        {"ini_close", "new", AllTraps,
         [](Self* t, const char* n, PlantFn plant) {
             plant();
             t->Call("ini_open", {n});
             t->Call("ini_write_string", {"s", "k", "new"});
             t->Call("ini_close", {});
         }},
        {"file_copy", "new", AllTraps,
         [](Self* t, const char* n, PlantFn plant) {
             plant();
             t->Call("file_copy", {"src.txt", n});
         }},
        {"file_rename", "new", AllTraps,
         [](Self* t, const char* n, PlantFn plant) {
             plant();
             t->Call("file_rename", {"src.txt", n});
         }},
        {"buffer save", "new", AllTraps,
         [](Self*, const char* n, PlantFn plant) {
             plant();
             Buffer_Standard b(3, eBuffer_Fixed, 1);
             std::memcpy(b.GetData(), "new", 3);
             b.Save(n, 0, -1);
         }},
        {"PNG save", "PNG", AllTraps,
         [](Self*, const char* n, PlantFn plant) {
             plant();
             const uint8_t pixel[4] = {1, 2, 3, 255};
             write_png_file(n, pixel, 1, 1);
         }},
        {"highscore file", "HISC", AllTraps,
         [](Self*, const char* n, PlantFn plant) {
             plant();
             char path[LoadSave_PathSize];
             LoadSave_GetSavePath(path, sizeof path, n);
             if (path[0]) Score_SaveFile(path);
         }},
        {"directory_create", nullptr, {Trap::LinkedFolder},
         [](Self* t, const char*, PlantFn plant) {
             plant();
             t->Call("directory_create", {"dir/made"});
         }},
        {"file_delete", nullptr, {Trap::LinkedFolder},
         [](Self* t, const char* n, PlantFn plant) {
             plant();
             t->Call("file_delete", {n});
         }},
    };

    for (const Writer& writer : writers) {
        for (Trap trap : writer.traps) {
            SCOPED_TRACE(std::string(writer.name) + " against a " + TrapName(trap));
            Prepare(trap);
            const std::set<std::string> before = OutsideNames();
            const std::string name = NameFor(trap);
            writer.write(this, name.c_str(), [&] { Plant(trap); });
            Code_Error_Reset();
            const std::string said = lines_.Take();

            EXPECT_EQ(ReadFile(outside_ + "/f.dat"), "outside");
            EXPECT_EQ(OutsideNames(), before) << "nothing made or removed outside";
            struct stat info;
            ASSERT_EQ(stat((outside_ + "/f.dat").c_str(), &info), 0);
            EXPECT_EQ(info.st_nlink, 1u) << "the hard link inside was replaced, not written through";
            if (!writer.marker) continue;

            // Landed inside, in a file of its own, or refused with a line.
            const std::string inside = saveArea_ + name;
            std::string contents;
            const bool landed = lstat(inside.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
                                ReadFile(inside, &contents) && contents.find(writer.marker) != std::string::npos;
            if (trap == Trap::HardLink) {
                EXPECT_TRUE(landed) << contents;
            } else {
                EXPECT_TRUE(landed || !said.empty()) << "neither written inside nor refused with a line";
            }
        }
    }
}

TEST_F(SaveAreaWriters, AFileWithOtherLinksKeepsThemWhenChangedInPlace) {
    MakeFolders();
    ASSERT_EQ(mkdir((root_ + "/outside").c_str(), 0700), 0);
    const std::string outside = root_ + "/outside/log.txt";
    WriteFile(outside, "line 1\n");
    ASSERT_EQ(link(outside.c_str(), (saveArea_ + "log.txt").c_str()), 0);
    // Appending and updating start from the old bytes, in a copy of their own.
    double h = Number("file_text_open_append", {"log.txt"});
    Call("file_text_write_string", {h, "line 2"});
    Call("file_text_close", {h});
    EXPECT_EQ(ReadFile(saveArea_ + "log.txt"), "line 1\nline 2");
    EXPECT_EQ(ReadFile(outside), "line 1\n");

    ASSERT_EQ(unlink((saveArea_ + "log.txt").c_str()), 0);
    ASSERT_EQ(link(outside.c_str(), (saveArea_ + "log.txt").c_str()), 0);
    h = Number("file_bin_open", {"log.txt", 2});
    Call("file_bin_seek", {h, 5});
    Call("file_bin_write_byte", {h, static_cast<double>('9')});
    EXPECT_EQ(Number("file_bin_size", {h}), 7);
    Call("file_bin_close", {h});
    EXPECT_EQ(ReadFile(saveArea_ + "log.txt"), "line 9\n");
    EXPECT_EQ(ReadFile(outside), "line 1\n");
}

// A process id that is surely not running: a child that has ended and been collected.
pid_t GonePid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

TEST_F(SaveAreaWriters, TemporariesAreNeverListedAndStaleOnesGoAtStart) {
    MakeFolders();
    ASSERT_TRUE(LoadSave_WriteSaveFile("sub/deeper/keep.txt", "k", 1));
    ASSERT_TRUE(LoadSave_WriteSaveFile("game.sav", "g", 1));
    const std::string gone = std::to_string(GonePid());
    const std::string mine = std::to_string(getpid());
    // Left by a run killed in the middle of a write, at the top and further down.
    const std::vector<std::string> stale = {saveArea_ + ".~vn" + gone + ".1.tmp",
                                            saveArea_ + "sub/deeper/.~vn" + gone + ".7.tmp"};
    for (const std::string& path : stale) WriteFile(path, "half a write");
    // A write of this very process may be under way: it stays.
    const std::string live = saveArea_ + ".~vn" + mine + ".3.tmp";
    WriteFile(live, "under way");
    // Names that only look alike are the game's own.
    const std::vector<std::string> alike = {saveArea_ + ".~vnx.tmp", saveArea_ + "~vn1.2.tmp",
                                            saveArea_ + ".~vn1.2.tmp.bak"};
    for (const std::string& path : alike) WriteFile(path, "game");
    // A link to a folder outside is not followed.
    ASSERT_EQ(mkdir((root_ + "/outside").c_str(), 0700), 0);
    const std::string outsideTemp = root_ + "/outside/.~vn" + gone + ".2.tmp";
    WriteFile(outsideTemp, "not ours");
    ASSERT_EQ(symlink((root_ + "/outside").c_str(), (saveArea_ + "away").c_str()), 0);

    std::vector<std::string> listed;
    for (std::string n = Text("file_find_first", {"*", 0}); !n.empty(); n = Text("file_find_next", {})) listed.push_back(n);
    Call("file_find_close", {});
    for (const std::string& n : listed) EXPECT_FALSE(LoadSave_IsTemporaryName(n.c_str())) << n << " listed";
    EXPECT_NE(std::find(listed.begin(), listed.end(), "game.sav"), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), ".~vnx.tmp"), listed.end());

    LoadSave_RemoveStaleTemporaries();
    for (const std::string& path : stale) EXPECT_FALSE(Exists(path)) << path;
    EXPECT_TRUE(Exists(live));
    for (const std::string& path : alike) EXPECT_TRUE(Exists(path)) << path;
    EXPECT_TRUE(Exists(outsideTemp));
    EXPECT_EQ(ReadFile(saveArea_ + "sub/deeper/keep.txt"), "k");
    EXPECT_EQ(ReadFile(saveArea_ + "game.sav"), "g");
}

}  // namespace
