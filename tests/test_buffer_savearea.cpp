// The save area, the two file-name mappings and buffer Save and Load through
// them. Every test works in a sandbox folder of its own, so nothing reaches the
// real home folder.
#include <gtest/gtest.h>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "FileSandbox.h"
#include "tests/TestFiles.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An empty buffer gives an empty vector, because both ends of the range are then the same pointer.
Bytes Contents(const IBuffer& b) { return Bytes(b.GetData(), b.GetData() + b.GetSize()); }
Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The output starts filled with 'x', so an empty result can only come from a zero the mapping
// wrote itself. The size is passed on as given, while the vector keeps at least one byte so that
// reading out.data() stays valid.
std::string SavePath(const char* name, int size = LoadSave_PathSize) {
    std::vector<char> out(static_cast<size_t>(size > 0 ? size : 1), 'x');
    LoadSave_GetSavePath(out.data(), size, name);
    return out.data();
}
// The array is not initialised, so this relies on the mapping ending the text even when it refuses
// the name.
std::string ProgramPath(const char* name) {
    char out[LoadSave_PathSize];
    LoadSave_GetProgramPath(out, sizeof out, name);
    return out;
}

// The sandbox, and no managed block left behind.
class SaveArea : public FileSandbox {
protected:
    // The count is taken before the sandbox is set up, so a block the sandbox allocates and does
    // not give back also counts as leaked.
    void SetUp() override {
        blocks_ = MemoryManager::TotalBlocks();
        FileSandbox::SetUp();
    }
    // The sandbox goes first, so that whatever it releases is gone before the count. Buffers local
    // to a test body have already been destroyed by then.
    void TearDown() override {
        FileSandbox::TearDown();
        EXPECT_EQ(MemoryManager::TotalBlocks(), blocks_) << "blocks leaked";
    }
    // The managed block count before the test. It is compared for equality, so one release too
    // many fails as well as one too few.
    int64_t blocks_ = 0;
};

using BufferFiles = SaveArea;

// ---- the save area ----

TEST_F(SaveArea, FolderComesFromTheEnvironmentAndTheGameName) {
    EXPECT_STREQ(LoadSave_GetSaveArea(), saveArea_.c_str());
    struct Case {
        const char* data;    // XDG_DATA_HOME, null: unset
        const char* config;  // XDG_CONFIG_HOME
        bool roaming;
        std::string expected;  // below the test root
    } cases[] = {
        {nullptr, nullptr, false, "/home/.local/share/Vimble Test/"},
        {"relative/data", nullptr, false, "/home/.local/share/Vimble Test/"},  // not absolute: ignored
        {"", nullptr, false, "/home/.local/share/Vimble Test/"},
        {nullptr, nullptr, true, "/home/.config/Vimble Test/"},
        {nullptr, "ROOT/cfg//", true, "/cfg/Vimble Test/"},
        {"ROOT/d/../x", nullptr, false, "/x/Vimble Test/"},
    };
    for (const Case& c : cases) {
        // Null removes the variable, while "" leaves it set but empty. The table expects both to
        // fall back to the folder under the home folder.
        auto set = [&](const char* name, const char* value) {
            if (!value) {
                unsetenv(name);
                return;
            }
            std::string v = value;
            // The test root is known only at run time, so the table writes ROOT for it:
            // "ROOT/cfg//" becomes root_ + "/cfg//", and the expected folder shows the doubled
            // separator reduced to one.
            if (v.rfind("ROOT", 0) == 0) v = root_ + v.substr(4);
            setenv(name, v.c_str(), 1);
        };
        set("XDG_DATA_HOME", c.data);
        set("XDG_CONFIG_HOME", c.config);
        // This has to follow both variables, because the next LoadSave_GetSaveArea is the call
        // that works the folder out from them.
        LoadSave_SetSaveAreaRoaming(c.roaming);  // clears the cached folder
        EXPECT_STREQ(LoadSave_GetSaveArea(), (root_ + c.expected).c_str()) << c.expected;
    }
}

