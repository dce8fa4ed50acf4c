// The write mapping's confinement: folder boundaries, the current folder above
// the save area, links in the save area, long names, and whole-file writes
// that keep the old file when they fail.
#include <gtest/gtest.h>

#include <ftw.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Files/IO/Linux/LoadSave.h"
#include "Files/Support/Linux/Support_FileM.h"
#include "FileSandbox.h"

namespace {

// The buffer starts full of 'x' with no terminator, so the mapping has to write its own end of
// string even when it refuses a name. A refusal comes back as "".
std::string SavePath(const std::string& name, int size = LoadSave_PathSize) {
    std::vector<char> out(static_cast<size_t>(size), 'x');
    LoadSave_GetSavePath(out.data(), size, name.c_str());
    return out.data();
}

// The mapping with its console lines.
std::string SavePathQuiet(const std::string& name, std::string* console = nullptr) {
    ::testing::internal::CaptureStdout();
    // Only one stdout capture can be open at a time, so a test that already captures calls
    // SavePath directly.
    std::string path = SavePath(name);
    std::string text = ::testing::internal::GetCapturedStdout();
    if (console) *console = text;
    return path;
}

// Makes paths comparable as text: the save area ends in a slash and a mapped name may add another,
// so "/s//x" becomes "/s/x". "." and ".." stay as they are.
std::string Collapse(const std::string& path) {
    std::string out;
    for (char c : path)
        if (!(c == '/' && !out.empty() && out.back() == '/')) out += c;
    return out;
}

// Where a path lands once its existing folders are resolved.
std::string Resolved(std::string path) {
    std::string rest;
    // Moves trailing parts into rest until realpath finds something that exists. With out linking
    // to /outside, "/area/out/new" fails first, then "/area/out" resolves and the result is
    // "/outside/new". A relative name with no existing part gives "".
    while (!path.empty()) {
        char real[PATH_MAX];
        if (realpath(path.c_str(), real)) return std::string(real) + rest;
        size_t cut = path.find_last_of('/');
        if (cut == std::string::npos) return "";
        rest = path.substr(cut) + rest;
        path = path.substr(0, cut);
    }
    return rest;
}

// The added slash keeps "/a/b2" from counting as inside "/a/b". The folder's own path without a
// final slash does not count either. The folder must not be empty, since back() is called on it.
bool Inside(const std::string& path, const std::string& folder) {
    std::string f = folder.back() == '/' ? folder : folder + "/";
    return path.compare(0, f.size(), f) == 0;
}

// nftw passes no user data to its callback, so this pointer carries the set. It means something
// only while Listing is walking.
std::set<std::string>* g_listing = nullptr;
std::set<std::string> Listing(const std::string& root) {
    std::set<std::string> entries;
    g_listing = &entries;
    // FTW_PHYS lists links without following them; otherwise a link to "/" would send the walk
    // over the whole system. The root is reported too, so an empty folder gives one entry.
    nftw(root.c_str(), [](const char* path, const struct stat*, int, struct FTW*) {
        g_listing->insert(path);
        return 0;
    }, 16, FTW_PHYS);
    return entries;
}

using SaveMapping = FileSandbox;

TEST_F(SaveMapping, FoldersMatchAtWholeComponents) {
    ASSERT_EQ(mkdir((program_ + "2").c_str(), 0700), 0);
    std::string console;
    // "Vimble Test2" and "program2" only begin like the save area and the current folder.
    for (const std::string& name : {data_ + "/Vimble Test2/x", program_ + "2/x", std::string("/etc/x"),
                                    std::string("../x")}) {
        EXPECT_EQ(SavePathQuiet(name, &console), "") << name;
        EXPECT_EQ(console.rfind("Error! not allowing save with filename '", 0), 0u) << console;
    }
    // Going up and back down into the current folder still names a file of the current folder, so
    // it is redirected like plain "x".
    EXPECT_EQ(SavePathQuiet("../program/x"), saveArea_ + "/x");
}

TEST_F(SaveMapping, TheCurrentFolderAboveTheSaveAreaDoesNotNestIt) {
    // Without this variable the save area falls under the home folder, which lets the test stand
    // in a folder above it.
    unsetenv("XDG_DATA_HOME");
    LoadSave_SetSaveAreaRoaming(false);  // computes the save area afresh
    const std::string area = home_ + "/.local/share/Vimble Test/";
    ASSERT_STREQ(LoadSave_GetSaveArea(), area.c_str());
    ASSERT_EQ(chdir(home_.c_str()), 0);
    // Mapped texts are compared exactly. Only the redirected name gets a doubled slash; the two
    // that already point into the area must come back unchanged, without the area's path being
    // added a second time.
    struct Case {
        std::string name, mapped;
    } cases[] = {
        {"hiscore.dat", area + "/hiscore.dat"},
        {".local/share/Vimble Test/hiscore.dat", area + "hiscore.dat"},
        {area + "sub/f.dat", area + "sub/f.dat"},
    };
    for (const Case& c : cases) EXPECT_EQ(SavePathQuiet(c.name), c.mapped) << c.name;
    // Written and then read back under the name it was written with.
    ASSERT_TRUE(LoadSave_WriteSaveFile("hiscore.dat", "abc", 3));
    EXPECT_EQ(ReadFile(area + "hiscore.dat"), "abc");
    EXPECT_TRUE(LoadSave_SaveFileExists("hiscore.dat"));
}

TEST_F(SaveMapping, ChosenNamesAreWrittenInPlaceOnlyWhenOutside) {
    const std::string picked = root_ + "/picked/out.txt";
    LoadSave_AddChosenSaveName(picked.c_str());
    std::string console;
    EXPECT_EQ(SavePathQuiet(picked, &console), picked);
    EXPECT_EQ(console, "");
    // Choosing a file in the current folder does not exempt it: it is redirected, with the
    // warning.
    LoadSave_AddChosenSaveName((program_ + "/in.txt").c_str());
    EXPECT_EQ(SavePathQuiet("in.txt", &console), saveArea_ + "/in.txt");
    EXPECT_EQ(console, "Warning! Save location - redirected to: '" + saveArea_ + "/in.txt'\n");
}

TEST_F(SaveMapping, LinksInTheSaveAreaCannotLeadWritesOut) {
    const std::string outside = root_ + "/outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    WriteFile(outside + "/target.txt", "keep");
    ASSERT_TRUE(LoadSave_WriteSaveFile("inner/ok.txt", "ok", 2));  // makes the save area
    ASSERT_EQ(symlink(outside.c_str(), (saveArea_ + "out").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/target.txt").c_str(), (saveArea_ + "file-link").c_str()), 0);
    ASSERT_EQ(symlink((saveArea_ + "inner").c_str(), (saveArea_ + "in-link").c_str()), 0);

    std::string console;
    EXPECT_EQ(SavePathQuiet("out/new.txt", &console), "");
    EXPECT_EQ(console, "Error! not allowing save with filename '" + saveArea_ + "/out/new.txt'\n");
    // Neither "sub" nor the file exists, so the refusal has to come from the link above them.
    EXPECT_EQ(SavePathQuiet(saveArea_ + "out/sub/deeper.txt"), "");
    // A link that stays inside is fine, unless a link further down leads out.
    EXPECT_EQ(SavePathQuiet("in-link/x.txt"), saveArea_ + "/in-link/x.txt");
    // Now in-link leads to inner, which holds evil, which leads out: the first link alone is
    // harmless, the chain is not.
    ASSERT_EQ(symlink(outside.c_str(), (saveArea_ + "inner/evil").c_str()), 0);
    EXPECT_EQ(SavePathQuiet("in-link/evil/x.txt"), "");
    EXPECT_EQ(SavePathQuiet("inner/evil/x.txt"), "");

    // A folder seen once and then replaced by a link (after the engine deleted
    // it) is looked at again.
    ASSERT_TRUE(LoadSave_WriteSaveFile("was-folder/a.txt", "a", 1));
    // This mapping must come before the deletion, so that the folder has been seen as a real one
    // when the link replaces it.
    EXPECT_EQ(SavePathQuiet("was-folder/b.txt"), saveArea_ + "/was-folder/b.txt");
    ASSERT_TRUE(Directory_DeleteTree((saveArea_ + "was-folder").c_str()));
    ASSERT_EQ(symlink(outside.c_str(), (saveArea_ + "was-folder").c_str()), 0);
    EXPECT_EQ(SavePathQuiet("was-folder/b.txt"), "");

    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(LoadSave_WriteSaveFile("out/new.txt", "x", 1));
    EXPECT_FALSE(LoadSave_WriteSaveFile("out/sub/deeper.txt", "x", 1));
    EXPECT_FALSE(LoadSave_WriteSaveFile("file-link", "x", 1));  // the last part a link: not written through
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(Exists(outside + "/new.txt"));
    // Refused writes must not create parent folders through the link either.
    EXPECT_FALSE(Exists(outside + "/sub"));
    EXPECT_EQ(ReadFile(outside + "/target.txt"), "keep");
}

TEST_F(SaveMapping, NamesTooLongAreRefusedNotCut) {
    std::string console;
    EXPECT_EQ(SavePathQuiet(std::string(10000, 'a'), &console), "");
    EXPECT_NE(console.find("too long"), std::string::npos) << console;
    // Fits the full path but not a small caller buffer.
    std::string name(1500, 'b');
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(SavePath(name, 1024), "");
    console = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("too long"), std::string::npos) << console;
    // The same 1500 characters fit the default buffer, so the refusal above came from the caller's
    // 1024 bytes.
    EXPECT_EQ(SavePathQuiet(name), saveArea_ + "/" + name);
    EXPECT_EQ(SavePathQuiet(""), "");
    // Starts non-empty to show that a null name clears the buffer.
    char out[16] = "x";
    LoadSave_GetSavePath(out, sizeof out, nullptr);
    EXPECT_STREQ(out, "");
}

TEST_F(SaveMapping, AFailedWriteKeepsTheOldFileAndSaysSo) {
    ASSERT_TRUE(LoadSave_WriteSaveFile("keep.dat", "old contents", 12));
    // The file-size limit cuts the write short, as a full disk would (it leaves
    // room for the captured console).
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    // Only the soft limit drops, so it can be raised again without privileges. Of the 100000
    // bytes, a file can take at most 4096.
    small.rlim_cur = 4096;
    // Passing the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write fail with an error instead.
    auto previous = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string big(100000, 'n');
    ::testing::internal::CaptureStdout();
    bool written = LoadSave_WriteSaveFile("keep.dat", big.data(), static_cast<int>(big.size()));
    std::string console = ::testing::internal::GetCapturedStdout();
    // The limit holds for the whole process, so it is lifted before any check can print or leave
    // the test.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);
    EXPECT_FALSE(written);
    EXPECT_EQ(ReadFile(saveArea_ + "keep.dat"), "old contents");
    EXPECT_NE(console.find("the old file is kept"), std::string::npos) << console;
    // No half-written file is left beside it.
    EXPECT_EQ(Listing(saveArea_).size(), 2u);  // the folder and keep.dat

    // A folder in the file's place stays.
    ASSERT_EQ(mkdir((saveArea_ + "dir.dat").c_str(), 0700), 0);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(LoadSave_WriteSaveFile("dir.dat", "x", 1));
    ::testing::internal::GetCapturedStdout();
    struct stat info;
    EXPECT_TRUE(stat((saveArea_ + "dir.dat").c_str(), &info) == 0 && S_ISDIR(info.st_mode));
}

TEST_F(SaveMapping, EveryWriteMappingStaysInTheSaveArea) {
    unsetenv("XDG_DATA_HOME");
    LoadSave_SetSaveAreaRoaming(false);
    const std::string area = home_ + "/.local/share/Vimble Test/";
    ASSERT_STREQ(LoadSave_GetSaveArea(), area.c_str());
    const std::string outside = root_ + "/outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    // Creates the area and its folder "a", which the links below need.
    ASSERT_TRUE(LoadSave_WriteSaveFile((area + "a/seed").c_str(), "s", 1));
    ASSERT_EQ(symlink(outside.c_str(), (area + "out").c_str()), 0);
    ASSERT_EQ(symlink("/", (area + "a/root").c_str()), 0);
    // The target is relative to the link's own folder: from "a", two steps up is .local/share,
    // just above the save area.
    ASSERT_EQ(symlink("../..", (area + "a/up").c_str()), 0);
    const std::string resolvedArea = Resolved(area);

    std::set<std::string> before = Listing(root_);
    std::set<std::string> outsideBefore;
    // The area's own entry has no final slash here, so it counts as outside and appears in both
    // sets.
    for (const std::string& p : before)
        if (!Inside(p, area)) outsideBefore.insert(p);

    const char* parts[] = {"..", ".", "", "a", "A", "é", "x y", "out", "root", "up"};
    const std::string folders[] = {area, area + "a", home_, program_, outside};
    const std::string bases[] = {"", "", "/", area, home_ + "/", root_ + "/"};
    // The fixed seed, used with plain remainders, gives the same names on every run.
    std::mt19937 random(2026);
    ::testing::internal::CaptureStdout();
    for (int round = 0; round < 1500; ++round) {
        const std::string& cwd = folders[random() % 5];
        ASSERT_EQ(chdir(cwd.c_str()), 0) << cwd;
        std::string name = bases[random() % 6];
        int count = 1 + static_cast<int>(random() % 5);
        for (int i = 0; i < count; ++i) {
            if (i > 0) name += random() % 2 ? "/" : "\\";
            name += parts[random() % 10];
        }
        std::string once = SavePath(name);
        if (!once.empty()) {
            ASSERT_TRUE(Inside(Collapse(once), area)) << name << " -> " << once;
            // Only the folder is resolved, since the last part need not exist.
            std::string folder = once.substr(0, once.find_last_of('/'));
            // The slash is added because the folder may be the area itself, which resolves without
            // one.
            ASSERT_TRUE(Inside(Resolved(folder) + "/", resolvedArea)) << name << " -> " << once;
            // Mapping a mapped path again must change nothing but doubled slashes.
            ASSERT_EQ(Collapse(SavePath(once)), Collapse(once)) << name;
        }
        // The result is ignored, since many names are rightly refused; the listings afterwards are
        // the check. Files written here also change the tree that later rounds meet.
        LoadSave_WriteSaveFile(name.c_str(), "w", 1);
    }
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(chdir(program_.c_str()), 0);

    std::set<std::string> outsideAfter;
    for (const std::string& p : Listing(root_))
        if (!Inside(p, area)) outsideAfter.insert(p);
    // Compares names only, so it shows entries made or removed outside, not changed contents.
    EXPECT_EQ(outsideAfter, outsideBefore);
    EXPECT_EQ(Listing(outside).size(), 1u);  // still empty
}

}  // namespace
