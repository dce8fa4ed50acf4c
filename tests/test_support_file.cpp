// Folders, path splitting, the file search, programs and the temporary folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Files/Function/Function_File.h"
#include "Files/Support/Linux/Support_FileM.h"
#include "FileSandbox.h"
#include "Platform/MemoryManager.h"

namespace {

// A managed text as a std::string, freed.
std::string Take(char* text) {
    // A null result becomes the visible marker "<null>", so a function that returns nothing can't
    // pass for one that returns an empty text, and std::string is never built from a null pointer.
    std::string copy = text ? text : "<null>";
    MemMgr_Free(text);
    return copy;
}

// The "#!/bin/sh" line and mode 0755 let the file be started directly as a program. ASSERT_EQ
// returns from this helper only, so a failed chmod fails the test but the caller still carries on.
void WriteScript(const std::string& path, const std::string& body) {
    WriteFile(path, "#!/bin/sh\n" + body);
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

// Only text closed by a newline counts as a line: "a\nb" gives just "a", and an empty text gives
// no lines. Output that a script left unfinished therefore shows up as a missing line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

using SupportFile = FileSandbox;

TEST(FileNames, SplitAtTheLastBackslashElseTheLastSlash) {
    // Folder and name both come without the separator between them, while the extension keeps its
    // dot and starts at the last one: "file.tar.gz" gives ".gz".
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
        const char* ext;
    } cases[] = {
        {"\\x", "", "x", ""},
        {"/x", "", "x", ""},
        {"a\\b/c", "a", "b/c", ""},  // a backslash wins over a later '/'
        {"dir/sub/file.tar.gz", "dir/sub", "file.tar.gz", ".gz"},
        {"bare.txt", "", "bare.txt", ".txt"},
        {"a.d/name", "a.d", "name", ""},  // a dot in a folder is no extension
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Take(FileName_GetPath(c.path)), c.folder);
        EXPECT_EQ(Take(FileName_GetName(c.path)), c.name);
        EXPECT_EQ(Take(FileName_GetExt(c.path)), c.ext);
        EXPECT_EQ(Take(FileName_GetDrive(c.path)), "");
    }
    // At most one trailing separator goes, so "a//" becomes "a/". A path that is nothing but a
    // separator stays whole.
    struct Strip {
        const char* path;
        const char* stripped;
    } strips[] = {{"\\", "\\"}, {"/", "/"}, {"a\\", "a"}, {"a//", "a/"}, {"ab", "ab"}};
    for (const Strip& s : strips) {
        // The function gets a fresh writable copy for each case, since a string literal must not
        // be modified. Eight bytes are enough for the longest path here, three characters and the
        // terminator.
        char text[8];
        std::strcpy(text, s.path);
        EXPECT_STREQ(Path_StripTrailingSlash(text), s.stripped) << s.path;
    }
    // Only the exact names "." and ".." count. Longer names that begin with a dot are ordinary
    // entries, and a tree walk that skipped them would leave them behind.
    EXPECT_TRUE(FileName_IsDotEntry("."));
    EXPECT_TRUE(FileName_IsDotEntry(".."));
    EXPECT_FALSE(FileName_IsDotEntry("..."));
    EXPECT_FALSE(FileName_IsDotEntry(".a"));
}

TEST_F(SupportFile, CreateMakesEveryLevelAndDeleteTreeRemovesReadOnlyEntries) {
    const std::string deep = root_ + "/one/two/three";
    // None of the three levels exists yet, and the trailing backslash has to be accepted as a
    // separator although the rest of the path uses slashes.
    EXPECT_TRUE(Directory_Create((deep + "\\").c_str()));
    EXPECT_TRUE(Directory_Exists(deep.c_str()));
    EXPECT_TRUE(Directory_Create(deep.c_str()));  // already there
    EXPECT_FALSE(Directory_Create(""));
    EXPECT_FALSE(Directory_Create(nullptr));

    WriteFile(deep + "/locked.txt", "x");
    ASSERT_EQ(chmod((deep + "/locked.txt").c_str(), 0444), 0);
    WriteFile(root_ + "/one/plain.txt", "x");
    EXPECT_TRUE(File_Exists((root_ + "/one/plain.txt").c_str()));
    // The two existence checks exclude each other: a folder is no file for File_Exists, and a file
    // is no folder for Directory_Exists.
    EXPECT_FALSE(File_Exists(deep.c_str()));
    EXPECT_FALSE(Directory_Exists((root_ + "/one/plain.txt").c_str()));
    // Without write permission on "two", an ordinary user can't remove "three" from it, so the
    // deletion has to restore that permission before it empties the folder.
    ASSERT_EQ(chmod((root_ + "/one/two").c_str(), 0500), 0);  // a read-only folder too

    // A file where a folder should be stops the creation.
    EXPECT_FALSE(Directory_Create((root_ + "/one/plain.txt/sub").c_str()));

    EXPECT_TRUE(Directory_DeleteTree((root_ + "/one").c_str()));
    EXPECT_FALSE(Exists(root_ + "/one"));
    // The tree is gone by now, and deleting a missing folder reports failure rather than success.
    EXPECT_FALSE(Directory_DeleteTree((root_ + "/one").c_str()));
}