// Leading dots are dropped and separators become underscores: "../evil/name" loses ".." and its
// two slashes turn into '_', giving "_evil_name". Spaces and colons stay. A name with nothing
// left, such as "...", gives no save area at all.
TEST_F(SaveArea, GameNameIsSanitised) {
    struct Case {
        const char* name;
        const char* folder;  // null: no save area
    } cases[] = {
        {"../evil/name", "_evil_name"}, {".hidden", "hidden"}, {"a\\b", "a_b"},
        {"My Game: 2", "My Game: 2"},   {"...", nullptr},      {"", nullptr},
        {nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // Nothing else resets the folder between passes, so setting the name must itself drop the
        // folder worked out for the previous one.
        LoadSave_SetGameName(c.name);
        const char* area = LoadSave_GetSaveArea();
        if (c.folder) { EXPECT_STREQ(area, (data_ + "/" + c.folder + "/").c_str()) << c.name; }
        else EXPECT_EQ(area, nullptr) << (c.name ? c.name : "null");
    }
    // With no save area nothing can be written, and nothing is created.
    ::testing::internal::CaptureStdout();
    // This depends on the order of the cases: the last one leaves the game name null, so there is
    // no save area here.
    EXPECT_FALSE(LoadSave_WriteSaveFile("x.dat", "x", 1));
    ::testing::internal::GetCapturedStdout();
    struct stat info;
    // The loop asked for several valid save areas, so this also shows that asking for the folder
    // does not create it.
    EXPECT_NE(stat(data_.c_str(), &info), 0);
}

// ---- mappings ----

TEST_F(SaveArea, RelativeNameIsWrittenToTheSaveAreaAndReadFromTheProgramFolder) {
    ::testing::internal::CaptureStdout();
    // None of these files exists. Both mappings work on the text of the name alone.
    EXPECT_EQ(ProgramPath("scores.ini"), program_ + "/scores.ini");
    EXPECT_EQ(SavePath("scores.ini"), saveArea_ + "/scores.ini");  // two separators at the join
    // The "." is dropped and "x/.." cancels out, which leaves sub/scores.ini.
    EXPECT_EQ(SavePath("sub/./x/../scores.ini"), saveArea_ + "/sub/scores.ini");
    EXPECT_EQ(SavePath("saves\\slot.dat"), saveArea_ + "/saves/slot.dat");  // backslashes separate too
    // An ordinary redirect is silent. The warning is kept for names that were chosen and still get
    // redirected.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// A refused name gives an empty path and one message. The message holds the resolved path, not the
// name as passed, so "../outside/file.txt" is reported as the full path under the test root.
// Surplus ".." parts stop at the file system's root.
TEST_F(SaveArea, PathsOutsideEveryFolderAreRefusedForWriting) {
    const std::string outside = root_ + "/outside/file.txt";
    struct Case {
        std::string name;
        std::string full;
    } cases[] = {
        {outside, outside},
        {"../outside/file.txt", outside},  // ".." cannot climb out of the current directory
        {"../../../../../../../../../../../../../../../../etc/passwd", "/etc/passwd"},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(SavePath(c.name.c_str()), "");
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "Error! not allowing save with filename '" + c.full + "'\n");
    }
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(LoadSave_WriteSaveFile(outside.c_str(), "x", 1));
    ::testing::internal::GetCapturedStdout();
    struct stat info;
    // The refusal has to come before the parent folders are made, or a refused write would still
    // leave a folder behind.
    EXPECT_NE(stat((root_ + "/outside").c_str(), &info), 0);
}

TEST_F(SaveArea, ChosenSaveNames) {
    const std::string picked = root_ + "/elsewhere/out.txt";
    LoadSave_AddChosenSaveName(picked.c_str());
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(SavePath(picked.c_str()), picked);  // in place, no message
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    std::string upper = picked;
    // "out.txt" has seven characters, so the index size() - 7 is its first letter. Only the case
    // differs from the chosen name.
    upper[upper.size() - 7] = 'O';  // ".../Out.txt" is another file here: not chosen
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(SavePath(upper.c_str()), "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error! not allowing save with filename '" + upper + "'\n");

    // A chosen name under the current directory is still redirected, with a warning.
    LoadSave_AddChosenSaveName((program_ + "/picked.txt").c_str());
    ::testing::internal::CaptureStdout();
    // The chosen name was absolute and this one is relative, so the warning also shows that names
    // are resolved before they are compared.
    EXPECT_EQ(SavePath("picked.txt"), saveArea_ + "/picked.txt");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Warning! Save location - redirected to: '" + saveArea_ + "/picked.txt'\n");
}

TEST_F(SaveArea, PathInsideTheSaveAreaMapsToItself) {
    ::testing::internal::CaptureStdout();
    // The save area is not put in front a second time, so a path obtained from an earlier mapping
    // can be passed in again.
    EXPECT_EQ(SavePath((saveArea_ + "a/b.txt").c_str()), saveArea_ + "a/b.txt");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(SaveArea, ReadingOutsideTheFoldersFindsNothingUnlessChosen) {
    const std::string outside = root_ + "/outside.txt";
    // The file really exists, so the misses below come from the mapping and not from an absent
    // file.
    WriteFile(outside, "x");
    EXPECT_EQ(ProgramPath(outside.c_str()), "");
    EXPECT_FALSE(LoadSave_ProgramFileExists(outside.c_str()));
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(LoadSave_SaveFileExists(outside.c_str()));
    ::testing::internal::GetCapturedStdout();

    // Only the list of chosen names changes here, and the same two queries now succeed.
    LoadSave_AddChosenOpenName(outside.c_str());
    EXPECT_EQ(ProgramPath(outside.c_str()), outside);
    EXPECT_TRUE(LoadSave_ProgramFileExists(outside.c_str()));
}

// The working folder's prefix is swapped for either folder: /work/sub/f.txt keeps only sub/f.txt.
// The save path has a single separator at the join here, unlike the two that a plain relative name
// gets.
TEST_F(SaveArea, WorkingDirectoryMapsIntoBothFolders) {
    LoadSave_SetWorkingDirectory((root_ + "/work").c_str());
    const std::string name = root_ + "/work/sub/f.txt";
    EXPECT_EQ(SavePath(name.c_str()), saveArea_ + "sub/f.txt");
    EXPECT_EQ(ProgramPath(name.c_str()), program_ + "/sub/f.txt");
}

TEST_F(SaveArea, NullNamesAndResultsThatDoNotFit) {
    EXPECT_EQ(SavePath(nullptr), "");
    EXPECT_EQ(ProgramPath(nullptr), "");
    EXPECT_EQ(SavePath(""), "");
    std::string fits = saveArea_ + "/scores.ini";
    // The size counts the terminating zero, so the length plus one is the smallest size that
    // works.
    EXPECT_EQ(SavePath("scores.ini", static_cast<int>(fits.size()) + 1), fits);
    EXPECT_EQ(SavePath("scores.ini", static_cast<int>(fits.size())), "");  // no room for the zero: refused, not cut
    EXPECT_FALSE(LoadSave_SaveFileExists(nullptr));
    EXPECT_FALSE(LoadSave_ProgramFileExists(nullptr));
}

// ---- whole files ----

TEST_F(SaveArea, WriteCreatesTheFoldersAndReadGivesTheBytesBack) {
    // The zero in the middle shows that the length decides what is written, not the text's end.
    // The count of 7 leaves out the zero the literal itself ends with.
    const char data[] = "abc\0def";
    EXPECT_TRUE(LoadSave_WriteSaveFile("a/b\\c.bin", data, 7));
    std::string contents;
    // The backslash in the name was taken as a separator, so c.bin lies in the folder b.
    ASSERT_TRUE(ReadFile(saveArea_ + "a/b/c.bin", &contents));
    EXPECT_EQ(contents, std::string(data, 7));
    EXPECT_TRUE(LoadSave_SaveFileExists("a/b/c.bin"));
    EXPECT_FALSE(LoadSave_ProgramFileExists("a/b/c.bin"));

    int size = -1;
    void* block = LoadSave_ReadSaveFile("a/b/c.bin", &size);
    ASSERT_NE(block, nullptr);
    // The block belongs to the caller and goes back through MemMgr_Free. One left behind would
    // fail the count in TearDown.
    EXPECT_TRUE(MemoryManager::IsManaged(block));
    EXPECT_EQ(size, 7);
    EXPECT_EQ(std::memcmp(block, data, 7), 0);
    MemMgr_Free(block);
    block = LoadSave_ReadSaveFile("a/b/c.bin", nullptr);  // the size is optional
    EXPECT_NE(block, nullptr);
    MemMgr_Free(block);

    size = -1;
    EXPECT_EQ(LoadSave_ReadSaveFile("missing.bin", &size), nullptr);
    // A failed read does not set the size to 0, so callers must test the pointer and not the size.
    EXPECT_EQ(size, -1);  // untouched
}

TEST_F(SaveArea, EmptyFileReadsAsOneZeroByte) {
    WriteFile(program_ + "/empty.txt", "");
    int size = -1;
    void* block = LoadSave_ReadProgramFile("empty.txt", &size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(size, 0);
    // The extra byte keeps the pointer non-null, which is how an empty file is told from a missing
    // one. The size still reports 0.
    EXPECT_EQ(MemoryManager::BlockSize(block), 1u);
    EXPECT_EQ(static_cast<uint8_t*>(block)[0], 0);
    MemMgr_Free(block);
}

TEST_F(SaveArea, FoldersAreNotFiles) {
    // The path exists but is a folder, so the checks below must look at what kind of entry it is
    // and not only at whether it is there.
    ASSERT_EQ(mkdir((program_ + "/dir").c_str(), 0700), 0);
    EXPECT_FALSE(LoadSave_ProgramFileExists("dir"));
    EXPECT_EQ(LoadSave_ReadProgramFile("dir", nullptr), nullptr);
    EXPECT_EQ(LoadSave_ReadWholeFile(program_.c_str(), nullptr), nullptr);
}

// ---- buffer Save and Load ----

TEST_F(BufferFiles, SaveAndLoadRoundTrip) {
    // With 11 bytes, offset 6 and size -1 give the rest, "world". Offset -3 is raised to 0. Offset
    // 99 is lowered to the last byte, 10, and the size 5 is cut to the one byte left, "d". Size 0
    // still writes a file, an empty one.
    struct Case {
        int offset, size;
        const char* saved;
    } cases[] = {
        {6, -1, "world"}, {0, -1, "hello world"}, {-3, 2, "he"}, {99, 5, "d"}, {4, 0, ""},
    };
    Buffer_Standard b(11, eBuffer_Fixed, 1);
    std::memcpy(b.GetData(), "hello world", 11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved);
        // Every pass saves to the same name, so a short save such as "he" must replace the longer
        // file from the pass before and leave no tail.
        EXPECT_TRUE(b.Save("slot1.dat", c.offset, c.size));
        std::string contents;
        ASSERT_TRUE(ReadFile(saveArea_ + "slot1.dat", &contents));
        EXPECT_EQ(contents, c.saved);

        Buffer_Standard loaded;  // empty and growing, as buffer_load makes it
        EXPECT_TRUE(loaded.Load("slot1.dat", 0, -1, 0));
        EXPECT_EQ(Contents(loaded), BytesOf(c.saved));
    }
    Buffer_Standard empty;
    EXPECT_TRUE(empty.Save("empty.dat", 0, -1));
    // It starts as "x" so that the check below cannot pass on a string the read never touched.
    std::string contents = "x";
    ASSERT_TRUE(ReadFile(saveArea_ + "empty.dat", &contents));
    EXPECT_EQ(contents, "");

    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(b.Save((root_ + "/outside.dat").c_str(), 0, -1));
    EXPECT_FALSE(b.Save(nullptr, 0, -1));
    ::testing::internal::GetCapturedStdout();
}

TEST_F(BufferFiles, LoadLooksInTheSaveAreaFirstThenTheProgramFolder) {
    WriteFile(program_ + "/level.dat", "PROG");
    Buffer_Standard a;
    EXPECT_TRUE(a.Load("level.dat", 0, -1, 0));
    EXPECT_EQ(Contents(a), BytesOf("PROG"));

    // From here both folders hold a level.dat, and the one in the save area must win.
    ASSERT_TRUE(LoadSave_WriteSaveFile("level.dat", "SAVED", 5));
    Buffer_Standard b;
    EXPECT_TRUE(b.Load("level.dat", 0, -1, 0));
    EXPECT_EQ(Contents(b), BytesOf("SAVED"));

    // The buffer has known contents so that the end of the test can show that failed loads leave
    // them alone.
    Buffer_Standard c(3, eBuffer_Fixed, 1);
    std::memcpy(c.GetData(), "abc", 3);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(c.Load("missing.dat", 0, -1, 0));
    EXPECT_FALSE(c.Load(nullptr, 0, -1, 0));
    EXPECT_FALSE(c.Load((root_ + "/nowhere.dat").c_str(), 0, -1, 0));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(Contents(c), BytesOf("abc"));
}

TEST_F(BufferFiles, LoadRefusesUrlsEvenWhenSuchAFileExists) {
    for (const char* url : {"http://example/x.dat", "https://example/x.dat"}) {
        ASSERT_TRUE(LoadSave_WriteSaveFile(url, "data", 4));  // "http:" is just a folder here
        // The file can be found under this name, so the refusal below is due to the name's form
        // alone.
        ASSERT_TRUE(LoadSave_SaveFileExists(url));
        Buffer_Standard b;
        EXPECT_FALSE(b.Load(url, 0, -1, 0)) << url;
        EXPECT_EQ(b.GetSize(), 0);
    }
    // Without the two slashes the same beginning is an ordinary file name.
    ASSERT_TRUE(LoadSave_WriteSaveFile("http:x.dat", "data", 4));  // not a URL
    Buffer_Standard b;
    EXPECT_TRUE(b.Load("http:x.dat", 0, -1, 0));
}

TEST_F(BufferFiles, LoadCopiesTheRequestedRangeByTheBufferKind) {
    WriteFile(program_ + "/digits.dat", "0123456789");
    struct Case {
        int size, kind;
        int srcOffset, count, destOffset;
        std::string after;
    } cases[] = {
        {6, eBuffer_Fixed, 2, 3, 1, ".234.."},
        {6, eBuffer_Fixed, 0, -1, 3, "...012"},   // cut at the end
        {6, eBuffer_Fixed, 50, -1, 99, ".....9"}, // both offsets clamped
        {4, eBuffer_Wrap, 0, 6, 3, "5234"},       // wraps round: the last pass stays
        {4, eBuffer_Grow, 7, -1, 2, "..789"},     // grows to fit
    };
    // In the clamping case offset 50 becomes 9 and destination 99 becomes 5, so only the '9'
    // lands. In the wrapping case six bytes start at 3: 0 goes to place 3, then 1, 2, 3 to places
    // 0 to 2, 4 to place 3 and 5 to place 0, which leaves "5234".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        Buffer_Standard b(c.size, c.kind, 1);
        std::memset(b.GetData(), '.', static_cast<size_t>(c.size));
        EXPECT_TRUE(b.Load("digits.dat", c.srcOffset, c.count, c.destOffset));
        Bytes after = Contents(b);
        // Zero bytes are shown as '.', so untouched and zero-filled places compare alike. The file
        // holds digits only, so no loaded byte is affected.
        for (uint8_t& byte : after)
            if (byte == 0) byte = '.';
        EXPECT_EQ(after, BytesOf(c.after));
    }
    WriteFile(program_ + "/empty.dat", "");
    Buffer_Standard b(2, eBuffer_Fixed, 1);
    EXPECT_TRUE(b.Load("empty.dat", 0, -1, 0));  // read, nothing to copy
    EXPECT_EQ(Contents(b), (Bytes{0, 0}));
}

}  // namespace