TEST_F(SupportFile, DeleteTreeRemovesLinksAndSparesWhatTheyPointAt) {
    const std::string outside = root_ + "/outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    WriteFile(outside + "/keep.txt", "keep");
    const std::string tree = root_ + "/tree";
    ASSERT_TRUE(Directory_Create((tree + "/sub").c_str()));
    // One link leads to a folder and the other, a level deeper, to a file. Deleting must unlink
    // both; descending through the first would remove keep.txt outside the tree.
    ASSERT_EQ(symlink(outside.c_str(), (tree + "/folder-link").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/keep.txt").c_str(), (tree + "/sub/file-link").c_str()), 0);

    EXPECT_TRUE(Directory_DeleteTree(tree.c_str()));
    EXPECT_FALSE(Exists(tree));
    EXPECT_EQ(ReadFile(outside + "/keep.txt"), "keep");

    // A link named as the folder itself is not followed either.
    ASSERT_EQ(symlink(outside.c_str(), (root_ + "/alias").c_str()), 0);
    EXPECT_FALSE(Directory_DeleteTree((root_ + "/alias").c_str()));
    EXPECT_EQ(ReadFile(outside + "/keep.txt"), "keep");
}

TEST_F(SupportFile, FindFiltersByAttributesAndListsTheSaveAreaFirst) {
    const std::string save = saveArea_ + "find";
    const std::string prog = program_ + "/find";
    ASSERT_TRUE(Directory_Create((save + "/folder").c_str()));
    ASSERT_TRUE(Directory_Create((prog + "/pfolder").c_str()));
    WriteFile(save + "/b.txt", "");
    WriteFile(save + "/.hidden", "");
    WriteFile(save + "/locked", "");
    ASSERT_EQ(chmod((save + "/locked").c_str(), 0444), 0);
    WriteFile(prog + "/a.txt", "");
    WriteFile(prog + "/b.txt", "");  // in both: listed once, from the save area

    struct Case {
        // Without 0x10 only files are listed, and 0x01 or 0x02 narrows them to read-only or hidden
        // ones. With 0x10 folders join whatever the other bits let through: 0x11 lists both
        // folders and "locked", but not "b.txt".
        double filter;
        std::vector<std::string> names;  // sorted within each folder's part
    } cases[] = {
        {0, {".hidden", "b.txt", "locked", "a.txt"}},
        {0x10, {".hidden", "b.txt", "folder", "locked", "a.txt", "pfolder"}},
        {0x01, {"locked"}},
        {0x02, {".hidden"}},
        {0x11, {"folder", "locked", "pfolder"}},
        {0.9, {".hidden", "b.txt", "locked", "a.txt"}},  // truncated to 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        FileFindList list = {nullptr, 0, 0, 0, false};
        File_FindFirst(&list, (save + "/*").c_str(), (prog + "/*").c_str(), c.filter);
        // The names are copied out because the list is cleared at the end of each round, before
        // the next case fills a new one.
        std::vector<std::string> got(list.names, list.names + list.count);
        // readdir order is the file system's: compare each folder's part sorted.
        size_t split = 0;
        while (split < got.size() && Exists(save + "/" + got[split])) ++split;
        // split counts the leading names that exist in the save area. For filter 0 it is 3,
        // leaving "a.txt" as the second part. Had "a.txt" been listed first, split would be 0,
        // everything would be sorted together, and "a.txt" would land ahead of "b.txt" and fail
        // the comparison.
        std::sort(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(split));
        std::sort(got.begin() + static_cast<std::ptrdiff_t>(split), got.end());
        EXPECT_EQ(got, c.names);
        FileFind_Clear(&list);
    }
    FileFindList list = {nullptr, 0, 0, 0, false};
    // Each folder has its own pattern. "?.txt" also matches the program's "b.txt", which the save
    // area has already supplied. One name per folder remains, so no sorting is needed here.
    File_FindFirst(&list, (save + "/*.txt").c_str(), (prog + "/?.txt").c_str(), 0);
    std::vector<std::string> got(list.names, list.names + list.count);
    EXPECT_EQ(got, (std::vector<std::string>{"b.txt", "a.txt"}));
    FileFind_Clear(&list);

    // A file gives 0x20, plus 0x01 when it is read-only or 0x02 when its name starts with a dot,
    // hence 0x21 and 0x22. A folder gives 0x10 alone, and a missing path gives 0.
    EXPECT_EQ(File_GetAttributes((save + "/locked").c_str()), 0x21);
    EXPECT_EQ(File_GetAttributes((save + "/.hidden").c_str()), 0x22);
    EXPECT_EQ(File_GetAttributes((save + "/folder").c_str()), 0x10);
    EXPECT_EQ(File_GetAttributes((save + "/missing").c_str()), 0);
    // This file is made only after the searches above, because "*.txt" would have listed it too.
    // Read as a pattern, the name would match "x.txt", which doesn't exist.
    WriteFile(save + "/[x].txt", "");
    EXPECT_EQ(File_GetAttributes((save + "/[x].txt").c_str()), 0x20);  // brackets are plain characters
}

TEST_F(SupportFile, TemporaryFolderLivesForTheRunAndSparesLinkTargets) {
    EXPECT_EQ(TempDirectory_Get(), nullptr);
    File_Init();
    std::string temp = Take(TempDirectory_Get());
    // rfind with start position 0 can match only at the very beginning, which makes it a prefix
    // test.
    ASSERT_EQ(temp.rfind(tmp_ + "/vn_ttt_", 0), 0u) << temp;
    // The 8 is the length of "/vn_ttt_", and the 6 is the random part after it.
    EXPECT_EQ(temp.size(), tmp_.size() + 8 + 6) << "six characters nobody can foresee: " << temp;
    struct stat info;
    // lstat describes the entry itself; stat would follow a link and report the folder behind it.
    ASSERT_EQ(lstat(temp.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const std::string outside = root_ + "/precious.txt";
    WriteFile(outside, "precious");
    // The folder is left with a link to an outside file, nested folders and a read-only file, so
    // that File_Final has to clear all of them without touching the link's target.
    ASSERT_EQ(symlink(outside.c_str(), (temp + "/link").c_str()), 0);
    ASSERT_TRUE(Directory_Create((temp + "/a/b").c_str()));
    WriteFile(temp + "/a/b/ro.txt", "x");
    ASSERT_EQ(chmod((temp + "/a/b/ro.txt").c_str(), 0400), 0);

    File_Final();
    EXPECT_FALSE(Exists(temp));
    EXPECT_EQ(ReadFile(outside), "precious");
    EXPECT_EQ(TempDirectory_Get(), nullptr);

    // Without TMPDIR, TMP names the base; missing parents are made.
    unsetenv("TMPDIR");
    setenv("TMP", (root_ + "/other/tmp").c_str(), 1);
    // After File_Final a new File_Init reads the environment again, so the changed variables take
    // effect within the same process.
    File_Init();
    temp = Take(TempDirectory_Get());
    EXPECT_EQ(temp.rfind(root_ + "/other/tmp/vn_ttt_", 0), 0u) << temp;
    EXPECT_TRUE(Directory_Exists(temp.c_str()));
    File_Final();
    EXPECT_FALSE(Exists(temp));
}

TEST_F(SupportFile, TemporaryFolderIsNeverALinkPlantedInTheSharedBase) {
    // Every name of a numbered range taken in advance by a link to a folder
    // of somebody else's. The hundred thousand links go to a memory file
    // system where there is one: on a busy disk they take a minute.
    std::string base = tmp_;
    char shared[] = "/dev/shm/vimble-tmp-XXXXXX";
    // mkdtemp writes the chosen name over the X's in shared, which is why it is a writable array.
    // If the call fails, base stays the sandbox's own tmp_.
    const bool inMemory = mkdtemp(shared) != nullptr;
    if (inMemory) base = shared;
    // The shared folder lies outside the sandbox root, so it needs its own removal. A destructor
    // does it even when an ASSERT leaves the test early.
    struct Cleanup {
        std::string folder;
        ~Cleanup() {
            if (!folder.empty()) RemoveTree(folder);
        }
    } cleanup{inMemory ? base : std::string()};
    setenv("TMPDIR", base.c_str(), 1);
    const std::string foreign = root_ + "/foreign";
    ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
    std::string link = base + "/vn_ttt_";
    const size_t stem = link.size();
    bool planted = true;
    // Cutting the text back to stem drops the previous number before the next is added. The loop
    // stops at the first failure, so link still holds the path that the assertion below prints.
    for (int n = 0; n <= 100000 && planted; ++n) {
        link.resize(stem);
        link += std::to_string(n);
        planted = symlink(foreign.c_str(), link.c_str()) == 0;
    }
    ASSERT_TRUE(planted) << link;
    File_Init();
    std::string temp = Take(TempDirectory_Get());
    EXPECT_EQ(temp.rfind(base + "/vn_ttt_", 0), 0u) << temp;
    struct stat info;
    ASSERT_EQ(lstat(temp.c_str(), &info), 0) << temp;
    EXPECT_TRUE(S_ISDIR(info.st_mode)) << temp << " is no folder of the game's own";
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, getuid());
    // If the folder were really a planted link, this file would turn up in foreign, which is
    // checked after the clean-up.
    WriteFile(temp + "/scratch.txt", "x");
    File_Final();
    EXPECT_FALSE(Exists(temp));
    EXPECT_FALSE(Exists(foreign + "/scratch.txt"));
    EXPECT_TRUE(Directory_Exists(foreign.c_str()));

    // A base where no folder can be made gives none, never a path to something else.
    WriteFile(root_ + "/plain", "p");
    // TMPDIR now names a plain file, so no folder can be created beneath it. File_Init must then
    // say so on stderr and leave no path behind, and File_Final must cope with having nothing to
    // remove.
    setenv("TMPDIR", (root_ + "/plain").c_str(), 1);
    ::testing::internal::CaptureStderr();
    File_Init();
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(TempDirectory_Get(), nullptr);
    EXPECT_NE(said.find("No temporary folder"), std::string::npos) << said;
    File_Final();
}

TEST_F(SupportFile, ProgramGetsItsArgumentsUnshelledAndWaitBlocksUntilItEnds) {
    const std::string script = root_ + "/args.sh";
    const std::string out = root_ + "/args.out";
    // It sleeps first: a wait that returned early would find no file.
    WriteScript(script, "sleep 0.3\npwd > '" + out + ".tmp'\nfor a in \"$@\"; do echo \"$a\" >> '" + out +
                            ".tmp'; done\nmv '" + out + ".tmp' '" + out + "'\n");
    // This file is the bait: a shell started in root_ and given the parameters below would run "rm
    // x" and delete it.
    WriteFile(root_ + "/x", "x");
    EXPECT_TRUE(ExecuteProgram(script.c_str(), "a \"b c\" ;rm x", root_.c_str(), true));
    // The first line is the script's pwd, which proves the working folder. The rest are its
    // arguments one by one: quotes keep "b c" together, and ";rm" is plain text.
    EXPECT_EQ(Lines(ReadFile(out)), (std::vector<std::string>{root_, "a", "b c", ";rm", "x"}));
    EXPECT_TRUE(Exists(root_ + "/x"));  // no shell ran the ";rm"

    EXPECT_FALSE(ExecuteProgram(nullptr, "a", nullptr, true));
    EXPECT_FALSE(ExecuteProgram((root_ + "/missing-program").c_str(), nullptr, nullptr, true));

    // Without wait it returns while the program still runs: this one writes
    // only once the test has seen the call return and said "go" (or after a
    // minute, so a call that waited would find its file written). The child is
    // reaped later.
    std::remove(out.c_str());
    const std::string go = root_ + "/go";
    const std::string held = root_ + "/held.sh";
    // The loop polls for the go file 1200 times at 0.05 seconds, which makes the minute. Writing
    // to ".tmp" and renaming means that the output file, once visible, is complete.
    WriteScript(held, "for i in $(seq 1200); do [ -e '" + go + "' ] && break; sleep 0.05; done\npwd > '" + out +
                          ".tmp'\nmv '" + out + ".tmp' '" + out + "'\n");
    EXPECT_TRUE(ExecuteProgram(held.c_str(), nullptr, nullptr, false));
    EXPECT_FALSE(Exists(out)) << "the call waited for the program";
    WriteFile(go, "go");
    for (int i = 0; i < 1200 && !Exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // No folder was passed, so the program ran in program_.
    EXPECT_EQ(Lines(ReadFile(out)), (std::vector<std::string>{program_}));
    // The output appears before the script has quite ended, so it gets a moment to exit before
    // Program_ReapChildren collects it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Program_ReapChildren();
}

TEST_F(SupportFile, ShellOpenerGetsTheTargetAsOneArgument) {
    const std::string bin = root_ + "/bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    const std::string out = root_ + "/opened.out";
    WriteScript(bin + "/xdg-open", "printf '%s\\n' \"$#\" \"$1\" > '" + out + ".tmp'\nmv '" + out + ".tmp' '" + out +
                                       "'\n");
    const char* oldPath = std::getenv("PATH");
    std::string savedPath = oldPath ? oldPath : "";
    // Putting bin in front makes the lookup find this opener before any installed one. The result
    // is kept in started and asserted only after PATH is restored, so a failure can't leak the
    // change into later tests.
    setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
    bool started = ExecuteShell("my file; rm -rf x.txt", "ignored", root_.c_str());
    setenv("PATH", savedPath.c_str(), 1);
    ASSERT_TRUE(started);
    for (int i = 0; i < 100 && !Exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Lines(ReadFile(out)), (std::vector<std::string>{"1", "my file; rm -rf x.txt"}));
    EXPECT_FALSE(ExecuteShell(nullptr, nullptr, nullptr));
}

// Waits up to five seconds for a file to appear.
bool Appears(const std::string& path) {
    for (int i = 0; i < 100; ++i) {
        struct stat info;
        if (lstat(path.c_str(), &info) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST_F(SupportFile, ShellStartsProgramsWithTheirParametersAndOpensTheRest) {
    const std::string bin = root_ + "/bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    // The opener and the program both write what they got into a file named
    // by their first argument's last part, atomically.
    WriteScript(bin + "/xdg-open", "out='" + root_ + "/opened-'$(basename \"$1\")\nprintf '%s\\n' \"$#\" \"$@\" > \"$out.tmp\"\nmv \"$out.tmp\" \"$out\"\n");
    // The output file is named after the first argument, so each case waits for its own file and
    // can't mistake an earlier case's result for its own.
    const std::string body = "out='" + root_ + "/ran-'\"$1\"\nprintf '%s\\n' \"$(pwd)\" \"$@\" > \"$out.tmp\"\nmv \"$out.tmp\" \"$out\"\n";
    const std::string work = root_ + "/work";
    ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
    WriteScript(work + "/tool.sh", body);
    WriteScript(bin + "/vn-tool", body);
    WriteFile(work + "/notes.txt", "a document");
    WriteFile(work + "/x", "x");
    const char* oldPath = std::getenv("PATH");
    std::string savedPath = oldPath ? oldPath : "";
    setenv("PATH", (bin + ":" + savedPath).c_str(), 1);

    // The three programs are reached by a path relative to the working folder, by a full path and
    // by a PATH search. For the opener cases the parameters must vanish, which the count of 1
    // shows.
    struct Case {
        std::string file;
        const char* parameters;
        std::string out;
        std::vector<std::string> got;
    } cases[] = {
        // Programs and scripts: every parameter as written, no shell reads them.
        {"./tool.sh", "one \"b c\" ;rm x", root_ + "/ran-one", {work, "one", "b c", ";rm", "x"}},
        {work + "/tool.sh", "two", root_ + "/ran-two", {work, "two"}},
        {"vn-tool", "three 3", root_ + "/ran-three", {work, "three", "3"}},
        // Documents, folders and URLs: the opener, with the target alone.
        {"notes.txt", "dropped", root_ + "/opened-notes.txt", {"1", "notes.txt"}},
        {"https://example.com/page", "dropped", root_ + "/opened-page", {"1", "https://example.com/page"}},
        {bin, "dropped", root_ + "/opened-bin", {"1", bin}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_TRUE(ExecuteShell(c.file.c_str(), c.parameters, work.c_str()));
        ASSERT_TRUE(Appears(c.out));
        EXPECT_EQ(Lines(ReadFile(c.out)), c.got);
    }
    setenv("PATH", savedPath.c_str(), 1);
    EXPECT_TRUE(Exists(work + "/x"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Program_ReapChildren();
}

}  // namespace
